// The OpenGL forms of the Interpolate and Clearance kernels against their
// CPU forms, one dispatch each from the same bindings, guide samples, tubes
// and skin tables. The closing line of each test prints its worst deviation
// in units of the bound, for the record.

#include "gl_growth_kernel_fixture.h"

#include "collision/test_meshes.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <array>
#include <string>

namespace quorvane::gl::test {
namespace {

// ---- Interpolate ------------------------------------------------------------

struct GuideShape {
    float normal[3];
    bool turns;
    std::vector<float> offsets;  // 3 S
    float length() const {
        float l = 0.0f;
        for (std::size_t j = 3; j < offsets.size(); j += 3)
            l += std::sqrt((offsets[j] - offsets[j - 3]) * (offsets[j] - offsets[j - 3]) +
                           (offsets[j + 1] - offsets[j - 2]) * (offsets[j + 1] - offsets[j - 2]) +
                           (offsets[j + 2] - offsets[j - 1]) * (offsets[j + 2] - offsets[j - 1]));
        return l;
    }
};

struct StrandBinding {
    std::vector<std::pair<uint32_t, uint32_t>> records;  // guide, weight code
    std::vector<float> twists;                           // empty: not twisted
    float nearest2 = 0.0f;
};

// The binding words (gAux0) and guide words (gAux1) of an Interpolate or
// Clearance dispatch.
struct BindingPack {
    std::vector<uint32_t> aux0, aux1;
    uint32_t guideBlocksAt = 0, tubesAt = 0;
};

// `blocks`: the CPU engine's guide samples in blocks of four (x, y, z
// planes); else the GPU engines' three floats a sample.
BindingPack packBindings(uint32_t S, const std::vector<GuideShape>& guides, const std::vector<StrandBinding>& bound,
                         bool wide, const std::vector<uint32_t>& tubeWords, bool blocks) {
    BindingPack p;
    p.aux0.assign(2 * bound.size(), 0);
    for (std::size_t s = 0; s < bound.size(); ++s) {
        const StrandBinding& b = bound[s];
        const uint32_t count = static_cast<uint32_t>(b.records.size());
        const uint32_t at = static_cast<uint32_t>(p.aux0.size());
        if (count >= 31) p.aux0.push_back(count);
        for (const auto& r : b.records) {
            if (wide)
                p.aux0.insert(p.aux0.end(), {r.first, r.second});
            else
                p.aux0.push_back(r.first | r.second << 16);
        }
        for (float t : b.twists) p.aux0.push_back(bitsOf(t));
        p.aux0[2 * s] = std::min(count, 31u) | (b.twists.empty() ? 0u : 32u) | at << 6;
        p.aux0[2 * s + 1] = bitsOf(b.nearest2);
    }
    for (const GuideShape& g : guides)
        p.aux1.insert(p.aux1.end(), {bitsOf(g.normal[0]), bitsOf(g.normal[1]), bitsOf(g.normal[2]),
                                     bitsOf(g.turns ? 1.0f : 0.0f), bitsOf(g.length()), 0, 0, 0});
    p.guideBlocksAt = static_cast<uint32_t>(p.aux1.size());
    for (const GuideShape& g : guides) {
        if (!blocks) {
            for (float f : g.offsets) p.aux1.push_back(bitsOf(f));
            continue;
        }
        for (uint32_t b = 0; b < (S + 3) / 4; ++b)
            for (int axis = 0; axis < 3; ++axis)
                for (uint32_t l = 0; l < 4; ++l)
                    p.aux1.push_back(bitsOf(S ? g.offsets[3 * std::min(4 * b + l, S - 1) + axis] : 0.0f));
    }
    if (!tubeWords.empty()) {
        p.tubesAt = static_cast<uint32_t>(p.aux1.size());
        p.aux1.insert(p.aux1.end(), tubeWords.begin(), tubeWords.end());
    }
    return p;
}

// A tube table of K rings per tube, ring k at height 4 k / (K - 1), with the
// strands' places (tube, u, v, edge, eu, ev, lean).
std::vector<uint32_t> tubeTableWords(uint32_t K, const std::vector<std::array<float, 3>>& origins, float h,
                                     const std::vector<std::array<float, 7>>& places) {
    std::vector<uint32_t> w{K, static_cast<uint32_t>(origins.size())};
    for (const auto& o : origins) {
        w.push_back(bitsOf(h));
        for (uint32_t k = 0; k < K; ++k) {
            const float y = K > 1 ? 4.0f * float(k) / float(K - 1) : 0.0f;
            for (float f : {o[0], o[1] + y, o[2], 1.0f, 0.0f, 0.1f, 0.0f, 0.0f, 1.0f}) w.push_back(bitsOf(f));
        }
    }
    for (const auto& r : places) {
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[0])));
        w.push_back(bitsOf(r[1]));
        w.push_back(bitsOf(r[2]));
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[3])));
        w.push_back(bitsOf(r[4]));
        w.push_back(bitsOf(r[5]));
        w.push_back(bitsOf(r[6]));
        w.push_back(0);
    }
    return w;
}

