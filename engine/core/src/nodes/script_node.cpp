/*
 * Turns the JSON text of a script node file into a ScriptNodeSpec, or throws a GraphError with the
 * first rule the text breaks. The reader checks nesting and parses, then takes inputs, output and
 * writes, the script, and last the params, because a param's name is compared with the inputs
 * already read. All steps fill the same spec, and a throw leaves the caller with none of it. The
 * script is stored as text and not compiled here. The small text helpers at the top have external
 * linkage and serve other code too.
 */
#include <quorvane/nodes/script_node.h>

#include <quorvane/graph/definitions.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/param_json.h>
#include <quorvane/foundation/ramp.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_float.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

namespace quorvane {

namespace {

// Treats a missing key and an explicit null alike, as empty text, so a caller that must tell them
// apart has to test contains itself. Any other value that is not a string throws, with prefix put
// before the quoted key, as in params[0]: "label" must be text. It is a template because json and
// ordered_json are distinct types that need the same rule.
template <class Json>
std::string memberText(const Json& object, const std::string& key, const std::string& prefix) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    if (!found->is_string()) throw GraphError(prefix + "\"" + key + "\" must be text");
    return found->template get<std::string>();
}

// Follows the same rule for numbers, but gives nullopt for absent or null so that a written 0
// stays distinct from no value. Integers are accepted and widened to double; true is refused,
// since a JSON boolean is not a number.
template <class Json>
std::optional<double> memberNumber(const Json& object, const std::string& key, const std::string& prefix) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) throw GraphError(prefix + "\"" + key + "\" must be a number");
    return found->template get<double>();
}

}  // namespace

std::string optionalText(const nlohmann::json& object, const std::string& key, const std::string& prefix) {
    return memberText(object, key, prefix);
}

std::string optionalText(const nlohmann::ordered_json& object, const std::string& key, const std::string& prefix) {
    return memberText(object, key, prefix);
}

std::optional<double> optionalNumber(const nlohmann::json& object, const std::string& key, const std::string& prefix) {
    return memberNumber(object, key, prefix);
}

std::optional<double> optionalNumber(const nlohmann::ordered_json& object, const std::string& key,
                                     const std::string& prefix) {
    return memberNumber(object, key, prefix);
}

