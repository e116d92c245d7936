// The OpenGL forms of the static kernels against their CPU forms: each
// kernel runs on both engines from the same buffers (the CPU's grid, sums
// and records copied over, so node numbering is the same).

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

// Ids under which the tests store these two buffers; the kernels read the wall through in6 and
// reach the moves through out2.
constexpr int32_t kWall = 45;
constexpr int32_t kMoves = 57;

float floatOf(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// A CPU rig and an OpenGL rig set up alike for the static kernels. The constructor lays and splats
// on the CPU and copies the buffers over. Tests then either run a kernel on both with both(), or
// run it on the CPU alone and carry the result across with copy() before the kernel under test.
struct DualStatic {
    GridRig cpu, gl;
    float h;
    // Decides whether onNodes() binds the wall. It must change together with word 3 of the look,
    // and wall() sets both.
    bool walled = false;

    DualStatic(const std::vector<uint32_t>& counts, const std::vector<float>& points, float cell,
               const std::vector<float>& data, float randomness)
        : cpu(counts, points, cell, 0.5f * cell, 6, true), gl(counts, points, cell, 0.5f * cell, 6, true), h(cell) {
        // The swap leaves the OpenGL rig without buffers, so it has to come before the strand data
        // is put and before the copies below.
        gl.rig.engine = gpu::makeGLLookEngine();
        for (GridRig* g : {&cpu, &gl}) {
            g->setCapacity(12, 12, 12, 800);
            g->setSplat(1.0, 0.5);
            gpu::Look& L = g->rig.look;
            L.gOctaveSeeds[2] = wordOf(1.8f);
            L.gOctaveSeeds[3] = 0xFFFFFFFFu;
            L.gOctaveSeeds[8] = wordOf(0.5f / cell);
            L.gOctaveSeeds[10] = wordOf(4.0f * cell * cell);
            // The square of two cells: 0.25 for a cell of 0.25, and 1 for a cell of 0.5.
            L.gValue[0] = 1.0f;
            // 2^32 over the volume of a cell, narrowed from double: 2^38 for a cell of 0.25 and
            // 2^35 for 0.5. Both are powers of two, so the float holds them exactly.
            L.gValue2[0] = static_cast<float>(4294967296.0 / (double(cell) * cell * cell));
            L.gValue2[3] = randomness;
            // Four floats a strand, a direction and a share. They go to both rigs directly, so
            // buffer 1 is not among the copies below.
            g->rig.put(1, data);
        }
        copy(0, counts.size() + 1);
        for (int32_t id : {gpu::test::kRigIn, gpu::test::kRigOut}) copy(id, points.size());
        copy(gpu::test::kSegmentList, 2 * cpu.segments);
        for (int k : {gpu::kStaticReach, gpu::kStaticMoments, gpu::kStaticNode, gpu::kStaticField, gpu::kStaticPush})
            gl.rig.engine->kernelReady(k, true);
        cpu.layout(1);
        cpu.zeroAndSplat();
        copy(gpu::test::kGridBuffer, cpu.gridWords());
        copy(gpu::test::kSumsBuffer, uint64_t(cpu.slots) * 64 * cpu.perNode());
        copy(gpu::test::kNodeRecords, recordWords());
        // The OpenGL rig never lays a grid itself, so it also takes over this piece of the CPU
        // rig's state.
        gl.gridPut = cpu.gridPut;
    }
    uint64_t recordWords() const { return uint64_t(cpu.slots) * 64 * 12; }
    void copy(int32_t id, std::size_t words) {
        gl.rig.put(id, cpu.rig.get<uint32_t>(id, std::max<std::size_t>(words, 1)));
    }
    void copyRecords() { copy(gpu::test::kNodeRecords, recordWords()); }
    void wall(float height, float nx, float nz) {
        // Reads the grid the constructor laid. One table is built from the CPU's copy and given to
        // both rigs, with an index of 0 for each node and a single record of height and normal at
        // the end. The normal is used as passed in, so callers give unit vectors, such as 0.6 and
        // 0.8.
        const std::vector<uint32_t> w = cpu.grid();
        std::vector<uint32_t> t = {w[6], w[7], w[8], w[9], w[10], w[11], 0, 0};
        t.insert(t.end(), uint64_t(w[9]) * w[10] * w[11], 0u);
        t.insert(t.end(), {wordOf(height), wordOf(nx), wordOf(0.0f), wordOf(nz)});
        for (GridRig* g : {&cpu, &gl}) {
            g->rig.put(kWall, t);
            g->rig.look.gOctaveSeeds[3] = 0;
        }
        walled = true;
    }
    // The bindings that the reach, node and field kernels share. Ask for them after wall(), since
    // they depend on whether there is one.
    gpu::KernelBindings onNodes() const {
        gpu::KernelBindings b;
        b.out1 = gpu::test::kNodeRecords;
        b.in4 = gpu::test::kSumsBuffer;
        b.in5 = gpu::test::kGridBuffer;
        b.in6 = walled ? kWall : -1;
        return b;
    }
    void both(int32_t kernel, uint64_t threads, const gpu::KernelBindings& b, uint32_t word11 = 0) {
        cpu.dispatch(kernel, threads, 64, b, word11);
        gl.dispatch(kernel, threads, 64, b, word11);
    }
    std::vector<uint32_t> records(GridRig& g) { return g.rig.get<uint32_t>(gpu::test::kNodeRecords, recordWords()); }
};

// A bundle of 200 charged strands with their own directions and shares.
struct Bundle {
    std::vector<uint32_t> counts;
    std::vector<float> points, data;
    Bundle() {
        for (int s = 0; s < 200; ++s) {
            counts.push_back(8);
            const float x = 1.5f + 0.02f * (s % 14), y = 1.5f + 0.02f * (s / 14);
            // The lean depends on s % 3: every third strand runs straight along z, and the others
            // drift in x by 0.003 or 0.006 a point.
            for (int i = 0; i < 8; ++i) points.insert(points.end(), {x + 0.003f * i * (s % 3), y, 0.5f + 0.1f * i});
            // z steps through 100 values from -1 to 0.98 in a scattered order, because 37 and 100
            // share no factor: strand 1 gets -1 + 0.74 = -0.26. Since z never leaves [-1, 1], the
            // square roots below are real and the direction has length 1.
            const float z = -1.0f + 2.0f * ((s * 37) % 100) / 100.0f, angle = 0.7f * s;
            data.insert(data.end(), {std::cos(angle) * std::sqrt(1 - z * z), std::sin(angle) * std::sqrt(1 - z * z), z,
                                     ((s * 53) % 100) / 100.0f});
        }
    }
};

// Words k of every node record agree within `relative` of the largest
// magnitude those words take (differences of potentials lose the digits the
// potentials share).
void expectWordsClose(DualStatic& d, std::initializer_list<int> words, double relative, const char* what) {
    const std::vector<uint32_t> a = d.records(d.cpu), b = d.records(d.gl);
    // One scale serves all the listed words, so they should be of like magnitude; that is why the
    // callers check field, centre and density apart. NaN can't enter the scale, because std::max
    // keeps its first argument when the comparison is false.
    double scale = 0.0;
    for (std::size_t n = 0; n < a.size() / 12; ++n)
        for (int k : words) scale = std::max(scale, double(std::fabs(floatOf(a[n * 12 + k]))));
    // Records of nothing but zeros would agree trivially, so at least one word must be nonzero.
    EXPECT_GT(scale, 0.0) << what;
    int reported = 0;
    for (std::size_t n = 0; n < a.size() / 12; ++n)
        for (int k : words) {
            const float x = floatOf(a[n * 12 + k]), y = floatOf(b[n * 12 + k]);
            // The negated comparison makes NaN fail, and the counter stops the messages after
            // eight.
            if (!(std::fabs(double(x) - y) <= relative * scale) && reported++ < 8)
                ADD_FAILURE() << what << " node " << n << " word " << k << ": CPU " << x << " GL " << y;
        }
}

using GlStaticTest = GlTest;

TEST_F(GlStaticTest, NodeKernelsAgreeFromTheSameBuffers) {
    Bundle b;
    for (bool walled : {false, true}) {
        SCOPED_TRACE(walled ? "over a tilted scalp" : "no scalp");
        DualStatic d(b.counts, b.points, 0.25f, b.data, 0.5f);
        if (walled) d.wall(0.3f, 0.6f, 0.8f);
        // The reach is found one axis at a time, each dispatch going on from the records of the
        // one before. Comparing after each axis shows which one first went wrong.
        for (uint32_t axis = 0; axis < 3; ++axis) {
            d.both(gpu::kStaticReach, uint64_t(d.cpu.slots) * 64, d.onNodes(), axis);
            EXPECT_EQ(d.records(d.cpu), d.records(d.gl)) << "reach, axis " << axis;
        }
        // This kernel reads the sums and writes into the grid buffer, not into the node records,
        // so the grids are what is compared.
        gpu::KernelBindings m;
        m.out1 = gpu::test::kGridBuffer;
        m.in4 = gpu::test::kSumsBuffer;
        d.both(gpu::kStaticMoments, uint64_t(d.cpu.slots) * 64, m);
        const std::vector<uint32_t> ga = d.cpu.grid(), gb = d.gl.grid();
        EXPECT_EQ(ga, gb) << "moments";
        // At least one bit must be set in words 18 and 19, so that equal grids can't simply mean
        // that no moment was written.
        EXPECT_NE(ga[18] | ga[19], 0u);

        d.both(gpu::kStaticNode, uint64_t(d.cpu.slots) * 64, d.onNodes());
        const std::vector<uint32_t> a = d.records(d.cpu), g = d.records(d.gl);
        uint32_t unknowns = 0;
        for (std::size_t n = 0; n < a.size() / 12; ++n) {
            EXPECT_EQ(a[n * 12 + 1], g[n * 12 + 1]) << "flags of node " << n;
            // Bit 1 of the flags marks a node that the solver has to solve for. There must be
            // some, or the solve below would change nothing.
            unknowns += (a[n * 12 + 1] & 2u) != 0;
        }
        EXPECT_GT(unknowns, 0u);
        expectWordsClose(d, {0, 2}, 2e-6, "potential and source");

        // Only the CPU solves. Without the copy that follows, the OpenGL engine would take its
        // field from potentials that were never solved.
        d.cpu.unknowns();
        d.cpu.sor(64);
        d.copyRecords();
        d.both(gpu::kStaticField, uint64_t(d.cpu.slots) * 64, d.onNodes());
        // The field comes from differences of potentials, so it gets a bound a hundred times wider
        // than the charge centre and the density.
        expectWordsClose(d, {5, 6, 7}, 1e-4, "field");
        expectWordsClose(d, {8, 9, 10}, 1e-6, "charge centre");
        expectWordsClose(d, {11}, 1e-6, "density");
    }
}

TEST_F(GlStaticTest, PushBendsTheSameFromTheSameField) {
    Bundle b;
    for (bool walled : {false, true}) {
        SCOPED_TRACE(walled ? "over a scalp" : "no scalp");
        DualStatic d(b.counts, b.points, 0.25f, b.data, 0.5f);
        if (walled) d.wall(0.3f, 0.0f, 1.0f);
        // All kernels before the push run on the CPU alone, in the order reach, moments, node,
        // solve, field, since each reads what the earlier ones wrote. The push is then the only
        // step that can differ.
        for (uint32_t axis = 0; axis < 3; ++axis) d.cpu.dispatch(gpu::kStaticReach, uint64_t(d.cpu.slots) * 64, 64, d.onNodes(), axis);
        gpu::KernelBindings m;
        m.out1 = gpu::test::kGridBuffer;
        m.in4 = gpu::test::kSumsBuffer;
        d.cpu.dispatch(gpu::kStaticMoments, uint64_t(d.cpu.slots) * 64, 64, m);
        d.cpu.dispatch(gpu::kStaticNode, uint64_t(d.cpu.slots) * 64, 64, d.onNodes());
        d.cpu.unknowns();
        d.cpu.sor(64);
        d.cpu.dispatch(gpu::kStaticField, uint64_t(d.cpu.slots) * 64, 64, d.onNodes());
        d.copyRecords();
        // The grid is copied again because the moments were written into it after the
        // constructor's copy.
        d.copy(gpu::test::kGridBuffer, d.cpu.gridWords());
        for (GridRig* g : {&d.cpu, &d.gl}) g->rig.put(kMoves, std::vector<float>(b.points.size(), 0.0f));
        gpu::KernelBindings p;
        p.in0 = gpu::test::kRigIn;
        p.out1 = gpu::test::kRigOut;
        p.out2 = kMoves;
        p.in4 = gpu::test::kNodeRecords;
        p.in5 = gpu::test::kGridBuffer;
        p.in6 = walled ? kWall : -1;
        d.both(gpu::kStaticPush, b.counts.size(), p);
        EXPECT_EQ(d.cpu.rig.get(gpu::test::kRigOut, b.points.size()), d.gl.rig.get(gpu::test::kRigOut, b.points.size()));
        const std::vector<uint32_t> ma = d.cpu.rig.get<uint32_t>(kMoves, b.points.size());
        const std::vector<uint32_t> mb = d.gl.rig.get<uint32_t>(kMoves, b.points.size());
        int reported = 0;
        uint32_t moved = 0;
        double worst = 0.0;
        for (std::size_t s = 0; s < b.counts.size(); ++s) {
            const std::size_t begin = 8 * s;
            EXPECT_EQ(ma[3 * begin], mb[3 * begin]) << "first turned joint of strand " << s;
            // The first word of a strand's moves is the index of its first turned joint; the point
            // count, 8, means that none turned.
            moved += ma[3 * begin] < 8;
            for (std::size_t i = 3 * begin + 3; i < 3 * (begin + 8); ++i) {
                const double off = std::fabs(double(floatOf(ma[i])) - floatOf(mb[i]));
                worst = std::max(worst, off);
                if (!(off <= 2e-6) && reported++ < 8)
                    ADD_FAILURE() << "move word " << i << ": CPU " << floatOf(ma[i]) << " GL " << floatOf(mb[i]);
            }
        }
        // More than half of the 200 strands must bend, so the agreement covers real moves.
        EXPECT_GT(moved, 100u);
        RecordProperty("push_worst_absolute", std::to_string(worst));
    }
}

TEST_F(GlStaticTest, NoChargeAtZeroShareAndNoPushIntoTheScalp) {
    // Randomness 1: the strand of share u = 0 carries no charge and is left alone.
    const std::vector<float> data = {0, 0, 1, 0.0f, 0, 0, 1, 1.0f};
    DualStatic d({2, 2}, {2, 2, 1, 2, 2, 2, 2.3f, 2, 1, 2.3f, 2, 2}, 0.5f, data, 1.0f);
    d.wall(0.2f, 0.0f, 1.0f);
    std::vector<float> r(d.recordWords(), 0.0f);
    // The records are filled by hand, so no node kernel has to run: every node has a field of 3 in
    // x and -1000 in z, and the result doesn't depend on where the strands lie.
    for (std::size_t n = 0; n < r.size() / 12; ++n) {
        r[n * 12 + 5] = 3.0f;
        r[n * 12 + 7] = -1000.0f;  // straight into the scalp
    }
    for (GridRig* g : {&d.cpu, &d.gl}) {
        g->rig.put(gpu::test::kNodeRecords, r);
        g->rig.put(kMoves, std::vector<float>(12, 0.0f));
    }
    gpu::KernelBindings p;
    p.in0 = gpu::test::kRigIn;
    p.out1 = gpu::test::kRigOut;
    p.out2 = kMoves;
    p.in4 = gpu::test::kNodeRecords;
    p.in5 = gpu::test::kGridBuffer;
    p.in6 = kWall;
    d.both(gpu::kStaticPush, 2, p);
    const std::vector<uint32_t> ma = d.cpu.rig.get<uint32_t>(kMoves, 12), mb = d.gl.rig.get<uint32_t>(kMoves, 12);
    // The strand without charge reports 2, its point count. Word 6 belongs to the second strand,
    // which starts at point 2, and reports that joint 1 turned.
    EXPECT_EQ(mb[0], 2u);  // no joint turned
    EXPECT_EQ(mb[6], 1u);
    EXPECT_EQ(ma[0], mb[0]);
    EXPECT_EQ(ma[6], mb[6]);
    for (int k = 9; k < 12; ++k) EXPECT_NEAR(floatOf(ma[k]), floatOf(mb[k]), 1e-6f) << k;
    // The charged strand turns about its root toward +x, keeping its length.
    EXPECT_GT(floatOf(mb[9]), 0.0f);
    // The moved tip relative to the root: the strand starts out as (0, 0, 1), and words 9 to 11
    // are the move of its tip. The length must still be 1, so the joint was turned and not just
    // shifted.
    const float tip[3] = {2.3f + floatOf(mb[9]) - 2.3f, floatOf(mb[10]), 1.0f + floatOf(mb[11])};
    EXPECT_NEAR(std::sqrt(tip[0] * tip[0] + tip[1] * tip[1] + tip[2] * tip[2]), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace quorvane::gl::test
