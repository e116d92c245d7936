/*
 * Runs the collide kernel on small strands around the plane z = 0 and checks heights, segment
 * lengths, touch flags and host calls. CollideRun loads a rig with strands, settings and field
 * tables; a test then adjusts the settings or bindings, or calls throughHost, before run()
 * dispatches the kernel and reads the points back. touched() reads the flags of that same
 * dispatch, so it comes after run() and needs a positive softness, without which no flag buffer is
 * bound. The table route and the host route work from one shared mesh, so both can be held to the
 * same expectations.
 */
#include "kernel_test_rig.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigIn;
using test::kRigOut;
using test::kRigOut2;
using test::prefixOffsets;

// The rig slot for the field tables; CollideRun binds in6 to it and puts the data there.
constexpr int32_t kTables = 45;
constexpr float kOffset = 0.01f;
constexpr float kDepth = 0.05f;

Vec3f at(const std::vector<float>& p, std::size_t i) { return Vec3f(p[3 * i], p[3 * i + 1], p[3 * i + 2]); }

float apart(const Vec3f& a, const Vec3f& b) { return std::sqrt(dot(a - b, a - b)); }

// The plane z = 0 over [-1, 1]^2, as field tables or answered by a host.
std::shared_ptr<const ScalpMesh> planeMesh() {
    static const auto mesh = quorvane::testing::plane(-1.0f, 1.0f, 8);
    return mesh;
}

const std::vector<uint32_t>& planeTables() {
    // Built once and shared by the runs that follow, with the same offset CollideRun hands to the
    // kernel.
    static const MeshDistanceField field{planeMesh(), 1.0f / 64.0f, 0.125f, 4};
    static const auto data = field.kernelData(kOffset, 0.1f);
    return *data;
}

// A host stand-in: the mesh's own closest-point push, counting its calls.
struct MeshHost final : CollideQueries {
    std::shared_ptr<const ScalpMesh> mesh = planeMesh();
    bool settle = false;
    // The query methods are const and get called from several workers at once, hence mutable and
    // atomic.
    mutable std::atomic<int> pushes{0};
    mutable std::atomic<int> starts{0};

    void startCursor(uint32_t, const StrandRoot& root, const Vec3f&, CollideCursor& cursor) const override {
        cursor = CollideCursor{};
        // pushOut ignores the cursor, so this host's answers do not depend on the order in which
        // points are asked.
        cursor.vertex = root.face;
        ++starts;
    }
    bool pushOut(uint32_t, Vec3f& point, float offset, CollideCursor&) const override {
        ++pushes;
        // The kernel does not pass depth or search radius to a host, so these repeat the values
        // CollideRun stores in gValue[1] and gValue[2]. Change them together, or the two routes
        // stop being comparable.
        return pushOutWithField(*mesh, nullptr, point, offset, kDepth, std::max(offset, kDepth) * 1.001f + 1e-6f,
                                nullptr);
    }
    bool settled(uint32_t, const Vec3f&, float, float) const override { return settle; }
};

// One kernel dispatch with its inputs. counts holds points per strand and points holds x, y, z for
// each, strand after strand; both are kept so that tests can compare the output with the input.
struct CollideRun {
    KernelRig rig;
    std::vector<uint32_t> counts;
    std::vector<float> points;

    // One surface (the plane), a collider when `collider`; read from the
    // tables, or through the host when one is given.
    CollideRun(std::vector<uint32_t> c, std::vector<float> p, bool collider, float softness = 0.0f, uint32_t passes = 4)
        : counts(std::move(c)), points(std::move(p)) {
        rig.look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig.look.gPointCount = static_cast<uint32_t>(points.size() / 3);
        rig.look.gValue[0] = kOffset;
        rig.look.gValue[1] = kDepth;
        // With these constants the search radius is 0.05 * 1.001 + 0.000001 = 0.050051.
        rig.look.gValue[2] = std::max(kOffset, kDepth) * 1.001f + 1e-6f;
        rig.look.gFlag[0] = passes;
        rig.look.gFlag[2] = collider ? 1u : 0u;
        rig.look.gAux[1] = 1;
        rig.look.gValue2[1] = softness;
        rig.bindings.in6 = kTables;
        rig.put(0, prefixOffsets(counts));
        rig.put(kRigIn, points);
        // No test strand has a coordinate of -7, so a point the kernel failed to write stands out.
        rig.put(kRigOut, std::vector<float>(points.size(), -7.0f));
        rig.put(kTables, planeTables());
        if (softness > 0.0f) {
            rig.bindings.out2 = kRigOut2;
            // Starts at 9 because the kernel writes 0 or 1; a flag read back as 0 was therefore
            // really written.
            rig.put(kRigOut2, std::vector<uint32_t>(counts.size(), 9u));
        }
    }

