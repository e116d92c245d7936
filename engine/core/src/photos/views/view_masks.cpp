/*
 * Turns a photo into per-pixel hair masks and cleans them up. A rough mask comes from the colour
 * distance to the median border colour, and painted strokes become byte rasters of one kind at a
 * time. refineMask takes a mask and flag rasters of this shape, learns a hair and a backdrop
 * colour histogram, scores pixels by their log ratio, smooths the scores with boxMean5 and
 * flood-fills from the hair samples. dilateMask and erodeMask decide which pixels teach its later
 * passes. Pixels lie row by row at y * width + x, and the functions share no state beyond their
 * arguments and results.
 */
#include "photos/views/view_masks.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

namespace {

RefImage oneChannel(int32_t width, int32_t height, float value) {
    RefImage out;
    out.width = width;
    out.height = height;
    out.channels = 1;
    out.pixels.assign(std::size_t(width) * std::size_t(height), value);
    return out;
}

// Maps 0..1 to one of 16 steps: 0.5 gives 7.9995 and so bin 7. The negated test also sends NaN to
// bin 0, and values past either end are clamped before the integer conversion.
int colourBin(float value) {
    const float f = value * 15.999f;
    if (!(f >= 0.0f)) return 0;
    if (f >= 15.0f) return 15;
    return int(f);
}

}  // namespace

std::array<float, 3> estimateBackdropColor(const RefImage& image) {
    std::array<float, 3> colour{{0.0f, 0.0f, 0.0f}};
    if (!image.valid() || image.channels < 1) return colour;
    const int32_t w = image.width;
    const int32_t h = image.height;
    // The band is a fortieth of the shorter side but at least 2 pixels: a 60 × 50 photo gives 50 /
    // 40 = 1, raised to 2.
    const int32_t d = std::max(std::min(w, h) / 40, 2);
    std::vector<float> values;
    for (int32_t c = 0; c < std::min(image.channels, 3); ++c) {
        values.clear();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (x < d || x >= w - d || y < d || y >= h - d) values.push_back(image.pixels[image.index(x, y, c)]);
        if (values.empty()) continue;
        auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
        // Only the middle element has to be in its sorted place, so a full sort is not needed.
        // With an even count this picks the upper of the two middle values.
        std::nth_element(values.begin(), mid, values.end());
        colour[std::size_t(c)] = *mid;
    }
    return colour;
}

RefImage maskFromBackdrop(const RefImage& image, const std::array<float, 3>& backdrop) {
    RefImage out = oneChannel(image.width, image.height, 0.0f);
    const int32_t channels = std::min(image.channels, 3);
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            float sum = 0.0f;
            for (int32_t c = 0; c < channels; ++c) {
                const float e = image.pixels[image.index(x, y, c)] - backdrop[std::size_t(c)];
                sum += e * e;
            }
            // The distance is Euclidean over the channels together: three channels each off by
            // 0.07 give about 0.121 and pass, one channel alone off by 0.07 does not.
            if (std::sqrt(sum) > 0.12f) out.pixels[std::size_t(y) * std::size_t(image.width) + std::size_t(x)] = 1.0f;
        }
    return out;
}

std::vector<uint8_t> rasterizeMaskStrokes(const std::vector<MaskStroke>& strokes, float scale, int32_t width,
                                          int32_t height, bool include) {
    std::vector<uint8_t> raster;
    for (const MaskStroke& stroke : strokes) {
        if (stroke.include != include || stroke.points.empty()) continue;
        // Allocated at the first matching stroke, so an empty result means no such stroke.
        // refineMask checks sizes before it reads flags and takes an empty raster as no flags.
        if (raster.empty()) raster.assign(std::size_t(width) * std::size_t(height), 0);
        // A pixel centre lies at most about 0.707 from any point in its pixel, so a radius of 0.75
        // lets even the thinnest stroke mark the pixel it passes through.
        const float r = std::max(scale * stroke.radius, 0.75f);
        const float r2 = r * r;
        const std::size_t n = stroke.points.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::array<float, 2>& p = stroke.points[i];
            // The last point pairs with itself, which makes a one-point stroke a disk and redraws
            // the end cap of a longer one.
            const std::array<float, 2>& q = stroke.points[std::min(i + 1, n - 1)];
            const float ax = p[0] * scale, ay = p[1] * scale;
            const float bx = q[0] * scale, by = q[1] * scale;
            const float dx = bx - ax, dy = by - ay;
            const float dd = dx * dx + dy * dy;
            const float lowY = std::floor(std::min(ay, by) - r), highY = std::ceil(std::max(ay, by) + r);
            const float lowX = std::floor(std::min(ax, bx) - r), highX = std::ceil(std::max(ax, bx) + r);
            // Bounds stay in float until clamped, so points far off the image
            // or not finite never reach an integer conversion unbounded.
            if (!(highY >= 0.0f) || !(lowY <= float(height - 1)) || !(highX >= 0.0f) || !(lowX <= float(width - 1)))
                continue;
            const int32_t y0 = int32_t(std::max(lowY, 0.0f)), y1 = int32_t(std::min(highY, float(height - 1)));
            const int32_t x0 = int32_t(std::max(lowX, 0.0f)), x1 = int32_t(std::min(highX, float(width - 1)));
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    const float qx = float(x) + 0.5f - ax, qy = float(y) + 0.5f - ay;
                    bool set;
                    // A zero-length segment is tested as a disk, since the projection below would
                    // divide by zero.
                    if (dd == 0.0f) {
                        set = r2 >= qx * qx + qy * qy;
                    } else {
                        // t is the nearest place on the segment, clamped to its ends so that they
                        // come out round. From (2, 5.5) to (17, 5.5) with radius 1, pixel (9, 7)
                        // has its centre at (9.5, 7.5): t = 0.5, the distance is 2, and it stays
                        // unset.
                        const float t = std::min(std::max((qx * dx + qy * dy) / dd, 0.0f), 1.0f);
                        const float ex = qx - t * dx, ey = qy - t * dy;
                        set = r2 >= ex * ex + ey * ey;
                    }
                    if (set) raster[std::size_t(y) * std::size_t(width) + std::size_t(x)] = 1;
                }
        }
    }
    return raster;
}

