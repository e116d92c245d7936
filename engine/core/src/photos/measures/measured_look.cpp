/*
 * Estimates a hair look from prepared photo views: colour, white balance, exposure, melanin, root
 * and tip colours, clumps and strays. measureLookColor builds a new look from pixels well inside
 * the hair mask, and the gains it settles on are reused for the root and tip samples, so the
 * balance must be final before those are scaled. measureLookClumps adds to a look the caller
 * passes in, taking medians of per-view measures and handing them to suggestClumps and
 * suggestStrays, which turn them into settings. Where too little can be measured, the look keeps
 * the values it had.
 */
#include <quorvane/foundation/hair_color.h>
#include <quorvane/photos/measured_look.h>
#include <quorvane/photos/photo_measures.h>

#include "photos/measures/look_rules.h"
#include "photos/views/view_visibility.h"

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

// The element at n / 2 as if sorted; 0 for none.
float medianOf(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    // nth_element reorders the list, which is why it is taken by value. For an even count this
    // picks the upper of the two middle values.
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Takes the element at floor((n - 1) q) of the sorted order, without interpolation: 201 values at
// 0.995 give index 199. Only the upper end is limited here, so q must not be negative.
float quantileOf(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    const std::size_t at = std::size_t(double(values.size() - 1) * double(q));
    auto it = values.begin() + std::ptrdiff_t(std::min(at, values.size() - 1));
    std::nth_element(values.begin(), it, values.end());
    return *it;
}

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

bool usable(const PreparedView& view) { return view.image.valid() && view.image.channels >= 3; }

// The sampling step that keeps big views affordable: 4000 × 3000 pixels give a step of 60, so
// 200000 samples. The division rounds down, so a view below 400000 pixels is read in full.
std::size_t strideOf(const PreparedView& view) {
    return std::max<std::size_t>(std::size_t(view.width) * std::size_t(view.height) / 200000, 1);
}

// Every sampled pixel of every usable view, decoded.
template <typename Body>
void forSampledPixels(const std::vector<PreparedView>& views, Body body) {
    for (const PreparedView& view : views) {
        // Only the image is checked, not the mask, so background pixels reach the body as well as
        // hair.
        if (!usable(view)) continue;
        const std::size_t n = std::size_t(view.width) * std::size_t(view.height), k = strideOf(view);
        for (std::size_t s = 0; s < n; s += k) {
            const float* p = &view.image.pixels[s * std::size_t(view.image.channels)];
            body(view, s, srgbToLinear(p[0]), srgbToLinear(p[1]), srgbToLinear(p[2]));
        }
    }
}

float& channel(Vec3f& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }
float channel(const Vec3f& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

}  // namespace

// The sRGB decoding curve. Input is clamped to 0..1 first, which keeps the power's base positive;
// 0.5 decodes to about 0.214.
float srgbToLinear(float c) {
    const double v = std::min(std::max(double(c), 0.0), 1.0);
    if (!(v > 0.04045)) return float(v / 12.92);
    return float(std::pow((v + 0.055) / 1.055, 2.4));
}

// Tries a fixed grid of 51 melanin by 21 redness values and keeps the closest displayed colour, so
// the answers are multiples of 0.02 and 0.05.
MelaninFit fitMelanin(const Vec3f& t) {
    MelaninFit best;
    double smallest = 0.0;
    bool any = false;
    const Vec3f white(1.0f, 1.0f, 1.0f);
    for (int i = 0; i <= 50; ++i)
        for (int j = 0; j <= 20; ++j) {
            const float m = float(i) / 50.0f, r = float(j) / 20.0f;
            const Vec3f d = displayHairColor(melaninColor(m, r, white));
            double error = 0.0;
            for (int c = 0; c < 3; ++c) {
                // Differences of logs make the error relative: a channel off by a factor of two
                // costs the same in dark and in light hair. The 1e-4 floor keeps the log finite
                // for black.
                const double e = std::log(std::max(channel(d, c), 1e-4f)) - std::log(std::max(channel(t, c), 1e-4f));
                error += e * e;
            }
            // The strict comparison keeps the first of equal candidates, which is the one with
            // less melanin, then less redness.
            if (!any || error < smallest) {
                any = true;
                smallest = error;
                best.melanin = m;
                best.redness = r;
            }
        }
    // The root mean square of the three log ratios; 0.1 means the channels are off by roughly 10%.
    best.error = float(std::sqrt(smallest / 3.0));
    return best;
}

MeasuredLook measureLookColor(const std::vector<PreparedView>& views, const std::vector<ReferenceGuide>& guides,
                              const ReferenceGuideSettings& settings) {
    MeasuredLook look;
    std::vector<float> R, G, B, Y;
    for (const PreparedView& view : views) {
        if (!usable(view) || !view.mask.valid()) continue;
        const int32_t w = view.width, h = view.height;
        const std::size_t n = std::size_t(w) * std::size_t(h), k = strideOf(view);
        const int32_t mch = view.mask.channels;
        const auto hair = [&](int32_t x, int32_t y) {
            return view.mask.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(mch)] >= 0.5f;
        };
        for (std::size_t s = 0; s < n; s += k) {
            const int32_t x = int32_t(s % std::size_t(w)), y = int32_t(s / std::size_t(w));
            // The four neighbours are read next, so the outermost pixels are left out. Asking that
            // they are hair too keeps mixed pixels at the mask's edge out of the colour.
            if (x < 1 || y < 1 || x + 1 >= w || y + 1 >= h) continue;
            if (!hair(x, y) || !hair(x - 1, y) || !hair(x + 1, y) || !hair(x, y - 1) || !hair(x, y + 1)) continue;
            const float* p = &view.image.pixels[s * std::size_t(view.image.channels)];
            const float r = srgbToLinear(p[0]), g = srgbToLinear(p[1]), b = srgbToLinear(p[2]);
            R.push_back(r);
            G.push_back(g);
            B.push_back(b);
            Y.push_back(rec709Luminance(r, g, b));
        }
    }
    look.samples = int32_t(std::min<std::size_t>(R.size(), std::size_t(INT32_MAX)));
    // Without samples the look goes back with its defaults and measured unset; the medians and
    // means below need at least one value.
    if (R.empty()) return look;
    look.measured = true;

    // The estimated colour of the light. It stays neutral for modes that set nothing, and the
    // gains then come out as 1.
    Vec3f e(1.0f, 1.0f, 1.0f);
    const LookBalance mode = settings.look_balance;
    if (mode == LookBalance::Highlights || mode == LookBalance::Auto) {
        std::vector<std::size_t> candidates;
        // Pixels near clipping have lost their tint, so they are passed over unless the hair has
        // nothing darker.
        for (std::size_t i = 0; i < R.size(); ++i)
            if (std::max({R[i], G[i], B[i]}) < 0.9f) candidates.push_back(i);
        if (candidates.empty())
            for (std::size_t i = 0; i < R.size(); ++i) candidates.push_back(i);
        // The brightest 2% by luminance, at least one: 1000 candidates give 20. nth_element moves
        // those k to the front in no particular order, which is enough for the medians.
        const std::size_t k = std::max<std::size_t>(candidates.size() / 50, 1);
        std::nth_element(candidates.begin(), candidates.begin() + std::ptrdiff_t(k - 1), candidates.end(),
                         [&](std::size_t a, std::size_t b) { return Y[a] > Y[b]; });
        std::vector<float> cr, cg, cb;
        for (std::size_t i = 0; i < k; ++i) {
            cr.push_back(R[candidates[i]]);
            cg.push_back(G[candidates[i]]);
            cb.push_back(B[candidates[i]]);
        }
        e = Vec3f(std::max(medianOf(cr), 1e-4f), std::max(medianOf(cg), 1e-4f), std::max(medianOf(cb), 1e-4f));
        // A spread above 1.6 is taken as the hair's own colour rather than the light's, so Auto
        // then leaves the photo unbalanced.
        if (mode == LookBalance::Auto && std::max({e.x, e.y, e.z}) > 1.6f * std::min({e.x, e.y, e.z}))
            e = Vec3f(1.0f, 1.0f, 1.0f);
    } else if (mode == LookBalance::Gray) {
        // A sixth-power mean per channel over whole pictures, which leans towards bright pixels.
        // Nearly black and nearly clipped pixels are skipped; if none remain, the estimate stays
        // neutral.
        double sum[3] = {0, 0, 0};
        std::size_t count = 0;
        forSampledPixels(views, [&](const PreparedView&, std::size_t, float r, float g, float b) {
            const float m = std::max({0.0f, r, g, b});
            if (m < 0.01f || m > 0.98f) return;
            sum[0] += std::pow(double(r), 6.0);
            sum[1] += std::pow(double(g), 6.0);
            sum[2] += std::pow(double(b), 6.0);
            ++count;
        });
        if (count > 0)
            for (int c = 0; c < 3; ++c) channel(e, c) = float(std::pow(sum[c] / double(count), 1.0 / 6.0));
    }
    // Dividing the mean by each channel turns the estimated light grey while holding its average:
    // (0.6, 0.5, 0.4) has mean 0.5 and gains 0.83, 1 and 1.25.
    const float mean = (e.x + e.y + e.z) / 3.0f;
    Vec3f gain;
    for (int c = 0; c < 3; ++c) channel(gain, c) = mean / std::max(channel(e, c), 1e-4f);

    if (settings.look_exposure) {
        std::vector<float> balanced;
        forSampledPixels(views, [&](const PreparedView&, std::size_t, float r, float g, float b) {
            balanced.push_back(0.2126f * r * gain.x + 0.7152f * g * gain.y + 0.0722f * b * gain.z);
        });
        if (!balanced.empty()) {
            // The exposure lifts the 99.5th percentile of balanced luminance to 1. It only
            // brightens, by at most 4: a percentile of 0.5 gives 2, while 0.1 would give 10 and is
            // capped.
            const float p = std::max(quantileOf(std::move(balanced), 0.995f), 1e-4f);
            look.exposure = clampf(1.0f / p, 1.0f, 4.0f);
        }
    }
    // From here the gain carries the exposure too, so the stored white_balance is the product of
    // both.
    gain = gain * look.exposure;

    // The quantile is taken per channel, so the three values may come from different pixels.
    const float q = clampf(settings.look_quantile, 0.0f, 1.0f);
    look.appearance =
        Vec3f(clampf(quantileOf(R, q) * gain.x, 1e-4f, 1.0f), clampf(quantileOf(G, q) * gain.y, 1e-4f, 1.0f),
              clampf(quantileOf(B, q) * gain.z, 1e-4f, 1.0f));
    // In Auto, an appearance still bluer than it is red is forced to grey: (0.2, 0.25, 0.3)
    // becomes 0.25 throughout. The gain changes with it, so that the root and tip colours scaled
    // below stay consistent.
    if (mode == LookBalance::Auto && look.appearance.z > 1.05f * look.appearance.x) {
        const float m = (look.appearance.x + look.appearance.y + look.appearance.z) / 3.0f;
        for (int c = 0; c < 3; ++c) {
            channel(gain, c) *= m / std::max(channel(look.appearance, c), 1e-4f);
            channel(look.appearance, c) = m;
        }
    }
    look.white_balance = gain;

    double sy = 0.0, syy = 0.0;
    for (float y : Y) {
        sy += y;
        syy += double(y) * y;
    }
    const double mu = sy / double(Y.size());
    // Rounding can push the variance of nearly equal values just below zero, which would make the
    // square root NaN.
    const double variance = std::max(syy / double(Y.size()) - mu * mu, 0.0);
    // Deviation over mean, taken before the gains: a common brightness factor cancels out of this
    // ratio.
    look.value_randomness = mu > 1e-6 ? float(std::sqrt(variance) / mu) : 0.0f;

    look.base_color = hairBaseOfAppearance(look.appearance);
    MelaninFit fit = fitMelanin(look.appearance);
    look.melanin = fit.melanin;
    look.redness = fit.redness;
    look.melanin_error = fit.error;

    std::vector<float> rootLists[3], tipLists[3];
    for (const ReferenceGuide& guide : guides) {
        const std::size_t n = guide.points.size();
        if (n < 2) continue;
        // Starts at 1, so the guide's first point is never sampled. With 7 points, 1 and 2 count
        // as root and 4 to 6 as tip; with 2 points there is only a tip.
        for (std::size_t i = 1; i < n; ++i) {
            const float t = float(i) / float(n - 1);
            const bool root = t <= 1.0f / 3.0f, tip = t >= 2.0f / 3.0f;
            if (!root && !tip) continue;
            for (const PreparedView& view : views) {
                if (!usable(view)) continue;
                ViewPixel at;
                if (!visibleIn(view, guide.points[i], at)) continue;
                if (sampleImage(view.mask, float(at.u), float(at.v), 0) < 0.5f) continue;
                // The channels are pushed together, so the three lists keep equal lengths and
                // checking list 0 is enough later. A point seen in several views counts once per
                // view.
                for (int c = 0; c < 3; ++c)
                    (root ? rootLists : tipLists)[c].push_back(
                        srgbToLinear(sampleImage(view.image, float(at.u), float(at.v), c)));
            }
        }
    }
    // An empty list has median 0, so an end that was never seen is reported as black.
    for (int c = 0; c < 3; ++c) {
        channel(look.root_appearance, c) = medianOf(rootLists[c]) * channel(gain, c);
        channel(look.tip_appearance, c) = medianOf(tipLists[c]) * channel(gain, c);
    }
    if (!rootLists[0].empty() && !tipLists[0].empty()) {
        const Vec3f& ra = look.root_appearance;
        const Vec3f& ta = look.tip_appearance;
        const float lr = rec709Luminance(ra.x, ra.y, ra.z), lt = rec709Luminance(ta.x, ta.y, ta.z);
        const float s = lr > 1e-4f && lt > 1e-4f ? std::fabs(std::log(lt / lr)) : 0.0f;
        // A log ratio of 0.25 is a brightness factor of about 1.28; smaller changes are not
        // treated as a root-to-tip gradient.
        if (s > 0.25f) {
            const Vec3f rb = hairBaseOfAppearance(ra), tb = hairBaseOfAppearance(ta);
            Vec3f d, e2;
            // Extends the line through the two measured bases to both ends of the strand. Bases
            // 0.2 and 0.6 give d = 0.1 and e2 = 0.7, which puts the measurements at 1/6 and 5/6 of
            // the way, the middles of the root and tip thirds.
            for (int c = 0; c < 3; ++c) {
                channel(d, c) = clampf((5.0f * channel(rb, c) - channel(tb, c)) * 0.25f, 1e-4f, 1.0f);
                channel(e2, c) = clampf(channel(d, c) + 1.2f * (channel(tb, c) - channel(d, c)), 1e-4f, 1.0f);
            }
            look.tip_strength = clampf(s / 1.6f, 0.05f, 1.0f);
            // Solves for the colour that, mixed into d by tip_strength, gives e2: with 0.1, 0.7
            // and strength 0.8 it is 0.85. The division holds up because s above 0.25 makes the
            // strength at least 0.15. Where the clamp to 1 acts, the mix falls short of e2.
            for (int c = 0; c < 3; ++c)
                channel(look.tip_color, c) =
                    clampf(channel(d, c) + (channel(e2, c) - channel(d, c)) / look.tip_strength, 0.0f, 1.0f);
            // The melanin now has to describe the root end d, not the overall appearance, so the
            // earlier fit is replaced.
            fit = fitMelanin(displayHairColor(d));
            look.melanin = fit.melanin;
            look.redness = fit.redness;
            look.melanin_error = fit.error;
        }
    }
    return look;
}