    // Marks surface 0 as answered by the host and stores the word addHost returned, so it must be
    // called before run(). Another kind registers the entry where a lookup for a collider should
    // not accept it.
    void throughHost(const std::shared_ptr<const CollideQueries>& queries, HostKind kind = HostKind::Collider) {
        auto host = std::make_shared<CollideHost>();
        host->queries = queries;
        host->strandRoots = std::make_shared<std::vector<StrandRoot>>(counts.size());
        rig.look.gFlag[3] = 1;
        rig.look.gFlag2[2] = rig.engine->addHost(kind, host);
    }

    std::vector<float> run() {
        rig.run(kCollide, counts.size(), 64);
        return rig.get(kRigOut, points.size());
    }
    std::vector<uint32_t> touched() { return rig.get<uint32_t>(kRigOut2, counts.size()); }
};

// Unpushed points are still re-laid at their rest lengths, so only to rounding.
void expectLaidAsInput(const std::vector<float>& out, const std::vector<float>& in) {
    // Stops this helper on a size mismatch, before the loop could read past the end of out.
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6f) << i;
}

// A strand along x that dips under the plane at its second point.
std::vector<float> dippingStrand() {
    // The two segments at the dip are sqrt(0.1² + 0.06²), about 0.117 long, and the others 0.1.
    // The second point needs a lift of about 0.02 to reach the offset.
    return {-0.5f, 0.0f, 0.05f, -0.4f, 0.0f, -0.01f, -0.3f, 0.0f, 0.05f, -0.2f, 0.0f, 0.05f, -0.1f, 0.0f, 0.05f};
}

// From segment `from` on; a segment ending at a point pushed twice may be off.
void expectRestLengths(const std::vector<float>& in, const std::vector<float>& out, std::size_t n,
                       std::size_t from = 1) {
    for (std::size_t i = from; i < n; ++i)
        EXPECT_NEAR(apart(at(out, i), at(out, i - 1)), apart(at(in, i), at(in, i - 1)), 2e-5f) << "segment " << i;
}

TEST(CollideKernel, PushesPointsAboveTheScalpAtRestLengths) {
    for (const bool viaHost : {false, true}) {
        SCOPED_TRACE(viaHost ? "host" : "tables");
        CollideRun c({5}, dippingStrand(), false);
        if (viaHost) c.throughHost(std::make_shared<MeshHost>());
        const std::vector<float> out = c.run();
        EXPECT_EQ(at(out, 0), at(c.points, 0));  // the root never moves
        for (std::size_t i = 1; i < 5; ++i) EXPECT_GE(out[3 * i + 2], kOffset - 1e-4f) << i;
        // The default four passes let segment 1 be checked too; the one-pass runs further down
        // start at segment 2.
        expectRestLengths(c.points, out, 5);
    }
}

TEST(CollideKernel, NoPassesShortStrandsAndNoSurfaceLeaveTheCopy) {
    // With no passes the walk stores nothing, so the output is the plain copy and can be compared
    // exactly.
    CollideRun none({5}, dippingStrand(), true, 0.0f, 0);
    EXPECT_EQ(none.run(), none.points);

    // Both points lie under the plane, yet a strand of one point has no segment to lay and is left
    // alone. Its flag must still be cleared.
    CollideRun shortOnes({1, 1}, {0.1f, 0.1f, -0.01f, 0.2f, 0.2f, -0.02f}, true, 0.5f);
    EXPECT_EQ(shortOnes.run(), shortOnes.points);
    EXPECT_EQ(shortOnes.touched(), (std::vector<uint32_t>{0, 0}));

    CollideRun noSurface({5}, dippingStrand(), true, 0.5f);
    noSurface.rig.look.gAux[1] = 0;
    EXPECT_EQ(noSurface.run(), noSurface.points);
    EXPECT_EQ(noSurface.touched(), (std::vector<uint32_t>{0}));
}

