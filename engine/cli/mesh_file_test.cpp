/*
 * Feeds the mesh readers small OBJ texts, and matching OBJ and Alembic files, and compares points,
 * triangles, UVs and error messages. The OBJ rules are tested on strings alone; the fixture's
 * tests go through loadScalpMeshFile with files in a scratch folder. Concave, self-touching and
 * very large faces are written in both formats, so both readers answer to the same expectations.
 */
#include "cli_test_support.h"
#include "mesh_file.h"

#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/poly_mesh.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

std::string errorOf(const std::string& text) {
    try {
        readObjMesh(text, "head.obj");
    } catch (const MeshFileError& e) {
        return e.what();
    }
    return "(no error)";
}

const char* const kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// The quad 1 2 3 4 becomes (0 1 2) and (0 2 3), both from its first corner. With four points read,
// -4 -3 -2 resolve to 0 1 2.
TEST(ObjReader, QuadsAreFansAndNegativeIndicesCountFromTheEnd) {
    auto mesh = readObjMesh("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\nf -4 -3 -2\n", "head.obj");
    ASSERT_EQ(mesh->triangles.size(), 3u);
    EXPECT_EQ(mesh->triangles[0], (ScalpMesh::Triangle{0, 1, 2}));
    EXPECT_EQ(mesh->triangles[1], (ScalpMesh::Triangle{0, 2, 3}));
    EXPECT_EQ(mesh->triangles[2], (ScalpMesh::Triangle{0, 1, 2}));
    EXPECT_EQ(mesh->trianglesPerPolygon, (std::vector<int32_t>{2, 1}));
    EXPECT_FALSE(mesh->hasUvs());

    mesh = readObjMesh(std::string(kTriangle) + "f -3 -2 -1\n", "head.obj");
    EXPECT_EQ(mesh->triangles[0], (ScalpMesh::Triangle{0, 1, 2}));
}

TEST(ObjReader, CornerUvsOnlyWhenEveryCornerHasOne) {
    // Covers the loose forms in one mesh: a missing second coordinate reads as 0, a third one is
    // ignored, and so is the normal index 7 although the text has no normals.
    auto mesh = readObjMesh(std::string(kTriangle) + "vt 0.5\nvt 0 1 9\nvt 1 1\nf 1/1 2/2/7 3/3\n", "head.obj");
    ASSERT_TRUE(mesh->hasUvs());
    ASSERT_EQ(mesh->cornerUvs.size(), 3u);
    EXPECT_EQ(mesh->cornerUvs[0].x, 0.5f);
    EXPECT_EQ(mesh->cornerUvs[0].y, 0.0f);
    EXPECT_EQ(mesh->cornerUvs[1].y, 1.0f);

    // One bare corner, empty texture slots and the index 0 each count as having no UV. The mesh
    // then has no UVs but keeps its triangle.
    for (const char* face : {"f 1/1 2/2 3\n", "f 1//1 2//2 3//3\n", "f 1/ 2/ 3/\n", "f 1/0 2/1 3/1\n"}) {
        mesh = readObjMesh(std::string(kTriangle) + "vt 0 0\nvt 1 0\nvt 0 1\n" + face, "head.obj");
        EXPECT_FALSE(mesh->hasUvs()) << face;
        EXPECT_EQ(mesh->triangles.size(), 1u) << face;
    }
}

TEST(ObjReader, WindowsLineEndsCommentsAndOtherKeywords) {
    auto mesh = readObjMesh("# head\r\no head\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvn 0 0 1\r\ns off\r\n\r\nf 1 2 3\r\n",
                            "head.obj");
    EXPECT_EQ(mesh->points.size(), 3u);
    EXPECT_EQ(mesh->triangles.size(), 1u);
}

