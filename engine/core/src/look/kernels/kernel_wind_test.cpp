/*
 * Blows small sets of strands with the wind kernel and checks what must hold whatever the noise
 * gives: no wind means an exact copy, segment lengths survive, and the thread count does not
 * change a bit. WindRig collects strands and holds a steady wind along +x; a test adds strands,
 * adjusts the constants or the collected points, then calls blow, which uploads it all and returns
 * the new positions. The lull test also calls the gust noise directly to find a root where the
 * wind can be stopped.
 */
#include "kernel_noise.h"
#include "kernel_test_rig.h"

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
using test::kRigIn;
using test::kRigOut;
using test::prefixOffsets;

// Wind constants that are floats but live in integer slots are written through this, as the kernel
// reads their bits back.
uint32_t bitsOfFloat(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// Strands standing up +y from roots along x, blown along +x.
struct WindRig : KernelRig {
    std::vector<uint32_t> counts;
    std::vector<float> in;
    std::vector<float> phases;

    // Gust and turbulence are not set here, so the wind is steady until a test sets gValue[1] or
    // gValue[3]. The noise scale of 1 makes a root's position its noise position.
    WindRig() {
        look.gValue[0] = 0.5f;
        look.gValue[2] = 1.0f;
        look.gValue2[0] = 1.0f;
        for (uint32_t o = 0; o < 4; ++o) {
            look.gOctaveSeeds[2 * o] = 0x51ed2701u * (o + 1);
            look.gOctaveSeeds[2 * o + 1] = 0x7f4a7c15u + o;
        }
    }
    void addStrand(float x, uint32_t n, float z = 0.0f) {
        counts.push_back(n);
        for (uint32_t i = 0; i < n; ++i) in.insert(in.end(), {x, 0.25f * static_cast<float>(i), z});
        // The count already includes this strand, so the first phase is 0.37. The kernel reads
        // just the first of the four floats, and only under turbulence.
        phases.insert(phases.end(), {0.37f * static_cast<float>(counts.size()), 0, 0, 0});
    }
    // Uploads happen here, not in addStrand, so a test can still edit in and look beforehand. The
    // −7 preset shows points the kernel failed to write.
    std::vector<float> blow() {
        put(0, prefixOffsets(counts));
        put(1, phases);
        put(kRigIn, in);
        put(kRigOut, std::vector<float>(in.size(), -7.0f));
        look.gStrandCount = static_cast<uint32_t>(counts.size());
        run(kWind, counts.size(), 64);
        return get(kRigOut, in.size());
    }
};

float segmentLength(const std::vector<float>& p, int i) {
    return std::hypot(p[3 * i] - p[3 * i - 3], p[3 * i + 1] - p[3 * i - 2], p[3 * i + 2] - p[3 * i - 1]);
}

TEST(WindKernel, CopiesWhenThereIsNoWind) {
    struct Case {
        const char* what;
        uint32_t n;
        float strength;
        float dirX;
    } cases[] = {
        {"one point", 1, 0.5f, 1.0f},
        {"strength 0", 5, 0.0f, 1.0f},
        {"negative strength", 5, -0.5f, 1.0f},
        {"no direction", 5, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        WindRig rig;
        rig.addStrand(0.3f, c.n);
        rig.look.gValue[0] = c.strength;
        rig.look.gValue2[0] = c.dirX;
        // The compare is exact: a strand turned by a weight of 0 could still pick up rounding,
        // while a copy cannot.
        EXPECT_EQ(rig.blow(), rig.in) << c.what;
    }
}

TEST(WindKernel, FullWeightLaysSegmentsOnTheWindKeepingLengths) {
    WindRig rig;
    rig.addStrand(0.0f, 6);
    // Point 3 drops onto point 2 at y = 0.5, and the next two move to 0.75 and 1 so that their
    // segments stay 0.25 long.
    rig.in[3 * 3 + 1] = rig.in[3 * 2 + 1];  // a zero-length segment
    rig.in[3 * 4 + 1] = rig.in[3 * 2 + 1] + 0.25f;
    rig.in[3 * 5 + 1] = rig.in[3 * 2 + 1] + 0.5f;
    rig.look.gValue[0] = 1.0f;  // steady: no gust, no flutter
    const std::vector<float> out = rig.blow();
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 3, rig.in.begin()));
    for (int i = 1; i < 6; ++i) {
        // At weight 1 the segments lie wholly along +x, so the height is gone while the lengths
        // remain.
        EXPECT_NEAR(out[3 * i + 1], 0.0f, 1e-6f) << i;
        EXPECT_NEAR(segmentLength(out, i), segmentLength(rig.in, i), 1e-6f) << i;
    }
    EXPECT_EQ(out[9], out[6]);  // the zero-length segment's point stays on the previous one
    EXPECT_EQ(out[10], out[7]);

    WindRig along;  // a strand lying along the wind already does not move
    along.addStrand(0.0f, 4);
    for (int i = 0; i < 4; ++i) {
        along.in[3 * i] = 0.5f * i;
        along.in[3 * i + 1] = 0.0f;
    }
    along.look.gValue[0] = 1.0f;
    EXPECT_EQ(along.blow(), along.in);
}

