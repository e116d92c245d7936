// The OpenGL forms of the run-end and shaping kernels against their CPU
// forms, one dispatch each from the same buffers and Look words.

#include "gl_kernel_rig.h"

#include <algorithm>
#include <limits>

namespace quorvane::gl::test {
namespace {

// Default bounds for expectClose and points(). Runs with longer chains of arithmetic pass their
// own, for instance 5e-5 and 1e-5 for Bend, so tightening these two does not touch those cases.
// The absolute bound matters for coordinates near zero, where a relative one shrinks to almost
// nothing.
constexpr double kRel = 4e-6;  // a few units in the last place
constexpr double kAbs = 1e-6;

// Declared ahead because putShaperInputs, inside the fixture below, calls it before its
// definition.
std::vector<float> rootFrames(uint32_t strands);

// Holds the strands (fix) and the two engines (rig) that the tests share. The put and run helpers
// work by side effect on rig: Look words, bindings and buffers stay as the last helper left them
// for the rest of a test. Some helpers set only a few Look words and inherit the others; those
// that assign an empty Look drop earlier ramp and table words too, and must set the strand count
// again. Before reordering calls in a test, check which words the later runs still rely on.
class GlKernelTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be checked
        // here, before the rig is built.
        if (IsSkipped()) return;
        rig = std::make_unique<DualRig>();
        rig->put(0, fix.offsets);
        rig->put(kRigIn, fix.points);
        // Buffer 19 maps a point to the index of its strand, the inverse of the offsets in buffer
        // 0. The two must describe the same strands, so putLong and the long width test upload
        // them together.
        rig->put(19, fix.pointStrands());
        rig->look.gStrandCount = fix.strands();
        rig->look.gPointCount = fix.pointCount();
        clearOutputs();
    }
    void TearDown() override {
        // The rig goes before the base class tears down, since it was built after the base SetUp.
        rig.reset();
        GlTest::TearDown();
    }
    void clearOutputs() {
        // Both engines start from the same known words, so a result left by an earlier run cannot
        // pass for this one. Three floats a point cover positions, and the eight spare ones leave
        // room for small outputs that are not per point. The size follows fix, so this has to run
        // again once fix holds more points.
        const std::vector<float> junk(3 * fix.pointCount() + 8, -7.0f);
        rig->put(kRigOut, junk);
        rig->put(kRigOut2, junk);
        rig->put(kRigOut3, junk);
    }
    // A three-key smooth profile in gRamps at word 0, or straight; sampled
    // at `samples` points, or (0) not, as the engine records either.
    void putRamp(bool straight, uint32_t samples = 0) {
        std::vector<float> r = {0.0f, 1.0f, 0.0f, 0.4f, 0.3f, -1.0f, 1.0f, 0.8f, 0.5f};
        rig->look.gRamp[0] = 3;
        rig->look.gRamp[1] = 0;
        rig->look.gRamp[2] = straight ? 1 : 0;
        // All ones means no sampled table. Both this word and gTable are set before the upload
        // because the table is appended to the same buffer as the keys.
        rig->look.gRamp[3] = samples ? samples : 0xFFFFFFFFu;
        rig->look.gRamp2[3] = 0xFFFFFFFFu;
        if (samples) {
            // The table begins right after the nine key floats, so gTable[0] is 9. Its values are
            // drawn separately from the keys and do not follow their curve, so an engine that
            // evaluated the keys while the other read the table would give different results.
            rig->look.gTable[0] = static_cast<uint32_t>(r.size());
            const std::vector<float> table = StrandFixture::values(samples, 0.0f, 1.0f, 99);
            r.insert(r.end(), table.begin(), table.end());
        }
        rig->put(3, r);
    }
    // Compares the written points, and checks the case moved some of them:
    // a case that only copies its input tests nothing of the arithmetic.
    void points(const char* what, double rel = kRel, double abs = kAbs) {
        rig->expectClose(kRigOut, 3 * fix.pointCount(), rel, abs, what);
        // Reading the CPU side is enough, as expectClose has just tied the other engine's words to
        // it. The second test is an exact comparison over the whole array, so one changed
        // coordinate in one strand satisfies it; tests that care about a particular strand compare
        // that strand's range themselves.
        const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * fix.pointCount());
        const std::vector<float> in = DualRig::read(*rig->cpu, kRigIn, 3 * fix.pointCount());
        EXPECT_NE(out, in) << what << " moved nothing";
    }

    // Length in both field modes, then RestoreLength in its three modes from
    // targets and from a reference; check compares each run.
    template <typename Check>
    void runLengthModes(Check check) {
        rig->put(1, StrandFixture::values(4 * fix.strands(), 0.0f, 1.0f, 13));
        rig->put(4, StrandFixture::values(fix.strands(), 0.2f, 1.2f, 14));
        for (uint32_t mode : {0u, 1u}) {
            clearOutputs();
            rig->look.gField[0] = mode;
            rig->look.gValue[0] = 0.7f;
            rig->look.gValue[1] = 0.5f;
            rig->look.gValue[2] = 0.1f;
            rig->look.gValue[3] = 0.6f;
            rig->run(gpu::kLength, fix.strands(), 64);
            check("Length");
        }
    }
    template <typename Check>
    void runRestoreLengthModes(Check check) {
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        const std::vector<float> reference = StrandFixture::values(3 * fix.pointCount(), -1, 1, 15);
        std::vector<float> targets = StrandFixture::values(fix.pointCount(), 0.05f, 0.4f, 16);
        // The slot of a strand's first point gets 2, well outside the 0.05 to 0.4 range of the
        // other slots, and strand 1 gets -1 so that a negative value is run as well. Indexing by
        // offsets[s] needs at least one point in each strand; an empty one would write into its
        // neighbour's slot.
        for (uint32_t s = 0; s < fix.strands(); ++s) targets[fix.offsets[s]] = s == 1 ? -1.0f : 2.0f;
        for (uint32_t mode : {0u, 1u, 2u})
            for (uint32_t fromStage : {0u, 1u}) {
                clearOutputs();
                // The same slot carries two layouts: three floats a point for a reference, one a
                // point for targets. gFlag[1] tells the kernel which it is, so the upload and the
                // flag must change together.
                rig->put(kRigAux0, fromStage ? reference : targets);
                rig->put(kRigAux1, StrandFixture::values(4 * fix.strands(), -1, 1, 17));
                rig->look.gFlag[0] = mode;
                rig->look.gFlag[1] = fromStage;
                rig->run(gpu::kRestoreLength, fix.strands(), 64);
                check("RestoreLength");
            }
    }

    // Root frames, strand records and per-point values for the shapers.
    void putShaperInputs() {
        rig->bindings.in4 = kRigAux0;
        rig->put(kRigAux0, rootFrames(fix.strands()));
        // Sized from the current strands, so this has to follow putLong, never precede it. It also
        // takes over kRigAux0 and in4, which Tangle, Blend and Smooth use for their own data.
        rig->put(1, StrandFixture::values(4 * 2 * fix.strands() + 8, 0.0f, 1.0f, 21));
        rig->put(4, StrandFixture::values(fix.pointCount(), 0.5f, 1.5f, 22));
    }
    // Sets only the words Bend is given here and keeps the rest of the Look, unlike runDisplace.
    // The vector in gValue2 is deliberately not of unit length: its length is about 1.06.
    void runBend(uint32_t along, float degrees) {
        rig->look.gValue2[0] = 0.3f;
        rig->look.gValue2[1] = -1.0f;
        rig->look.gValue2[2] = 0.2f;
        rig->look.gFlag[0] = along;
        rig->look.gValue[0] = degrees;
        rig->look.gValue[1] = 0.1f;
        rig->look.gValue[2] = 0.8f;
        rig->look.gValue[3] = 0.3f;
        rig->run(gpu::kBend, fix.strands(), 64);
    }
    void runDisplace(uint32_t mode, uint32_t normal) {
        // An empty Look also clears what putRamp wrote to it. The keys themselves stay in buffer
        // 3, so setting gRamp[0] to 3 brings the ramp back, provided putRamp was called earlier in
        // the test.
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gPointCount = fix.pointCount();
        rig->look.gRamp[0] = 3;
        rig->look.gField[0] = mode;
        rig->look.gFlag[0] = normal;
        rig->look.gValue[0] = 0.4f;
        rig->look.gValue2[1] = 1.0f;
        rig->run(gpu::kDisplace, fix.strands(), 64);
    }

    // Tangle: partner, position along and weight for five strands; strand
    // 4's partner is past the strands unless given.
    void putTangleRecords(uint32_t lastPartner = 9) {
        rig->bindings.in4 = kRigAux0;
        std::vector<uint32_t> tangle;
        const uint32_t partners[] = {4, 3, 4, 2, lastPartner};
        for (uint32_t s = 0; s < 5; ++s) {
            const float u = 0.2f * float(s);
            const float w = 0.9f;
            uint32_t ub, wb;
            std::memcpy(&ub, &u, 4);
            std::memcpy(&wb, &w, 4);
            tangle.insert(tangle.end(), {partners[s], ub, wb, 0u});
        }
        rig->put(kRigAux0, tangle);
    }
    void runTangle(float reach) {
        rig->look.gValue[0] = 0.8f;
        rig->look.gValue[1] = 0.2f;
        rig->look.gValue[2] = 0.5f;
        rig->look.gValue[3] = reach;
        rig->run(gpu::kTangle, fix.strands(), 64);
    }
    void runSmooth(uint32_t cells, float scale) {
        const std::vector<gpu::SmoothingEntry> table = gpu::smoothingTable(scale, cells);
        std::vector<uint32_t> words(table.size() * 6);
        // Copies six 32-bit words, 24 bytes, for a table entry, which holds only while
        // SmoothingEntry has exactly that size. A field added there needs the 6 above changed too.
        std::memcpy(words.data(), table.data(), words.size() * 4);
        rig->cpu->upload(kRigAux0, words.data(), words.size() * 4, false);
        rig->bindings.in4 = kRigAux0;
        rig->look.gValue[0] = 0.9f;
        rig->look.gValue[1] = scale;
        rig->look.gFlag[0] = cells;
        rig->look.gField[0] = 1;
        rig->runEach(gpu::kSmooth, 1, fix.strands());
    }
    // BlendNeighbors for five strands: neighbour lists by strand, weights,
    // root normals at gTable.y.
    void putBlendNeighborsInputs() {
        rig->bindings.in4 = kRigAux0;
        rig->bindings.in5 = kRigAux1;
        rig->bindings.in6 = kRigAux2;
        // The first list holds offsets into the second, one more than there are strands. Strand 0
        // has neighbours 1 and 3, strand 1 has 4 and 0, strand 2 only itself, strand 3 has 4, 3
        // and 1, and strand 4 has 0 and 9. So the data covers a strand that neighbours itself and
        // an index past the last strand. The weights run parallel to the second list, ten of each.
        rig->put(kRigAux0, std::vector<uint32_t>{0, 2, 4, 5, 8, 10});
        rig->put(kRigAux1, std::vector<uint32_t>{1, 3, 4, 0, 2, 4, 3, 1, 0, 9});
        rig->put(kRigAux2, StrandFixture::values(10, 0.1f, 0.5f, 24));
        std::vector<float> normals(4 + 4 * 5);
        for (uint32_t s = 0; s < 5; ++s) {
            const float x = 0.2f * float(s);
            const float l = std::sqrt(1.0f + x * x);
            // Strand s starts at float 4 + 4s because gTable[1] is 1 and counts records of four
            // floats, so record 0 is skipped. For strand 2, x is 0.4 and l about 1.077, which
            // gives the unit normal (0.371, 0.928, 0). The fourth float is a flag, cleared for
            // strand 1 so that both of its values are run.
            normals[4 + 4 * s] = x / l;
            normals[5 + 4 * s] = 1.0f / l;
            normals[7 + 4 * s] = s == 1 ? 0.0f : 1.0f;
        }
        rig->put(1, normals);
    }
    void runBlendNeighbors(uint32_t keep) {
        // Emptying the Look loses the table position, so gTable[1] is set again to match where
        // putBlendNeighborsInputs placed the normals. Bindings are held outside the Look and
        // survive.
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gRamp[0] = 3;
        rig->look.gTable[1] = 1;
        rig->look.gValue[0] = 0.7f;
        rig->look.gFlag[0] = keep;
        rig->run(gpu::kBlendNeighbors, fix.strands(), 64);
    }

    // Direction's words: three turns by random angles, by UV or not.
    void putDirectionLook(uint32_t byUV) {
        // Starting from an empty Look keeps words of the previous kernel out of this run. A caller
        // that wants another angle must overwrite gValue after this call, as the large-angle test
        // does.
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gPointCount = fix.pointCount();
        rig->look.gFlag[0] = byUV;
        rig->look.gFlag[1] = 2;
        rig->look.gFlag[2] = 2;
        rig->look.gFlag[3] = 2;
        rig->look.gValue[0] = 40.0f;
        rig->look.gValue[1] = 30.0f;
        rig->look.gValue[2] = 0.7f;
        rig->look.gValue[3] = 5.0f;
        rig->look.gValue2[0] = 1.0f;
        rig->look.gValue2[3] = 10.0f;
    }
    // Transform's words: a scale, a turn and a move, in world space or not.
    void putTransformLook(uint32_t world) {
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gPointCount = fix.pointCount();
        rig->look.gFlag[0] = world;
        rig->look.gFlag[2] = 1;
        rig->look.gFlag[3] = 1;
        rig->look.gValue[0] = 1.2f;
        rig->look.gValue[1] = 0.4f;
        rig->look.gValue2[0] = 0.5f;
        rig->look.gValue2[2] = -0.25f;
        // Transform takes these sixteen floats in the words named for octave seeds, as four rows
        // of three values and a zero. The copy is 64 bytes, so gOctaveSeeds must stay at least
        // that large.
        const float seeds[16] = {10.0f, -20.0f, 30.0f, 0, 0.1f, 0.2f, 0.3f, 0,
                                 1.0f,  2.0f,   3.0f,  0, 5.0f, 6.0f, 7.0f, 0};
        std::memcpy(rig->look.gOctaveSeeds, seeds, sizeof seeds);
    }

    // Long wavy strands in place of the fixture's: counts points each.
    void putLong(const std::vector<uint32_t>& counts) {
        fix.counts = counts;
        fix.offsets = {0};
        for (uint32_t c : counts) fix.offsets.push_back(fix.offsets.back() + c);
        fix.points = wavyStrandPoints(counts);
        rig->put(0, fix.offsets);
        rig->put(kRigIn, fix.points);
        rig->put(19, fix.pointStrands());
        rig->look.gStrandCount = fix.strands();
        rig->look.gPointCount = fix.pointCount();
        clearOutputs();
    }
    double offOfDiagonal() { return offOfDiagonalIn(*rig, kRigOut, fix.pointCount()); }

    // GoogleTest builds a new fixture object for each test, so changes made by putLong end with
    // the test that made them.
    StrandFixture fix;
    std::unique_ptr<DualRig> rig;
};

