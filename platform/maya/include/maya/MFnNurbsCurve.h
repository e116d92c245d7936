#pragma once

// NURBS curves with the devkit's knot form (cvs + degree - 1 knots),
// evaluated by de Boor's algorithm.

#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MPointArray.h>
#include <maya/MTypes.h>
#include <maya/MVector.h>

namespace mayastandin {
struct CurveGeometry;
}

class MFnNurbsCurve : public MFnDagNode {
public:
    enum Form { kInvalid, kOpen, kClosed, kPeriodic, kLast };
    MFnNurbsCurve() = default;
    explicit MFnNurbsCurve(const MObject& object, MStatus* status = nullptr);
    explicit MFnNurbsCurve(const MDagPath& path, MStatus* status = nullptr);
    MFn::Type type() const override { return MFn::kNurbsCurve; }
    MStatus setObject(const MObject& object) override;

    MObject create(const MPointArray& cvs, const MDoubleArray& knots, unsigned int degree, Form form, bool create2D,
                   bool createRational, MObject parentOrOwner = MObject::kNullObj, MStatus* status = nullptr);
    // A curve through the edit points (the points at its knots). Knots are
    // the cumulative chord lengths unless uniformParam; degrees 1 to 3, open
    // form only, with at least degree + 1 points. The free end conditions of
    // degrees 2 and 3 are zero second derivatives (start; start and end).
    MObject createWithEditPoints(const MPointArray& editPoints, unsigned int degree, Form form, bool create2D,
                                 bool createRational, bool uniformParam, MObject parentOrOwner = MObject::kNullObj,
                                 MStatus* status = nullptr);
    int numCVs(MStatus* status = nullptr) const;
    int numKnots(MStatus* status = nullptr) const;
    int numSpans(MStatus* status = nullptr) const;
    int degree(MStatus* status = nullptr) const;
    Form form(MStatus* status = nullptr) const;
    MStatus getCVs(MPointArray& cvs, MSpace::Space space = MSpace::kObject) const;
    MStatus getCV(unsigned int index, MPoint& cv, MSpace::Space space = MSpace::kObject) const;
    MStatus setCVs(const MPointArray& cvs, MSpace::Space space = MSpace::kObject);
    MStatus getKnots(MDoubleArray& knots) const;
    double knot(unsigned int index, MStatus* status = nullptr) const;
    MStatus getKnotDomain(double& start, double& end) const;
    MStatus getPointAtParam(double param, MPoint& point, MSpace::Space space = MSpace::kObject) const;
    MVector tangent(double param, MSpace::Space space = MSpace::kObject, MStatus* status = nullptr) const;
    double length(double tolerance = 1.0e-3, MStatus* status = nullptr) const;
    double findParamFromLength(double length, MStatus* status = nullptr) const;
    MStatus updateCurve() { return MStatus::kSuccess; }

private:
    std::shared_ptr<mayastandin::CurveGeometry> read() const;
    MMatrix spaceMatrix(MSpace::Space space) const;
};
