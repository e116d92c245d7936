/*
 * Exercises the Interpolate kernel on small strands whose results can be worked out by hand, and
 * on larger mixed sets where separate ways of running it must agree to the last bit. A test
 * describes guides, strands and bindings as plain structs; packing turns these into the word
 * layouts that the header's accessors decode, and a run uploads them and reads the points back.
 * Packing is repeated at the start of each run, so strands and settings can be changed up to that
 * moment, but the look fields holding table positions and counts are overwritten by it. Expected
 * values are compared exactly wherever the kernel copies points or repeats the same arithmetic.
 */
#include "kernel_interpolate.h"
#include "kernel_test_rig.h"

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/parallel.h>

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
using test::kRigAux1;
using test::kRigIn;
using test::kRigOut;
using test::kRigOut2;
using test::prefixOffsets;

// Buffer slot of the root normals; slot 0 before it takes the strand offsets.
constexpr int32_t kRigData = 1;

// The inverse of floatOf: the bit pattern goes into a word unchanged. Copying the bytes avoids
// reading a float through an integer pointer, which the language leaves undefined.
uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Offsets are relative to the strand's root, which is why the same guide can serve strands rooted
// anywhere.
struct Guide {
    Vec3f normal;
    bool turns = true;
    std::vector<Vec3f> offsets;  // S of them
    // Sums the segments rather than measuring root to tip, so repeated samples add nothing and a
    // single sample gives 0.
    float length() const {
        float l = 0.0f;
        for (std::size_t j = 1; j < offsets.size(); ++j) l += (offsets[j] - offsets[j - 1]).length();
        return l;
    }
};

// A guide of S samples along a unit direction, `length` long.
Guide straightGuide(uint32_t S, const Vec3f& dir, float length, const Vec3f& normal) {
    // S must be at least 2, because the spacing divides by S - 1. With S = 5 and a length of 2 the
    // offsets lie at 0, 0.5, 1, 1.5 and 2 along the direction.
    Guide g;
    g.normal = normal;
    for (uint32_t j = 0; j < S; ++j) g.offsets.push_back(dir * (length * static_cast<float>(j) / (S - 1)));
    return g;
}

// The twists are either empty or exactly one per record: they are found by record index behind the
// last record, so a shorter list would make the reader run into the next strand's words.
struct Bound {
    // A code c decodes to (c + 1) / 65536, so 32767 is exactly one half. In narrow records the
    // guide index and the code must each fit 16 bits.
    std::vector<std::pair<uint32_t, uint32_t>> records;  // guide, weight code
    std::vector<float> twists;                           // empty: not twisted
    // Squared distance; the influence takes its root before dividing by the limit.
    float nearest2 = 0.0f;
};

// Buffers of an interpolate dispatch, filled by hand.
struct InterpRig : KernelRig {
    // Samples per guide, shared by all guides of the rig; each guide needs at least this many
    // offsets when it is packed.
    uint32_t S = 0;
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<float> data;  // root normals, 4 floats a strand
    std::vector<Bound> bindings_;
    std::vector<Guide> guides;
    std::vector<uint32_t> tubeWords;  // appended to gAux1 when not empty
    bool wideRecords = false;

    // Derived by pack() from the fields above, so edits made here directly are lost at the next
    // run.
    std::vector<uint32_t> aux0, aux1;
    std::vector<uint32_t> offsets;

    // The binding tables and guide tables are extra inputs and the influence is an extra output,
    // so their slots are wired up here once for every dispatch of the rig.
    InterpRig() {
        bindings.in4 = kRigAux0;
        bindings.in5 = kRigAux1;
        bindings.out3 = kRigOut2;
    }

    // Grows the four per-strand arrays together; a strand's index is the order of these calls.
    // Pushing to one of them alone would shift all later strands against their normals and
    // bindings.
    void addStrand(const std::vector<Vec3f>& points, const Vec3f& normal, const Bound& b) {
        counts.push_back(static_cast<uint32_t>(points.size()));
        for (const Vec3f& p : points) in.insert(in.end(), {p.x, p.y, p.z});
        data.insert(data.end(), {normal.x, normal.y, normal.z, 1.0f});
        bindings_.push_back(b);
    }

