// The OpenGL forms of the self-collision kernels against their CPU forms:
// each kernel runs on both engines from the same buffers (the CPU's grid,
// sums and records copied over, so node numbering is the same).

#include "gl_test_support.h"

#include "look/grid/hair_grid_test_rig.h"

#include <quorvane/look/look_gl.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gl::test {
namespace {

using gpu::test::GridRig;
using gpu::test::wordOf;

// Buffer ids used both to fill the buffers and to bind them: the wall is read through in6 and the
// moves are written through out2.
constexpr int32_t kWall = 45;
constexpr int32_t kMoves = 57;

// Self-collision's words on a grid rig, as the plan sets them.
void selfCollide(GridRig& g, float h) {
    g.setCapacity(16, 16, 16, 512);
    g.setSplat(1.0, 0.02);
    g.setPacking(0.05);
    // The packing limit of 0.05 in fixed point with 32 fractional bits, rounded up: 0.05 * 2^32 =
    // 214748364.8 becomes 214748365. It is split into a low and a high word, and the high word is
    // 0 here. It must match the value given to setPacking.
    const uint64_t t = static_cast<uint64_t>(std::ceil(0.05 * 4294967296.0));
    gpu::Look& L = g.rig.look;
    L.gOctaveSeeds[0] = static_cast<uint32_t>(t);
    L.gOctaveSeeds[1] = static_cast<uint32_t>(t >> 32);
    // These are integer words, so floats go in by their bit pattern and not by conversion.
    L.gOctaveSeeds[2] = wordOf(1.7f);
    // All bits set means that there is no wall; nodes() tests for this value and then binds none.
    // putWall replaces it with 0.
    L.gOctaveSeeds[3] = 0xFFFFFFFFu;
    // The diameter of a circle of area 0.02, about 0.16; the 0.02 is the one passed to setSplat,
    // so the two must change together.
    L.gOctaveSeeds[7] = wordOf(static_cast<float>(std::sqrt(0.02 * 4.0 / 3.141592653589793)));
    L.gOctaveSeeds[8] = wordOf(0.5f / h);
    L.gValue[0] = 1.0f;
    // 2^32 divided by the volume of a cell, computed in double and narrowed last. For a cell of
    // 0.25 the volume is 1/64, which gives 2^38.
    L.gValue2[0] = static_cast<float>(4294967296.0 / (double(h) * h * h));
    std::vector<float> records;
    // Four floats a strand, of which only the first is set. It cycles through 15 values from
    // -0.075 to 0.065, so neighbouring strands get different ones.
    for (std::size_t s = 0; s < g.counts.size(); ++s) records.insert(records.end(), {-0.075f + 0.01f * (s % 15), 0, 0, 0});
    g.rig.put(1, records);
}

// One wall record (height, normal +z) at every node of the laid grid.
void putWall(GridRig& g, float height) {
    // The wall takes its place and size from words 6 to 11 of the grid, so the grid has to be laid
    // before this is called.
    const std::vector<uint32_t> w = g.grid();
    std::vector<uint32_t> t = {w[6], w[7], w[8], w[9], w[10], w[11], 0, 0};
    // After the eight header words comes one index per node, all 0, so that every node refers to
    // the single record appended last. The product is widened to 64 bits before it is multiplied
    // out.
    t.insert(t.end(), uint64_t(w[9]) * w[10] * w[11], 0u);
    t.insert(t.end(), {wordOf(height), wordOf(0.0f), wordOf(0.0f), wordOf(1.0f)});
    g.rig.put(kWall, t);
    g.rig.look.gOctaveSeeds[3] = 0;
}

// A CPU rig and an OpenGL rig that hold the same buffers. The constructor lays and splats on the
// CPU and copies the result across; afterwards each method dispatches one kernel on both rigs from
// what each holds. Call copy() between kernels where the OpenGL side must go on from the CPU's
// result and not from its own.
struct DualPass {
    GridRig cpu, gl;
    float h;

