#include "mcp_guide_tools.h"

#include "mcp_arguments.h"
#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"
#include "mcp_tool_table.h"
#include "open_grooms.h"

#include "foundation/text/json_float.h"

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/guides/tube.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorvane::cli {

using nlohmann::json;

namespace {

constexpr size_t kMaxGuidesPerCall = 5000;
constexpr size_t kMaxGuidePoints = 200;

bool zUp(const Groom& groom) { return groom.scene->file.upAxis == "Z"; }

// A count read as a double first, so a huge value cannot wrap into range.
double clampedCount(const json& arguments, const std::string& key, double fallback, double lo, double hi) {
    const double value = numberArgument(arguments, key, fallback);
    return std::floor(std::max(lo, std::min(hi, std::isnan(value) ? lo : value)));
}

// A guide's optional number, named by its place in the call when it is not one.
double entryNumber(const json& entry, const char* key, const std::string& name, double fallback) {
    const auto found = entry.find(key);
    if (found == entry.end()) return fallback;
    if (!found->is_number()) throw ToolError(name + "." + key + " must be a number, not " + found->dump());
    return found->get<double>();
}

Vec3f grownPoint(const json& entry, const std::string& name, const ScalpMesh& scalp, const Vec3f& down,
                 const Vec3f& fallbackSide, const Vec3f& centre, std::vector<Vec3f>& points) {
    const SurfacePoint at = scalp.closestPoint(readVec3(entry["root"], name + ".root"));
    const Vec3f root = at.position;
    Vec3f direction = entry.contains("direction") ? readVec3(entry["direction"], name + ".direction") : at.normal;
    if (direction.length() < 1e-9f) throw ToolError(name + ".direction must not be zero");
    direction = direction.normalized();
    // A length beyond single precision would grow a guide of infinite points.
    const std::optional<float> length =
        entry.contains("length") && entry["length"].is_number() ? detail::jsonFloat(entry["length"]) : std::nullopt;
    if (!length || !(*length > 0.0f)) throw ToolError(name + " needs a positive \"length\" (scene units)");
    // Judged as doubles: a count beyond 32 bits must not wrap into range.
    const double segmentsValue = entryNumber(entry, "segments", name, 8.0);
    if (!(segmentsValue >= 1.0 && segmentsValue < 65.0)) throw ToolError(name + ".segments must be 1 to 64");
    const int32_t segments = static_cast<int32_t>(segmentsValue);
    const double droopValue = entryNumber(entry, "droop", name, 0.0);
    if (!(droopValue >= 0.0 && droopValue <= 1.0)) throw ToolError(name + ".droop must be 0 to 1");
    const float droop = static_cast<float>(droopValue);

    const float cosTheta = std::max(-1.0f, std::min(1.0f, dot(direction, down)));
    Vec3f side = direction - down * cosTheta;
    if (side.length() < 0.3f) {
        Vec3f offset = root - centre;
        offset = offset - down * dot(offset, down);
        side = offset.length() > 1e-6f ? offset : fallbackSide;
    }
    side = side.normalized();
    const float theta0 = std::acos(cosTheta);
    const float step = *length / static_cast<float>(segments);
    points.push_back(root);
    Vec3f p = root;
    for (int32_t k = 0; k < segments; ++k) {
        const float t = 1.0f - (static_cast<float>(k) + 0.5f) / static_cast<float>(segments);
        const float a = (1.0f - (1.0f - t * t) * droop) * theta0;
        p = p + (down * std::cos(a) + side * std::sin(a)) * step;
        points.push_back(p);
    }
    return root;
}

}  // namespace

GuideHierarchy groomHierarchy(Groom& groom) {
    GuideHierarchy hierarchy = GuideHierarchy::fromJson(hierarchyJsonOf(groom));
    const double scale = groom.scene->session->groomScale();
    if (scale > 0.0) hierarchy.setGroomScale(static_cast<float>(scale));
    return hierarchy;
}

std::shared_ptr<const ScalpMesh> requireScalp(Groom& groom) {
    std::shared_ptr<const ScalpMesh> scalp = groom.scene->session->scalp();
    if (!scalp || scalp->triangles.empty()) throw ToolError("the groom has no scalp");
    return scalp;
}

Vec3f groomUpVector(const Groom& groom) { return zUp(groom) ? Vec3f(0.0f, 0.0f, 1.0f) : Vec3f(0.0f, 1.0f, 0.0f); }

Vec3f readVec3(const json& value, const std::string& name) {
    if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
        !value[2].is_number())
        throw ToolError(name + " must be [x, y, z], not " + value.dump());
    // Beyond float's range a coordinate would become an infinity (by an undefined conversion).
    const std::optional<float> x = detail::jsonFloat(value[0]), y = detail::jsonFloat(value[1]),
                               z = detail::jsonFloat(value[2]);
    if (!x || !y || !z) throw ToolError(name + " must be finite");
    return Vec3f(*x, *y, *z);
}

