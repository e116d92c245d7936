// The line coverage library's GPU text run on the driver (llvmpipe here) over
// a table of inputs, against the host forms: integer words equal, floats to
// rounding.

#if QUORVANE_HAIR_SHADING_GL

#include "gl_compute_probe.h"
#include "line_coverage.h"
#include "line_coverage_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvane::maya {
namespace {

// Words per input row. It equals the 16 words per invocation that run() assumes by default, so the
// call below passes no count.
constexpr int kIn = 16;
// Words per result row, the last one always zero; the shader text has both strides as literals.
constexpr int kOut = 12;

// Each invocation reads one 16-word row and writes one 12-word row, calling every library function
// once. The guard uses the buffer's length: with 512 rows, index 512 would start at word 8192,
// which is the length, and returns. The words are read in the order of Row's fields.
const char* const probeMain = R"(
layout(std430, binding = 0) readonly buffer Rows { uint rows[]; };
layout(std430, binding = 1) buffer Results { uint results[]; };
layout(local_size_x = 64) in;
float word(uint at) { return uintBitsToFloat(rows[at]); }
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (16u * i >= uint(rows.length())) return;
    uint b = 16u * i;
    uint o = 12u * i;
    uint strand = rows[b];
    float u = word(b + 1u);
    float perPixel = word(b + 2u);
    int samples = int(rows[b + 3u]);
    uvec3 h = linePcg3d(uvec3(strand, rows[b + 3u], rows[b + 4u]));
    results[o] = h.x;
    results[o + 1u] = h.y;
    results[o + 2u] = h.z;
    results[o + 3u] = floatBitsToUint(lineStretchHash(strand, u, floor(word(b + 5u))));
    results[o + 4u] = floatBitsToUint(lineLevelThreshold(strand, u, word(b + 5u)));
    results[o + 5u] = floatBitsToUint(lineStretchThreshold(strand, u, perPixel));
    results[o + 6u] = floatBitsToUint(lineThreshold(strand, u, perPixel, samples));
    results[o + 7u] = floatBitsToUint(lineKeepShare(word(b + 6u), word(b + 7u)));
    results[o + 8u] = lineSampleMask(word(b + 6u), word(b + 8u), strand, samples);
    vec2 c = lineCoverageOf(word(b + 9u), word(b + 10u), word(b + 11u), word(b + 12u), word(b + 13u), word(b + 14u),
                            word(b + 15u));
    results[o + 9u] = floatBitsToUint(c.x);
    results[o + 10u] = floatBitsToUint(c.y);
    results[o + 11u] = 0u;
}
)";

uint32_t bits(float f) { return wordOf(f); }
float value(uint32_t w) { return floatOf(w); }

// Sixteen fields in the order in which the test packs them and probeMain reads them; a field added
// or moved here has to change in all three places.
struct Row {
    uint32_t strand;
    float u, perPixel;
    int32_t samples;
    uint32_t extra;
    float level, c, own, t, width, w, widthScale, pixelScale, coverageFloor, density, lod;
};

// Inputs over the ranges the strand shaders see, with the edges the
// functions branch on (no widths, behind the eye, 1 and 32 samples, level
// blends near a whole level, coverage at 0 and 1).
std::vector<Row> rows() {
    // The number of draws per row varies, because the edge rows below skip some calls to next();
    // changing one edge condition therefore shifts the random inputs of all later rows.
    std::vector<Row> out;
    ProbeNumbers next(0x2545F491u);
    const int sampleCounts[] = {0, 1, 2, 4, 8, 16, 32, 40};
    for (int i = 0; i < 512; ++i) {
        Row r{};
        // word() reads the generator's state without advancing it. The product wraps modulo 2^32,
        // so strand numbers cover the whole 32-bit range and not just small values.
        r.strand = next.word() * 2654435761u + uint32_t(i);
        r.u = next();
        // Away from exact powers of two, where the driver's log2 may land a
        // level on the other side of a whole number.
        r.perPixel = std::ldexp(0.3f + 0.35f * next(), -int(i % 14));
        // 0 and 40 lie outside the range 1 to 32, so the comparison also covers how both forms
        // treat counts beyond it.
        r.samples = sampleCounts[i % 8];
        r.extra = uint32_t(i) * 977u;
        // Runs from -2 to just under 10, so the floor taken for the stretch hash also sees
        // negative levels.
        r.level = 12.0f * next() - 2.0f;
        // The test for 17 comes first: row 0 and row 323, which are multiples of both 17 and 19,
        // get full coverage, not zero.
        r.c = i % 17 == 0 ? 1.0f : i % 19 == 0 ? 0.0f : next();
        r.own = next() * 0.6f;
        // Starts at 1e-6 and not at zero, the same lower limit that the card pixel stage puts on
        // its noise before it calls lineSampleMask.
        r.t = 1e-6f + next() * (1.0f - 1e-6f);
        // Every 23rd row has a negative width, the no-width case; the others lie between 0 and
        // 0.02.
        r.width = i % 23 == 0 ? -1.0f : 0.02f * next();
        // Every 29th row has a negative w, a point behind the eye; the others run from 0.5 to
        // 20.5.
        r.w = i % 29 == 0 ? -0.5f : 0.5f + 20.0f * next();
        r.widthScale = 0.5f + next();
        r.pixelScale = 500.0f + 1000.0f * next();
        r.coverageFloor = 0.01f * next();
        r.density = (i % 3 == 0) ? 1.0f : next();
        // Cycles through 0, 1, 2 and 3. Density is exactly 1 on every third row, so the pairs of
        // the two repeat every 12 rows.
        r.lod = float(i % 4 == 0 ? 0 : i % 4);
        out.push_back(r);
    }
    return out;
}