    DualPass(const std::vector<uint32_t>& counts, const std::vector<float>& points, float cell = 0.25f)
        : cpu(counts, points, cell, 0.5f * cell, 2, false), gl(counts, points, cell, 0.5f * cell, 2, false), h(cell) {
        // The new engine starts without buffers, so offsets, points, segments and strand records
        // must all be copied into it below. The swap comes before selfCollide, whose records would
        // otherwise go to the engine that is dropped.
        gl.rig.engine = gpu::makeGLLookEngine();
        for (GridRig* g : {&cpu, &gl}) selfCollide(*g, cell);
        copy(0, counts.size() + 1);
        for (int32_t id : {gpu::test::kRigIn, gpu::test::kRigOut}) copy(id, points.size());
        copy(gpu::test::kSegmentList, 2 * cpu.segments);
        copy(1, 4 * counts.size());
        for (int k : {gpu::kSelfCollideNode, gpu::kSelfCollideGradient, gpu::kSelfCollidePush})
            gl.rig.engine->kernelReady(k, true);
        // The grid laid and splatted once, on the CPU, for both.
        cpu.layout();
        // The splat needs the laid grid, and the copies that follow need both. Splatting on each
        // engine would number the nodes and round the sums differently, and node-by-node
        // comparison would then mean nothing.
        cpu.zeroAndSplat();
        copy(gpu::test::kGridBuffer, cpu.gridWords());
        copy(gpu::test::kSumsBuffer, sumsWords());
        copy(gpu::test::kNodeRecords, recordWords());
        gl.gridPut = cpu.gridPut;
    }
    // A slot holds 64 nodes, and the words of the sums for each node depend on the rig. The
    // records below always take 12 words a node.
    uint64_t sumsWords() const { return uint64_t(cpu.slots) * 64 * cpu.perNode(); }
    uint64_t recordWords() const { return uint64_t(cpu.slots) * 64 * 12; }
    // Buffers are copied as raw words, so floats and integers arrive bit for bit. At least one
    // word is read, so an empty list still gives the other engine a buffer.
    void copy(int32_t id, std::size_t words) { gl.rig.put(id, cpu.rig.get<uint32_t>(id, std::max<std::size_t>(words, 1))); }
    void wall(float height) {
        putWall(cpu, height);
        putWall(gl, height);
    }
    template <typename F>
    void each(F f) {
        f(cpu);
        f(gl);
    }

