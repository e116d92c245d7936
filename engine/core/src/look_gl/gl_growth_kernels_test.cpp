// The OpenGL forms of the growth, clumping, curl, twist, noise, flyaway and
// wind kernels against their CPU forms, one dispatch each from the same
// buffers and Look words. The closing line of each test prints its worst
// deviation in units of the bound, for the record.

#include "gl_kernel_rig.h"

#include <limits>

#include "collision/test_meshes.h"

#include <quorvane/distance_field.h>
#include <quorvane/scalp_mesh.h>

#include <array>
#include <cstdio>
#include <string>

namespace quorvane::gl::test {
namespace {

// For a result near 1 the relative bound allows 4e-6, about 33 float steps of 1.19e-7. Near zero a
// relative bound shrinks to nothing, which is why kAbs stands beside it.
constexpr double kRel = 4e-6;  // a few units in the last place
constexpr double kAbs = 1e-6;

// The copy through memcpy keeps the exact pattern, sign of zero and NaN payload included, where a
// cast would convert the value. 1.0f becomes 0x3F800000. The uint words of Look and of the record
// buffers carry floats this way.
uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Running sums with a leading 0, so strand s owns points o[s] up to o[s + 1]. Counts {1, 2, 5}
// give {0, 1, 3, 8}. There is one entry more than there are counts, and no counts give {0}, so
// back() is the total and is valid even then.
std::vector<uint32_t> prefixOffsets(const std::vector<uint32_t>& counts) {
    std::vector<uint32_t> o{0};
    for (uint32_t c : counts) o.push_back(o.back() + c);
    return o;
}

// Holds one rig with a CPU and a GL engine and keeps host copies of the strands it uploaded. A
// test sets Look words and bindings, runs a kernel on both engines and calls points() or close().
// Look words and buffers persist from one run to the next within a test, so each case must
// overwrite what the case before it set.
class GlGrowthKernelTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so it has to be asked
        // for here. The rig then stays null, and derived SetUps repeat the test before they touch
        // it.
        if (IsSkipped()) return;
        rig = std::make_unique<DualRig>();
        putStrands(fix.counts, fix.points);
    }
    void TearDown() override {
        // TearDown also runs for a skipped test, where there is no rig and nothing was measured.
        // The rig is released before the base class tears down what it set up.
        if (rig) std::printf("[ worst ] %s: %.3g of the bound\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), worst);
        rig.reset();
        GlTest::TearDown();
    }
    // Replaces the strands on both engines together with the counts in Look, and fills the outputs
    // with junk again. Buffers sized by the strands or points, such as data records or fields, are
    // not touched, so a test that changes the strands must put those again itself.
    void putStrands(const std::vector<uint32_t>& counts, const std::vector<float>& points) {
        strandCounts = counts;
        offsets = prefixOffsets(counts);
        in = points;
        rig->put(0, offsets);
        rig->put(kRigIn, points);
        std::vector<uint32_t> owners;
        // One strand index a point, the inverse of the offsets: counts {1, 2, 5} give {0, 1, 1, 2,
        // 2, 2, 2, 2}. A count of 0 would add no entry.
        for (uint32_t s = 0; s < counts.size(); ++s) owners.insert(owners.end(), counts[s], s);
        rig->put(19, owners);
        rig->look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig->look.gPointCount = offsets.back();
        // Three floats a point and eight words to spare past the last one.
        clearOutputs(3 * offsets.back() + 8);
    }
    void clearOutputs(std::size_t words) {
        // Both engines start from the same recognisable value, so a word that only one of them
        // writes shows up as a difference instead of passing on an earlier run's result.
        const std::vector<float> junk(words, -7.0f);
        rig->put(kRigOut, junk);
        rig->put(kRigOut2, junk);
        rig->put(kRigOut3, junk);
    }
    uint32_t strands() const { return static_cast<uint32_t>(strandCounts.size()); }
    uint32_t pointCount() const { return offsets.back(); }
    void close(int32_t id, std::size_t words, const char* what, double rel = kRel, double abs = kAbs) {
        // Keeps the largest deviation over all comparisons of the test, in units of the bound: a
        // value below 1 is within it. TearDown prints this number.
        worst = std::max(worst, rig->expectClose(id, words, rel, abs, what));
    }
    // The written points agree; `moves` says the case must move some.
    void points(const char* what, bool moves = true, double rel = kRel, double abs = kAbs) {
        // The engines are compared first, whatever `moves` says. Agreement alone would also hold
        // if neither kernel did anything, which is what the check after it rules out.
        close(kRigOut, 3 * pointCount(), what, rel, abs);
        const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * pointCount());
        // One changed float anywhere satisfies the first branch. The second compares GL's output
        // with the uploaded input as integers, because float comparison would let -0 pass for 0
        // and would fail on equal NaNs.
        if (moves)
            EXPECT_NE(out, in) << what << " moved nothing";
        else
            EXPECT_EQ(DualRig::read<uint32_t>(*rig->gl, kRigOut, 3 * pointCount()),
                      DualRig::read<uint32_t>(*rig->cpu, kRigIn, 3 * pointCount()))
                << what << " must copy its strands bit for bit";
    }
    // A smooth three-key profile in gRamps at word 0.
    void putRamp() {
        // Three floats a key, the first of them rising through 0, 0.4 and 1. gRamp[0] is the
        // number of keys and gRamp[1] the word where they start, so nine floats from word 0 have
        // to match a count of 3.
        const std::vector<float> r = {0.0f, 1.0f, 0.0f, 0.4f, 0.3f, -1.0f, 1.0f, 0.8f, 0.5f};
        rig->look.gRamp[0] = 3;
        rig->look.gRamp[1] = 0;
        rig->look.gRamp[2] = 0;
        rig->look.gRamp[3] = 0;
        rig->put(3, r);
    }

    StrandFixture fix;
    std::unique_ptr<DualRig> rig;
    std::vector<uint32_t> strandCounts;
    std::vector<uint32_t> offsets;
    // Host copy of the uploaded points, which points() compares against. A test that uploads other
    // points to kRigIn directly has to set it too.
    std::vector<float> in;
    double worst = 0.0;
};

// ---- Twist and TwistAxes ----------------------------------------------------

// Twist axes as the buffer lays them out: 32 points each, then lengths.
std::vector<float> axesBuffer(const std::vector<std::vector<float>>& lines, const std::vector<float>& lengths) {
    // Each line holds a start in its first three floats and a span in the next three. Three lines
    // take 3 * 96 point floats and then 3 lengths, 291 floats in all.
    std::vector<float> b;
    for (const auto& l : lines)
        for (int k = 0; k < 32; ++k) {
            // Dividing by 31 puts sample 0 at t = 0 and sample 31 at t = 1. The start {0.4, 0,
            // -0.2} with the span {0, 1.5, 0.1} thus ends at about (0.407, 1.5, -0.1), the 0.007
            // in x being the sine bend.
            const float t = float(k) / 31.0f;
            b.insert(b.end(), {l[0] + l[3] * t + 0.05f * std::sin(3.0f * t), l[1] + l[4] * t, l[2] + l[5] * t});
        }
    // The lengths are the caller's and are not measured from the points. That lets a test give a
    // length of 0 to an axis whose points do span a distance.
    b.insert(b.end(), lengths.begin(), lengths.end());
    return b;
}

// Clump member lists: offsets then strand indices.
std::vector<uint32_t> memberLists(const std::vector<std::vector<uint32_t>>& clumps) {
    // Offsets count from the first entry, not from the start of the buffer. Clumps {0, 1}, {}, {3,
    // 4, 2} give offsets {0, 2, 2, 5} followed by 0, 1, 3, 4, 2. An empty clump repeats its
    // offset.
    std::vector<uint32_t> offsets{0}, entries;
    for (const auto& c : clumps) {
        entries.insert(entries.end(), c.begin(), c.end());
        offsets.push_back(static_cast<uint32_t>(entries.size()));
    }
    offsets.insert(offsets.end(), entries.begin(), entries.end());
    return offsets;
}

