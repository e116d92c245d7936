/*
 * Converts a groom's guides or strands into ordinary Maya curves or a mesh. doIt runs gather,
 * which checks the flags, reads the groom and stores everything to be made as records or mesh
 * arrays in the command's members. redoIt then builds nodes from those members alone, so the first
 * run and a later redo take the same path and do not read the groom again. Every node goes under
 * one top transform, whose handle, madeRoot, is all that undoIt needs.
 */
#include "convert_command.h"

#include "command_frame.h"
#include "groom_lookup.h"
#include "groom_shape.h"
#include "common/node_names.h"
#include "scalp_reading.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnSet.h>
#include <maya/MFnTransform.h>
#include <maya/MFnTypedAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/node_value.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quorvane::maya {

namespace {

// The short forms both declare the flags in convertSyntax and query them later; the long names
// appear in the syntax alone.
const char* const guideCurvesFlag = "-gcv";
const char* const strandCurvesFlag = "-scv";
const char* const strandMeshFlag = "-smh";
const char* const guideFlag = "-gid";
const char* const groupFlag = "-g";
const char* const flatFlag = "-fl";
const char* const nodeFlag = "-nd";
const char* const densityFlag = "-dn";
const char* const maxCountFlag = "-mc";
const char* const attributesFlag = "-at";
const char* const degreeFlag = "-dg";
const char* const nameFlag = "-n";
const char* const styleFlag = "-st";
const char* const sidesFlag = "-sds";
const char* const widthScaleFlag = "-ws";
const char* const strandUVsFlag = "-suv";

// Reports the message under the command's name and gives back the status, so a check can refuse
// and return in one statement.
MStatus refuse(const std::string& message) {
    return reportCommandError(ConvertCmd::commandName, MString(message.c_str()));
}

MString text(const std::string& value) { return MString(value.c_str()); }

std::vector<double> widened(const float* values, size_t count) { return std::vector<double>(values, values + count); }

// The value is set through a plug on the new attribute, so it must come after the attribute has
// been added to the node; a failed addition is returned without trying to set anything.
MStatus addStringAttribute(const MObject& node, const MString& name, const MString& value) {
    MFnTypedAttribute fn;
    const MObject attribute = fn.create(name, name, MFnData::kString);
    const MStatus added = MFnDependencyNode(node).addAttribute(attribute);
    return added ? MPlug(node, attribute).setString(value) : added;
}

MStatus addDoubleAttribute(const MObject& node, const MString& name, double value) {
    MFnNumericAttribute fn;
    const MObject attribute = fn.create(name, name, MFnNumericData::kDouble, 0.0);
    fn.setKeyable(false);
    const MStatus added = MFnDependencyNode(node).addAttribute(attribute);
    return added ? MPlug(node, attribute).setDouble(value) : added;
}

MStatus addDoubleArrayAttribute(const MObject& node, const MString& name, const std::vector<double>& values) {
    MFnTypedAttribute fn;
    const MObject attribute = fn.create(name, name, MFnData::kDoubleArray);
    const MStatus added = MFnDependencyNode(node).addAttribute(attribute);
    if (!added) return added;
    MDoubleArray array;
    for (double v : values) array.append(v);
    MFnDoubleArrayData data;
    // A double array plug takes its value as a data object, so the array is wrapped first.
    return MPlug(node, attribute).setMObject(data.create(array));
}

}  // namespace

// Strips parent names and then namespaces, so that new node names can be built from the rest:
// "left:head|right:groom" becomes "right:groom" and then "groom". A name with neither mark comes
// back unchanged.
std::string convertBaseName(const std::string& partialTransformPath) {
    std::string base = partialTransformPath;
    const size_t bar = base.find_last_of('|');
    if (bar != std::string::npos) base = base.substr(bar + 1);
    const size_t colon = base.find_last_of(':');
    if (colon != std::string::npos) base = base.substr(colon + 1);
    return base;
}