// Guides of S samples on gentle curves, each with its own root normal (one
// without a normal, one facing down for the half turn).
std::vector<GuideShape> curvedGuides(uint32_t S, uint32_t count) {
    std::vector<GuideShape> guides;
    for (uint32_t g = 0; g < count; ++g) {
        GuideShape shape;
        const float a = 0.3f * float(g);
        const float n[3] = {std::sin(a) * 0.4f, g % 5 == 4 ? -1.0f : 1.0f, std::cos(a) * 0.2f};
        const float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k) shape.normal[k] = g % 7 == 6 ? 0.0f : n[k] / l;
        shape.turns = g % 7 != 6;
        const float length = 1.0f + 0.1f * float(g % 4);
        for (uint32_t j = 0; j < S; ++j) {
            const float t = S > 1 ? float(j) / float(S - 1) : 0.0f;
            shape.offsets.insert(shape.offsets.end(), {0.2f * std::sin(2.0f * t + a) * t, length * t,
                                                       (j % 9 == 4 ? 0.0f : 0.1f) * t * t - 0.05f * float(g % 3) * t});
        }
        if (S > 6)  // a repeated sample: a zero-length segment
            for (int k = 0; k < 3; ++k) shape.offsets[3 * 5 + k] = shape.offsets[3 * 4 + k];
        guides.push_back(shape);
    }
    return guides;
}

