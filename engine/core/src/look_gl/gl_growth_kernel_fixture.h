#pragma once

// The fixture of the growth-kernel comparisons: strands put into both
// engines' buffers from a StrandFixture, the written points compared to
// rounding and the worst deviation printed at the end of each test.

#include "gl_kernel_rig.h"

#include "look/kernels/kernel_model.h"
#include "look/kernels/kernel_test_rig.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quorvane::gl::test {

inline constexpr double kRel = 4e-6;  // a few units in the last place
inline constexpr double kAbs = 1e-6;

using gpu::kernel::bitsOf;
using gpu::test::prefixOffsets;

class GlGrowthKernelTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        rig = std::make_unique<DualRig>();
        putStrands(fix.counts, fix.points);
    }
    void TearDown() override {
        if (rig)
            std::printf("[ worst ] %s: %.3g of the bound\n",
                        ::testing::UnitTest::GetInstance()->current_test_info()->name(), worst);
        rig.reset();
        GlTest::TearDown();
    }
    void putStrands(const std::vector<uint32_t>& counts, const std::vector<float>& points) {
        strandCounts = counts;
        offsets = prefixOffsets(counts);
        in = points;
        rig->put(0, offsets);
        rig->put(kRigIn, points);
        std::vector<uint32_t> owners;
        for (uint32_t s = 0; s < counts.size(); ++s) owners.insert(owners.end(), counts[s], s);
        rig->put(19, owners);
        rig->look.gStrandCount = static_cast<uint32_t>(counts.size());
        rig->look.gPointCount = offsets.back();
        clearOutputs(3 * offsets.back() + 8);
    }
    void clearOutputs(std::size_t words) {
        const std::vector<float> junk(words, -7.0f);
        rig->put(kRigOut, junk);
        rig->put(kRigOut2, junk);
        rig->put(kRigOut3, junk);
    }
    uint32_t strands() const { return static_cast<uint32_t>(strandCounts.size()); }
    uint32_t pointCount() const { return offsets.back(); }
    void close(int32_t id, std::size_t words, const char* what, double rel = kRel, double abs = kAbs) {
        worst = std::max(worst, rig->expectClose(id, words, rel, abs, what));
    }
    // The written points agree; `moves` says the case must move some.
    void points(const char* what, bool moves = true, double rel = kRel, double abs = kAbs) {
        close(kRigOut, 3 * pointCount(), what, rel, abs);
        const std::vector<float> out = DualRig::read(*rig->cpu, kRigOut, 3 * pointCount());
        if (moves)
            EXPECT_NE(out, in) << what << " moved nothing";
        else
            EXPECT_EQ(DualRig::read<uint32_t>(*rig->gl, kRigOut, 3 * pointCount()),
                      DualRig::read<uint32_t>(*rig->cpu, kRigIn, 3 * pointCount()))
                << what << " must copy its strands bit for bit";
    }
    // A smooth three-key profile in gRamps at word 0, not sampled (the
    // record's -1), and no second ramp sampled either.
    void putRamp() {
        const std::vector<float> r = {0.0f, 1.0f, 0.0f, 0.4f, 0.3f, -1.0f, 1.0f, 0.8f, 0.5f};
        rig->look.gRamp[0] = 3;
        rig->look.gRamp[1] = 0;
        rig->look.gRamp[2] = 0;
        rig->look.gRamp[3] = 0xFFFFFFFFu;
        rig->look.gRamp2[3] = 0xFFFFFFFFu;
        rig->put(3, r);
    }

    StrandFixture fix;
    std::unique_ptr<DualRig> rig;
    std::vector<uint32_t> strandCounts;
    std::vector<uint32_t> offsets;
    std::vector<float> in;
    double worst = 0.0;
};

}  // namespace quorvane::gl::test