RefImage dilateMask(const RefImage& mask, int32_t radius) {
    const int32_t w = mask.width, h = mask.height, ch = std::max(mask.channels, 1);
    RefImage out = oneChannel(w, h, 0.0f);
    // A negative radius counts as 0, which returns a copy of the first channel.
    const int32_t rho = std::max(radius, 0);
    auto at = [&](int32_t x, int32_t y) {
        return mask.pixels[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(ch)];
    };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // The search starts from the pixel itself and stops once it reaches 1, so it relies on
            // mask values not exceeding 1.
            float best = at(x, y);
            for (int32_t j = -rho; j <= rho && best < 1.0f; ++j) {
                const int32_t yy = y + j;
                if (yy < 0 || yy >= h) continue;
                for (int32_t i = -rho; i <= rho; ++i) {
                    const int32_t xx = x + i;
                    // Neighbours outside the image are skipped, so they add nothing to the
                    // maximum. With radius 2, offset (1, 1) is in the disk (2 <= 4) and (2, 2) is
                    // not (8 > 4).
                    if (xx < 0 || xx >= w || i * i + j * j > rho * rho) continue;
                    best = std::max(best, at(xx, yy));
                    if (best >= 1.0f) break;
                }
            }
            out.pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = best;
        }
    return out;
}

// The minimum over the disk, taken as one minus the maximum of the inverted mask. Since dilateMask
// skips what lies outside, the photo's edge does not eat into the mask: all ones stay all ones.
RefImage erodeMask(const RefImage& mask, int32_t radius) {
    const int32_t ch = std::max(mask.channels, 1);
    RefImage inverse = oneChannel(mask.width, mask.height, 0.0f);
    for (std::size_t i = 0; i < inverse.pixels.size(); ++i) inverse.pixels[i] = 1.0f - mask.pixels[i * std::size_t(ch)];
    RefImage grown = dilateMask(inverse, radius);
    for (float& v : grown.pixels) v = 1.0f - v;
    return grown;
}

// source and target must be different buffers: each row reads up to two rows above and below,
// which must not already hold means.
void boxMean5(const float* source, float* target, int32_t width, int32_t height) {
    const auto row = [&](std::size_t y) {
        const int32_t yi = int32_t(y);
        for (int32_t x = 0; x < width; ++x) {
            float sum = 0.0f;
            int count = 0;
            for (int32_t j = std::max(yi - 2, 0); j <= std::min(yi + 2, height - 1); ++j)
                for (int32_t i = std::max(x - 2, 0); i <= std::min(x + 2, width - 1); ++i) {
                    sum += source[std::size_t(j) * std::size_t(width) + std::size_t(i)];
                    ++count;
                }
            target[std::size_t(yi) * std::size_t(width) + std::size_t(x)] = count ? sum / float(count) : 0.0f;
        }
    };
    // Each call writes only its own row, so rows may run in any order. A negative height becomes
    // an empty range instead of a huge unsigned one.
    parallelRange(std::size_t(0), std::size_t(std::max(height, 0)), row, 8);
}

