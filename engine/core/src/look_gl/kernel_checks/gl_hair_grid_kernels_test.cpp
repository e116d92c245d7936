// The OpenGL forms of the hair grid kernels against their CPU forms: the
// same strands laid, splatted and solved on both engines, compared node by
// world node (which slot a block gets depends on the order of the threads).

#include "gl_test_support.h"

#include "look/grid/hair_grid_test_rig.h"

#include <quorvane/look/look_gl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace quorvane::gl::test {
namespace {

using gpu::test::GridRig;
using World = std::tuple<int32_t, int32_t, int32_t>;

// Sums are kept as 64-bit integers in units of 2^-32, so 1.0 is stored as 4294967296.
constexpr double kOne = 4294967296.0;
const int kGridKernels[] = {gpu::kGridClear,   gpu::kGridBounds, gpu::kGridLay,      gpu::kGridMark, gpu::kGridDilate,
                            gpu::kGridCompact, gpu::kGridZero,   gpu::kGridUnknowns, gpu::kGridSor,  gpu::kGridSplat};

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// One grid rig on each engine, from the same strands; the GL one is given
// the words only its kernels read.
struct DualGrid {
    // Two whole rigs, each with its own settings and buffers, so whatever a test sets has to reach
    // both.
    GridRig cpu, gl;

    DualGrid(std::vector<uint32_t> counts, std::vector<float> points, float h, float spacing, uint32_t margin,
             bool isStatic)
        : cpu(counts, points, h, spacing, margin, isStatic), gl(counts, points, h, spacing, margin, isStatic) {
        // The GL rig is built like the CPU one and only now gets its GL engine, which holds none
        // of the buffers filled before. The loop below copies them from the CPU rig as raw words,
        // so floats arrive bit for bit.
        gl.rig.engine = gpu::makeGLLookEngine();
        const std::size_t listWords = std::max<std::size_t>(2 * cpu.segments, 1);
        const std::pair<int32_t, std::size_t> buffers[] = {{0, counts.size() + 1},
                                                           {gpu::test::kRigIn, std::max<std::size_t>(points.size(), 1)},
                                                           {gpu::test::kRigOut, std::max<std::size_t>(points.size(), 1)},
                                                           {gpu::test::kSegmentList, listWords},
                                                           {gpu::test::kPassFlag, 1}};
        for (const auto& [id, words] : buffers) gl.rig.put(id, cpu.rig.get<uint32_t>(id, words));
        for (int k : kGridKernels) gl.rig.engine->kernelReady(k, true);
        each([&](GridRig& g) {
            // The factor to a density in units of 2^-32: at h = 0.125 a cell has a volume of
            // 1/512, which gives 2^41. It is worked out in double and narrowed once at the end.
            g.rig.look.gValue2[0] = static_cast<float>(kOne / (double(h) * h * h));
            g.rig.look.gOctaveSeeds[2] = bitsOf(isStatic ? 1.8f : 1.7f);
        });
    }

