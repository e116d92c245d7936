// The hair density grid on the headless context: splat, resolve and the
// total, against the same formulas in plain C++.

#include "line_frames/density_reference.h"
#include "line_frames/gl_line_frames.h"
#include "line_frames/gl_line_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace quorvane::gpu::test {
namespace {

// The grid's counters are the back end's own; a test looks at them here.
class DensityProbe : public GLLineFrames {
public:
    using GLLineFrames::readDensityGrid;
};

class Density : public gl::test::GlTest {
protected:
    void SetUp() override {
        gl::test::GlTest::SetUp();
        if (IsSkipped()) return;
        if (!probe()) probe() = std::make_unique<DensityProbe>();
        frames = probe().get();
    }
    static std::unique_ptr<DensityProbe>& probe() {
        static std::unique_ptr<DensityProbe> p;
        return p;
    }

    struct Run {
        std::vector<uint32_t> counters;
        std::vector<float> volume;
    };
    // Splats and resolves the points with their widths on the device.
    Run run(const std::vector<float>& points, const std::vector<float>& widths, const DensityGridParams& p) {
        std::vector<float> uvw(2 * widths.size());
        for (std::size_t i = 0; i < widths.size(); ++i) uvw[2 * i + 1] = widths[i];
        GlBuffer in(points.empty() ? std::vector<float>(3) : points), aux(uvw.empty() ? std::vector<float>(2) : uvw);
        GlVolume volume(static_cast<int>(p.cells[0]), static_cast<int>(p.cells[1]), static_cast<int>(p.cells[2]));
        frames->computeDensity(in.handle(), aux.handle(), widths.size(), p, volume.handle());
        Run r;
        r.counters = frames->readDensityGrid(std::size_t(p.cells[0]) * p.cells[1] * p.cells[2]);
        r.volume = volume.read();
        return r;
    }
    DensityProbe* frames = nullptr;
};

DensityGridParams grid(uint32_t x, uint32_t y, uint32_t z) {
    DensityGridParams p;
    p.cells[0] = x;
    p.cells[1] = y;
    p.cells[2] = z;
    p.cellSize = 1.0f;
    p.splatScale = 2.0f;
    p.defaultWidth = 0.01f;
    p.marchSteps = 6.0f;
    return p;
}

uint32_t cellOf(const DensityGridParams& p, uint32_t x, uint32_t y, uint32_t z) {
    return x + p.cells[0] * (y + p.cells[1] * z);
}

TEST_F(Density, ACellCentreTakesItAllAndAPointOutsideOnlyTheCornersInside) {
    const DensityGridParams p = grid(4, 4, 4);
    // Width 0.25 x scale 2: 32768 units.
    Run r = run({1.5f, 1.5f, 1.5f}, {0.25f}, p);
    EXPECT_EQ(r.counters[cellOf(p, 1, 1, 1)], 32768u);
    EXPECT_EQ(std::accumulate(r.counters.begin(), r.counters.end(), uint64_t(0)), 32768u);

    // A quarter of a cell beyond the x = 0 face: only the inside corners, at a quarter.
    r = run({-0.25f, 1.5f, 1.5f}, {0.25f}, p);
    EXPECT_EQ(r.counters[cellOf(p, 0, 1, 1)], 8192u);
    EXPECT_EQ(std::accumulate(r.counters.begin(), r.counters.end(), uint64_t(0)), 8192u);

    // Far away, not a number, or infinite: nothing, and no conversion out of range.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    r = run({1e30f, 1.5f, 1.5f, -1e30f, -1e30f, -1e30f, nan, 1.5f, 1.5f, 1.5f, inf, 1.5f}, {0.25f, 0.25f, 0.25f, 0.25f},
            p);
    EXPECT_EQ(std::accumulate(r.counters.begin(), r.counters.end(), uint64_t(0)), 0u);

    // A huge width saturates its deposit.
    r = run({2.5f, 2.5f, 2.5f}, {1e30f}, p);
    EXPECT_EQ(r.counters[cellOf(p, 2, 2, 2)], 4294967295u);
}