// Makes one record for each strand of at least two points. A strand's points, widths and point
// channels share the same index range, from offsets[i] up to but not including offsets[i + 1].
// With attributes off, the records carry points and names alone.
std::vector<ConvertCmd::CurveRecord> strandCurveRecords(const StrandSet& strands, const std::string& base,
                                                        bool attributes) {
    std::vector<ConvertCmd::CurveRecord> curves;
    const std::vector<std::string> strandChannels =
        attributes ? strands.strandChannelNames() : std::vector<std::string>();
    const std::vector<std::string> pointChannels =
        attributes ? strands.pointChannelNames() : std::vector<std::string>();
    const std::vector<uint64_t>& offsets = strands.offsets();
    for (size_t i = 0; i < strands.strandCount(); ++i) {
        const size_t begin = offsets[i], end = offsets[i + 1];
        if (end - begin < 2) continue;
        ConvertCmd::CurveRecord record;
        record.points.assign(strands.positions().begin() + static_cast<std::ptrdiff_t>(begin),
                             strands.positions().begin() + static_cast<std::ptrdiff_t>(end));
        // Numbered by curves made, not by strand index, so a skipped strand leaves no gap: strands
        // of 5, 1 and 4 points give _strand0 and _strand1.
        record.name = text(base + "_strand" + std::to_string(curves.size()));
        if (attributes) {
            record.textAttributes.emplace_back("qvStrandId", text(std::to_string(strands.ids()[i])));
            // A strand channel holds one value per strand and becomes a single number; widths and
            // point channels hold one per point and become arrays as long as the curve's point
            // list.
            for (const std::string& channel : strandChannels)
                record.numberAttributes.emplace_back(text(channelAttributeName(channel)),
                                                     (*strands.strandChannel(channel))[i]);
            record.arrayAttributes.emplace_back("qvWidth", widened(strands.widths().data() + begin, end - begin));
            for (const std::string& channel : pointChannels)
                record.arrayAttributes.emplace_back(
                    text(channelAttributeName(channel)),
                    widened(strands.pointChannel(channel)->data() + begin, end - begin));
        }
        curves.push_back(std::move(record));
    }
    return curves;
}

MSyntax convertSyntax() {
    MSyntax syntax;
    syntax.addFlag(guideCurvesFlag, "-guideCurves");
    syntax.addFlag(strandCurvesFlag, "-strandCurves");
    syntax.addFlag(strandMeshFlag, "-strandMesh");
    syntax.addFlag(guideFlag, "-guide", MSyntax::kString);
    // Without this the parser would accept -guide once; gatherGuides walks over each use.
    syntax.makeFlagMultiUse(guideFlag);
    syntax.addFlag(groupFlag, "-group", MSyntax::kString);
    syntax.addFlag(flatFlag, "-flat");
    syntax.addFlag(nodeFlag, "-node", MSyntax::kString);
    syntax.addFlag(densityFlag, "-density", MSyntax::kDouble);
    syntax.addFlag(maxCountFlag, "-maxCount", MSyntax::kLong);
    syntax.addFlag(attributesFlag, "-attributes");
    syntax.addFlag(degreeFlag, "-degree", MSyntax::kLong);
    syntax.addFlag(nameFlag, "-name", MSyntax::kString);
    syntax.addFlag(styleFlag, "-style", MSyntax::kString);
    syntax.addFlag(sidesFlag, "-sides", MSyntax::kLong);
    syntax.addFlag(widthScaleFlag, "-widthScale", MSyntax::kDouble);
    syntax.addFlag(strandUVsFlag, "-strandUVs");
    declareGroomTarget(syntax);
    return syntax;
}

MStatus ConvertCmd::doIt(const MArgList& args) {
    return runGuarded("ConvertCmd::doIt", [&] { return gather(args); });
}