// Packs the table into words, runs the library's GLSL text over it once, then calls the host
// functions with the same inputs and compares row by row. Without a usable context it skips
// instead of failing.
TEST(LineCoverageGpu, TheGlslLibraryComputesTheHostForms) {
    GlComputeProbe probe;
    if (!probe.ready()) GTEST_SKIP() << probe.why();
    const std::vector<Row> table = rows();
    std::vector<uint32_t> in;
    for (const Row& r : table) {
        // Integers go in as they are and floats as their bits, so no value is converted on the way
        // to the shader.
        const uint32_t words[kIn] = {r.strand,
                                     bits(r.u),
                                     bits(r.perPixel),
                                     uint32_t(r.samples),
                                     r.extra,
                                     bits(r.level),
                                     bits(r.c),
                                     bits(r.own),
                                     bits(r.t),
                                     bits(r.width),
                                     bits(r.w),
                                     bits(r.widthScale),
                                     bits(r.pixelScale),
                                     bits(r.coverageFloor),
                                     bits(r.density),
                                     bits(r.lod)};
        in.insert(in.end(), words, words + kIn);
    }
    // #version has to be the first thing in the source, and the library has to come before the
    // main that calls it.
    const std::string source = "#version 430\n" + lineCoverageSource(false) + probeMain;
    std::vector<uint32_t> out;
    // With no count given, run() takes 8192 / 16 = 512 invocations, which is eight full groups.
    ASSERT_TRUE(probe.run(source, in, table.size() * kOut, out)) << probe.why();

    // The tolerance is absolute up to a magnitude of 1 and grows with the GPU value above it: at
    // 100, a tolerance of 1e-5 allows 0.001. A NaN on either side makes the comparison false, so
    // it counts as a mismatch.
    auto near = [](float a, float b, float tolerance) {
        return std::fabs(a - b) <= tolerance * std::max(1.0f, std::fabs(a));
    };
    int failures = 0;
    // Counts failing rows, not single values, and stops after ten.
    for (std::size_t i = 0; i < table.size() && failures < 10; ++i) {
        const Row& r = table[i];
        const uint32_t* g = &out[i * kOut];
        // The three inputs must stay in the order of the shader's uvec3: strand, sample count,
        // extra.
        const LineWords h = linePcg3d({r.strand, uint32_t(r.samples), r.extra});
        const auto cov = lineCoverageOf(r.width, r.w, r.widthScale, r.pixelScale, r.coverageFloor, r.density, r.lod);
        // Hash words, the stretch hash and the sample mask must agree bit for bit, since one
        // different bit there would pick other samples. The thresholds and coverage go through
        // float functions that drivers round differently, so they get a small tolerance.
        const bool same = g[0] == h.x && g[1] == h.y && g[2] == h.z &&
                          g[3] == bits(lineStretchHash(r.strand, r.u, std::floor(r.level))) &&
                          near(value(g[4]), lineLevelThreshold(r.strand, r.u, r.level), 1e-5f) &&
                          near(value(g[5]), lineStretchThreshold(r.strand, r.u, r.perPixel), 1e-5f) &&
                          near(value(g[6]), lineThreshold(r.strand, r.u, r.perPixel, r.samples), 1e-5f) &&
                          near(value(g[7]), lineKeepShare(r.c, r.own), 1e-6f) &&
                          g[8] == lineSampleMask(r.c, r.t, r.strand, r.samples) &&
                          near(value(g[9]), cov.first, 1e-5f) && near(value(g[10]), cov.second, 1e-6f);
        if (!same) {
            ++failures;
            // Prints only the first hash word of each side. When all printed values look equal,
            // the difference is in the other two words or in digits the stream rounds away.
            ADD_FAILURE() << "row " << i << ": GPU " << g[0] << " " << value(g[3]) << " " << value(g[4]) << " "
                          << value(g[5]) << " " << value(g[6]) << " " << value(g[7]) << " " << g[8] << " "
                          << value(g[9]) << " " << value(g[10]) << "; host " << h.x << " "
                          << lineStretchHash(r.strand, r.u, std::floor(r.level)) << " "
                          << lineLevelThreshold(r.strand, r.u, r.level) << " "
                          << lineStretchThreshold(r.strand, r.u, r.perPixel) << " "
                          << lineThreshold(r.strand, r.u, r.perPixel, r.samples) << " " << lineKeepShare(r.c, r.own)
                          << " " << lineSampleMask(r.c, r.t, r.strand, r.samples) << " " << cov.first << " "
                          << cov.second;
        }
    }
}

}  // namespace
}  // namespace quorvane::maya

#endif
