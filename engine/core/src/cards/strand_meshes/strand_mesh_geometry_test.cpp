/*
 * Checks how strand sets and feather layers become meshes, from sampled frames up to faces, UVs
 * and hashes. sampleStrandFrames gives each point of a strand its axes, radius and v; the vertex
 * fill places tube rings or ribbon pairs around those samples, and buildStrandMesh adds faces, UVs
 * and ids on the same vertex layout. Feather layers already hold such samples, so buildLayerMesh
 * starts from them directly. The tests share the small strand and scalp builders at the top. One
 * test also changes the thread count, which is shared state, and sets it back to 0 after each use.
 */
#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/cards/layer_mesh.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/cards/strand_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

// Bends in x and z so that the frames have to turn from point to point. A step above zero keeps
// neighbouring points apart: with step 1, point 2 lies about (0.099, 2, 0.2) from the base.
std::vector<Vec3f> column(const Vec3f& base, int n, float step) {
    std::vector<Vec3f> out;
    for (int i = 0; i < n; ++i) out.push_back(base + Vec3f(0.1f * std::sin(0.7f * i), step * i, 0.05f * i * i));
    return out;
}

StrandMeshSettings tube(int32_t sides) {
    StrandMeshSettings s;
    s.sides = sides;
    return s;
}

StrandMeshSettings ribbon() {
    StrandMeshSettings s;
    s.style = 1;
    return s;
}

// A floor in the xy plane, normal +z, under every root.
ScalpMesh floorMesh() {
    // The corners run counter-clockwise seen from above, which gives the +z normal. There is one
    // triangle, so a root is on this scalp only with face 0, wherever its strand's points lie.
    return ScalpMesh({Vec3f(-50, -50, 0), Vec3f(50, -50, 0), Vec3f(0, 50, 0)}, {ScalpMesh::Triangle{0, 1, 2}});
}

TEST(FeatherLayer, ANewLayerIsEmptyWithSixSides) {
    const FeatherLayer layer;
    // offsets holds one entry more than ids, so even an empty layer has the leading 0. Adding a
    // strand then only needs its end pushed.
    EXPECT_EQ(layer.offsets, (std::vector<uint64_t>{0}));
    EXPECT_TRUE(layer.samples.empty());
    EXPECT_TRUE(layer.ids.empty());
    EXPECT_EQ(layer.sides, 6);
    EXPECT_EQ(layer.groupId, 0);
    const FrameSample zero{};
    EXPECT_EQ(zero.radius, 0.0f);
    EXPECT_EQ(zero.position, Vec3f(0, 0, 0));
}

TEST(SampleStrandFrames, RadiiLengthsAndTheScalpSeed) {
    StrandSet set;
    // The distances along the strand are 0, 1 and 3, so v is 0, 1/3 and 1. It follows length, not
    // point number, which would give 1/2 in the middle.
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1), Vec3f(0, 0, 3)}, {0.1f, 0.1f, 0.1f}, StrandRoot{0, 0.3f, 0.3f});
    // Three equal points make the zero length, and face 5 is past the floor's single triangle.
    set.addStrand(2, {Vec3f(1, 1, 1), Vec3f(1, 1, 1), Vec3f(1, 1, 1)}, {}, StrandRoot{5, 0.3f, 0.3f});
    std::vector<Frame> frames;
    std::vector<float> lengths;
    std::vector<FrameSample> out(3);
    const ScalpMesh floor = floorMesh();

    StrandMeshSettings s;
    // Wider than the strand's own 0.1, so the radius is half of max(0.1, 0.2) = 0.1. Without the
    // minimum it would be 0.05.
    s.minWidth = 0.2f;
    // out is a bare pointer and must have room for one sample per point of the strand; frames and
    // lengths are working buffers that the calls reuse.
    sampleStrandFrames(set, 0, &floor, s, frames, lengths, out.data());
    for (const FrameSample& x : out) EXPECT_FLOAT_EQ(x.radius, 0.1f);  // the minimum wins
    EXPECT_EQ(out[0].v, 0.0f);
    EXPECT_FLOAT_EQ(out[1].v, 1.0f / 3.0f);
    EXPECT_EQ(out[2].v, 1.0f);
    // The strand runs along the floor's normal, so the seed is made
    // perpendicular: what matters is the binormal lies across, unit length.
    EXPECT_NEAR(out[0].binormal.length(), 1.0f, 1e-6f);
    EXPECT_NEAR(dot(out[0].tangent, Vec3f(0, 0, 1)), 1.0f, 1e-6f);

    // A strand of zero length has v 0 everywhere; its root is off the scalp.
    s = StrandMeshSettings{};
    s.widthScale = 3.0f;
    // Strand 1 brought widths with it, so the set's array has to be emptied before the default
    // width applies.
    set.mutableWidths().clear();
    sampleStrandFrames(set, 1, &floor, s, frames, lengths, out.data());
    for (const FrameSample& x : out) {
        EXPECT_EQ(x.v, 0.0f);
        EXPECT_EQ(x.radius, 1.5f);  // no widths: 0.5 x widthScale
    }
}