TEST_F(GlKernelTest, PointStrandsAndLayoutMoveWordsExactly) {
    rig->run(gpu::kPointStrands, fix.strands(), 64);
    rig->expectSameWords(kRigOut, fix.pointCount(), "PointStrands");

    // Layout: each strand copied from another's points, mirrored or moved.
    std::vector<uint32_t> records(8 * fix.strands(), 0);
    for (uint32_t s = 0; s < fix.strands(); ++s) {
        // Eight words a strand: its first source point, a selector that cycles through 0 to 3
        // (strand 4 gets 0 again), two zeros, three offset floats as raw bits, and a zero. The z
        // offset grows with the strand, from 1 for strand 0 to 4 for strand 3, so a record read
        // for the wrong strand shows up.
        records[8 * s] = fix.offsets[s];
        records[8 * s + 1] = s % 4;
        const float offset[3] = {0.5f, -0.25f, 1.0f + float(s)};
        std::memcpy(&records[8 * s + 4], offset, 12);
    }
    rig->bindings.out2 = kRigOut2;
    rig->bindings.in4 = kRigAux0;
    rig->bindings.in5 = kRigAux1;
    rig->put(kRigAux0, records);
    // Strand indices serve as the widths. They are integers and are compared bit for bit, so the
    // kernel has to carry these words over unchanged.
    rig->put(kRigAux1, fix.pointStrands());
    for (uint32_t axis = 0; axis < 3; ++axis) {
        rig->look.gFlag[0] = axis;
        rig->look.gFlag[1] = 1;
        rig->look.gValue[0] = 0.75f;
        rig->run(gpu::kLayout, fix.strands(), 64);
        points("Layout");
        rig->expectSameWords(kRigOut2, fix.pointCount(), "Layout widths");
    }
}

