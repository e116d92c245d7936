// Meshes and curves: creation, reads through the graph, colour and UV sets,
// and curve evaluation against a plain basis-function sum.

#include <maya/MAnimControl.h>
#include <maya/MDGModifier.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MItMeshPolygon.h>
#include <maya/MVectorArray.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds small meshes and curves and checks what the function sets report against values worked
// out by hand or by a second method. Mesh tests share twoQuads(), whose owner argument decides
// whether the mesh lands in the scene or in a data object. Curve tests compare with a directly
// summed basis and with a straight line of known length. The scene is reset before each test, so
// default node names such as polySurfaceShape1 can be relied on.
class GeometryTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }

    // Two quads side by side with UVs on their corners.
    static MObject twoQuads(MObject owner) {
        // A grid of three by two points in the plane y = 0; point 4, for example, lies at (1, 0,
        // 1).
        MFloatPointArray points;
        for (int i = 0; i < 6; ++i)
            points.append(MFloatPoint(static_cast<float>(i % 3), 0.0f, static_cast<float>(i / 3)));
        MIntArray counts, connects;
        counts.append(4);
        counts.append(4);
        // The faces are 0 1 4 3 and 1 2 5 4, so they share the edge between points 1 and 4.
        for (int v : {0, 1, 4, 3, 1, 2, 5, 4}) connects.append(v);
        MFloatArray u, v;
        for (int i = 0; i < 6; ++i) {
            u.append(static_cast<float>(i % 3) / 2.0f);
            v.append(static_cast<float>(i / 3));
        }
        MFnMesh fn;
        MObject made = fn.create(6, 2, points, counts, connects, u, v, owner);
        // The UVs were laid out one per point in the same order, so the point indices serve as UV
        // indices too.
        fn.assignUVs(counts, connects);
        return made;
    }
};

TEST_F(GeometryTest, AMeshReadsBackItsFacesTrianglesAndUvs) {
    MObject transform = twoQuads(MObject());
    MStatus status;
    MFnMesh onTransform(transform, &status);
    EXPECT_FALSE(status) << "a transform is not a mesh; its path extends to one";
    MDagPath path;
    // The path leads to the transform, and the function set has to find the mesh below it.
    MDagPath::getAPathTo(transform, path);
    MFnMesh fn(path);
    EXPECT_EQ(fn.numVertices(), 6);
    EXPECT_EQ(fn.numPolygons(), 2);
    EXPECT_EQ(fn.numFaceVertices(), 8);
    MIntArray triangleCounts, triangles;
    fn.getTriangles(triangleCounts, triangles);
    EXPECT_EQ(triangleCounts.standinItems(), (std::vector<int>{2, 2}));
    // Each quad is split as a fan from its first corner: 1 2 5 4 becomes 1 2 5 and 1 5 4.
    EXPECT_EQ(triangles.standinItems(), (std::vector<int>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}));
    MItMeshPolygon face(fn.object());
    face.next();
    float2 uv;
    // Corner 1 of the second face is point 2, whose UV is (2 / 2, 0).
    ASSERT_TRUE(face.getUV(1, uv));
    EXPECT_EQ(uv[0], 1.0f);
    EXPECT_EQ(uv[1], 0.0f);
    MFloatVectorArray normals;
    fn.getNormals(normals);
    // The quads lie in the plane y = 0, so the normal points along y; the absolute value leaves
    // its direction open.
    EXPECT_NEAR(std::fabs(normals[0].y), 1.0f, 1e-6f);
    EXPECT_FALSE(fn.assignUVs(MIntArray(1, 4), MIntArray(4, 0))) << "counts must match the faces";
}