TEST_F(GlGrowthKernelTest, TwistTurnsAboutItsAxisAsOnTheCpu) {
    putRamp();
    rig->bindings.in4 = kRigAux0;
    rig->bindings.in5 = kRigAux1;
    // The step between neighbouring samples of a 32-point axis, matching the t of axesBuffer.
    rig->look.gValue2[0] = 1.0f / 31.0f;
    const std::vector<float> axes =
        axesBuffer({{-0.5f, 0, 0, 0.1f, 1, -0.2f}, {0.4f, 0, -0.2f, 0, 1.5f, 0.1f}, {0, 0, 0, 0, 1, 0}}, {1.1f, 1.3f, 0.0f});
    rig->put(kRigAux1, axes);
    // Records: the planned axis and the root's bits; strand 3's root moved.
    std::vector<uint32_t> records;
    for (uint32_t s = 0; s < strands(); ++s) {
        const float* root = &in[3 * offsets[s]];
        // Four words a strand. Strands alternate between axes 0 and 1. Adding 1 to the bits of
        // strand 3's x moves it by the smallest float step, so its record no longer equals the
        // root exactly while the other records do.
        records.insert(records.end(), {s % 2, bitsOf(root[0]) + (s == 3 ? 1u : 0u), bitsOf(root[1]), bitsOf(root[2])});
    }
    rig->put(kRigAux0, records);
    rig->look.gFlag[1] = 3;
    for (uint32_t given : {0u, 1u}) {
        rig->look.gFlag[0] = given;
        // Opposite signs for the two modes, so both directions of turning are compared.
        rig->look.gValue[0] = given ? -0.7f : 0.35f;
        rig->run(gpu::kTwist, strands(), 64);
        points(given ? "Twist, given axes" : "Twist");
    }
    // The one-point strand and strands on the zero-length axis copy bit for bit.
    for (uint32_t s = 0; s < strands(); ++s) records[4 * s] = 2;
    rig->put(kRigAux0, records);
    rig->look.gFlag[0] = 0;
    // gValue[0] still holds -0.7 from the loop, so an exact copy here comes from axis 2 having
    // length 0 and not from a turn of nothing.
    rig->run(gpu::kTwist, strands(), 64);
    points("Twist on a zero-length axis", false);
}

TEST_F(GlGrowthKernelTest, TwistAxesMeanTheirMembers) {
    // Covers an empty clump, members out of order, a single member and strands that belong to
    // several clumps at once.
    const std::vector<std::vector<uint32_t>> clumps = {{0, 1}, {}, {3, 4, 2}, {0}, {1, 2, 3, 4}};
    rig->bindings.in4 = kRigAux0;
    rig->put(kRigAux0, memberLists(clumps));
    const uint32_t n = static_cast<uint32_t>(clumps.size());
    // 97 words a clump, being 32 points of three floats and one length. The five clumps need 485
    // words whatever the number of points, so the outputs are sized anew.
    clearOutputs(97 * n);
    rig->look.gFlag[1] = n;
    // Two clumps share a group of 64 threads. The count is rounded up so that an odd last clump
    // still gets a group: five clumps make 3 groups, or 192 threads.
    rig->run(gpu::kTwistAxes, 64 * ((n + 1) / 2), 64);
    close(kRigOut, 97 * n, "TwistAxes");
}


// ---- Noise, NoisePoints, Flyaway and Wind -------------------------------------

class GlNoiseKernelTest : public GlGrowthKernelTest {
protected:
    void SetUp() override {
        GlGrowthKernelTest::SetUp();
        if (IsSkipped()) return;
        rig->look.gValue[0] = 0.3f;
        rig->look.gValue[1] = 1.7f;
        rig->look.gValue[2] = 1.0f;
        rig->look.gFlag[0] = 3;
        for (uint32_t o = 0; o < 8; ++o) {
            // The product wraps modulo 2^32, already for o = 0 where it is 82423799. That is well
            // defined for uint32_t, and both engines receive the finished words.
            rig->look.gOctaveSeeds[2 * o] = 0x2545f491u * (o + 7);
            rig->look.gOctaveSeeds[2 * o + 1] = 0x4f6cdd1du + 3 * o;
        }
        // Per-strand records (noise offset, draw in w), then a second block
        // of length draws.
        std::vector<float> data;
        for (uint32_t s = 0; s < strands(); ++s) {
            const float k = float(s);
            // The offsets reach both signs, as strand 2 gets (-325.8, 187.6, 6.6). Its draw in w
            // is 0.55. The draws run 0.15, 0.35, 0.55, 0.75, 0.95, so a share of 0.6 has strands
            // on either side of it.
            data.insert(data.end(), {std::fmod(37.1f * k, 1000.0f) - 400.0f, std::fmod(91.3f * k + 5.0f, 1000.0f),
                                     3.3f * k, 0.15f + 0.2f * k});
        }
        // Appended after strands() records of four floats, so a strand's entry in this block lies
        // strands() records after its entry in the first.
        for (uint32_t s = 0; s < strands(); ++s) data.insert(data.end(), {0.1f * float(s), 0.0f, 0.0f, 0.0f});
        rig->put(1, data);
        putRamp();
    }
    void runNoise(int32_t kernel) {
        // The two kernels differ in their threading: NoisePoints takes a thread a point in groups
        // of 256, Noise a thread a strand in groups of 64. The thread count and the group size
        // have to change together.
        if (kernel == gpu::kNoisePoints)
            rig->run(kernel, pointCount(), 256);
        else
            rig->run(kernel, strands(), 64);
    }
};

TEST_F(GlNoiseKernelTest, NoiseInEverySpaceAndModeOnBothThreadings) {
    for (int32_t kernel : {gpu::kNoise, gpu::kNoisePoints})
        for (uint32_t space : {0u, 1u})
            for (uint32_t mode : {0u, 1u}) {
                rig->look.gFlag[1] = space;
                rig->look.gFlag[2] = mode;
                // With two kernels, two spaces, two modes and two shares this makes 16 runs, and
                // each has to move some point as well as agree.
                for (float fraction : {1.0f, 0.6f}) {
                    rig->look.gValue[2] = fraction;
                    runNoise(kernel);
                    const std::string what = std::string(gpu::kernelName(kernel)) + (space ? " world" : " strand") +
                                             (mode ? " kinky" : " smooth") + (fraction < 1 ? " share" : "");
                    points(what.c_str());
                }
            }
}

TEST_F(GlNoiseKernelTest, NoiseOfAmplitudeZeroKeepsThePointsBits) {
    // A per-point amplitude field with every third point at 0.
    std::vector<float> field(pointCount());
    // Points 0, 3, 6 and so on get exactly 0, the others at least 0.51, so points that must stay
    // and points that must move are neighbours on the same strand.
    for (uint32_t p = 0; p < field.size(); ++p) field[p] = p % 3 == 0 ? 0.0f : 0.5f + 0.01f * float(p);
    rig->put(4, field);
    rig->look.gField[0] = 2;
    rig->look.gField[1] = 0;
    for (int32_t kernel : {gpu::kNoise, gpu::kNoisePoints})
        for (uint32_t mode : {0u, 1u}) {
            rig->look.gFlag[2] = mode;
            runNoise(kernel);
            // Requires movement somewhere, which the points of nonzero amplitude provide. The loop
            // after it then holds the zero ones to their input.
            points(gpu::kernelName(kernel));
            // Output and input are both read back from GL as integers. Adding a zero displacement
            // would already turn -0 into 0, which a comparison of floats would miss.
            const std::vector<uint32_t> out = DualRig::read<uint32_t>(*rig->gl, kRigOut, 3 * pointCount());
            const std::vector<uint32_t> src = DualRig::read<uint32_t>(*rig->gl, kRigIn, 3 * pointCount());
            for (uint32_t p = 0; p < pointCount(); p += 3)
                for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * p + c], src[3 * p + c]) << "point " << p;
        }
}

