/*
 * Converts painted scalp maps between three forms: JSON text, a ScalpMaps record, and colour sets
 * on a mesh. parseScalpMaps and toJson handle the text; scalpWithVertexMaps lays vertex maps on a
 * copy of the scalp through layMap, and scalpMapsOf rebuilds the record from a groom's catalogue
 * and colour sets through vertexMapFromColorSet. A vertex map holds one float per point, or four
 * interleaved, while a colour set holds one colour per triangle corner, so each crossing has to
 * expand or merge points. The functions keep no shared state and leave their inputs unchanged.
 */
#include <quorvane/session/scalp_maps.h>

#include <quorvane/session/groom_data.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/map_channels.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "session_json.h"
#include <quorvane/platform/json_parse.h>

#include <cmath>
#include <optional>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

// An empty set of maps hashes to exactly this value, and changing it changes each hash contentHash
// gives.
constexpr uint64_t kScalpMapsSeed = 0xf7a547b3f628cd05ull;

std::runtime_error mapsError(const std::string& what) { return std::runtime_error("scalpMaps: " + what); }

// A missing key means one channel, which matches toJson leaving the key out for 1. A rejected
// number is quoted in the error as it was read: 4294967300 is 2^32 + 4 and would pass as 4 if it
// were first cut to 32 bits.
int32_t readChannels(const json& value, const std::string& name) {
    const auto it = value.find("channels");
    if (it == value.end()) return 1;
    // Compared before any narrowing cast, so no wrapped or out-of-range value
    // passes as 1 or 4.
    std::string number;
    if (it->is_number_unsigned()) {
        const uint64_t c = it->get<uint64_t>();
        if (c == 1 || c == 4) return static_cast<int32_t>(c);
        number = std::to_string(c);
    } else if (it->is_number_integer()) {
        // The parser stores whole numbers from zero up as unsigned, so what arrives here is
        // negative and cannot be 1 or 4.
        number = std::to_string(it->get<int64_t>());
    } else if (it->is_number_float()) {
        // Fractions are dropped before comparing, so 4.0 and 4.9 both read as 4, while 0.5 becomes
        // 0 and is refused. A number such as 1e300 does not fit an int64_t and is printed through
        // JSON instead.
        const double x = std::trunc(it->get<double>());
        if (x == 1.0 || x == 4.0) return static_cast<int32_t>(x);
        number = detail::fitsInteger<int64_t>(x) ? std::to_string(static_cast<int64_t>(x)) : json(x).dump();
    } else {
        // A boolean converts without error, so true counts as 1 channel and false is refused as 0.
        const int32_t c = it->get<int32_t>();  // the library's type error for text, arrays and objects
        if (c == 1 || c == 4) return c;
        number = std::to_string(c);
    }
    throw mapsError("map '" + name + "' has " + number + " channels (1 or 4)");
}

// The values padded with zeros (alpha 1 for colour) to cover the whole scalp
// when they cover exactly its first pieces: a map painted before pieces were
// added keeps working.
void padToPieces(std::vector<float>& values, const ScalpMesh& scalp, std::size_t channels, std::size_t wanted) {
    // Both sizes count floats, not points. With pieces of 60 and 40 points, 60 one-channel values
    // match the first running sum and grow to 100; 70 values match neither 60 nor 100 and stay as
    // they are, which layMap then reports.
    if (values.size() >= wanted) return;
    std::size_t sum = 0;
    for (const ScalpPiece& piece : scalp.piecesOrEmpty()) {
        sum += channels * static_cast<std::size_t>(piece.pointCount);
        if (sum != values.size()) continue;
        const std::size_t first = values.size();
        values.resize(wanted, 0.0f);
        if (channels == 4)
            for (std::size_t i = first + 3; i < wanted; i += 4) values[i] = 1.0f;
        return;
    }
}