    void nodes() {
        each([&](GridRig& g) {
            gpu::KernelBindings b;
            b.out1 = gpu::test::kNodeRecords;
            b.in4 = gpu::test::kSumsBuffer;
            b.in5 = gpu::test::kGridBuffer;
            // The binding follows the word in the look: -1 binds no wall. Both are derived from
            // the same place, so they can't disagree.
            b.in6 = g.rig.look.gOctaveSeeds[3] == 0xFFFFFFFFu ? -1 : kWall;
            g.dispatch(gpu::kSelfCollideNode, uint64_t(g.slots) * 64, 64, b);
        });
    }
    void gradient() {
        each([&](GridRig& g) {
            gpu::KernelBindings b;
            b.out1 = gpu::test::kNodeRecords;
            b.in5 = gpu::test::kGridBuffer;
            g.dispatch(gpu::kSelfCollideGradient, uint64_t(g.slots) * 64, 64, b);
        });
    }
    void push(uint32_t pass) {
        each([&](GridRig& g) {
            // Only pass 0 clears the moves; a later pass goes on from the moves that the one
            // before it left in the same engine.
            if (pass == 0) g.rig.put(kMoves, std::vector<float>(g.points.size(), 0.0f));
            // The flag is set on entry to 0 for pass 0 and to 1 for later passes. A pass that
            // moves something leaves pass + 1 in it, which the tests check.
            g.rig.put(gpu::test::kPassFlag, std::vector<uint32_t>{pass == 0 ? 0u : 1u});
            gpu::KernelBindings b;
            b.in0 = gpu::test::kRigIn;
            b.out1 = gpu::test::kRigOut;
            b.out2 = kMoves;
            b.out3 = gpu::test::kPassFlag;
            b.in4 = gpu::test::kNodeRecords;
            b.in5 = gpu::test::kGridBuffer;
            g.dispatch(gpu::kSelfCollidePush, g.counts.size(), 64, b, pass);
        });
    }
    std::vector<uint32_t> recordsOf(GridRig& g) { return g.rig.get<uint32_t>(gpu::test::kNodeRecords, recordWords()); }
};

float floatOf(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Flags equal; the sheets' words agree to single-precision rounding of
// their double forms (scaled by the cell for the origin point).
void expectSameNodes(DualPass& d, const char* what, uint32_t& sheets) {
    // Of the 12 words of a record, word 1 holds the flags, words 2 to 8 the sheet, with its origin
    // in 5 to 7, and a word 8 other than zero marks a node that has a sheet. The sheets are
    // counted on the CPU's records.
    const std::vector<uint32_t> a = d.recordsOf(d.cpu), b = d.recordsOf(d.gl);
    sheets = 0;
    int reported = 0;
    for (std::size_t n = 0; n < a.size() / 12; ++n) {
        EXPECT_EQ(a[n * 12 + 1], b[n * 12 + 1]) << what << " flags of node " << n;
        const bool sheet = floatOf(a[n * 12 + 8]) != 0.0f;
        sheets += sheet;
        for (int k = 2; k <= 8; ++k) {
            const float x = floatOf(a[n * 12 + k]), y = floatOf(b[n * 12 + k]);
            // The origin is a position, so its bound scales with the cell: for a cell of 0.25 and
            // x = 1 it is 5e-5 + 1e-5 = 6e-5. The other words get 2e-4, relative once they exceed
            // 1.
            const double bound = k >= 5 && k <= 7 ? 2e-4 * d.h + 1e-5 * std::fabs(x) : 2e-4 * std::max(1.0f, std::fabs(x));
            // Written as a negated "less or equal" so that NaN on either side fails too. The
            // counter only advances on a mismatch, which limits the output to eight messages.
            if (!(std::fabs(double(x) - y) <= bound) && reported++ < 8)
                ADD_FAILURE() << what << " node " << n << " word " << k << ": CPU " << x << " GL " << y;
        }
    }
}

using GlSelfCollideTest = GlTest;

TEST_F(GlSelfCollideTest, NodesFlagAndFindTheSameSheets) {
    // Strands along x filling the plane z = 1 between y = 0.5 and 1.5.
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int j = 0; j < 32; ++j) {
        counts.push_back(2);
        const float y = 0.5f + (j + 0.5f) / 32.0f;
        p.insert(p.end(), {0.5f, y, 1.01f, 1.5f, y, 1.01f});
    }
    // NaN stands for no wall here. The two others put the wall at a height of 0.05 and of -0.01 at
    // every node, each on a fresh pair of rigs.
    for (float wall : {NAN, 0.05f, -0.01f}) {
        SCOPED_TRACE(wall);
        DualPass d(counts, p);
        if (!std::isnan(wall)) d.wall(wall);
        d.nodes();
        uint32_t sheets = 0;
        expectSameNodes(d, "sheet", sheets);
        // With the negative height only the agreement of the engines is required. The test is
        // negated so that NaN, the case without a wall, also demands a sheet.
        if (!(wall < 0.0f)) {
            EXPECT_GT(sheets, 0u);
        }
    }
    // Lines along all three axes through one cube: overpacked, no sheet inside.
    counts.clear();
    p.clear();
    for (int j = 0; j < 16; ++j)
        for (int k = 0; k < 16; ++k) {
            const float u = 0.5f + (j + 0.5f) / 16.0f, v = 0.5f + (k + 0.5f) / 16.0f;
            for (const auto& line :
                 {std::vector<float>{0.5f, u, v, 1.5f, u, v}, {u, 0.5f, v, u, 1.5f, v}, {u, v, 0.5f, u, v, 1.5f}}) {
                counts.push_back(2);
                p.insert(p.end(), line.begin(), line.end());
            }
        }
    DualPass cloud(counts, p);
    cloud.nodes();
    uint32_t sheets = 0;
    expectSameNodes(cloud, "cloud", sheets);
}

// Hair on one line (a lone strand, or strands end to end) is no sheet, however
// packed: its two small spreads are the sums' rounding, which differs
// between the engines' splats, so neither engine may take an axis from them.
TEST_F(GlSelfCollideTest, HairOnOneLineMakesNoSheet) {
    struct Line {
        const char* what;
        std::vector<float> from, to;
        int strands, points;
    };
    const Line lines[] = {{"along x", {0.5f, 1.01f, 1.01f}, {1.5f, 1.01f, 1.01f}, 1, 2},
                          {"slanted", {0.6f, 0.7f, 0.8f}, {1.4f, 1.3f, 1.5f}, 1, 2},
                          {"slanted, 16 points", {0.6f, 0.7f, 0.8f}, {1.4f, 1.3f, 1.5f}, 1, 16},
                          {"end to end", {0.55f, 0.9f, 0.6f}, {1.45f, 1.2f, 1.4f}, 6, 3}};
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        std::vector<uint32_t> counts;
        std::vector<float> p;
        // The number of segments on the whole line. Strands end to end share their joints: with 6
        // strands of 3 points there are 12 segments, and strand 1 starts at 2/12, where strand 0
        // ended.
        const int total = line.strands * (line.points - 1);
        for (int s = 0; s < line.strands; ++s) {
            counts.push_back(static_cast<uint32_t>(line.points));
            for (int i = 0; i < line.points; ++i) {
                const float t = float(s * (line.points - 1) + i) / float(total);
                for (int k = 0; k < 3; ++k) p.push_back(line.from[k] + (line.to[k] - line.from[k]) * t);
            }
        }
        DualPass d(counts, p);
        d.nodes();
        uint32_t sheets = 0;
        expectSameNodes(d, line.what, sheets);
        EXPECT_EQ(sheets, 0u);
    }
}