// Many wide points in one cell: the counter stops at its largest value on
// the device and in the plain formulas alike, through the group's table and
// across groups, instead of wrapping round to a nearly empty cell.
TEST_F(Density, CountersSaturateInsteadOfWrapping) {
    const DensityGridParams p = grid(2, 2, 2);
    struct Case {
        const char* what;
        std::size_t points;
        float width;  // each point adds width x 2 x 65536 units to cell (0, 0, 0)
    };
    for (const Case& c : {Case{"two deposits", 2, 20000.0f}, Case{"across groups", 600, 100.0f},
                          Case{"within a group", 300, 1000.0f}, Case{"hostile widths", 1000, 1e6f}}) {
        std::vector<float> points, widths(c.points, c.width);
        for (std::size_t i = 0; i < c.points; ++i) points.insert(points.end(), {0.5f, 0.5f, 0.5f});
        const Run r = run(points, widths, p);
        std::vector<float> uvw(2 * widths.size());
        for (std::size_t i = 0; i < widths.size(); ++i) uvw[2 * i + 1] = widths[i];
        std::vector<uint32_t> expect;
        splatDensity(points.data(), uvw.data(), widths.size(), p, expect);
        EXPECT_EQ(expect[0], 4294967295u) << c.what;
        EXPECT_EQ(r.counters, expect) << c.what;
        EXPECT_EQ(r.volume[0], 65536.0f) << c.what;
    }
    // Below the top the sum stays exact.
    const Run r = run({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, {100.0f, 100.0f}, p);
    EXPECT_EQ(r.counters[0], 2u * 100u * 2u * 65536u);
}

TEST_F(Density, BadWidthsSplatTheDefaultAndAZeroScaleNothing) {
    DensityGridParams p = grid(3, 3, 3);
    p.defaultWidth = 0.125f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Run r = run({0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 2.5f, 2.5f, 2.5f}, {-1.0f, nan, 0.0f}, p);
    EXPECT_EQ(r.counters[cellOf(p, 0, 0, 0)], 16384u);
    EXPECT_EQ(r.counters[cellOf(p, 1, 1, 1)], 16384u);
    EXPECT_EQ(r.counters[cellOf(p, 2, 2, 2)], 0u);
    p.splatScale = 0.0f;
    const Run none = run({0.5f, 0.5f, 0.5f, 1.5f, 1.5f, 1.5f}, {1.0f, -1.0f}, p);
    EXPECT_EQ(std::accumulate(none.counters.begin(), none.counters.end(), uint64_t(0)), 0u);
    EXPECT_EQ(frames->densityTotal(), 0.0);
}

TEST_F(Density, AnEmptyGridOrNoPointsLeavesTheLastGrid) {
    const DensityGridParams p = grid(2, 3, 4);
    run({0.5f, 0.5f, 0.5f}, {0.5f}, p);
    EXPECT_EQ(frames->densityCells, 24u);
    EXPECT_EQ(frames->densityPoints, 1u);
    const double total = frames->densityTotal();
    EXPECT_EQ(total, 1.0);
    GlBuffer in(12), aux(8);
    GlVolume volume(1, 1, 1);
    DensityGridParams flat = p;
    flat.cells[2] = 0;
    frames->computeDensity(in.handle(), aux.handle(), 1, flat, volume.handle());
    frames->computeDensity(in.handle(), aux.handle(), 0, p, volume.handle());
    EXPECT_EQ(frames->densityCells, 24u);
    EXPECT_EQ(frames->densityPoints, 1u);
    EXPECT_EQ(frames->densityTotal(), total);
}

TEST_F(Density, VisibilityMarchesToTheFaceAndAnEmptyCellSeesEverything) {
    // One dense cell in the middle of a row; every other cell empty.
    DensityGridParams p = grid(9, 1, 1);
    p.cellSize = 0.5f;
    p.marchSteps = 3.0f;
    const Run r = run({2.25f, 0.25f, 0.25f}, {4.0f}, p);  // cell 4: sigma 8
    const float sigma = 8.0f;
    ASSERT_EQ(r.volume[2 * 4], sigma);
    auto vis = [&](int x) { return r.volume[2 * static_cast<std::size_t>(x) + 1]; };
    // The dense cell: half itself in every direction.
    EXPECT_NEAR(vis(4), std::exp(-0.5f * sigma * 0.5f), 1e-6f);
    // Cells 1 to 3 see it within 3 steps along +x; cell 0 does not; 8 and 7 ... 5 likewise.
    const float shadowed = (5.0f + std::exp(-sigma * 0.5f)) / 6.0f;
    for (int x : {1, 2, 3, 5, 6, 7}) EXPECT_NEAR(vis(x), shadowed, 1e-6f) << x;
    for (int x : {0, 8}) EXPECT_EQ(vis(x), 1.0f) << x;
    // A face cell marches fewer steps: with a dense face cell, its neighbour
    // at distance 1 sees it, the cell beyond the face nothing.
    const Run face = run({0.25f, 0.25f, 0.25f}, {4.0f}, p);
    EXPECT_NEAR(face.volume[1], std::exp(-0.5f * sigma * 0.5f), 1e-6f);
    EXPECT_NEAR(face.volume[3], shadowed, 1e-6f);
    EXPECT_EQ(face.volume[2 * 4 + 1], 1.0f);
}

// What the grid's self-check reads: the volume resolved again from the
// counters, untouched by what is written into the texture afterwards, and
// the texture itself, written and read whole.
TEST_F(Density, TheResolvedVolumeAndTheTextureReadBackAndWriteWhole) {
    DensityGridParams p = grid(3, 2, 2);
    p.cellSize = 0.5f;
    std::vector<float> uvw = {0, 0.25f, 0, 1.0f};
    const std::vector<float> points = {0.25f, 0.25f, 0.25f, 1.25f, 0.75f, 0.25f};
    GlBuffer in(points), aux(uvw);
    GlVolume volume(3, 2, 2);
    frames->computeDensity(in.handle(), aux.handle(), 2, p, volume.handle());
    const std::vector<float> drawn = volume.read();
    EXPECT_EQ(frames->readDensityVolume(nullptr), drawn);
    EXPECT_EQ(frames->readDensityVolume(volume.handle()), drawn);

    std::vector<float> spoiled(drawn);
    for (float& v : spoiled) v = v * 10.0f + 0.5f;
    ASSERT_TRUE(frames->writeDensityVolume(volume.handle(), spoiled));
    EXPECT_EQ(volume.read(), spoiled);
    EXPECT_EQ(frames->readDensityVolume(volume.handle()), spoiled);
    EXPECT_EQ(frames->readDensityVolume(nullptr), drawn);
    // Only the texture's own size, and only a volume texture.
    spoiled.pop_back();
    EXPECT_FALSE(frames->writeDensityVolume(volume.handle(), spoiled));
    GlVolume other(2, 2, 2);
    EXPECT_FALSE(frames->writeDensityVolume(other.handle(), drawn));
    EXPECT_TRUE(frames->readDensityVolume(in.handle()).empty());
    EXPECT_FALSE(frames->writeDensityVolume(in.handle(), drawn));
}

// Points in clusters so that groups fold many adds into their tables and
// some probes run out onto the grid itself.
struct Cloud {
    std::vector<float> points;
    std::vector<float> widths;
};

Cloud cloud(std::size_t n, const DensityGridParams& p, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Cloud c;
    for (std::size_t i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) {
            const float extent = static_cast<float>(p.cells[a]) * p.cellSize;
            // A tenth of the points just outside the box.
            const float t = unit(rng) * 1.2f - 0.1f;
            c.points.push_back(p.origin[a] + t * extent);
        }
        c.widths.push_back(i % 97 == 0 ? -1.0f : 0.02f * unit(rng));
    }
    return c;
}