TEST(SampleStrandFrames, ScalpNormalSeedsTheFirstNormalOnlyForARootOnIt) {
    StrandSet set;
    // Leaning strands so the scalp's normal and the perpendicular differ.
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 1), Vec3f(0, 2, 2)}, {}, StrandRoot{0, 0.2f, 0.2f});
    // Faces -1 and 1 lie just outside the valid range on either side, as the floor has only face
    // 0.
    set.addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 1, 1), Vec3f(0, 2, 2)}, {}, StrandRoot{-1, 0.2f, 0.2f});
    set.addStrand(3, {Vec3f(0, 0, 0), Vec3f(0, 1, 1), Vec3f(0, 2, 2)}, {}, StrandRoot{1, 0.2f, 0.2f});
    const ScalpMesh floor = floorMesh();
    std::vector<Frame> frames;
    std::vector<float> lengths;
    std::vector<FrameSample> onScalp(3), off(3), past(3), none(3);
    sampleStrandFrames(set, 0, &floor, {}, frames, lengths, onScalp.data());
    sampleStrandFrames(set, 1, &floor, {}, frames, lengths, off.data());
    sampleStrandFrames(set, 2, &floor, {}, frames, lengths, past.data());
    sampleStrandFrames(set, 0, nullptr, {}, frames, lengths, none.data());
    // Seeded by +z and made perpendicular to (0, 1, 1): the binormal lies along x.
    EXPECT_NEAR(onScalp[0].binormal.x, 1.0f, 1e-5f);
    // Exact equality is meant: a root off the scalp must give the same normals as no scalp at all,
    // not just close ones.
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(off[j].normal, none[j].normal);
        EXPECT_EQ(past[j].normal, none[j].normal);
    }
    // Shows that the scalp does change the seed; if both seeds gave the same normal, the checks
    // above could not tell the cases apart.
    EXPECT_GT((onScalp[0].normal - none[0].normal).length(), 0.1f);
}

// A tube has points x ring + 1 vertices, the last being the tip: 5 x 4 + 1 = 21. A ribbon has two
// per point and no tip: 5 x 2 = 10. A tube of 2 sides is raised to 3, so tube(2) gives 5 x 3 + 1 =
// 16, just like tube(3).
TEST(StrandMeshLayout, VertexCountsOfTubesAndRibbons) {
    StrandSet set;
    set.addStrand(1, column(Vec3f(0, 0, 0), 5, 1.0f));
    struct Case {
        StrandMeshSettings settings;
        uint64_t vertices;
        int32_t ring;
    };
    StrandMeshSettings sides2 = tube(2), odd = tube(4);
    odd.style = 7;  // anything but 1 is a tube
    for (const Case& c : {Case{tube(4), 21, 4}, Case{sides2, 16, 3}, Case{tube(3), 16, 3}, Case{ribbon(), 10, 2},
                          Case{odd, 21, 4}, Case{tube(6), 31, 6}}) {
        SCOPED_TRACE(c.vertices);
        EXPECT_EQ(strandMeshRingSize(c.settings), c.ring);
        EXPECT_EQ(strandMeshVertexCount(set, c.settings), c.vertices);
        EXPECT_EQ(buildStrandMesh(set, nullptr, c.settings).positions.size(), c.vertices);
    }
    EXPECT_EQ(strandMeshVertexCount(StrandSet(), tube(4)), 0u);
    // The arguments are the point count and the ring size. Fewer than two points span no segment,
    // so they give no vertices, not even a tip.
    EXPECT_EQ(strandVertexCount(1, 4), 0u);
    EXPECT_EQ(strandVertexCount(0, 2), 0u);
}