    // Lays out gAux0 as two header words per strand followed by each strand's records, and gAux1
    // as guide headers, then guide samples, then the optional tube table. The look fields are
    // filled in as each part's start becomes known.
    void pack() {
        const uint32_t strands = static_cast<uint32_t>(counts.size());
        // All headers are reserved first, so the positions taken below are already absolute word
        // indexes. With three strands the first record lands at word 6.
        aux0.assign(2 * strands, 0);
        const uint32_t width = wideRecords ? 2 : 1;
        for (uint32_t s = 0; s < strands; ++s) {
            const Bound& b = bindings_[s];
            const uint32_t count = static_cast<uint32_t>(b.records.size());
            const uint32_t at = static_cast<uint32_t>(aux0.size());
            // The position was taken before this push, so for long lists it names the count word
            // and the records start one later, as bindingHeader expects. Exactly 31 needs the word
            // too, since 31 in the header is the marker itself.
            if (count >= 31) aux0.push_back(count);
            for (const auto& r : b.records) {
                // A wide record gives the guide index a whole word; a narrow one puts it in the
                // low half and the weight code in the high half, where a larger index would spill
                // into the code.
                if (wideRecords)
                    aux0.insert(aux0.end(), {r.first, r.second});
                else
                    aux0.push_back(r.first | r.second << 16);
            }
            // Twists follow the whole record list, not each record, so their start depends on the
            // record width.
            for (float t : b.twists) aux0.push_back(bits(t));
            (void)width;
            // Bits 0 to 4 hold the count capped at 31, bit 5 the twist flag and the rest the
            // position. One twisted record at word 6 gives 1 + 32 + 384 = 417, which decodes back
            // as count 1, twisted, position 6.
            aux0[2 * s] = std::min(count, 31u) | (b.twists.empty() ? 0u : 32u) | at << 6;
            aux0[2 * s + 1] = bits(b.nearest2);
        }
        aux1.clear();
        for (const Guide& g : guides) {
            // A guide without a normal has no frame to turn from, so its turning word is 0
            // whatever `turns` says.
            const bool hasNormal = g.normal.length() != 0.0f;
            aux1.insert(aux1.end(), {bits(g.normal.x), bits(g.normal.y), bits(g.normal.z),
                                     bits(g.turns && hasNormal ? 1.0f : 0.0f), bits(g.length()), 0, 0, 0});
        }
        // Samples start right behind the guide headers, at 8 words per guide; the position must be
        // taken before any of them is appended.
        look.gAux[3] = static_cast<uint32_t>(aux1.size());
        // Rounded up to whole blocks of four: S = 5 gives two. S = 0 gives none, which also keeps
        // S - 1 below from wrapping around.
        const uint32_t blocks = (S + 3) / 4;
        for (const Guide& g : guides)
            for (uint32_t b = 0; b < blocks; ++b)
                for (int axis = 0; axis < 3; ++axis)
                    for (uint32_t l = 0; l < 4; ++l) {
                        // Each block stores four x, then four y, then four z. Lanes past the end
                        // repeat the last sample, so for S = 5 the second block holds sample 4
                        // four times and differences between its lanes are zero.
                        const Vec3f& o = g.offsets[std::min(4 * b + l, S - 1)];
                        aux1.push_back(bits(axis == 0 ? o.x : axis == 1 ? o.y : o.z));
                    }
        // Position 0 means no tube table. With at least one guide a real table cannot land there,
        // since the guide headers come first.
        look.gAux[2] = 0;
        if (!tubeWords.empty()) {
            look.gAux[2] = static_cast<uint32_t>(aux1.size());
            aux1.insert(aux1.end(), tubeWords.begin(), tubeWords.end());
        }
        look.gAux[0] = wideRecords ? 2 : 1;
        look.gFlag[0] = S;
        look.gStrandCount = strands;
        offsets = prefixOffsets(counts);
    }

    // The kernel over every strand; the influence channel read back too.
    std::vector<float> run(std::vector<float>* influence = nullptr) {
        // Has to come before the uploads, which copy the arrays it rebuilds.
        pack();
        put(0, offsets);
        put(kRigData, data);
        put(kRigIn, in);
        // Outputs start at -7, a value the tests do not expect, so a point or influence left
        // unwritten shows up as a mismatch.
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        put(kRigOut2, std::vector<float>(counts.size(), -7.0f));
        put(kRigAux0, aux0);
        put(kRigAux1, aux1);
        // Set on every run, so an earlier run that asked for the influence does not leave the
        // channel switched on.
        look.gFlag2[0] = influence ? 1 : 0;
        KernelRig::run(kInterpolate, counts.size(), 64);
        if (influence) *influence = get(kRigOut2, counts.size());
        return get(kRigOut, in.size());
    }