class GlInterpolateKernelTest : public GlGrowthKernelTest {
protected:
    // Strands of 1 to 40 points, each bound to two to five guides (some
    // twisted, one unbound, one with 33 records).
    void build(uint32_t S, uint32_t guideCount, uint32_t strandCount, bool wide,
               const std::vector<uint32_t>& tubes = {}, uint32_t manyRecords = 33) {
        this->S = S;
        guides = curvedGuides(S, guideCount);
        std::vector<uint32_t> counts;
        std::vector<float> pts, data;
        bound.clear();
        const uint32_t sizes[] = {1, 2, 3, 7, 16, 40, 5};
        for (uint32_t s = 0; s < strandCount; ++s) {
            const uint32_t n = sizes[s % 7];
            counts.push_back(n);
            for (uint32_t i = 0; i < n; ++i)
                pts.insert(pts.end(), {0.03f * float(s) + 0.02f * float(i), 0.1f * float(i), 0.01f * float(s % 5)});
            const float a = 0.2f * float(s);
            data.insert(data.end(), {0.3f * std::sin(a), 0.9f, s % 9 == 8 ? 0.0f : 0.3f * std::cos(a), 1.0f});
            if (s % 9 == 8) data[data.size() - 4] = data[data.size() - 3] = 0.0f;  // no normal
            StrandBinding b;
            if (s != 3) {
                const uint32_t k = s == 5 ? manyRecords : 2 + s % 4;
                for (uint32_t r = 0; r < k; ++r)
                    b.records.push_back(
                        {(s + 3 * r) % guideCount, r == 0 ? 65535u : (s * 7919u + r * 104729u) % 65536u});
                if (s % 3 == 1)
                    for (uint32_t r = 0; r < k; ++r) b.twists.push_back(r % 2 ? 0.0f : 0.3f - 0.1f * float(r));
            }
            b.nearest2 = 0.002f * float(s % 11);
            bound.push_back(b);
        }
        putStrands(counts, pts);
        rig->put(1, data);
        const BindingPack pack = packBindings(S, guides, bound, wide, tubes, true);
        const BindingPack gpuPack = packBindings(S, guides, bound, wide, tubes, false);
        rig->put(kRigAux0, pack.aux0);
        rig->cpu->upload(kRigAux1, pack.aux1.data(), pack.aux1.size() * 4, true);
        rig->gl->upload(kRigAux1, gpuPack.aux1.data(), gpuPack.aux1.size() * 4, true);
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.out3 = kRigOut3;
        rig->look.gAux[0] = wide ? 2 : 1;
        ASSERT_EQ(pack.tubesAt != 0, gpuPack.tubesAt != 0);
        rig->look.gAux[2] = pack.tubesAt;
        gpuTubesAt = gpuPack.tubesAt;
        rig->look.gAux[3] = pack.guideBlocksAt;
        rig->look.gFlag[0] = S;
        rig->look.gFlag2[0] = 1;  // the influence channel
        putRamp();
    }
    // The tube table lies at other words on the two engines.
    void interpolate(const char* what, bool moves = true) {
        const uint32_t cpuTubesAt = rig->look.gAux[2];
        rig->look.gAux[2] = gpuTubesAt;
        // On GL 16 lanes serve a strand: four strands a group up to 32
        // samples, two past that.
        rig->look.gDispatch[0] = S <= 32 ? (strands() + 3) / 4 : (strands() + 1) / 2;
        rig->gl->kernelReady(gpu::kInterpolate, true);
        rig->gl->setConstants(&rig->look, 1, sizeof(gpu::Look));
        rig->gl->dispatch(gpu::kInterpolate, 0, rig->bindings, rig->look.gDispatch[0], 1);
        rig->look.gAux[2] = cpuTubesAt;
        rig->look.gDispatch[0] = (strands() + 63) / 64;
        rig->cpu->setConstants(&rig->look, 1, sizeof(gpu::Look));
        rig->cpu->dispatch(gpu::kInterpolate, 0, rig->bindings, rig->look.gDispatch[0], 1);
        points(what, moves);
        close(kRigOut3, strands(), (std::string(what) + ", influence").c_str());
    }
    uint32_t S = 0;
    uint32_t gpuTubesAt = 0;
    std::vector<GuideShape> guides;
    std::vector<StrandBinding> bound;
};

TEST_F(GlInterpolateKernelTest, BlendsTurnedTwistedGuidesInEveryMode) {
    for (bool wide : {false, true}) {
        build(16, 23, 70, wide);
        const char* tag = wide ? " (two-word records)" : "";
        interpolate((std::string("blend") + tag).c_str());
        rig->look.gValue[0] = 0.25f;  // a distance limit through the falloff ramp
        interpolate((std::string("blend with falloff") + tag).c_str());
        rig->look.gValue[0] = 0.0f;
        rig->look.gValue2[2] = 1.0f;  // along the blend's directions
        interpolate((std::string("directions") + tag).c_str());
        rig->look.gValue2[2] = 0.0f;
        rig->look.gFlag[1] = 1;  // scaled to the guides' length
        interpolate((std::string("length scaled") + tag).c_str());
        rig->look.gFlag[1] = 0;
        rig->look.gFlag2[1] = 1;  // take length
        rig->look.gValue[0] = 0.25f;
        interpolate((std::string("take length") + tag).c_str());
    }
}

