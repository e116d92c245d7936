/*
 * Makes and reads animation curve nodes. A curve is created for a plug, addKey and addKeyframe
 * give it time and value pairs, and evaluate answers the value at a time. The class declares no
 * fields, so the keys live outside it, and the function set must be attached to a curve before
 * they can be reached.
 */
#pragma once

// Time-to-value animation curves: linear between keys, held beyond the ends.

#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>

class MDGModifier;

class MFnAnimCurve : public MFnDependencyNode {
public:
    enum AnimCurveType { kAnimCurveTA, kAnimCurveTL, kAnimCurveTT, kAnimCurveTU, kAnimCurveUnknown };
    enum TangentType { kTangentGlobal, kTangentFixed, kTangentLinear, kTangentFlat, kTangentSmooth };
    MFnAnimCurve() = default;
    explicit MFnAnimCurve(const MObject& node, MStatus* status = nullptr);
    explicit MFnAnimCurve(const MPlug& plug, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kAnimCurve; }

    // A new curve connected to drive the plug.
    MObject create(const MPlug& plug, MDGModifier* modifier = nullptr, MStatus* status = nullptr);
    MObject create(const MPlug& plug, AnimCurveType type, MDGModifier* modifier = nullptr, MStatus* status = nullptr);
    unsigned int addKey(const MTime& time, double value, TangentType in = kTangentGlobal,
                        TangentType out = kTangentGlobal, MDGModifier* modifier = nullptr, MStatus* status = nullptr);
    MStatus addKeyframe(const MTime& time, double value, MDGModifier* modifier = nullptr);
    unsigned int numKeys(MStatus* status = nullptr) const;
    MTime time(unsigned int index, MStatus* status = nullptr) const;
    double value(unsigned int index, MStatus* status = nullptr) const;
    // With keys of 0 at frame 0 and 10 at frame 10, frame 4 gives 4 and frame 20 gives 10.
    MStatus evaluate(const MTime& time, double& value) const;
    double evaluate(const MTime& time, MStatus* status = nullptr) const;
    bool isStatic(MStatus* status = nullptr) const;
};