TubeProfile applyTubeArguments(const json& arguments, TubeProfile tube, const GuideHierarchy& hierarchy) {
    if (arguments.contains("shape")) {
        const std::string shape = arguments["shape"].get<std::string>();
        if (const std::optional<int> builtin = builtinTubeShapeIndex(shape)) {
            tube.shape = static_cast<TubeShape>(*builtin);
            tube.customShape.reset();
        } else if (std::shared_ptr<const CustomTubeShape> custom = hierarchy.tubeShape(shape)) {
            tube.customShape = std::move(custom);
        } else {
            std::string names = "round, ribbon, teardrop, blade";
            for (const auto& entry : hierarchy.tubeShapes) names += ", " + entry.first;
            throw ToolError("no tube shape '" + shape + "' (shapes: " + names + ")");
        }
    }
    if (arguments.contains("width"))
        tube.width = numberListArgument(arguments["width"], "width", 1e-6f, 100000.0f, 1.0f);
    if (arguments.contains("aspect"))
        tube.aspect = numberListArgument(arguments["aspect"], "aspect", 0.01f, 100.0f, 1.0f);
    if (arguments.contains("twist_degrees"))
        tube.twist = numberListArgument(arguments["twist_degrees"], "twist_degrees", -36000.0f, 36000.0f, 0.017453292f);
    return tube;
}

json numberListJson(const std::vector<float>& values, double scale) {
    json list = json::array();
    for (const float v : values) list.push_back(std::round(static_cast<double>(v) * scale * 10000.0) / 10000.0);
    return list;
}

double ScalpSampleRandom::next() {
    state_ += 0x9e3779b97f4a7c15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z = z ^ (z >> 31);
    return static_cast<double>(z >> 11) * 0x1.0p-53;
}

ToolResult addGuidesTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const json& guides = arguments.at("guides");
    if (guides.empty() || guides.size() > kMaxGuidesPerCall)
        throw ToolError("give 1 to " + std::to_string(kMaxGuidesPerCall) + " guides");
    const std::string group = stringArgument(arguments, "group", "guides");
    const bool snap = boolArgument(arguments, "snap", true);
    const std::shared_ptr<const ScalpMesh> scalp = requireScalp(groom);
    const Vec3f up = groomUpVector(groom);
    const Vec3f down = -up;
    const Vec3f fallbackSide = zUp(groom) ? Vec3f(0.0f, 1.0f, 0.0f) : Vec3f(0.0f, 0.0f, -1.0f);
    Vec3f low = scalp->points.empty() ? Vec3f() : scalp->points.front(), high = low;
    for (const Vec3f& p : scalp->points) {
        low = componentMin(low, p);
        high = componentMax(high, p);
    }
    const Vec3f centre = (low + high) * 0.5f;

    std::vector<uint64_t> ids;
    impl.edit(groom, "add guides", [&](std::string&, std::string& hierarchyJson) {
        GuideHierarchy hierarchy = groomHierarchy(groom);
        int32_t groupId = hierarchy.findGroup(group);
        if (groupId == 0) groupId = hierarchy.addGroup(group, 0);
        if (hierarchy.groupDepth(groupId) != 0)
            throw ToolError("'" + group + "' is a child group: guides go into a root group");
        TubeProfile tube;
        if (arguments.contains("tube")) {
            checkArguments(objectSchema(tubeProperties(), {}), arguments["tube"]);
            tube = applyTubeArguments(arguments["tube"], tube, hierarchy);
        }
        for (size_t i = 0; i < guides.size(); ++i) {
            const std::string name = "guides[" + std::to_string(i) + "]";
            const json entry = guides[i].is_array() ? json{{"points", guides[i]}} : guides[i];
            if (!entry.is_object())
                throw ToolError(name +
                                " must be an object ({\"points\": ...} or {\"root\": ..., \"length\": ...}) or a "
                                "list of points");
            std::vector<Vec3f> points;
            if (entry.contains("points")) {
                const json& list = entry["points"];
                if (!list.is_array() || list.size() < 2 || list.size() > kMaxGuidePoints)
                    throw ToolError(name + ".points needs 2 to " + std::to_string(kMaxGuidePoints) + " points");
                for (const json& point : list) points.push_back(readVec3(point, name + ".points"));
                if (snap) {
                    const Vec3f shift = scalp->closestPoint(points.front()).position - points.front();
                    for (Vec3f& p : points) p = p + shift;
                }
            } else if (entry.contains("root")) {
                grownPoint(entry, name, *scalp, down, fallbackSide, centre, points);
            } else {
                throw ToolError(name + " needs \"points\" or a \"root\" and \"length\"");
            }
            ids.push_back(hierarchy.addGuide(groupId, std::move(points), tube, 0));
        }
        hierarchy.evaluate(scalp.get());
        hierarchyJson = hierarchy.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(groom, json{{"group", group}, {"ids", ids}}));
}

