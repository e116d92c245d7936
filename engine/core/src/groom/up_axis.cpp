/*
 * Turns a groom between Y up and Z up by a quarter turn about the X axis. convertUpAxis drives the
 * work on copies of the meshes, markers, guides and JSON texts, and writes them to the file only
 * at the end. Graphs go through convertGraphUpAxis, which hands each node to turnNode; that in
 * turn calls back for the graph inside a Compound node, with a depth count to end the recursion. A
 * bad hierarchy or top-level graph throws GroomFileError, while a node or definition that can't be
 * read is left as it is.
 */
#include <quorvane/groom/up_axis.h>

#include <quorvane/guides/guide.h>
#include <quorvane/nodes/node_spec_from_json.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "foundation/text/json_nesting.h"
#include "foundation/text/json_float.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>

namespace quorvane {

using nlohmann::json;

namespace {

// Definitions nested deeper than this are left as they are.
constexpr int kCompoundDepthLimit = 16;

// Toward Y maps (y, z) to (z, -y), otherwise to (-z, y), so the two directions undo each other:
// (2, 3) becomes (3, -2) and then (2, 3) again. The old y is saved because it is overwritten
// before z needs it.
template <class T>
void turn(T& y, T& z, bool towardY) {
    const T oldY = y;
    if (towardY) {
        y = z;
        z = -oldY;
    } else {
        y = -z;
        z = oldY;
    }
}

Vec3f turned(Vec3f p, bool towardY) {
    turn(p.y, p.z, towardY);
    return p;
}

// Keeps count and order, so indices into the list stay valid.
std::vector<Vec3f> turned(const std::vector<Vec3f>& points, bool towardY) {
    std::vector<Vec3f> out(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) out[i] = turned(points[i], towardY);
    return out;
}

// A turned mesh is a new one (meshes are shared and never changed); scalps
// keep their UVs and colour sets, colliders do not carry them.
std::shared_ptr<const ScalpMesh> turnedMesh(const ScalpMesh& mesh, bool towardY, bool scalp) {
    // The triangles are reused unchanged: a rotation, unlike a mirror or a plain swap of y and z,
    // keeps their winding.
    auto out = std::make_shared<ScalpMesh>(turned(mesh.points, towardY), mesh.triangles);
    if (scalp) {
        if (mesh.hasUvs()) out->setCornerUvs(mesh.cornerUvs);
        for (const auto& [name, colors] : mesh.colorSets) out->setColorSet(name, colors);
    }
    // Rest points lie in the same space as the points and must turn with them, or the rest shape
    // would end up a quarter turn off.
    if (mesh.hasRest()) out->setRestPoints(turned(mesh.restPoints, towardY));
    if (!mesh.trianglesPerPolygon.empty()) out->setPolygons(mesh.trianglesPerPolygon);
    if (mesh.renderSubdivision > 0 || !mesh.renderSubdivisionFrom.empty())
        out->setRenderSubdivision(mesh.renderSubdivision, mesh.renderSubdivisionFrom);
    return out;
}

std::string nestingMessage(const char* member) {
    return std::string("groom file: invalid ") + member + " JSON: it nests deeper than " +
           std::to_string(detail::kJsonNestingLimit) + " levels";
}

// A number of a guide's shape as a float. One beyond float's range is
// refused, in the hierarchy reader's words: turned, it would be stored as an
// infinity, which JSON writes as null.
float guideFloat(const json& guide, const json& value, const char* key) {
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x) {
        // The id is for the message only; a guide with a missing or non-numeric id is named "?".
        const auto id = guide.find("id");
        const std::string name = id != guide.end() && id->is_number() ? id->dump() : std::string("?");
        throw GroomFileError("groom file: invalid hierarchy JSON: guide " + name + " has a value in '" + key +
                             "' that is not a finite number");
    }
    return *x;
}

// The hierarchy's world-space guide shapes: "points" in whole threes and a
// three-element "frameUp".
std::string turnedHierarchy(const std::string& text, bool towardY) {
    // Depth is checked on the raw text, before the parser builds a tree from it.
    if (!detail::jsonNestsWithin(text)) throw GroomFileError(nestingMessage("hierarchy"));
    json document;
    try {
        document = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::parse_error& error) {
        throw GroomFileError(std::string("groom file: invalid hierarchy JSON: ") + error.what());
    }
    if (document.is_object() && document.contains("guides") && document.at("guides").is_array()) {
        for (json& guide : document.at("guides")) {
            if (!guide.is_object()) continue;
            if (guide.contains("points") && guide.at("points").is_array()) {
                json& points = guide.at("points");
                // One or two numbers left over at the end are not a point and stay as they are: of
                // seven numbers, the first six are turned.
                for (std::size_t i = 0; i + 3 <= points.size(); i += 3) {
                    // x doesn't change in the turn but goes through the same check, so all three
                    // numbers are range-checked and stored at float precision.
                    float x = guideFloat(guide, points[i], "points"), y = guideFloat(guide, points[i + 1], "points"),
                          z = guideFloat(guide, points[i + 2], "points");
                    turn(y, z, towardY);
                    points[i] = x;
                    points[i + 1] = y;
                    points[i + 2] = z;
                }
            }
            if (guide.contains("frameUp") && guide.at("frameUp").is_array() && guide.at("frameUp").size() == 3) {
                const json& up = guide.at("frameUp");
                float x = guideFloat(guide, up[0], "frameUp"), y = guideFloat(guide, up[1], "frameUp"),
                      z = guideFloat(guide, up[2], "frameUp");
                turn(y, z, towardY);
                // up refers to the array replaced here, so its three numbers had to be read out
                // first.
                guide["frameUp"] = json::array({x, y, z});
            }
        }
    }
    return document.dump();
}

// Tells a graph with content from an empty text or a bare "{ }", which convertUpAxis then keeps as
// written instead of parsing it.
bool holdsMoreThanBraces(const std::string& text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '{' && c != '}') return true;
    return false;
}