// Needs clump_spacing above 0, because it divides by it; measureLookClumps checks this first. The
// curl radius counts only for curly looks.
void suggestClumps(MeasuredLook& look) {
    const float g = look.curly ? look.curl_radius : 0.0f, c = look.clump_spacing;
    // The curl takes up part of the spacing, but never more than half. The size is then held
    // between 0.3 and 2 times the remainder: spacing 3 without curl gives (3 - 0.9) / 0.49 = 4.29,
    // inside 0.9..6.
    const float U = std::max(0.5f * c, c - 0.4f * g);
    const float V = (U - 0.9f) / 0.49f;
    look.clump_size = V > 2.0f * U ? 2.0f * U : (V < 0.3f * U ? 0.3f * U : V);
    const float X = look.clump_contrast / (1.9f * g / c + 1.0f) * 4.66f - 0.065f;
    look.clump_strength = X > 1.0f ? 1.0f : (X < 0.1f ? 0.1f : X);
}

// Below a contrast of 0.08 the flyaway share keeps its earlier value, and curly or short hair
// likewise leaves frizz_fraction alone.
void suggestStrays(MeasuredLook& look, float strayContrast, bool shortHair) {
    if (strayContrast >= 0.08f)
        look.flyaway_fraction = clampf((look.stray_density - 0.5f) * 0.111f * (look.curly ? 0.3f : 1.0f), 0.0f, 0.3f);
    if (!look.curly && !shortHair) look.frizz_fraction = clampf((look.cross_share - 0.05f) * 0.94f, 0.0f, 0.6f);
    // Tiny shares are dropped to zero whichever branch ran, so a frizz share needs a cross_share
    // above about 0.082.
    if (look.flyaway_fraction < 0.01f) look.flyaway_fraction = 0.0f;
    if (look.frizz_fraction < 0.03f) look.frizz_fraction = 0.0f;
}