TEST(StrandMeshLayout, TubeVerticesAroundTheFrame) {
    StrandSet set;
    // Width 0.5 gives the radius 0.25 used below, and two rings of four plus the tip make the 9
    // vertices.
    set.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 2, 0)}, {0.5f, 0.5f});
    const StrandMeshSettings s = tube(4);
    std::vector<Vec3f> v(strandMeshVertexCount(set, s));
    // Writes through a bare pointer, so v must be sized with strandMeshVertexCount for the same
    // settings first.
    buildStrandMeshVertices(set, nullptr, s, v.data());
    ASSERT_EQ(v.size(), 9u);
    std::vector<Frame> frames;
    std::vector<float> lengths;
    std::vector<FrameSample> samples(2);
    sampleStrandFrames(set, 0, nullptr, s, frames, lengths, samples.data());
    // Vertex 0 of a point lies along the binormal, vertex 1 along the normal.
    EXPECT_NEAR((v[0] - samples[0].binormal * 0.25f).length(), 0.0f, 1e-6f);
    EXPECT_NEAR((v[1] - samples[0].normal * 0.25f).length(), 0.0f, 1e-6f);
    // Four sides place a vertex at each quarter turn, so vertex 2 lies opposite vertex 0; hence
    // the plus sign.
    EXPECT_NEAR((v[2] + samples[0].binormal * 0.25f).length(), 0.0f, 1e-6f);
    EXPECT_EQ(v[8], Vec3f(0, 2, 0));  // the tip
}

// Mixed lengths, short strands and enough strands for several blocks.
StrandSet manyStrands(std::size_t count) {
    StrandSet set;
    for (std::size_t i = 0; i < count; ++i) {
        // Index 3 and each 17th after it get a single point and so no vertices; the rest have 2 to
        // 7 points. With such uneven sizes, a wrong vertex offset for one strand shows up in those
        // after it.
        const int n = i % 17 == 3 ? 1 : static_cast<int>(2 + i % 6);
        std::vector<float> widths(static_cast<std::size_t>(n), 0.01f * static_cast<float>(1 + i % 5));
        const float x = static_cast<float>(i % 20) - 10.0f, y = static_cast<float>(i / 20) - 10.0f;
        set.addStrand(1000 + i, column(Vec3f(x, y, 0), n, 0.3f), widths,
                      StrandRoot{0, 0.1f + 0.001f * static_cast<float>(i % 100), 0.2f});
    }
    return set;
}

TEST(StrandMeshLayout, TheFillAgreesWithTheMeshBitForBitOnAnyThreadCount) {
    const StrandSet set = manyStrands(300);
    const ScalpMesh floor = floorMesh();
    for (const StrandMeshSettings& s : {tube(5), ribbon(), tube(3)}) {
        const StrandMeshGeometry mesh = buildStrandMesh(set, &floor, s);
        // Has to stop the test on a mismatch: the fill writes strandMeshVertexCount vertices into
        // buffers sized from the mesh.
        ASSERT_EQ(mesh.positions.size(), strandMeshVertexCount(set, s));
        std::vector<Vec3f> all(mesh.positions.size()), one(mesh.positions.size());
        buildStrandMeshVertices(set, &floor, s, all.data());
        // The setting outlasts the call. Without the return to 0 below, the first fill for the
        // next style would also run on one thread, and comparing the two would show nothing.
        setThreadCount(1);
        buildStrandMeshVertices(set, &floor, s, one.data());
        setThreadCount(0);
        // Comparing bytes also catches a difference in the last bit or a -0 in place of 0, which a
        // tolerance or == would let through.
        EXPECT_EQ(std::memcmp(all.data(), mesh.positions.data(), all.size() * sizeof(Vec3f)), 0);
        EXPECT_EQ(std::memcmp(all.data(), one.data(), all.size() * sizeof(Vec3f)), 0);
    }
}

