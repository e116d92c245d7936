#pragma once

// A stand-in groom shape for tests: the node type "quorvaneShape" with the
// plugs the plug-in's readers use, whose compute runs a hook the test sets.
// It gives way to the plug-in's own shape once that registers.

#include <maya/MPxSurfaceShape.h>

#include <functional>

namespace mayastandin {

class TestGroomShape : public MPxSurfaceShape {
public:
    using Hook = std::function<MStatus(TestGroomShape& shape, const MPlug& plug, MDataBlock& data)>;

    static void* creator() { return new TestGroomShape; }
    static MStatus initialize();
    MStatus compute(const MPlug& plug, MDataBlock& data) override;
    bool isBounded() const override { return true; }

    static Hook computeHook;  // unset: every plug is unknown
    int computes = 0;

    static MObject inMesh, restMesh, followScalp, scalpTopology, scaleSource, scaleTransformReference, scaleReference,
        groomScale, scaleArea, scaleTransform, colliderMeshes, colliderMesh, colliderName, colliderRestMesh,
        extraScalps, extraScalpMesh, extraScalpName, extraScalpRestMesh, simGuides, simCurve, simGuideId, guideCache,
        guideCacheObject, simCaches, guideCurves, time, graph, partData, guideData, flowData, correctiveData,
        correctiveWeight, sculptData, guideSelection, softSelectRadius, hiddenGuideGroups, scalpMaps, groomDocument,
        outStrandCount, lastError;
};

// Registers the type (id 0x7F100); fails when the name or id is taken.
MStatus registerTestGroomShape();

}  // namespace mayastandin
