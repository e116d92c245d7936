/*
 * Runs the Clearance kernel on strands over a flat skin at z = 0 and reads the moved points back.
 * A test fills a ClearRig, changes look or the tables as it needs, then calls run(), which packs
 * the bindings, binds every array as a view and dispatches groups of 64 strands. The kernel edits
 * out in place and copies the result to kept unless the look says not. The skin is asked about
 * through the field tables in gAux2, through walk tables appended behind them for a deformed skin,
 * or through a host record entered in the HostTable. One Skin is built for the whole program and
 * shared by the rigs.
 */
#include "kernels.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

// Buffers and several Look fields are 32-bit words, so floats travel through them as their bit
// patterns; a cast would convert the value instead.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Owns nothing and counts 4 bytes an element, so T must be a 4-byte type and the vector must not
// grow while the view is in use.
template <typename T>
BufferView view(std::vector<T>& v) {
    BufferView b;
    b.words = reinterpret_cast<uint32_t*>(v.data());
    b.bytes = v.size() * 4;
    return b;
}

// Serves both as the look's target height and as the height the tables are baked for.
constexpr float kTarget = 0.01f;

// The skin z = 0 over [-1, 1]^2, as field tables, a mesh and a collider.
struct Skin {
    std::shared_ptr<const ScalpMesh> mesh = quorvane::testing::plane(-1.0f, 1.0f, 8);
    MeshDistanceField field{mesh, 1.0f / 64.0f, 0.125f, 4};
    std::shared_ptr<const std::vector<uint32_t>> tables = field.kernelData(kTarget, 0.1f);
};

const Skin& skin() {
    // Built on first use and then kept, since baking the field for each test would be wasted work.
    static const Skin s;
    return s;
}

// Strands with their interpolated points in gOut, bound to one guide each,
// dispatched straight onto the Clearance kernel's range entry.
struct ClearRig {
    Look look{};
    std::vector<uint32_t> counts, offsets, aux0, aux1;
    std::vector<float> data, out, kept, ramps = std::vector<float>(4, 0.0f);
    // A copy, because tests append walk tables to it or replace it, and the shared skin must stay
    // as it is.
    std::vector<uint32_t> aux2 = *skin().tables;
    HostTable hosts;

    ClearRig() {
        look.gValue[1] = kTarget;
        look.gValue[2] = 0.05f;      // maxDepth
        // The kernel reads this word back with floatOf, so it holds the float's bits.
        look.gFlag[2] = bits(0.1f);  // searchRadius
        look.gValue2[0] = 0.02f;     // ease
        look.gAux[0] = 1;
        // Guide 0 unchanged, guide 1 changed.
        aux1 = {0, 0, bits(1.0f), bits(1.0f), bits(1.0f), 0, 0, 0, 0, 0, bits(1.0f), bits(1.0f), bits(1.0f), 1, 0, 0};
    }

    void addStrand(const std::vector<Vec3f>& points, float nearest2 = 0.0f, uint32_t guide = 0,
                   uint32_t startVertex = 0xFFFFFFFFu, Vec3f normal = Vec3f(0, 0, 1)) {
        counts.push_back(static_cast<uint32_t>(points.size()));
        for (const Vec3f& p : points) out.insert(out.end(), {p.x, p.y, p.z});
        data.insert(data.end(), {normal.x, normal.y, normal.z, 0.0f});
        // The kernel takes the w of the strand's data as the bits of its start vertex. Copying the
        // bytes over the 0 just pushed keeps the index exact; 0xFFFFFFFF means no vertex to start
        // from.
        std::memcpy(&data.back(), &startVertex, 4);
        // The first header word stays 0 until run() knows where the strand's record lies.
        aux0.insert(aux0.end(), {0, bits(nearest2)});
        guides.push_back(guide);
    }