TEST(StrandMeshLayout, ShortRootsMeanNoScalp) {
    StrandSet set = manyStrands(10);
    // Leaves nine roots for ten strands. The scalp is then dropped for the whole set, not just for
    // the strand without a root, so the mesh equals the one built with no scalp.
    set.mutableRoots().pop_back();
    const ScalpMesh floor = floorMesh();
    EXPECT_EQ(usableScalp(set, &floor), nullptr);
    const StrandMeshGeometry with = buildStrandMesh(set, &floor, ribbon());
    const StrandMeshGeometry without = buildStrandMesh(set, nullptr, ribbon());
    EXPECT_EQ(with.positions, without.positions);
    EXPECT_EQ(usableScalp(manyStrands(3), &floor), &floor);
    EXPECT_EQ(usableScalp(manyStrands(3), nullptr), nullptr);
    const ScalpMesh empty;
    EXPECT_EQ(usableScalp(manyStrands(3), &empty), nullptr);
}

TEST(StrandMeshGeometry, ShortStrandsKeepLaterStrandIndices) {
    StrandSet set;
    set.addStrand(10, column(Vec3f(0, 0, 0), 3, 1.0f));
    // One point gives no geometry, so curveCount is 2, yet the ids stay positions in the set: 0
    // and 2, not 0 and 1.
    set.addStrand(11, {Vec3f(5, 0, 0)});
    set.addStrand(12, column(Vec3f(9, 0, 0), 2, 1.0f));
    const StrandMeshGeometry mesh = buildStrandMesh(set, nullptr, ribbon());
    EXPECT_EQ(mesh.curveCount, 2u);
    EXPECT_EQ(mesh.faceCurveIds, (std::vector<int32_t>{0, 0, 2}));
    // Strand 0 has three points and so vertices 0 to 5; strand 2 follows at vertex 6 with no gap
    // for the strand between them.
    EXPECT_EQ(mesh.vertexCurveIds, (std::vector<float>{0, 0, 0, 0, 0, 0, 2, 2, 2, 2}));
    // Ribbon quads: (row j-1, slot 0), (j, 0), (j, 1), (j-1, 1).
    EXPECT_EQ(mesh.faceIndices, (std::vector<int32_t>{0, 2, 3, 1, 2, 4, 5, 3, 6, 8, 9, 7}));
    EXPECT_TRUE(mesh.strandU.empty());
}

TEST(StrandMeshGeometry, StrandUVsGiveEachStrandItsCell) {
    StrandSet set;
    for (uint64_t i = 0; i < 5; ++i) set.addStrand(i, column(Vec3f(static_cast<float>(i), 0, 0), 3, 1.0f));
    StrandMeshSettings s = ribbon();
    s.strandUVs = true;
    const StrandMeshGeometry mesh = buildStrandMesh(set, nullptr, s);
    ASSERT_EQ(mesh.strandU.size(), mesh.us.size());
    ASSERT_EQ(mesh.strandV.size(), mesh.vs.size());
    // 5 strands: a 3 x 3 grid, strand 4 in cell (1, 1); ribbon u is 0 or 1.
    std::size_t corner = 0;
    bool sawStrand4 = false;
    for (std::size_t f = 0; f < mesh.faceSizes.size(); ++f) {
        // The loop header advances corner even on continue, which keeps it in step with uvIndices
        // while faces of other strands are passed over.
        for (int32_t k = 0; k < mesh.faceSizes[f]; ++k, ++corner) {
            if (mesh.faceCurveIds[f] != 4) continue;
            sawStrand4 = true;
            const std::size_t p = static_cast<std::size_t>(mesh.uvIndices[corner]);
            // Cells are 1/3 wide with a margin of 5% of a cell on each side, so column 1 runs from
            // (1 + 0.05) / 3 = 0.35 to (1 + 0.95) / 3 = 0.65.
            EXPECT_FLOAT_EQ(mesh.strandU[p], mesh.us[p] == 0.0f ? 0.35f : 0.65f);
            EXPECT_GE(mesh.strandV[p], 1.0f / 3.0f + 0.05f / 3.0f - 1e-6f);
            EXPECT_LE(mesh.strandV[p], 2.0f / 3.0f - 0.05f / 3.0f + 1e-6f);
        }
    }
    // Keeps the test from passing merely because no face belonged to strand 4.
    EXPECT_TRUE(sawStrand4);
}