    // One strand at a time through the kernel's storing variants.
    std::vector<float> runStoring(kernel::InterpolateStore store) {
        // Inputs have not changed since the last run, so this yields the same words and both paths
        // read identical data.
        pack();
        std::vector<float> out(in.size(), -7.0f);
        std::vector<float> ramps(4, 0.0f);
        KernelArgs a;
        a.look = &look;
        // Points straight into the vector's storage, so the vector must outlive the arguments and
        // not be resized meanwhile. The byte count assumes four-byte elements.
        auto view = [](auto& v) {
            BufferView b;
            b.words = reinterpret_cast<uint32_t*>(v.data());
            b.bytes = v.size() * 4;
            return b;
        };
        a.gOffsets = view(offsets);
        a.gStrandData = view(data);
        a.gIn = view(in);
        a.gRamps = view(ramps);
        a.gAux0 = view(aux0);
        a.gAux1 = view(aux1);
        a.gOut = view(out);
        // Strands go one after another on this thread into one shared output. No influence output
        // is bound and its flag stays as the last run() left it, so call this after a run without
        // one.
        for (uint32_t s = 0; s < counts.size(); ++s) kernel::interpolateStrandStoring(a, s, store);
        return out;
    }
};

// Each point is computed from the root rather than from its neighbour, so rounding does not build
// up and point 0 is exactly the root.
std::vector<Vec3f> pointsAlong(const Vec3f& root, const Vec3f& step, uint32_t n) {
    std::vector<Vec3f> p;
    for (uint32_t i = 0; i < n; ++i) p.push_back(root + step * static_cast<float>(i));
    return p;
}

const Vec3f kUp(0.0f, 1.0f, 0.0f);
const Vec3f kX(1.0f, 0.0f, 0.0f);
const Vec3f kZ(0.0f, 0.0f, 1.0f);
// (65535 + 1) / 65536 is exactly 1, so one guide at this weight passes through without rounding.
const uint32_t kWeightOne = 65535;

// Offsets count points, hence the factor 3. For strands of 5 and 3 points, strand 1 is floats 15
// up to 24.
std::vector<float> strandOf(const std::vector<float>& all, const InterpRig& rig, uint32_t s) {
    const std::vector<uint32_t> o = prefixOffsets(rig.counts);
    return std::vector<float>(all.begin() + 3 * o[s], all.begin() + 3 * o[s + 1]);
}