    // f runs on cpu first and gl second, so a variable that f captures by reference and overwrites
    // ends with the GL value.
    template <typename F>
    void each(F f) {
        f(cpu);
        f(gl);
    }
    void setCapacity(uint32_t x, uint32_t y, uint32_t z, uint32_t s) {
        each([&](GridRig& g) { g.setCapacity(x, y, z, s); });
    }
    void setSplat(double weight, double area) {
        each([&](GridRig& g) { g.setSplat(weight, area); });
        // Without per-point widths the GPU forms read the width of the area.
        const float wide = static_cast<float>(std::sqrt(area * 4.0 / 3.141592653589793));
        gl.rig.look.gOctaveSeeds[7] = bitsOf(wide);
        cpu.rig.look.gOctaveSeeds[7] = bitsOf(wide);
    }
    template <typename T>
    void put(int32_t id, const std::vector<T>& v) {
        each([&](GridRig& g) { g.rig.put(id, v); });
    }
};

// The header words both engines must agree on, whatever the slot order.
// When the slots run out, which blocks get one depends on the order too:
// then only as many are given on both.
void expectSameHeader(DualGrid& d, const char* what, bool slotsRunOut = false) {
    const std::vector<uint32_t> a = d.cpu.grid(), b = d.gl.grid();
    for (int k = 0; k < 28; ++k) {
        if (k == 17) continue;
        EXPECT_EQ(a[k], b[k]) << what << " header word " << k;
    }
    // The same blocks hold slots, and the block lists are the same set.
    std::set<uint32_t> la, lb;
    // The table at word 32 holds slot + 1 for a block or 0 for none, and the list behind it names
    // the block of each slot. An entry of 3 means slot 2, whose block stands at word 32 + cells +
    // 2. Going through the table to the list makes the result independent of which slot a block
    // got.
    for (uint64_t c = 0; c < d.cpu.cells(); ++c) {
        if (!slotsRunOut) {
            EXPECT_EQ(a[32 + c] != 0, b[32 + c] != 0) << what << " block " << c;
        }
        if (a[32 + c]) la.insert(a[32 + d.cpu.cells() + a[32 + c] - 1]);
        if (b[32 + c]) lb.insert(b[32 + d.cpu.cells() + b[32 + c] - 1]);
    }
    // Which blocks win is open when the slots run out, so only the number of distinct blocks is
    // held against the slot count.
    if (slotsRunOut) {
        EXPECT_EQ(la.size(), d.cpu.slots) << what;
        EXPECT_EQ(lb.size(), d.cpu.slots) << what;
    } else {
        EXPECT_EQ(la, lb) << what;
    }
    // A list entry that names a block without a slot, or two slots that name the same block, would
    // make these sets differ.
    std::set<uint64_t> used;
    for (uint64_t c = 0; c < d.cpu.cells(); ++c)
        if (b[32 + c]) used.insert(c);
    EXPECT_EQ(std::set<uint64_t>(lb.begin(), lb.end()), used) << what << ": each slot's block lists its own position";
}

// Node index by world node on one engine's grid.
std::map<World, uint32_t> nodesByWorld(GridRig& g) {
    // Header words 6 to 8 are the box's lowest node and 9 to 11 its size. The sum is made unsigned
    // and then read as signed, so a negative start works: -3 is 0xFFFFFFFD, and with a size of 8
    // the sum wraps to 5.
    const std::vector<uint32_t> w = g.grid();
    std::map<World, uint32_t> out;
    for (int32_t z = int32_t(w[8]); z < int32_t(w[8] + w[11]); ++z)
        for (int32_t y = int32_t(w[7]); y < int32_t(w[7] + w[10]); ++y)
            for (int32_t x = int32_t(w[6]); x < int32_t(w[6] + w[9]); ++x) {
                const uint32_t node = GridRig::nodeAt(w, g.cap, x, y, z);
                // Nodes in blocks without a slot have no index and are left out, so the size of
                // the map is itself worth comparing.
                if (node != 0xFFFFFFFFu) out[{x, y, z}] = node;
            }
    return out;
}

// Strands that cross zero on every axis, curl, and share cells.
struct Tangle {
    std::vector<uint32_t> counts;
    std::vector<float> points;
    // Strands have 2 to 8 points, and the default 24 have 114 in all. Nothing here is random, so
    // both engines and every run get the same strands; scale enlarges the shape without changing
    // it.
    explicit Tangle(int strands = 24, float scale = 1.0f) {
        for (int s = 0; s < strands; ++s) {
            const uint32_t n = 2 + uint32_t(s % 7);
            counts.push_back(n);
            for (uint32_t i = 0; i < n; ++i) {
                const float t = 0.4f * float(i);
                points.insert(points.end(), {scale * (-0.9f + 0.13f * float(s % 6) + 0.2f * std::sin(1.3f * t + s)),
                                             scale * (-0.4f + 0.11f * float(s / 6) + 0.3f * t),
                                             scale * (0.15f * std::cos(2.1f * t + 0.5f * s) - 0.05f * float(s % 3))});
            }
        }
    }
};

using GlHairGridTest = GlTest;

TEST_F(GlHairGridTest, LayoutGivesTheSameHeaderBlocksAndSlots) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Tangle strands;
        float h, spacing;
        uint32_t margin, dilations;
        uint32_t cap[4];
        uint32_t overflow;  // the header's word 16
    };
    Case cases[] = {
        {"a tangle, self-collision", Tangle(), 0.125f, 0.05f, 1, 0, {8, 8, 8, 256}, 0},
        {"a tangle, static with a ring", Tangle(), 0.1f, 0.04f, 2, 1, {8, 8, 8, 256}, 0},
        {"the block box clipped", Tangle(), 0.02f, 0.01f, 1, 0, {6, 5, 4, 120}, 1},
        {"slots run out", Tangle(), 0.05f, 0.02f, 1, 1, {16, 16, 8, 9}, 1},
        {"more than 8,388,608 block positions", Tangle(24, 1000.0f), 0.01f, 200.0f, 0, 0, {8, 8, 8, 64}, 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        DualGrid d(c.strands.counts, c.strands.points, c.h, c.spacing, c.margin, c.dilations > 0);
        d.setCapacity(c.cap[0], c.cap[1], c.cap[2], c.cap[3]);
        d.each([&](GridRig& g) { g.layout(c.dilations); });
        // Only the case with 9 slots falls under 10, so it alone is compared by the number of
        // blocks and not by which they are.
        expectSameHeader(d, c.what, c.cap[3] < 10);
        EXPECT_EQ(d.gl.grid()[16], c.overflow);
        if (c.overflow != 3) {
            EXPECT_GT(d.gl.grid()[15], 0u);
        }
    }
    {
        SCOPED_TRACE("samples beyond a node index's reach lay nothing and set switch 2");
        // With h = 1 the second strand lies near node 3,000,000,000 along x, beyond the
        // 2,147,483,647 a signed 32-bit index can hold. Word 9 is the box's size in x, so the 0
        // expected there means an empty box, the near strand included.
        DualGrid d({2, 2}, {0, 0, 0, 1, 1, 1, 3e9f, 0, 0, 3e9f, 1, 0}, 1.0f, 0.5f, 1, false);
        d.each([&](GridRig& g) { g.layout(); });
        expectSameHeader(d, "far");
        EXPECT_EQ(d.gl.grid()[16], 2u);
        EXPECT_EQ(d.gl.grid()[9], 0u);
    }
    {
        SCOPED_TRACE("non-finite samples mark nothing");
        // Both points of the first strand have a NaN, so its one segment is lost; the second
        // strand is finite and still has to lay blocks.
        DualGrid d({2, 3}, {nan, 0, 0, 1, nan, 0, 0.2f, 0.3f, 0.1f, 0.9f, 0.4f, 0.2f, 1.7f, 0.2f, 0.3f}, 0.25f, 0.1f,
                   1, false);
        d.each([&](GridRig& g) { g.layout(); });
        expectSameHeader(d, "nan");
        EXPECT_GT(d.gl.grid()[15], 0u);
    }
}