TEST(StrandMeshTopologyHash, FacesAndUsAloneDecide) {
    const StrandSet set = manyStrands(20);
    StrandMeshSettings base = tube(3);
    const uint64_t h = strandMeshTopologyHash(set, base);
    StrandMeshSettings wider = base;
    // Widths only move vertices, so a change to them must leave the hash alone, as must the moved
    // point further down.
    wider.widthScale = 4.0f;
    wider.minWidth = 0.3f;
    EXPECT_EQ(strandMeshTopologyHash(set, wider), h);
    EXPECT_EQ(strandMeshTopologyHash(set, tube(2)), h);  // both ring size 3
    EXPECT_NE(strandMeshTopologyHash(set, ribbon()), h);
    StrandMeshSettings uvs = base;
    uvs.strandUVs = true;
    EXPECT_NE(strandMeshTopologyHash(set, uvs), h);
    StrandSet moved = set;
    moved.mutablePositions()[0] = Vec3f(9, 9, 9);
    EXPECT_EQ(strandMeshTopologyHash(moved, base), h);
    // The added strand 20 has a single point (20 % 17 = 3) and so no faces, but the hash still
    // tells the two sets apart.
    EXPECT_NE(strandMeshTopologyHash(manyStrands(21), base), h);
    // Pinned: the seed, ring size 3, no UVs, no strands.
    uint64_t empty = hashCombine(hashCombine(hashCombine(0xb8ac3b29ad7f9d94ull, 3), 0), 0);
    // Spelling out the value catches a changed seed or order of combining, which the comparisons
    // above would not notice.
    EXPECT_EQ(strandMeshTopologyHash(StrandSet(), base), empty);
}

TEST(LayerMesh, TubeRibbonAndEmptyLayers) {
    EXPECT_EQ(buildLayerMesh({}).curveCount, 0u);
    // Null entries and layers without strands add nothing and must not stop the build.
    EXPECT_TRUE(buildLayerMesh({nullptr, std::make_shared<const FeatherLayer>()}).positions.empty());

    auto layer = std::make_shared<FeatherLayer>();
    for (int j = 0; j < 3; ++j) {
        FrameSample s{};
        s.position = Vec3f(0, static_cast<float>(j), 0);
        s.tangent = Vec3f(0, 1, 0);
        s.normal = Vec3f(1, 0, 0);
        // Equals cross(tangent, normal), the same handedness as the frames sampled from strands.
        s.binormal = Vec3f(0, 0, -1);
        s.radius = 0.1f;
        s.v = 0.5f * static_cast<float>(j);
        layer->samples.push_back(s);
    }
    // offsets already holds 0, so the end 3 gives the one strand samples 0 to 2.
    layer->offsets.push_back(3);
    layer->ids.push_back(7);
    layer->groupId = 3;
    // Three points with six sides give 3 x 6 + 1 = 19 positions. The UVs repeat the seam, so there
    // are 3 x 7 + 1 = 22 of them. Two bands of 6 quads and 6 tip triangles make 18 faces with 12 x
    // 4 + 6 x 3 = 66 corners.
    const LayerMesh tube6 = buildLayerMesh({layer});
    EXPECT_EQ(tube6.positions.size(), 19u);
    EXPECT_EQ(tube6.us.size(), 22u);
    EXPECT_EQ(tube6.faceSizes.size(), 18u);
    EXPECT_EQ(std::count(tube6.faceSizes.begin(), tube6.faceSizes.end(), 3), 6);
    EXPECT_EQ(tube6.faceIndices.size(), 66u);
    EXPECT_EQ(tube6.uvIndices.size(), 66u);
    EXPECT_EQ(tube6.vertexGroupIds.front(), 3.0f);
    EXPECT_EQ(tube6.faceCurveIds.front(), 7);
    EXPECT_EQ(tube6.us[6], 1.0f);  // the seam's u repeated
    EXPECT_EQ(tube6.us.back(), 0.5f);

    // In a layer, fewer than 3 sides mean a ribbon, unlike strand meshes, where a tube of 2 sides
    // becomes one of 3. Three points give 3 x 2 = 6 vertices and two quads.
    for (int32_t sides : {0, 1, 2}) {
        auto flat = std::make_shared<FeatherLayer>(*layer);
        flat->sides = sides;
        const LayerMesh r = buildLayerMesh({flat});
        EXPECT_EQ(r.positions.size(), 6u);
        EXPECT_EQ(r.faceSizes, (std::vector<int32_t>{4, 4}));
        EXPECT_EQ(r.us.size(), 6u);
    }

    // Ids of a second layer start past the first's span; non-positive ids take the base.
    auto zero = std::make_shared<FeatherLayer>(*layer);
    zero->ids = {-5};
    // With 18 faces per layer, faces 0, 18 and 36 are the first of each. The first layer has base
    // 0 and keeps id 7, then moves the base to 4194304. The id -5 takes that base as it stands,
    // and the third layer adds its 7 to it.
    const LayerMesh two = buildLayerMesh({layer, zero, layer});
    EXPECT_EQ(two.curveCount, 3u);
    EXPECT_EQ(two.faceCurveIds[0], 7);
    EXPECT_EQ(two.faceCurveIds[18], 4194304);
    EXPECT_EQ(two.faceCurveIds[36], 4194304 + 7);  // the -5 layer moved nothing on
}

