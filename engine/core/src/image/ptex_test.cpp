#include <quorvane/image/ptex.h>
#include <quorvane/image/zlib_stream.h>

#include "foundation/threads/machine_memory.h"
#include "image/image_test_support.h"
#include "image/ptex_test_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::buildPtex;
using testing::PtexFaceLayout;
using testing::PtexLayout;
using testing::putLe;
using testing::ScratchDir;
using testing::tiledBlock;
using testing::writeBytes;

std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const PtexError& error) {
        return error.what();
    }
    return "";
}

std::string parseError(const std::vector<uint8_t>& bytes) {
    return errorOf([&] { parsePtex(bytes); });
}

// An 8-bit zipped face of the given planar bytes.
PtexFaceLayout zippedFace(int logW, int logH, const std::vector<uint8_t>& planar, uint32_t encoding = 1) {
    return PtexFaceLayout{logW, logH, false, zlibCompress(planar), encoding};
}

// Two 2 × 2 faces of one channel: a zipped one and one flagged constant.
PtexLayout twoFaces() {
    PtexLayout layout;
    layout.faces = {zippedFace(1, 1, {0, 51, 102, 255}), PtexFaceLayout{0, 0, true, {}, 0}};
    layout.constants = {0, 204};
    return layout;
}

TEST(PtexTest, HeaderChecksComeInOrder) {
    const std::vector<uint8_t> good = buildPtex(twoFaces());
    const auto patched = [&](std::size_t at, uint32_t value, int bytes) {
        std::vector<uint8_t> b = good;
        for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = static_cast<uint8_t>(value >> (8 * i));
        return b;
    };
    EXPECT_EQ(parseError(std::vector<uint8_t>(good.begin(), good.begin() + 63)), "Ptex: not a Ptex file (too short)");
    EXPECT_EQ(parseError(patched(0, 'Q', 1)), "Ptex: not a Ptex file");
    EXPECT_EQ(parseError(patched(4, 2, 4)), "Ptex: unknown version 2");
    EXPECT_EQ(parseError(patched(12, 4, 4)), "Ptex: unknown data type");
    EXPECT_EQ(parseError(patched(20, 0, 2)), "Ptex: no channels or no levels");
    EXPECT_EQ(parseError(patched(22, 0, 2)), "Ptex: no channels or no levels");
    // A triangle file is refused before its blocks, broken here, are read.
    std::vector<uint8_t> triangles = patched(8, 0, 4);
    std::fill(triangles.begin() + 64, triangles.end(), 0xFF);
    EXPECT_EQ(parseError(triangles), "Ptex: a triangle-mesh file (only quad Ptex files are read)");
    EXPECT_EQ(parseError(patched(4, 7, 4)), "Ptex: unknown version 7") << "the version comes before the mesh type";
}

TEST(PtexTest, ReadsZippedConstantAndTiledFaces) {
    const PtexFile file = parsePtex(buildPtex(twoFaces()));
    EXPECT_EQ(file.channels, 1);
    EXPECT_EQ(file.alphaChannel, -1);
    ASSERT_EQ(file.faces.size(), 2u);
    EXPECT_EQ(file.faces[0].width, 2);
    EXPECT_FALSE(file.faces[0].constant);
    EXPECT_EQ(file.faces[0].values, (std::vector<float>{0.0f, 0.2f, 0.4f, 1.0f}));
    EXPECT_TRUE(file.faces[1].constant);
    EXPECT_EQ(file.faces[1].values, (std::vector<float>{0.8f}));

    // Planar channels become interleaved; differences are undone for 8 and
    // 16 bits.
    PtexLayout layout;
    layout.channels = 2;
    layout.faces = {zippedFace(1, 0, {10, 20, 30, 40}), zippedFace(1, 0, {10, 5, 250, 10}, 2)};
    layout.constants = std::vector<uint8_t>(4);
    PtexFile two = parsePtex(buildPtex(layout));
    EXPECT_EQ(two.faces[0].values, (std::vector<float>{10 / 255.0f, 30 / 255.0f, 20 / 255.0f, 40 / 255.0f}));
    EXPECT_EQ(two.faces[1].values, (std::vector<float>{10 / 255.0f, 9 / 255.0f, 15 / 255.0f, 19 / 255.0f}));
    PtexLayout sixteen;
    sixteen.dataType = 1;
    sixteen.faces = {zippedFace(1, 0, {0xFF, 0xFF, 0x02, 0x00}, 2)};
    sixteen.constants = {0, 0};
    EXPECT_EQ(parsePtex(buildPtex(sixteen)).faces[0].values, (std::vector<float>{1.0f, 1 / 65535.0f}));
    PtexLayout floats;
    floats.dataType = 3;
    std::vector<uint8_t> raw(4);
    const float f = -2.5f;
    std::memcpy(raw.data(), &f, 4);
    floats.faces = {PtexFaceLayout{0, 0, false, raw, 0}};  // an encoded constant
    floats.constants = std::vector<uint8_t>(4);
    const PtexFile fl = parsePtex(buildPtex(floats));
    EXPECT_TRUE(fl.faces[0].constant);
    EXPECT_EQ(fl.faces[0].values, (std::vector<float>{-2.5f}));

    // A 4 × 2 face in 2 × 2 tiles: one zipped, one constant.
    PtexLayout tiled;
    tiled.faces = {PtexFaceLayout{2, 1, false, tiledBlock(1, 1, {{zlibCompress({1, 2, 3, 4}), 1}, {{9}, 0}}), 3}};
    tiled.constants = {0};
    const PtexFile t = parsePtex(buildPtex(tiled));
    std::vector<float> expected;
    for (int v : {1, 2, 9, 9, 3, 4, 9, 9}) expected.push_back(float(v) / 255.0f);
    EXPECT_EQ(t.faces[0].values, expected);
}