TEST_F(GlHairGridTest, ClearAndZeroWriteTheSameWords) {
    Tangle t;
    DualGrid d(t.counts, t.points, 0.125f, 0.05f, 1, false);
    for (uint32_t pass : {0u, 1u}) {
        // 77 could be any value but 0: pass 0 must reset the flag and pass 1 must leave it alone.
        d.put(gpu::test::kPassFlag, std::vector<uint32_t>{77});
        d.each([&](GridRig& g) { g.clear(pass); });
        EXPECT_EQ(d.cpu.grid(), d.gl.grid()) << pass;
        EXPECT_EQ(d.gl.passFlag(), pass == 0 ? 0u : 77u);
    }
    d.each([&](GridRig& g) { g.layout(); });
    // Junk everywhere: the slots' nodes are cleared, the words past them kept.
    const uint32_t slots = d.cpu.slots;
    // 64 nodes a slot at 24 words each. Node records take 12 words a node, so half of that buffer
    // lies past the slots' nodes and would show if one engine cleared further than the other.
    const std::vector<uint32_t> junk(uint64_t(slots) * 64 * 24, 0x5A5A5A5Au);
    d.put(gpu::test::kSumsBuffer, junk);
    d.put(gpu::test::kNodeRecords, junk);
    gpu::KernelBindings z;
    z.out1 = gpu::test::kSumsBuffer;
    z.out2 = gpu::test::kNodeRecords;
    z.in5 = gpu::test::kGridBuffer;
    d.each([&](GridRig& g) { g.dispatch(gpu::kGridZero, uint64_t(slots) * 64, 64, z); });
    for (int32_t id : {gpu::test::kSumsBuffer, gpu::test::kNodeRecords})
        EXPECT_EQ(d.cpu.rig.get<uint32_t>(id, junk.size()), d.gl.rig.get<uint32_t>(id, junk.size())) << id;
}

