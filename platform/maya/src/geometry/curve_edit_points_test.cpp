// Conformance of curves made through edit points.

#include <maya/MDoubleArray.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnTransform.h>
#include <maya/MPointArray.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace {

// Makes curves through edit points and reads them back through the same function set, checking
// counts, parameters and positions. The distinct knots serve as the edit points' parameters, so
// the test needs no access to the solver. The scene is reset before and after each test, because
// creating a curve adds nodes to it.
class EditPointCurves : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override { mayastandin::reset(); }
};

TEST_F(EditPointCurves, TheCurvePassesThroughEveryEditPointAtItsKnots) {
    const std::vector<std::vector<MPoint>> cases = {
        {MPoint(0, 0, 0), MPoint(1, 2, 0), MPoint(3, 2, 1)},
        {MPoint(0, 0, 0), MPoint(1, 1, 0), MPoint(2, 3, 1), MPoint(4, 3, 2), MPoint(5, 1, 2)},
    };
    for (unsigned degree : {2u, 3u}) {
        for (const auto& points : cases) {
            // The three-point case is skipped at degree 3, which needs four points.
            if (points.size() < degree + 1) continue;
            MPointArray edit;
            for (const MPoint& p : points) edit.append(p);
            MFnTransform transformFn;
            MObject parent = transformFn.create();
            MFnNurbsCurve fn;
            MStatus status;
            fn.createWithEditPoints(edit, degree, MFnNurbsCurve::kOpen, false, false, false, parent, &status);
            ASSERT_TRUE(status);
            EXPECT_EQ(fn.degree(), static_cast<int>(degree));
            // Five points at degree 3 give 7 control points, and the knot count below is then 5 +
            // 6 - 2 = 9.
            EXPECT_EQ(fn.numCVs(), static_cast<int>(points.size() + degree - 1));
            MDoubleArray knots;
            fn.getKnots(knots);
            ASSERT_EQ(knots.length(), points.size() + 2 * degree - 2);
            // The edit points' parameters: the distinct knots in order.
            std::vector<double> params;
            // Clamped ends repeat their knots, so only values above the last one kept are taken.
            for (unsigned i = 0; i < knots.length(); ++i)
                if (params.empty() || knots[i] > params.back()) params.push_back(knots[i]);
            ASSERT_EQ(params.size(), points.size());
            // The first parameter is 0, so the second equals the first chord; with uniform
            // parameters it would be 1 instead.
            EXPECT_DOUBLE_EQ(params[1], points[1].distanceTo(points[0]));  // chord lengths
            for (size_t k = 0; k < points.size(); ++k) {
                MPoint at;
                ASSERT_TRUE(fn.getPointAtParam(params[k], at));
                EXPECT_NEAR(at.distanceTo(points[k]), 0.0, 1e-9) << "degree " << degree << " point " << k;
            }
        }
    }
}

TEST_F(EditPointCurves, RefusesWhatItCannotMake) {
    MPointArray two;
    two.append(MPoint(0, 0, 0));
    two.append(MPoint(1, 0, 0));
    MPointArray repeated = two;
    // The third point equals the second, so their chord is zero and the parameters would not rise.
    repeated.append(MPoint(1, 0, 0));
    MFnNurbsCurve fn;
    MStatus status;
    fn.createWithEditPoints(two, 2, MFnNurbsCurve::kOpen, false, false, false, MObject::kNullObj, &status);
    EXPECT_FALSE(status);  // fewer points than degree + 1
    fn.createWithEditPoints(repeated, 2, MFnNurbsCurve::kOpen, false, false, false, MObject::kNullObj, &status);
    EXPECT_FALSE(status);
    // Two points are enough at degree 1, so the closed form is the reason for this refusal.
    fn.createWithEditPoints(two, 1, MFnNurbsCurve::kClosed, false, false, false, MObject::kNullObj, &status);
    EXPECT_FALSE(status);
    // The smallest input that works: two points at degree 1. The null owner makes create() build a
    // transform as well, and the reused status must turn from failure to success.
    fn.createWithEditPoints(two, 1, MFnNurbsCurve::kOpen, false, false, false, MObject::kNullObj, &status);
    EXPECT_TRUE(status);
}

}  // namespace