TEST_F(GlKernelTest, FramesGatherAndWidthWordsAgree) {
    // Root normals as records at gTable.y.
    std::vector<float> records(4 * fix.strands() + 4, 0.0f);
    // Record 0 is left zero because gTable[1] is 1. The normals are not of unit length, and strand
    // 2 differs in having no z part.
    for (uint32_t s = 0; s < fix.strands(); ++s) {
        records[4 + 4 * s] = 0.1f * float(s);
        records[4 + 4 * s + 1] = 1.0f;
        records[4 + 4 * s + 2] = s == 2 ? 0.0f : 0.3f;
    }
    rig->put(1, records);
    rig->look.gTable[1] = 1;
    rig->bindings.out2 = kRigOut2;
    rig->bindings.out3 = kRigOut3;
    // The two kernels give the same outputs but split the work differently: one item a strand in
    // groups of 64, or one item a point in groups of 256. The outputs are cleared in between so
    // that the second cannot pass on the first one's results.
    for (int32_t k : {gpu::kLines, gpu::kLinesPoints}) {
        clearOutputs();
        rig->run(k, k == gpu::kLines ? fix.strands() : fix.pointCount(), k == gpu::kLines ? 64 : 256);
        points(gpu::kernelName(k));
        rig->expectClose(kRigOut2, 3 * fix.pointCount(), kRel, kAbs, "tangents");
        rig->expectClose(kRigOut3, 3 * fix.pointCount(), kRel, kAbs, "sides");
    }

    std::vector<uint32_t> gather(fix.pointCount());
    // Stepping by 7 takes sources far apart. The remainder keeps them in range, and no source
    // repeats unless the point count is a multiple of 7.
    for (uint32_t p = 0; p < gather.size(); ++p) gather[p] = (p * 7) % fix.pointCount();
    rig->bindings.in4 = kRigAux0;
    rig->bindings.in5 = kRigAux1;
    rig->bindings.in6 = kRigAux2;
    rig->put(kRigAux0, gather);
    rig->put(kRigAux1, StrandFixture::values(3 * fix.pointCount(), -1, 1, 3));
    rig->put(kRigAux2, StrandFixture::values(3 * fix.pointCount(), -1, 1, 4));
    rig->look.gFlag[0] = 1;
    rig->run(gpu::kGather, fix.pointCount(), 256);
    rig->expectSameWords(kRigOut, 3 * fix.pointCount(), "Gather points");
    rig->expectSameWords(kRigOut2, 3 * fix.pointCount(), "Gather normals");
    rig->expectSameWords(kRigOut3, 3 * fix.pointCount(), "Gather tangents");

    for (uint32_t flag : {0u, 1u}) {
        rig->look.gFlag[0] = flag;
        // This replaces the strand points in kRigIn with one value a point. A check that needs the
        // real points must come before this loop.
        rig->put(kRigIn, StrandFixture::values(fix.pointCount(), 0, 1, 5));
        rig->run(gpu::kUvWidths, fix.pointCount(), 256);
        rig->expectSameWords(kRigOut, 2 * fix.pointCount(), "UvWidths");
    }
}