// The sums of every world node, on both engines, within `units` of the
// value's last float units (single-precision deposits against double).
double expectSameSums(DualGrid& d, double relative, const char* what) {
    const std::map<World, uint32_t> a = nodesByWorld(d.cpu), b = nodesByWorld(d.gl);
    EXPECT_EQ(a.size(), b.size()) << what;
    const std::vector<uint64_t> sa = d.cpu.sums(), sb = d.gl.sums();
    const uint32_t per = d.cpu.perNode() / 2;
    double worst = 0.0, total = 0.0;
    int reported = 0;
    for (const auto& [world, na] : a) {
        auto it = b.find(world);
        if (it == b.end()) continue;
        for (uint32_t e = 0; e < per; ++e) {
            const double x = double(sa[na * per + e]), y = double(sb[it->second * per + e]);
            total += x;
            // A deposit below a unit or two of 2^32 rounds to different integers.
            const double bound = std::max(64.0, relative * std::max(x, y));
            worst = std::max(worst, std::fabs(x - y) / bound);
            // reported rises only when the bound is passed, since && stops before it otherwise. At
            // most eight failures are printed, while worst still follows the rest.
            if (std::fabs(x - y) > bound && reported++ < 8)
                ADD_FAILURE() << what << " node (" << std::get<0>(world) << "," << std::get<1>(world) << ","
                              << std::get<2>(world) << ") sum " << e << ": CPU " << x << " GL " << y;
        }
    }
    EXPECT_GT(total, 0.0) << what << " deposited nothing";
    return worst;
}

void splatBoth(DualGrid& d, const std::vector<float>* widths = nullptr) {
    d.each([&](GridRig& g) { g.zeroAndSplat(widths); });
}

TEST_F(GlHairGridTest, SplatSumsAgreeWithTheCpuAndDoNotDependOnOrder) {
    Tangle t;
    {
        SCOPED_TRACE("self-collision, one width");
        DualGrid d(t.counts, t.points, 0.125f, 0.03f, 1, false);
        d.setSplat(1.5, 0.002);
        d.each([&](GridRig& g) { g.layout(); });
        splatBoth(d);
        expectSameSums(d, 2e-6, "no widths");
        // Once more on GL: every word the same, whatever order the groups ran in.
        const std::vector<uint64_t> first = d.gl.sums();
        // The sums are cleared and added up afresh. Integer addition gives the same total in
        // whatever order the threads come, where float addition need not.
        d.gl.zeroAndSplat();
        EXPECT_EQ(first, d.gl.sums());
    }
    {
        SCOPED_TRACE("self-collision, per-point widths");
        DualGrid d(t.counts, t.points, 0.125f, 0.03f, 1, false);
        d.each([&](GridRig& g) { g.rig.look.gFlag[0] = 2; });
        d.setSplat(1.0, 0.002);
        d.each([&](GridRig& g) { g.layout(); });
        const std::vector<float> widths = [&] {
            std::vector<float> w;
            for (std::size_t i = 0; i < t.points.size() / 3; ++i) w.push_back(0.01f + 0.002f * float(i % 9));
            return w;
        }();
        splatBoth(d, &widths);
        expectSameSums(d, 2e-6, "widths");
    }
    {
        SCOPED_TRACE("static charge along a profile");
        DualGrid d(t.counts, t.points, 0.1f, 0.04f, 2, true);
        std::vector<float> records;
        for (std::size_t s = 0; s < t.counts.size(); ++s) records.insert(records.end(), {0, 0, 0, float(s % 5) / 4});
        d.put(gpu::kStageRowsBuffer, records);
        d.put(gpu::kRampBuffer, std::vector<float>{0.0f, 1.0f, 0.0f, 0.5f, 0.25f, 0.0f, 1.0f, 0.75f, 0.0f});
        d.each([&](GridRig& g) {
            g.rig.look.gRamp[0] = 3;
            g.rig.look.gRamp[2] = 1;
            g.rig.look.gValue2[3] = 0.6f;
        });
        d.setSplat(1.0, 0.3);
        d.each([&](GridRig& g) { g.layout(1); });
        splatBoth(d);
        expectSameSums(d, 2e-6, "static");
    }
}