// Returns the index in groups of the record for this guide group, adding it and its ancestors on
// first use; -1 places the guide directly under the top transform. Only groups that lead to a
// chosen guide get a record. For group 5 inside group 2, both new, group 2 becomes record 0 and
// group 5 record 1 with parent 0.
int32_t ConvertCmd::groupIndexFor(const GuideHierarchy& hierarchy, int32_t group, const std::string& base) {
    if (flat) return -1;
    // Guides of the same group share one record, and a parent met earlier through another child is
    // reused too.
    const auto seen = groupIndices.find(group);
    if (seen != groupIndices.end()) return seen->second;
    const GuideGroup* record = hierarchy.group(group);
    if (!record) return -1;
    // The parent's record comes first, so every group's parent exists when it is made.
    const int32_t parent = record->parent != 0 ? groupIndexFor(hierarchy, record->parent, base) : -1;
    groups.push_back(GroupRecord{text(base + "_" + cleanNodeName(record->name)), parent});
    // Taken after the recursion and the push, since the ancestors have added records of their own
    // by then.
    const auto index = static_cast<int32_t>(groups.size() - 1);
    groupIndices[group] = index;
    return index;
}

// Picks guides by -guide, else by -group, else all of them, and turns them into curve records.
// When both flags are given, -guide decides. The chosen pointers refer into the hierarchy, which
// the caller keeps alive during the call.
MStatus ConvertCmd::gatherGuides(const MArgDatabase& args, const GuideHierarchy& hierarchy, const std::string& base) {
    std::vector<const HierarchyGuide*> chosen;
    if (args.isFlagSet(guideFlag)) {
        for (unsigned use = 0; use < args.numberOfFlagUses(guideFlag); ++use) {
            MArgList list;
            args.getFlagArgumentList(guideFlag, use, list);
            const std::string given = list.asString(0).asChar();
            // As the guides command reads ids: "-1" or a number past 64 bits names
            // no guide (0), never the one strtoull would wrap or cap it to.
            errno = 0;
            const uint64_t read = std::strtoull(given.c_str(), nullptr, 10);
            const uint64_t id = given.find('-') != std::string::npos || errno == ERANGE ? 0 : read;
            const HierarchyGuide* guide = hierarchy.findGuide(id);
            if (!guide) return refuse("no guide " + given);
            chosen.push_back(guide);
        }
    } else if (args.isFlagSet(groupFlag)) {
        const std::string groupName = flagString(args, groupFlag, "").asChar();
        const int32_t group = hierarchy.findGroup(groupName);
        if (group == 0) return refuse("no guide group named " + groupName);
        for (uint64_t id : hierarchy.guidesInGroup(group)) chosen.push_back(hierarchy.findGuide(id));
    } else {
        for (const HierarchyGuide& guide : hierarchy.guides) chosen.push_back(&guide);
    }
    // Must be set before the loop, because groupIndexFor reads it for each guide.
    flat = args.isFlagSet(flatFlag);
    for (const HierarchyGuide* guide : chosen) {
        // A curve needs two points; shorter guides are passed over without an error and count in
        // neither total below.
        if (!guide || guide->points.size() < 2) continue;
        CurveRecord record;
        record.points = guide->points;
        record.parent = groupIndexFor(hierarchy, guide->group, base);
        record.name = text(base + "_guide" + std::to_string(guide->id));
        const GuideGroup* group = hierarchy.group(guide->group);
        // The id is stored as text because a double would round 64-bit ids above 2^53.
        record.textAttributes = {{"qvGuideId", text(std::to_string(guide->id))},
                                 {"qvGuideGroup", text(group ? group->name : std::string())}};
        curves.push_back(std::move(record));
    }
    // Guides have no -maxCount limit, so both numbers in the command's result are the same here.
    madeCount = availableCount = curves.size();
    name = flagString(args, nameFlag, text(base + "_guideCurves"));
    return MStatus::kSuccess;
}