TEST_F(GlNoiseKernelTest, FlyawayStraysAShareOfTheStrands) {
    // The gValue slots mean something else here than they do to Noise, so all four that SetUp or
    // this kernel uses are written again.
    rig->look.gDataBlock = 0;
    rig->look.gValue[0] = 0.4f;   // stray
    rig->look.gValue[1] = 0.7f;   // fraction
    rig->look.gValue[2] = 2.5f;   // wander frequency
    rig->look.gValue[3] = 0.2f;   // fade start
    for (float standOut : {0.0f, 0.6f}) {
        rig->look.gValue2[0] = standOut;
        rig->look.gValue2[1] = 0.5f;  // extend
        rig->run(gpu::kFlyaway, strands(), 64);
        points("Flyaway");
    }
    // The other words keep their values, among them a stand-out of 0.6, so only the share of 0 can
    // make the kernel copy its strands.
    rig->look.gValue[1] = 0.0f;  // no strays: copies
    rig->run(gpu::kFlyaway, strands(), 64);
    points("Flyaway of none", false);
}

TEST_F(GlNoiseKernelTest, WindStraightLoopedAndTurbulent) {
    // The gFlag words are unsigned. Assigning 0.25f to one directly would store 0, so the floats
    // go in as bits.
    auto flag = [](float v) { return bitsOf(v); };
    rig->look.gValue[0] = 0.6f;  // strength
    rig->look.gValue[2] = 0.8f;  // frequency
    rig->look.gValue2[0] = 1.0f;
    rig->look.gValue2[1] = 0.2f;
    rig->look.gValue2[2] = -0.3f;
    rig->look.gValue2[3] = 0.9f;  // flutter phase
    struct Case {
        const char* what;
        float gust, turbulence;
        bool looped;
    } cases[] = {{"steady", 0.0f, 0.0f, false},
                 {"gusts", 0.8f, 0.0f, false},
                 {"gusts and flutter", 0.8f, 0.5f, false},
                 {"looped gusts and flutter", 0.8f, 0.5f, true}};
    for (const Case& c : cases) {
        rig->look.gValue[1] = c.gust;
        rig->look.gValue[3] = c.turbulence;
        rig->look.gFlag[3] = c.looped ? 1 : 0;
        // gFlag[3] decides how the other words are read, and looped wind takes seven of them
        // against three for straight time. Both branches write gFlag[0] to gFlag[2], since the
        // values of the case before are still there.
        if (c.looped) {
            rig->look.gFlag[0] = flag(0.4f);
            rig->look.gFlag[1] = flag(1.3f);
            rig->look.gFlag[2] = 0;
            rig->look.gFlag2[0] = flag(0.0f);
            rig->look.gFlag2[1] = flag(0.0f);
            rig->look.gFlag2[2] = flag(1.0f);
            rig->look.gFlag2[3] = flag(0.7f);
        } else {
            rig->look.gFlag[0] = flag(0.25f);
            rig->look.gFlag[1] = flag(-1.5f);
            rig->look.gFlag[2] = flag(3.0f);
        }
        rig->run(gpu::kWind, strands(), 64);
        points(c.what);
    }
    // The looped gusts and flutter of the last case stay set, so the strength alone has to bring
    // the result back to the input, bit for bit.
    rig->look.gValue[0] = 0.0f;  // no wind: copies
    rig->run(gpu::kWind, strands(), 64);
    points("Wind of strength 0", false);
}

// ---- Centers, Share and Clump ---------------------------------------------

// The centres buffer of K centres: points, frames, root normals, draws, arcs.
struct CenterLayout {
    // Each offset builds on the one before, in words. Five centres put the frames at 480, the
    // normals at 1920, the draws at 1940 and the arcs at 1960, with 2120 words in all. A frame
    // takes nine floats at each of the 32 points.
    uint32_t K;
    uint32_t frames() const { return 96 * K; }
    uint32_t normals() const { return frames() + 288 * K; }
    uint32_t draws() const { return normals() + 4 * K; }
    uint32_t arcs() const { return draws() + 4 * K; }
    uint32_t words() const { return arcs() + 32 * K; }
};

class GlClumpKernelTest : public GlGrowthKernelTest {
protected:
    // Centres from every strand of the fixture, built on the CPU and handed
    // to both engines, so each kernel is compared on its own.
    void SetUp() override {
        GlGrowthKernelTest::SetUp();
        if (IsSkipped()) return;
        layout.K = strands();
        centres.assign(layout.words(), 0.0f);
        for (uint32_t c = 0; c < layout.K; ++c) {
            // Even centres get no y component and none of the normals is of unit length. Only 12
            // of the 16 bytes are copied, so the fourth word stays 0.
            const float nrm[3] = {0.2f * float(c), c % 2 ? 1.0f : 0.0f, 0.4f};
            std::memcpy(&centres[layout.normals() + 4 * c], nrm, 12);
            const float draws[4] = {0.1f + 0.2f * float(c), 0.9f - 0.15f * float(c), 0.37f * float(c), 0.5f};
            std::memcpy(&centres[layout.draws() + 4 * c], draws, 16);
        }
        // Centre c follows strand c.
        for (uint32_t s = 0; s < strands(); ++s) axisStrands.push_back(s);
    }
    void centresLook(bool given) {
        rig->bindings.in4 = kRigAux0;
        // Centers writes into the centres buffer itself, so out1 no longer points at kRigOut.
        // clumpLook() sets it back before points() can look at Clump's result.
        rig->bindings.out1 = kRigAux1;
        rig->look.gFlag[0] = layout.K;
        rig->look.gFlag[1] = 1;
        rig->look.gFlag[2] = given ? 1 : 0;
        rig->look.gFlag[3] = 1;
        rig->look.gAux[1] = layout.frames();
        rig->look.gAux[2] = layout.draws();
        rig->look.gAux[3] = layout.arcs();
    }
    void makeCentres() {
        rig->put(kRigAux0, axisStrands);
        rig->put(kRigAux1, centres);
        centresLook(false);
        rig->run(gpu::kCenters, layout.K, 64);
        // Reads the strands that are in kRigIn at this moment, so strands must be put before this
        // call. The CPU result goes back up to both engines, replacing GL's own, so a small
        // difference in Centers does not count against the kernel under test.
        centres = DualRig::read(*rig->cpu, kRigAux1, layout.words());
        rig->put(kRigAux1, centres);
    }
    void clumpLook() {
        std::vector<float> data;
        // Two blocks of strands() records each, with gTable[1] naming the record where the second
        // begins. Strand 1 alone has 0 in the last float of that block.
        for (uint32_t s = 0; s < strands(); ++s)
            data.insert(data.end(), {0.0f, 0.25f + 0.1f * float(s), 0.5f + 0.05f * float(s), 0.3f + 0.1f * float(s)});
        for (uint32_t s = 0; s < strands(); ++s) data.insert(data.end(), {0.0f, 0.0f, s % 2 ? 1.0f : 0.3f, s == 1 ? 0.0f : 1.0f});
        rig->put(1, data);
        std::vector<uint32_t> centreOf;
        // Strand s belongs to centre s + 1, the last strand to centre 0, and strand 2 to none,
        // marked by all bits set. This overwrites the axis strands in kRigAux0, so makeCentres()
        // has to run first.
        for (uint32_t s = 0; s < strands(); ++s) centreOf.push_back(s == 2 ? 0xFFFFFFFFu : (s + 1) % layout.K);
        rig->put(kRigAux0, centreOf);
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.out1 = kRigOut;
        rig->look.gTable[1] = strands();
        // centresLook() left a 1 in this word for Centers, while Clump takes the number of centres
        // from it.
        rig->look.gFlag[3] = layout.K;
        rig->look.gFlag[2] = 0;
        rig->look.gValue[0] = 0.7f;
    }

