/*
 * Turns param values into JSON and back. Reading picks the kind from the shape of the JSON, and
 * the spec's default only settles whether a plain number becomes an integer or a double; writing
 * switches on the kind the value holds. Map references go through paired tables of words and enum
 * values, used in both directions. Bad shapes and numbers out of range end in a GraphError naming
 * the param, while a member of the wrong JSON type raises the JSON library's own type_error. A
 * ramp given as text passes a nesting check and a parse before it takes the same reading path.
 */
#include <quorvane/graph/param_json.h>

#include "foundation/text/json_float.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace quorvane {

namespace {

using nlohmann::json;

// Source keys in the order a map reference object is searched for them.
constexpr const char* kSourceKeys[] = {"texture", "colorSet", "attribute", "expression", "guide"};
// Paired with kSourceKeys by index. The loops over both run to a fixed 5, so a new source means
// changing both tables and those bounds together.
constexpr MapRef::Source kSources[] = {MapRef::Source::Texture, MapRef::Source::ColorSet, MapRef::Source::Attribute,
                                       MapRef::Source::Expression, MapRef::Source::Guide};
// Compared exactly, case included: "r" is known and "R" is refused.
constexpr const char* kComponentWords[] = {"r", "g", "b", "a", "luminance"};
constexpr MapRef::Component kComponents[] = {MapRef::Component::R, MapRef::Component::G, MapRef::Component::B,
                                             MapRef::Component::A, MapRef::Component::Luminance};

// A source that is in neither table is written under "texture".
const char* sourceKey(MapRef::Source source) {
    for (std::size_t i = 0; i < 5; ++i)
        if (kSources[i] == source) return kSourceKeys[i];
    return "texture";
}

const char* componentWord(MapRef::Component component) {
    for (std::size_t i = 0; i < 5; ++i)
        if (kComponents[i] == component) return kComponentWords[i];
    return "r";
}

// Widening a float to double is exact, so 0.1f is written as 0.10000000149011612 and narrows back
// to the same float.
json rampKeysJson(const Ramp& ramp) {
    json keys = json::array();
    for (const auto& key : ramp.keys)
        keys.push_back(json::array({static_cast<double>(key.first), static_cast<double>(key.second)}));
    return keys;
}

// The size is tested before the elements are indexed, since indexing a const JSON array past its
// end is undefined. Booleans do not count as numbers here.
bool isPair(const json& element) {
    return element.is_array() && element.size() == 2 && element[0].is_number() && element[1].is_number();
}

// Builds the error and leaves the throw to the caller. The value is shown as the JSON library
// prints it, so 1e19 reads "1e+19".
GraphError outOfRange(const std::string& name, const json& value) {
    return GraphError("param '" + name + "': " + value.dump() + " is out of range for an integer");
}

// A JSON integer as int64; an unsigned one past the int64 range would wrap.
int64_t integerOf(const json& value, const std::string& name) {
    // The library's parser stores an integer without a minus sign as unsigned, so a plain 3 comes
    // this way too. 9223372036854775807 passes and 9223372036854775808 is refused.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw outOfRange(name, value);
        return static_cast<int64_t>(u);
    }
    return value.get<int64_t>();
}

// A number kept as a float; one beyond float's range would be an infinity
// that no graph saves. `where` is the message's start ("param 'width': ").
float floatOf(const json& value, const std::string& where) {
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x) throw GraphError(where + value.dump() + " is out of range for a float");
    return *x;
}

MapRef readMapRef(const json& value, const std::string& name) {
    int found = 0;
    std::size_t which = 0;
    // The loop does not stop at the first match: every key has to be counted so that an object
    // with both "texture" and "guide" is refused. The index in which means something only when
    // found ends at 1.
    for (std::size_t i = 0; i < 5; ++i) {
        if (value.contains(kSourceKeys[i])) {
            ++found;
            which = i;
        }
    }
    if (found != 1)
        throw GraphError("map for param '" + name +
                         "' needs exactly one of texture, colorSet, attribute, expression, guide");
    MapRef ref;
    ref.source = kSources[which];
    ref.name = value.at(kSourceKeys[which]).get<std::string>();
    const std::string word = value.contains("component") ? value.at("component").get<std::string>() : "r";
    bool known = false;
    for (std::size_t i = 0; i < 5; ++i) {
        if (word == kComponentWords[i]) {
            ref.component = kComponents[i];
            known = true;
        }
    }
    if (!known) throw GraphError("map for param '" + name + "': unknown component '" + word + "'");
    // The two ends are read independently and may run downwards: min 2 with max -1 is kept as
    // written. A missing end gives 0 or 1.
    ref.min = value.contains("min") ? floatOf(value.at("min"), "map for param '" + name + "': min ") : 0.0f;
    ref.max = value.contains("max") ? floatOf(value.at("max"), "map for param '" + name + "': max ") : 1.0f;
    return ref;
}

}  // namespace