// Does all checking and reading before any node is made, so a refusal here leaves the scene
// without new nodes. The order matters in places: base needs the resolved path, and the count of
// available strands is taken before they are thinned.
MStatus ConvertCmd::gather(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    MDagPath path;
    if (!resolveGroomShape(status, commandName, args, path)) return status;
    GroomShape* shape = loadedGroomShape(status, commandName, path);
    if (!shape) return status;
    const bool guideCurves = args.isFlagSet(guideCurvesFlag), strandCurves = args.isFlagSet(strandCurvesFlag),
               strandMesh = args.isFlagSet(strandMeshFlag);
    // Counts the modes given: none sums to 0 and two sum to 2, and both are refused.
    if (int(guideCurves) + int(strandCurves) + int(strandMesh) != 1)
        return refuse("give one of -guideCurves, -strandCurves or -strandMesh");
    MDagPath transform = path;
    // Steps from the shape up to its transform, whose name the new nodes are named after.
    transform.pop();
    const std::string base = convertBaseName(transform.partialPathName().asChar());
    degree = flagInt(args, degreeFlag, 1);
    if (degree != 1 && degree != 3) return refuse("-degree is 1 or 3");

    if (guideCurves) {
        const std::shared_ptr<const GuideHierarchy> hierarchy = shape->rootGuides();
        if (!hierarchy || hierarchy->guides.empty()) return refuse("the groom has no guides");
        // gatherGuides has already reported its reason, so just the failure is passed on.
        if (!gatherGuides(args, *hierarchy, base)) return MStatus::kFailure;
    } else {
        const std::string node = flagString(args, nodeFlag, "").asChar();
        // Taken as a float by the evaluation: a density that is no finite
        // float, or one that rounds to 0 there, is refused before the clamp.
        const std::optional<float> given = finiteFlagFloat(args, densityFlag, 1.0);
        if (!given) return refuse(notFiniteText("-density"));
        const float density = *given;
        if (!(density > 0.0f && density <= 1.0f)) return refuse("-density is above 0, at most 1");
        const int maxCount = flagInt(args, maxCountFlag, 20000);
        if (maxCount < 1) return refuse("-maxCount is at least 1");
        NodeValue value;
        // An exception from the evaluation becomes a refusal that carries its text.
        try {
            value = shape->evaluateNode(node, density);
        } catch (const std::exception& error) {
            return refuse(error.what());
        }
        std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
        if (!strands) {
            // A node that outputs guides is turned into strands, one per guide with the guide's id
            // and root, so the steps below have a single form to handle.
            if (const auto guides = guidesFromValue(&value)) {
                auto made = std::make_shared<StrandSet>();
                for (const Guide& guide : guides->guides) made->addStrand(guide.id, guide.points, {}, guide.root);
                strands = made;
            }
        }
        if (!strands) return refuse("node '" + node + "' does not output strands or guides");
        if (strands->strandCount() == 0) return refuse("there are no strands to convert");
        availableCount = strands->strandCount();
        const std::vector<uint64_t> kept = pickStrandsById(*strands, static_cast<uint64_t>(maxCount));
        // A set that is kept whole is used as it stands; a copy is made only when some strands are
        // dropped.
        if (kept.size() < strands->strandCount())
            strands = std::make_shared<StrandSet>(strands->subset(std::vector<size_t>(kept.begin(), kept.end())));
        madeCount = kept.size();

        if (strandMesh) {
            const std::string style = flagString(args, styleFlag, "tube").asChar();
            if (style != "tube" && style != "ribbon") return refuse("-style is tube or ribbon");
            const int sides = flagInt(args, sidesFlag, 4);
            // Checked for both styles, so a bad -sides is refused for a ribbon too.
            if (sides < 3 || sides > 64) return refuse("-sides is 3 to 64");
            // Checked again after the narrowing: 1e39 is a finite double but an infinite float.
            const double widthScaleGiven = flagDouble(args, widthScaleFlag, 1.0);
            const auto widthScale = static_cast<float>(widthScaleGiven);
            if (!std::isfinite(widthScaleGiven) || !std::isfinite(widthScale))
                return refuse("-widthScale is a finite number above 0");
            if (!(widthScale > 0.0f)) return refuse("-widthScale is above 0");
            StrandMeshSettings settings;
            settings.style = style == "ribbon" ? 1 : 0;
            settings.sides = sides;
            settings.widthScale = widthScale;
            settings.minWidth = 0.0f;
            settings.strandUVs = args.isFlagSet(strandUVsFlag);
            const auto scalp = readCombinedScalp(path.node());
            mesh = buildStrandMesh(*strands, scalp.get(), settings);
            // Strands can be present and still give no faces; refusing here avoids an empty mesh
            // node.
            if (mesh.faceSizes.empty()) return refuse("the strands make no faces");
            makeMesh = true;
            name = flagString(args, nameFlag, text(base + "_strandMesh"));
        } else {
            attributesOnShapes = args.isFlagSet(attributesFlag);
            curves = strandCurveRecords(*strands, base, attributesOnShapes);
            // Replaces the count set after thinning, since strands under two points make no curve:
            // with 10 strands, 4 kept and one of those too short, the command reports 3 of 10.
            madeCount = curves.size();
            name = flagString(args, nameFlag, text(base + "_strandCurves"));
        }
    }
    // Reached when every chosen guide or strand had fewer than two points.
    if (!makeMesh && curves.empty()) return refuse("nothing to convert");
    // Set only after the last check, just before the scene is changed.
    undoable = true;
    return redoIt();
}