// The values come in by copy because padding may lengthen them. Only an exact fit after padding
// becomes a colour set; a list that is too long or still too short lays nothing and leaves a
// warning if the caller passed a list for them.
void layMap(ScalpMesh& copy, const std::string& name, std::vector<float> values, int32_t channelsIn,
            std::vector<std::string>* warnings) {
    const std::size_t c = channelsIn == 4 ? 4 : 1;
    const std::size_t n = c * copy.points.size();
    if (values.size() < n && copy.pieces) padToPieces(values, copy, c, n);
    if (values.size() == n) {
        copy.setColorSet(name, cornerColorsFromVertexMap(values, copy, static_cast<int32_t>(c)));
        return;
    }
    if (warnings)
        warnings->push_back("map '" + name + "' was painted on a scalp with " + std::to_string(values.size() / c) +
                            " vertices; this one has " + std::to_string(copy.points.size()) +
                            " (convert it to a texture or guide layer on the old scalp, or fill it anew)");
}

}  // namespace

std::string ScalpMaps::toJson() const {
    // No maps give an empty text rather than "{}"; parseScalpMaps turns it back into no maps.
    if (maps.empty()) return std::string();
    json doc = json::object();
    for (const auto& [name, map] : maps) {
        json o = json::object();
        o["kind"] = map.kind;
        if (map.channels != 1) o["channels"] = map.channels;
        if (map.kind == "vertices") {
            json values = json::array();
            // Three decimals are kept, so 0.12345 is written as 0.123 and a round trip is not
            // exact. Rounding happens in double because a rounded float, widened later, would
            // print a long tail of digits.
            for (const float v : map.values) values.push_back(std::round(static_cast<double>(v) * 1000.0) / 1000.0);
            o["values"] = std::move(values);
        } else {
            o["texture"] = map.texture;
        }
        doc[name] = std::move(o);
    }
    return doc.dump();
}

MapCatalog ScalpMaps::catalog() const {
    MapCatalog out;
    for (const auto& [name, map] : maps) out[name] = MapCatalogEntry{map.kind, map.texture, map.channels == 4 ? 4 : 1};
    return out;
}

// Hashes the stored floats without toJson's rounding, so 0.1231 and 0.1232 give different hashes
// although both are written as 0.123.
uint64_t ScalpMaps::contentHash() const {
    uint64_t h = kScalpMapsSeed;
    for (const auto& [name, map] : maps) {
        h = hashCombineString(h, name);
        h = hashCombineString(h, map.kind);
        h = hashCombineString(h, map.texture);
        // One channel adds nothing to the hash, so a one-channel map hashes the same as if
        // channels were not part of it.
        if (map.channels != 1) h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(map.channels)));
        for (const float v : map.values) h = hashCombineFloat(h, v);
    }
    return h;
}

// Faults in the layout are thrown as runtime errors that begin with "scalpMaps: ". A key of the
// wrong JSON type, such as a numeric kind, is read outside the try block, so the library's own
// type error reaches the caller.
ScalpMaps parseScalpMaps(const std::string& text) {
    ScalpMaps out;
    if (text.empty()) return out;
    // Depth is checked on the raw text, before the parser builds a document from it.
    if (!detail::jsonNestsWithin(text)) throw mapsError("bad JSON: " + detail::nestingMessage());
    json doc;
    try {
        doc = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::exception& e) {
        throw mapsError(std::string("bad JSON: ") + e.what());
    }
    if (doc.is_null()) return out;
    if (!doc.is_object()) throw mapsError("expected an object of maps");
    for (const auto& [name, value] : doc.items()) {
        if (!value.is_object()) throw mapsError("map '" + name + "' is not an object");
        ScalpMap map;
        map.kind = value.value("kind", std::string("vertices"));
        if (map.kind != "vertices" && map.kind != "texture")
            throw mapsError("map '" + name + "' has unknown kind '" + map.kind + "'");
        map.channels = readChannels(value, name);
        // A texture map ignores any "values" key. A vertex map whose "values" is missing or not an
        // array is kept with no values.
        if (map.kind == "texture") {
            map.texture = value.value("texture", std::string());
        } else if (const auto it = value.find("values"); it != value.end() && it->is_array()) {
            map.values.reserve(it->size());
            // An entry that is not a number becomes 0 instead of being dropped, since a dropped
            // one would shift the later values onto the wrong vertices.
            for (const json& v : *it) {
                // Beyond float's range a value would be an infinity that no writer stores.
                const std::optional<float> x = v.is_number() ? detail::jsonFloat(v) : std::optional<float>(0.0f);
                if (!x) throw mapsError("map '" + name + "' has a value in 'values' that is out of range");
                map.values.push_back(*x);
            }
        }
        out.maps[name] = std::move(map);
    }
    return out;
}