    // Returns a copy of out after one dispatch. out itself is changed, so a second call would walk
    // points that were already lifted.
    std::vector<float> run(bool parallel = false) {
        // Headers first, then one record per strand.
        const uint32_t strands = static_cast<uint32_t>(counts.size());
        std::vector<uint32_t> words(aux0.begin(), aux0.end());
        for (uint32_t s = 0; s < strands; ++s) {
            // Count 1 in the low bits, the place of the record from bit 6 up. With two strands the
            // headers fill words 0 to 3, so the records land at 4 and 5 and the headers become 1 |
            // 4 << 6 = 257 and 1 | 5 << 6 = 321. The size has to be read before the record is
            // pushed.
            words[2 * s] = 1u | static_cast<uint32_t>(words.size()) << 6;
            words.push_back(guides[s] | 65535u << 16);
        }
        // Running sums with one entry more than there are strands: counts 5 and 1 give 0, 5, 6,
        // and strand s owns the points from offsets[s] up to offsets[s + 1].
        offsets = {0};
        for (uint32_t c : counts) offsets.push_back(offsets.back() + c);
        // A test may fill kept beforehand at the right size. Otherwise it gets -7, which no strand
        // here has as a coordinate, so untouched floats can be told apart.
        if (kept.size() != out.size()) kept.assign(out.size(), -7.0f);
        look.gStrandCount = strands;
        // Rounded up, so that 65 strands make 2 groups and a last, partly filled group still runs.
        const uint32_t groups = (strands + 63) / 64;
        look.gDispatch[0] = groups;
        KernelArgs a;
        a.look = &look;
        a.gOffsets = view(offsets);
        a.gStrandData = view(data);
        a.gRamps = view(ramps);
        a.gAux0 = view(words);
        a.gAux1 = view(aux1);
        a.gAux2 = view(aux2);
        a.gOut = view(out);
        a.gOut3 = view(kept);
        a.hosts = &hosts;
        const KernelRange clearance = kernel::builtinCpuKernel(kClearance);
        if (parallel) {
            parallelRange(
                0, groups,
                [&](std::size_t g) {
                    // One group per call, so that groups can land on different workers. A strand
                    // writes only its own points in out and kept, which lets the groups share the
                    // buffers.
                    GroupRange r;
                    r.x0 = static_cast<uint32_t>(g);
                    r.x1 = static_cast<uint32_t>(g + 1);
                    r.y1 = r.z1 = 1;
                    clearance(a, r);
                },
                1);
        } else {
            GroupRange r;
            r.x1 = groups;
            r.y1 = r.z1 = 1;
            clearance(a, r);
        }
        return out;
    }
    std::vector<uint32_t> guides;
};

// Point 0 is the root, which the kernel never moves, as its walk starts at point 1.
std::vector<Vec3f> strandAlongX(float x0, float z, uint32_t n, float step = 0.02f) {
    std::vector<Vec3f> p;
    for (uint32_t i = 0; i < n; ++i) p.emplace_back(x0 + step * i, 0.1f, z);
    return p;
}

Vec3f pointOf(const std::vector<float>& v, uint32_t i) { return Vec3f(v[3 * i], v[3 * i + 1], v[3 * i + 2]); }

TEST(ClearanceKernel, AStrandAboveTheTargetIsUnchangedAndKept) {
    ClearRig rig;
    rig.addStrand(strandAlongX(0.0f, 0.05f, 6));
    const std::vector<float> before = rig.out;
    EXPECT_EQ(rig.run(), before);
    // The copy to kept is made even when no point moved.
    EXPECT_EQ(rig.kept, before);
}

TEST(ClearanceKernel, ADipIsLiftedAndLaterPointsKeepTheirLengths) {
    ClearRig rig;
    std::vector<Vec3f> p = strandAlongX(0.0f, 0.03f, 8);
    p[3].z = 0.002f;
    rig.addStrand(p);
    const std::vector<float> out = rig.run();
    // The first push, to 0.01, shortens the segment from about 0.0344 to 0.0283. Stretching it
    // back to length sinks the point to about 0.0057, and the next rounds reach about 0.0081 and
    // 0.0093. The fourth push is kept as it lands, hence the height at the target and a segment
    // into point 3 that is not checked for length.
    EXPECT_NEAR(out[3 * 3 + 2], kTarget, 1e-4f);
    // Exactly equal, because points are stored only from the first lift on.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pointOf(out, i), p[i]) << i;
    // Every segment from the lifted point on keeps its interpolated length,
    // and the strand eases back toward its path.
    for (uint32_t i = 4; i < 8; ++i) {
        EXPECT_NEAR((pointOf(out, i) - pointOf(out, i - 1)).length(), (p[i] - p[i - 1]).length(), 1e-6f) << i;
        EXPECT_GE(out[3 * i + 2], kTarget - 1e-5f);
    }
    // The sideways part of the lift shrinks by ease / (ease + length) per segment: with both at
    // 0.02, half of it is left.
    EXPECT_LT(std::fabs(out[3 * 7 + 2] - p[7].z), std::fabs(out[3 * 4 + 2] - p[4].z));
    EXPECT_EQ(rig.kept, out);
}

