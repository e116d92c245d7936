/*
 * Checks the flow kernel on a flat scalp at z = 0, where the expected points can be worked out by
 * hand. FlowRun plays the host: its constructor sets the look's parameters, registers field and
 * scalp as a host record, writes a root record per strand and fills the buffers, and run then
 * executes kFlow. PinsAndSinks supplies the directions. A test may change flags or the host handle
 * after building a FlowRun, as long as it does so before calling run.
 */
#include "kernel_test_rig.h"

#include "collision/test_meshes.h"

#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorvane::gpu {
namespace {

using test::KernelRig;
using test::kRigAux0;
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

Vec3f at(const std::vector<float>& p, std::size_t i) { return Vec3f(p[3 * i], p[3 * i + 1], p[3 * i + 2]); }

float len(const Vec3f& v) { return std::sqrt(dot(v, v)); }

// Leaves the part of v tangent to the surface; n must be unit length.
Vec3f offNormal(const Vec3f& v, const Vec3f& n) { return v - n * dot(v, n); }

// A field stand-in of pins and sinks by the field's own rules.
struct PinsAndSinks final : FlowDirections {
    struct Pin {
        Vec3f position, direction;
    };
    // An angle of 0 points straight away from the centre, and a quarter turn circles it.
    struct Sink {
        Vec3f centre;
        float radius, angle;
    };
    std::vector<Pin> pins;
    std::vector<Sink> sinks;

    // Blends the nearest pins into one tangent direction, then lets sinks in range replace it by
    // weight. The result is unit length, or zero when neither gives a direction.
    Vec3f directionAt(const Vec3f& p, const Vec3f& n) const override {
        std::vector<std::pair<float, std::size_t>> near;
        for (std::size_t k = 0; k < pins.size(); ++k) {
            const Vec3f d = pins[k].position - p;
            near.emplace_back(dot(d, d), k);
        }
        // Stable, so equally distant pins keep their list order and the choice of six is
        // repeatable.
        std::stable_sort(near.begin(), near.end(), [](auto& a, auto& b) { return a.first < b.first; });
        near.resize(std::min<std::size_t>(near.size(), 6));
        Vec3f sum;
        if (!near.empty()) {
            // The floor keeps weights finite when p sits on a pin: the weight is then 1e-12 /
            // 0.25e-12 = 4, not 0 / 0.
            const float d0 = std::max(near[0].first, 1e-12f);
            for (const auto& [d, k] : near) {
                const Vec3f along = offNormal(pins[k].direction, n);
                // A pin pointing along the normal has no tangent direction to give, though it
                // still takes one of the six places.
                if (len(along) < 1e-6f) continue;
                // Distances are squared and relative to the nearest: that pin weighs 0.8² = 0.64,
                // one twice as far away about 0.055.
                const float w = d0 / (d + 0.25f * d0);
                sum += along.normalized() * (w * w);
            }
        }
        const Vec3f fromPins = len(sum) > 1e-12f ? sum.normalized() : Vec3f();
        Vec3f turned;
        float total = 0.0f;
        for (const Sink& s : sinks) {
            Vec3f o = offNormal(p - s.centre, n);
            const float d = len(o);
            // A sink does nothing beyond its radius, and at its centre there is no outward
            // direction to normalize.
            if (d >= s.radius || d < 1e-6f * s.radius) continue;
            o = o * (1.0f / d);
            const float t = d / s.radius;
            // Full weight up to 0.35 of the radius, then a smooth fall to 0 at the rim: at t =
            // 0.675 fade is 0.5 and w is 0.25 · 2 = 0.5.
            const float fade = t < 0.35f ? 1.0f : 1.0f - (t - 0.35f) / 0.65f;
            const float w = fade * fade * (3.0f - 2.0f * fade);
            if (w <= 0.0f) continue;
            turned += (o * std::cos(s.angle) + cross(n, o) * std::sin(s.angle)) * w;
            total += w;
        }
        if (total <= 0.0f) return fromPins;
        // Below a total of 1 the pins keep the remainder; above it the sinks are averaged and the
        // pins drop out.
        const Vec3f blended = fromPins * (1.0f - std::min(total, 1.0f)) + turned * (total > 1.0f ? 1.0f / total : 1.0f);
        return len(blended) > 1e-12f ? blended.normalized() : fromPins;
    }
    Vec3f directionNear(const StrandRoot&, const Vec3f& position, const Vec3f& normal) const override {
        return directionAt(position, normal);
    }
};

// The static keeps the mesh alive, which matters because FlowInputs is given a raw pointer to it.
std::shared_ptr<const ScalpMesh> scalp() {
    static const auto mesh = quorvane::testing::plane(-1.0f, 1.0f, 8);
    return mesh;
}

// Four pins that agree on +y. offNormal takes out their 0.3 along z, so on the plane the field is
// (0, 1, 0).
std::shared_ptr<PinsAndSinks> towardY() {
    auto f = std::make_shared<PinsAndSinks>();
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f}) f->pins.push_back({Vec3f(x, y, 0.0f), Vec3f(0.0f, 1.0f, 0.3f)});
    return f;
}