    CenterLayout layout{0};
    std::vector<float> centres;
    std::vector<uint32_t> axisStrands;
};

TEST_F(GlClumpKernelTest, CentersSampleFramesAndArcsAsOnTheCpu) {
    rig->put(kRigAux0, axisStrands);
    rig->put(kRigAux1, centres);
    centresLook(false);
    rig->run(gpu::kCenters, layout.K, 64);
    close(kRigAux1, layout.words(), "Centers from strands");
    // Given points: frames and arcs only.
    std::vector<float> given = centres;
    for (uint32_t w = 0; w < 96 * layout.K; ++w) given[w] = 0.1f * std::sin(0.37f * float(w)) + 0.01f * float(w);
    rig->put(kRigAux1, given);
    centresLook(true);
    rig->run(gpu::kCenters, layout.K, 64);
    // The whole buffer is compared, points, normals and draws included, so a stray write by one
    // engine into the parts it should only read also counts.
    close(kRigAux1, layout.words(), "Centers from given points");
}

TEST_F(GlClumpKernelTest, ShareBlendsNeighbourShapes) {
    makeCentres();
    // The centres' points become the strands, 32 to each. putStrands() replaces the fixture's
    // strands and `in`, so points() measures against the unshared centres.
    std::vector<float> pts(centres.begin(), centres.begin() + 96 * layout.K);
    putStrands(std::vector<uint32_t>(layout.K, 32), pts);
    std::vector<uint32_t> records(9 * layout.K, 0);
    for (uint32_t c = 0; c < layout.K; ++c) {
        // Centres 0 to 4 get the counts 1, 0, 3, 4 and 6. The count of 0 still has its neighbour
        // slots filled, and 6 is more than the nine-word record can hold.
        const uint32_t k = c == 1 ? 0 : (c == 4 ? 6 : 1 + c % 4);  // 6 reads only 4
        records[9 * c] = k;
        for (uint32_t j = 0; j < 4; ++j) {
            // The next four centres, wrapping round: with five centres, centre 3 lists 4, 0, 1 and
            // 2. The weights 0.2, 0.3, 0.4 and 0.5 add up to 1.4 and so are not normalised
            // beforehand.
            records[9 * c + 1 + j] = (c + j + 1) % layout.K;
            records[9 * c + 5 + j] = bitsOf(0.2f + 0.1f * float(j));
        }
    }
    rig->bindings.in4 = kRigAux0;
    rig->put(kRigAux0, records);
    rig->look.gFlag[0] = layout.K;
    rig->look.gValue2[2] = 0.6f;
    rig->run(gpu::kShare, layout.K, 64);
    points("Share");
}

TEST_F(GlClumpKernelTest, ClumpPullsLocksRibbonsAndRepels) {
    putRamp();
    makeCentres();
    // Comes after makeCentres() because both use kRigAux0, out1 and gFlag[3], and Clump needs the
    // values set here.
    clumpLook();
    struct Case {
        const char* what;
        float lock, flat, volume, repel;
        uint32_t skin, pastTip;
        float spread, escape;
    } cases[] = {
        {"pull", 0, 0, 0, 0, 0, 0, 0, 0},
        {"pull past the tip, with escapes", 0, 0, 0, 0, 0, 1, 0, 0.4f},
        {"lock", 0.08f, 0, 0, 0, 0, 0, 0.5f, 0},
        {"ribbon by root normal", 0, 0.7f, 0, 0, 0, 0, 0, 0},
        {"ribbon by draw", 0, 0.7f, 0, 0, 1, 0, 0, 0},
        {"ribbon across a direction", 0.05f, 0.7f, 0, 0, 2, 0, 0, 0},
        {"volume", 0, 0, 0.3f, 0, 0, 0, 0, 0},
        {"repel", 0, 0, 0, 0.4f, 0, 0, 0, 0},
    };
    // Writes every column of the table for each case, so no lock, ribbon or escape carries over
    // into the next one.
    for (const Case& c : cases) {
        rig->look.gValue[3] = c.lock;
        rig->look.gValue[2] = c.flat;
        rig->look.gValue[1] = c.volume;
        // Repelling runs with a negative strength, the other cases with 0.7.
        rig->look.gValue[0] = c.repel > 0 ? -0.8f : 0.7f;
        rig->look.gFlag[0] = bitsOf(c.repel);
        rig->look.gFlag[1] = c.pastTip;
        rig->look.gFlag[2] = c.skin;
        rig->look.gFlag2[0] = bitsOf(0.3f);
        rig->look.gFlag2[1] = bitsOf(0.0f);
        rig->look.gFlag2[2] = bitsOf(1.0f);
        rig->look.gValue2[0] = c.escape;
        rig->look.gValue2[3] = c.escape;
        rig->look.gValue2[1] = c.spread;
        // Points the second ramp at the same three keys that putRamp() placed at word 0.
        if (c.volume != 0) {
            rig->look.gRamp2[0] = 3;
            rig->look.gRamp2[1] = 0;
            rig->look.gRamp2[2] = 1;
        }
        rig->run(gpu::kClump, strands(), 64);
        points(c.what);
    }
}

TEST_F(GlClumpKernelTest, ClumpAgreesOnNonFiniteStrands) {
    putRamp();
    makeCentres();
    clumpLook();
    std::vector<float> poisoned = in;
    // A NaN in the x of strand 3's point 5 and, on the next line, an infinity in the y of strand
    // 4's point 2. Offsets count points, hence the factor of 3.
    poisoned[3 * (offsets[3] + 5)] = std::numeric_limits<float>::quiet_NaN();
    poisoned[3 * (offsets[4] + 2) + 1] = std::numeric_limits<float>::infinity();
    // Uploaded after makeCentres(), so the centres come from finite strands and the bad values
    // reach Clump only through the strands themselves.
    rig->put(kRigIn, poisoned);
    in = poisoned;
    for (uint32_t pastTip : {0u, 1u}) {
        rig->look.gFlag[1] = pastTip;
        rig->look.gFlag2[0] = bitsOf(0.3f);
        rig->look.gFlag2[2] = bitsOf(1.0f);
        rig->run(gpu::kClump, strands(), 64);
        points("pull over a non-finite strand");
    }
}

// Strands as long as the planner gives Clump on the GPU (5,461 points),
// beside short ones: within llvmpipe's loop budget.
TEST_F(GlClumpKernelTest, ClumpAgreesUpToThePlannersLimit) {
    const std::vector<uint32_t> counts = {1, 2, 5, 16, 5461};
    // Must precede makeCentres(), which samples the strands now in the buffers. Short strands of 1
    // to 16 points share the dispatch with the long one, 5,485 points in all.
    putStrands(counts, wavyStrandPoints(counts));
    putRamp();
    makeCentres();
    clumpLook();
    rig->look.gFlag2[0] = bitsOf(0.3f);
    rig->look.gFlag2[2] = bitsOf(1.0f);
    rig->run(gpu::kClump, strands(), 64);
    EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in) << "Clump moved nothing";
    // Judged as a share of an extent rather than word by word, with 1e-5 in place of kRel and
    // kAbs. This path does not feed `worst`, so the closing line of this test prints 0.
    EXPECT_LE(offOfDiagonalIn(*rig, kRigOut, pointCount()), 1e-5) << counts.back() << " points";
}