std::string turnedGraph(const std::string& text, bool towardY) {
    // Parsing runs with exceptions off, so bad syntax gives a discarded value. Text nested too
    // deep is given the same value, and one check covers both.
    json document = detail::jsonNestsWithin(text) ? quorvane::platform::parseJsonC<json>(text, nullptr, false)
                                                  : json(json::value_t::discarded);
    if (document.is_discarded()) throw GroomFileError("groom file: invalid graph JSON");
    convertGraphUpAxis(document, towardY, 0);
    return document.dump();
}

// A param's value on the node, else its param spec's default.
std::optional<json> currentValue(const json& node, const std::map<std::string, json>& defaults,
                                 const std::string& name) {
    // A value present on the node wins even if it is null. The result is a copy, so turnNode can
    // write to the node while still holding it.
    const auto params = node.find("params");
    if (params != node.end() && params->is_object()) {
        const auto value = params->find(name);
        if (value != params->end()) return *value;
    }
    const auto fallback = defaults.find(name);
    if (fallback != defaults.end()) return fallback->second;
    return std::nullopt;
}

bool isNumberTriple(const json& value) {
    return value.is_array() && value.size() == 3 && value[0].is_number() && value[1].is_number() &&
           value[2].is_number();
}

void turnNode(json& node, bool towardY, int depth) {
    json spec;
    try {
        spec = quorvane::platform::parseJsonC<json>(nodeSpecJsonFromNode(node.dump()));
    } catch (const std::exception&) {
        return;  // an unknown type or a broken definition: left as it is
    }
    // Values are stored into "params", which must then be an object.
    if (node.contains("params") && !node.at("params").is_object()) return;

    std::map<std::string, json> defaults;
    const json noParams = json::array();
    const json& specParams = spec.contains("params") && spec.at("params").is_array() ? spec.at("params") : noParams;
    const auto nameOf = [](const json& param) {
        const auto name = param.find("name");
        return name != param.end() && name->is_string() ? name->get<std::string>() : std::string();
    };
    // emplace keeps the first of two params with the same name. A missing default is stored as
    // null, which matches neither form turned below.
    for (const json& param : specParams)
        if (param.is_object()) defaults.emplace(nameOf(param), param.value("default", json()));

    for (const json& param : specParams) {
        if (!param.is_object()) continue;
        const auto world = param.find("worldDirection");
        if (world == param.end() || *world != true) continue;
        const std::string name = nameOf(param);
        const std::optional<json> value = currentValue(node, defaults, name);
        if (!value) continue;
        if (isNumberTriple(*value)) {
            double x = (*value)[0].get<double>(), y = (*value)[1].get<double>(), z = (*value)[2].get<double>();
            turn(y, z, towardY);
            // The turned value is written even when it came from the spec's default. Left
            // unwritten, the default would be read as a direction in the new axes. Doubles are
            // used here, so nothing is rounded to float.
            node["params"][name] = json::array({x, y, z});
        } else if (value->is_string() && (*value == "y" || *value == "z")) {
            const bool wasY = *value == "y";
            node["params"][name] = wasY ? "z" : "y";
            // The axis whose new direction points the other way flips the
            // node's offset and side with it.
            if (wasY == towardY) {
                // Toward Y, +y becomes -z while +z becomes +y, so only "y" flips; toward Z, only
                // "z" does. A plane at y = 2 thus becomes z = -2.
                const std::optional<json> offset = currentValue(node, defaults, "offset");
                if (offset && offset->is_number()) {
                    const double o = offset->get<double>();
                    // Zero is skipped, as negating it would only store -0.0.
                    if (o != 0.0 || std::isnan(o)) node["params"]["offset"] = -o;
                }
                const std::optional<json> side = currentValue(node, defaults, "side");
                if (side && side->is_string() && (*side == "positive" || *side == "negative"))
                    node["params"]["side"] = *side == "positive" ? "negative" : "positive";
            }
        }
    }

    if (node.value("type", json()) != "Compound") return;
    const auto params = node.find("params");
    if (params == node.end() || !params->is_object() || !params->contains("definition")) return;
    json& definition = params->at("definition");
    if (definition.is_string()) {
        // text refers to the string inside definition, so it must not be used once definition is
        // assigned below.
        const std::string& text = definition.get_ref<const std::string&>();
        json parsed = detail::jsonNestsWithin(text) ? quorvane::platform::parseJsonC<json>(text, nullptr, false)
                                                    : json(json::value_t::discarded);
        if (!parsed.is_object() || !parsed.contains("graph")) return;
        convertGraphUpAxis(parsed.at("graph"), towardY, depth + 1);
        // Dumped back to text, so a definition stored as a string stays a string.
        definition = parsed.dump();
    } else if (definition.is_object() && definition.contains("graph")) {
        convertGraphUpAxis(definition.at("graph"), towardY, depth + 1);
    }
}

}  // namespace