TEST(PtexTest, HalfFloatsReadWithInfinitiesClampedAndNansZero) {
    PtexLayout layout;
    layout.dataType = 2;
    layout.channels = 5;
    layout.faces = {PtexFaceLayout{0, 0, true, {}, 0}};
    for (uint16_t h : {0x7C00, 0xFC00, 0x7E00, 0x3C00, 0x0001}) putLe(layout.constants, h, 2);
    const PtexFile file = parsePtex(buildPtex(layout));
    EXPECT_EQ(file.faces[0].values, (std::vector<float>{65504.0f, -65504.0f, 0.0f, 1.0f, 0x1p-24f}));
}

TEST(PtexTest, BadTilesAndBlocksAreRefused) {
    PtexLayout wide;
    wide.faces = {PtexFaceLayout{5, 5, false, tiledBlock(6, 5, {{{0}, 0}}), 3}};
    wide.constants = {0};
    EXPECT_EQ(parseError(buildPtex(wide)), "Ptex: bad tile size");

    PtexLayout nested;
    nested.faces = {PtexFaceLayout{1, 0, false, tiledBlock(0, 0, {{{1}, 0}, {tiledBlock(0, 0, {{{1}, 0}}), 3}}), 3}};
    nested.constants = {0};
    EXPECT_EQ(parseError(buildPtex(nested)), "Ptex: a tile is tiled again");

    // One byte short of the face, or one byte more than it.
    for (std::size_t n : {3, 5}) {
        PtexLayout layout;
        layout.faces = {zippedFace(1, 1, std::vector<uint8_t>(n, 7))};
        layout.constants = {0};
        EXPECT_EQ(parseError(buildPtex(layout)), "Ptex: a block does not inflate to its size") << n;
    }

    PtexLayout badResolution = twoFaces();
    badResolution.faces[0].logWidth = 16;
    EXPECT_EQ(parseError(buildPtex(badResolution)), "Ptex: bad face resolution");

    std::vector<uint8_t> noLevels = buildPtex(twoFaces());
    noLevels[40] = 8;  // level info of 8 bytes
    EXPECT_EQ(parseError(noLevels), "Ptex: no level info");
    std::vector<uint8_t> otherLevel = buildPtex(twoFaces());
    const std::size_t levelAt = 64 + otherLevel[32] + otherLevel[36];
    otherLevel[levelAt + 12] = 1;
    EXPECT_EQ(parseError(otherLevel), "Ptex: level 0 does not hold every face");
}

TEST(PtexTest, HostileSizesFailBeforeAllocating) {
    // 2^32 - 1 faces claimed, 65535 channels, 32768² texels: each is refused
    // by its stored block's size rather than allocated.
    std::vector<uint8_t> faces = buildPtex(twoFaces());
    for (int i = 0; i < 4; ++i) faces[24 + std::size_t(i)] = 0xFF;
    EXPECT_EQ(parseError(faces), "Ptex: a block does not inflate to its size");

    PtexLayout channels = twoFaces();
    channels.channels = 65535;
    EXPECT_EQ(parseError(buildPtex(channels)), "Ptex: a block does not inflate to its size");

    PtexLayout big;
    big.faces = {zippedFace(15, 15, {1, 2, 3})};
    big.constants = {0};
    EXPECT_EQ(parseError(buildPtex(big)), "Ptex: a block does not inflate to its size");
    PtexLayout bigTiles;
    bigTiles.faces = {PtexFaceLayout{15, 15, false, tiledBlock(15, 15, {{{1}, 0}}), 3}};
    bigTiles.constants = {0};
    EXPECT_EQ(parseError(buildPtex(bigTiles)), "Ptex: a block does not inflate to its size");
}