// ---- Curl and CurlAxes ------------------------------------------------------

// 100 wavy strands of 1 to 70 points: root normals in block 0 of buffer 1
// (some without), draws in block 1; clumps of five.
class GlCurlKernelTest : public GlGrowthKernelTest {
protected:
    static constexpr uint32_t kStrands = 100;
    static constexpr uint32_t kClumps = 20;

    void SetUp() override {
        GlGrowthKernelTest::SetUp();
        if (IsSkipped()) return;
        // Lengths on both sides of 32, a single point and a two-point strand among them. Ten
        // strands hold 202 points, the hundred 2,020.
        const uint32_t sizes[] = {1, 2, 3, 5, 16, 31, 32, 33, 70, 9};
        std::vector<uint32_t> counts;
        std::vector<float> pts;
        std::vector<float> roots, draws;
        for (uint32_t s = 0; s < kStrands; ++s) {
            const uint32_t n = sizes[s % 10];
            counts.push_back(n);
            // The roots form a grid of ten by ten: the remainder gives the column, the integer
            // quotient the row.
            const float x0 = 0.05f * float(s % 10), z0 = 0.07f * float(s / 10);
            const float bend = 0.1f + 0.03f * float(s % 7);
            for (uint32_t i = 0; i < n; ++i) {
                // A one-point strand would divide 0 by 0 here and put a NaN into its only point.
                const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
                pts.insert(pts.end(), {x0 + bend * std::sin(2.0f * t + float(s)), 2.0f * t, z0 + bend * t * t});
            }
            // Every sixth strand, from strand 5 on, has no normal. Its y and w drop to 0, while x
            // and z keep their values.
            const bool normal = s % 6 != 5;
            roots.insert(roots.end(), {0.1f * float(s % 3), normal ? 1.0f : 0.0f, 0.2f, normal ? 1.0f : 0.0f});
            const std::vector<float> u = StrandFixture::values(4, 0.0f, 1.0f, s + 11);
            draws.insert(draws.end(), u.begin(), u.end());
        }
        putStrands(counts, pts);
        std::vector<float> data = roots;
        data.insert(data.end(), draws.begin(), draws.end());
        rig->put(1, data);
        rig->look.gTable[1] = 0;
        // The draws follow the 100 root records, so their block begins at record kStrands, and the
        // normals' block at record 0.
        rig->look.gDataBlock = kStrands;
        rig->look.gValue[0] = 0.1f;  // radius
        rig->look.gValue[1] = 2.0f;  // frequency
        rig->look.gValue[2] = 0.3f;  // randomness
        rig->look.gValue[3] = 0.1f;  // phase
        rig->look.gFlag[1] = bitsOf(1.0f);
        // This buffer has two readings. It holds the coil's widths, used with gFlag[3] at 1, until
        // buildAxes() replaces them with each strand's clump and sets gFlag[2].
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.in6 = kRigAux2;
        // Clump records: a normal, then the clump's draws.
        for (uint32_t c = 0; c < kClumps; ++c) {
            const std::vector<float> u = StrandFixture::values(4, 0.0f, 1.0f, 500 + c);
            records.insert(records.end(), {0.0f, 1.0f, c % 4 == 3 ? 0.0f : 0.3f, 0.0f, u[0], u[1], u[2], u[3]});
        }
        rig->put(kRigAux2, records);
        // Widths for the coil, one a point.
        rig->put(kRigAux0, StrandFixture::values(pointCount(), 0.5f, 2.0f, 7));
    }
    // A profile of three keys in gRamps from word 16, a tip ramp at 0.
    void putRamps() {
        std::vector<float> r = {0.0f, 1.0f, 0.0f, 0.4f, 0.3f, -1.0f, 1.0f, 0.8f, 0.5f};
        // Pads the nine floats of the first ramp to 16 words so that the second starts at the word
        // gRamp2[1] names. The buffer then holds 25 floats.
        r.resize(16, 0.0f);
        r.insert(r.end(), {0.0f, 1.0f, 0.0f, 0.35f, 0.4f, 0.0f, 1.0f, 1.2f, 0.0f});
        rig->put(3, r);
        rig->look.gRamp[0] = 3;
        rig->look.gRamp2[0] = 3;
        rig->look.gRamp2[1] = 16;
        rig->look.gRamp2[2] = 1;
    }
    // Both engines run Curl: four strands a thread on the CPU, one on GL.
    void runCurl(const char* what) {
        clearOutputs(3 * pointCount() + 8);
        // The two counts are groups, CPU first. 100 strands at four a thread are 25 threads, one
        // group of 64. At one a thread they are 100 threads, two groups.
        rig->runEach(gpu::kCurl, (kStrands / 4 + 63) / 64, (kStrands + 63) / 64);
        points(what);
    }
    // Axes of clumps of five consecutive strands (clump 7 empty), built on
    // each engine and compared; the CPU's then stand for both.
    void buildAxes(const char* what) {
        std::vector<uint32_t> lists{0};
        std::vector<uint32_t> members;
        for (uint32_t c = 0; c < kClumps; ++c) {
            // Clump 7 adds no members, so its offsets are 35 and 35, and clump 8 goes on with
            // strand 40. The 95 members leave out strands 35 to 39.
            if (c != 7)
                for (uint32_t k = 0; k < 5; ++k) members.push_back(5 * c + k);
            lists.push_back(static_cast<uint32_t>(members.size()));
        }
        lists.insert(lists.end(), members.begin(), members.end());
        // CurlAxes needs other bindings and another gFlag[0] than Curl. They are kept here and put
        // back below, so a caller's shape and buffers survive the call.
        const gpu::KernelBindings keep = rig->bindings;
        const uint32_t flagX = rig->look.gFlag[0];
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux2;
        rig->bindings.out1 = kRigAux1;
        rig->put(kRigAux0, lists);
        // One block of 576 words more than there are clumps, filled with the same junk on both
        // engines.
        rig->put(kRigAux1, std::vector<float>(576 * (kClumps + 1), -7.0f));
        rig->look.gFlag[0] = kClumps;
        rig->run(gpu::kCurlAxes, 64 * ((kClumps + 1) / 2), 64);
        // Clump 7 has no members: its samples divide 0 by 0 on both.
        std::vector<float> cpu = DualRig::read(*rig->cpu, kRigAux1, 576 * kClumps);
        std::vector<float> gl = DualRig::read(*rig->gl, kRigAux1, 576 * kClumps);
        // Compared by hand rather than through close() so that words 4032 to 4607, those of clump
        // 7, can be left out. The deviation still goes into `worst` in the same units.
        for (uint32_t w = 0; w < 576 * kClumps; ++w)
            if (w / 576 != 7) {
                // The absolute bound rules up to a magnitude of 0.25, where 4e-6 of the value
                // reaches 1e-6. Above that the relative one does.
                const double bound = std::max(kAbs, kRel * std::max(std::fabs(cpu[w]), std::fabs(gl[w])));
                const double off = std::fabs(gapOf(cpu[w], gl[w]));
                worst = std::max(worst, off / bound);
                if (off > bound) ADD_FAILURE() << what << " word " << w << ": CPU " << cpu[w] << " GL " << gl[w];
            }
        rig->put(kRigAux1, cpu);
        rig->look.gFlag[0] = flagX;
        rig->bindings = keep;
        std::vector<uint32_t> clumpOf;
        // Strands 35 to 39 must not point at clump 7, whose axis is not a number. Every thirteenth
        // strand is left out too, so 12 of the 100 have no clump and curl beside those that do.
        for (uint32_t s = 0; s < kStrands; ++s) clumpOf.push_back(s / 5 == 7 || s % 13 == 0 ? 0xFFFFFFFFu : s / 5);
        rig->put(kRigAux0, clumpOf);
        rig->look.gFlag[2] = 1;
    }
    std::vector<float> records;
};