TEST_F(GlHairGridTest, DepositsOfTwoToThe64OrMoreClamp) {
    // One sample exactly on the node (2, 2, 2): all of it lands there.
    DualGrid d({2}, {2, 2, 1.5f, 2, 2, 2.5f}, 1.0f, 1.0f, 1, false);
    // The segment runs from z = 1.5 to 2.5 with a spacing of 1, so its one sample falls at z = 2.
    // 1e15 times 0.5 in units of 2^-32 is about 2.1e24, far over 2^64, which is about 1.8e19.
    d.setSplat(1e15, 0.5);
    d.each([&](GridRig& g) { g.layout(); });
    splatBoth(d);
    // The limits differ by the width of the mantissa: 2^64 - 2^40 for a float's 24 bits and 2^64 -
    // 2^11 for a double's 53. Rounded up to 2^64 itself, the value would not fit the integer.
    const uint64_t gpuClamp = 0xFFFFFF0000000000ull;  // the largest float below 2^64
    const uint64_t cpuClamp = 0xFFFFFFFFFFFFF800ull;  // the largest double below 2^64
    const uint32_t na = d.cpu.nodeAt(2, 2, 2), nb = d.gl.nodeAt(2, 2, 2);
    // Stops the test here, as the mark for no node would index far outside the sums.
    ASSERT_NE(nb, 0xFFFFFFFFu);
    EXPECT_EQ(d.gl.sums()[nb * 12], gpuClamp);      // the density
    EXPECT_EQ(d.gl.sums()[nb * 12 + 1], gpuClamp);  // the cell's amount
    EXPECT_EQ(d.cpu.sums()[na * 12], cpuClamp);
    EXPECT_EQ(d.gl.sums()[nb * 12 + 2], 0u);  // no fraction along x
}

// The unknowns, keyed by world node: neighbours as world nodes (or the
// marks for none and solid) and the float source.
using Unknown = std::tuple<World, std::vector<World>, float>;

// Both colours share one array of slots * 64 records, colour 0 filled from the front and colour 1
// from the back: with 64 slots the first record of colour 1 is number 4095. Header words 26 and 27
// hold the counts. Returning a set drops the order in which the records were written.
std::set<Unknown> unknownsOf(GridRig& g, uint32_t colour) {
    const std::vector<uint32_t> w = g.grid();
    const std::vector<uint32_t> list = g.rig.get<uint32_t>(gpu::test::kUnknownList, uint64_t(g.slots) * 64 * 10);
    std::map<uint32_t, World> world;
    for (const auto& [at, node] : nodesByWorld(g)) world[node] = at;
    std::set<Unknown> out;
    for (uint32_t t = 0; t < w[26 + colour]; ++t) {
        const uint64_t index = colour == 0 ? t : uint64_t(g.slots) * 64 - 1 - t;
        const uint32_t* r = &list[index * 10];
        std::vector<World> n;
        for (int k = 0; k < 6; ++k)
            n.push_back(r[1 + k] >= 0xFFFFFFFEu ? World{int32_t(r[1 + k]), 0, 0} : world.at(r[1 + k]));
        float source;
        std::memcpy(&source, r + 7, 4);
        out.insert({world.at(r[0]), n, source});
    }
    return out;
}

