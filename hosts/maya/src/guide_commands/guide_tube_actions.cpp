// The tube actions of the guide command: read and edit guides' tubes, and
// manage the hierarchy's library of custom tube shapes. Shape operations are
// parsed whole before anything changes, so a bad one edits nothing.

#include "guide_actions.h"
#include "guide_ids.h"
#include "count_result.h"

#include "groom_shape.h"
#include "scalp_reading.h"
#include <quorvane/platform/json_parse.h>
#include "foundation/float_range.h"

#include <maya/MPxCommand.h>

#include <quorvane/platform/json.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/guides/tube.h>
#include <quorvane/guides/tube_edit.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace quorvane::maya {

namespace {

using nlohmann::json;

// Throws instead of returning a status, so the handlers need no check after the call; the error
// reaches the user with the guard's prefix. A parse error is rethrown as invalid_argument so that
// it also names the tube shape op. Valid JSON that is not an object, such as [1,2], is refused
// because the handlers look up keys in it.
json parseTubeShapeOp(const std::string& text) {
    json op;
    try {
        op = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::parse_error& error) {
        throw std::invalid_argument(std::string("tube shape op: ") + error.what());
    }
    if (!op.is_object()) throw std::invalid_argument("tube shape op: a JSON object");
    return op;
}

std::vector<Vec2f> tubeShapePoints(const json& value) {
    const char* const wrong = "tube shape points: a list of [u, v] pairs";
    if (!value.is_array()) throw std::invalid_argument(wrong);
    std::vector<Vec2f> points;
    for (const json& pair : value) {
        // The order of the tests matters: the type and size must hold before the two elements are
        // read. A triple such as [0,0,1] is refused, not cut to two.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number())
            throw std::invalid_argument(wrong);
        // Beyond float's range a point would become an infinity (by an undefined
        // conversion); one that rounds to the largest float, as its shortest text
        // does, is taken.
        const std::optional<float> u = detail::floatInRange(pair[0].get<double>());
        const std::optional<float> v = detail::floatInRange(pair[1].get<double>());
        if (!u || !v) throw std::invalid_argument("tube shape points: " + pair.dump() + " is out of range");
        points.push_back({*u, *v});
    }
    return points;
}

// A missing key gives an empty text, while a value of another type throws from get.
std::string textOr(const json& op, const char* key) { return op.contains(key) ? op.at(key).get<std::string>() : ""; }

MStatus setStringResult(const std::string& text) {
    MPxCommand::setResult(MString(text.c_str()));
    return MStatus::kSuccess;
}

// A guide taken in without a tube has none to give: JSON null, as the
// tube-targets report gives when it has no tube, never the default tube it
// holds unused.
std::string tubeJsonOf(const HierarchyGuide& guide, float scale) {
    return guide.tubeless ? std::string("null") : tubeProfileToJson(guide.tube, scale);
}

MStatus tube(GuideCall& call) {
    const std::string text = call.text("-tube");
    const HierarchyGuide* guide = call.hierarchy->findGuide(parseGuideId(text));
    if (!guide) return refuse("no guide " + text);
    return setStringResult(tubeJsonOf(*guide, call.hierarchy->groomScale));
}

// Which guides a tube editor edits when nothing else is said: the
// selection's guides, else the unfrozen tops of a solo, else a lone guide.
MStatus tubeTargetsReport(GuideCall& call) {
    const GuideHierarchy& h = *call.hierarchy;
    std::vector<uint64_t> targets;
    std::string source = "none";
    // The selection can still name guides that have been deleted. Those are dropped, and if none
    // is left the next rules apply.
    for (uint64_t id : call.selection) {
        if (h.findGuide(id)) targets.push_back(id);
    }
    if (!targets.empty()) source = "selection";
    const bool anyFrozen =
        std::any_of(h.guides.begin(), h.guides.end(), [&](const HierarchyGuide& g) { return h.isFrozen(g); });
    if (targets.empty() && anyFrozen) {
        for (const HierarchyGuide& guide : h.guides) {
            if (h.isFrozen(guide)) continue;
            // A top is an unfrozen guide whose parent is missing or frozen. If A is frozen, B is
            // its child and C is B's child, both unfrozen, only B is a target.
            const HierarchyGuide* parent = guide.parent ? h.findGuide(guide.parent) : nullptr;
            if (!parent || h.isFrozen(*parent)) targets.push_back(guide.id);
        }
        if (!targets.empty()) source = "solo";
    }
    // Reached also when the only guide is itself frozen, since the solo rule then finds no top.
    // The source still reads solo.
    if (targets.empty() && h.guides.size() == 1) {
        targets.push_back(h.guides.front().id);
        source = "solo";
    }
    json report = {{"source", source}, {"guides", json::array()}, {"shapes", json::array()}, {"tube", nullptr}};
    for (uint64_t id : targets) {
        // Each target was found in this hierarchy above, so the lookup cannot come back null.
        const HierarchyGuide& guide = *h.findGuide(id);
        // IDs go out as texts because a JSON reader that keeps numbers as doubles loses exactness
        // above 2 to the 53rd.
        report["guides"].push_back(std::to_string(id));
        if (guide.tubeless) continue;  // no shape of its own to list
        const std::string shape = tubeShapeName(guide.tube);
        json& shapes = report["shapes"];
        if (std::find(shapes.begin(), shapes.end(), shape) == shapes.end()) shapes.push_back(shape);
    }
    // The tube comes from the first target alone, even when others differ from it. Its JSON text
    // is parsed again so that it nests as an object, or as null for a guide without a tube, and
    // not as a quoted string.
    if (!targets.empty())
        report["tube"] = quorvane::platform::parseJsonC<json>(tubeJsonOf(*h.findGuide(targets.front()), h.groomScale));
    return setStringResult(report.dump());
}

// Applies one edit to each target and leaves the changed tubes in call.hierarchy, queuing no write
// itself. The result is the number of targets.
MStatus setTube(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const std::vector<uint64_t> targets = explicitTargets(call, h);
    if (targets.empty()) return refuse("-setTube: no guides (give -guide, -group or -level, or select some)");
    uint64_t missing = 0;
    // This check is what lets the loop below dereference findGuide without testing it.
    if (!allExist(h, targets, missing)) return refuse("no guide " + std::to_string(missing));
    const std::string edit = call.text("-setTube");
    // Every new tube is made before any is stored, so an edit the engine
    // refuses part way leaves all targets as they were.
    std::vector<TubeProfile> tubes;
    tubes.reserve(targets.size());
    // Each edit starts from the stored tube, not from one edited here, so a guide listed twice
    // under scaleWidth 2 would end at twice its width, not four times. The guide's point count and
    // the shape library go in with the edit.
    for (uint64_t id : targets) {
        const HierarchyGuide& guide = *h.findGuide(id);
        tubes.push_back(
            applyTubeEdit(guide.tube, edit, h.groomScale, static_cast<int>(guide.points.size()), &h.tubeShapes));
    }
    // The lists run in parallel: tubes[i] was made for targets[i].
    for (std::size_t i = 0; i < targets.size(); ++i) h.setTube(targets[i], std::move(tubes[i]));
    setCountResult(targets.size());
    return MStatus::kSuccess;
}

// Lists both the points a shape was given and the outline made from them, so that an editor can
// show the two together. The users count is the number of guides whose tube has the shape.
MStatus tubeShapes(GuideCall& call) {
    const GuideHierarchy& h = *call.hierarchy;
    json listing = json::array();
    for (const auto& [name, shape] : h.tubeShapes) {
        json points = json::array(), outline = json::array();
        for (const Vec2f& p : shape->points) points.push_back({p.x, p.y});
        for (const Vec2f& p : shape->shapeOutline.outline) outline.push_back({p.x, p.y});
        listing.push_back({{"name", name},
                           {"points", points},
                           {"smooth", shape->smooth},
                           {"users", h.tubeShapeUseCount(name)},
                           {"outline", outline}});
    }
    return setStringResult(listing.dump());
}

// Adds, changes, renames or removes a library shape and returns how many guides use it, or for a
// removal how many did. Like setTube it changes only call.hierarchy. The name may be empty and
// existing null, since only add and set test for the shape here; the other two leave that to the
// hierarchy.
MStatus editTubeShape(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const json op = parseTubeShapeOp(call.text("-editTubeShape"));
    const std::string kind = textOr(op, "op");
    const std::string name = textOr(op, "name");
    const std::shared_ptr<const CustomTubeShape> existing = h.tubeShape(name);
    int64_t result = 0;
    if (kind == "add" || kind == "set") {
        if (kind == "add" && existing) return refuse("a tube shape named '" + name + "' exists");
        if (kind == "set" && !existing) return refuse("no tube shape named '" + name + "'");
        // A value in the op wins, then the existing shape's, then true. A set that gives only
        // smooth therefore keeps the points, and one that gives only points keeps the smoothing.
        const bool smooth = op.contains("smooth") ? op.at("smooth").get<bool>() : existing ? existing->smooth : true;
        // An add without points passes an empty list on to setTubeShape.
        std::vector<Vec2f> points = op.contains("points") ? tubeShapePoints(op.at("points"))
                                    : existing            ? existing->points
                                                          : std::vector<Vec2f>{};
        h.setTubeShape(name, std::move(points), smooth ? 1 : 0);
        result = h.tubeShapeUseCount(name);
    } else if (kind == "rename") {
        const std::string to = textOr(op, "to");
        h.renameTubeShape(name, to);
        // Counted under the new name, because the old one no longer exists after the rename.
        result = h.tubeShapeUseCount(to);
    } else if (kind == "remove") {
        result = h.removeTubeShape(name);
    } else {
        return refuse("-editTubeShape: op is add, set, rename or remove");
    }
    // Drops the preview hierarchy that previewTubeShape may have left on the shape, so that it no
    // longer stands in for the edited guides.
    if (call.shape) {
        if (const MStatus shown = call.shape->setPreviewHierarchy(nullptr, true); !shown)
            return refuse(shown.errorString().asChar());
    }
    // A negative count would turn into a huge number when cast to size_t, so it is raised to 0
    // first.
    setCountResult(static_cast<std::size_t>(std::max<int64_t>(result, 0)));
    return MStatus::kSuccess;
}

// Shows a shape on the groom without storing it: the guide data stays as it is and no undo step is
// made. The preview stays on the shape until another replaces it or editTubeShape clears it.
MStatus previewTubeShape(GuideCall& call) {
    if (!call.shape) return refuse("not a groom");
    std::shared_ptr<const GuideHierarchy> root = call.shape->rootGuides();
    if (!root) return refuse("the groom has no guides");
    const json op = parseTubeShapeOp(call.text("-previewTubeShape"));
    // Unlike a set in editTubeShape, a preview takes nothing from an existing shape of that name:
    // smooth falls back to true and points to an empty list.
    const bool smooth = op.contains("smooth") ? op.at("smooth").get<bool>() : true;
    std::vector<Vec2f> points = op.contains("points") ? tubeShapePoints(op.at("points")) : std::vector<Vec2f>{};
    // The root hierarchy is shared and const, so the new shape goes into a copy. The copy is
    // evaluated on the combined scalp before it is shown, since the shape was changed after the
    // root's last evaluation.
    auto copy = std::make_shared<GuideHierarchy>(*root);
    copy->setTubeShape(textOr(op, "name"), std::move(points), smooth ? 1 : 0);
    copy->evaluate(readCombinedScalp(call.node).get());
    if (const MStatus shown = call.shape->setPreviewHierarchy(copy, true); !shown)
        return refuse(shown.errorString().asChar());
    return MStatus::kSuccess;
}

}  // namespace

// Built once, like the selection table. The kinds differ in what they may touch: the two edits
// change call.hierarchy, the queries only read it, and the preview works on the groom shape.
const std::vector<GuideAction>& tubeActions() {
    static const std::vector<GuideAction> actions = {
        {"-previewTubeShape", ActionKind::shape, previewTubeShape},
        {"-tube", ActionKind::query, tube},
        {"-tubeTargets", ActionKind::query, tubeTargetsReport},
        {"-tubeShapes", ActionKind::query, tubeShapes},
        {"-setTube", ActionKind::edit, setTube},
        {"-editTubeShape", ActionKind::edit, editTubeShape},
    };
    return actions;
}

}  // namespace quorvane::maya