TEST_F(GlInterpolateKernelTest, PastTheStoredSamplesAndFramesRecomputes) {
    // S = 513 and 17 guides on one strand run the recomputing path.
    build(513, 20, 14, false, {}, 17);
    interpolate("S = 513, 17 guides");
    rig->look.gValue2[2] = 1.0f;
    interpolate("S = 513 along directions");
    build(512, 20, 14, false, {}, 17);
    interpolate("S = 512, 17 guides");
    for (uint32_t samples : {32u, 33u, 48u, 64u, 65u}) {  // the lanes' group memory and past it
        build(samples, 23, 70, samples % 2 == 1);
        const std::string what = "S = " + std::to_string(samples);
        interpolate(what.c_str());
        rig->look.gValue2[2] = 1.0f;
        interpolate((what + " along directions").c_str());
    }
}

TEST_F(GlInterpolateKernelTest, FewerThanTwoSamplesCopyTheStrands) {
    for (uint32_t samples : {0u, 1u}) {
        build(samples, 3, 9, false);
        interpolate("S below 2", false);
    }
}

TEST_F(GlInterpolateKernelTest, TubesPlaceAndLeanAndOneRingCountsAsNone) {
    std::vector<std::array<float, 7>> places;
    for (uint32_t s = 0; s < 14; ++s)
        places.push_back({s % 3 == 0 ? -1.0f : float(s % 2), 0.3f, -0.2f, s % 4 == 0 ? -1.0f : float((s + 1) % 2), 0.1f,
                          0.4f, 0.5f});
    build(5, 4, 14, false, tubeTableWords(3, {{0, 0, 0}, {2, 0, 0.5f}}, 0.3f, places));
    rig->look.gValue[0] = 0.1f;
    interpolate("tubes");
    build(5, 4, 14, false, tubeTableWords(1, {{0, 0, 0}, {2, 0, 0.5f}}, 0.3f, places));
    rig->look.gValue[0] = 0.1f;
    interpolate("a table of one ring");
}

// ---- Clearance ----------------------------------------------------------------

constexpr float kClearTarget = 0.01f;

// Field tables of a plane z = 0 and of a sphere of radius 0.5 about
// (0, 0, -0.5), so the sampled field and the exact mesh answers both run.
const std::vector<uint32_t>& skinTables(bool sphere) {
    static const auto make = [](std::shared_ptr<const ScalpMesh> mesh) {
        MeshDistanceField field{mesh, 1.0f / 64.0f, 0.125f, 4};
        return *field.kernelData(kClearTarget, 0.1f);
    };
    static const std::vector<uint32_t> plane = make(quorvane::testing::plane(-1.0f, 1.0f, 8));
    static const std::vector<uint32_t> ball = make(quorvane::testing::sphere(0.5f, 12, 16, Vec3f(0.0f, 0.0f, -0.5f)));
    return sphere ? ball : plane;
}

// Walk tables over a chain of vertices along x at z = 0, each joined to its
// neighbours; `kinds` per vertex, frames turning the rest pose a little.
std::vector<uint32_t> chainWalk(uint32_t n, const std::vector<uint32_t>& kinds, const std::vector<uint32_t>& seeds,
                                float reach) {
    const uint32_t pointsAt = 8, startsAt = pointsAt + 3 * n, listAt = startsAt + n + 1;
    std::vector<uint32_t> list, starts{0};
    for (uint32_t v = 0; v < n; ++v) {
        if (v > 0) list.push_back(v - 1);
        if (v + 1 < n) list.push_back(v + 1);
        starts.push_back(static_cast<uint32_t>(list.size()));
    }
    const uint32_t framesAt = listAt + static_cast<uint32_t>(list.size());
    const uint32_t seedsAt = framesAt + 25 * n;
    std::vector<uint32_t> w{
        n, pointsAt, startsAt, listAt, framesAt, seedsAt, static_cast<uint32_t>(seeds.size()), bitsOf(reach)};
    for (uint32_t v = 0; v < n; ++v)
        for (float f : {-0.99f + 0.019f * float(v), 0.1f, 0.0f}) w.push_back(bitsOf(f));
    w.insert(w.end(), starts.begin(), starts.end());
    w.insert(w.end(), list.begin(), list.end());
    const float c = std::cos(0.1f), sn = std::sin(0.1f);
    for (uint32_t v = 0; v < n; ++v) {
        w.push_back(kinds[v]);
        const float x = -0.99f + 0.019f * float(v);
        for (float f : {x, 0.1f, 0.0f, c, -sn, 0.0f, sn, c, 0.0f, 0.0f, 0.0f, 1.0f}) w.push_back(bitsOf(f));
        for (float f : {x, 0.1f, 0.003f, c, sn, 0.0f, -sn, c, 0.0f, 0.0f, 0.0f, 1.0f}) w.push_back(bitsOf(f));
    }
    w.insert(w.end(), seeds.begin(), seeds.end());
    return w;
}