TEST_F(GeometryTest, LockedVertexNormalsAreAnsweredAndBadListsRefused) {
    // A data object as owner gives a mesh without a node in the scene.
    MFnMeshData data;
    MObject owner = data.create();
    twoQuads(owner);
    MFnMesh mesh(owner);
    MFloatVectorArray derived;
    ASSERT_TRUE(mesh.getNormals(derived));
    MVectorArray normals;
    normals.append(MVector(1, 0, 0));
    MIntArray vertices;
    vertices.append(2);
    ASSERT_TRUE(mesh.setVertexNormals(normals, vertices));
    MFloatVectorArray locked;
    ASSERT_TRUE(mesh.getNormals(locked));
    ASSERT_EQ(locked.length(), derived.length());
    // Point 2 answers with the normal that was set, while point 0 keeps the derived one.
    EXPECT_FLOAT_EQ(locked[2].x, 1.0f);
    EXPECT_FLOAT_EQ(locked[0].z, derived[0].z);
    // The mesh has six points, so index 99 is out of range.
    vertices[0] = 99;
    EXPECT_FALSE(mesh.setVertexNormals(normals, vertices));
    MIntArray two;
    two.append(0);
    two.append(1);
    // One normal for two points: the lists must have the same length.
    EXPECT_FALSE(mesh.setVertexNormals(normals, two));
}

TEST_F(GeometryTest, ColourSetsHoldPerCornerColours) {
    MFnMeshData data;
    MObject owner = data.create();
    twoQuads(owner);
    MFnMesh fn(owner);
    const MString set = fn.createColorSet("paint");
    EXPECT_EQ(fn.createColorSet("paint"), "paint1") << "a taken set name gets digits";
    fn.setCurrentColorSetName(set);
    MColorArray colors;
    colors.append(MColor(1, 0, 0));
    fn.setColors(colors, &set, MFnMesh::kRGB);
    // One entry per face corner, 4 + 4 = 8; -1 leaves a corner without a colour.
    MIntArray ids(8, -1);
    ids[0] = 0;
    ASSERT_TRUE(fn.assignColors(ids, &set));
    MColorArray corners;
    // Handed in as the value for corners without a colour. Its alpha of 0 sets it apart from an
    // assigned colour.
    const MColor unset(0, 0, 0, 0);
    fn.getFaceVertexColors(corners, &set, &unset);
    ASSERT_EQ(corners.length(), 8u);
    EXPECT_EQ(corners[0], MColor(1, 0, 0));
    EXPECT_EQ(corners[1], unset);
    EXPECT_EQ(fn.getColorRepresentation(set), MFnMesh::kRGB);
    MStringArray names;
    fn.getColorSetNames(names);
    EXPECT_EQ(names.length(), 2u);
    EXPECT_TRUE(fn.deleteColorSet("paint1"));
    // The set is already gone, so a second deletion has to fail.
    EXPECT_FALSE(fn.deleteColorSet("paint1"));
}

TEST_F(GeometryTest, AMeshDownstreamOfADeformerFollowsTheTime) {
    MObject source = twoQuads(MObject());
    MObject deformer = mayastandin::createNode("standinTimeDeformer", "deform1");
    MObject target = mayastandin::createNode("mesh", "targetShape");
    (void)source;
    (void)deformer;
    (void)target;
    // Connects by name, so it depends on the name the first mesh shape gets in a fresh scene.
    ASSERT_TRUE(mayastandin::connect("polySurfaceShape1.outMesh", "deform1.inputMesh"));
    ASSERT_TRUE(mayastandin::connect("deform1.outputMesh", "targetShape.inMesh"));
    MFnMesh fn(mayastandin::nodeNamed("targetShape"));
    MPoint p;
    MAnimControl::setCurrentTime(MTime(12.0, MTime::kFilm));
    fn.getPoint(0, p);
    // Film time runs at 24 frames a second, so frame 12 is 0.5 seconds and frame 48 is 2. The
    // deformer's height follows the seconds.
    EXPECT_DOUBLE_EQ(p.y, 0.5);
    MAnimControl::setCurrentTime(MTime(48.0, MTime::kFilm));
    // The same function set is asked again without being attached anew, so an answer kept from
    // frame 12 would fail here.
    fn.getPoint(0, p);
    EXPECT_DOUBLE_EQ(p.y, 2.0);
}

// The plain form: a sum of Cox-de Boor basis functions over the full knots.
double basis(const std::vector<double>& u, int i, int p, double t, bool last) {
    if (p == 0) {
        // Closes the intervals on the right instead of the left. At t = 3.5 the half-open form
        // would find no span and the sum would be zero.
        if (last) return u[static_cast<size_t>(i)] < t && t <= u[static_cast<size_t>(i) + 1] ? 1.0 : 0.0;
        return u[static_cast<size_t>(i)] <= t && t < u[static_cast<size_t>(i) + 1] ? 1.0 : 0.0;
    }
    double out = 0.0;
    const double a = u[static_cast<size_t>(i + p)] - u[static_cast<size_t>(i)];
    const double b = u[static_cast<size_t>(i + p) + 1] - u[static_cast<size_t>(i) + 1];
    // Terms over repeated knots have zero width and are dropped.
    if (a > 0.0) out += (t - u[static_cast<size_t>(i)]) / a * basis(u, i, p - 1, t, last);
    if (b > 0.0) out += (u[static_cast<size_t>(i + p) + 1] - t) / b * basis(u, i + 1, p - 1, t, last);
    return out;
}

