/*
 * Reads and writes a guide hierarchy as JSON text, refusing numbers beyond float's range on the
 * way in and guide values that are not finite on the way out. Reading takes the tube shape library
 * first, since guides name their shapes from it, then the groups and guides, and last derives what
 * the text does not hold. Where the text splits into guide records, those are parsed in parallel;
 * an exception there sends the whole text through a serial read, which then decides the result.
 * Writing makes one text per guide and joins them in the guides' order.
 */
#include "hierarchy_json.h"
#include "foundation/text/json_nesting.h"
#include "foundation/text/json_float.h"
#include "foundation/text/json_integer.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/foundation/white_space.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

void requireFinite(const HierarchyGuide& g, const char* key, float value) {
    // nlohmann writes a NaN or an infinity as null, so without this check the number would vanish
    // from the saved text with no error.
    if (!std::isfinite(value))
        throw std::invalid_argument("toJson: guide " + std::to_string(g.id) + " has a value in '" + key +
                                    "' that is not a finite number");
}

void requireFinite(const HierarchyGuide& g, const char* key, const Vec3f& v) {
    requireFinite(g, key, v.x);
    requireFinite(g, key, v.y);
    requireFinite(g, key, v.z);
}

void requireFinite(const HierarchyGuide& g, const char* key, const std::vector<Vec3f>& points) {
    for (const Vec3f& p : points) requireFinite(g, key, p);
}

void requireFinite(const HierarchyGuide& g, const char* key, const std::vector<float>& values) {
    for (float v : values) requireFinite(g, key, v);
}

// Widening a float to double loses nothing: 0.1f is written as 0.10000000149011612, and narrowing
// that gives the same float again.
json floatArray(const std::vector<float>& values) {
    json out = json::array();
    for (float v : values) out.push_back(static_cast<double>(v));
    return out;
}

json vec3Json(const Vec3f& v) {
    return json::array({static_cast<double>(v.x), static_cast<double>(v.y), static_cast<double>(v.z)});
}

// Numbers beyond float's range are refused in the writer's words: read,
// they would be infinities the writer then refuses to save.
[[noreturn]] void refuseNotFinite(uint64_t guide, const char* key) {
    // This is a std::runtime_error and not an nlohmann exception, so the catch in fromJson lets it
    // through and the "invalid guide data: " prefix is not added twice.
    throw std::runtime_error("invalid guide data: guide " + std::to_string(guide) + " has a value in '" + key +
                             "' that is not a finite number");
}

float guideFloat(const json& value, uint64_t guide, const char* key) {
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x) refuseNotFinite(guide, key);
    return *x;
}

std::vector<float> guideFloats(const json& value, uint64_t guide, const char* key) {
    std::optional<std::vector<float>> list = detail::jsonFloats(value);
    if (!list) refuseNotFinite(guide, key);
    // The explicit move matters: *list is not a plain local variable, so returning it without the
    // move would copy the vector.
    return std::move(*list);
}

// at() throws nlohmann's exception when one of the three elements is missing; elements after the
// third are ignored.
Vec3f vec3FromJson(const json& value, uint64_t guide, const char* key) {
    return Vec3f(guideFloat(value.at(0), guide, key), guideFloat(value.at(1), guide, key),
                 guideFloat(value.at(2), guide, key));
}

// A number beyond float's range becomes an infinity of its sign (converting
// it would be undefined), which makeCustomTubeShape refuses, as any point
// that is not a number, with the shape's name.
std::vector<float> shapePointsFromJson(const json& value) {
    // Checked first because iterating an nlohmann value that is no array also works: a bare number
    // yields itself once and an object yields its values.
    detail::requireJsonArray(value);
    std::vector<float> flat;
    flat.reserve(value.size());
    for (const json& element : value) {
        const std::optional<float> x = detail::jsonFloat(element);
        // The double is read just for its sign: 1e300 becomes +infinity and -1e300 becomes
        // -infinity.
        flat.push_back(x ? *x : std::copysign(std::numeric_limits<float>::infinity(), element.get<double>()));
    }
    return flat;
}