TEST(LayerMesh, DamagedOffsetsMeshNothing) {
    auto layer = std::make_shared<FeatherLayer>();
    layer->samples.resize(3);
    // A layer is meshed only if offsets has one entry more than ids and stays within samples;
    // otherwise the whole layer is left out, so that nothing past the samples is read.
    layer->offsets = {0, 9};  // past the samples
    layer->ids = {1};
    EXPECT_EQ(buildLayerMesh({layer}).curveCount, 0u);
    layer->offsets = {0};  // an id without its offsets entry
    EXPECT_EQ(buildLayerMesh({layer}).curveCount, 0u);
}

TEST(FeatherShaftColors, ShaftColoursByFeatherId) {
    StrandSet set;
    for (int i = 0; i < 3; ++i) set.addStrand(i, column(Vec3f(static_cast<float>(i), 0, 0), 3, 1.0f));
    LayerMesh mesh;
    mesh.positions.resize(4);
    // The fourth vertex has no id to look up and so takes the fallback colour.
    mesh.vertexCurveIds = {2.0f, 2.0f, 7.0f};  // shorter than the vertices
    const Vec3f grey(0.5f, 0.5f, 0.5f);
    EXPECT_EQ(featherShaftColors(set, mesh, grey), std::vector<Vec3f>(4, grey));
    // A value of 0.5 already counts as a shaft and 0 does not, so vertex 2 stays grey although its
    // id 7 matches strand 2. Feather ids are rounded to the nearest whole number before they are
    // matched.
    set.addStrandChannel("isShaft", 0.0f) = {0.5f, 1.0f, 0.0f};
    set.addStrandChannel("featherId", 0.0f) = {2.4f, 1.6f, 7.0f};
    EXPECT_EQ(featherShaftColors(set, mesh, grey), std::vector<Vec3f>(4, grey));  // no colours yet
    set.addStrandChannel("colorR", 0.0f) = {1.0f, 0.0f, 0.3f};
    set.addStrandChannel("colorG", 0.0f) = {0.0f, 1.0f, 0.3f};
    set.addStrandChannel("colorB", 0.0f) = {0.0f, 0.0f, 0.3f};
    // 2.4 and 1.6 share key 2 and the later shaft wins; strand 2 is no shaft.
    EXPECT_EQ(featherShaftColors(set, mesh, grey), (std::vector<Vec3f>{Vec3f(0, 1, 0), Vec3f(0, 1, 0), grey, grey}));
}

TEST(LayerGroupNames, GroupedNamedLayersOnlyAndTheFirstNameWins) {
    auto layer = [](int32_t id, const char* name) {
        auto l = std::make_shared<FeatherLayer>();
        l->groupId = id;
        l->groupName = name;
        return std::shared_ptr<const FeatherLayer>(l);
    };
    // Ids of 0 and below, null layers and empty names are dropped. Two layers share id 2, and the
    // first one's "b" stays.
    const std::vector<std::shared_ptr<const FeatherLayer>> layers = {
        layer(0, "ungrouped"), layer(-3, "negative"), nullptr, layer(2, "b"), layer(4, ""), layer(2, "later"),
        layer(1, "a")};
    EXPECT_EQ(layerGroupNames(layers), (std::map<int32_t, std::string>{{1, "a"}, {2, "b"}}));
    EXPECT_TRUE(layerGroupNames({}).empty());
}

}  // namespace
}  // namespace quorvane
