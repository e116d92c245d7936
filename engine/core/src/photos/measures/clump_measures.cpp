/*
 * Measures how hair clumps in a photo from log-luminance profiles taken across the flow at a grid
 * of points. Each profile is split into a strand-scale residue and a slower band whose repeat
 * gives the clump spacing. measureClumps reports medians over the profiles, while clumpProfile
 * returns a single one by the same walk. Positions are in pixels of the orientation field
 * throughout.
 */
#include <quorvane/photos/photo_measures.h>

#include "photos/measures/measure_filters.h"
#include "photos/field/orientation_filters.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

struct GridSizes {
    int32_t step = 6;
    int32_t halfLength = 32;
};

// Integer division with lower limits: a longest side of 1000 gives step 20 and half length 100,
// and 300 gives 6 and 32.
GridSizes gridSizes(int32_t W, int32_t H) {
    const int32_t big = std::max(W, H);
    GridSizes g;
    g.step = big / 48 >= 7 ? big / 48 : 6;
    g.halfLength = big / 10 >= 33 ? big / 10 : 32;
    return g;
}

// Rescales from field to luminance pixels, as the two images may differ in size. In logs an
// overall brightness factor becomes a constant offset; the floor keeps black pixels finite.
float logLuminance(const RefImage& Y, int32_t W, int32_t H, float x, float y) {
    const float v = sampleImage(Y, x * float(Y.width) / float(W), y * float(Y.height) / float(H), 0);
    return std::log(std::max(v, 0.001f));
}

bool usable(const RefImage& mask, int32_t W, int32_t H, float x, float y) {
    return x >= 0.0f && y >= 0.0f && x < float(W) && y < float(H) && insideMask(mask, W, H, x, y);
}

// The profile at a grid point and its direction; false when the point is not used.
bool profileAt(const RefImage& Y, const OrientationField& F, const RefImage& mask, int32_t x, int32_t y,
               std::vector<float>& profile, int32_t& before, float& c, float& s) {
    const int32_t W = F.width;
    const int32_t H = F.height;
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    float strength = 0.0f;
    // The negated comparison also rejects a NaN strength.
    if (!insideMask(mask, W, H, px, py) || !F.sample(px, py, c, s, strength) || !(strength >= 0.1f)) return false;
    const int32_t L = gridSizes(W, H).halfLength;
    std::vector<float> sides[2];
    for (int side = 0; side < 2; ++side) {
        const float sigma = side == 0 ? -1.0f : 1.0f;
        for (int32_t j = 1; j <= L; ++j) {
            const float qx = px - sigma * float(j) * s;
            const float qy = py + sigma * float(j) * c;
            // Stops at the first unusable pixel instead of skipping it, so the samples stay
            // contiguous and one pixel apart.
            if (!usable(mask, W, H, qx, qy)) break;
            sides[side].push_back(logLuminance(Y, W, H, qx, qy));
        }
    }
    // The first side was gathered outwards, so it is reversed. With before = 3, entry 0 is offset
    // -3 and entry 3 is the grid point itself.
    profile.assign(sides[0].rbegin(), sides[0].rend());
    profile.push_back(logLuminance(Y, W, H, px, py));
    profile.insert(profile.end(), sides[1].begin(), sides[1].end());
    before = int32_t(sides[0].size());
    return true;
}

}  // namespace

namespace detail {

std::vector<float> clumpProfile(const RefImage& luminance, const OrientationField& flow, const RefImage& mask,
                                int32_t x, int32_t y) {
    std::vector<float> profile;
    int32_t before = 0;
    float c = 0.0f, s = 0.0f;
    if (!luminance.valid() || flow.width < 1 || flow.height < 1) return profile;
    if (!profileAt(luminance, flow, mask, x, y, profile, before, c, s)) profile.clear();
    return profile;
}

}  // namespace detail