TEST(WindKernel, AGustDrivingTheStrengthToZeroIsALull) {
    // The root where the gust noise is lowest, and the gust that just stops
    // the wind there (above 2/3, as g is above −1).
    const Look seeds = WindRig().look;
    // Starting at 0 means that only gusts which weaken the wind are considered.
    float lowX = 0.0f, lowZ = 0.0f, low = 0.0f;
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 200; ++j) {
            const float x = 0.0371f * i, z = 0.0413f * j;
            // Must sample the place the kernel will: scale 1, no offset and y = 0 at the root make
            // the kernel's noise position equal to the root.
            const float g = kernel::windGust(seeds, Vec3f(x, 0, z));
            if (g < low) {
                low = g;
                lowX = x;
                lowZ = z;
            }
        }
    // Makes sure the search found a real dip, as the next step divides by it.
    ASSERT_LT(low, -0.2f);
    // Solves 1 + 1.5 · gust · low = 0. A low of −0.5 would give a gust of 1.333.
    const float stops = -1.0f / (1.5f * low);
    EXPECT_GT(stops, 2.0f / 3.0f);
    // The factor 1.001 steps just past the zero, so rounding cannot leave a trace of wind.
    for (float gust : {stops * 1.001f, stops * 1.5f}) {
        WindRig rig;
        rig.addStrand(lowX, 5, lowZ);
        rig.look.gValue[1] = gust;
        EXPECT_EQ(rig.blow(), rig.in) << gust;
    }
    WindRig mild;  // a little less gust and the wind blows
    mild.addStrand(lowX, 5, lowZ);
    // At nine tenths of that gust a tenth of the strength is left, 0.05 here, enough to move the
    // strand.
    mild.look.gValue[1] = stops * 0.9f;
    EXPECT_NE(mild.blow(), mild.in);
}

TEST(WindKernel, FlutterAndLoopsKeepSegmentLengths) {
    // Pins the decimal the kernel uses for 3π to one exact float.
    EXPECT_EQ(bitsOfFloat(9.424778f), 0x4116CBE4u);
    for (bool looped : {false, true}) {
        WindRig rig;
        for (int s = 0; s < 20; ++s) rig.addStrand(0.21f * s, 9, -0.13f * s);
        rig.look.gValue[1] = 0.5f;
        rig.look.gValue[3] = 0.8f;
        rig.look.gValue2[3] = 1.1f;
        if (looped) {
            rig.look.gFlag[3] = 1;
            rig.look.gFlag[0] = bitsOfFloat(0.7f);
            rig.look.gFlag[1] = bitsOfFloat(0.9f);
            // The across axis is +z, at right angles to the wind along +x; the circle's radius is
            // 1.4.
            rig.look.gFlag2[2] = bitsOfFloat(1.0f);
            rig.look.gFlag2[3] = bitsOfFloat(1.4f);
        }
        const std::vector<float> out = rig.blow();
        EXPECT_NE(out, rig.in);
        // Strands have 9 points, so at multiples of 9 the pair would join one strand's tip to the
        // next one's root.
        for (std::size_t i = 1; i < out.size() / 3; ++i)
            if (i % 9 != 0) {
                EXPECT_NEAR(segmentLength(out, int(i)), 0.25f, 1e-5f) << i;
            }
    }
}

TEST(WindKernel, OutputDoesNotDependOnThreads) {
    auto runOnce = [] {
        WindRig rig;
        // Counts run from 1 to 12, mixing strands that are copied with strands that are blown.
        for (int s = 0; s < 3000; ++s) rig.addStrand(0.013f * s, 1 + s % 12, 0.07f * (s % 17));
        rig.look.gValue[1] = 0.8f;
        rig.look.gValue[3] = 0.5f;
        return rig.blow();
    };
    setThreadCount(1);
    const std::vector<float> one = runOnce();
    setThreadCount(std::max(2u, std::thread::hardware_concurrency()));
    const std::vector<float> many = runOnce();
    setThreadCount(0);
    // Bytes are compared, so 0 against −0 counts as a difference.
    EXPECT_TRUE(std::memcmp(one.data(), many.data(), one.size() * 4) == 0);
}

}  // namespace
}  // namespace quorvane::gpu