// Replaces the shapes in h but only appends to its loadWarnings. fromJson may call it a second
// time after a failed parallel read, and so clears the warnings itself before that call.
void readTubeShapeLibrary(GuideHierarchy& h, const json& root) {
    h.tubeShapes.clear();
    if (!root.is_object()) return;
    auto found = root.find("tubeShapes");
    if (found == root.end()) return;
    std::vector<const json*> elements;
    // An object is read by its values, its keys ignored. The pointers lead into root, which must
    // stay unchanged until the loop below is done.
    if (found->is_array() || found->is_object()) {
        for (const json& e : *found) elements.push_back(&e);
    } else {
        // Any other value counts as a single element, and at("name") then throws on it. A null is
        // therefore refused, where iterating it would have passed for an empty library.
        elements.push_back(&*found);
    }
    for (const json* e : elements) {
        const std::string name = e->at("name").get<std::string>();
        const std::vector<float> flat = shapePointsFromJson(e->at("points"));
        const bool smooth = e->value("smooth", true);
        std::vector<Vec2f> points;
        // The flat list holds x, y pairs, and a number left over at the end is dropped: [0, 0, 1,
        // 0, 5] gives (0, 0) and (1, 0). Testing i + 1 rather than size() - 1 keeps an empty list
        // from wrapping around.
        for (std::size_t i = 0; i + 1 < flat.size(); i += 2) points.emplace_back(flat[i], flat[i + 1]);
        // Just a shape refused with std::invalid_argument is left out with a warning. A missing
        // name or points throws nlohmann's exception above, outside this try, and ends the load.
        try {
            auto shape = makeCustomTubeShape(name, std::move(points), smooth);
            // A later shape that ends up with the same name replaces the earlier one.
            h.tubeShapes[shape->name] = shape;
        } catch (const std::invalid_argument& error) {
            h.loadWarnings.push_back(std::string("tube shape library: ") + error.what() + " (left out)");
        }
    }
}

json groupToJson(const GuideGroup& g) {
    json out = json::object();
    // Ids are written unsigned, so a negative one appears as its 32-bit pattern: -2 becomes
    // 4294967294.
    out["id"] = static_cast<uint32_t>(g.id);
    out["name"] = g.name;
    out["parent"] = static_cast<uint32_t>(g.parent);
    if (g.segments > 0) out["segments"] = g.segments;
    return out;
}

// Clamped to 0..256 whatever the number's size or form.
int32_t segmentsFromJson(const json& value) {
    // The clamp comes before the narrowing: 4294967297 gives 256, while its low 32 bits alone
    // would give 1.
    return static_cast<int32_t>(std::min<int64_t>(256, std::max<int64_t>(0, detail::jsonComparedInteger(value))));
}

// Limited to 257 whatever its size; a negative count is no count at all.
uint32_t pointCountFromJson(const json& value) {
    const int64_t count = detail::jsonComparedInteger(value);
    if (count < 0) detail::refuseIntegerOutOfRange(value, "pointCount");
    return static_cast<uint32_t>(std::min<int64_t>(count, 257));
}

// The id and name must be present, or at() throws; a missing parent or segments reads as 0, which
// is also what groupToJson means when it omits segments.
GuideGroup groupFromJson(const json& value) {
    GuideGroup g;
    g.id = detail::jsonGroupId(value.at("id"), "id");
    g.name = value.at("name").get<std::string>();
    g.parent = value.contains("parent") ? detail::jsonGroupId(value.at("parent"), "parent") : 0;
    g.segments = value.contains("segments") ? segmentsFromJson(value.at("segments")) : 0;
    return g;
}

// Flattens the points into the x, y list that readTubeShapeLibrary pairs up again: (0, 1) and (2,
// 3) become [0, 1, 2, 3].
json tubeShapeToJson(const CustomTubeShape& shape) {
    json points = json::array();
    for (const Vec2f& p : shape.points) {
        points.push_back(static_cast<double>(p.x));
        points.push_back(static_cast<double>(p.y));
    }
    json out = json::object();
    out["name"] = shape.name;
    out["points"] = std::move(points);
    out["smooth"] = shape.smooth;
    return out;
}