TEST_F(GlKernelTest, WidthWidthPointsAndAffect) {
    std::vector<float> data = StrandFixture::values(4 * fix.strands(), 0.0f, 1.0f, 7);
    rig->put(1, data);
    rig->put(4, StrandFixture::values(fix.pointCount(), 0.5f, 1.5f, 8));
    for (bool straight : {false, true})
        for (uint32_t mode : {0u, 1u, 2u}) {
            putRamp(straight);
            rig->look.gValue[0] = 0.02f;
            rig->look.gValue[1] = 0.3f;
            rig->look.gField[0] = mode;
            rig->look.gField[1] = 0;
            rig->run(gpu::kWidth, fix.strands(), 64);
            rig->expectClose(kRigOut, fix.pointCount(), kRel, kAbs, "Width");
            clearOutputs();
            rig->run(gpu::kWidthPoints, fix.pointCount(), 256);
            rig->expectClose(kRigOut, fix.pointCount(), kRel, kAbs, "WidthPoints");
        }

    // Affect blends the made points and widths back toward the input.
    rig->bindings.out2 = kRigOut2;
    rig->bindings.in5 = kRigAux1;
    // Affect works on what already stands in the outputs, so they are filled with made points and
    // widths instead of junk. They are not refilled between modes, so a later mode starts from the
    // previous one's result. The weights in buffer 4 go below 0 and above 1 to run values outside
    // the usual range.
    rig->put(kRigOut, StrandFixture::values(3 * fix.pointCount(), -1, 1, 9));
    rig->put(kRigOut2, StrandFixture::values(fix.pointCount(), 0, 1, 10));
    rig->put(kRigAux1, StrandFixture::values(fix.pointCount(), 0, 1, 11));
    rig->put(4, StrandFixture::values(fix.pointCount(), -0.5f, 1.5f, 12));
    for (uint32_t mode : {0u, 1u, 2u}) {
        rig->look.gField[0] = mode;
        rig->look.gValue[0] = 0.6f;
        rig->look.gFlag[1] = 1;
        rig->look.gFlag[2] = 1;
        rig->run(gpu::kAffect, fix.strands(), 64);
        points("Affect points");
        rig->expectClose(kRigOut2, fix.pointCount(), kRel, kAbs, "Affect widths");
    }
}

// Per-point widths on long strands: one pass a strand, the same bits as the
// per-strand form on the CPU.
TEST_F(GlKernelTest, WidthPointsOnLongStrandsKeepsTheBits) {
    StrandFixture longFix;
    // Two strands of 20000 points with a 3-point and a 1-point strand between them, 40004 points
    // in all. This is a local fixture, so the member fix still describes the short strands, and
    // helpers that size buffers from fix, such as clearOutputs, do not fit here.
    longFix.counts = {20000, 3, 1, 20000};
    longFix.offsets = {0};
    longFix.points.clear();
    for (uint32_t c : longFix.counts) longFix.offsets.push_back(longFix.offsets.back() + c);
    for (uint32_t s = 0; s < longFix.counts.size(); ++s)
        for (uint32_t i = 0; i < longFix.counts[s]; ++i) {
            const float t = float(i) * 1e-3f;
            longFix.points.insert(longFix.points.end(), {std::sin(7.0f * t) + float(s), t, 0.1f * std::cos(3.0f * t)});
        }
    rig->put(0, longFix.offsets);
    rig->put(kRigIn, longFix.points);
    rig->put(19, longFix.pointStrands());
    rig->put(1, StrandFixture::values(4 * longFix.strands(), 0.0f, 1.0f, 7));
    rig->put(4, StrandFixture::values(longFix.pointCount(), 0.5f, 1.5f, 8));
    rig->look.gStrandCount = longFix.strands();
    rig->look.gPointCount = longFix.pointCount();
    putRamp(false);
    rig->look.gValue[0] = 0.02f;
    rig->look.gValue[1] = 0.3f;
    for (uint32_t mode : {0u, 2u}) {
        rig->look.gField[0] = mode;
        rig->put(kRigOut, std::vector<float>(longFix.pointCount(), -7.0f));
        rig->run(gpu::kWidth, longFix.strands(), 64);
        // Taken as raw words before kRigOut is filled again below, since this is the reference for
        // the per-point pass. Comparing integers makes the match exact: even 0 and -0 would
        // differ.
        const std::vector<uint32_t> cpu = DualRig::read<uint32_t>(*rig->cpu, kRigOut, longFix.pointCount());
        rig->put(kRigOut, std::vector<float>(longFix.pointCount(), -7.0f));
        // Rounds up so that the last partial group is run too: 40004 points need 157 groups, as
        // 156 would cover only 39936. The kernel is dispatched by hand because only the GL engine
        // is wanted here, and the group count must be in the Look before setConstants hands it
        // over.
        const uint32_t groups = (longFix.pointCount() + 255) / 256;
        rig->look.gDispatch[0] = groups;
        rig->gl->setConstants(&rig->look, 1, sizeof(gpu::Look));
        rig->gl->kernelReady(gpu::kWidthPoints, true);
        rig->gl->dispatch(gpu::kWidthPoints, 0, rig->bindings, groups, 1);
        EXPECT_EQ(DualRig::read<uint32_t>(*rig->gl, kRigOut, longFix.pointCount()), cpu) << "mode " << mode;
    }
}