class GlClearanceKernelTest : public GlGrowthKernelTest {
protected:
    // Strands along x near the skin, dipping in at some points, each bound to
    // guide 0 (unchanged) or 1 (changed); the interpolated points in gOut.
    // With `longest`, five strands of 1, 2, that many, 3 and 40 points
    // packed closely along x over the plane, every other point in the skin;
    // the longest runs along one of the plane's edges, where each ask costs
    // most.
    void build(bool sphere, uint32_t startVertex = 0xFFFFFFFFu, uint32_t longest = 0) {
        const std::vector<uint32_t> longCounts = {1, 2, longest, 3, 40};
        const uint32_t strandCount = longest ? 5 : 60;
        const float step = longest ? 1.5e-4f : 0.02f;
        std::vector<uint32_t> counts;
        std::vector<float> pts, data;
        std::vector<uint32_t> aux0;
        for (uint32_t s = 0; s < strandCount; ++s) {
            const uint32_t n = longest ? longCounts[s] : s % 10 == 9 ? 1 : 2 + s % 8;
            counts.push_back(n);
            const float x0 = longest ? -0.8f : -0.6f + 0.02f * float(s), y0 = 0.1f * float(s % 5) - 0.2f;
            for (uint32_t i = 0; i < n; ++i) {
                const bool dips = longest ? i % 2 == 1 : i % 3 == 1;
                const float z = (dips ? -0.004f : 0.03f) - (s % 4 == 1 ? 0.02f : 0.0f);
                pts.insert(pts.end(), {x0 + step * float(i), y0, sphere ? z + 0.001f * float(i) : z});
            }
            if (s % 7 == 3 && n > 3)  // a zero-length segment after a lift
                for (int k = 0; k < 3; ++k) pts[pts.size() - 3 + k] = pts[pts.size() - 6 + k];
            data.insert(data.end(), {0.0f, 0.0f, s % 11 == 10 ? 0.0f : 1.0f, 0.0f});
            std::memcpy(&data.back(), &startVertex, 4);
            aux0.insert(aux0.end(), {0, bitsOf(0.0004f * float(s % 6))});
        }
        for (uint32_t s = 0; s < strandCount; ++s) {
            aux0[2 * s] = (s % 13 == 12 ? 0u : 1u) | static_cast<uint32_t>(aux0.size()) << 6;
            aux0.push_back((s % 2) | 65535u << 16);
        }
        putStrands(counts, pts);
        rig->put(1, data);
        rig->put(kRigOut, pts);
        rig->put(kRigOut3, std::vector<float>(pts.size(), -7.0f));
        rig->put(kRigAux0, aux0);
        rig->put(kRigAux1, std::vector<uint32_t>{0, 0, bitsOf(1.0f), bitsOf(1.0f), bitsOf(1.0f), 0, 0, 0, 0, 0,
                                                 bitsOf(1.0f), bitsOf(1.0f), bitsOf(1.0f), 1, 0, 0});
        aux2 = skinTables(sphere);
        rig->put(kRigAux2, aux2);
        rig->bindings.out1 = kRigOut;
        rig->bindings.out3 = kRigOut3;
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.in6 = kRigAux2;
        rig->look.gValue[0] = 0.05f;  // limit distance
        rig->look.gValue[1] = kClearTarget;
        rig->look.gValue[2] = 0.05f;        // max depth
        rig->look.gFlag[2] = bitsOf(0.1f);  // search radius
        rig->look.gValue2[0] = 0.02f;       // ease
        rig->look.gAux[0] = 1;
        putRamp();
    }
    void clearance(const char* what, bool moves = true) {
        rig->run(gpu::kClearance, strands(), 64);
        close(kRigOut, 3 * pointCount(), what);
        close(kRigOut3, 3 * pointCount(), (std::string(what) + ", kept").c_str());
        if (moves) {
            EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in) << what << " moved nothing";
        }
    }
    std::vector<uint32_t> aux2;
};