// The guide's JSON tree is freed on return, so toJson keeps just the finished texts and not a tree
// for every guide.
std::string guideText(const HierarchyGuide& g) { return guideToJson(g).dump(); }

}  // namespace

// Reads a flat x, y, z list: 6 numbers give 2 points, 7 are refused. The length check also keeps
// the unchecked indexing below within the array. A null has size 0 and gives no points.
std::vector<Vec3f> pointsFromJson(const json& value, uint64_t guide, const char* key) {
    const std::size_t n = value.size();
    if (n % 3 != 0) throw std::runtime_error("point array length is not a multiple of 3");
    std::vector<Vec3f> points(n / 3);
    for (std::size_t k = 0; k < points.size(); ++k) {
        points[k] = Vec3f(guideFloat(value[3 * k], guide, key), guideFloat(value[3 * k + 1], guide, key),
                          guideFloat(value[3 * k + 2], guide, key));
    }
    return points;
}

// Does not check for finite values itself; guideToJson calls requireFinite on each list before
// passing it here.
json pointsToJson(const std::vector<Vec3f>& points) {
    json out = json::array();
    for (const Vec3f& p : points) {
        out.push_back(static_cast<double>(p.x));
        out.push_back(static_cast<double>(p.y));
        out.push_back(static_cast<double>(p.z));
    }
    return out;
}

// Reads one record without touching shared state: the library is only searched, and an unknown
// shape name goes out through the pointer, which may be null and is written only in that case.
// This lets fromJson run it for many records at once. Optional keys that are absent leave the
// defaults of HierarchyGuide in place.
HierarchyGuide guideFromJson(const json& record, const TubeShapeLibrary& library, std::string* unknownShapeName) {
    HierarchyGuide g;
    // Read before the other fields because the errors about their numbers name the guide by this
    // id.
    g.id = detail::jsonInteger<uint64_t>(record.at("id"), "id");
    g.group = detail::jsonGroupId(record.at("group"), "group");
    if (record.contains("parent")) g.parent = detail::jsonInteger<uint64_t>(record.at("parent"), "parent");
    if (record.contains("locked")) g.locked = record.at("locked").get<bool>();
    if (record.contains("ownSegments")) g.ownSegments = record.at("ownSegments").get<bool>();
    if (record.contains("tubeless")) g.tubeless = record.at("tubeless").get<bool>();
    if (record.contains("unrooted")) g.unrooted = record.at("unrooted").get<bool>();
    const json& root = record.at("root");
    g.root.face = detail::jsonInteger<int32_t>(root.at(0), "root");
    g.root.u = guideFloat(root.at(1), g.id, "root");
    g.root.v = guideFloat(root.at(2), g.id, "root");
    g.frameUp = vec3FromJson(record.at("frameUp"), g.id, "frameUp");

    auto tube = record.find("tube");
    if (tube != record.end() && tube->is_object()) {
        auto shape = tube->find("shape");
        if (shape != tube->end()) {
            const std::string name = shape->get<std::string>();
            // Built-in names are tried first, so a library shape with the same name is not reached
            // from a guide.
            if (auto builtin = builtinTubeShapeIndex(name)) {
                g.tube.shape = static_cast<TubeShape>(*builtin);
            } else if (name != "crescent") {
                // "crescent" was once a built-in shape; it reads round silently.
                auto found = library.find(name);
                if (found != library.end()) {
                    g.tube.customShape = found->second;
                } else if (unknownShapeName != nullptr) {
                    *unknownShapeName = name;
                }
            }
        }
        // A channel that is absent, not an array or empty keeps its default, so "width": [] does
        // not leave the guide with an empty width list.
        auto channel = [&](const char* key, std::vector<float>& target) {
            auto value = tube->find(key);
            if (value == tube->end() || !value->is_array()) return;
            std::vector<float> list = guideFloats(*value, g.id, "tube");
            if (!list.empty()) target = std::move(list);
        };
        channel("width", g.tube.width);
        channel("aspect", g.tube.aspect);
        channel("twist", g.tube.twist);
    }
    if (record.contains("attributes")) {
        // When the key is present its entries replace the defaults altogether; an empty object
        // leaves no attributes.
        g.attributes.clear();
        for (const auto& item : record.at("attributes").items())
            g.attributes[item.key()] = guideFloat(item.value(), g.id, "attributes");
    }
    if (record.contains("pointAttributes")) {
        g.pointAttributes.clear();
        for (const auto& item : record.at("pointAttributes").items())
            g.pointAttributes[item.key()] = guideFloats(item.value(), g.id, "pointAttributes");
    }
    if (record.contains("points")) g.points = pointsFromJson(record.at("points"), g.id, "points");
    if (record.contains("offsets")) g.offsets = pointsFromJson(record.at("offsets"), g.id, "offsets");
    if (record.contains("rootLocal")) g.rootLocal = pointsFromJson(record.at("rootLocal"), g.id, "rootLocal");
    if (record.contains("pointCount")) g.pointCount = pointCountFromJson(record.at("pointCount"));
    if (record.contains("frameUpLocal")) g.frameUpLocal = vec3FromJson(record.at("frameUpLocal"), g.id, "frameUpLocal");
    return g;
}