TEST_F(GlKernelTest, LengthRestoreLengthAndLongest) {
    const auto moved = [&](const char* what) { points(what, 2e-5, 2e-6); };
    runLengthModes(moved);
    runRestoreLengthModes(moved);

    // gAux gives a start of 1 and a count of 5, so the kernel should read 4, 3, 0, 2, 1 and skip
    // the leading 9, which is no strand. The list reaches the kernel through in4, still bound to
    // kRigAux0 by runRestoreLengthModes.
    std::vector<uint32_t> list = {9, 4, 3, 0, 2, 1};
    rig->put(kRigAux0, list);
    rig->look.gAux[0] = 1;
    rig->look.gAux[1] = 5;
    rig->run(gpu::kLongest, 1, 256);
    rig->expectClose(kRigOut, 1, kRel, kAbs, "Longest");
}

// A strand with a NaN or an infinite point: the CPU spreads it over the
// strand, and the GL form must not turn it into finite points.
TEST_F(GlKernelTest, LengthAndRestoreLengthAgreeOnNonFiniteStrands) {
    std::vector<float> poisoned = fix.points;
    // This is the x of the sixth point in strand 3; the next line sets the y of the third point in
    // strand 2. Both strands must be long enough, or the value would land in a neighbour.
    poisoned[3 * (fix.offsets[3] + 5)] = std::numeric_limits<float>::quiet_NaN();
    poisoned[3 * (fix.offsets[2] + 2) + 1] = std::numeric_limits<float>::infinity();
    rig->put(kRigIn, poisoned);
    // Leaves out the check that points moved. NaN is unequal even to itself, so with one in the
    // input that check would hold for a plain copy and prove nothing.
    const auto close = [&](const char* what) { rig->expectClose(kRigOut, 3 * fix.pointCount(), 2e-5, 2e-6, what); };
    runLengthModes(close);
    runRestoreLengthModes(close);
}

// Strands as long as the planner gives these kernels on the GPU (Length to
// 7,992 points, RestoreLength to 4,615): within llvmpipe's loop budget.
TEST_F(GlKernelTest, LengthAndRestoreLengthAgreeUpToThePlannersLimit) {
    // The message prints the last count, so the longest strand has to come last in the lists given
    // to putLong.
    const auto near = [&](const char* what) { EXPECT_LE(offOfDiagonal(), 1e-5) << what << ", " << fix.counts.back(); };
    putLong({1, 2, 3000, 5000, 7900});
    runLengthModes(near);
    putLong({1, 2, 3000, 4600});
    runRestoreLengthModes(near);
}

TEST_F(GlKernelTest, BlendPartAndTangle) {
    rig->bindings.in4 = kRigAux0;
    rig->put(kRigAux0, StrandFixture::values(3 * fix.pointCount(), -1, 1, 18));
    rig->put(4, StrandFixture::values(fix.pointCount(), -0.2f, 1.2f, 19));
    for (uint32_t chain : {0u, 1u})
        for (uint32_t mode : {0u, 2u}) {
            // Sixteen samples make this the run that reads the ramp from its table; the other
            // tests here evaluate the keys.
            putRamp(false, 16);
            clearOutputs();
            rig->look.gFlag[0] = chain;
            rig->look.gField[0] = mode;
            rig->look.gValue[0] = 0.8f;
            rig->run(gpu::kBlend, fix.strands(), 64);
            points("Blend", 1e-5, 2e-6);
            if (chain == 0) {
                clearOutputs();
                rig->run(gpu::kBlendPoints, fix.pointCount(), 256);
                points("BlendPoints");
            }
        }

    // Part: away direction and distance per strand.
    std::vector<float> part;
    for (uint32_t s = 0; s < fix.strands(); ++s)
        part.insert(part.end(), {1.0f, 0.2f * float(s), -0.5f, 0.1f * float(s)});
    rig->put(kRigAux0, part);
    putRamp(false);
    // The Blend loop leaves this word at 2, so it is set back before Part runs.
    rig->look.gField[0] = 0;
    rig->look.gValue[0] = 0.9f;
    rig->look.gValue[1] = 0.35f;
    clearOutputs();
    rig->run(gpu::kPart, fix.strands(), 64);
    points("Part", 2e-5, 5e-6);

    putTangleRecords();
    for (float reach : {0.0f, 2.0f}) {
        clearOutputs();
        runTangle(reach);
        points("Tangle", 2e-5, 5e-6);
    }
}

// Root frames (normal, on-scalp flag, U) a strand; strand 3 is off the scalp.
std::vector<float> rootFrames(uint32_t strands) {
    std::vector<float> f;
    for (uint32_t s = 0; s < strands; ++s)
        f.insert(f.end(), {0.1f * float(s), 1.0f, -0.2f, s == 3 ? 0.0f : 1.0f, 1.0f, 0.1f * float(s), 0.3f, 0.0f});
    return f;
}