// With no scalp, or with neither a preview nor a vertex map, the same pointer comes back and no
// mesh is copied, so callers can compare pointers to see whether anything was laid. Otherwise the
// work is done on a copy and the given scalp keeps its colour sets.
std::shared_ptr<const ScalpMesh> scalpWithVertexMaps(const std::shared_ptr<const ScalpMesh>& scalp,
                                                     const ScalpMaps& maps, const std::string& previewName,
                                                     const std::vector<float>* previewValues,
                                                     std::vector<std::string>* warnings, int32_t previewChannels) {
    if (!scalp) return scalp;
    bool anyVertexMap = false;
    for (const auto& entry : maps.maps) anyVertexMap = anyVertexMap || entry.second.kind == "vertices";
    if (!previewValues && !anyVertexMap) return scalp;
    auto copy = std::make_shared<ScalpMesh>(*scalp);
    for (const auto& [name, map] : maps.maps) {
        // A stored map with the preview's name is left out because the preview stands in for it. A
        // preview whose name is not stored is still laid below.
        if (map.kind != "vertices" || (previewValues && name == previewName)) continue;
        layMap(*copy, name, map.values, map.channels, warnings);
    }
    if (previewValues) layMap(*copy, previewName, *previewValues, previewChannels, warnings);
    return copy;
}

// One channel is enough only if each corner is gray with alpha 1; a single other corner, or a NaN,
// makes the whole map four channels.
std::pair<std::vector<float>, int32_t> vertexMapFromColorSet(const ScalpMesh& scalp,
                                                             const std::vector<Rgba>& cornerColors) {
    bool colour = false;
    for (const Rgba& c : cornerColors) {
        if (!(c.r == c.g) || !(c.g == c.b) || !(c.a == 1.0f)) {
            colour = true;
            break;
        }
    }
    const std::size_t channels = colour ? 4 : 1;
    std::vector<float> values(channels * scalp.points.size(), 0.0f);
    // The second condition stops at the last complete triangle when there are fewer colours than
    // corners. Points no triangle reaches keep 0 in each channel, alpha included.
    for (std::size_t t = 0; t < scalp.triangles.size() && 3 * t + 2 < cornerColors.size(); ++t) {
        for (std::size_t k = 0; k < 3; ++k) {
            const Rgba& c = cornerColors[3 * t + k];
            // Corners that share a point write to the same slot, so the last one visited decides
            // its value.
            const std::size_t p = static_cast<std::size_t>(scalp.triangles[t][k]);
            if (colour) {
                values[4 * p] = c.r;
                values[4 * p + 1] = c.g;
                values[4 * p + 2] = c.b;
                values[4 * p + 3] = c.a;
            } else {
                values[p] = c.r;
            }
        }
    }
    return {std::move(values), static_cast<int32_t>(channels)};
}

ScalpMaps scalpMapsOf(const GroomData& data) {
    ScalpMaps out;
    for (const auto& [name, entry] : data.maps) {
        const int32_t channels = entry.channels == 4 ? 4 : 1;
        if (entry.kind == "texture") {
            ScalpMap map;
            map.kind = "texture";
            map.texture = entry.path;
            map.channels = channels;
            out.maps[name] = std::move(map);
        } else if (entry.kind == "vertices" && data.scalp) {
            const std::vector<Rgba>* colors = data.scalp->colorSet(name);
            // A vertex entry without a colour set of exactly three colours per triangle is
            // skipped, not reported.
            if (!colors || colors->size() != 3 * data.scalp->triangles.size()) continue;
            auto [values, got] = vertexMapFromColorSet(*data.scalp, *colors);
            // Colours that all happen to be gray read back as one channel even if the catalogue
            // says four, so they are widened to keep the map's declared width. The other way
            // round, real colour under a one-channel entry stays at four.
            if (channels == 4 && got == 1) {
                values = convertMapChannels(values, 1, 4);
                got = 4;
            }
            ScalpMap map;
            map.kind = "vertices";
            map.values = std::move(values);
            map.channels = got;
            out.maps[name] = std::move(map);
        }
    }
    return out;
}

}  // namespace quorvane