struct FlowRun {
    KernelRig rig;
    std::vector<uint32_t> counts;
    std::vector<float> points;
    std::shared_ptr<FlowInputs> inputs = std::make_shared<FlowInputs>();

    // A strand is rooted when its first point lies within 1e-4 of the scalp. Otherwise, or with
    // rooted false, its face is 0xFFFFFFFF and the kernel treats it as free.
    FlowRun(std::vector<uint32_t> c, std::vector<float> p, float lift = 0.0f, float bend = 0.0f,
            std::shared_ptr<const FlowDirections> field = nullptr, bool rooted = true)
        : counts(std::move(c)), points(std::move(p)) {
        rig.look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig.look.gPointCount = static_cast<uint32_t>(points.size() / 3);
        rig.look.gValue[0] = lift;
        rig.look.gValue[1] = bend;
        // gFlag[0] asks for the field and gFlag2[1] for the scalp, while gFlag2[2] is the handle
        // of the record holding both. The kernel needs flag and record together.
        rig.look.gFlag[0] = field ? 1u : 0u;
        rig.look.gFlag2[1] = 1;
        inputs->hasField = field != nullptr;
        inputs->directions = field;
        inputs->scalp = scalp().get();
        rig.look.gFlag2[2] = rig.engine->addHost(HostKind::Flow, inputs);
        rig.bindings.in4 = kRigAux0;
        std::vector<uint32_t> records;
        const std::vector<uint32_t> offsets = prefixOffsets(counts);
        for (std::size_t s = 0; s < counts.size(); ++s) {
            const Vec3f root = counts[s] ? at(points, offsets[s]) : Vec3f();
            const SurfacePoint hit = scalp()->closestPoint(root, 1e-4f);
            const bool on = rooted && counts[s] && hit.root.face >= 0;
            const Vec3f n = on ? hit.normal : Vec3f();
            // The kernel takes this as the strand's first heading; left at zero, it makes the
            // kernel use the strand's own direction from root to tip.
            const Vec3f d = on && field ? field->directionNear(hit.root, root, n) : Vec3f();
            // Twelve words, as rootRecord reads them: face, u and v in 0 to 2, the normal in 4 to
            // 6, the direction in 8 to 10, and zeros between.
            records.insert(records.end(),
                           {on ? uint32_t(hit.root.face) : 0xFFFFFFFFu, bitsOf(hit.root.u), bitsOf(hit.root.v), 0u,
                            bitsOf(n.x), bitsOf(n.y), bitsOf(n.z), 0u, bitsOf(d.x), bitsOf(d.y), bitsOf(d.z), 0u});
        }
        rig.put(0, offsets);
        rig.put(kRigIn, points);
        rig.put(kRigOut, std::vector<float>(points.size(), -7.0f));
        rig.put(kRigAux0, records);
    }

    std::vector<float> run() {
        rig.run(kFlow, counts.size(), 64);
        return rig.get(kRigOut, points.size());
    }
};