TEST_F(GlKernelTest, BendDirectionTransformDisplaceAndGravity) {
    putShaperInputs();
    for (uint32_t along : {0u, 1u, 2u})
        for (float degrees : {35.0f, -50.0f}) {
            clearOutputs();
            runBend(along, degrees);
            points("Bend", 5e-5, 1e-5);
        }

    for (uint32_t byUV : {0u, 1u}) {
        clearOutputs();
        putDirectionLook(byUV);
        rig->run(gpu::kDirection, fix.strands(), 64);
        points("Direction", 5e-5, 1e-5);
    }

    for (uint32_t world : {0u, 1u}) {
        clearOutputs();
        putTransformLook(world);
        rig->run(gpu::kTransform, fix.strands(), 64);
        points("Transform", 5e-5, 1e-5);
    }

    // Uploads the keys that Displace and Gravity use. The Look words it sets are soon lost, since
    // both start from an empty Look and restore only the key count.
    putRamp(false);
    for (uint32_t mode : {0u, 2u})
        for (uint32_t normal : {0u, 1u}) {
            clearOutputs();
            runDisplace(mode, normal);
            points("Displace");
        }

    for (float stiff : {0.0f, 0.6f}) {
        clearOutputs();
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gRamp[0] = 3;
        rig->look.gValue[0] = 0.8f;
        rig->look.gValue[1] = stiff;
        rig->look.gValue2[1] = -1.0f;
        rig->look.gValue2[0] = 0.1f;
        rig->run(gpu::kGravity, fix.strands(), 64);
        points("Gravity", 5e-5, 1e-5);
    }
}

// Angles far past a turn, in degrees as the params give them: the GPU turns
// the strands as the CPU does, where the float forms of sin and cos alone
// gave points off by the strands' size (or NaN).
TEST_F(GlKernelTest, BendAndDirectionAgreeAtAnglesOfAnySize) {
    putShaperInputs();
    // Both engines get the same exact float, however coarse floats are at that size. Neighbouring
    // floats lie 8 degrees apart at 1e8 and 65536 degrees, about 182 turns, apart at 1e12, so a
    // small slip in reducing the angle would turn the strands to a quite different place.
    for (float degrees : {1e6f, 1e8f, 1e12f, 1e16f, 1e20f, 1e25f, 1e30f, -1e30f}) {
        const std::string at = std::to_string(degrees) + " degrees";
        clearOutputs();
        runBend(1, degrees);
        EXPECT_LE(offOfDiagonal(), 1e-5) << "Bend at " << at;
        for (int word : {0, 1}) {
            clearOutputs();
            // Called again for each word so that the other angle returns to its usual value,
            // leaving only one of them huge.
            putDirectionLook(0);
            rig->look.gValue[word] = degrees;
            rig->run(gpu::kDirection, fix.strands(), 64);
            EXPECT_LE(offOfDiagonal(), 1e-5) << (word ? "Direction's roll at " : "Direction's inclination at ") << at;
        }
    }
}

// Displace (to 8,623 points on the GPU) and Bend (10,922) on strands as long
// as the planner gives them: within llvmpipe's loop budget.
TEST_F(GlKernelTest, DisplaceAndBendAgreeUpToThePlannersLimit) {
    for (uint32_t longest : {8600u, 10900u}) {
        putLong({1, 2, 3000, 5000, longest});
        // Repeated in each round because putLong has changed the point count these inputs are
        // sized by.
        putShaperInputs();
        putRamp(false);
        if (longest == 8600u)
            runDisplace(2, 1);
        else
            runBend(1, 35.0f);
        EXPECT_LE(offOfDiagonal(), 1e-5) << (longest == 8600u ? "Displace" : "Bend");
    }
}

// The kernels that walk a strand once or twice with a ramp (Width, Direction,
// Transform) get strands up to 10,922 points from the planner: they agree
// with the CPU there, beside short ones.
TEST_F(GlKernelTest, WidthDirectionAndTransformAgreeUpToThePlannersLimit) {
    putLong({1, 2, 3000, 5000, 10900});
    putShaperInputs();
    putRamp(false);
    for (uint32_t mode : {0u, 2u}) {
        rig->look.gValue[0] = 0.02f;
        rig->look.gValue[1] = 0.3f;
        rig->look.gField[0] = mode;
        rig->run(gpu::kWidth, fix.strands(), 64);
        rig->expectClose(kRigOut, fix.pointCount(), kRel, kAbs, mode ? "Width by field" : "Width");
        clearOutputs();
    }

    putDirectionLook(0);
    rig->run(gpu::kDirection, fix.strands(), 64);
    EXPECT_LE(offOfDiagonal(), 1e-5) << "Direction";

    clearOutputs();
    putTransformLook(0);
    rig->run(gpu::kTransform, fix.strands(), 64);
    EXPECT_LE(offOfDiagonal(), 1e-5) << "Transform";
    const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * fix.pointCount());
    // Index of the first coordinate of the fifth strand: offsets 0, 1, 3, 3003, 8003 give 24009.
    // Comparing from there to the end looks at the longest strand alone, since over the whole
    // array one moved short strand would hide a long one left untouched. It relies on five strands
    // with the longest last.
    const std::size_t longFrom = 3 * fix.offsets[4];
    EXPECT_FALSE(std::equal(out.begin() + longFrom, out.end(), fix.points.begin() + longFrom))
        << "Transform left the longest strand as it was";
}

// Gravity's exp and atan2 follow the CPU's double: the gap no longer grows
// with the strand's length (up to the longest strands the planner gives it).
TEST_F(GlKernelTest, GravityOnLongStrandsKeepsToTheCpu) {
    for (uint32_t points : {4000u, 7900u}) {
        // Here the long strand comes first, so the short ones behind it start at large offsets.
        putLong({points, 2, 1, 300});
        putRamp(false);
        rig->look.gValue[0] = 0.8f;
        rig->look.gValue[1] = 0.3f;
        rig->look.gValue2[1] = -1.0f;
        rig->look.gValue2[0] = 0.1f;
        rig->run(gpu::kGravity, fix.strands(), 64);
        EXPECT_LE(offOfDiagonal(), 1e-5) << points << " points";
    }
}