TEST(ClearanceKernel, NoEaseOverCoincidentPointsKeepsTheStrandFinite) {
    ClearRig rig;
    // With ease 0 and a segment of length 0 the kept share would be 0 / 0; the kernel takes 0
    // there, or NaN would run down the rest of the strand.
    rig.look.gValue2[0] = 0.0f;
    std::vector<Vec3f> p = strandAlongX(0.0f, 0.03f, 6);
    p[2].z = 0.002f;
    p[4] = p[3];  // a segment of length 0 after the lift
    rig.addStrand(p);
    const std::vector<float> out = rig.run();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float f) { return std::isfinite(f); }));
    // A wanted length of 0 puts the point right on the one before it.
    EXPECT_EQ(pointOf(out, 4), pointOf(out, 3));
}

TEST(ClearanceKernel, TheFourthPushIsKeptWithoutRespacing) {
    // Straight down into the skin: each re-spaced lift lands where it began,
    // so after three lifts the fourth push stands.
    ClearRig rig;
    // The segment is 0.08 long and points straight down. A push of 0.04 brings the tip to 0.01,
    // and restoring the length takes it back to -0.03, so no round gets nearer than the one
    // before.
    rig.addStrand({Vec3f(0.1f, 0.1f, 0.05f), Vec3f(0.1f, 0.1f, -0.03f)});
    const std::vector<float> out = rig.run();
    EXPECT_NEAR(out[5], kTarget, 1e-4f);
    EXPECT_NEAR(out[3], 0.1f, 1e-5f);
}

TEST(ClearanceKernel, StrandsThatDoNotWalkAreLeftAlone) {
    ClearRig rig;
    rig.look.gValue[0] = 1.0f;  // limitDistance
    std::vector<Vec3f> dip = strandAlongX(0.0f, 0.03f, 5);
    dip[2].z = 0.0f;
    rig.addStrand(dip, 4.0f);                                  // influence 0
    rig.addStrand({Vec3f(0.1f, 0.1f, 0.0f)});                  // one point
    rig.addStrand(dip, 0.0f, 0, 0xFFFFFFFFu, Vec3f(0, 0, 0));  // no root normal
    rig.addStrand(dip);                                        // walks
    const std::vector<float> before = rig.out;
    const std::vector<float> out = rig.run();
    // The first three strands have 5 + 1 + 5 points, which makes 33 floats.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 33, before.begin()));
    // The last strand has the same dip and does get lifted, so the others stayed for the reasons
    // given beside them and not for want of a push.
    EXPECT_NE(out, before);
    // A strand that does not walk returns before the copy to kept, so its place there still holds
    // the fill.
    EXPECT_TRUE(std::all_of(rig.kept.begin(), rig.kept.begin() + 33, [](float f) { return f == -7.0f; }));
}