TEST_F(GlClearanceKernelTest, LiftsOffTheFieldTablesAsOnTheCpu) {
    for (bool sphere : {false, true}) {
        build(sphere);
        clearance(sphere ? "sphere" : "plane");
        build(sphere);
        rig->look.gValue2[0] = 0.0f;  // no ease, over zero-length segments
        clearance(sphere ? "sphere, no ease" : "plane, no ease");
        build(sphere);
        rig->look.gValue[3] = 0.03f;  // beside
        clearance(sphere ? "sphere, beside" : "plane, beside");
        build(sphere);
        rig->look.gFlag2[1] = 1;  // only strands of changed guides walk
        rig->look.gFlag2[3] = 1;  // no kept result
        clearance(sphere ? "sphere, kept results" : "plane, kept results");
    }
}

// Strands as long as the planner gives Interpolate (64 points), over the
// field tables and walking a deformed skin. Every point near the skin is
// asked of it, in one invocation a strand: on llvmpipe, whose loop cap ends
// an invocation's walk, this layout comes out wrong from about 360 points.
TEST_F(GlClearanceKernelTest, LongStrandsAgreeUpToThePlannersLimit) {
    std::vector<uint32_t> kinds(100);
    for (uint32_t v = 0; v < 100; ++v) kinds[v] = v % 3;
    for (bool walks : {false, true}) {
        build(false, walks ? 40u : 0xFFFFFFFFu, 64);
        if (walks) {
            rig->look.gFlag2[2] = static_cast<uint32_t>(aux2.size());
            const std::vector<uint32_t> walk = chainWalk(100, kinds, {99, 10, 50}, 0.05f);
            aux2.insert(aux2.end(), walk.begin(), walk.end());
            rig->put(kRigAux2, aux2);
        }
        clearance(walks ? "long strands, walk" : "long strands");
        const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * pointCount());
        const std::size_t longFrom = 3 * offsets[2], longTo = 3 * offsets[3];
        EXPECT_FALSE(std::equal(out.begin() + longFrom, out.begin() + longTo, in.begin() + longFrom))
            << "the longest strand was left as it was";
    }
}

TEST_F(GlClearanceKernelTest, ADeformedSkinsWalkByMotionFrames) {
    // Kinds: 0 through the motion frames, 1 straight, 2 the host's (no push).
    std::vector<uint32_t> kinds(100);
    for (uint32_t v = 0; v < 100; ++v) kinds[v] = v % 3;
    for (uint32_t start : {0xFFFFFFFFu, 0u, 40u}) {
        build(false, start);
        rig->look.gFlag2[2] = static_cast<uint32_t>(aux2.size());
        const std::vector<uint32_t> walk = chainWalk(100, kinds, {99, 10, 50}, 0.05f);
        aux2.insert(aux2.end(), walk.begin(), walk.end());
        rig->put(kRigAux2, aux2);
        clearance("walk");
    }
}

}  // namespace
}  // namespace quorvane::gl::test
