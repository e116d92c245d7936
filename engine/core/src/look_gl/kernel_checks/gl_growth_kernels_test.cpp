// The OpenGL forms of the clumping, curl, twist, noise, flyaway and wind
// kernels against their CPU forms, one dispatch each from the same buffers
// and Look words. The closing line of each test prints its worst deviation
// in units of the bound, for the record.

#include "gl_growth_kernel_fixture.h"

#include <limits>

namespace quorvane::gl::test {
namespace {

// ---- Twist and TwistAxes ----------------------------------------------------

// Twist axes as the buffer lays them out: 32 points each, then lengths.
std::vector<float> axesBuffer(const std::vector<std::vector<float>>& lines, const std::vector<float>& lengths) {
    // Each entry of lines holds six floats: a start point and the offset from it to the far end.
    // For three axes the points fill words 0 to 287 and the lengths follow at 288. The lengths are
    // taken as passed, not measured, so an axis can have real points and a length of 0.
    std::vector<float> b;
    for (const auto& l : lines)
        for (int k = 0; k < 32; ++k) {
            const float t = float(k) / 31.0f;
            b.insert(b.end(), {l[0] + l[3] * t + 0.05f * std::sin(3.0f * t), l[1] + l[4] * t, l[2] + l[5] * t});
        }
    b.insert(b.end(), lengths.begin(), lengths.end());
    return b;
}

// Clump member lists: offsets then strand indices.
std::vector<uint32_t> memberLists(const std::vector<std::vector<uint32_t>>& clumps) {
    // Offsets count from the first entry, not from the start of the buffer, and there is one more
    // of them than there are clumps. {0, 1}, {}, {3, 4, 2} gives offsets 0, 2, 2, 5 and then 0, 1,
    // 3, 4, 2: an empty clump shows as two equal offsets.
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
    // The same step as t has in axesBuffer; the two must change together if an axis gets another
    // number of points.
    rig->look.gValue2[0] = 1.0f / 31.0f;
    const std::vector<float> axes = axesBuffer(
        {{-0.5f, 0, 0, 0.1f, 1, -0.2f}, {0.4f, 0, -0.2f, 0, 1.5f, 0.1f}, {0, 0, 0, 0, 1, 0}}, {1.1f, 1.3f, 0.0f});
    rig->put(kRigAux1, axes);
    // Records: the planned axis and the root's bits; strand 3's root moved.
    std::vector<uint32_t> records;
    // Four words a strand. Adding 1 to the bits of strand 3's x gives the neighbouring float, so
    // the stored root differs from the strand's real one by the least step there is, and only an
    // exact comparison can tell.
    for (uint32_t s = 0; s < strands(); ++s) {
        const float* root = &in[3 * offsets[s]];
        records.insert(records.end(), {s % 2, bitsOf(root[0]) + (s == 3 ? 1u : 0u), bitsOf(root[1]), bitsOf(root[2])});
    }
    rig->put(kRigAux0, records);
    rig->look.gFlag[1] = 3;
    for (uint32_t given : {0u, 1u}) {
        rig->look.gFlag[0] = given;
        rig->look.gValue[0] = given ? -0.7f : 0.35f;
        rig->run(gpu::kTwist, strands(), 64);
        points(given ? "Twist, given axes" : "Twist");
    }
    // The one-point strand and strands on the zero-length axis copy bit for bit.
    for (uint32_t s = 0; s < strands(); ++s) records[4 * s] = 2;
    // Axis 2 has the length 0.0 in axes, so the new first words send every strand there while the
    // root bits stay as they were. The false passed to points goes, here and in the flyaway and
    // wind tests, with a run whose output should be a copy of the input.
    rig->put(kRigAux0, records);
    rig->look.gFlag[0] = 0;
    rig->run(gpu::kTwist, strands(), 64);
    points("Twist on a zero-length axis", false);
}

TEST_F(GlGrowthKernelTest, TwistAxesMeanTheirMembers) {
    // The clumps include an empty one, one of a single strand, members out of order and strands
    // shared between clumps: strand 0 is in clumps 0 and 3.
    const std::vector<std::vector<uint32_t>> clumps = {{0, 1}, {}, {3, 4, 2}, {0}, {1, 2, 3, 4}};
    rig->bindings.in4 = kRigAux0;
    rig->put(kRigAux0, memberLists(clumps));
    const uint32_t n = static_cast<uint32_t>(clumps.size());
    // 97 words a clump: 32 points of three floats and one length, the layout axesBuffer writes.
    // Five clumps make 485 words.
    clearOutputs(97 * n);
    rig->look.gFlag[1] = n;
    // A group of 64 threads serves two clumps, so the count is rounded up to whole pairs: five
    // clumps take three groups, 192 threads. Without the + 1 the last clump of an odd number would
    // get none.
    rig->run(gpu::kTwistAxes, 64 * ((n + 1) / 2), 64);
    close(kRigOut, 97 * n, "TwistAxes");
}

// ---- Noise, NoisePoints, Flyaway and Wind -------------------------------------

class GlNoiseKernelTest : public GlGrowthKernelTest {
protected:
    void SetUp() override {
        GlGrowthKernelTest::SetUp();
        // A skip in the base SetUp only returns from that function. Without this check the derived
        // one would run on and use a rig the skipped set-up may not have made.
        if (IsSkipped()) return;
        rig->look.gValue[0] = 0.3f;
        rig->look.gValue[1] = 1.7f;
        rig->look.gValue[2] = 1.0f;
        rig->look.gFlag[0] = 3;
        for (uint32_t o = 0; o < 8; ++o) {
            rig->look.gOctaveSeeds[2 * o] = 0x2545f491u * (o + 7);
            rig->look.gOctaveSeeds[2 * o + 1] = 0x4f6cdd1du + 3 * o;
        }
        putRecords();
    }
    // Per-strand records (noise offset, draw in w), then a second block of
    // length draws, and the profile.
    void putRecords() {
        // Both blocks are sized by strands(), so a test that calls putStrands must call this again
        // afterwards. The first block takes four floats a strand, and the second starts at float 4
        // * strands().
        std::vector<float> data;
        for (uint32_t s = 0; s < strands(); ++s) {
            const float k = float(s);
            // fmod keeps the first two offsets within a span of 1000: strand 1 gets -362.9, 96.3
            // and 3.3. The draws of strands 0 to 4 are 0.15, 0.35, 0.55, 0.75 and 0.95, on both
            // sides of the fractions 0.6 and 0.7 that the tests below set.
            data.insert(data.end(), {std::fmod(37.1f * k, 1000.0f) - 400.0f, std::fmod(91.3f * k + 5.0f, 1000.0f),
                                     3.3f * k, 0.15f + 0.2f * k});
        }
        for (uint32_t s = 0; s < strands(); ++s) data.insert(data.end(), {0.1f * float(s), 0.0f, 0.0f, 0.0f});
        rig->put(1, data);
        putRamp();
    }
    // The count has to match the kernel's unit of work: points in groups of 256 for kNoisePoints,
    // strands in groups of 64 for kNoise.
    void runNoise(int32_t kernel) {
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
                for (float fraction : {1.0f, 0.6f}) {
                    rig->look.gValue[2] = fraction;
                    runNoise(kernel);
                    const std::string what = std::string(gpu::kernelName(kernel)) + (space ? " world" : " strand") +
                                             (mode ? " kinky" : " smooth") + (fraction < 1 ? " share" : "");
                    points(what.c_str());
                }
            }
}

// Kinky noise in world space runs a strand a thread on the GPU: strands as
// long as the planner gives it (3,681 points), beside short ones, agree;
// on llvmpipe, whose loop cap ends an invocation's walk, strands of 10,900
// points came out more than a diagonal off. The other forms run a point a
// thread, at any length.
TEST_F(GlNoiseKernelTest, StrandThreadedNoiseAgreesUpToThePlannersLimit) {
    const std::vector<uint32_t> counts = {1, 2, 3000, 3681};
    putStrands(counts, wavyStrandPoints(counts));
    putRecords();
    rig->look.gFlag[1] = 1;
    rig->look.gFlag[2] = 1;
    runNoise(gpu::kNoise);
    EXPECT_LE(offOfDiagonalIn(*rig, kRigOut, pointCount()), 1e-5);
    // Guards the check above: two engines that both copied their input would agree perfectly.
    EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in);
    const std::vector<uint32_t> longer = {1, 2, 10900};
    putStrands(longer, wavyStrandPoints(longer));
    putRecords();
    for (uint32_t space : {0u, 1u})
        for (uint32_t mode : {0u, 1u}) {
            rig->look.gFlag[1] = space;
            rig->look.gFlag[2] = mode;
            runNoise(gpu::kNoisePoints);
            EXPECT_LE(offOfDiagonalIn(*rig, kRigOut, pointCount()), 1e-5) << "space " << space << ", mode " << mode;
        }
}

TEST_F(GlNoiseKernelTest, NoiseOfAmplitudeZeroKeepsThePointsBits) {
    // A per-point amplitude field with every third point at 0.
    std::vector<float> field(pointCount());
    for (uint32_t p = 0; p < field.size(); ++p) field[p] = p % 3 == 0 ? 0.0f : 0.5f + 0.01f * float(p);
    rig->put(4, field);
    rig->look.gField[0] = 2;
    rig->look.gField[1] = 0;
    for (int32_t kernel : {gpu::kNoise, gpu::kNoisePoints})
        for (uint32_t mode : {0u, 1u}) {
            rig->look.gFlag[2] = mode;
            runNoise(kernel);
            points(gpu::kernelName(kernel));
            // Read as integers so that bits are compared: as floats, -0.0 and 0.0 count as equal,
            // and a kernel that added a zero offset could turn one into the other unnoticed. The
            // loop's step of 3 visits exactly the points whose amplitude is 0.
            const std::vector<uint32_t> out = DualRig::read<uint32_t>(*rig->gl, kRigOut, 3 * pointCount());
            const std::vector<uint32_t> src = DualRig::read<uint32_t>(*rig->gl, kRigIn, 3 * pointCount());
            for (uint32_t p = 0; p < pointCount(); p += 3)
                for (int c = 0; c < 3; ++c) EXPECT_EQ(out[3 * p + c], src[3 * p + c]) << "point " << p;
        }
}

TEST_F(GlNoiseKernelTest, FlyawayStraysAShareOfTheStrands) {
    rig->look.gDataBlock = 0;
    rig->look.gValue[0] = 0.4f;  // stray
    rig->look.gValue[1] = 0.7f;  // fraction
    rig->look.gValue[2] = 2.5f;  // wander frequency
    rig->look.gValue[3] = 0.2f;  // fade start
    for (float standOut : {0.0f, 0.6f}) {
        rig->look.gValue2[0] = standOut;
        rig->look.gValue2[1] = 0.5f;  // extend
        rig->run(gpu::kFlyaway, strands(), 64);
        points("Flyaway");
    }
    // The lowest draw in the records is 0.15, so a fraction of 0 has no strand below it. The
    // stand-out and extend values of the last pass stay set and must have no effect.
    rig->look.gValue[1] = 0.0f;  // no strays: copies
    rig->run(gpu::kFlyaway, strands(), 64);
    points("Flyaway of none", false);
}

TEST_F(GlNoiseKernelTest, WindStraightLoopedAndTurbulent) {
    // The flag words are unsigned integers, so a float travels in them as its raw bits: 1.0f goes
    // in as 0x3F800000, where a plain conversion would store 1.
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
    // gFlag2 is written by the looped case alone, which comes last, so the three cases before it
    // run with those words as the set-up left them.
    for (const Case& c : cases) {
        rig->look.gValue[1] = c.gust;
        rig->look.gValue[3] = c.turbulence;
        rig->look.gFlag[3] = c.looped ? 1 : 0;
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
    // Gusts, flutter and the loop are still set from the last case, so this asks that strength 0
    // alone brings the copy.
    rig->look.gValue[0] = 0.0f;  // no wind: copies
    rig->run(gpu::kWind, strands(), 64);
    points("Wind of strength 0", false);
}

// ---- Centers, Share and Clump ---------------------------------------------

// The centres buffer of K centres: points, frames, root normals, draws, arcs.
struct CenterLayout {
    // Each offset builds on the one before, so the order of the sections is fixed here. In words
    // for K = 5: points from 0, frames from 480, normals from 1920, draws from 1940, arcs from
    // 1960, and 2120 in all, which is 424 a centre.
    uint32_t K;
    uint32_t frames() const { return 96 * K; }
    uint32_t normals() const { return frames() + 288 * K; }
    uint32_t draws() const { return normals() + 4 * K; }
    uint32_t arcs() const { return draws() + 4 * K; }
    uint32_t words() const { return arcs() + 32 * K; }
};

// For a clump run makeCentres must come before clumpLook: both use kRigAux0, first for the strand
// behind each centre and then for the centre of each strand, and clumpLook turns out1 back from
// the centres to kRigOut.
class GlClumpKernelTest : public GlGrowthKernelTest {
protected:
    // Centres from every strand of the fixture, built on the CPU and handed
    // to both engines, so each kernel is compared on its own.
    void SetUp() override {
        GlGrowthKernelTest::SetUp();
        if (IsSkipped()) return;
        // K and axisStrands are taken from the fixture's strands once. A later putStrands leaves
        // them as they are, so the new set still needs strands 0 to K - 1.
        layout.K = strands();
        centres.assign(layout.words(), 0.0f);
        for (uint32_t c = 0; c < layout.K; ++c) {
            const float nrm[3] = {0.2f * float(c), c % 2 ? 1.0f : 0.0f, 0.4f};
            std::memcpy(&centres[layout.normals() + 4 * c], nrm, 12);
            const float draws[4] = {0.1f + 0.2f * float(c), 0.9f - 0.15f * float(c), 0.37f * float(c), 0.5f};
            std::memcpy(&centres[layout.draws() + 4 * c], draws, 16);
        }
        for (uint32_t s = 0; s < strands(); ++s) axisStrands.push_back(s);
    }
    void centresLook(bool given) {
        rig->bindings.in4 = kRigAux0;
        rig->bindings.out1 = kRigAux1;
        rig->look.gFlag[0] = layout.K;
        rig->look.gFlag[1] = 1;
        rig->look.gFlag[2] = given ? 1 : 0;
        rig->look.gFlag[3] = 1;
        // The kernel is told where frames, draws and arcs begin. Centres go in and come out
        // through the one buffer kRigAux1, so normals and draws must be there before the run.
        rig->look.gAux[1] = layout.frames();
        rig->look.gAux[2] = layout.draws();
        rig->look.gAux[3] = layout.arcs();
    }
    void makeCentres() {
        rig->put(kRigAux0, axisStrands);
        rig->put(kRigAux1, centres);
        centresLook(false);
        rig->run(gpu::kCenters, layout.K, 64);
        // The CPU's centres replace the GL ones, so both engines go on from the same words. A
        // later difference in Clump or Share is then its own and not one handed down from
        // kCenters.
        centres = DualRig::read(*rig->cpu, kRigAux1, layout.words());
        rig->put(kRigAux1, centres);
    }
    void clumpLook() {
        std::vector<float> data;
        for (uint32_t s = 0; s < strands(); ++s)
            data.insert(data.end(), {0.0f, 0.25f + 0.1f * float(s), 0.5f + 0.05f * float(s), 0.3f + 0.1f * float(s)});
        for (uint32_t s = 0; s < strands(); ++s)
            data.insert(data.end(), {0.0f, 0.0f, s % 2 ? 1.0f : 0.3f, s == 1 ? 0.0f : 1.0f});
        rig->put(1, data);
        std::vector<uint32_t> centreOf;
        // Strand 2 belongs to no centre. The others take the next centre round, strand 0 centre 1
        // and so on, so with more than one centre no strand is drawn to the centre made from
        // itself.
        for (uint32_t s = 0; s < strands(); ++s) centreOf.push_back(s == 2 ? 0xFFFFFFFFu : (s + 1) % layout.K);
        rig->put(kRigAux0, centreOf);
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.out1 = kRigOut;
        rig->look.gTable[1] = strands();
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
    // The whole buffer is compared, normals and draws included, so a write to those inputs by one
    // engine alone would also show.
    close(kRigAux1, layout.words(), "Centers from strands");
    // Given points: frames and arcs only.
    std::vector<float> given = centres;
    // centres is still what SetUp made, with zeros for frames and arcs, so the kernel has to fill
    // them again from the points written here.
    for (uint32_t w = 0; w < 96 * layout.K; ++w) given[w] = 0.1f * std::sin(0.37f * float(w)) + 0.01f * float(w);
    rig->put(kRigAux1, given);
    centresLook(true);
    rig->run(gpu::kCenters, layout.K, 64);
    close(kRigAux1, layout.words(), "Centers from given points");
}

TEST_F(GlClumpKernelTest, ShareBlendsNeighbourShapes) {
    makeCentres();
    std::vector<float> pts(centres.begin(), centres.begin() + 96 * layout.K);
    putStrands(std::vector<uint32_t>(layout.K, 32), pts);
    std::vector<uint32_t> records(9 * layout.K, 0);
    for (uint32_t c = 0; c < layout.K; ++c) {
        // The counts for centres 0 to 4 are 1, 0, 3, 4 and 6: none, some, all, and more than a
        // record has places for. A record is nine words: the count, four neighbours and four
        // weights as float bits.
        const uint32_t k = c == 1 ? 0 : (c == 4 ? 6 : 1 + c % 4);  // 6 reads only 4
        records[9 * c] = k;
        for (uint32_t j = 0; j < 4; ++j) {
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
    // Every field of the case is written on each pass, zeros too, so none of them keeps its value
    // from the case before.
    for (const Case& c : cases) {
        rig->look.gValue[3] = c.lock;
        rig->look.gValue[2] = c.flat;
        rig->look.gValue[1] = c.volume;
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
    // The centres are already built from the finite strands, so only the strands being pulled
    // carry the bad values: a NaN in x at point 5 of strand 3 and an infinite y at point 2 of
    // strand 4. Poisoned before makeCentres, they could reach the centres as well.
    std::vector<float> poisoned = in;
    poisoned[3 * (offsets[3] + 5)] = std::numeric_limits<float>::quiet_NaN();
    poisoned[3 * (offsets[4] + 2) + 1] = std::numeric_limits<float>::infinity();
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
    putStrands(counts, wavyStrandPoints(counts));
    putRamp();
    makeCentres();
    clumpLook();
    rig->look.gFlag2[0] = bitsOf(0.3f);
    rig->look.gFlag2[2] = bitsOf(1.0f);
    rig->run(gpu::kClump, strands(), 64);
    EXPECT_NE(DualRig::read(*rig->cpu, kRigOut, 3 * pointCount()), in) << "Clump moved nothing";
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
        const uint32_t sizes[] = {1, 2, 3, 5, 16, 31, 32, 33, 70, 9};
        std::vector<uint32_t> counts;
        std::vector<float> pts;
        std::vector<float> roots, draws;
        for (uint32_t s = 0; s < kStrands; ++s) {
            const uint32_t n = sizes[s % 10];
            counts.push_back(n);
            const float x0 = 0.05f * float(s % 10), z0 = 0.07f * float(s / 10);
            const float bend = 0.1f + 0.03f * float(s % 7);
            for (uint32_t i = 0; i < n; ++i) {
                // A strand of one point would divide by n - 1 = 0, so it stays at t = 0. The
                // others rise from 0 to 2 in y whatever their number of points.
                const float t = n > 1 ? float(i) / float(n - 1) : 0.0f;
                pts.insert(pts.end(), {x0 + bend * std::sin(2.0f * t + float(s)), 2.0f * t, z0 + bend * t * t});
            }
            // Every sixth strand, 5, 11 and on to 95, goes without a normal: its y and its fourth
            // float are 0 while x and z keep their values.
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
        rig->look.gDataBlock = kStrands;
        rig->look.gValue[0] = 0.1f;  // radius
        rig->look.gValue[1] = 2.0f;  // frequency
        rig->look.gValue[2] = 0.3f;  // randomness
        rig->look.gValue[3] = 0.1f;  // phase
        rig->look.gFlag[1] = bitsOf(1.0f);
        // kRigAux0 serves twice: it holds the widths from this set-up until buildAxes overwrites
        // it with the clump of each strand. The coil's widths are gone after that.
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
        // Padding the nine floats of the first ramp to 16 makes the second start at the word that
        // gRamp2[1] names.
        r.resize(16, 0.0f);
        r.insert(r.end(), {0.0f, 1.0f, 0.0f, 0.35f, 0.4f, 0.0f, 1.0f, 1.2f, 0.0f});
        rig->put(3, r);
        rig->look.gRamp[0] = 3;
        rig->look.gRamp[3] = 0xFFFFFFFFu;  // neither sampled
        rig->look.gRamp2[0] = 3;
        rig->look.gRamp2[1] = 16;
        rig->look.gRamp2[2] = 1;
        rig->look.gRamp2[3] = 0xFFFFFFFFu;
    }
    // Both engines run Curl: four strands a thread on the CPU, one on GL.
    void runCurl(const char* what) {
        clearOutputs(3 * pointCount() + 8);
        // The CPU form takes four strands a thread, so 100 strands are 25 threads and one group
        // there, but 100 threads and two groups on GL. The two counts have to change together.
        rig->runEach(gpu::kCurl, (kStrands / 4 + 63) / 64, (kStrands + 63) / 64);
        points(what);
    }
    // Axes of clumps of five consecutive strands (clump 7 empty), built on
    // each engine and compared; the CPU's then stand for both.
    void buildAxes(const char* what) {
        std::vector<uint32_t> lists{0};
        std::vector<uint32_t> members;
        for (uint32_t c = 0; c < kClumps; ++c) {
            // Clump 7 adds no members but still gets its offset, 35 twice in a row, and strands 35
            // to 39 are in no clump.
            if (c != 7)
                for (uint32_t k = 0; k < 5; ++k) members.push_back(5 * c + k);
            lists.push_back(static_cast<uint32_t>(members.size()));
        }
        lists.insert(lists.end(), members.begin(), members.end());
        // CurlAxes uses the bindings and gFlag[0] for other things than Curl does, so both are
        // saved here and put back below; the caller's shape would otherwise turn into the clump
        // count of 20.
        const gpu::KernelBindings keep = rig->bindings;
        const uint32_t flagX = rig->look.gFlag[0];
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux2;
        rig->bindings.out1 = kRigAux1;
        rig->put(kRigAux0, lists);
        rig->put(kRigAux1, std::vector<float>(576 * (kClumps + 1), -7.0f));
        rig->look.gFlag[0] = kClumps;
        rig->run(gpu::kCurlAxes, 64 * ((kClumps + 1) / 2), 64);
        // Clump 7 has no members: its samples divide 0 by 0 on both.
        std::vector<float> cpu = DualRig::read(*rig->cpu, kRigAux1, 576 * kClumps);
        std::vector<float> gl = DualRig::read(*rig->gl, kRigAux1, 576 * kClumps);
        for (uint32_t w = 0; w < 576 * kClumps; ++w)
            if (w / 576 != 7) {
                // The bound is relative for large values with a floor of kAbs near zero, where a
                // relative one would shrink to nothing. Words 4032 to 4607, those of clump 7, are
                // passed over because NaN fits no bound.
                const double bound = std::max(kAbs, kRel * std::max(std::fabs(cpu[w]), std::fabs(gl[w])));
                const double off = std::fabs(gapOf(cpu[w], gl[w]));
                worst = std::max(worst, off / bound);
                if (off > bound) ADD_FAILURE() << what << " word " << w << ": CPU " << cpu[w] << " GL " << gl[w];
            }
        rig->put(kRigAux1, cpu);
        rig->look.gFlag[0] = flagX;
        rig->bindings = keep;
        std::vector<uint32_t> clumpOf;
        // The strands of clump 7 follow no clump, which keeps its undefined axis out of the curls,
        // and neither do the multiples of 13. Strand 13 still counted towards the axis of clump 2.
        for (uint32_t s = 0; s < kStrands; ++s) clumpOf.push_back(s / 5 == 7 || s % 13 == 0 ? 0xFFFFFFFFu : s / 5);
        rig->put(kRigAux0, clumpOf);
        rig->look.gFlag[2] = 1;
    }
    std::vector<float> records;
};

TEST_F(GlCurlKernelTest, EveryShapeOnItsOwnAxis) {
    putRamps();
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
    // Keeps the first 99 strands as they are and swaps the last, of 9 points, for a wavy one of
    // 1,916, which makes 3,927 points. The widths, one a point, are therefore laid again below.
    std::vector<float> pts(in.begin(), in.begin() + 3 * offsets[kStrands - 1]);
    const std::vector<float> last = wavyStrandPoints({counts.back()});
    pts.insert(pts.end(), last.begin(), last.end());
    putStrands(counts, pts);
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
    rig->look.gFlag2[0] = 1;  // profiled
    runCurl("profiled");
    // Settings build up from run to run: the weight stays on for the rest of the test, and the
    // profile is turned off again before the spaced run.
    rig->look.gValue2[1] = 0.8f;  // weighed, hanging down
    rig->look.gFlag2[2] = bitsOf(-1.0f);
    runCurl("profiled and weighed");
    rig->look.gFlag2[0] = 0;
    rig->look.gValue2[0] = 0.5f;
    runCurl("weighed and spaced");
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
    // buildAxes left this at 1 for Curl. It goes back to 0 before CurlAxes runs again, and
    // buildAxes sets it to 1 once more at its end.
    rig->look.gFlag[2] = 0;
    buildAxes("CurlAxes, profiled and weighed");
    runCurl("by clump, profiled and weighed");
}

}  // namespace
}  // namespace quorvane::gl::test