TEST(InterpolateKernel, CopiesWhatItDoesNotBlendAndReportsInfluence) {
    InterpRig rig;
    rig.S = 5;
    rig.guides.push_back(straightGuide(5, kUp, 2.0f, kUp));
    // Squared distances of 1 and 4 become t = 1 and t = 2 at this limit. Both reach the cut at t
    // >= 1, so the limit itself already counts as outside.
    rig.look.gValue[0] = 1.0f;  // limitDistance
    const std::vector<Vec3f> sideways = pointsAlong(Vec3f(3, 0, 0), kX * 0.1f, 4);
    // Its distance of 0 alone would give influence 1; the expected 0 shows that a strand without
    // records is treated apart.
    rig.addStrand(sideways, kUp, Bound{});                                     // unbound
    // A single point has nothing to lay out and is copied, yet its influence is still reported as
    // 1.
    rig.addStrand({Vec3f(3, 0, 0)}, kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});  // one point, bound
    rig.addStrand(sideways, kUp, Bound{{{0, kWeightOne}}, {}, 1.0f});          // at limitDistance
    rig.addStrand(sideways, kUp, Bound{{{0, kWeightOne}}, {}, 4.0f});          // beyond it
    rig.addStrand(sideways, kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});          // grows
    std::vector<float> influence;
    const std::vector<float> out = rig.run(&influence);
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(strandOf(out, rig, s), strandOf(rig.in, rig, s)) << s;
    EXPECT_NE(strandOf(out, rig, 4), strandOf(rig.in, rig, 4));
    EXPECT_EQ(influence, (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(InterpolateKernel, LaysTheBlendOutAlongItsArcLength) {
    InterpRig rig;
    rig.S = 9;
    // Samples bunched toward the root: the layout still spaces evenly.
    Guide g;
    g.normal = kUp;
    for (uint32_t j = 0; j < 9; ++j) {
        const float t = static_cast<float>(j) / 8.0f;
        // Sample 4 of 8 sits at height 0.5, not 1. Placing points by sample index would put the
        // middle point there, while placing by arc length puts it at 1.
        g.offsets.push_back(kUp * (2.0f * t * t));
    }
    rig.guides.push_back(g);
    rig.guides.push_back(straightGuide(9, kX, 2.0f, kUp));
    rig.guides.push_back(straightGuide(9, kUp, 2.0f, kUp));
    const Vec3f root(1, 0, 1);
    rig.addStrand(pointsAlong(root, kZ, 5), kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});
    // Half and half of two guides: a straight blend at 45 degrees, sqrt(2) long.
    rig.addStrand(pointsAlong(root, kZ, 3), kUp, Bound{{{2, 32767}, {1, 32767}}, {}, 0.0f});
    const std::vector<float> out = rig.run();
    for (uint32_t p = 0; p < 5; ++p) {
        EXPECT_FLOAT_EQ(out[3 * p + 0], 1.0f);
        EXPECT_NEAR(out[3 * p + 1], 0.5f * p, 1e-5f);
        EXPECT_FLOAT_EQ(out[3 * p + 2], 1.0f);
    }
    const std::vector<float> two = strandOf(out, rig, 1);
    // The tips (0, 2, 0) and (2, 0, 0) average to (1, 1, 0), which added to the root (1, 0, 1)
    // gives (2, 1, 1); the middle point lies halfway.
    EXPECT_NEAR(two[6], 2.0f, 1e-5f);
    EXPECT_NEAR(two[7], 1.0f, 1e-5f);
    EXPECT_NEAR(two[3], 1.5f, 1e-5f);
    EXPECT_NEAR(two[4], 0.5f, 1e-5f);
}

TEST(InterpolateKernel, ZeroLengthGuidesCollapseOntoTheRootMixedByInfluence) {
    InterpRig rig;
    rig.S = 4;
    rig.guides.push_back(straightGuide(4, kUp, 0.0f, kUp));
    rig.look.gValue[0] = 2.0f;
    const float nearest = 1.96f;  // t = 0.98: influence (1 - t) * 20, about 0.4
    const std::vector<Vec3f> in = pointsAlong(Vec3f(0.5f, 0, 0), Vec3f(0.1f, 0.2f, 0.0f), 4);
    rig.addStrand(in, kUp, Bound{{{0, kWeightOne}}, {}, nearest * nearest});
    // Squared and rooted again just as the kernel does it, so the influence carries the same
    // rounding and the points below can be compared exactly.
    const float t = std::sqrt(nearest * nearest) / 2.0f;
    const float influence = std::min((1.0f - t) * 20.0f, 1.0f);
    ASSERT_LT(influence, 1.0f);
    ASSERT_GT(influence, 0.0f);
    const std::vector<float> out = rig.run();
    const Vec3f root = in[0];
    for (uint32_t p = 0; p < 4; ++p) {
        // The root is expected untouched: mixing it with itself as root * 0.6 + root * 0.4 could
        // differ in the last bit.
        const Vec3f want = p == 0 ? root : in[p] * (1.0f - influence) + root * influence;
        EXPECT_EQ(Vec3f(out[3 * p], out[3 * p + 1], out[3 * p + 2]), want) << p;
    }
}

TEST(InterpolateKernel, TurnsGuidesToTheStrandNormal) {
    const Vec3f minusZ(0, 0, -1);
    struct Case {
        const char* what;
        Vec3f strandNormal;
        Vec3f guideNormal;
        Vec3f tipWanted;
    } cases[] = {
        // No strand normal: the offsets are added as stored.
        {"no normal", Vec3f(0, 0, 0), kZ, kX * 2.0f},
        {"same normal", kZ, kZ, kX * 2.0f},
        // Opposite: a half turn about anyPerpendicular(z) = y sends x to -x.
        {"opposite", minusZ, kZ, kX * -2.0f},
        // z onto y turns x... about z x y = -x: x stays.
        {"quarter", kUp, kZ, kX * 2.0f},
        // z onto x turns the x offset onto -z.
        {"onto x", kX, kZ, minusZ * 2.0f},
    };
    // Opposite normals leave the turning axis open, so the expected tip rests on this choice. A
    // half turn about x instead would leave the x offset where it is.
    ASSERT_EQ(anyPerpendicular(kZ), kUp);
    for (const Case& c : cases) {
        InterpRig rig;
        rig.S = 3;
        rig.guides.push_back(straightGuide(3, kX, 2.0f, c.guideNormal));
        rig.addStrand(pointsAlong(Vec3f(0, 0, 0), kUp, 3), c.strandNormal, Bound{{{0, kWeightOne}}, {}, 0.0f});
        const std::vector<float> out = rig.run();
        EXPECT_NEAR(out[6], c.tipWanted.x, 1e-6f) << c.what;
        EXPECT_NEAR(out[7], c.tipWanted.y, 1e-6f) << c.what;
        EXPECT_NEAR(out[8], c.tipWanted.z, 1e-6f) << c.what;
    }
    // A guide that does not turn keeps its offsets, twist and all.
    InterpRig fixed;
    fixed.S = 3;
    fixed.guides.push_back(straightGuide(3, kX, 2.0f, kZ));
    // The normals are opposite and a quarter twist is set, so either one being applied would move
    // the tip off x = 2.
    fixed.guides.back().turns = false;
    fixed.addStrand(pointsAlong(Vec3f(0, 0, 0), kUp, 3), Vec3f(0, 0, -1), Bound{{{0, kWeightOne}}, {1.5707964f}, 0.0f});
    const std::vector<float> kept = fixed.run();
    EXPECT_EQ(kept[6], 2.0f);
    EXPECT_EQ(kept[8], 0.0f);

    // A twist of a quarter turn about the strand normal y sends x to -z.
    InterpRig twisted;
    twisted.S = 3;
    twisted.guides.push_back(straightGuide(3, kX, 2.0f, kUp));
    twisted.addStrand(pointsAlong(Vec3f(0, 0, 0), kUp, 3), kUp, Bound{{{0, kWeightOne}}, {1.5707964f}, 0.0f});
    const std::vector<float> out = twisted.run();
    EXPECT_NEAR(out[6], 0.0f, 1e-6f);
    EXPECT_NEAR(out[8], -2.0f, 1e-6f);
}

TEST(InterpolateKernel, CountsOfThirtyOneAndMoreComeFromTheExtraWord) {
    for (bool wide : {false, true}) {
        InterpRig rig;
        rig.wideRecords = wide;
        rig.S = 6;
        // This filler guide has no length, so its records add nothing to the blend or to the
        // weighted length, however many there are.
        rig.guides.push_back(straightGuide(6, kUp, 0.0f, kUp));
        rig.guides.push_back(straightGuide(6, Vec3f(0.6f, 0.8f, 0.0f), 3.0f, kZ));
        Bound one{{{1, kWeightOne}}, {0.3f}, 0.0f};
        // 31 and 32 records: the guide past 16 has its frame made on demand.
        Bound many[2];
        for (int k = 0; k < 2; ++k) {
            // Thirty such weights add about 0.46 to the sum. Equal results therefore also show
            // that the blend is not divided by the sum of weights.
            for (int i = 0; i < 30 + k; ++i) many[k].records.push_back({0, 1000});
            many[k].records.push_back({1, kWeightOne});
            // Fillers need twists of their own so that 0.3 stays at the index of the real guide,
            // which comes last.
            many[k].twists.assign(30 + k, 0.0f);
            many[k].twists.push_back(0.3f);
        }
        const std::vector<Vec3f> in = pointsAlong(Vec3f(1, 2, 3), kUp, 7);
        rig.addStrand(in, kUp, one);
        rig.addStrand(in, kUp, many[0]);
        rig.addStrand(in, kUp, many[1]);
        rig.look.gFlag[1] = 1;  // preserveLength: the guide lengths sum the same
        const std::vector<float> out = rig.run();
        EXPECT_EQ(strandOf(out, rig, 0), strandOf(out, rig, 1)) << wide;
        EXPECT_EQ(strandOf(out, rig, 0), strandOf(out, rig, 2)) << wide;
        // Guards against all three strands merely being copied, which would satisfy the equalities
        // above.
        EXPECT_NE(strandOf(out, rig, 0), strandOf(rig.in, rig, 0));
    }
}

// Guides, strands and settings of every kind, for comparing paths.
// With `stalls`, every third sample of every guide repeats the one before: the
// blend stands still there.
InterpRig mixedRig(uint32_t S, uint32_t guidesPerStrand, bool directions, bool preserve, bool stalls = false) {
    // Everything is computed from indexes, without random numbers, so two rigs built with the same
    // arguments are identical.
    InterpRig rig;
    rig.S = S;
    for (uint32_t g = 0; g < 23; ++g) {
        Guide guide;
        const float a = 0.37f * g;
        // Guides 0, 5, 10, 15 and 20 have no normal, and of the others 3 and 17 are told not to
        // turn, so turning and fixed guides meet within one strand.
        guide.normal = g % 5 == 0 ? Vec3f(0, 0, 0) : Vec3f(std::sin(a), std::cos(a), 0.2f).normalized();
        guide.turns = g % 7 != 3;
        for (uint32_t j = 0; j < S; ++j) {
            const float t = static_cast<float>(j) / (S - 1);
            guide.offsets.push_back(Vec3f(0.3f * std::sin(5.0f * t + a), (1.0f + 0.1f * g) * t, 0.2f * t * t));
            // Sample j - 1 has remainder 1 and is never a repeat itself, so stalls are single
            // segments. For S = 6 samples 2 and 5 repeat, which puts a stall at the very tip.
            if (stalls && j % 3 == 2) guide.offsets.back() = guide.offsets[j - 1];
        }
        rig.guides.push_back(guide);
    }
    for (uint32_t s = 0; s < 40; ++s) {
        Bound b;
        for (uint32_t i = 0; i < guidesPerStrand; ++i) {
            // 23 is prime, so stepping by 3 gives a strand different guides for up to 23 records.
            // Strand 1 starts at guide 7, then 10, then 13.
            b.records.push_back({(s * 7 + i * 3) % 23, (s * 977 + i * 4099) % 65536});
            b.twists.push_back(s % 3 == 0 ? 0.0f : 0.1f * i - 0.4f);
        }
        // Every fourth strand is packed without the twist flag, while other multiples of 3 keep
        // the flag with angles of 0, so both routes to no twist occur.
        if (s % 4 == 0) b.twists.clear();
        // At most 0.08, a distance of about 0.28 against the limit of 0.5, so the cut and the fade
        // near the limit are not reached here.
        b.nearest2 = 0.01f * (s % 9);
        const float a = 0.21f * s;
        const Vec3f normal = s % 6 == 0 ? Vec3f(0, 0, 0) : Vec3f(std::cos(a), 1.0f, std::sin(a)).normalized();
        rig.addStrand(pointsAlong(Vec3f(0.1f * s, 0, 0), Vec3f(0.01f, 0.1f, 0.02f), 2 + s % 13), normal, b);
    }
    rig.look.gValue[0] = 0.5f;
    rig.look.gValue2[2] = directions ? 1.0f : 0.0f;
    rig.look.gFlag[1] = preserve ? 1 : 0;
    return rig;
}

TEST(InterpolateKernel, OnDemandSamplesAndFramesEqualStoredOnes) {
    // Sample counts past whole blocks of four, and blends that stall.
    struct Case {
        // Guide counts of 17 and 18 go past the 16 frames the kernel keeps. Sizes 32 to 35 leave
        // 0, 1, 2 and 3 samples in the last block of four.
        uint32_t S, guides;
        bool directions, preserve, stalls;
    } cases[] = {{20, 4, false, false, false}, {20, 17, false, true, false}, {20, 17, true, false, false},
                 {513, 3, false, true, false}, {513, 3, true, false, false}, {513, 18, false, false, false},
                 {2, 13, true, false, false},  {6, 13, true, true, true},    {7, 2, true, false, true},
                 {33, 13, false, true, true},  {34, 5, false, false, false}, {35, 13, true, false, true},
                 {32, 13, true, true, true},   {31, 13, false, true, false}};
    for (const Case& c : cases) {
        InterpRig rig = mixedRig(c.S, c.guides, c.directions, c.preserve, c.stalls);
        const std::vector<float> kernel = rig.run();
        // Exact comparison is intended: adding the same terms in another order would already
        // change last bits and fail.
        EXPECT_EQ(kernel, rig.runStoring(kernel::InterpolateStore::nothing)) << c.S << " " << c.guides;
        EXPECT_EQ(kernel, rig.runStoring(kernel::InterpolateStore::wide)) << c.S << " " << c.guides;
        EXPECT_EQ(kernel, rig.runStoring(kernel::InterpolateStore::fourLanes)) << c.S << " " << c.guides;
        EXPECT_NE(kernel, rig.in);
    }
}

TEST(InterpolateKernel, PreserveLengthScalesToTheGuidesButNotATinyBlend) {
    // Directions off: the blend of a guide and its mirror is short; preserve
    // scales it up to the guides' weighted length (at most twice).
    InterpRig rig;
    rig.S = 5;
    rig.guides.push_back(straightGuide(5, Vec3f(0.6f, 0.8f, 0), 1.0f, kUp));
    rig.guides.push_back(straightGuide(5, Vec3f(-0.6f, 0.8f, 0), 1.0f, kUp));
    rig.guides.push_back(straightGuide(5, kX, 1e-9f, kUp));
    rig.look.gFlag[1] = 1;
    // The x parts cancel and leave a blend 0.8 long, while the weighted guide length is 0.5 + 0.5
    // = 1, so the scale is 1.25, within the allowed factor of two.
    rig.addStrand(pointsAlong(Vec3f(0, 0, 0), kZ, 5), kUp, Bound{{{0, 32767}, {1, 32767}}, {}, 0.0f});
    rig.addStrand(pointsAlong(Vec3f(0, 0, 0), kZ, 5), kUp, Bound{{{2, kWeightOne}}, {}, 0.0f});
    const std::vector<float> out = rig.run();
    EXPECT_NEAR(out[3 * 4 + 1], 1.0f, 1e-5f);  // 0.8 scaled by 1 / 0.8
    const std::vector<float> tiny = strandOf(out, rig, 1);
    // This check is relative to the value; an absolute tolerance such as 1e-5 would also accept 0.
    EXPECT_FLOAT_EQ(tiny[12], 1e-9f);  // not scaled
}

TEST(InterpolateKernel, DirectionsWalkTheWeightedGuideStep) {
    InterpRig rig;
    rig.S = 5;
    // A guide whose samples stall: directions keep the step, easing down
    // segments shorter than half a step.
    Guide g;
    g.normal = kUp;
    // Sample 2 repeats sample 1, so that segment has no direction and adds no step. The length is
    // 1 + 0 + 1 + 1 = 3, but the tip ends at 2.25.
    g.offsets = {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0), Vec3f(0, 3, 0)};
    rig.guides.push_back(g);
    rig.look.gValue2[2] = 1.0f;
    rig.addStrand(pointsAlong(Vec3f(0, 0, 0), kZ, 5), kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});
    const std::vector<float> out = rig.run();
    // Guide length 3 over 4 steps: step 0.75; three moving segments of 0.75.
    EXPECT_NEAR(out[3 * 4 + 1], 2.25f, 1e-5f);
}