TEST(ClearanceKernel, InfluenceZeroWithAnEdgeTubeWalksAtTargetZero) {
    ClearRig rig;
    rig.look.gValue[0] = 1.0f;
    // A tube table with K = 2, no tubes, the strand leaning toward tube 0.
    rig.look.gAux[2] = static_cast<uint32_t>(rig.aux1.size());
    rig.aux1.insert(rig.aux1.end(), {2, 0, static_cast<uint32_t>(-1), 0, 0, 0, 0, 0, bits(0.5f), 0});
    std::vector<Vec3f> p = strandAlongX(0.0f, 0.005f, 5);
    p[2].z = -0.004f;
    // The squared distance 4 is past the limit of 1, so influence is 0 and the target becomes 0.01
    // * 0 = 0. The edge alone makes the strand walk.
    rig.addStrand(p, 4.0f);
    const std::vector<float> out = rig.run();
    EXPECT_EQ(pointOf(out, 1), p[1]);  // above the skin, under the clearance: stays
    // Lifted onto the skin itself, not to the clearance above it.
    EXPECT_NEAR(out[3 * 2 + 2], 0.0f, 1e-4f);

    // A table of one ring counts as none: no edge, no walk.
    ClearRig one;
    one.look.gValue[0] = 1.0f;
    one.look.gAux[2] = static_cast<uint32_t>(one.aux1.size());
    one.aux1.insert(one.aux1.end(), {1, 0, static_cast<uint32_t>(-1), 0, 0, 0, 0, 0, bits(0.5f), 0});
    one.addStrand(p, 4.0f);
    const std::vector<float> before = one.out;
    EXPECT_EQ(one.run(), before);
}

TEST(ClearanceKernel, KeptResultsAreCopiedBackWhenNoGuideChanged) {
    ClearRig rig;
    // Makes the kernel look at word 5 of each bound guide's record and take the kept result when
    // all of them are 0.
    rig.look.gFlag2[1] = 1;
    std::vector<Vec3f> dip = strandAlongX(0.0f, 0.03f, 4);
    dip[2].z = 0.0f;
    rig.addStrand(dip, 0.0f, 0);  // guide 0: unchanged
    rig.addStrand(dip, 0.0f, 1);  // guide 1: changed
    // Two strands of four points, 24 floats. The size matches out, so run() leaves the 5s in
    // place.
    rig.kept.assign(24, 5.0f);
    const std::vector<float> out = rig.run();
    // The strand's own dip at height 0 is overwritten by the kept 5s, which shows that it was not
    // walked again.
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 12, [](float f) { return f == 5.0f; }));
    EXPECT_NEAR(out[12 + 3 * 2 + 2], kTarget, 1e-4f);
    EXPECT_TRUE(std::equal(out.begin() + 12, out.end(), rig.kept.begin() + 12));
}

TEST(ClearanceKernel, NoKeptResultBufferIsWrittenWhenThereIsNone) {
    ClearRig rig;
    // The rig still binds kept, so a stray write would replace its -7s.
    rig.look.gFlag2[3] = 1;
    rig.addStrand(strandAlongX(0.0f, 0.05f, 3));
    rig.run();
    EXPECT_TRUE(std::all_of(rig.kept.begin(), rig.kept.end(), [](float f) { return f == -7.0f; }));
}

// Walk tables over a chain of vertices along x at z = 0, each joined to its
// neighbours; `kinds` per vertex, all frames the identity.
std::vector<uint32_t> chainWalk(uint32_t n, const std::vector<uint32_t>& kinds, const std::vector<uint32_t>& seeds,
                                float reach) {
    // Eight header words, then points, starts, neighbour list, frames and seeds, with places
    // counted from the start of these tables because the kernel adds walkAt itself. For n = 100
    // that gives points at 8, starts at 308, the list of 198 at 409, frames at 607 and seeds at
    // 3107.
    const uint32_t pointsAt = 8, startsAt = pointsAt + 3 * n, listAt = startsAt + n + 1;
    std::vector<uint32_t> list, starts{0};
    for (uint32_t v = 0; v < n; ++v) {
        if (v > 0) list.push_back(v - 1);
        if (v + 1 < n) list.push_back(v + 1);
        // The neighbours of v lie from starts[v] up to starts[v + 1], so starts needs n + 1
        // entries, the first being 0.
        starts.push_back(static_cast<uint32_t>(list.size()));
    }
    const uint32_t framesAt = listAt + static_cast<uint32_t>(list.size());
    const uint32_t seedsAt = framesAt + 25 * n;
    std::vector<uint32_t> w{
        n, pointsAt, startsAt, listAt, framesAt, seedsAt, static_cast<uint32_t>(seeds.size()), bits(reach)};
    for (uint32_t v = 0; v < n; ++v)
        for (float f : {-0.99f + 0.019f * v, 0.1f, 0.0f}) w.push_back(bits(f));
    w.insert(w.end(), starts.begin(), starts.end());
    w.insert(w.end(), list.begin(), list.end());
    for (uint32_t v = 0; v < n; ++v) {
        // 25 words a vertex: its kind, then origin and three axes on the deformed skin, then the
        // same four vectors in the rest pose. The kernel indexes them by fixed positions, so the
        // order matters.
        w.push_back(kinds[v]);
        for (int frame = 0; frame < 2; ++frame)
            for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f})
                w.push_back(bits(f));
    }
    w.insert(w.end(), seeds.begin(), seeds.end());
    return w;
}