// The case numbers are the positions of the alternatives in ParamValue: bool, int64, double,
// string, Vec3f, Ramp, MapRef. Reordering the variant means renumbering here and in every index()
// test below.
json paramValueJson(const ParamValue& value) {
    switch (value.index()) {
        case 0:
            return std::get<0>(value);
        case 1:
            return std::get<1>(value);
        case 2:
            return std::get<2>(value);
        case 3:
            return std::get<3>(value);
        case 4: {
            const Vec3f& v = std::get<4>(value);
            return json::array({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)});
        }
        case 5: {
            const Ramp& ramp = std::get<5>(value);
            // Only a straight ramp needs the object form. One read from an object with "linear":
            // false is therefore written back as a bare array of keys.
            if (!ramp.straight) return rampKeysJson(ramp);
            json object = json::object();
            object["keys"] = rampKeysJson(ramp);
            object["linear"] = true;
            return object;
        }
        case 6: {
            const MapRef& ref = std::get<6>(value);
            json object = json::object();
            object[sourceKey(ref.source)] = ref.name;
            object["component"] = componentWord(ref.component);
            object["min"] = static_cast<double>(ref.min);
            object["max"] = static_cast<double>(ref.max);
            return object;
        }
        default:
            return nullptr;
    }
}

ParamValue parseParamValue(const json& value, const ParamValue* specDefault, const std::string& name) {
    if (value.is_boolean()) return ParamValue(value.get<bool>());
    if (value.is_object()) {
        if (value.contains("keys")) {
            // The keys go through this same function, so "keys": [] fails inside the call as an
            // unsupported value, while "keys": [1, 2, 3] comes back as a vector and is refused by
            // the index test.
            ParamValue keys = parseParamValue(value.at("keys"), specDefault, name);
            if (keys.index() != 5)
                throw GraphError("ramp for param '" + name + "' needs keys [[position, value], ...]");
            Ramp ramp = std::get<5>(std::move(keys));
            ramp.straight = value.contains("linear") ? value.at("linear").get<bool>() : false;
            return ParamValue(std::move(ramp));
        }
        return ParamValue(readMapRef(value, name));
    }
    if (value.is_string()) return ParamValue(value.get<std::string>());
    if (value.is_array()) {
        if (value.size() == 3 && value[0].is_number() && value[1].is_number() && value[2].is_number()) {
            const std::string where = "param '" + name + "': ";
            return ParamValue(Vec3f{floatOf(value[0], where), floatOf(value[1], where), floatOf(value[2], where)});
        }
        // all_of is true for an empty array, so without the first test [] would become a ramp with
        // no keys. Arrays that match neither shape fall through to the number test below and are
        // refused there.
        if (!value.empty() && std::all_of(value.begin(), value.end(), isPair)) {
            Ramp ramp;
            ramp.keys.reserve(value.size());
            const std::string where = "ramp for param '" + name + "': ";
            for (const json& key : value) ramp.keys.emplace_back(floatOf(key[0], where), floatOf(key[1], where));
            // Stable, so keys at one position keep their written order: [[0.5, 1], [0.5, 2], [0,
            // 0]] becomes (0, 0), (0.5, 1), (0.5, 2). Positions are not clamped here.
            std::stable_sort(ramp.keys.begin(), ramp.keys.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            return ParamValue(std::move(ramp));
        }
    }
    if (!value.is_number()) throw GraphError("unsupported value for param '" + name + "'");

    const bool integerSpec = specDefault && specDefault->index() == 1;
    const bool numberSpec = specDefault && specDefault->index() == 2;
    if (integerSpec) {
        if (value.is_number_integer()) return ParamValue(integerOf(value, name));
        // Cut toward zero before the range test, so the number tested is the one that is cast:
        // -2.7 gives -2. The negated form of the test refuses a NaN as well.
        const double cut = std::trunc(value.get<double>());
        // 2^63 itself does not fit; -2^63 does.
        if (!(cut >= -9223372036854775808.0 && cut < 9223372036854775808.0)) throw outOfRange(name, value);
        return ParamValue(static_cast<int64_t>(cut));
    }
    if (numberSpec || value.is_number_float()) return ParamValue(value.get<double>());
    return ParamValue(integerOf(value, name));
}

std::string paramValuesJson(const ParamSet& params) {
    json object = json::object();
    for (const auto& entry : params.values()) object[entry.first] = paramValueJson(entry.second);
    return object.dump();
}

Ramp parseRamp(const std::string& text) {
    // Has to come before the parse, so that text nested too deeply is turned away before a JSON
    // tree is built from it.
    if (!detail::jsonNestsWithin(text)) throw GraphError("ramp: malformed JSON");
    // The false turns exceptions off: malformed text gives a discarded value, which the next line
    // turns into a GraphError.
    const json value = quorvane::platform::parseJsonC<json>(text, nullptr, false);
    if (value.is_discarded()) throw GraphError("ramp: malformed JSON");
    ParamValue parsed = parseParamValue(value, nullptr, "ramp");
    if (parsed.index() != 5) throw GraphError("ramp: needs keys [[position, value], ...]");
    return std::get<5>(std::move(parsed));
}

}  // namespace quorvane
