// Parameters in every geometry scope other writers use: a value given once
// for the object or once per curve or face reaches every point or corner it
// covers, and a count that fits no scope leaves the parameter unused.
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "alembic_test_support.h"

namespace quorvane {
namespace {

using namespace abctest;
using namespace alembic;

// One way of storing widths, with the result expected from it. The name also goes into the scratch
// file's name, so it must be unique among the cases.
struct WidthCase {
    const char* name;
    GeometryScope scope;
    std::vector<float> stored;
    std::vector<float> perPoint;  // what every reader gives the five points
};

// Two curves of 2 and 3 points.
std::string curvesWithWidths(const WidthCase& c) {
    const std::string path = scratch(std::string("widths_") + c.name + ".abc");
    ArchiveWriter archive(path);
    CurvesWriter curves(archive.top(), "hairShape", 0);
    const float xyz[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 2, 0};
    const int32_t counts[] = {2, 3};
    CurvesSample sample;
    sample.positions = xyz;
    sample.pointCount = 5;
    sample.vertexCounts = counts;
    sample.curveCount = 2;
    sample.hasWidths = true;
    sample.widths = c.stored.data();
    // The count is passed on just as the case gives it, even when it does not fit the scope, so
    // that the mismatch reaches the reader.
    sample.widthCount = c.stored.size();
    sample.widthScope = c.scope;
    curves.set(sample);
    archive.close();
    return path;
}

TEST(AlembicScopes, WidthsInEveryScope) {
    // Widths that cannot be used are replaced by 1.0 at each of the five points.
    const std::vector<float> unused(5, 1.0f);
    // With one value per curve, 0.1 covers the 2 points of the first curve and 0.3 the 3 points of
    // the second. A single value is spread over everything only in constant scope: under vertex or
    // uniform scope it fits neither five points nor two curves and is dropped.
    const std::vector<WidthCase> cases = {
        {"vertex", GeometryScope::Vertex, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {"varying", GeometryScope::Varying, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {"constant", GeometryScope::Constant, {0.1f}, {0.1f, 0.1f, 0.1f, 0.1f, 0.1f}},
        {"uniform", GeometryScope::Uniform, {0.1f, 0.3f}, {0.1f, 0.1f, 0.3f, 0.3f, 0.3f}},
        // A count that is one per point counts whatever the scope says.
        {"constant_per_point", GeometryScope::Constant, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}},
        {"constant_two", GeometryScope::Constant, {0.1f, 0.2f}, unused},
        {"uniform_three", GeometryScope::Uniform, {0.1f, 0.2f, 0.3f}, unused},
        {"uniform_one", GeometryScope::Uniform, {0.1f}, unused},
        {"vertex_four", GeometryScope::Vertex, {0.1f, 0.2f, 0.3f, 0.4f}, unused},
        {"vertex_one", GeometryScope::Vertex, {0.1f}, unused},
        {"face_varying_two", GeometryScope::FaceVarying, {0.1f, 0.2f}, unused},
    };
    for (const WidthCase& c : cases) {
        const std::string path = curvesWithWidths(c);
        // There is no transform in this archive, so "hair" has to find the top-level object
        // hairShape. The last of the three reads below asks for the full name instead.
        const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(path, "hair");
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].strands.widths(), c.perPoint) << c.name;
        EXPECT_EQ(readAlembicCurvesAt(path, 0.0, "").widths(), c.perPoint) << c.name;
        EXPECT_EQ(AlembicCurvesReader(path, "hairShape").curvesAt(0.0).widths(), c.perPoint) << c.name;
    }
}

// Like WidthCase, but the result is listed by triangle corner, so it also depends on how the faces
// are split and turned.
struct UvCase {
    const char* name;
    GeometryScope scope;
    std::vector<float> stored;     // uv pairs
    std::vector<float> perCorner;  // u of each triangle corner, in triangle order; empty: no UVs
};

// A quad (0 1 2 3) and a triangle (1 4 2): triangles (0 2 1) (0 3 2) (1 2 4).
std::string meshWithUvs(const UvCase& c) {
    const std::string path = scratch(std::string("uvs_") + c.name + ".abc");
    ArchiveWriter archive(path);
    PolyMeshWriter mesh(archive.top(), "scalpShape", 0);
    const float xyz[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 0, 0};
    // Both faces share one flat list: entries 0 to 3 are the quad's corners and 4 to 6 the
    // triangle's. Values given per corner follow this numbering.
    const int32_t indices[] = {0, 1, 2, 3, 1, 4, 2};
    const int32_t counts[] = {4, 3};
    PolyMeshSample sample;
    sample.positions = xyz;
    sample.pointCount = 5;
    sample.faceIndices = indices;
    sample.faceIndexCount = 7;
    sample.faceCounts = counts;
    sample.faceCount = 2;
    sample.hasUvs = true;
    sample.uvs = c.stored.data();
    // Two floats make one UV, so the count is half the number of floats.
    sample.uvCount = c.stored.size() / 2;
    sample.uvScope = c.scope;
    mesh.set(sample);
    archive.close();
    return path;
}

TEST(AlembicScopes, MeshUvsInEveryScope) {
    // The last triangle (1 2 4) shows the difference between scopes. Per corner it takes entries
    // 4, 6 and 5, giving 0.4, 0.6, 0.5; per point it takes 0.1, 0.2, 0.4. Per face, 0.7 fills the
    // six corners of the quad's two triangles and 0.9 the last three. Six values fit neither seven
    // corners nor five points.
    const std::vector<UvCase> cases = {
        {"face_varying",
         GeometryScope::FaceVarying,
         {0.0f, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0, 0.4f, 0, 0.5f, 0, 0.6f, 0},
         {0.0f, 0.2f, 0.1f, 0.0f, 0.3f, 0.2f, 0.4f, 0.6f, 0.5f}},
        {"vertex",
         GeometryScope::Vertex,
         {0.0f, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0, 0.4f, 0},
         {0.0f, 0.2f, 0.1f, 0.0f, 0.3f, 0.2f, 0.1f, 0.2f, 0.4f}},
        {"constant", GeometryScope::Constant, {0.7f, 0}, std::vector<float>(9, 0.7f)},
        {"uniform", GeometryScope::Uniform, {0.7f, 0, 0.9f, 0}, {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.9f, 0.9f, 0.9f}},
        {"constant_two", GeometryScope::Constant, {0.7f, 0, 0.8f, 0}, {}},
        {"uniform_three", GeometryScope::Uniform, {0.7f, 0, 0.8f, 0, 0.9f, 0}, {}},
        {"face_varying_six", GeometryScope::FaceVarying, {0.0f, 0, 0.1f, 0, 0.2f, 0, 0.3f, 0, 0.4f, 0, 0.5f, 0}, {}},
    };
    for (const UvCase& c : cases) {
        // The reader is a temporary that is gone after this line; the shared pointer keeps the
        // mesh alive.
        const std::shared_ptr<ScalpMesh> mesh = AlembicMeshReader(meshWithUvs(c), "").meshAt(0.0);
        // The triangles must be there in every case: UVs that do not fit are dropped without
        // losing the mesh.
        ASSERT_EQ(mesh->triangles.size(), 3u) << c.name;
        std::vector<float> us;
        // Only u is compared, as v is 0 in all the stored pairs. Dropped UVs leave the list empty,
        // which matches an empty expectation.
        for (const auto& uv : mesh->cornerUvs) us.push_back(uv.x);
        EXPECT_EQ(us, c.perCorner) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