TEST(PtexTest, EveryCutOfAFileFailsCleanly) {
    PtexLayout layout = twoFaces();
    layout.faces.push_back(PtexFaceLayout{1, 1, false, tiledBlock(0, 1, {{zlibCompress({1, 2}), 1}, {{5}, 0}}), 3});
    layout.constants.push_back(0);
    const std::vector<uint8_t> good = buildPtex(layout);
    ASSERT_EQ(parsePtex(good).faces.size(), 3u);
    for (std::size_t n = 0; n < good.size(); ++n) {
        const std::string message = parseError(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        EXPECT_EQ(message.rfind("Ptex: ", 0), 0u) << n << ": " << message;
    }
}

TEST(PtexTest, ReadingAFileNamesIt) {
    ScratchDir dir;
    EXPECT_EQ(errorOf([&] { readPtex(dir.file("none.ptx")); }), "Ptex: cannot open " + dir.file("none.ptx"));
    writeBytes(dir.file("short.ptx"), {'P', 't'});
    EXPECT_EQ(errorOf([&] { readPtex(dir.file("short.ptx")); }),
              "Ptex: not a Ptex file (too short): " + dir.file("short.ptx"));
    writeBytes(dir.file("good.ptx"), buildPtex(twoFaces()));
    EXPECT_EQ(readPtex(dir.file("good.ptx")).faces.size(), 2u);
}

// A pipe would block the reader and /dev/zero would fill memory: both are
// refused at once, and a file past what the machine holds before it is read.
// The pipe is read in a child whose alarm turns a hang into a failure.
TEST(PtexTest, OnlyARegularFileOfAHoldableSizeIsRead) {
    ScratchDir dir;
    const std::string pipe = dir.file("pipe.ptx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        const bool refused = errorOf([&] { readPtex(pipe); }) == "Ptex: cannot read '" + pipe + "': not a regular file";
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& path : {std::string("/dev/zero"), dir.path().string()})
        EXPECT_EQ(errorOf([&] { readPtex(path); }), "Ptex: cannot read '" + path + "': not a regular file");

    const std::vector<uint8_t> bytes = buildPtex(twoFaces());
    writeBytes(dir.file("good.ptx"), bytes);
    const detail::MachineMemoryForTesting small(bytes.size() * 2 - 2);
    EXPECT_EQ(errorOf([&] { readPtex(dir.file("good.ptx")); }),
              "Ptex: cannot read '" + dir.file("good.ptx") + "': larger than this machine can hold");
}

// A few kilobytes of zipped zeros give a face millions of texels: what its
// values take is asked for before they are made, refused by name where the
// process cannot hold them, and read where it can.
TEST(PtexTest, FacesPastTheProcessRoomAreRefusedBeforeTheyAreMade) {
    PtexLayout layout;
    layout.faces = {zippedFace(11, 11, std::vector<uint8_t>(std::size_t(1) << 22, 0)),
                    PtexFaceLayout{0, 0, true, {}, 0}};
    layout.constants = {0, 204};
    const std::vector<uint8_t> bytes = buildPtex(layout);
    ASSERT_LT(bytes.size(), std::size_t(1) << 16);
    {
        const detail::MachineMemoryForTesting small(std::size_t(8) << 20);
        const std::string error = errorOf([&] { parsePtex(bytes); });
        EXPECT_EQ(error.rfind("Ptex: 2 faces of 4194305 texels needs ", 0), 0u) << error;
        EXPECT_NE(error.find("of memory, more than the 8.0 MB this process can take"), std::string::npos) << error;
    }
    const detail::MachineMemoryForTesting ample(std::size_t(64) << 20);
    const PtexFile file = parsePtex(bytes);
    ASSERT_EQ(file.faces.size(), 2u);
    EXPECT_EQ(file.faces[0].values.size(), std::size_t(1) << 22);
}

// A file of 160 KB that claims a million faces: their tables (the face
// info it inflates to, a record a face) are asked for before any is made.
TEST(PtexTest, FaceTablesPastTheProcessRoomAreRefusedBeforeTheyAreMade) {
    PtexLayout layout;
    layout.faces.resize(std::size_t(1) << 20);
    layout.constants.assign(layout.faces.size(), 0);
    const std::vector<uint8_t> bytes = buildPtex(layout);
    ASSERT_LT(bytes.size(), std::size_t(1) << 18);
    const detail::MachineMemoryForTesting small(std::size_t(8) << 20);
    const std::string error = errorOf([&] { parsePtex(bytes); });
    EXPECT_EQ(error.rfind("Ptex: 1048576 faces needs ", 0), 0u) << error;
    EXPECT_NE(error.find("of memory, more than the 8.0 MB this process can take"), std::string::npos) << error;
}

TEST(PtexTest, SamplingStopsAtTheFaceEdge) {
    const PtexFile file = parsePtex(buildPtex(twoFaces()));
    float out = -1;
    samplePtexFace(file, 0, 0, 0, &out);
    EXPECT_EQ(out, 0.0f);
    samplePtexFace(file, 0, 1, 1, &out);
    EXPECT_EQ(out, 1.0f);
    samplePtexFace(file, 0, 0.75f, 0.25f, &out);
    EXPECT_FLOAT_EQ(out, 0.2f);
    samplePtexFace(file, 0, 0.5f, 0.5f, &out);
    EXPECT_FLOAT_EQ(out, (0.0f + 0.2f + 0.4f + 1.0f) / 4);
    float clamped = -1;
    samplePtexFace(file, 0, -1, 2, &out);
    samplePtexFace(file, 0, 0, 1, &clamped);
    EXPECT_EQ(out, clamped);
    samplePtexFace(file, 1, 0.3f, 0.9f, &out);
    EXPECT_FLOAT_EQ(out, 0.8f);
    EXPECT_EQ(errorOf([&] { samplePtexFace(file, 2, 0, 0, &out); }), "Ptex: no face 2");
    EXPECT_EQ(errorOf([&] { samplePtexFace(file, -1, 0, 0, &out); }), "Ptex: no face -1");
}

// A file of constant faces with the given values, channels each.
PtexFile constantFaces(int channels, int alpha, const std::vector<std::vector<uint8_t>>& values) {
    PtexLayout layout;
    layout.channels = static_cast<uint16_t>(channels);
    layout.alphaChannel = alpha;
    for (const auto& v : values) {
        layout.faces.push_back(PtexFaceLayout{0, 0, true, {}, 0});
        layout.constants.insert(layout.constants.end(), v.begin(), v.end());
    }
    return parsePtex(buildPtex(layout));
}

// A unit square quad over the whole image.
PtexMesh squareMesh() {
    PtexMesh mesh;
    mesh.faceCounts = {4};
    mesh.uvIds = {0, 1, 2, 3};
    mesh.us = {0, 1, 1, 0};
    mesh.vs = {0, 0, 1, 1};
    mesh.vertexIds = {0, 1, 2, 3};
    mesh.vertexCount = 4;
    return mesh;
}

TEST(PtexTest, ChannelsConvertToTheImagesCount) {
    const PtexMesh mesh = squareMesh();
    double covered = 0;
    const std::vector<float> ga = ptexToImage(constantFaces(2, 1, {{51, 102}}), mesh, 2, 2, 4, 0, &covered);
    EXPECT_EQ(covered, 1.0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<float>(ga.begin() + i * 4, ga.begin() + i * 4 + 4),
                  (std::vector<float>{0.2f, 0.2f, 0.2f, 0.4f}));
    const std::vector<float> lum = ptexToImage(constantFaces(3, -1, {{255, 0, 0}}), mesh, 1, 1, 1, 0, nullptr);
    EXPECT_FLOAT_EQ(lum[0], 0.2126f);
    const std::vector<float> rgb = ptexToImage(constantFaces(3, -1, {{0, 51, 255}}), mesh, 1, 1, 4, 0, nullptr);
    EXPECT_EQ(rgb, (std::vector<float>{0.0f, 0.2f, 1.0f, 1.0f}));
    const std::vector<float> wide = ptexToImage(constantFaces(1, -1, {{51}}), mesh, 1, 1, 3, 0, nullptr);
    EXPECT_EQ(wide, (std::vector<float>{0.2f, 0.2f, 0.2f}));
}

TEST(PtexTest, PaintingCoversPadsAndFillsWithTheMean) {
    // A quad over the left half of a 4 × 2 image.
    PtexMesh half = squareMesh();
    half.us = {0, 0.5f, 0.5f, 0};
    double covered = -1;
    const PtexFile white = constantFaces(1, -1, {{255}});
    const std::vector<float> zeroPad = ptexToImage(white, half, 4, 2, 1, 0, &covered);
    EXPECT_GT(covered, 0.0);
    EXPECT_LT(covered, 1.0);
    for (float v : zeroPad) EXPECT_EQ(v, 1.0f) << "uncovered pixels take the mean at once";

    // A quad with a gradient face over the left part: padding copies edges.
    PtexLayout layout;
    layout.faces = {zippedFace(1, 0, {0, 255})};
    layout.constants = {0};
    const PtexFile ramp = parsePtex(buildPtex(layout));
    PtexMesh left = squareMesh();
    left.us = {0, 0.3f, 0.3f, 0};
    const std::vector<float> padded = ptexToImage(ramp, left, 8, 1, 1, 1, &covered);
    EXPECT_EQ(covered, 2.0 / 8.0);
    EXPECT_EQ(padded[2], padded[1]) << "one padding pass copies the one covered neighbour";
    EXPECT_FLOAT_EQ(padded[3], (padded[0] + padded[1] + padded[2]) / 3) << "the rest takes the mean";

    PtexMesh off = squareMesh();
    off.us = {2, 3, 3, 2};
    const std::vector<float> none = ptexToImage(white, off, 3, 3, 2, 4, &covered);
    EXPECT_EQ(covered, 0.0);
    for (float v : none) EXPECT_EQ(v, 0.0f);

    EXPECT_EQ(errorOf([&] {
                  ptexToImage(white, PtexMesh{{4}, {}, {}, {}, {}, 0}, 2, 2, 1, 0, nullptr);
              }),
              "Ptex: the mesh has no UVs");
    EXPECT_EQ(errorOf([&] { ptexToImage(white, half, 0, 2, 1, 0, nullptr); }), "Ptex: bad image size");
    EXPECT_EQ(errorOf([&] { ptexToImage(white, half, 2, 2, 5, 0, nullptr); }), "Ptex: bad image size");
}

TEST(PtexTest, APolygonOfNCornersIsNFaces) {
    // One quad (face 0) and one triangle (subfaces 1, 2, 3).
    PtexMesh mesh;
    mesh.faceCounts = {4, 3};
    mesh.uvIds = {0, 1, 2, 3, 1, 4, 2};
    mesh.us = {0, 0.5f, 0.5f, 0, 1};
    mesh.vs = {0, 0, 1, 1, 0.5f};
    mesh.vertexIds = {0, 1, 2, 3, 1, 4, 2};
    mesh.vertexCount = 5;
    const PtexFile three = constantFaces(1, -1, {{0}, {51}, {102}});
    EXPECT_EQ(errorOf([&] { ptexVertexValues(three, mesh, 1); }),
              "Ptex: the file has 3 faces and the mesh 4 (one per quad, one per corner of other polygons)");
    const PtexFile four = constantFaces(1, -1, {{0}, {51}, {102}, {153}});
    const std::vector<float> values = ptexVertexValues(four, mesh, 1);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_FLOAT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[1], (0.0f + 0.2f) / 2) << "the quad's corner and subface 1";
    EXPECT_FLOAT_EQ(values[4], 0.4f) << "subface 2 starts at the triangle's second corner";
    EXPECT_FLOAT_EQ(values[2], (0.0f + 0.6f) / 2);
    EXPECT_EQ(errorOf([&] { ptexVertexValues(four, mesh, 0); }), "Ptex: bad channel count");
    const std::vector<float> image = ptexToImage(four, mesh, 8, 4, 1, 0, nullptr);
    EXPECT_FLOAT_EQ(image[1 * 8 + 6], 0.4f) << "beside the corner at (1, 0.5) lies subface 2";
}

TEST(PtexTest, AVertexSharedByFourQuadsTakesTheirMean) {
    // A 2 × 2 grid of quads around vertex 4; each face's texels are 2 × 2 so
    // that the corner touching the centre differs per face.
    PtexMesh mesh;
    mesh.vertexCount = 9;
    const int grid[4][4] = {{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}};
    PtexLayout layout;
    for (int q = 0; q < 4; ++q) {
        mesh.faceCounts.push_back(4);
        for (int c = 0; c < 4; ++c) mesh.vertexIds.push_back(grid[q][c]);
        layout.faces.push_back(
            zippedFace(1, 1, {uint8_t(10 * q), uint8_t(10 * q + 1), uint8_t(10 * q + 2), uint8_t(10 * q + 3)}));
        layout.constants.push_back(0);
    }
    const std::vector<float> values = ptexVertexValues(parsePtex(buildPtex(layout)), mesh, 1);
    // The centre is corner 2, 3, 1 and 0 of the four quads: texels 3, 2, 1, 0.
    EXPECT_FLOAT_EQ(values[4], (3 + 12 + 21 + 30) / 255.0f / 4);
    EXPECT_FLOAT_EQ(values[0], 0.0f);
}

}  // namespace
}  // namespace quorvane