// A packed bundle: a whole pass, each kernel from the CPU's previous buffers.
TEST_F(GlSelfCollideTest, GradientAndPushAgreeFromTheSameRecords) {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int s = 0; s < 300; ++s) {
        counts.push_back(8);
        // The 300 strands stand in columns of 17, 0.01 apart in x and 0.012 in y, much closer than
        // the cell of 0.25, so many of them share a node.
        const float x = 1.0f + 0.01f * (s % 17), y = 1.0f + 0.012f * (s / 17);
        for (int i = 0; i < 8; ++i) p.insert(p.end(), {x + 0.002f * i, y, 0.5f + 0.1f * i});
    }
    DualPass d(counts, p);
    d.nodes();
    uint32_t sheets = 0;
    expectSameNodes(d, "bundle", sheets);
    // The solve runs on the CPU only. Its records are then copied, so both gradients start from
    // identical values and can be compared bit for bit.
    d.cpu.unknowns();
    d.cpu.sor(48);
    d.copy(gpu::test::kNodeRecords, d.recordWords());
    d.gradient();
    const std::vector<uint32_t> a = d.recordsOf(d.cpu), b = d.recordsOf(d.gl);
    uint32_t pushed = 0;
    for (std::size_t n = 0; n < a.size() / 12; ++n)
        for (int k = 9; k <= 11; ++k) {
            // Counts gradient words that aren't zero; without any, the exact match would prove
            // nothing and the pushes below would have nothing to do.
            pushed += a[n * 12 + k] != 0;
            EXPECT_EQ(a[n * 12 + k], b[n * 12 + k]) << "gradient of node " << n << " word " << k;
        }
    EXPECT_GT(pushed, 0u);
    d.copy(gpu::test::kNodeRecords, d.recordWords());
    for (uint32_t pass : {0u, 1u}) {
        SCOPED_TRACE(pass);
        d.push(pass);
        EXPECT_EQ(d.cpu.passFlag(), pass + 1);
        EXPECT_EQ(d.gl.passFlag(), pass + 1);
        const std::vector<uint32_t> ma = d.cpu.rig.get<uint32_t>(kMoves, p.size());
        const std::vector<uint32_t> mb = d.gl.rig.get<uint32_t>(kMoves, p.size());
        int reported = 0;
        for (std::size_t s = 0; s < counts.size(); ++s) {
            const std::size_t begin = 8 * s;
            // The first word of a strand's moves is an integer, the index of the first point that
            // moves, so it must match exactly. The floats start at the strand's second point, and
            // the root's two other words are not compared.
            EXPECT_EQ(ma[3 * begin], mb[3 * begin]) << "from of strand " << s;
            for (std::size_t i = 3 * begin + 3; i < 3 * (begin + 8); ++i) {
                const float x = floatOf(ma[i]), y = floatOf(mb[i]);
                // The bound is a hundred-thousandth of a cell, 2.5e-6 here. In the second pass it
                // also covers the small difference that the first pass left between the engines'
                // own moves.
                if (!(std::fabs(x - y) <= 1e-5f * d.h) && reported++ < 8)
                    ADD_FAILURE() << "move word " << i << ": CPU " << x << " GL " << y;
            }
        }
        EXPECT_EQ(d.cpu.rig.get(gpu::test::kRigOut, p.size()), d.gl.rig.get(gpu::test::kRigOut, p.size()));
    }
}

TEST_F(GlSelfCollideTest, NoStrengthMovesNothingAndLeavesThePassFlag) {
    DualPass d({3}, {1.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.5f});
    std::vector<float> r(d.recordWords(), 0.0f);
    // Every node gets a gradient of -0.5 in x, so the strand would move wherever it lies if the
    // strength allowed it.
    for (std::size_t n = 0; n < r.size() / 12; ++n) r[n * 12 + 9] = -0.5f;
    d.each([&](GridRig& g) {
        g.rig.put(gpu::test::kNodeRecords, r);
        g.rig.look.gValue[0] = -1.0f;
    });
    d.push(0);
    for (GridRig* g : {&d.cpu, &d.gl}) {
        EXPECT_EQ(g->passFlag(), 0u);
        // The index of the first moving point equals the point count, 3, which says that no point
        // moves.
        EXPECT_EQ(g->rig.get<uint32_t>(kMoves, 1)[0], 3u);
    }
    // Strength above 1 counts as 1, and a move beyond a cell is cut to it.
    d.each([&](GridRig& g) { g.rig.look.gValue[0] = 5.0f; });
    d.push(0);
    for (GridRig* g : {&d.cpu, &d.gl}) {
        EXPECT_EQ(g->passFlag(), 1u);
        // Word 3 is the x move of the second point. It must be exactly one cell, 0.25, and
        // positive, against the negative gradient.
        EXPECT_EQ(g->rig.get(kMoves, 6)[3], d.h);
    }
}

}  // namespace
}  // namespace quorvane::gl::test