TEST_F(GlCurlKernelTest, EveryShapeOnItsOwnAxis) {
    putRamps();
    // A key count of 0 takes the second ramp out of play, though its keys stay in the buffer.
    rig->look.gRamp2[0] = 0;
    for (uint32_t shape : {0u, 1u, 2u, 3u}) {
        rig->look.gFlag[0] = shape;
        rig->look.gFlag[3] = shape == 3 ? 1 : 0;  // the coil follows the widths
        for (float spacing : {0.0f, 0.6f}) {
            rig->look.gValue2[0] = spacing;
            const std::string what = "shape " + std::to_string(shape) + (spacing > 0 ? ", spaced" : "");
            runCurl(what.c_str());
        }
    }
}

// The last strand as long as the planner gives Curl on the GPU (1,916
// points): within llvmpipe's loop budget in every shape.
TEST_F(GlCurlKernelTest, CurlAgreesUpToThePlannersLimit) {
    std::vector<uint32_t> counts = strandCounts;
    counts.back() = 1916;
    // Keeps the points of the first 99 strands, 2,011 of them. The old offsets and points have to
    // be read before putStrands() replaces both.
    std::vector<float> pts(in.begin(), in.begin() + 3 * offsets[kStrands - 1]);
    const std::vector<float> last = wavyStrandPoints({counts.back()});
    pts.insert(pts.end(), last.begin(), last.end());
    putStrands(counts, pts);
    // The widths are one a point, and the points have grown from 2,020 to 3,927, so the buffer
    // from SetUp would be too short.
    rig->put(kRigAux0, StrandFixture::values(pointCount(), 0.5f, 2.0f, 7));
    putRamps();
    rig->look.gRamp2[0] = 0;
    for (uint32_t shape : {0u, 1u, 2u, 3u}) {
        rig->look.gFlag[0] = shape;
        rig->look.gFlag[3] = shape == 3 ? 1 : 0;
        rig->look.gValue2[0] = 0.6f;
        clearOutputs(3 * pointCount() + 8);
        rig->runEach(gpu::kCurl, (kStrands / 4 + 63) / 64, (kStrands + 63) / 64);
        EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in) << "shape " << shape << " moved nothing";
        EXPECT_LE(offOfDiagonalIn(*rig, kRigOut, pointCount()), 1e-5) << "shape " << shape;
    }
}

TEST_F(GlCurlKernelTest, ProfiledWeighedAndPerPointRadius) {
    putRamps();
    // The runs below build on each other: a word set for one stays set for those after it unless
    // it is written again.
    rig->look.gFlag2[0] = 1;  // profiled
    runCurl("profiled");
    rig->look.gValue2[1] = 0.8f;  // weighed, hanging down
    rig->look.gFlag2[2] = bitsOf(-1.0f);
    runCurl("profiled and weighed");
    // Only the profile is switched off. The weight of 0.8 and its downward direction remain, now
    // together with a spacing.
    rig->look.gFlag2[0] = 0;
    rig->look.gValue2[0] = 0.5f;
    runCurl("weighed and spaced");
    // The range goes below 0, so the radii can differ in sign along one strand.
    rig->put(4, StrandFixture::values(pointCount(), -0.1f, 0.2f, 5));
    rig->look.gField[0] = 2;
    runCurl("a radius a point");
}

TEST_F(GlCurlKernelTest, ClumpAxesAndCurlsByClump) {
    putRamps();
    rig->look.gRamp2[0] = 0;
    buildAxes("CurlAxes");
    runCurl("by clump");
    rig->look.gFlag2[0] = 1;
    rig->look.gRamp2[0] = 3;
    rig->look.gValue2[1] = 0.6f;
    rig->look.gFlag2[2] = bitsOf(-1.0f);
    // buildAxes() left this at 1 for Curl. It is cleared while the axes are built again under the
    // new profile and weight, and buildAxes() sets it once more.
    rig->look.gFlag[2] = 0;
    buildAxes("CurlAxes, profiled and weighed");
    runCurl("by clump, profiled and weighed");
}

// ---- Interpolate ------------------------------------------------------------

struct GuideShape {
    float normal[3];
    bool turns;
    std::vector<float> offsets;  // 3 S
    // Adds up the straight segments between samples. Starting at the second sample leaves 0 for a
    // guide of one sample or none, without reading outside the vector.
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
    // Either no entries or one for each record, in the same order.
    std::vector<float> twists;                           // empty: not twisted
    float nearest2 = 0.0f;
};

// The binding words (gAux0) and guide words (gAux1) of an Interpolate or
// Clearance dispatch.
struct BindingPack {
    std::vector<uint32_t> aux0, aux1;
    // Word offsets into aux1. tubesAt at 0 means there is no table, which is unambiguous because
    // the guides' own words come first.
    uint32_t guideBlocksAt = 0, tubesAt = 0;
};

