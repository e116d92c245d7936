// The guide command's actions that bring shapes in from outside the
// hierarchy: new primary guides from nurbsCurves or from a graph node's
// output, and existing guides reshaped onto curves. Everything happens on the
// call's copy, so the first failure drops every guide already made.

#include "guide_actions.h"
#include "guide_ids.h"

#include "command_frame.h"
#include "groom_shape.h"
#include "guide_reading.h"
#include "mesh_hashes.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MPoint.h>
#include <maya/MPxCommand.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <optional>

namespace quorvane::maya {

namespace {

// How many points fromCurves samples along each curve before resampledToGroup fits them to the
// group.
constexpr unsigned int curveGuidePoints = 24;
// Slack in curve parameter units. It absorbs rounding at the ends of the knot domain and lets
// repeated knots count as one.
constexpr double knotSlack = 1e-9;
// A distance in scene units; samePoints compares squares, so the test there is against about 1e-8.
constexpr float samePointDistance = 1e-4f;

// The -group (default "primary"); made as a root group in the copy when
// missing, refused when it is a child group. 0 after a refusal.
int32_t rootGroupFor(GuideCall& call) {
    const std::string name = call.has("-group") ? call.text("-group") : "primary";
    const int32_t found = call.hierarchy->findGroup(name);
    // ID 0 has two uses here: findGroup returns it for an unknown name, and as a parent it marks a
    // root group. The new group lives only in the call's copy, so it goes away if the action fails
    // later.
    if (found == 0) return call.hierarchy->addGroup(name, 0);
    if (call.hierarchy->group(found)->parent != 0) {
        refuse(name + " is not a root group");
        return 0;
    }
    return found;
}

// Empty, with the flag refused, when a radius is not finite.
std::optional<TubeProfile> tubeFromFlags(const GuideCall& call) {
    const std::optional<float> root = finiteFlag(call, "-tubeRadius", 0.1);
    if (!root) {
        refuseNotFinite("-tubeRadius");
        return std::nullopt;
    }
    // The tip falls back to the root radius, so the root must be known to be finite first. With
    // only -tubeRadius 0.2 the widths are 0.2 and 0.2; with neither flag they are 0.1 and 0.1.
    const std::optional<float> tip = finiteFlag(call, "-tubeTipRadius", *root);
    if (!tip) {
        refuseNotFinite("-tubeTipRadius");
        return std::nullopt;
    }
    TubeProfile tube;
    tube.width = {*root, *tip};
    tube.aspect = {1.0f};
    tube.twist = {0.0f};
    return tube;
}

// The curve's world points at its distinct knots inside the knot domain.
std::vector<Vec3f> curvePointsAtKnots(const MObject& curveData) {
    MStatus status;
    MFnNurbsCurve curve(curveData, &status);
    if (!status) return {};
    const MMatrix world = geometryMatrix(curveData);
    double start = 0.0, end = 0.0;
    MDoubleArray knots;
    if (!curve.getKnotDomain(start, end) || !curve.getKnots(knots)) return {};
    std::vector<Vec3f> points;
    // Starts below the domain so that the knot at `start` itself passes the "greater than last"
    // test.
    double last = start - 1.0;
    for (unsigned int i = 0; i < knots.length(); ++i) {
        const double k = knots[i];
        // Drops knots outside the domain and repeats of the last one used. Knots 0 0 0 1 2 2 2
        // keep 0, 1 and 2: the second 0 is not past 0 plus the slack, and the same holds for the
        // later 2s.
        if (k < start - knotSlack || k > end + knotSlack || k <= last + knotSlack) continue;
        MPoint local;
        if (!curve.getPointAtParam(k, local, MSpace::kObject)) continue;
        // The point was read in object space, so the curve's matrix has to be applied for
        // transforms such as scale to count. MPoint is a row vector, hence the matrix on the
        // right.
        const MPoint p = local * world;
        points.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
        // Moves on only after a point was read; if the evaluation failed, a repeat of the same
        // knot gets another try.
        last = k;
    }
    return points;
}

// A different number of points counts as a change even when the shapes coincide. With equal
// counts, one pair at samePointDistance or further apart is enough to make them differ.
bool samePoints(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Vec3f d{a[i].x - b[i].x, a[i].y - b[i].y, a[i].z - b[i].z};
        if (d.x * d.x + d.y * d.y + d.z * d.z >= samePointDistance * samePointDistance) return false;
    }
    return true;
}

// Settles the group and the tube before reading curves, since every new guide shares both. The
// result lists the new IDs in the order the flags were given, and is set only once the last curve
// has succeeded.
MStatus fromCurves(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    const int32_t group = rootGroupFor(call);
    if (group == 0) return MStatus::kFailure;
    const std::optional<TubeProfile> tube = tubeFromFlags(call);
    if (!tube) return MStatus::kFailure;
    std::vector<uint64_t> added;
    for (const std::string& name : call.texts("-fromCurves")) {
        MObject data;
        if (!findCurveByName(name, data)) return refuse(name + " is not a nurbsCurve");
        std::vector<Vec3f> points = sampleCurve(data, curveGuidePoints);
        // A guide needs at least two points to have a length; this also catches a curve that gave
        // no samples.
        if (points.size() < 2) return refuse(name + " is too short");
        added.push_back(h.addGuide(group, h.resampledToGroup(group, std::move(points)), *tube));
    }
    MPxCommand::setResult(idTexts(added));
    return MStatus::kSuccess;
}

// Evaluates one graph node at the given density and copies its output into a GuideSet, so that
// guide and strand outputs share the same path into the hierarchy. The cheap refusals come first,
// before the node is evaluated.
MStatus fromNode(GuideCall& call) {
    if (!call.shape) return refuse("the groom node is not loaded");
    const std::string name = call.text("-fromNode");
    if (name.empty()) return refuse("-fromNode needs a graph node name");
    const int32_t group = rootGroupFor(call);
    if (group == 0) return MStatus::kFailure;
    const std::optional<float> density = finiteFlag(call, "-density", 1.0);
    if (!density) return refuseNotFinite("-density");
    const std::optional<TubeProfile> tube = tubeFromFlags(call);
    if (!tube) return MStatus::kFailure;
    const NodeValue value = call.shape->evaluateNode(name, *density);
    GuideSet baked;
    // Guides are taken as they are; strands are tried only when the value holds no guides.
    if (auto guides = guidesFromValue(&value)) {
        baked = *guides;
    } else if (auto strands = strandsFromValue(&value)) {
        const std::vector<Vec3f>& positions = strands->positions();
        for (std::size_t i = 0; i < strands->strandCount(); ++i) {
            // The strands lie end to end in one position array, so each is cut out by its begin
            // index and point count: a strand that begins at 48 with 24 points takes entries 48 to
            // 71.
            const auto begin = positions.begin() + static_cast<std::ptrdiff_t>(strands->strandBegin(i));
            baked.addGuide(
                strands->ids()[i],
                std::vector<Vec3f>(begin, begin + static_cast<std::ptrdiff_t>(strands->strandPointCount(i))));
        }
    } else {
        return refuse("node '" + name + "' does not output guides or strands (nothing to bake)");
    }
    // A node of the right type can still output nothing, for instance at density 0. Refusing here
    // also keeps a group just made by rootGroupFor from being stored empty.
    if (baked.guides.empty()) return refuse("node '" + name + "' made no guides");
    GuideHierarchy& h = *call.hierarchy;
    const std::vector<uint64_t> added = h.addGuides(group, baked, *tube);
    // The guides go in with the node's own point counts, then each is fitted to the group. The IDs
    // come straight from addGuides, so the lookup is used without a null check.
    for (uint64_t id : added) h.setPoints(id, h.resampledToGroup(group, h.findGuide(id)->points));
    MPxCommand::setResult(idTexts(added));
    return MStatus::kSuccess;
}

// One checked reshape waiting to be applied. The depth is stored with it so that the sort needs no
// hierarchy lookups.
struct ReshapeEdit {
    uint64_t id = 0;
    std::vector<Vec3f> points;
    int32_t depth = 0;
};

// Works in two passes: read and check every pair against the untouched hierarchy, then apply the
// edits by depth. Comparing before the first setPoints matters, because moving a parent may move
// its children and so change what "same" means for them.
MStatus reshape(GuideCall& call) {
    GuideHierarchy& h = *call.hierarchy;
    std::vector<ReshapeEdit> edits;
    const unsigned int uses = call.args.numberOfFlagUses("-reshape");
    for (unsigned int use = 0; use < uses; ++use) {
        MArgList pair;
        call.args.getFlagArgumentList("-reshape", use, pair);
        const std::string idText = pair.asString(0).asChar();
        const std::string curveName = pair.asString(1).asChar();
        const HierarchyGuide* guide = h.findGuide(parseGuideId(idText));
        if (!guide) return refuse("no guide " + idText);
        MObject data;
        if (!findCurveByName(curveName, data)) return refuse(curveName + " is not a nurbsCurve");
        std::vector<Vec3f> points = curvePointsAtKnots(data);
        if (points.size() < 2) return refuse(curveName + " is too short");
        // A guide already on its curve is left out of both the edits and the result.
        if (samePoints(points, guide->points)) continue;
        edits.push_back({guide->id, std::move(points), h.groupDepth(guide->group)});
    }
    // Parents take their shapes before their children follow them.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const ReshapeEdit& a, const ReshapeEdit& b) { return a.depth < b.depth; });
    std::vector<uint64_t> reshaped;
    for (ReshapeEdit& edit : edits) {
        h.setPoints(edit.id, std::move(edit.points));
        reshaped.push_back(edit.id);
    }
    MPxCommand::setResult(idTexts(reshaped));
    // Nothing changed: succeed without a write or an undo step.
    call.unchanged = reshaped.empty();
    return MStatus::kSuccess;
}

}  // namespace

// Built once and returned by reference. Each row is an edit: the functions change only the
// hierarchy copy and leave the commit to the command. The flag texts must match their rows in
// guideFlags().
const std::vector<GuideAction>& curveActions() {
    static const std::vector<GuideAction> actions = {
        {"-fromCurves", ActionKind::edit, fromCurves},
        {"-fromNode", ActionKind::edit, fromNode},
        {"-reshape", ActionKind::edit, reshape},
    };
    return actions;
}

}  // namespace quorvane::maya