// Smooth (to 4,748 points on the GPU), BlendNeighbors (4,095) and Tangle
// (6,553) on strands as long as the planner gives them, beside short ones.
// The longest strand walks its whole loop: Tangle's has a partner of 40
// points and no reach, so every point of its span pulls toward the partner.
TEST_F(GlKernelTest, SmoothBlendNeighborsAndTangleAgreeUpToThePlannersLimit) {
    const struct {
        const char* kind;
        uint32_t longest;
    } cases[] = {{"Smooth", 4748}, {"BlendNeighbors", 4095}, {"Tangle", 6553}};
    for (const auto& c : cases) {
        // The order matters: strand 3, with 40 points, is the partner that putTangleRecords(3)
        // gives to the longest strand, and the check below finds that strand by offsets[4].
        putLong({1, 2, 3, 40, c.longest});
        putRamp(false);
        rig->put(4, StrandFixture::values(fix.pointCount(), 0.5f, 1.2f, 23));
        // Made a string so that the comparisons below look at the text and not at pointer values.
        const std::string kind = c.kind;
        if (kind == "Smooth") {
            runSmooth(12, 2.0f);
        } else if (kind == "BlendNeighbors") {
            putBlendNeighborsInputs();
            runBlendNeighbors(1);
        } else {
            putTangleRecords(3);
            runTangle(0.0f);
        }
        const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * fix.pointCount());
        const std::size_t longFrom = 3 * fix.offsets[4];
        EXPECT_FALSE(std::equal(out.begin() + longFrom, out.end(), fix.points.begin() + longFrom))
            << c.kind << " left the longest strand as it was";
        EXPECT_LE(offOfDiagonal(), 1e-5) << c.kind << ", " << c.longest << " points";
    }
}

