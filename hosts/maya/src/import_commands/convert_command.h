#pragma once

// "quorvaneConvert <groom>": ordinary Maya nodes from a groom, all under one
// new top transform so that undo removes them in one step: NURBS curves from
// its guides (grouped like the guide groups unless -flat), curves from the
// strands a graph node outputs, or one mesh of tubes or ribbons around them.
// The result is [top path, made, available].

#include <maya/MArgDatabase.h>
#include <maya/MObjectHandle.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace quorvane {
class GuideHierarchy;
class StrandSet;
}  // namespace quorvane

namespace quorvane::maya {

class ConvertCmd : public MPxCommand {
public:
    static constexpr const char* commandName = "quorvaneConvert";

    struct GroupRecord {
        MString name;
        int32_t parent = -1;  // an earlier record, or -1 for the top transform
    };
    struct CurveRecord {
        std::vector<Vec3f> points;
        int32_t parent = -1;  // a group record, or -1 for the top transform
        MString name;
        std::vector<std::pair<MString, MString>> textAttributes;
        std::vector<std::pair<MString, double>> numberAttributes;
        std::vector<std::pair<MString, std::vector<double>>> arrayAttributes;
    };

    ~ConvertCmd() override = default;
    static void* creator() { return new ConvertCmd; }
    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return undoable; }

    // What a run gathered, for tests of the records.
    const std::vector<GroupRecord>& groupRecords() const { return groups; }
    const std::vector<CurveRecord>& curveRecords() const { return curves; }

private:
    MStatus gather(const MArgList& args);
    MStatus gatherGuides(const MArgDatabase& args, const GuideHierarchy& hierarchy, const std::string& base);
    int32_t groupIndexFor(const GuideHierarchy& hierarchy, int32_t group, const std::string& base);
    MStatus makeNodes();
    MStatus makeMeshNode(const MObject& top);
    MStatus makeCurveNodes(const MObject& top);

    bool undoable = false;
    MString name;
    std::vector<GroupRecord> groups;
    std::vector<CurveRecord> curves;
    int32_t degree = 1;
    bool makeMesh = false;
    StrandMeshGeometry mesh;
    MObjectHandle madeRoot;
    bool attributesOnShapes = false;
    uint64_t madeCount = 0, availableCount = 0;
    bool flat = false;
    std::map<int32_t, int32_t> groupIndices;  // per run: group id -> record
};

MSyntax convertSyntax();

// The curve records of a strand set's strands of at least 2 points, named
// base + "_strand" + 0, 1, ... without gaps; with attributes, the strand id,
// each strand channel's value, the widths and each point channel's values.
std::vector<ConvertCmd::CurveRecord> strandCurveRecords(const StrandSet& strands, const std::string& base,
                                                        bool attributes);

// The transform's partial path without its DAG parents and namespace:
// |rig|ns:groom1 gives groom1.
std::string convertBaseName(const std::string& partialTransformPath);

}  // namespace quorvane::maya