ClumpMeasures measureClumps(const RefImage& Y, const OrientationField& F, const RefImage& mask) {
    ClumpMeasures out;
    const int32_t W = F.width;
    const int32_t H = F.height;
    if (!Y.valid() || W < 1 || H < 1) return out;
    const int32_t g = gridSizes(W, H).step;
    std::vector<float> strand, coherent, contrast, spacing, peak;
    std::vector<float> profile;
    for (int32_t y = g / 2; y < H; y += g)
        for (int32_t x = g / 2; x < W; x += g) {
            int32_t before = 0;
            float c = 0.0f, s = 0.0f;
            if (!profileAt(Y, F, mask, x, y, profile, before, c, s)) continue;
            // A full profile has at least 65 samples; those cut below 40 by the mask are left out
            // of every measure.
            if (profile.size() < 40) continue;
            ++out.profiles;
            const std::vector<float> s1 = smoothProfile(profile, 1.5f);
            std::vector<float> r(profile.size());
            // What smoothing removes is the strand-scale detail.
            for (std::size_t i = 0; i < r.size(); ++i) r[i] = profile[i] - s1[i];
            strand.push_back(populationDeviation(r));

            // The same offsets 6 pixels along the strands: what of the strand
            // scale persists there.
            std::vector<float> second;
            const float bx = float(x) + 0.5f + 6.0f * c;
            const float by = float(y) + 0.5f + 6.0f * s;
            // Starts at the same offset as the profile, so second[k] pairs with r[k] even if the
            // walk ends early.
            for (int32_t k = -before; k < int32_t(profile.size()) - before; ++k) {
                const float qx = bx - float(k) * s;
                const float qy = by + float(k) * c;
                if (!usable(mask, W, H, qx, qy)) break;
                second.push_back(logLuminance(Y, W, H, qx, qy));
            }
            if (second.empty()) {
                // Counted as zero persistence, so the point still weighs in the median.
                coherent.push_back(0.0f);
            } else {
                const std::vector<float> s2 = smoothProfile(second, 1.5f);
                double cov = 0.0;
                for (std::size_t k = 0; k < second.size(); ++k) cov += double(second[k] - s2[k]) * double(r[k]);
                cov /= double(second.size());
                // Negative covariance counts as none. The root brings the value back to the units
                // of strand_spread.
                coherent.push_back(float(std::sqrt(std::max(cov, 0.0))));
            }

            // Band-pass: more than a strand, less than a sixth of the profile.
            std::vector<float> b = s1;
            detrend(b);
            // 65 samples give a sigma of about 10.8; 40 would give 6.7 and are raised to 8.
            const std::vector<float> slow = smoothProfile(b, std::max(float(profile.size()) / 6.0f, 8.0f));
            for (std::size_t i = 0; i < b.size(); ++i) b[i] -= slow[i];
            contrast.push_back(populationDeviation(b));
            const std::pair<int32_t, float> repeat = autocorrelationPeak(b, 4);
            // Profiles without a clear repeat add no spacing but stay in the total: 30 repeats
            // among 40 profiles make a periodic_share of 0.75.
            if (repeat.first > 0 && repeat.second > 0.1f) {
                spacing.push_back(float(repeat.first));
                peak.push_back(repeat.second);
            }
        }
    out.periodic_share = out.profiles ? float(spacing.size()) / float(out.profiles) : 0.0f;
    out.spacing_px = medianOf(spacing);
    out.contrast = medianOf(contrast);
    out.strand_spread = medianOf(strand);
    out.clump_peak = medianOf(peak);
    out.coherent_spread = medianOf(coherent);
    return out;
}

// Coverage of 0.97 or more gives 1, and half of that, 0.485, gives 0.25.
float densityOfCoverage(float coverage) {
    const float x = std::clamp(coverage / 0.97f, 0.0f, 1.0f);
    return std::clamp(x * x, 0.0f, 1.0f);
}

}  // namespace quorvane