TEST_F(Density, CountersMatchThePlainFormulasAndTheTotalTheAmount) {
    struct Case {
        uint32_t x, y, z;
        std::size_t points;
    };
    for (const Case& c : {Case{3, 2, 2, 20000}, Case{40, 30, 20, 50000}, Case{64, 64, 64, 7000}}) {
        DensityGridParams p = grid(c.x, c.y, c.z);
        p.origin[0] = -1.0f;
        p.origin[1] = 0.5f;
        p.origin[2] = 2.0f;
        p.cellSize = 0.125f;
        p.splatScale = 3.0f;
        const Cloud cl = cloud(c.points, p, c.x);
        const Run r = run(cl.points, cl.widths, p);
        std::vector<float> uvw(2 * cl.widths.size());
        for (std::size_t i = 0; i < cl.widths.size(); ++i) uvw[2 * i + 1] = cl.widths[i];
        std::vector<uint32_t> expect;
        splatDensity(cl.points.data(), uvw.data(), cl.widths.size(), p, expect);
        ASSERT_EQ(r.counters, expect) << c.x;
        std::vector<float> volume;
        resolveDensity(expect, p, volume);
        ASSERT_EQ(r.volume.size(), volume.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < volume.size(); ++i) worst = std::max(worst, std::fabs(r.volume[i] - volume[i]));
        EXPECT_LT(worst, 2e-6f) << c.x;

        // The total is the splatted amount, each corner rounded to 2^-16.
        double amount = 0.0;
        std::size_t corners = 0;
        for (std::size_t i = 0; i < cl.widths.size(); ++i) {
            const float w = cl.widths[i] >= 0.0f ? cl.widths[i] : p.defaultWidth;
            const float* q = &cl.points[3 * i];
            double share = 1.0;
            for (int a = 0; a < 3; ++a) {
                const double g = (q[a] - p.origin[a]) / p.cellSize - 0.5;
                const double lo = std::floor(g), f = g - lo;
                share *= (lo >= 0 && lo < p.cells[a] ? 1 - f : 0) + (lo + 1 >= 0 && lo + 1 < p.cells[a] ? f : 0);
            }
            amount += static_cast<double>(w) * p.splatScale * share;
            corners += 8;
        }
        EXPECT_NEAR(frames->densityTotal(), amount, static_cast<double>(corners) / 65536.0 + amount * 1e-6) << c.x;
    }
}

TEST_F(Density, ShuffledPointsGiveTheSameCounters) {
    DensityGridParams p = grid(5, 5, 5);
    p.cellSize = 0.2f;
    const Cloud cl = cloud(30000, p, 3);
    const Run first = run(cl.points, cl.widths, p);
    std::vector<std::size_t> order(cl.widths.size());
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    Cloud shuffled;
    for (std::size_t i : order) {
        shuffled.points.insert(shuffled.points.end(), {cl.points[3 * i], cl.points[3 * i + 1], cl.points[3 * i + 2]});
        shuffled.widths.push_back(cl.widths[i]);
    }
    const Run second = run(shuffled.points, shuffled.widths, p);
    EXPECT_EQ(first.counters, second.counters);
    EXPECT_EQ(first.volume, second.volume);
}

}  // namespace
}  // namespace quorvane::gpu::test