// `blocks`: the CPU engine's guide samples in blocks of four (x, y, z
// planes); else the GPU engines' three floats a sample.
BindingPack packBindings(uint32_t S, const std::vector<GuideShape>& guides, const std::vector<StrandBinding>& bound,
                         bool wide, const std::vector<uint32_t>& tubeWords, bool blocks) {
    BindingPack p;
    // Two header words a strand stand at the front, filled in by index as the records are appended
    // behind them.
    p.aux0.assign(2 * bound.size(), 0);
    for (std::size_t s = 0; s < bound.size(); ++s) {
        const StrandBinding& b = bound[s];
        const uint32_t count = static_cast<uint32_t>(b.records.size());
        const uint32_t at = static_cast<uint32_t>(p.aux0.size());
        // Five bits of the header hold the count, so 31 means that the true count is the first
        // word at `at`. With 33 records the header says 31, that word is 33 and the records begin
        // one word later.
        if (count >= 31) p.aux0.push_back(count);
        for (const auto& r : b.records) {
            if (wide)
                p.aux0.insert(p.aux0.end(), {r.first, r.second});
            else
                p.aux0.push_back(r.first | r.second << 16);
        }
        for (float t : b.twists) p.aux0.push_back(bitsOf(t));
        // Bits 0 to 4 hold the count, bit 5 says that twists follow the records, and the offset
        // starts at bit 6. With 70 strands, strand 1 with three twisted one-word records at word
        // 142 gives 3 + 32 + 142 * 64 = 9123.
        p.aux0[2 * s] = std::min(count, 31u) | (b.twists.empty() ? 0u : 32u) | at << 6;
        p.aux0[2 * s + 1] = bitsOf(b.nearest2);
    }
    for (const GuideShape& g : guides)
        p.aux1.insert(p.aux1.end(), {bitsOf(g.normal[0]), bitsOf(g.normal[1]), bitsOf(g.normal[2]),
                                     bitsOf(g.turns ? 1.0f : 0.0f), bitsOf(g.length()), 0, 0, 0});
    // Eight words a guide come before the samples in either layout, so this offset is the same for
    // both engines.
    p.guideBlocksAt = static_cast<uint32_t>(p.aux1.size());
    for (const GuideShape& g : guides) {
        if (!blocks) {
            for (float f : g.offsets) p.aux1.push_back(bitsOf(f));
            continue;
        }
        // The last block is filled by repeating the final sample. S = 5 makes two blocks, the
        // second holding sample 4 four times: 24 words a guide against 15 in the plain layout. No
        // samples make no blocks.
        for (uint32_t b = 0; b < (S + 3) / 4; ++b)
            for (int axis = 0; axis < 3; ++axis)
                for (uint32_t l = 0; l < 4; ++l)
                    p.aux1.push_back(bitsOf(S ? g.offsets[3 * std::min(4 * b + l, S - 1) + axis] : 0.0f));
    }
    if (!tubeWords.empty()) {
        // Lies behind the samples, whose size depends on the layout. Four guides of five samples
        // put it at word 128 with blocks and at word 92 without.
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
            // Three rings lie at heights 0, 2 and 4. A single ring would divide by 0, so it is
            // placed at the origin's own height.
            const float y = K > 1 ? 4.0f * float(k) / float(K - 1) : 0.0f;
            for (float f : {o[0], o[1] + y, o[2], 1.0f, 0.0f, 0.1f, 0.0f, 0.0f, 1.0f}) w.push_back(bitsOf(f));
        }
    }
    for (const auto& r : places) {
        // A tube or an edge of -1 stands for none. Converting a negative float straight to an
        // unsigned type is undefined, so it passes through int32_t and becomes 0xFFFFFFFF.
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[0])));
        w.push_back(bitsOf(r[1]));
        w.push_back(bitsOf(r[2]));
        w.push_back(static_cast<uint32_t>(static_cast<int32_t>(r[3])));
        w.push_back(bitsOf(r[4]));
        w.push_back(bitsOf(r[5]));
        w.push_back(bitsOf(r[6]));
        // Fills each place up to eight words.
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
        // Every seventh guide, from guide 6 on, gets a zero normal and `turns` false. Every fifth,
        // from guide 4 on, points down.
        for (int k = 0; k < 3; ++k) shape.normal[k] = g % 7 == 6 ? 0.0f : n[k] / l;
        shape.turns = g % 7 != 6;
        const float length = 1.0f + 0.1f * float(g % 4);
        for (uint32_t j = 0; j < S; ++j) {
            const float t = S > 1 ? float(j) / float(S - 1) : 0.0f;
            // At t = 0 all three terms are 0, so each guide starts at the origin and its samples
            // are offsets from the root.
            shape.offsets.insert(shape.offsets.end(), {0.2f * std::sin(2.0f * t + a) * t, length * t,
                                                       (j % 9 == 4 ? 0.0f : 0.1f) * t * t - 0.05f * float(g % 3) * t});
        }
        // Sample 5 takes the place of sample 4. The condition S > 6 keeps the repeat inside the
        // guide, away from its last sample.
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
    void build(uint32_t S, uint32_t guideCount, uint32_t strandCount, bool wide, const std::vector<uint32_t>& tubes = {},
               uint32_t manyRecords = 33) {
        this->S = S;
        guides = curvedGuides(S, guideCount);
        std::vector<uint32_t> counts;
        std::vector<float> pts, data;
        // Tests build more than once, and records left from an earlier build would shift every
        // strand's binding.
        bound.clear();
        const uint32_t sizes[] = {1, 2, 3, 7, 16, 40, 5};
        for (uint32_t s = 0; s < strandCount; ++s) {
            const uint32_t n = sizes[s % 7];
            counts.push_back(n);
            for (uint32_t i = 0; i < n; ++i)
                pts.insert(pts.end(), {0.03f * float(s) + 0.02f * float(i), 0.1f * float(i), 0.01f * float(s % 5)});
            const float a = 0.2f * float(s);
            data.insert(data.end(), {0.3f * std::sin(a), 0.9f, s % 9 == 8 ? 0.0f : 0.3f * std::cos(a), 1.0f});
            // The z was already 0 for this strand, so clearing x and y leaves no normal, with w
            // still 1.
            if (s % 9 == 8) data[data.size() - 4] = data[data.size() - 3] = 0.0f;  // no normal
            StrandBinding b;
            if (s != 3) {
                const uint32_t k = s == 5 ? manyRecords : 2 + s % 4;
                // The first record has the largest weight code, the others values spread over 16
                // bits: strand 1, record 1 gets (7919 + 104729) mod 65536 = 47112. Guides may
                // repeat within a strand, and with three guides every record of a strand names the
                // same one.
                for (uint32_t r = 0; r < k; ++r)
                    b.records.push_back({(s + 3 * r) % guideCount, r == 0 ? 65535u : (s * 7919u + r * 104729u) % 65536u});
                if (s % 3 == 1)
                    for (uint32_t r = 0; r < k; ++r) b.twists.push_back(r % 2 ? 0.0f : 0.3f - 0.1f * float(r));
            }
            b.nearest2 = 0.002f * float(s % 11);
            bound.push_back(b);
        }
        putStrands(counts, pts);
        rig->put(1, data);
        // `blocks` changes only the guide words, so the strands' words of the first pack serve
        // both engines, while aux1 is uploaded to each separately.
        const BindingPack pack = packBindings(S, guides, bound, wide, tubes, true);
        const BindingPack gpuPack = packBindings(S, guides, bound, wide, tubes, false);
        rig->put(kRigAux0, pack.aux0);
        rig->cpu->upload(kRigAux1, pack.aux1.data(), pack.aux1.size() * 4, true);
        rig->gl->upload(kRigAux1, gpuPack.aux1.data(), gpuPack.aux1.size() * 4, true);
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.out3 = kRigOut3;
        rig->look.gAux[0] = wide ? 2 : 1;
        // The offsets may differ, but both packs must agree on whether there is a table at all.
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
        // The shared run cannot serve here, as the engines need different constants. GL gets its
        // own table offset, then the CPU's is restored, so the next call starts from the same
        // state.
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
        // One influence value a strand, compared in addition to the points.
        close(kRigOut3, strands(), (std::string(what) + ", influence").c_str());
    }
    uint32_t S = 0;
    uint32_t gpuTubesAt = 0;
    std::vector<GuideShape> guides;
    std::vector<StrandBinding> bound;
};

TEST_F(GlInterpolateKernelTest, BlendsTurnedTwistedGuidesInEveryMode) {
    // Runs every mode with one-word and with two-word records, which changes both gAux[0] and the
    // packing of the same bindings.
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
        // The odd sample counts, 33 and 65, also use two-word records. From 33 on, interpolate()
        // puts two strands in a GL group instead of four.
        build(samples, 23, 70, samples % 2 == 1);
        const std::string what = "S = " + std::to_string(samples);
        interpolate(what.c_str());
        rig->look.gValue2[2] = 1.0f;
        interpolate((what + " along directions").c_str());
    }
}

TEST_F(GlInterpolateKernelTest, FewerThanTwoSamplesCopyTheStrands) {
    // Neither number gives a guide a segment to follow, so the strands have to come through with
    // their bits unchanged, bound or not.
    for (uint32_t samples : {0u, 1u}) {
        build(samples, 3, 9, false);
        interpolate("S below 2", false);
    }
}

TEST_F(GlInterpolateKernelTest, TubesPlaceAndLeanAndOneRingCountsAsNone) {
    std::vector<std::array<float, 7>> places;
    for (uint32_t s = 0; s < 14; ++s)
        places.push_back({s % 3 == 0 ? -1.0f : float(s % 2), 0.3f, -0.2f, s % 4 == 0 ? -1.0f : float((s + 1) % 2),
                          0.1f, 0.4f, 0.5f});
    build(5, 4, 14, false, tubeTableWords(3, {{0, 0, 0}, {2, 0, 0.5f}}, 0.3f, places));
    rig->look.gValue[0] = 0.1f;
    interpolate("tubes");
    // The table is still packed and gAux[2] still points at it, so its ring count is all that
    // tells the kernel there is no segment to place a strand along.
    build(5, 4, 14, false, tubeTableWords(1, {{0, 0, 0}, {2, 0, 0.5f}}, 0.3f, places));
    rig->look.gValue[0] = 0.1f;
    interpolate("a table of one ring");
}

