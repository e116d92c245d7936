// The OpenGL form of GridWalk against its CPU form: the same grid, moves and
// floor (the plane z = 0 as field tables, with a wall table after them).

#include "gl_test_support.h"

#include "collision/test_meshes.h"
#include "look/grid/hair_grid_test_rig.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/look/look_gl.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::gl::test {
namespace {

using gpu::test::GridRig;
using gpu::test::wordOf;

constexpr int32_t kTables = 45;
constexpr int32_t kMoves = 57;
constexpr float kOffset = 0.01f;

std::vector<uint32_t> floorTables(const std::vector<uint32_t>& grid, float height, uint32_t& wallStart) {
    static const auto mesh = quorvane::testing::plane(-2.0f, 2.0f, 16);
    static const MeshDistanceField field{mesh, 1.0f / 64.0f, 0.125f, 4};
    static const auto data = field.kernelData(kOffset, 0.1f);
    std::vector<uint32_t> w(*data);
    wallStart = static_cast<uint32_t>(w.size());
    w.insert(w.end(), {grid[6], grid[7], grid[8], grid[9], grid[10], grid[11], 0, 0});
    w.insert(w.end(), uint64_t(grid[9]) * grid[10] * grid[11], 0u);
    w.insert(w.end(), {wordOf(height), wordOf(0.0f), wordOf(0.0f), wordOf(1.0f)});
    return w;
}

// Strands standing on the plane, pushed down into it toward their tips.
struct Field {
    std::vector<uint32_t> counts;
    std::vector<float> rest, current, moves;
    Field() {
        for (int s = 0; s < 60; ++s) {
            const uint32_t n = 3 + s % 6;
            counts.push_back(n);
            const float x = -0.9f + 0.03f * s, y = 0.4f * std::sin(0.3f * s);
            for (uint32_t i = 0; i < n; ++i) {
                const float t = float(i) / float(n - 1);
                rest.insert(rest.end(), {x + 0.1f * t, y, 0.5f * t});
                current.insert(current.end(), {x + 0.15f * t, y + 0.05f * t * t, 0.5f * t - 0.3f * t * t});
                // From the second point on, a move down and sideways; the root's word is `from`.
                moves.insert(moves.end(), {0.01f * t, -0.02f * t, -0.2f * t});
            }
        }
    }
};

using GlGridWalkTest = GlTest;

TEST_F(GlGridWalkTest, WalksRestLengthsAndTheFloorAsTheCpuDoes) {
    Field f;
    GridRig cpu(f.counts, f.rest, 0.25f, 0.125f, 2, true), gl(f.counts, f.rest, 0.25f, 0.125f, 2, true);
    gl.rig.engine = gpu::makeGLLookEngine();
    gl.rig.engine->kernelReady(gpu::kGridWalk, true);
    cpu.setCapacity(16, 16, 16, 256);
    cpu.layout(1);
    std::vector<float> moves = f.moves;
    uint32_t begin = 0;
    for (std::size_t s = 0; s < f.counts.size(); ++s) {
        const uint32_t from = s % 5 == 4 ? f.counts[s] : 1 + uint32_t(s % 2);
        std::memcpy(&moves[3 * begin], &from, 4);
        begin += f.counts[s];
    }
    uint32_t wallStart = 0;
    const std::vector<uint32_t> tables = floorTables(cpu.grid(), 0.0f, wallStart);
    const std::vector<uint32_t> grid = cpu.grid();
    const std::vector<uint32_t> offsets = gpu::test::prefixOffsets(f.counts);
    struct Case {
        const char* what;
        uint32_t switches;
    };
    std::vector<float> results[3];
    int run = 0;
    for (const Case& c : {Case{"no floor", 0u}, Case{"the floor's field tables", 4u}, Case{"the host's floor", 8u}}) {
        SCOPED_TRACE(c.what);
        for (GridRig* g : {&cpu, &gl}) {
            gpu::Look& L = g->rig.look;
            L.gFlag[0] = c.switches | 1u;
            L.gOctaveSeeds[3] = wallStart;
            L.gOctaveSeeds[4] = wordOf(kOffset);
            L.gOctaveSeeds[5] = wordOf(0.05f);
            L.gOctaveSeeds[6] = wordOf(0.1f);
            L.gOctaveSeeds[11] = wordOf(1.5f * 0.25f);
            L.gOctaveSeeds[13] = 0;
            g->setCapacity(16, 16, 16, 256);
            g->rig.put(0, offsets);
            g->rig.put(gpu::test::kRigIn, f.rest);
            g->rig.put(gpu::test::kRigOut, f.current);
            g->rig.put(kMoves, moves);
            g->rig.put(kTables, tables);
            g->rig.put(gpu::test::kGridBuffer, grid);
            gpu::KernelBindings b;
            b.in0 = gpu::test::kRigIn;
            b.out1 = gpu::test::kRigOut;
            b.in4 = kMoves;
            b.in5 = gpu::test::kGridBuffer;
            b.in6 = kTables;
            g->dispatch(gpu::kGridWalk, f.counts.size(), 64, b);
        }
        const std::vector<float> a = cpu.rig.get(gpu::test::kRigOut, f.current.size());
        const std::vector<float> b = gl.rig.get(gpu::test::kRigOut, f.current.size());
        int reported = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!(std::fabs(a[i] - b[i]) <= 2e-6f) && reported++ < 8)
                ADD_FAILURE() << "word " << i << ": CPU " << a[i] << " GL " << b[i];
        EXPECT_NE(a, f.current);
        results[run++] = b;
    }
    // The field tables lift sinking points onto the floor's offset; the
    // host's floor, the CPU engine's, lifts nothing here.
    auto below = [&](const std::vector<float>& r) {
        uint32_t count = 0;
        for (std::size_t i = 2; i < r.size(); i += 3) count += r[i] < 0.0f;
        return count;
    };
    EXPECT_GT(below(results[0]), 0u);
    EXPECT_LT(below(results[1]), below(results[0]));
    EXPECT_EQ(results[2], results[0]);
}

}  // namespace
}  // namespace quorvane::gl::test