TEST(CollideKernel, AColliderPushCarriesLaterPointsAndSoftnessZeroNeverCarries) {
    // A single pass, so that later passes cannot blur the difference between carrying and
    // re-laying.
    CollideRun plain({5}, dippingStrand(), true, 0.0f, 1);
    const std::vector<float> laid = plain.run();
    // A tiny softness carries without spreading the correction anywhere.
    CollideRun soft({5}, dippingStrand(), true, 1e-7f, 1);
    const std::vector<float> carried = soft.run();
    EXPECT_EQ(soft.touched(), (std::vector<uint32_t>{1}));
    // Index 5 is the z of the second point, which goes from -0.01 to roughly the offset, a lift
    // near 0.02.
    const float lift = carried[5] - soft.points[5];
    EXPECT_GT(lift, 0.015f);
    // Carried: the later points keep their shape relative to the pushed one.
    for (std::size_t i = 2; i < 5; ++i) EXPECT_NEAR(carried[3 * i + 2] - soft.points[3 * i + 2], lift, 1e-5f) << i;
    // Not carried: each later point is laid back toward where it was.
    EXPECT_LT(laid[8], carried[8] - 0.005f);
    // After one pass the second push on point 1 may still show in segment 1, so the check begins
    // with the next one.
    expectRestLengths(plain.points, laid, 5, 2);
    expectRestLengths(soft.points, carried, 5, 2);
}

TEST(CollideKernel, SoftnessSpreadsTheTouchBackOverItsLength) {
    // A long strand that meets the plane at its middle.
    std::vector<float> p;
    // Point 6 dips to -0.01 while the rest lie at 0.02, already above the offset, so a rise before
    // point 6 has to come from smoothing.
    for (int i = 0; i < 11; ++i) p.insert(p.end(), {-0.5f + 0.05f * i, 0.0f, i == 6 ? -0.01f : 0.02f});
    // The baseline: a softness far shorter than a segment finds no neighbour to average with, so
    // point 5 keeps its height.
    CollideRun sharp({11}, p, true, 1e-7f);
    const std::vector<float> folded = sharp.run();
    CollideRun soft({11}, p, true, 0.2f);
    const std::vector<float> curved = soft.run();
    EXPECT_EQ(soft.touched(), (std::vector<uint32_t>{1}));
    // The points before the touch rise toward it; the root stays.
    EXPECT_EQ(at(curved, 0), at(p, 0));
    EXPECT_NEAR(folded[3 * 5 + 2], 0.02f, 1e-6f);
    // Point 6 is about 0.058 away, 0.29 of the softness, so its correction enters the mean of
    // point 5 with a weight near 0.79.
    EXPECT_GT(curved[3 * 5 + 2], 0.02f + 1e-3f);
    for (std::size_t i = 1; i < 11; ++i) EXPECT_GE(curved[3 * i + 2], kOffset - 1e-4f) << i;
    expectRestLengths(p, curved, 11);
    // The scalp alone never softens.
    CollideRun scalpOnly({11}, p, false, 0.2f);
    const std::vector<float> scalpOut = scalpOnly.run();
    // The scalp did push point 6 here, but the flag records collider pushes alone.
    EXPECT_EQ(scalpOnly.touched(), (std::vector<uint32_t>{0}));
    EXPECT_NEAR(scalpOut[3 * 5 + 2], 0.02f, 1e-6f);
}

TEST(CollideKernel, SettledStrandsAskTheHostNothing) {
    auto host = std::make_shared<MeshHost>();
    host->settle = true;
    // Under the plane, yet the host says the strand is clear of it.
    CollideRun c({5}, dippingStrand(), false);
    c.throughHost(host);
    expectLaidAsInput(c.run(), c.points);
    EXPECT_EQ(host->pushes.load(), 0);
    // The cursor is started at the head of a pass, before the settled test, so even a settled
    // surface sees one start.
    EXPECT_EQ(host->starts.load(), 1);  // one pass, nothing moved

    // Far above the field's tables the strand is settled by one lookup.
    std::vector<float> high = dippingStrand();
    // The root ends up at z = 0.65 and the strand's ball reaches about 0.41, so the ball stays
    // well above the plane.
    for (std::size_t i = 2; i < high.size(); i += 3) high[i] += 0.6f;
    CollideRun above({5}, high, false);
    expectLaidAsInput(above.run(), high);
}