TEST(ObjReader, ErrorsNameTheFileAndLine) {
    const std::string v = kTriangle;
    struct Case {
        std::string text, message;
    };
    // Line numbers count every line, from 1. Point 4 is refused although the next line defines it,
    // since a face sees only earlier points. 4294967297 is 2^32 + 1, which would turn into the
    // valid index 1 if it were cut to 32 bits, and the twenty-digit index is past 64 bits too.
    const Case cases[] = {
        {"v 0 0\n", "head.obj:1: bad vertex"},
        {"v 0 x 0\n", "head.obj:1: bad vertex"},
        {"vt\n", "head.obj:1: bad texture coordinate"},
        {v + "f 1 2\n", "head.obj:4: a face needs 3 corners"},
        {v + "f 1 x 3\n", "head.obj:4: bad face corner 'x'"},
        {v + "f 1/x 2 3\n", "head.obj:4: bad face corner '1/x'"},
        {v + "f 0 1 2\n", "head.obj:4: vertex index 0 out of range"},
        {v + "f 1 2 4\nv 0 0 1\n", "head.obj:4: vertex index 4 out of range"},
        {v + "f -4 1 2\n", "head.obj:4: vertex index -4 out of range"},
        {v + "f 1/1 2/1 3/1\n", "head.obj:4: texture coordinate index 1 out of range"},
        {v + "f 4294967297 1 2\n", "head.obj:4: vertex index 4294967297 out of range"},
        {v + "vt 0 0\nf 1/4294967297 2/1 3/1\n", "head.obj:5: texture coordinate index 4294967297 out of range"},
        {v + "f 99999999999999999999 1 2\n", "head.obj:4: vertex index 99999999999999999999 out of range"},
        {"# only\n" + v, "head.obj: the mesh has no faces"},
        {"", "head.obj: the mesh has no faces"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.text), c.message) << c.text;
}

TEST(MeshFileExtension, LowerCaseAndTheFilesystemRules) {
    EXPECT_EQ(meshFileExtension("/a/HEAD.OBJ"), ".obj");
    EXPECT_EQ(meshFileExtension("scalp.Abc"), ".abc");
    EXPECT_EQ(meshFileExtension(".obj"), "");
    EXPECT_EQ(meshFileExtension(".."), "");
    EXPECT_EQ(meshFileExtension("a.tar.obj"), ".obj");
    // Only the last part of the path counts, so a folder's extension is not taken for the file's.
    EXPECT_EQ(meshFileExtension("dir.obj/mesh"), "");
    EXPECT_EQ(meshFileExtension("mesh.obj:stream"), ".obj");
}

class MeshFiles : public testing::CliScratch {
protected:
    // One face written to an OBJ file and to an Alembic archive (wound the other
    // way round, as that layout does).
    void writeOneFace(const std::vector<Vec3f>& corners, const std::vector<int32_t>& face, const std::string& objPath,
                      const std::string& abcPath, const std::string& padding = "") {
        // The padding goes before the points and so shifts the line number that errors in the OBJ
        // file report.
        std::string obj = padding;
        for (const Vec3f& p : corners) obj += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " 0\n";
        obj += "f";
        for (const int32_t k : face) obj += " " + std::to_string(k + 1);
        writeText(objPath, obj + "\n");
        alembic::ArchiveWriter archive(abcPath);
        alembic::PolyMeshWriter mesh(archive.top(), "faceShape", 0);
        std::vector<float> xyz;
        for (const Vec3f& p : corners) xyz.insert(xyz.end(), {p.x, p.y, p.z});
        // The first corner stays first and the rest run backwards: 0 1 2 3 is stored as 0 3 2 1.
        // That reverses the winding without changing where the face starts.
        std::vector<int32_t> indices{face[0]};
        for (std::size_t k = face.size() - 1; k >= 1; --k) indices.push_back(face[k]);
        const int32_t counts[] = {static_cast<int32_t>(face.size())};
        alembic::PolyMeshSample sample;
        sample.positions = xyz.data();
        sample.pointCount = corners.size();
        sample.faceIndices = indices.data();
        sample.faceIndexCount = indices.size();
        sample.faceCounts = counts;
        sample.faceCount = 1;
        mesh.set(sample);
        archive.close();
    }
};