TEST_F(GeometryTest, ADegreeThreeCurveMatchesAPlainEvaluation) {
    MPointArray cvs;
    const double xyz[7][3] = {{0, 0, 0}, {1, 2, 0}, {2, -1, 1}, {3, 3, 2}, {4, 0, 1}, {5, 2, -1}, {6, 1, 0}};
    for (const auto& c : xyz) cvs.append(MPoint(c[0], c[1], c[2]));
    MDoubleArray knots;
    // Seven points at degree 3 need 7 + 3 - 1 = 9 knots. The uneven inner values make mistakes in
    // the knot index show up.
    for (double k : {0.0, 0.0, 0.0, 0.7, 1.9, 2.0, 3.5, 3.5, 3.5}) knots.append(k);
    MFnNurbsCurve fn;
    MStatus status;
    fn.create(cvs, knots, 3, MFnNurbsCurve::kOpen, false, false, MObject(), &status);
    ASSERT_TRUE(status);
    double start = 0.0, end = 0.0;
    fn.getKnotDomain(start, end);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(end, 3.5);
    // The basis needs the full vector, with one more knot at each end: 11 = 7 + 3 + 1.
    std::vector<double> full{0.0};
    full.insert(full.end(), knots.standinItems().begin(), knots.standinItems().end());
    full.push_back(3.5);
    // Samples every 0.05 from one end of the domain to the other; only the last sample uses the
    // right-closed form.
    for (int s = 0; s <= 70; ++s) {
        const double t = 3.5 * s / 70.0;
        MPoint got;
        ASSERT_TRUE(fn.getPointAtParam(t, got));
        MVector want;
        for (int i = 0; i < 7; ++i)
            want = want + MVector(cvs[static_cast<unsigned int>(i)]) * basis(full, i, 3, t, s == 70);
        EXPECT_NEAR(got.x, want.x, 1e-12) << t;
        EXPECT_NEAR(got.y, want.y, 1e-12) << t;
        EXPECT_NEAR(got.z, want.z, 1e-12) << t;
    }
    MPoint outside;
    EXPECT_FALSE(fn.getPointAtParam(3.6, outside));
    const double length = fn.length();
    // The ends (0, 0, 0) and (6, 1, 0) are about 6.08 apart, and no curve between them can be
    // shorter.
    EXPECT_GT(length, 6.0);
    const double half = fn.findParamFromLength(length / 2);
    EXPECT_GT(half, 0.0);
    EXPECT_LT(half, 3.5);
    // Eight knots where nine are needed.
    MDoubleArray badKnots(8, 0.0);
    fn.create(cvs, badKnots, 3, MFnNurbsCurve::kOpen, false, false, MObject(), &status);
    EXPECT_FALSE(status) << "a knot count that does not fit";
}

TEST_F(GeometryTest, AStraightCurvesLengthIsItsChord) {
    MPointArray cvs;
    for (int i = 0; i < 4; ++i) cvs.append(MPoint(i, 0, 0));
    MDoubleArray knots;
    // A single span with evenly spaced points gives x = 3t, so the speed is 3 throughout and the
    // length is 3.
    for (double k : {0.0, 0.0, 0.0, 1.0, 1.0, 1.0}) knots.append(k);
    MFnNurbsCurve fn;
    fn.create(cvs, knots, 3, MFnNurbsCurve::kOpen, false, false);
    EXPECT_NEAR(fn.length(), 3.0, 1e-9);
    MPoint mid;
    // Half the length should give t = 0.5 and so x = 1.5, which checks the length search and the
    // evaluation together.
    fn.getPointAtParam(fn.findParamFromLength(1.5), mid);
    EXPECT_NEAR(mid.x, 1.5, 1e-9);
}

}  // namespace