// ---- Clearance ----------------------------------------------------------------

constexpr float kClearTarget = 0.01f;

// Field tables of a plane z = 0 and of a sphere of radius 0.5 about
// (0, 0, -0.5), so the sampled field and the exact mesh answers both run.
const std::vector<uint32_t>& skinTables(bool sphere) {
    // Both tables are built on the first call and kept for the whole run. The words are copied out
    // of the field, so they outlive it. The target and the 0.1 given here are the same numbers
    // that build() writes to gValue[1] and gFlag[2].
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
    // Offsets count from the walk's own first word, not from the buffer it is appended to. With
    // 100 vertices the points start at 8, the starts at 308, the list at 409, the frames at 607
    // and the seeds at 3107. The order of the inserts below must match.
    const uint32_t pointsAt = 8, startsAt = pointsAt + 3 * n, listAt = startsAt + n + 1;
    std::vector<uint32_t> list, starts{0};
    for (uint32_t v = 0; v < n; ++v) {
        // The two ends have one neighbour and the rest two, so the starts run 0, 1, 3, 5 and the
        // list has 2 n - 2 entries.
        if (v > 0) list.push_back(v - 1);
        if (v + 1 < n) list.push_back(v + 1);
        starts.push_back(static_cast<uint32_t>(list.size()));
    }
    const uint32_t framesAt = listAt + static_cast<uint32_t>(list.size());
    const uint32_t seedsAt = framesAt + 25 * n;
    std::vector<uint32_t> w{n, pointsAt, startsAt, listAt, framesAt, seedsAt, static_cast<uint32_t>(seeds.size()),
                            bitsOf(reach)};
    for (uint32_t v = 0; v < n; ++v)
        for (float f : {-0.99f + 0.019f * float(v), 0.1f, 0.0f}) w.push_back(bitsOf(f));
    w.insert(w.end(), starts.begin(), starts.end());
    w.insert(w.end(), list.begin(), list.end());
    const float c = std::cos(0.1f), sn = std::sin(0.1f);
    for (uint32_t v = 0; v < n; ++v) {
        // 25 words a vertex: its kind, then two frames of a position and nine matrix floats. The
        // second lies 0.003 higher and turns by 0.1 radians the other way.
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
    void build(bool sphere, uint32_t startVertex = 0xFFFFFFFFu) {
        std::vector<uint32_t> counts;
        std::vector<float> pts, data;
        std::vector<uint32_t> aux0;
        for (uint32_t s = 0; s < 60; ++s) {
            // Between 1 and 9 points, with every tenth strand a single point.
            const uint32_t n = s % 10 == 9 ? 1 : 2 + s % 8;
            counts.push_back(n);
            const float x0 = -0.6f + 0.02f * float(s), y0 = 0.1f * float(s % 5) - 0.2f;
            for (uint32_t i = 0; i < n; ++i) {
                // Every third point, from point 1 on, lies 0.004 under the plane. Every fourth
                // strand, from strand 1 on, sits 0.02 lower, so its points alternate between 0.01
                // above and 0.024 below.
                const float z = (i % 3 == 1 ? -0.004f : 0.03f) - (s % 4 == 1 ? 0.02f : 0.0f);
                pts.insert(pts.end(), {x0 + 0.02f * float(i), y0, sphere ? z + 0.001f * float(i) : z});
            }
            if (s % 7 == 3 && n > 3)  // a zero-length segment after a lift
                for (int k = 0; k < 3; ++k) pts[pts.size() - 3 + k] = pts[pts.size() - 6 + k];
            data.insert(data.end(), {0.0f, 0.0f, s % 11 == 10 ? 0.0f : 1.0f, 0.0f});
            // The vertex index travels in w as raw bits. All bits set, the default, means no start
            // vertex, and as a float it is a NaN, so it is copied as bytes and not assigned.
            std::memcpy(&data.back(), &startVertex, 4);
            aux0.insert(aux0.end(), {0, bitsOf(0.0004f * float(s % 6))});
        }
        for (uint32_t s = 0; s < 60; ++s) {
            // The 120 header words already exist, so strand s has its record at word 120 + s:
            // strand 0 gets 1 + 120 * 64 = 7681. Strands 12, 25, 38 and 51 have a count of 0.
            aux0[2 * s] = (s % 13 == 12 ? 0u : 1u) | static_cast<uint32_t>(aux0.size()) << 6;
            aux0.push_back((s % 2) | 65535u << 16);
        }
        putStrands(counts, pts);
        rig->put(1, data);
        // Clearance takes its points from the output buffer. putStrands() has just filled that
        // with junk, so this upload has to come after it.
        rig->put(kRigOut, pts);
        rig->put(kRigOut3, std::vector<float>(pts.size(), -7.0f));
        rig->put(kRigAux0, aux0);
        // Two guides of eight words with the same normal and length. They differ in the sixth
        // word, which is 1 for guide 1 and marks it as changed.
        rig->put(kRigAux1, std::vector<uint32_t>{0, 0, bitsOf(1.0f), bitsOf(1.0f), bitsOf(1.0f), 0, 0, 0, 0, 0,
                                                 bitsOf(1.0f), bitsOf(1.0f), bitsOf(1.0f), 1, 0, 0});
        // A copy, so a test can append to it without altering the shared tables, and each build
        // starts from the skin alone.
        aux2 = skinTables(sphere);
        rig->put(kRigAux2, aux2);
        rig->bindings.out1 = kRigOut;
        rig->bindings.out3 = kRigOut3;
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.in6 = kRigAux2;
        rig->look.gValue[0] = 0.05f;       // limit distance
        rig->look.gValue[1] = kClearTarget;
        rig->look.gValue[2] = 0.05f;       // max depth
        rig->look.gFlag[2] = bitsOf(0.1f);  // search radius
        rig->look.gValue2[0] = 0.02f;      // ease
        rig->look.gAux[0] = 1;
        putRamp();
    }
    void clearance(const char* what, bool moves = true) {
        // The points are changed in place. A second dispatch without a new build() would start
        // from strands that are already lifted, which is why the tests build before each call.
        rig->run(gpu::kClearance, strands(), 64);
        close(kRigOut, 3 * pointCount(), what);
        close(kRigOut3, 3 * pointCount(), (std::string(what) + ", kept").c_str());
        if (moves) EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in) << what << " moved nothing";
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

TEST_F(GlClearanceKernelTest, ADeformedSkinsWalkByMotionFrames) {
    // Kinds: 0 through the motion frames, 1 straight, 2 the host's (no push).
    std::vector<uint32_t> kinds(100);
    // The kinds follow each other along the chain, so a walk that goes from neighbour to neighbour
    // meets all three.
    for (uint32_t v = 0; v < 100; ++v) kinds[v] = v % 3;
    for (uint32_t start : {0xFFFFFFFFu, 0u, 40u}) {
        build(false, start);
        // Taken before the insertion, this is the word where the walk will begin. The enlarged
        // buffer is then uploaded again in place of the one from build().
        rig->look.gFlag2[2] = static_cast<uint32_t>(aux2.size());
        const std::vector<uint32_t> walk = chainWalk(100, kinds, {99, 10, 50}, 0.05f);
        aux2.insert(aux2.end(), walk.begin(), walk.end());
        rig->put(kRigAux2, aux2);
        clearance("walk");
    }
}

}  // namespace
}  // namespace quorvane::gl::test