// Builds the nodes and returns three strings: the full path of the top transform, the number made
// and the number available.
MStatus ConvertCmd::redoIt() {
    return runGuarded("ConvertCmd::redoIt", [&]() -> MStatus {
        const MStatus made = makeNodes();
        if (!made) {
            // Removes what was made before the failure. The cause is held in made, so the message
            // after it still names the first error.
            undoIt();
            return refuse("could not make the nodes: " + refusalReason(made));
        }
        // Asked for after the build, so the path carries the name Maya really gave.
        MDagPath top;
        MDagPath::getAPathTo(madeRoot.object(), top);
        MStringArray result;
        result.append(top.fullPathName());
        result.append(MString() + text(std::to_string(madeCount)));
        result.append(MString() + text(std::to_string(availableCount)));
        setResult(result);
        return MStatus::kSuccess;
    });
}

MStatus ConvertCmd::undoIt() {
    return runGuarded("ConvertCmd::undoIt", [&] { return undoKeptHandle(madeRoot); });
}

MStatus ConvertCmd::makeNodes() {
    MStatus status;
    MFnTransform topFn;
    const MObject top = topFn.create(MObject::kNullObj, &status);
    if (!status) return status;
    // Kept before the next step that can fail, so that redoIt can undo a half-made result.
    madeRoot = MObjectHandle(top);
    // Maya may alter a name that is taken, and setName returns the one in use. If hair_strandMesh
    // becomes hair_strandMesh1, the mesh shape is then named hair_strandMesh1Shape.
    name = topFn.setName(name, false, &status);
    if (!status) return status;
    return makeMesh ? makeMeshNode(top) : makeCurveNodes(top);
}

// Copies the stored arrays into Maya's types, creates the mesh under top, and then adds its UVs,
// its name and its shading. A failed step returns at once and leaves the cleaning up to redoIt.
MStatus ConvertCmd::makeMeshNode(const MObject& top) {
    MFloatPointArray points;
    for (const Vec3f& p : mesh.positions) points.append(MFloatPoint(p.x, p.y, p.z, 1.0f));
    MIntArray counts, connects, uvIds;
    for (int32_t size : mesh.faceSizes) counts.append(size);
    for (int32_t index : mesh.faceIndices) connects.append(index);
    for (int32_t index : mesh.uvIndices) uvIds.append(index);
    MFloatArray u, v;
    for (float value : mesh.us) u.append(value);
    for (float value : mesh.vs) v.append(value);
    MStatus status;
    MFnMesh fn;
    const MObject shape = fn.create(static_cast<int>(mesh.positions.size()), static_cast<int>(mesh.faceSizes.size()),
                                    points, counts, connects, u, v, top, &status);
    if (!status) return status;
    // Creating the mesh stores the UV values but ties them to no face. This call does, and since
    // it reuses the face sizes as UV counts, uvIds needs one entry for each face corner.
    if (!(status = fn.assignUVs(counts, uvIds))) return status;
    if (!mesh.strandU.empty()) {
        // createUVSet returns the name of the set it made, and the two calls after it use that
        // name. The set shares uvIds with the default one, so strandU and strandV must be indexed
        // as us and vs are.
        const MString set = fn.createUVSet("strandUVs", &status);
        if (!status) return status;
        MFloatArray su, sv;
        for (float value : mesh.strandU) su.append(value);
        for (float value : mesh.strandV) sv.append(value);
        if (!(status = fn.setUVs(su, sv, &set))) return status;
        if (!(status = fn.assignUVs(counts, uvIds, &set))) return status;
    }
    MFnDependencyNode(shape).setName(name + "Shape", false, &status);
    if (!status) return status;
    MSelectionList list;
    MObject shading;
    MDagPath meshPath;
    // A mesh made through the API belongs to no shading group, so it is added to Maya's default
    // one. If the group or the path cannot be found, the mesh is kept without it and the step
    // still succeeds.
    if (list.add("initialShadingGroup") && list.getDependNode(0, shading) && MDagPath::getAPathTo(shape, meshPath))
        return MFnSet(shading).addMember(meshPath);
    return MStatus::kSuccess;
}