TEST(InterpolateKernel, TakeLengthStretchesTheIncomingShape) {
    InterpRig rig;
    rig.S = 4;
    rig.guides.push_back(straightGuide(4, kUp, 3.0f, kUp));
    // The guides supply only the length in this mode: the guide points along y, yet the strand
    // must stay on x.
    rig.look.gFlag2[1] = 1;
    const std::vector<Vec3f> in = pointsAlong(Vec3f(1, 1, 1), Vec3f(0.5f, 0, 0), 3);
    rig.addStrand(in, kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});
    // Three equal points have length 0, so no scale to the wanted length exists and the strand has
    // to come back unchanged.
    rig.addStrand(std::vector<Vec3f>(3, Vec3f(2, 2, 2)), kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});
    const std::vector<float> out = rig.run();
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[6], 1.0f + 3.0f);  // length 1 stretched to 3, shape kept
    EXPECT_EQ(out[7], 1.0f);
    EXPECT_EQ(strandOf(out, rig, 1), strandOf(rig.in, rig, 1));  // zero length: copied
}

TEST(InterpolateKernel, FewerThanTwoSamplesCopyTheStrand) {
    for (uint32_t S : {0u, 1u}) {
        InterpRig rig;
        rig.S = S;
        // Built by hand because straightGuide divides by S - 1. For S = 1 the lone offset fills a
        // whole block; for S = 0 no samples are packed.
        Guide g;
        g.normal = kUp;
        g.offsets = {Vec3f(0, 0, 0)};
        rig.guides.push_back(g);
        rig.addStrand(pointsAlong(Vec3f(0, 0, 0), kX, 4), kUp, Bound{{{0, kWeightOne}}, {}, 0.0f});
        EXPECT_EQ(rig.run(), rig.in) << S;
    }
}