ToolResult getGuidesTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const GuideHierarchy stored = GuideHierarchy::fromJson(hierarchyJsonOf(groom));
    const std::shared_ptr<const GuideHierarchy> active = groom.scene->session->hierarchy();
    const GuideHierarchy& hierarchy = active ? *active : stored;
    const std::string filter = stringArgument(arguments, "group", "");
    const double limit = clampedCount(arguments, "limit", 100.0, 1.0, 2000.0);

    const auto groupOf = [&hierarchy](int32_t id) -> const GuideGroup* {
        for (const GuideGroup& group : hierarchy.groups)
            if (group.id == id) return &group;
        return nullptr;
    };
    json groups = json::array();
    for (const GuideGroup& group : hierarchy.groups) {
        json item{{"name", group.name},
                  {"depth", hierarchy.groupDepth(group.id)},
                  {"guides", hierarchy.guidesInGroup(group.id).size()}};
        if (group.parent != 0)
            if (const GuideGroup* parent = groupOf(group.parent)) item["parent"] = parent->name;
        groups.push_back(std::move(item));
    }
    json list = json::array();
    uint64_t count = 0;
    for (const HierarchyGuide& guide : hierarchy.guides) {
        const GuideGroup* group = groupOf(guide.group);
        if (!filter.empty() && (!group || group->name != filter)) continue;
        ++count;
        if (static_cast<double>(list.size()) >= limit || guide.points.empty()) continue;
        float length = 0.0f;
        for (size_t k = 1; k < guide.points.size(); ++k) length += (guide.points[k] - guide.points[k - 1]).length();
        json item{{"id", guide.id},
                  {"group", group ? group->name : std::string()},
                  {"root", roundedVec3Json(guide.points.front())},
                  {"tip", roundedVec3Json(guide.points.back())},
                  {"length", std::round(static_cast<double>(length) * 10000.0) / 10000.0},
                  {"points", guide.points.size()},
                  {"tube",
                   {{"shape", tubeShapeName(guide.tube)},
                    {"width", numberListJson(guide.tube.width, 1.0)},
                    {"aspect", numberListJson(guide.tube.aspect, 1.0)},
                    {"twist_degrees", numberListJson(guide.tube.twist, 57.29577951308238)}}}};
        // A guide taken in without a tube has none, whatever default it holds.
        if (guide.tubeless) item["tube"] = nullptr;
        if (guide.parent != 0) item["parent"] = guide.parent;
        list.push_back(std::move(item));
    }
    json result{{"groom", groom.name}, {"groups", groups}, {"guides", list}, {"count", count}};
    if (list.size() < count)
        result["note"] = "the first " + std::to_string(list.size()) + " guides are listed (raise limit)";
    return ToolResult::fromJson(result);
}

ToolResult setTubeTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    if (!arguments.contains("shape") && !arguments.contains("width") && !arguments.contains("aspect") &&
        !arguments.contains("twist_degrees"))
        throw ToolError("say what to set: shape, width, aspect or twist_degrees");
    const std::shared_ptr<const ScalpMesh> scalp = requireScalp(groom);
    size_t set = 0;
    impl.edit(groom, "set tubes", [&](std::string&, std::string& hierarchyJson) {
        GuideHierarchy hierarchy = groomHierarchy(groom);
        std::vector<uint64_t> targets;
        if (arguments.contains("guides")) {
            for (const json& id : arguments["guides"]) {
                // A negative integer names no guide (read unsigned it would wrap to one).
                if (!id.is_number_integer() || (!id.is_number_unsigned() && id.get<int64_t>() < 0) ||
                    !hierarchy.findGuide(id.get<uint64_t>()))
                    throw ToolError("no guide " + id.dump() + " (get_guides lists them)");
                targets.push_back(id.get<uint64_t>());
            }
        } else if (arguments.contains("group")) {
            const std::string group = arguments["group"].get<std::string>();
            const int32_t id = hierarchy.findGroup(group);
            if (id == 0) throw ToolError("no guide group '" + group + "'");
            targets = hierarchy.guidesInGroup(id);
        } else {
            for (const HierarchyGuide& guide : hierarchy.guides) targets.push_back(guide.id);
        }
        if (targets.empty()) throw ToolError("no guides to set (add_guides makes some)");
        for (const uint64_t id : targets)
            hierarchy.setTube(id, applyTubeArguments(arguments, hierarchy.findGuide(id)->tube, hierarchy));
        set = targets.size();
        hierarchy.evaluate(scalp.get());
        hierarchyJson = hierarchy.toJson();
    });
    return ToolResult::fromJson(addGroomSummary(
        groom, json{{"guides", set},
                    {"note",
                     "Tubes shape the hair where Interpolate's fillTubes is on (the tube_locks preset) and where "
                     "children are made in them."}}));
}