TEST(CollideKernel, AMissingOrMismatchedHostEntryNeitherPushesNorSettles) {
    struct Case {
        const char* name;
        HostKind kind;
        // As 0 already means keep the word, 0xFFFFFFFF is the case that asks for a word of 0.
        uint32_t word;  // 0: the word the table gave
    };
    for (const Case& k : {Case{"another kind", HostKind::Flow, 0}, Case{"no entry", HostKind::Collider, 5},
                          Case{"zero", HostKind::Collider, 0xFFFFFFFF}}) {
        SCOPED_TRACE(k.name);
        auto host = std::make_shared<MeshHost>();
        CollideRun c({5}, dippingStrand(), true, 0.5f);
        c.throughHost(host, k.kind);
        if (k.word == 5) c.rig.look.gFlag2[2] = 5;
        if (k.word == 0xFFFFFFFF) c.rig.look.gFlag2[2] = 0;
        // The plane's tables are still loaded, so an unmoved dip also shows that a surface marked
        // for the host does not fall back to them.
        expectLaidAsInput(c.run(), c.points);
        EXPECT_EQ(c.touched(), (std::vector<uint32_t>{0}));
        EXPECT_EQ(host->pushes.load(), 0);
    }
}

TEST(CollideKernel, ASecondDispatchSkipsStrandsItsFlagsLeaveUntouched) {
    std::vector<float> two = dippingStrand();
    // Copied first because a vector must not be given its own range to insert.
    const std::vector<float> one = two;
    two.insert(two.end(), one.begin(), one.end());
    CollideRun c({5, 5}, two, true, 0.2f);
    c.rig.look.gFlag[1] = 1;
    c.rig.bindings.in4 = test::kRigAux0;
    // The second dispatch reads flags through in4 and writes none, so the flag output is unbound.
    c.rig.bindings.out2 = -1;
    c.rig.put(test::kRigAux0, std::vector<uint32_t>{0, 1});
    std::vector<float> held = two;
    // The first 15 floats are strand 0, five points of three. Strand 1 holds its input, so
    // smoothing finds no correction and the lift comes from the walk.
    std::fill(held.begin(), held.begin() + 15, -7.0f);
    c.rig.put(kRigOut, held);
    const std::vector<float> out = c.run();
    // Strand 0 keeps what the output held; strand 1 is smoothed and walked.
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(out[i], -7.0f) << i;
    // Strand 1 starts at float 15 and its root fills 15 to 17, so the loop begins at its second
    // point.
    for (std::size_t i = 18; i < 30; i += 3) EXPECT_GE(out[i + 2], kOffset - 1e-4f) << i;
}

TEST(CollideKernel, HostsCalledFromAllWorkersGiveTheSerialResult) {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    // 60 strands to a row and 50 rows, with heights from 0.02 down to -0.02 in a pattern that
    // shifts from strand to strand, so some points need a push and others do not.
    for (int s = 0; s < 3000; ++s) {
        counts.push_back(8);
        const float x = -0.9f + 1.8f * static_cast<float>(s % 60) / 60.0f, y = -0.9f + 0.036f * (s / 60);
        for (int i = 0; i < 8; ++i)
            points.insert(points.end(), {x + 0.03f * i, y, 0.02f - 0.01f * static_cast<float>((i * 7 + s) % 5)});
    }
    auto once = [&](bool viaHost) {
        CollideRun c(counts, points, true, 0.1f);
        if (viaHost) c.throughHost(std::make_shared<MeshHost>());
        return c.run();
    };
    for (const bool viaHost : {false, true}) {
        SCOPED_TRACE(viaHost ? "host" : "tables");
        setThreadCount(1);
        const std::vector<float> one = once(viaHost);
        // hardware_concurrency may return 0, and the comparison needs at least two workers.
        setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
        const std::vector<float> many = once(viaHost);
        // Reset ahead of the checks so that the count chosen here does not carry over to other
        // tests.
        setThreadCount(0);
        // Compares bits, not values, so even a difference in rounding or in the sign of a zero
        // would fail.
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
        // Guards against two equal results that merely show the kernel changed nothing.
        EXPECT_NE(one, points);
    }
}

}  // namespace
}  // namespace quorvane::gpu