json guideToJson(const HierarchyGuide& g) {
    // These fields are written for every guide, so they are checked for every guide. Points,
    // offsets and root-local data are checked further down, in the branch that writes them, so a
    // bad value in a list that is not written does not stop a save.
    requireFinite(g, "root", g.root.u);
    requireFinite(g, "root", g.root.v);
    requireFinite(g, "frameUp", g.frameUp);
    requireFinite(g, "tube", g.tube.width);
    requireFinite(g, "tube", g.tube.aspect);
    requireFinite(g, "tube", g.tube.twist);
    for (const auto& entry : g.attributes) requireFinite(g, "attributes", entry.second);
    for (const auto& entry : g.pointAttributes) requireFinite(g, "pointAttributes", entry.second);

    json out = json::object();
    out["id"] = g.id;
    out["group"] = static_cast<uint32_t>(g.group);
    out["root"] = json::array({g.root.face, static_cast<double>(g.root.u), static_cast<double>(g.root.v)});
    out["frameUp"] = vec3Json(g.frameUp);
    json tube = json::object();
    tube["shape"] = tubeShapeName(g.tube);
    tube["width"] = floatArray(g.tube.width);
    tube["aspect"] = floatArray(g.tube.aspect);
    tube["twist"] = floatArray(g.tube.twist);
    out["tube"] = std::move(tube);
    if (g.parent != 0) out["parent"] = g.parent;
    if (g.locked) out["locked"] = true;
    if (g.ownSegments) out["ownSegments"] = true;
    if (g.tubeless) out["tubeless"] = true;
    if (g.unrooted) out["unrooted"] = true;
    if (!g.attributes.empty()) {
        json attributes = json::object();
        for (const auto& [name, value] : g.attributes) attributes[name] = static_cast<double>(value);
        out["attributes"] = std::move(attributes);
    }
    if (!g.pointAttributes.empty()) {
        json layers = json::object();
        for (const auto& [name, values] : g.pointAttributes) layers[name] = floatArray(values);
        out["pointAttributes"] = std::move(layers);
    }
    // A guide without a parent, or a locked one, stores its points. Any other stores its offsets,
    // and its points are left out: parent 4 unlocked writes "offsets", parent 4 locked writes
    // "points".
    if (g.parent == 0 || g.locked) {
        requireFinite(g, "points", g.points);
        out["points"] = pointsToJson(g.points);
        // The two root-local values go together: frameUpLocal is written only beside a rootLocal
        // that is not empty.
        if (!g.rootLocal.empty()) {
            requireFinite(g, "rootLocal", g.rootLocal);
            requireFinite(g, "frameUpLocal", g.frameUpLocal);
            out["rootLocal"] = pointsToJson(g.rootLocal);
            out["frameUpLocal"] = vec3Json(g.frameUpLocal);
        }
    } else {
        requireFinite(g, "offsets", g.offsets);
        out["offsets"] = pointsToJson(g.offsets);
        if (g.pointCount != 0) out["pointCount"] = g.pointCount;
    }
    return out;
}