void convertGraphUpAxis(json& graph, bool towardY, int depth) {
    // Depth 0 is the outermost graph, so graphs down to depth 16 are turned and one at depth 17 is
    // not.
    if (!graph.is_object() || depth > kCompoundDepthLimit) return;
    const auto nodes = graph.find("nodes");
    if (nodes == graph.end() || !nodes->is_array()) return;
    for (json& node : *nodes)
        if (node.is_object()) turnNode(node, towardY, depth);
}

void convertUpAxis(GroomFile& file, const std::string& targetAxis) {
    // An empty axis means Y. With Y as the target the function then returns early, and the field
    // stays empty.
    const std::string source = file.upAxis.empty() ? std::string("Y") : file.upAxis;
    checkUpAxis(source);
    checkUpAxis(targetAxis);
    if (source == targetAxis) return;
    // The direction depends on the target alone, as equal axes have already returned.
    const bool towardY = targetAxis == "Y";

    // Everything is turned on copies and swapped in only when all of it
    // succeeded, so a bad hierarchy or graph leaves the file as it was.
    GroomData data = file.data;
    if (data.scalp) data.scalp = turnedMesh(*data.scalp, towardY, true);
    for (NamedScalp& named : data.scalps)
        if (named.second) named.second = turnedMesh(*named.second, towardY, true);
    std::vector<TransferMarker> markers = file.transferMarkers;
    for (TransferMarker& marker : markers) {
        marker.oldPoint = turned(marker.oldPoint, towardY);
        marker.newPoint = turned(marker.newPoint, towardY);
    }
    for (auto& [name, mesh] : data.meshes)
        if (mesh) mesh = turnedMesh(*mesh, towardY, false);
    if (data.guides) {
        // The guide set is shared with the file, so a new one is made and turned; changing it in
        // place would alter the file before the later steps can fail.
        auto guides = std::make_shared<GuideSet>(*data.guides);
        for (Guide& guide : guides->guides)
            for (Vec3f& point : guide.points) point = turned(point, towardY);
        data.guides = std::move(guides);
    }
    if (!data.hierarchyJson.empty()) data.hierarchyJson = turnedHierarchy(data.hierarchyJson, towardY);
    if (holdsMoreThanBraces(data.graphJson)) data.graphJson = turnedGraph(data.graphJson, towardY);

    // The steps that can refuse the groom's JSON are behind this point. The markers were copied
    // from the file's own list, so both lists have the same length and the copy below needs no
    // resizing.
    file.data = std::move(data);
    // Copied over in place: what refers into the markers (a script's marker
    // objects) keeps referring into the file's own.
    std::copy(markers.begin(), markers.end(), file.transferMarkers.begin());
    file.upAxis = targetAxis;
}

}  // namespace quorvane