TEST_F(GlKernelTest, SmoothBlendNeighborsAndJiggle) {
    putRamp(false);
    rig->put(4, StrandFixture::values(fix.pointCount(), 0.5f, 1.2f, 23));
    for (uint32_t cells : {4u, 12u})
        for (float scale : {0.3f, 2.0f}) {
            clearOutputs();
            runSmooth(cells, scale);
            points("Smooth", 5e-5, 1e-5);
        }

    // Writes over the smoothing table in kRigAux0, so the Smooth runs have to be finished. The
    // bindings of in5 and in6 made here are also what Jiggle uses further down.
    putBlendNeighborsInputs();
    for (uint32_t keep : {0u, 1u}) {
        clearOutputs();
        runBlendNeighbors(keep);
        points("BlendNeighbors", 5e-5, 1e-5);
    }

    // Jiggle: root lags and faces, face matrices (single precision) in gAux1.
    std::vector<uint32_t> roots;
    // Strand 2 has the all-ones index, which lies past the two faces in the tables; the other
    // strands share faces 0 and 1.
    const uint32_t faces[] = {0, 1, 0xFFFFFFFFu, 1, 0};
    for (uint32_t s = 0; s < fix.strands(); ++s) {
        const float lag[3] = {0.2f, -0.1f * float(s), 0.3f};
        uint32_t w[3];
        std::memcpy(w, lag, 12);
        roots.insert(roots.end(), {w[0], w[1], w[2], faces[s]});
    }
    // Two faces of twelve floats, three rows of four. Face 0 stays all zero and face 1 starts at
    // float 12.
    std::vector<float> matrices(24, 0.0f);
    const float m1[12] = {0.1f, 0.0f, 0.2f, 1.0f, 0.0f, -0.1f, 0.0f, 0.0f, 0.3f, 0.0f, 0.1f, 0.0f};
    std::memcpy(&matrices[12], m1, sizeof m1);
    rig->put(kRigAux0, roots);
    rig->put(kRigAux1, matrices);
    // The CPU form reads the same matrices in double precision from gAux2.
    std::vector<double> rows(18, 0.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[9 + 3 * r + c] = m1[4 * r + c];
    std::vector<uint32_t> rowWords(36);
    std::memcpy(rowWords.data(), rows.data(), 144);
    rig->put(kRigAux2, rowWords);
    clearOutputs();
    // Drops the ramp words but not the keys, which putRamp uploaded to buffer 3 at the start of
    // this test.
    rig->look = gpu::Look{};
    rig->look.gStrandCount = fix.strands();
    rig->look.gRamp[0] = 3;
    rig->look.gValue[0] = 0.8f;
    rig->run(gpu::kJiggle, fix.strands(), 64);
    points("Jiggle", 5e-5, 1e-5);
}

// Field programs: four words an instruction (op, arg, value, count).
struct Program {
    std::vector<uint32_t> words;
    void push(float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        words.insert(words.end(), {0u, 0u, b, 0u});
    }
    void op(uint32_t op, uint32_t arg = 0, uint32_t count = 0) { words.insert(words.end(), {op, arg, 0u, count}); }
};

TEST_F(GlKernelTest, FieldProgramsAgreeForEveryOperation) {
    std::vector<Program> programs;
    for (uint32_t f = 0; f <= 33; ++f) {
        Program p;
        p.op(1, 3);     // straightness
        p.op(2, 0, 1);  // a per-strand static
        p.op(3);        // the strand's input
        p.op(1, 0);     // length
        p.push(0.35f);
        // The last argument is how many values the function takes. Five are prepared above because
        // function 32 takes that many; the others use fewer. A new function needs its count added
        // here, or it is run as one that takes a single value.
        p.op(7, f,
             f == 14 || f == 15 || (f >= 16 && f <= 19) || f == 27 || f == 28 || f == 29 ? 2
             : (f >= 20 && f <= 22) || f == 30 || f == 31                                ? 3
             : f == 32                                                                   ? 5
                                                                                         : 1);
        programs.push_back(p);
    }
    // These follow the 34 function programs, so the number in a failure message tells the case:
    // program 37 is b = 3, and program 45 is the lift one.
    for (uint32_t b = 0; b <= 10; ++b) {
        Program p;
        p.op(1, 0);
        p.op(3);
        p.op(5, b);
        p.op(4);
        p.op(2, 0, 1);
        p.push(0.5f);
        p.op(6);
        programs.push_back(p);
    }
    {
        Program lift;  // lift, tips, the longest strand
        lift.op(1, 4);
        lift.op(1, 5);
        lift.op(5, 0);
        lift.op(1, 7);
        lift.op(1, 1);
        lift.op(5, 2);
        lift.op(5, 1);
        programs.push_back(lift);
    }
    rig->bindings.in4 = kRigAux0;
    rig->bindings.in5 = kRigAux1;
    rig->bindings.in6 = kRigAux2;
    rig->put(kRigAux1, StrandFixture::values(fix.strands(), -2.0f, 3.0f, 25));
    rig->put(kRigAux2, std::vector<float>{4.5f});
    for (std::size_t i = 0; i < programs.size(); ++i) {
        // Statics: a normal and two values per strand after the code.
        std::vector<uint32_t> aux = programs[i].words;
        // Taken before the loop appends to aux, so it marks where the code ends. A function
        // program has six instructions, 24 words, so strand s finds its four values at word 24 +
        // 4s; gAux[1] then holds 6, gAux[2] 24 and gAux[3] 4.
        const uint32_t statics = static_cast<uint32_t>(aux.size());
        for (uint32_t s = 0; s < fix.strands(); ++s) {
            const float v[4] = {0.1f * float(s), 1.0f, 0.2f, 0.3f + 0.4f * float(s)};
            uint32_t w[4];
            std::memcpy(w, v, 16);
            aux.insert(aux.end(), w, w + 4);
        }
        rig->put(kRigAux0, aux);
        clearOutputs();
        rig->look = gpu::Look{};
        rig->look.gStrandCount = fix.strands();
        rig->look.gAux[0] = 0;
        rig->look.gAux[1] = static_cast<uint32_t>(programs[i].words.size() / 4);
        rig->look.gAux[2] = statics;
        rig->look.gAux[3] = 4;
        rig->look.gFlag[0] = 1 | 2 | 8;
        rig->look.gFlag[1] = 3;
        rig->look.gValue2[0] = -1.0f;
        rig->look.gValue2[1] = 2.0f;
        rig->run(gpu::kField, fix.strands(), 64);
        const std::string what = "Field program " + std::to_string(i);
        rig->expectClose(kRigOut, 3 + fix.strands(), 2e-5, 2e-6, what.c_str());
    }
}

TEST_F(GlKernelTest, PointsTextureWritesTexelsTheCpuLayoutDescribes) {
    // The CPU engine has no texture: compare against the texel rule itself.
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    auto createTextures = realProc<PFNGLCREATETEXTURESPROC>("glCreateTextures");
    auto storage = realProc<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D");
    auto getImage = realProc<PFNGLGETTEXTUREIMAGEPROC>("glGetTextureImage");
    auto deleteTextures = realProc<PFNGLDELETETEXTURESPROC>("glDeleteTextures");
    const uint32_t width = 16;
    // Two texels a point, rounded up to whole rows: 20 points would need 40 texels and so 3 rows
    // of 16. The 32-bit float format returns the stored values unrounded, which the exact
    // comparisons below need.
    const uint32_t rows = (2 * fix.pointCount() + width - 1) / width;
    GLuint texture = 0;
    createTextures(GL_TEXTURE_2D, 1, &texture);
    storage(texture, 1, GL_RGBA32F, width, rows);
    const std::vector<float> widths = StrandFixture::values(fix.pointCount(), 0, 1, 20);
    rig->gl->upload(kRigAux0, widths.data(), widths.size() * 4, false);
    gpu::LookOutputs outputs;
    outputs.pointTexture = reinterpret_cast<void*>(static_cast<uintptr_t>(texture));
    outputs.pointTextureWidth = width;
    rig->gl->bindOutputs(outputs, false, 12 * fix.pointCount(), 0);
    gpu::KernelBindings b;
    b.in0 = kRigIn;
    b.in4 = kRigAux0;
    b.writesTexture = true;
    // A copy, so that the width flag and group counts set for these dispatches do not reach the
    // rig's own Look.
    gpu::Look look = rig->look;
    look.gFlag[0] = width;
    for (int32_t k : {gpu::kPointsTexture, gpu::kPointsTexturePoints}) {
        const uint32_t lanes = k == gpu::kPointsTexture ? 64 : 256;
        const uint32_t items = k == gpu::kPointsTexture ? fix.strands() : fix.pointCount();
        look.gDispatch[0] = (items + lanes - 1) / lanes;
        rig->gl->kernelReady(k, true);
        rig->gl->setConstants(&look, 1, sizeof look);
        rig->gl->dispatch(k, 0, b, look.gDispatch[0], 1);
        std::vector<float> texels(4 * width * rows, 0.0f);
        getImage(texture, 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(texels.size() * 4), texels.data());
        const std::vector<uint32_t> strandOf = fix.pointStrands();
        for (uint32_t p = 0; p < fix.pointCount(); ++p) {
            // Point p takes texels 2p and 2p + 1, so its eight floats start at 8p, as rows follow
            // each other without gaps. Point 9 lies in row 1, columns 2 and 3, at float 72. The
            // first texel holds the position and strand index, the second a direction and the
            // width.
            const float* first = &texels[8 * p];
            EXPECT_EQ(first[0], fix.points[3 * p]) << p;
            EXPECT_EQ(first[2], fix.points[3 * p + 2]) << p;
            EXPECT_EQ(first[3], float(strandOf[p])) << p;
            EXPECT_EQ(first[7], widths[p]) << p;
            // The direction is checked by its squared length alone, with a tolerance because
            // normalising rounds, whereas the copied values must match exactly.
            const float t2 = first[4] * first[4] + first[5] * first[5] + first[6] * first[6];
            EXPECT_NEAR(t2, 1.0f, 1e-5f) << p;
        }
    }
    deleteTextures(1, &texture);
    rig->gl->resetRun();
}

}  // namespace
}  // namespace quorvane::gl::test