// n points rising at 45 degrees along +x from (x0, 0, 0), segments of 0.1·√2.
std::vector<float> rising(uint32_t n, float x0 = 0.0f) {
    std::vector<float> p;
    for (uint32_t i = 0; i < n; ++i) p.insert(p.end(), {x0 + 0.1f * i, 0.0f, 0.1f * i});
    return p;
}

// With no lift a step lays the segment's full length on the plane, so the 45-degree strand reaches
// x = 0.1·√2·i and not 0.1·i.
TEST(FlowKernel, WithoutAFieldStrandsFollowTheirOwnSegmentsOnTheSurface) {
    // The second strand's middle segment runs along the normal: it keeps the heading.
    std::vector<float> p = rising(4);
    p.insert(p.end(), {0, 0.2f, 0, 0.1f, 0.2f, 0, 0.1f, 0.2f, 0.1f, 0.2f, 0.2f, 0.1f});
    FlowRun f({4, 4}, p);
    const std::vector<float> out = f.run();
    const float seg = 0.1f * std::sqrt(2.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[3 * i], seg * i, 1e-5f) << i;
        EXPECT_NEAR(out[3 * i + 1], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(out[3 * i + 2], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(out[12 + 3 * i], 0.1f * i, 1e-5f) << i;
        EXPECT_NEAR(out[12 + 3 * i + 1], 0.2f, 1e-6f) << i;
        EXPECT_NEAR(out[12 + 3 * i + 2], 0.0f, 1e-6f) << i;
    }
}

TEST(FlowKernel, LiftStandsTheStrandAndBendTakesItBackToTheSurface) {
    const float seg = 0.1f * std::sqrt(2.0f);
    {
        // At 90 degrees the cosine is 0: the skin point stays at the root while the height grows
        // by a whole segment per step.
        FlowRun f({4}, rising(4), 90.0f);
        const std::vector<float> out = f.run();
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[3 * i], 0.0f, 1e-6f) << i;
            EXPECT_NEAR(out[3 * i + 2], seg * i, 1e-5f) << i;
        }
    }
    {
        // Bend 1 lowers the angle from 30 degrees on the first segment to 0 on the last. Element
        // 3i + 2 is the z of point i.
        FlowRun f({5}, rising(5), 30.0f, 1.0f);
        const std::vector<float> out = f.run();
        EXPECT_NEAR(out[5], seg * 0.5f, 1e-5f);  // the first segment rises by sin 30°
        EXPECT_GT(out[11], out[8]);
        EXPECT_NEAR(out[14], out[11], 1e-6f);  // the last one is flat
        for (std::size_t i = 1; i < 5; ++i) EXPECT_NEAR(len(at(out, i) - at(out, i - 1)), seg, 1e-5f) << i;
    }
}

// The input runs along +x, but the root record already carries the field's +y, so the strand
// follows y from its first segment.
TEST(FlowKernel, AFieldTurnsTheStrandAlongIt) {
    std::vector<float> p;
    for (int i = 0; i < 16; ++i) p.insert(p.end(), {-0.3f + 0.05f * i, 0.0f, 0.0f});
    FlowRun f({16}, p, 0.0f, 0.0f, towardY());
    const std::vector<float> out = f.run();
    const Vec3f last = (at(out, 15) - at(out, 14)).normalized();
    EXPECT_GT(last.y, 0.999f);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(out[3 * i + 2], 0.0f, 1e-6f) << i;
    for (std::size_t i = 1; i < 16; ++i) EXPECT_NEAR(len(at(out, i) - at(out, i - 1)), 0.05f, 1e-5f) << i;
    // A whorl turns the heading about its centre.
    auto whorl = std::make_shared<PinsAndSinks>();
    whorl->sinks.push_back({Vec3f(0.0f, 0.0f, 0.0f), 2.0f, 1.5707964f});
    // The point is at a quarter of the radius, where the weight is 1, so the result is (0, 0, 1) ×
    // (1, 0, 0) = +y.
    const Vec3f d = whorl->directionAt(Vec3f(0.5f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 1.0f));
    EXPECT_NEAR(d.y, 1.0f, 1e-6f);
}