GuideHierarchy GuideHierarchy::fromJson(const std::string& text) {
    GuideHierarchy h;
    if (isBlankText(text)) return h;
    // Copying a parsed value recurses: a hostile depth is refused before it is parsed.
    if (!detail::jsonNestsWithin(text))
        throw std::runtime_error("invalid guide data: the text nests deeper than " +
                                 std::to_string(detail::kJsonNestingLimit) + " levels");

    std::vector<HierarchyGuide> parsed;
    std::vector<std::string> unknownNames;
    json root;
    bool fast = false;
    try {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::ptrdiff_t open = -1, end = -1;
        // On success, open is used as the position of the guide array's opening bracket and end as
        // the one just past its closing bracket; each range bounds one record.
        if (splitGuideRecords(text, ranges, open, end)) {
            std::string reduced;
            // The 2 is the length of the "[]" that takes the array's place.
            reduced.reserve(static_cast<std::size_t>(open) + 2 + (text.size() - static_cast<std::size_t>(end)));
            reduced.append(text, 0, static_cast<std::size_t>(open));
            reduced.append("[]");
            reduced.append(text, static_cast<std::size_t>(end), std::string::npos);
            root = quorvane::platform::parseJsonC<json>(reduced, nullptr, true, false);
            // Makes sure the array cut out was the root's own "guides" member. If it was not, the
            // throw is caught below and the serial read takes over.
            auto guidesMember = root.is_object() ? root.find("guides") : root.end();
            if (!root.is_object() || guidesMember == root.end() || !guidesMember->is_array() || !guidesMember->empty())
                throw std::runtime_error("not split");
            // Must be complete before the records are parsed, as the parallel bodies look shapes
            // up in it without a lock.
            readTubeShapeLibrary(h, root);
            // Sized up front so that each body writes only its own elements and neither vector
            // reallocates while others run.
            parsed.resize(ranges.size());
            unknownNames.resize(ranges.size());
            const TubeShapeLibrary& library = h.tubeShapes;
            auto body = [&](std::size_t i) {
                const json record = quorvane::platform::parseJsonC<json>(
                    text.begin() + static_cast<std::ptrdiff_t>(ranges[i].first),
                    text.begin() + static_cast<std::ptrdiff_t>(ranges[i].second), nullptr, true, false);
                parsed[i] = guideFromJson(record, library, &unknownNames[i]);
            };
            parallelRange(0, ranges.size(), body, 4);
            fast = true;
        }
    } catch (const std::exception&) {
        // The error is dropped on purpose: the serial read meets the text as a whole and reports
        // what is wrong with it.
        fast = false;
    }

    try {
        if (!fast) {
            // Clears whatever the parallel attempt left, or its warnings would appear twice.
            h.loadWarnings.clear();
            parsed.clear();
            unknownNames.clear();
            root = quorvane::platform::parseJsonC<json>(text, nullptr, true, false);
            readTubeShapeLibrary(h, root);
        }
        // An empty object counts as an empty hierarchy and needs no version.
        if (root.is_object() && root.empty()) return GuideHierarchy();
        checkSchemaVersion(SchemaKind::GuideData, root);
        h.scalpTopology = root.contains("scalpTopology")
                              ? detail::jsonInteger<uint64_t>(root.at("scalpTopology"), "scalpTopology")
                              : 0;
        if (root.contains("groups")) {
            for (const json& value : root.at("groups")) {
                GuideGroup g = groupFromJson(value);
                // Above every id read; after the largest id no id is left
                // (0, as addGroup leaves the counter after handing it out).
                if (h.nextGroupId > 0)
                    h.nextGroupId = g.id == std::numeric_limits<int32_t>::max() ? 0 : std::max(h.nextGroupId, g.id + 1);
                h.groups.push_back(std::move(g));
            }
        }
        if (fast) {
            h.guides = std::move(parsed);
        } else if (root.contains("guides")) {
            for (const json& value : root.at("guides")) {
                // One slot per guide, empty unless its shape is unknown. The pointer to it is used
                // only within the call, so later growth of the vector does no harm.
                unknownNames.emplace_back();
                h.guides.push_back(guideFromJson(value, h.tubeShapes, &unknownNames.back()));
            }
        }
    } catch (const nlohmann::json::exception& error) {
        throw std::runtime_error(std::string("invalid guide data: ") + error.what());
    }

    // Counts guides by missing name, so three guides naming the same lost shape give one warning,
    // and the map puts the warnings in name order.
    std::map<std::string, std::size_t> missing;
    for (const std::string& name : unknownNames) {
        if (!name.empty()) ++missing[name];
    }
    for (const auto& [name, count] : missing) {
        h.loadWarnings.push_back("tube shape '" + name +
                                 "' is not in the groom's shape library: " + std::to_string(count) +
                                 (count == 1 ? " guide" : " guides") + " taking it loaded round");
    }
    h.rebuildIndex();
    for (const HierarchyGuide& g : h.guides) {
        // Ids from 2^32 up do not move the counter: with ids 5 and 2^32 + 7, only the 5 counts,
        // and the counter ends at 6 or above.
        if (g.id < (uint64_t(1) << 32)) h.nextGuideId = std::max(h.nextGuideId, g.id + 1);
    }
    // Deriving a following child from a shaped parent also turns its frameUp
    // to the parent's first frame; the stored one is kept, so a text written
    // after an edit of the parent and before the next evaluation (which
    // derives it again) reads back as it was written.
    std::vector<Vec3f> storedFrameUps;
    storedFrameUps.reserve(h.guides.size());
    for (const HierarchyGuide& g : h.guides) storedFrameUps.push_back(g.frameUp);
    // Runs after rebuildIndex and once all guides are in place, so a child may stand before its
    // parent in the text.
    h.evaluate(nullptr);
    for (std::size_t i = 0; i < h.guides.size(); ++i)
        if (h.guides[i].follows()) h.guides[i].frameUp = storedFrameUps[i];
    return h;
}