// A tube table of K rings per tube, each ring at height k along y.
std::vector<uint32_t> tubeTable(uint32_t K, const std::vector<Vec3f>& origins, float h,
                                const std::vector<std::vector<float>>& strandRecords) {
    // Two header words, then 1 + 9 K words per tube, then 8 per strand: the strides tubeAt and
    // strandAt compute. With K = 3 and two tubes the strand records start 58 words in.
    std::vector<uint32_t> w{K, static_cast<uint32_t>(origins.size())};
    for (const Vec3f& o : origins) {
        w.push_back(bits(h));
        for (uint32_t k = 0; k < K; ++k) {
            // Rings are spread evenly from 0 to 4, so K = 3 gives 0, 2 and 4. The single ring is
            // handled apart to avoid dividing by zero.
            const float y = K > 1 ? 4.0f * k / (K - 1) : 0.0f;
            // A ring is its centre followed by two axes, here x and z; u = 0.5 therefore moves a
            // strand 0.5 along x.
            for (float f : {o.x, o.y + y, o.z, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f}) w.push_back(bits(f));
        }
    }
    for (const auto& r : strandRecords) {
        // Goes through a signed integer because converting a negative float directly to unsigned
        // is undefined. The reader casts the word back, so -1 survives as "no tube".
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[0])));
        w.push_back(bits(r[1]));
        w.push_back(bits(r[2]));
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[3])));
        w.push_back(bits(r[4]));
        w.push_back(bits(r[5]));
        w.push_back(bits(r[6]));
        // Fills the record to its stride of 8 words; tubePlaceOf reads the first seven.
        w.push_back(0);
    }
    return w;
}