// Makes the group transforms first and then a transform and shape for each curve, since curves
// refer to their group by index.
MStatus ConvertCmd::makeCurveNodes(const MObject& top) {
    MStatus status;
    std::vector<MObject> groupNodes;
    for (const GroupRecord& group : groups) {
        MFnTransform fn;
        // A parent's index is lower than its child's, as groupIndexFor adds parents first, so the
        // parent's node is already in groupNodes.
        const MObject node = fn.create(group.parent < 0 ? top : groupNodes[static_cast<size_t>(group.parent)], &status);
        if (!status) return status;
        fn.setName(group.name, false, &status);
        if (!status) return status;
        groupNodes.push_back(node);
    }
    for (const CurveRecord& curve : curves) {
        MFnTransform transformFn;
        const MObject transform =
            transformFn.create(curve.parent < 0 ? top : groupNodes[static_cast<size_t>(curve.parent)], &status);
        if (!status) return status;
        transformFn.setName(curve.name, false, &status);
        if (!status) return status;
        const auto count = static_cast<int32_t>(curve.points.size());
        // A curve of degree d needs d + 1 points. With -degree 3, a curve of four points or more
        // is cubic, one of three points gets degree 2 and one of two points degree 1. Records have
        // at least two points, so the result is not below 1.
        const int32_t curveDegree = std::min(count - 1, degree);
        MPointArray points;
        for (const Vec3f& p : curve.points) points.append(MPoint(p.x, p.y, p.z));
        MFnNurbsCurve curveFn;
        MObject shape;
        if (curveDegree == 1) {
            MDoubleArray knots;
            // Maya expects spans + 2 * degree - 1 knots. At degree 1 that equals the number of
            // points, so four points get knots 0, 1, 2, 3.
            for (int32_t k = 0; k < count; ++k) knots.append(k);
            shape = curveFn.create(points, knots, 1, MFnNurbsCurve::kOpen, false, false, transform, &status);
        } else {
            // Edit points lie on the curve, so it passes through the strand's points; as control
            // vertices they would only pull it towards them. At degree 1 the two are the same,
            // which is why the branch above can use plain creation.
            shape = curveFn.createWithEditPoints(points, static_cast<unsigned>(curveDegree), MFnNurbsCurve::kOpen,
                                                 false, false, false, transform, &status);
        }
        if (!status) return status;
        MFnDependencyNode(shape).setName(curve.name + "Shape", false, &status);
        if (!status) return status;
        // Text attributes go on the shape or the transform depending on attributesOnShapes, while
        // numbers and arrays go on the shape in either case.
        for (const auto& [attribute, value] : curve.textAttributes)
            if (!(status = addStringAttribute(attributesOnShapes ? shape : transform, attribute, value))) return status;
        for (const auto& [attribute, value] : curve.numberAttributes)
            if (!(status = addDoubleAttribute(shape, attribute, value))) return status;
        for (const auto& [attribute, values] : curve.arrayAttributes)
            if (!(status = addDoubleArrayAttribute(shape, attribute, values))) return status;
    }
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