TEST(ClearanceKernel, ADescentPastSixtyFourScansFallsBackToTheSeeds) {
    // 100 vertices; vertex 64 would not push (kind 2, no host), vertex 99
    // pushes (kind 1). The point lies by vertex 99.
    std::vector<uint32_t> kinds(100, 2);
    kinds[99] = 1;
    // Each scan moves one vertex along the chain. From 40 the descent makes 59 moves to vertex 99
    // and settles on the 60th scan. From 0 it stands at 64 when its 64 scans run out; that place
    // is dropped and the nearest seed taken instead, or no vertex at all when there are no seeds.
    // Without a cursor the seeds are asked at once.
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> seeds;
        bool lifted;
    } cases[] = {
        {"settles within 64 scans", 40, {}, true},
        {"falls back to the seed", 0, {99}, true},
        {"falls back, no seeds", 0, {}, false},
        {"no cursor, seed", 0xFFFFFFFFu, {99}, true},
    };
    for (const Case& c : cases) {
        ClearRig rig;
        // The walk tables start where the field tables end, so the size is read before the insert.
        // A place of 0 would mean that the skin is not deformed.
        rig.look.gFlag2[2] = static_cast<uint32_t>(rig.aux2.size());
        const std::vector<uint32_t> walk = chainWalk(100, kinds, c.seeds, 0.05f);
        rig.aux2.insert(rig.aux2.end(), walk.begin(), walk.end());
        const float x = -0.99f + 0.019f * 99;
        rig.addStrand({Vec3f(x, 0.1f, 0.05f), Vec3f(x, 0.1f, 0.004f)}, 0.0f, 0, c.start);
        const std::vector<float> out = rig.run();
        if (c.lifted)
            EXPECT_NEAR(out[5], kTarget, 1e-4f) << c.what;
        else
            EXPECT_EQ(out[5], 0.004f) << c.what;
    }
}

// The scalp answers the mesh push and the collider the other host pushes. Both are the plane of
// the shared skin, so host answers can be held to the same target as the tables.
std::shared_ptr<InterpolateClearance> hostClearance() {
    auto c = std::make_shared<InterpolateClearance>();
    c->scalp = skin().mesh;
    c->collider = std::make_shared<CollisionSurface>(
        makeCollisionSurface(skin().mesh, kTarget, 0.05f, 0.125f, {1.0f / 64.0f, 4}));
    c->hostMode = true;
    return c;
}

TEST(ClearanceKernel, TheHostAnswersOnlyThroughAnEntryOfItsKind) {
    std::vector<Vec3f> dip = strandAlongX(0.0f, 0.03f, 5);
    dip[2].z = 0.003f;
    auto runWith = [&](bool asked, int entry) {
        ClearRig rig;
        // With the host asked, the kernel reads no field tables, so any lift here comes from the
        // host.
        rig.aux2.assign(20, 0);  // the host mode's placeholder tables
        const uint32_t word = rig.hosts.add(HostKind::Clearance, hostClearance());
        // An entry that holds an int: the check of its kind is what keeps the kernel from using it
        // as an InterpolateClearance.
        const uint32_t other = rig.hosts.add(HostKind::Flow, std::make_shared<int>(1));
        rig.look.gOctaveSeeds[12] = entry == 0 ? word : entry == 1 ? other : 0;
        rig.look.gOctaveSeeds[14] = asked ? 1 : 0;
        rig.addStrand(dip);
        return rig.run();
    };
    const std::vector<float> lifted = runWith(true, 0);
    EXPECT_NEAR(lifted[3 * 2 + 2], kTarget, 1e-4f);
    std::vector<float> flat;
    // The points as they went in: without a usable host each push answers 0 and the strand stays
    // put.
    for (const Vec3f& p : dip) flat.insert(flat.end(), {p.x, p.y, p.z});
    EXPECT_EQ(runWith(true, 1), flat);  // an entry of another kind
    EXPECT_EQ(runWith(true, 2), flat);  // no entry
}