// The image needs three channels, and the seeds are in mask pixels. The result has the mask's size
// and holds only 0 and 1.
RefImage refineMask(const RefImage& image, const RefImage& mask, const std::vector<std::array<float, 2>>& seeds,
                    const std::vector<uint8_t>& background, const std::vector<uint8_t>& foreground) {
    const int32_t w = mask.width, h = mask.height;
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const int32_t mch = std::max(mask.channels, 1);
    RefImage current = oneChannel(w, h, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
        current.pixels[i] =
            (mask.pixels[i * std::size_t(mch)] >= 0.5f && !(i < background.size() && background[i])) ? 1.0f : 0.0f;

    std::vector<uint8_t> seeded(n, 0);
    for (const std::array<float, 2>& s : seeds) {
        // Written so that NaN fails too. The limit keeps the conversion, and the sums with 2
        // below, within 32 bits.
        if (!(std::fabs(s[0]) < 1e9f) || !(std::fabs(s[1]) < 1e9f)) continue;
        const int32_t sx = int32_t(s[0]), sy = int32_t(s[1]);
        for (int32_t y = std::max(sy - 2, 0); y <= std::min(sy + 2, h - 1); ++y)
            for (int32_t x = std::max(sx - 2, 0); x <= std::min(sx + 2, w - 1); ++x)
                seeded[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1;
    }

    std::vector<int> bins(n, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
            const int32_t ix = std::min(x, image.width - 1), iy = std::min(y, image.height - 1);
            // Three 4-bit steps form an index below 4096: a grey of 0.8 falls in step 12 per
            // channel, giving 12 * 256 + 12 * 16 + 12 = 3276.
            bins[i] = colourBin(image.pixels[image.index(ix, iy, 0)]) * 256 +
                      colourBin(image.pixels[image.index(ix, iy, 1)]) * 16 +
                      colourBin(image.pixels[image.index(ix, iy, 2)]);
        }

    const int32_t band = std::max(std::max(w, h) / 40, 2);
    std::vector<float> score(n), raw(n), smooth(n);
    std::vector<uint8_t> label(n), region(n);
    std::vector<std::size_t> stack;
    for (int pass = 0; pass < 3; ++pass) {
        // Growing by 2 closes small gaps before the shrink by 5, so the core lies well inside the
        // mask. Pixels between core and outer get no label from either, and their colour decides.
        const RefImage core = erodeMask(dilateMask(current, 2), 5);
        const RefImage outer = dilateMask(current, 8);
        // Every bin starts at one, with totals to match, so no logarithm below sees zero for a
        // colour that was never sampled.
        std::vector<double> hair(4096, 1.0), back(4096, 1.0);
        double hairTotal = 4096.0, backTotal = 4096.0;
        std::fill(label.begin(), label.end(), 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
                const bool inMask = current.pixels[i] >= 0.5f;
                // Hair is tested first and ends the step, so a seeded pixel counts as hair even in
                // the border band or under a background flag, and no pixel teaches both
                // histograms.
                bool hairSample = seeded[i] != 0;
                if (!hairSample) {
                    hairSample = pass == 0 ? (i < foreground.size() && foreground[i] && inMask)
                                           : (core.pixels[i] >= 0.5f && inMask);
                }
                if (hairSample) {
                    hair[std::size_t(bins[i])] += 1.0;
                    hairTotal += 1.0;
                    label[i] = 1;
                    continue;
                }
                const bool border = x < band || y < band || x >= w - band || y >= h - band;
                // The first pass takes everything outside the mask as backdrop; later ones only
                // what lies beyond the grown mask, so pixels near the edge can change sides.
                const bool backSample = (i < background.size() && background[i]) || border ||
                                        (pass == 0 ? !inMask : outer.pixels[i] < 0.5f);
                if (backSample) {
                    back[std::size_t(bins[i])] += 1.0;
                    backTotal += 1.0;
                    label[i] = 2;
                }
            }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t b = std::size_t(bins[i]);
            // With 25 hair samples in one bin, 2460 backdrop samples in another and none shared,
            // the hair colour scores ln((26 / 4121) / (1 / 6556)), about 3.7. The label then
            // shifts a sample by 2 towards its own side.
            double s = std::log(hair[b] / hairTotal) - std::log(back[b] / backTotal);
            if (label[i] == 1) s += 2.0;
            if (label[i] == 2) s -= 2.0;
            score[i] = float(std::min(std::max(s, -8.0), 8.0));
        }
        raw = score;
        boxMean5(score.data(), smooth.data(), w, h);
        boxMean5(smooth.data(), score.data(), w, h);
        // Smoothing can sink thin strands below zero, so clear hair evidence keeps at least its
        // unsmoothed score.
        for (std::size_t i = 0; i < n; ++i)
            if (raw[i] > 2.0f) score[i] = std::max(raw[i], score[i]);

        // Iterative fill: a region may span the whole photo.
        std::fill(region.begin(), region.end(), 0);
        // The fill starts only from hair samples with a positive score, so without any the mask
        // ends empty.
        stack.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (label[i] == 1 && score[i] > 0.0f) {
                region[i] = 1;
                stack.push_back(i);
            }
        while (!stack.empty()) {
            const std::size_t i = stack.back();
            stack.pop_back();
            const int32_t x = int32_t(i % std::size_t(w)), y = int32_t(i / std::size_t(w));
            const auto visit = [&](int32_t xx, int32_t yy) {
                if (xx < 0 || yy < 0 || xx >= w || yy >= h) return;
                const std::size_t j = std::size_t(yy) * std::size_t(w) + std::size_t(xx);
                if (region[j] || !(score[j] > 0.0f)) return;
                // Marked when pushed, not when popped, so a pixel enters the stack at most once.
                region[j] = 1;
                stack.push_back(j);
            };
            visit(x - 1, y);
            visit(x + 1, y);
            visit(x, y - 1);
            visit(x, y + 1);
        }
        for (std::size_t i = 0; i < n; ++i) current.pixels[i] = region[i] ? 1.0f : 0.0f;
    }
    return current;
}

}  // namespace quorvane