TEST_F(GlHairGridTest, UnknownsAndSweepsAgreeNodeByNode) {
    std::vector<uint32_t> counts;
    std::vector<float> p;
    for (int s = 0; s < 24; ++s) {
        counts.push_back(4);
        for (int i = 0; i < 4; ++i)
            p.insert(p.end(), {1.1f + 0.2f * (s % 6) + 0.05f * i, 1.3f + 0.25f * (s / 6), 0.6f + 0.4f * i});
    }
    DualGrid d(counts, p, 0.5f, 0.25f, 2, false);
    // 4 x 4 x 4 block positions and 64 slots, so the slots cannot run out and both engines can
    // hold the same blocks.
    d.setCapacity(4, 4, 4, 64);
    d.setSplat(1.0, 0.05);
    d.each([&](GridRig& g) {
        g.setPacking(0.3);
        g.layout();
        g.zeroAndSplat();
    });
    // Flags as the node kernel leaves them: unknown above the packing, solid below z = 0.5.
    uint32_t unknowns = 0;
    // The flags are set by hand from each engine's own sums and node numbers. A dense node counts
    // as unknown even below the floor, because that test comes first; of the rest, those with a z
    // index of 0 or less are solid.
    d.each([&](GridRig& g) {
        const std::vector<uint64_t> sums = g.sums();
        std::vector<uint32_t> records = g.rig.get<uint32_t>(gpu::test::kNodeRecords, uint64_t(g.slots) * 64 * 12);
        unknowns = 0;
        for (const auto& [world, node] : nodesByWorld(g)) {
            if (double(sums[node * 12]) > 0.3 * kOne) {
                records[node * 12 + 1] = 2;
                ++unknowns;
            } else if (std::get<2>(world) * 0.5f < 0.5f) {
                records[node * 12 + 1] = 1;
            }
        }
        g.rig.put(gpu::test::kNodeRecords, records);
        g.unknowns();
    });
    ASSERT_GT(unknowns, 10u);
    for (uint32_t colour : {0u, 1u}) {
        const std::set<Unknown> a = unknownsOf(d.cpu, colour), b = unknownsOf(d.gl, colour);
        // The loop below walks both sets with one end test, so unequal sizes must stop the test
        // first. The sets sort by world node before all else, which pairs the same node on both
        // sides.
        ASSERT_EQ(a.size(), b.size()) << colour;
        // Sources agree to rounding (the density behind them to its last units).
        auto ia = a.begin();
        for (auto ib = b.begin(); ib != b.end(); ++ia, ++ib) {
            EXPECT_EQ(std::get<0>(*ia), std::get<0>(*ib));
            EXPECT_EQ(std::get<1>(*ia), std::get<1>(*ib));
            EXPECT_NEAR(std::get<2>(*ia), std::get<2>(*ib), 1e-5 * std::fabs(std::get<2>(*ia)) + 1e-9);
        }
    }
    d.each([&](GridRig& g) { g.sor(48); });
    const std::map<World, uint32_t> na = nodesByWorld(d.cpu), nb = nodesByWorld(d.gl);
    const std::vector<float> va = d.cpu.rig.get(gpu::test::kNodeRecords, uint64_t(d.cpu.slots) * 64 * 12);
    const std::vector<float> vb = d.gl.rig.get(gpu::test::kNodeRecords, uint64_t(d.gl.slots) * 64 * 12);
    // Deviations are measured against the largest value of the field and not against each node's
    // own, which may be near 0.
    double scale = 0.0, worst = 0.0;
    for (const auto& [world, node] : na) scale = std::max(scale, double(std::fabs(va[node * 12])));
    ASSERT_GT(scale, 0.0);
    for (const auto& [world, node] : na) {
        const double off = std::fabs(double(va[node * 12]) - double(vb[nb.at(world) * 12]));
        worst = std::max(worst, off / scale);
        EXPECT_LE(off, 2e-5 * scale);
    }
    RecordProperty("sor_worst_relative", std::to_string(worst));
}

TEST_F(GlHairGridTest, SweepsReadOnlyTheirColoursCount) {
    DualGrid d({1}, {0, 0, 0}, 1.0f, 1.0f, 0, false);
    d.setCapacity(1, 1, 1, 1);
    std::vector<uint32_t> grid(d.cpu.gridWords(), 0), list(64 * 10, 0);
    std::vector<float> records(64 * 12, 0.0f);
    // Word 26, the count of colour 0, stays 0. One slot has 64 nodes, so the first record of
    // colour 1 is the last in the list, number 63.
    grid[27] = 1;  // one unknown of colour 1, walled; colour 0's stale record is never read
    uint32_t* r = &list[63 * 10];
    r[0] = 1;
    for (int k = 1; k <= 6; ++k) r[k] = 0xFFFFFFFEu;
    const float source = 0.6f;
    std::memcpy(&r[7], &source, 4);
    GridRig::putDouble(r, 8, 0.6);
    // A leftover record for node 0 in colour 0's place, with no neighbours. The 3.0 below sits
    // where a sweep would write node 0's value, so it would change if the record were used despite
    // the count of 0.
    for (int k = 1; k <= 6; ++k) list[k] = 0xFFFFFFFFu;
    records[0] = 3.0f;
    d.put(gpu::test::kGridBuffer, grid);
    d.put(gpu::test::kUnknownList, list);
    d.put(gpu::test::kNodeRecords, records);
    gpu::KernelBindings b;
    b.out1 = gpu::test::kNodeRecords;
    b.in4 = gpu::test::kUnknownList;
    b.in5 = gpu::test::kGridBuffer;
    d.each([&](GridRig& g) {
        for (int i = 0; i < 5; ++i)
            for (uint32_t colour = 0; colour < 2; ++colour) g.dispatch(gpu::kGridSor, 64, 64, b, colour);
    });
    const std::vector<float> a = d.cpu.rig.get(gpu::test::kNodeRecords, 64 * 12);
    const std::vector<float> g = d.gl.rig.get(gpu::test::kNodeRecords, 64 * 12);
    EXPECT_EQ(g[0], 3.0f);
    // Word 12 is the first word of node 1, the node that the one counted record names.
    EXPECT_NEAR(g[12], a[12], 1e-6 * std::fabs(a[12]));
    EXPECT_GT(g[12], 0.0f);
}

}  // namespace
}  // namespace quorvane::gl::test