// Reads curly and curl_radius from the look, so the caller has to set them before the call.
void measureLookClumps(const std::vector<PreparedView>& views, float maxLength, bool shortHair, MeasuredLook& look) {
    std::vector<float> periodic, contrasts, spreads, coherent, spacings, peaks, densities, crosses, strayContrasts;
    for (const PreparedView& view : views) {
        // The negated comparisons also turn away NaN, which a plain "<= 0" test would let through.
        if (!usable(view) || !view.field || !view.flow || !(view.medianDepth > 0.0f) || !(view.camera.focalPx > 0.0))
            continue;
        // Scene units covered by one pixel at the median depth. Depth 5 and focal length 100 give
        // 0.05, so a spacing of 12 pixels is 0.6 units.
        const float b = float(view.medianDepth / view.camera.focalPx);
        RefImage luminance;
        luminance.width = view.image.width;
        luminance.height = view.image.height;
        luminance.channels = 1;
        const std::size_t n = std::size_t(luminance.width) * std::size_t(luminance.height);
        luminance.pixels.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const float* p = &view.image.pixels[i * std::size_t(view.image.channels)];
            luminance.pixels[i] = rec709Luminance(srgbToLinear(p[0]), srgbToLinear(p[1]), srgbToLinear(p[2]));
        }
        const ClumpMeasures c = measureClumps(luminance, *view.flow, view.mask);
        if (c.profiles >= 10) {
            periodic.push_back(c.periodic_share);
            contrasts.push_back(c.contrast);
            spreads.push_back(c.strand_spread);
            coherent.push_back(c.coherent_spread);
            // A view can show contrast without a repeat, so these two lists may be shorter than
            // the others, or empty.
            if (c.spacing_px > 0.0f) {
                spacings.push_back(c.spacing_px * b);
                peaks.push_back(c.clump_peak);
            }
        }
        RefImage region;
        region.width = view.width;
        region.height = view.height;
        region.channels = 1;
        const std::size_t m = std::size_t(view.width) * std::size_t(view.height);
        region.pixels.assign(m, 0.0f);
        // The longest hair in pixels with 15% to spare: length 1 at 0.05 units per pixel reaches
        // 23 pixels. Strays are looked for only within this distance of the scalp and where the
        // depth is infinite.
        const float reach = maxLength * 1.15f / b;
        // The extra bounds leave the region at 0 wherever the distance or depth list is too short.
        for (std::size_t i = 0; i < m && i < view.scalpDistance.size() && i < view.depth.size(); ++i)
            if (reach >= view.scalpDistance[i] && std::isinf(view.depth[i])) region.pixels[i] = 1.0f;
        const StrayMeasures s = measureStrays(greyImage(view.image), *view.flow, view.mask, region, nullptr);
        if (s.outline_px > 0.0f) {
            densities.push_back(s.stray_density);
            crosses.push_back(s.cross_share);
            strayContrasts.push_back(s.contrast);
        }
    }
    if (!contrasts.empty()) {
        look.clump_contrast = medianOf(contrasts);
        look.strand_spread = medianOf(spreads);
        look.coherent_spread = medianOf(coherent);
        look.clump_regularity = medianOf(peaks);
        look.clump_spacing = medianOf(spacings);
        const float P = medianOf(periodic);
        // With no repeats found the median spacing is 0, which ends in the unclumped branch and
        // keeps suggestClumps from dividing by zero.
        if (P > 0.2f && look.clump_spacing > 0.0f && !shortHair) {
            look.clumped = true;
            suggestClumps(look);
        } else {
            look.clumped = false;
        }
    }
    if (!densities.empty()) {
        look.stray_density = medianOf(densities);
        look.cross_share = medianOf(crosses);
        suggestStrays(look, medianOf(strayContrasts), shortHair);
    }
}

}  // namespace quorvane