// Strips only space, tab, carriage return and newline from both ends and leaves inner blanks
// alone. Other control characters such as a vertical tab count as text.
std::string trimSpace(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // first and last bound a half-open range. The second loop stops at first, so text made only of
    // blanks gives an empty range and an empty result, not an underflow.
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Accepts ASCII letters, digits and _, with no digit in front. The ranges are spelled out, so the
// answer doesn't vary with the locale, and the bytes of an accented UTF-8 letter are refused.
// Empty text is not a word, which is what rejects a param without a name and a bare "channel."
// entry.
bool isWord(const std::string& text) {
    auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (text.empty() || !letter(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        const auto b = static_cast<unsigned char>(c);
        return letter(b) || (b >= '0' && b <= '9');
    });
}

namespace {

// Returns the error instead of throwing it, so the throw stays visible where the check fails. The
// bad value is shown as JSON: for default 2.5 on an int the text after the prefix reads "default"
// 2.5 is not a whole number.
GraphError badDefaultError(const std::string& prefix, const nlohmann::json& value, const std::string& what) {
    return GraphError(prefix + "\"default\" " + value.dump() + " is not " + what);
}

std::string guidesMessage(const std::string& name) {
    return "inputs: '" + name + "': a script node takes strands, then guides (for guidePoint) at most";
}

// Leaves one or two inputs in the spec: Strands first, then optionally Guides. The general node
// file parser does the reading, and this function adds the limits of a script node.
void readInputs(const nlohmann::json& file, ScriptNodeSpec& scriptNode) {
    nlohmann::json holder = nlohmann::json::object();
    const auto found = file.find("inputs");
    // nodeFileInputs takes text, so the inputs are wrapped in a small object and dumped again. A
    // file without the key gets one Strands input named strands; an empty list that is present is
    // not replaced and fails the check below.
    holder["inputs"] =
        found != file.end() ? *found : nlohmann::json::array({{{"name", "strands"}, {"type", "Strands"}}});
    scriptNode.inputs = nodeFileInputs(holder.dump());
    if (scriptNode.inputs.empty() || scriptNode.inputs[0].type != PortType::Strands)
        throw GraphError("inputs: a script node takes strands first ({\"name\": \"strands\", \"type\": \"Strands\"})");
    // The second input is judged before the count, so with three inputs a wrong second one is
    // reported first, and the third is named only when the first two are good.
    if (scriptNode.inputs.size() > 1) {
        if (scriptNode.inputs[1].type != PortType::Guides) throw GraphError(guidesMessage(scriptNode.inputs[1].name));
        if (scriptNode.inputs[1].name == scriptNode.inputs[0].name)
            throw GraphError("inputs: two are named '" + scriptNode.inputs[1].name + "'");
    }
    if (scriptNode.inputs.size() > 2) throw GraphError(guidesMessage(scriptNode.inputs[2].name));
}

// Both members are optional. The output is only checked, since a script node gives Strands
// whatever the file says; nothing of it is stored. The writes are stored in file order, and
// without them the list stays empty.
void readOutputAndWrites(const nlohmann::json& file, ScriptNodeSpec& scriptNode) {
    const auto output = file.find("output");
    if (output != file.end()) {
        if (!output->is_object()) throw GraphError("\"output\" must be an object ({\"name\", \"type\"})");
        const std::string type = optionalText(*output, "type", "output: ");
        if (!type.empty() && type != "Strands")
            throw GraphError("\"output\": a script node gives Strands, not " + type);
    }
    const auto writes = file.find("writes");
    if (writes == file.end()) return;
    if (!writes->is_array())
        throw GraphError("\"writes\" must be a list: \"P\", \"width\", \"color\", \"channel.name\"");
    for (const nlohmann::json& entry : *writes) {
        // An entry that isn't text is dumped only so the message can show it: 5 appears as '5'.
        // The is_string test below still refuses it.
        const std::string text = entry.is_string() ? entry.get<std::string>() : entry.dump();
        // For text shorter than eight characters compare sees a shorter string and finds no match,
        // so substr(8) runs only when the prefix is there. "channel.tuft" leaves "tuft", a word;
        // "channel." leaves nothing and is refused.
        const bool good = entry.is_string() && (text == "P" || text == "width" || text == "color" ||
                                                (text.compare(0, 8, "channel.") == 0 && isWord(text.substr(8))));
        if (!good)
            throw GraphError("writes: '" + text +
                             "' is none of \"P\", \"width\", \"color\", \"channel.name\" (a channel's name: letters, "
                             "digits and _)");
        if (std::find(scriptNode.writes.begin(), scriptNode.writes.end(), text) != scriptNode.writes.end())
            throw GraphError("writes: '" + text + "' is listed twice");
        scriptNode.writes.push_back(text);
    }
}

// Asks the script language's own list, so a built-in name added there is refused for params with
// no change here. The function check below works the same way.
bool isBuiltinName(const std::string& name) {
    const std::vector<std::string>& names = scriptBuiltinNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isFunctionName(const std::string& name) {
    for (const ScriptFunctionDoc& doc : groomFunctionDocs())
        if (doc.name == name) return true;
    return false;
}

// Reads one entry of "params", with p as the message prefix, such as "params[1]: ". The checks run
// from the name to the type, then the ranges and unit, then the default, and the first failure
// throws. The spec is touched only at the end, once the whole entry has passed.
void readParam(const nlohmann::json& entry, const std::string& p, ScriptNodeSpec& scriptNode,
               std::set<std::string>& names) {
    if (!entry.is_object()) throw GraphError(p + "must be an object");
    const std::string name = optionalText(entry, "name", p);
    if (!isWord(name)) throw GraphError(p + "\"name\" must be a word of letters, digits and _ ('" + name + "')");
    if (isBuiltinName(name))
        throw GraphError(p + "'" + name +
                         "' is a name scripts read already (a built-in input): name the param otherwise");
    if (isFunctionName(name))
        throw GraphError(p + "'" + name + "' is a script function's name: name the param otherwise");
    // These two names are reserved for the node itself. The inputs are added to them, which is why
    // readInputs has to run before any param is read.
    bool taken = name == "definition" || name == "affect";
    for (const PortSpec& input : scriptNode.inputs) taken = taken || input.name == name;
    if (taken) throw GraphError(p + "the name '" + name + "' is taken (by the node itself or an input)");
    // The insert both tests and records the name; second is false when an earlier param already
    // holds it.
    if (!names.insert(name).second) throw GraphError(p + "two params are named '" + name + "'");

    // Only a missing type means number. An explicit null reads as empty text and is refused just
    // below, because contains sees the key.
    const std::string type = entry.contains("type") ? optionalText(entry, "type", p) : std::string("number");
    static constexpr std::string_view kTypes[] = {"number", "length", "int", "bool", "enum", "color", "ramp"};
    // With unknown types refused here, the final else of the chain below can only mean ramp. A
    // type added to this list needs its own branch before that else.
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
        throw GraphError(p + "\"type\" '" + type + "' is none of number, length, int, bool, enum, color, ramp");
    const std::string label = optionalText(entry, "label", p);
    std::string description = optionalText(entry, "description", p);
    const std::string unitText = optionalText(entry, "unit", p);
    const std::optional<double> min = optionalNumber(entry, "min", p);
    const std::optional<double> max = optionalNumber(entry, "max", p);
    const std::optional<double> softMin = optionalNumber(entry, "softMin", p);
    const std::optional<double> softMax = optionalNumber(entry, "softMax", p);
    // Runs before the check on which types have ranges, so a bool with min 2 and max 1 is told
    // about the order of its limits first. Soft limits are not compared with anything.
    if (min && max && *min > *max) throw GraphError(p + "\"min\" is above \"max\"");
    bool mappable = false;
    if (entry.contains("mappable")) {
        if (!entry["mappable"].is_boolean()) throw GraphError(p + "\"mappable\" must be true or false");
        mappable = entry["mappable"].get<bool>();
    }
    const bool number = type == "number" || type == "length";
    if (mappable && !number) throw GraphError(p + "only number and length params are mappable");
    if ((min || max || softMin || softMax) && !number && type != "int")
        throw GraphError(p + "only number, length and int params have ranges");
    // Tests for the key, not its value, so even a null unit is refused on a length.
    if (entry.contains("unit") && type != "number")
        throw GraphError(p + "only a number param takes a \"unit\" (a length's is length)");

    // A missing default becomes a null, so each branch below has one test for both and picks its
    // own fallback: 0, false, the first choice, white, or a linear ramp.
    const nlohmann::json value = entry.contains("default") ? entry["default"] : nlohmann::json();
    ParamValue defaultValue{0.0};
    std::string unit;
    std::vector<std::string> choices;
    ScriptParam scriptParam;
    scriptParam.name = name;
    if (number) {
        if (!value.is_null() && !value.is_number()) throw badDefaultError(p, value, "a number");
        defaultValue = value.is_null() ? 0.0 : value.get<double>();
        // A length has its unit fixed by its type; only a plain number carries the unit from the
        // file.
        unit = type == "length" ? "length" : unitText;
        scriptParam.kind = ScriptParamKind::Number;
    } else if (type == "int") {
        int64_t whole = 0;
        if (value.is_number_integer()) {
            // An unsigned number past int64's range would wrap to a negative default.
            if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
                throw badDefaultError(p, value, "a whole number");
            whole = value.get<int64_t>();
        } else if (value.is_number_float()) {
            const double d = value.get<double>();
            // A float is taken when it has no fraction, so 2.0 becomes 2 and 2.5 is refused. The
            // size limit lies just under int64's largest value, about 9.22e18, which keeps the
            // cast below defined.
            if (!(std::floor(d) == d) || std::fabs(d) > 9.2e18) throw badDefaultError(p, value, "a whole number");
            whole = static_cast<int64_t>(d);
        } else if (!value.is_null()) {
            throw badDefaultError(p, value, "a whole number");
        }
        defaultValue = whole;
        scriptParam.kind = ScriptParamKind::Integer;
        // The limit is passed to the script for int params only. For number and length it stays in
        // the ParamSpec, where all four limits are copied further down.
        if (max) {
            scriptParam.max = *max;
            scriptParam.hasMax = true;
        }
    } else if (type == "bool") {
        if (!value.is_null() && !value.is_boolean()) throw badDefaultError(p, value, "true or false");
        defaultValue = value.is_null() ? false : value.get<bool>();
        scriptParam.kind = ScriptParamKind::Bool;
    } else if (type == "enum") {
        const auto found = entry.find("choices");
        // The list may not be empty, since choices.front() supplies the default when the file
        // gives none.
        if (found == entry.end() || !found->is_array() || found->empty())
            throw GraphError(p + "an enum param needs \"choices\" (a list of text)");
        for (const nlohmann::json& choice : *found) {
            if (!choice.is_string() || choice.get<std::string>().empty()) throw GraphError(p + "\"choices\" are text");
            const std::string text = choice.get<std::string>();
            if (std::find(choices.begin(), choices.end(), text) != choices.end())
                throw GraphError(p + "\"choices\" lists '" + text + "' twice");
            choices.push_back(text);
        }
        if (value.is_null()) {
            defaultValue = choices.front();
        } else {
            // The type test must come first: get would throw a JSON error, not a GraphError, on a
            // default that isn't text.
            if (!value.is_string() ||
                std::find(choices.begin(), choices.end(), value.get<std::string>()) == choices.end())
                throw badDefaultError(p, value, "one of the choices");
            defaultValue = value.get<std::string>();
        }
        scriptParam.kind = ScriptParamKind::Enum;
    } else if (type == "color") {
        Vec3f color{1.0f, 1.0f, 1.0f};
        if (!value.is_null()) {
            if (!value.is_array() || value.size() != 3 ||
                !std::all_of(value.begin(), value.end(), [](const nlohmann::json& v) { return v.is_number(); }))
                throw badDefaultError(p, value, "a color [r, g, b]");
            // A channel beyond float's range would be an infinity no graph saves.
            const std::optional<float> r = detail::jsonFloat(value[0]), g = detail::jsonFloat(value[1]),
                                       b = detail::jsonFloat(value[2]);
            if (!r || !g || !b) throw badDefaultError(p, value, "a color [r, g, b] within float's range");
            color = Vec3f{*r, *g, *b};
        }
        defaultValue = color;
        unit = "color";
        scriptParam.kind = ScriptParamKind::Color;
    } else {
        Ramp ramp = Ramp::linear(0.0f, 1.0f);
        if (!value.is_null()) {
            try {
                // parseRamp takes text, hence the dump. Its own message is replaced, so the user
                // sees which param is at fault and the expected shape.
                ramp = parseRamp(value.dump());
            } catch (const GraphError&) {
                throw badDefaultError(p, value, "a ramp [[position, value], ...]");
            }
        }
        defaultValue = std::move(ramp);
        scriptParam.kind = ScriptParamKind::Ramp;
    }
    // This mark in the description is the only form in which the flag reaches the ParamSpec, so
    // building the description without it would lose the setting. The space is added only after
    // existing text.
    if (mappable) description += description.empty() ? "(mappable)" : " (mappable)";
    ParamSpec param(name, std::move(defaultValue), std::move(description), std::move(unit));
    param.choices = std::move(choices);
    param.min = min;
    param.max = max;
    param.softMin = softMin;
    param.softMax = softMax;
    // params, labels and scriptParams are parallel lists: index i means the same param in each.
    // Push to all three or to none.
    scriptNode.params.push_back(std::move(param));
    scriptNode.labels.push_back(trimSpace(label));
    scriptNode.scriptParams.push_back(std::move(scriptParam));
}

}  // namespace

// Stops at the first broken rule, so the order of the steps below decides which message a file
// with several faults gets.
ScriptNodeSpec readScriptNode(const std::string& text) {
    // Nesting is measured on the raw text before the parser or any dump walks the structure.
    if (!detail::jsonNestsWithin(text))
        throw GraphError("the node file nests deeper than " + std::to_string(detail::kJsonNestingLimit) + " levels");
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value
    // and ends in the same GraphError as a list or a number would.
    const nlohmann::json file = quorvane::platform::parseJsonC<nlohmann::json>(text, nullptr, false);
    if (file.is_discarded() || !file.is_object()) throw GraphError("the node file is not a JSON object");
    ScriptNodeSpec scriptNode;
    readInputs(file, scriptNode);
    readOutputAndWrites(file, scriptNode);
    const auto script = file.find("script");
    if (script == file.end() || !script->is_string() || trimSpace(script->get<std::string>()).empty())
        throw GraphError("the node file needs a \"script\" (text): per point { ... }");
    // Trimming served only the emptiness test. The script is kept exactly as written, so line
    // numbers in script errors match the author's text.
    scriptNode.script = script->get<std::string>();
    const auto params = file.find("params");
    if (params != file.end()) {
        if (!params->is_array()) throw GraphError("\"params\" must be a list");
        // Lives across the whole loop, so a repeated name is caught however far apart the two
        // params are.
        std::set<std::string> names;
        for (std::size_t i = 0; i < params->size(); ++i)
            readParam((*params)[i], "params[" + std::to_string(i) + "]: ", scriptNode, names);
    }
    return scriptNode;
}

}  // namespace quorvane