// With no scalp to snap to, the normal stays the first segment's direction, and steps stay in the
// plane through the root at right angles to it.
TEST(FlowKernel, AnUnrootedStrandLiesInItsTangentPlane) {
    const std::vector<float> p = {0, 0, 0.5f, 0.05f, 0, 0.6f, 0.2f, 0.1f, 0.6f, 0.3f, 0.3f, 0.5f};
    FlowRun f({4}, p, 0.0f, 0.0f, nullptr, false);
    const std::vector<float> out = f.run();
    const Vec3f n0 = (at(p, 1) - at(p, 0)).normalized();
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_NEAR(dot(at(out, i) - at(out, 0), n0), 0.0f, 1e-5f) << i;
        EXPECT_NEAR(len(at(out, i) - at(out, i - 1)), len(at(p, i) - at(p, i - 1)), 1e-5f) << i;
    }
}

// The plane ends at x = 1. The first step reaches 1.05, whose nearest scalp point is 0.05 back
// along the heading, so the kernel keeps the step; taking the snap would pull the point back to
// the edge.
TEST(FlowKernel, ASnapPastTheEdgeIsIgnored) {
    std::vector<float> p;
    for (int i = 0; i < 4; ++i) p.insert(p.end(), {0.95f + 0.1f * i, 0.0f, 0.0f});
    FlowRun f({4}, p);
    const std::vector<float> out = f.run();
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[3 * i], 0.95f + 0.1f * i, 1e-5f) << i;
        EXPECT_NEAR(out[3 * i + 2], 0.0f, 1e-6f) << i;
    }
}

TEST(FlowKernel, WithoutItsHostRecordFlowRunsWithNeitherFieldNorScalp) {
    const std::vector<float> p = rising(5);
    FlowRun bare({5}, p, 20.0f);
    bare.rig.look.gFlag2[1] = 0;
    const std::vector<float> expected = bare.run();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "no entry" : "another kind");
        FlowRun f({5}, p, 20.0f, 0.0f, towardY());
        // Both flags stay set in either round; the handle alone decides that no usable record is
        // found.
        f.rig.look.gFlag2[2] = k == 0 ? 0u : f.rig.engine->addHost(HostKind::Collider, f.inputs);
        EXPECT_EQ(f.run(), expected);
    }
    // A record with no field of its own follows the strands.
    FlowRun noField({5}, p, 20.0f);
    // The flag asks for a field, but the record's directions pointer is null.
    noField.rig.look.gFlag[0] = 1;
    FlowRun own({5}, p, 20.0f);
    EXPECT_EQ(noField.run(), own.run());
}

TEST(FlowKernel, OnePointStrandsAreCopiedAndThreadsAgree) {
    FlowRun single({1}, {0.2f, 0.3f, 0.4f});
    EXPECT_EQ(single.run(), (std::vector<float>{0.2f, 0.3f, 0.4f}));

    std::vector<uint32_t> counts;
    std::vector<float> p;
    // Roots form an 80 by 50 grid. Strands are 11 · 0.025 = 0.275 long and turn toward +y, so
    // those rooted near y = 0.77 also run past the edge.
    for (int s = 0; s < 4000; ++s) {
        counts.push_back(12);
        const float x = -0.8f + 1.6f * static_cast<float>(s % 80) / 80.0f, y = -0.8f + 0.032f * (s / 80);
        for (int i = 0; i < 12; ++i) p.insert(p.end(), {x + 0.02f * i, y + 0.01f * (s % 3), 0.015f * i});
    }
    auto once = [&] {
        FlowRun f(counts, p, 25.0f, 0.5f, towardY());
        return f.run();
    };
    setThreadCount(1);
    const std::vector<float> one = once();
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = once();
    setThreadCount(0);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 4), 0);
    // Rules out two runs that agree merely because the kernel copied its input.
    EXPECT_NE(one, p);
}

}  // namespace
}  // namespace quorvane::gpu