TEST_F(MeshFiles, PicksTheReaderByExtension) {
    writeText(path("HEAD.OBJ"), std::string(kTriangle) + "f 1 2 3\n");
    EXPECT_EQ(loadScalpMeshFile(path("HEAD.OBJ"), "")->triangles.size(), 1u);

    const auto messageOf = [](const std::string& p) {
        try {
            loadScalpMeshFile(p, "");
        } catch (const MeshFileError& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    writeText(path("mesh.ply"), "ply\n");
    EXPECT_EQ(messageOf(path("mesh.ply")), "'mesh.ply' is not a mesh file this reads (.obj or .abc)");
    EXPECT_EQ(messageOf(path("missing.obj")), "cannot open '" + path("missing.obj") + "'");
    writeText(path("broken.abc"), "not an archive");
    // Finding the prefix at position 0 is a starts-with test; the text after it comes from the
    // Alembic side and is left open.
    EXPECT_EQ(messageOf(path("broken.abc")).rfind("broken.abc: ", 0), 0u) << messageOf(path("broken.abc"));
}

// A pipe named like a mesh has no writer to wait for: it is refused at once.
// The read runs in a child whose alarm turns a hang into a failure.
TEST_F(MeshFiles, APipeOrADeviceNamedLikeAMeshIsRefused) {
    const std::string pipe = path("pipe.obj");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", path("zero.obj"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        // Failures are counted and handed back as the exit status, because a test assertion
        // failing in the child would not reach the parent's results. The child leaves through
        // _exit so that it runs none of the parent's cleanup, such as destructors or exit
        // handlers.
        int failures = 0;
        for (const std::string& p : {pipe, path("zero.obj")}) {
            try {
                loadScalpMeshFile(p, "");
                // Getting a mesh back is a failure as well: both paths have to be refused.
                ++failures;
            } catch (const MeshFileError& e) {
                if (std::string(e.what()) != "cannot read '" + p + "': not a regular file") ++failures;
            }
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by the alarm did not exit by itself, so this check is the one that catches a
    // hang.
    ASSERT_TRUE(WIFEXITED(status)) << "the reader waited on a pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MeshFiles, AnimatedAlembicIsReadAtItsFirstSample) {
    const std::string target = path("scalp.abc");
    {
        AlembicMeshWriter writer(target, "head", 10.0 / 24.0, 1.0 / 24.0);
        // The height tells the frames apart: y is 3 in the first and 5 in the second.
        for (float lift : {3.0f, 5.0f})
            writer.writeFrame(ScalpMesh({{0, lift, 0}, {1, lift, 0}, {0, lift, 1}}, {{0, 1, 2}}));
        writer.close();
    }
    const auto mesh = loadScalpMeshFile(target, "");
    ASSERT_EQ(mesh->points.size(), 3u);
    EXPECT_EQ(mesh->points[0].y, 3.0f);
}

// An L-shaped face of area 3 written from a convex corner, from which the
// fan would reach outside it, and a square whose fan stays: every reader of
// polygon faces splits the L inside it (4 triangles of area 3, all facing up)
// and keeps the square's fan, each triangle with the UVs of its own corners.
TEST_F(MeshFiles, ConcaveFacesAreSplitInsideThem) {
    // Corners 0 to 5 are the L and 6 to 9 the square. A fan from corner 0 would hold the triangle
    // (2,0) (1,1) (1,2), whose cross product is -1: it faces down and lies partly outside the L.
    const std::vector<Vec3f> corners = {{2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0},
                                        {0, 0, 0}, {3, 0, 0}, {4, 0, 0}, {4, 1, 0}, {3, 1, 0}};
    const std::vector<int32_t> counts = {6, 4};

    std::string obj;
    for (const Vec3f& p : corners) obj += "v " + std::to_string(p.x) + " " + std::to_string(p.y) + " 0\n";
    // Each UV is the point's x and y divided by 4, so the checks below can work out the expected
    // UV of any corner from its position.
    for (const Vec3f& p : corners) obj += "vt " + std::to_string(p.x / 4) + " " + std::to_string(p.y / 4) + "\n";
    obj += "f 1/1 2/2 3/3 4/4 5/5 6/6\nf 7/7 8/8 9/9 10/10\n";
    const std::string objPath = path("l.obj");
    writeText(objPath, obj);

    // The Alembic layout winds faces the other way round, with face-varying UVs.
    const std::string abcPath = path("l.abc");
    {
        alembic::ArchiveWriter archive(abcPath);
        alembic::PolyMeshWriter mesh(archive.top(), "lShape", 0);
        std::vector<float> xyz, uvs;
        for (const Vec3f& p : corners) xyz.insert(xyz.end(), {p.x, p.y, p.z});
        std::vector<int32_t> indices;
        // o is the face's first corner, raised by the old face's count before face moves on. The L
        // is stored as 0 5 4 3 2 1 and the square as 6 9 8 7.
        for (int32_t face = 0, o = 0; face < 2; o += counts[face], ++face) {
            indices.push_back(o);
            for (int32_t k = counts[face] - 1; k >= 1; --k) indices.push_back(o + k);
        }
        // One UV for each entry of indices, in the same order, so the UVs follow the reversed
        // corners: 10 pairs in all.
        for (const int32_t i : indices) uvs.insert(uvs.end(), {corners[i].x / 4, corners[i].y / 4});
        alembic::PolyMeshSample sample;
        sample.positions = xyz.data();
        sample.pointCount = corners.size();
        sample.faceIndices = indices.data();
        sample.faceIndexCount = indices.size();
        sample.faceCounts = counts.data();
        sample.faceCount = counts.size();
        sample.hasUvs = true;
        sample.uvs = uvs.data();
        sample.uvCount = uvs.size() / 2;
        mesh.set(sample);
        archive.close();
    }

    for (const std::string& file : {objPath, abcPath}) {
        const auto mesh = loadScalpMeshFile(file, "");
        // Six corners give 4 triangles and four corners give 2.
        ASSERT_EQ(mesh->triangles.size(), 6u) << file;
        EXPECT_EQ(mesh->totalArea, 4.0f) << file;  // 3 for the L, 1 for the square
        for (std::size_t t = 0; t < 6; ++t) {
            const ScalpMesh::Triangle& tri = mesh->triangles[t];
            // A positive z means the corners run counter-clockwise seen from above. Together with
            // the exact total area this shows that no triangle is flipped.
            const Vec3f n =
                cross(mesh->points[tri[1]] - mesh->points[tri[0]], mesh->points[tri[2]] - mesh->points[tri[0]]);
            EXPECT_GT(n.z, 0.0f) << file << " triangle " << t;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(mesh->cornerUvs[3 * t + k].x, mesh->points[tri[k]].x / 4, 1e-6f) << file << " " << t;
                EXPECT_NEAR(mesh->cornerUvs[3 * t + k].y, mesh->points[tri[k]].y / 4, 1e-6f) << file << " " << t;
            }
        }
        // The square keeps its fan: (6 7 8) (6 8 9), read back the other way round from Alembic.
        const bool fromObj = file == objPath;
        // Stored as 6 9 8 7, the square fans into (6 9 8) and (6 8 7). Turned back round, these
        // are (6 8 9) and (6 7 8), hence the swapped order.
        const ScalpMesh::Triangle first{6, 7, 8}, second{6, 8, 9};
        EXPECT_EQ(mesh->triangles[4], fromObj ? first : second) << file;
        EXPECT_EQ(mesh->triangles[5], fromObj ? second : first) << file;
        if (fromObj) EXPECT_EQ(mesh->trianglesPerPolygon, (std::vector<int32_t>{4, 2}));
    }
}

// Whether p lies inside the face's outline (even-odd, in the z = 0 plane).
bool insideOutline(const std::vector<Vec3f>& outline, const Vec3f& p) {
    bool inside = false;
    for (std::size_t i = 0, j = outline.size() - 1; i < outline.size(); j = i++) {
        const Vec3f &a = outline[i], &b = outline[j];
        // Counts the outline's edges to the right of p; an odd number means inside. The first test
        // also drops horizontal edges, so the division never meets a zero. A bridge that is walked
        // in both directions flips the answer twice and cancels out.
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

// A face with a hole written through a bridge (its corners 0 and 4 repeated)
// and a star of 600 corners: every reader of polygon faces splits each into
// triangles inside it, the hole left bare, so no root can grow in the hole or
// past the star's notches.
TEST_F(MeshFiles, FacesThatTouchThemselvesAndFacesOfAnySizeAreSplitInsideThem) {
    struct Case {
        const char* name;
        std::vector<Vec3f> corners;
        std::vector<int32_t> face;
        float area;
    };
    // The outer square runs counter-clockwise and the hole clockwise, joined by going from corner
    // 0 to 4 and back. The area is 16 - 4 = 12.
    Case bridged{"bridged hole",
                 {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}},
                 {0, 1, 2, 3, 0, 4, 5, 6, 7, 4},
                 12.0f};
    Case star{"600-corner star", {}, {}, 0.0f};
    for (int k = 0; k < 600; ++k) {
        // Even corners lie at radius 3 and odd ones at radius 1, so there is a notch between each
        // two tips.
        const double angle = 2.0 * M_PI * k / 600.0, radius = k % 2 ? 1.0 : 3.0;
        star.corners.emplace_back(float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f);
        star.face.push_back(k);
    }
    // The star's own area, as 600 triangles from its centre.
    for (int k = 0; k < 600; ++k) star.area += 0.5f * cross(star.corners[k], star.corners[(k + 1) % 600]).z;
    for (const Case& c : {bridged, star}) {
        const std::string obj = path(std::string(c.name) + ".obj"), abc = path(std::string(c.name) + ".abc");
        writeOneFace(c.corners, c.face, obj, abc);
        std::vector<Vec3f> outline;
        for (const int32_t k : c.face) outline.push_back(c.corners[k]);
        for (const std::string& file : {obj, abc}) {
            const auto mesh = loadScalpMeshFile(file, "");
            ASSERT_EQ(mesh->triangles.size(), c.face.size() - 2) << file;
            // The tolerance leaves room for the OBJ text, where std::to_string keeps six decimals,
            // and for float sums over hundreds of triangles.
            EXPECT_NEAR(mesh->totalArea, c.area, 1e-3f) << file;
            for (const ScalpMesh::Triangle& t : mesh->triangles) {
                const Vec3f &a = mesh->points[t[0]], &b = mesh->points[t[1]], &d = mesh->points[t[2]];
                const float up = cross(b - a, d - a).z;
                // Zero is allowed here, since a split may hold triangles without area; a flipped
                // one still fails. The centroid is tested only for triangles with some area, as
                // that of a flat one can fall on the outline itself.
                EXPECT_GE(up, 0.0f) << file;
                if (up > 1e-6f) EXPECT_TRUE(insideOutline(outline, (a + b + d) / 3.0f)) << file;
            }
        }
    }
}

// A face past what one face may cost is refused, the message naming it.
TEST_F(MeshFiles, AFaceTangledPastItsBoundIsRefusedNamingIt) {
    std::vector<Vec3f> corners{{0, 0, 0}};
    std::vector<int32_t> face;
    const int petals = 10000;
    for (int i = 0; i < petals; ++i) {
        // Petals start 2 pi / petals apart and are half that wide, which leaves an equal gap
        // between neighbours.
        const double angle = 2.0 * M_PI * i / petals, width = M_PI / petals;
        corners.emplace_back(float(std::cos(angle)), float(std::sin(angle)), 0.0f);
        corners.emplace_back(float(std::cos(angle + width)), float(std::sin(angle + width)), 0.0f);
        // Each petal is two rim points and then the centre: 1 2 0, 3 4 0 and so on. The single
        // face has 30000 corners and passes through point 0 ten thousand times.
        face.insert(face.end(), {2 * i + 1, 2 * i + 2, 0});
    }
    writeOneFace(corners, face, path("flower.obj"), path("flower.abc"), "# a flower\n");
    const std::string why =
        "a face of 30000 corners too tangled to split into triangles inside it within 139657216 steps";
    for (const auto& [file, message] : std::vector<std::pair<std::string, std::string>>{
             {"flower.obj", "flower.obj:" + std::to_string(corners.size() + 2) + ": " + why},
             {"flower.abc", "flower.abc: face 0: " + why}}) {
        try {
            loadScalpMeshFile(path(file), "");
            ADD_FAILURE() << file << ": no refusal";
        } catch (const MeshFileError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
}  // namespace quorvane::cli