ToolResult sampleScalpTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    const std::shared_ptr<const ScalpMesh> scalp = requireScalp(groom);
    const size_t count = static_cast<size_t>(clampedCount(arguments, "count", 40.0, 1.0, 500.0));
    const bool minUpOn = arguments.contains("min_up");
    const std::optional<float> minUp = minUpOn ? detail::jsonFloat(arguments["min_up"]) : std::optional<float>(0.0f);
    if (!minUp) throw ToolError("min_up must be finite");
    const Vec3f up = groomUpVector(groom);
    Vec3f boxMin(-1e30f, -1e30f, -1e30f), boxMax(1e30f, 1e30f, 1e30f);
    if (arguments.contains("box_min")) boxMin = readVec3(arguments["box_min"], "box_min");
    if (arguments.contains("box_max")) boxMax = readVec3(arguments["box_max"], "box_max");

    const std::vector<Vec3f>& v = scalp->points;
    std::vector<double> cumulative;
    cumulative.reserve(scalp->triangles.size());
    double total = 0.0;
    for (const auto& t : scalp->triangles) {
        total += static_cast<double>(0.5f * cross(v[t[1]] - v[t[0]], v[t[2]] - v[t[0]]).lengthWithoutOverflow());
        cumulative.push_back(total);
    }
    struct Candidate {
        Vec3f position, normal;
    };
    std::vector<Candidate> candidates;
    ScalpSampleRandom random;
    for (size_t attempt = 0; attempt < 12 * count && total > 0.0; ++attempt) {
        const double u1 = random.next(), u2 = random.next(), u3 = random.next();
        const double target = u1 * total;
        size_t face =
            static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), target) - cumulative.begin());
        face = std::min(face, cumulative.size() - 1);
        const float s = static_cast<float>(std::sqrt(u2));
        const float b1 = static_cast<float>(1.0 - u3) * s;
        const float b2 = static_cast<float>(u3) * s;
        const auto& t = scalp->triangles[face];
        const Vec3f position = v[t[0]] * (1.0f - b1 - b2) + v[t[1]] * b1 + v[t[2]] * b2;
        const Vec3f normal = scalp->normalAt(StrandRoot{static_cast<int32_t>(face), b1, b2});
        if (minUpOn && dot(normal, up) < *minUp) continue;
        if (position.x < boxMin.x || position.y < boxMin.y || position.z < boxMin.z || position.x > boxMax.x ||
            position.y > boxMax.y || position.z > boxMax.z)
            continue;
        candidates.push_back({position, normal});
    }
    if (candidates.empty()) throw ToolError("no scalp area matches (loosen min_up or the box)");

    std::vector<float> distance(candidates.size(), 1e30f);
    size_t pick = 0;
    for (size_t i = 1; i < candidates.size(); ++i)
        if (dot(candidates[i].position, up) > dot(candidates[pick].position, up)) pick = i;
    json points = json::array();
    const size_t wanted = std::min(count, candidates.size());
    while (true) {
        points.push_back(
            {{"p", roundedVec3Json(candidates[pick].position)}, {"n", roundedVec3Json(candidates[pick].normal)}});
        if (points.size() >= wanted) break;
        float best = -1.0f;
        size_t next = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            distance[i] = std::min(distance[i], (candidates[i].position - candidates[pick].position).length());
            if (distance[i] > best) {
                best = distance[i];
                next = i;
            }
        }
        if (best <= 0.0f) break;
        pick = next;
    }
    return ToolResult::fromJson(
        json{{"groom", groom.name},
             {"points", points},
             {"upAxis", groom.scene->file.upAxis},
             {"hint",
              "add_guides takes these as roots: {\"root\": p, \"length\": ..., \"droop\": 0.5} grows a guide "
              "along n."}});
}

}  // namespace quorvane::cli