std::string GuideHierarchy::toJson() const {
    json groupArray = json::array();
    for (const GuideGroup& g : groups) groupArray.push_back(groupToJson(g));
    std::vector<std::string> texts(guides.size());
    // Each call fills the slot of its own guide, so the order of the output does not depend on
    // which thread finishes first.
    auto body = [&](std::size_t i) { texts[i] = guideText(guides[i]); };
    if (guides.size() > 16) {
        parallelRange(0, guides.size(), body, 16);
    } else {
        for (std::size_t i = 0; i < guides.size(); ++i) body(i);
    }
    // A starting size only: groups and shapes are not counted, and the string grows if they need
    // more.
    std::size_t total = 64;
    for (const std::string& t : texts) total += t.size() + 1;
    std::string out;
    out.reserve(total);
    // The members are appended in sorted key order, as nlohmann's default object would dump them.
    // A new member should keep to that order.
    out += "{\"groups\":";
    out += groupArray.dump();
    out += ",\"guides\":[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i != 0) out += ',';
        out += texts[i];
    }
    out += ']';
    // Omitted when 0, the value fromJson takes when the key is absent.
    if (scalpTopology != 0) {
        out += ",\"scalpTopology\":";
        out += std::to_string(scalpTopology);
    }
    if (!tubeShapes.empty()) {
        json shapes = json::array();
        for (const auto& entry : tubeShapes) shapes.push_back(tubeShapeToJson(*entry.second));
        out += ",\"tubeShapes\":";
        out += shapes.dump();
    }
    out += ",\"version\":";
    out += std::to_string(schemaVersion(SchemaKind::GuideData));
    out += '}';
    return out;
}

}  // namespace quorvane