TEST(ClearanceKernel, AVertexOfKindTwoAsksTheHostMesh) {
    // gOctaveSeeds[14] stays 0 here, so the kernel goes by the walk tables, finds vertex 50 and
    // turns to the host's mesh push only because of the vertex's kind. With no host that push
    // answers 0.
    std::vector<uint32_t> kinds(100, 2);
    for (bool withHost : {true, false}) {
        ClearRig rig;
        rig.look.gFlag2[2] = static_cast<uint32_t>(rig.aux2.size());
        const std::vector<uint32_t> walk = chainWalk(100, kinds, {50}, 0.05f);
        rig.aux2.insert(rig.aux2.end(), walk.begin(), walk.end());
        if (withHost) rig.look.gOctaveSeeds[12] = rig.hosts.add(HostKind::Clearance, hostClearance());
        const float x = -0.99f + 0.019f * 50;
        rig.addStrand({Vec3f(x, 0.1f, 0.05f), Vec3f(x, 0.1f, 0.004f)}, 0.0f, 0, 50);
        const std::vector<float> out = rig.run();
        if (withHost)
            EXPECT_NEAR(out[5], kTarget, 1e-4f);
        else
            EXPECT_EQ(out[5], 0.004f);
    }
}

TEST(ClearanceKernel, TheHostCalledFromAllWorkersGivesTheSerialResult) {
    auto build = [](ClearRig& rig) {
        rig.aux2.assign(20, 0);
        // Each rig gets a record of its own, so the parallel run does not start from a field that
        // the serial run has already asked.
        rig.look.gOctaveSeeds[12] = rig.hosts.add(HostKind::Clearance, hostClearance());
        rig.look.gOctaveSeeds[14] = 1;
        // 2000 strands make 32 groups. Their heights swing between -0.024 and 0.016, so points
        // fall below the skin, between skin and target, and above both.
        for (uint32_t s = 0; s < 2000; ++s) {
            std::vector<Vec3f> p = strandAlongX(-0.9f + 0.0009f * s, 0.02f, 3 + s % 6, 0.01f);
            for (uint32_t i = 1; i < p.size(); ++i) p[i].z = 0.02f * std::cos(0.7f * i + 0.01f * s) - 0.004f;
            rig.addStrand(p);
        }
    };
    ClearRig serial, parallel;
    build(serial);
    build(parallel);
    // hardware_concurrency may return 0, and at least two workers are needed for the groups to
    // overlap.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> a = serial.run(false);
    const std::vector<float> b = parallel.run(true);
    setThreadCount(0);
    EXPECT_TRUE(std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
    // An empty result would pass the memcmp without comparing a byte.
    EXPECT_NE(a, std::vector<float>());
}

TEST(ClearanceKernel, OutputDoesNotDependOnThreads) {
    // Over the field tables, groups spread over the workers.
    ClearRig one, many;
    auto fill = [](ClearRig& rig) {
        for (uint32_t s = 0; s < 3000; ++s) {
            // Lengths run from 2 to 10 points, and the furthest x is about 0.989, so no strand
            // leaves the plane at x = 1.
            std::vector<Vec3f> p = strandAlongX(-0.9f + 0.0006f * s, 0.02f, 2 + s % 9, 0.01f);
            for (uint32_t i = 1; i < p.size(); ++i) p[i].z = 0.02f * std::sin(0.9f * i + 0.013f * s) - 0.002f;
            rig.addStrand(p);
        }
    };
    fill(one);
    fill(many);
    setThreadCount(1);
    // Takes the parallel path too, so the two runs differ in the number of workers alone.
    const std::vector<float> a = one.run(true);
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> b = many.run(true);
    setThreadCount(0);
    EXPECT_TRUE(std::memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

}  // namespace
}  // namespace quorvane::gpu