TEST(InterpolateKernel, TubesPlaceTheStrandAndLeanTowardAnEdge) {
    // Strand 0 in tube 0 at (u, v) = (0.5, 0); strand 1 has influence 0 but
    // leans halfway toward tube 1; strand 2 is in no tube and far: copied.
    const std::vector<Vec3f> in = pointsAlong(Vec3f(0, 0, 0), kX * 0.5f, 5);
    auto tubeRun = [&](uint32_t K, std::vector<float>* influence) {
        InterpRig rig;
        rig.S = 3;
        rig.guides.push_back(straightGuide(3, kUp, 1.0f, kUp));
        rig.look.gValue[0] = 1.0f;
        // Distance 2 against a limit of 1 gives the guides no influence on these strands, so
        // whatever moves is moved by the tubes.
        for (int s = 0; s < 3; ++s) rig.addStrand(in, kUp, Bound{{{0, kWeightOne}}, {}, 4.0f});
        rig.tubeWords = tubeTable(K, {Vec3f(0, 0, 0), Vec3f(2, 0, 0)}, 0.0f,
                                  {{0, 0.5f, 0, -1, 0, 0, 0}, {-1, 0, 0, 1, 0, 0, 0.5f}, {-1, 0, 0, -1, 0, 0, 0}});
        const std::vector<float> out = rig.run(influence);
        return std::vector<std::vector<float>>{strandOf(out, rig, 0), strandOf(out, rig, 1), strandOf(out, rig, 2)};
    };
    std::vector<float> flat;
    for (const Vec3f& p : in) flat.insert(flat.end(), {p.x, p.y, p.z});
    std::vector<float> influence;
    const auto out = tubeRun(3, &influence);
    EXPECT_EQ(influence, (std::vector<float>{1.0f, 0.0f, 0.0f}));
    // Tube 0: x = 0.5 all along, y = 4 t.
    EXPECT_EQ(out[0][0], 0.0f);
    // Point 0 keeps its root at x = 0 although the tube would place it at 0.5. Point 4 is at t = 1
    // and point 2 at t = 0.5, hence heights 4 and 2.
    EXPECT_FLOAT_EQ(out[0][3 * 4 + 0], 0.5f);
    EXPECT_FLOAT_EQ(out[0][3 * 4 + 1], 4.0f);
    EXPECT_FLOAT_EQ(out[0][3 * 2 + 1], 2.0f);
    // Lean: influence 0 keeps the input, then halfway toward tube 1 at x = 2.
    EXPECT_FLOAT_EQ(out[1][3 * 4 + 0], 2.0f);
    // The input tip (2, 0, 0) and tube 1's tip (2, 4, 0) meet halfway at (2, 2, 0).
    EXPECT_FLOAT_EQ(out[1][3 * 4 + 1], 2.0f);
    EXPECT_EQ(out[2], flat);

    // A table of one ring counts as none: every strand has influence 0 and is copied.
    const auto none = tubeRun(1, &influence);
    for (const auto& strand : none) EXPECT_EQ(strand, flat);
    EXPECT_EQ(influence, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

TEST(InterpolateKernel, OutputDoesNotDependOnThreads) {
    auto runOnce = [] {
        InterpRig rig = mixedRig(16, 4, false, true);
        // Thousands of strands give the dispatch enough work to divide between threads, and their
        // varying point counts make the parts uneven.
        for (uint32_t s = 0; s < 3000; ++s) {
            // The limit of 0.5 is 0.25 squared, so strands with s % 300 above 250 lie outside it
            // and are copied among blended ones.
            Bound b{{{s % 23, (s * 131) % 65536}, {(s + 5) % 23, (s * 71) % 65536}}, {0.1f, -0.2f}, 0.001f * (s % 300)};
            rig.addStrand(pointsAlong(Vec3f(0.01f * s, 0, 0), Vec3f(0, 0.1f, 0.01f), 2 + s % 17), Vec3f(0, 1, 0), b);
        }
        return rig.run();
    };
    setThreadCount(1);
    const std::vector<float> one = runOnce();
    // At least two, since hardware_concurrency may report 1, or 0 when it is unknown, and the
    // comparison would then show nothing.
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = runOnce();
    setThreadCount(0);
    // Stops the test on a mismatch, because memcmp below would otherwise read past the shorter
    // array.
    ASSERT_EQ(one.size(), many.size());
    // Comparing bytes also tells 0 from -0 and accepts identical NaNs, which float comparison
    // would not.
    EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * 4) == 0);
}

}  // namespace
}  // namespace quorvane::gpu
