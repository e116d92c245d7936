/*
 * Computes a strand direction, a confidence and a doubled-angle vector for the pixels of a photo.
 * Settings are checked first, then a one-channel grey image goes through the filter bank, and the
 * raw strengths are scaled by quantiles taken over the hair. Edge fade, weak-pixel fill and
 * smoothing follow in that order, working in place on one OrientationField. Backdrop pixels are
 * left out of the scaling.
 */
#include <quorvane/photos/orientation_field.h>

#include "photos/field/orientation_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Allowed on any image: the default wavelength.
constexpr double kSmallWavelength = 4.0;

// 1 where the (stretched) mask is hair; all 1 without a mask.
std::vector<uint8_t> hairBytesOf(const RefImage& mask, int32_t W, int32_t H) { return maskBytes(mask, W, H); }

// Scales confidence and vector from nothing at the hair's border up to full strength fade * lambda
// pixels further in. The distance comes from two sweeps with steps of 1 and 1.4142. The span
// divides below, so fade and lambda must be positive; the caller skips this step when the fade is
// not.
void edgeFade(OrientationField& f, const std::vector<uint8_t>& hair, float fade, float lambda) {
    const int32_t W = f.width;
    const int32_t H = f.height;
    const std::size_t Ws = std::size_t(W);
    std::vector<float> D(hair.size());
    // Backdrop starts at distance 0 and hair at a value larger than real distances, which the
    // sweeps lower.
    for (std::size_t i = 0; i < hair.size(); ++i) D[i] = hair[i] ? 1e9f : 0.0f;
    auto at = [&](int32_t x, int32_t y) -> float& { return D[std::size_t(y) * Ws + std::size_t(x)]; };
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            float d = at(x, y);
            if (x > 0) d = std::min(d, at(x - 1, y) + 1.0f);
            if (y > 0) {
                d = std::min(d, at(x, y - 1) + 1.0f);
                if (x > 0) d = std::min(d, at(x - 1, y - 1) + 1.4142f);
                if (x + 1 < W) d = std::min(d, at(x + 1, y - 1) + 1.4142f);
            }
            at(x, y) = d;
        }
    // The first sweep only knows neighbours above and to the left. This reverse sweep brings in
    // the backdrop below and to the right.
    for (int32_t y = H - 1; y >= 0; --y)
        for (int32_t x = W - 1; x >= 0; --x) {
            float d = at(x, y);
            if (x + 1 < W) d = std::min(d, at(x + 1, y) + 1.0f);
            if (y + 1 < H) {
                d = std::min(d, at(x, y + 1) + 1.0f);
                if (x + 1 < W) d = std::min(d, at(x + 1, y + 1) + 1.4142f);
                if (x > 0) d = std::min(d, at(x - 1, y + 1) + 1.4142f);
            }
            at(x, y) = d;
        }
    const float span = fade * lambda;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y) * Ws + std::size_t(x);
            if (!hair[p]) continue;
            // The image edge counts as a border too: a pixel in column 0 gets 1 here, however far
            // the backdrop is.
            const float border = float(std::min(std::min(x + 1, y + 1), std::min(W - x, H - y)));
            const float d = std::min(D[p], border);
            // With a span of 4, a distance of 1 gives 0, 2 gives 0.25 and 5 or more gives 1.
            const float k = std::clamp((d - 1.0f) / span, 0.0f, 1.0f);
            if (k < 1.0f) {
                f.confidence[p] *= k;
                f.vectors[2 * p] *= k;
                f.vectors[2 * p + 1] *= k;
            }
        }
}

}  // namespace

OrientationField orientationField(const RefImage& input, const RefImage& mask, const OrientationFieldSettings& s) {
    const float lambda = s.wavelength;
    // Called for its check alone, with the radius dropped. It must come before the size limit
    // below, so that a wavelength it rejects gets its message.
    gaborRadius(lambda);
    RefImage greyCopy = input.channels > 1 ? greyImage(input) : RefImage{};
    const RefImage& source = input.channels > 1 ? greyCopy : input;
    const int32_t W = std::max(source.width, 0);
    const int32_t H = std::max(source.height, 0);
    const std::size_t N = std::size_t(W) * std::size_t(H);
    if (s.orientations > kMaxOrientations)
        throw std::invalid_argument("orientationField: the orientation count must be at most " +
                                    std::to_string(kMaxOrientations));
    if (s.scales > kMaxScales)
        throw std::invalid_argument("orientationField: the scale count must be at most " + std::to_string(kMaxScales));
    // The filters reach 1.8 wavelengths: longer than about the image they
    // only read its clamped border, at a cost that grows with their area.
    // The usual wavelength stays allowed on a thumbnail, where it is cheap.
    if (N > 0 && double(lambda) > std::max(kSmallWavelength, 0.5 * double(std::max(W, H))))
        throw std::invalid_argument(
            "orientationField: the wavelength must be at most 4 or half the image's larger side");
    // Counts that are too small are raised without an error, while those that are too large were
    // refused above.
    const int32_t n = std::max(s.orientations, 4);
    const int32_t S = std::max(s.scales, 1);
    OrientationField f;
    f.width = W;
    f.height = H;
    f.angle.assign(N, 0.0f);
    f.confidence.assign(N, 0.0f);
    f.vectors.assign(2 * N, 0.0f);
    // The arrays already have their full size here, so an image with too few pixels yields a field
    // of zeros. The settings checks have run by then.
    if (N == 0 || source.pixels.size() < N) return f;

    const bool hasMask = mask.valid();
    const std::vector<uint8_t> hair = hairBytesOf(mask, W, H);
    // A one-channel photo without a mask is read as it is, not copied.
    const bool readsSource = !hasMask && source.channels == 1 && source.pixels.size() == N;
    RefImage filled;
    if (!readsSource) {
        filled.width = W;
        filled.height = H;
        filled.channels = 1;
        filled.pixels.assign(source.pixels.begin(), source.pixels.begin() + std::ptrdiff_t(N));
        // The fill writes to the copy, so the caller's photo stays unchanged.
        if (hasMask) detail::fillBackdrop(filled.pixels, hair, W, H, lambda);
    }
    const RefImage& grey = readsSource ? source : filled;

    // Contrast and peak wait in confidence and in the first of each pixel's
    // two vector components until both quantiles are known.
    detail::levelDirections(grey, hair, n, S, lambda, f);
    // The grey copies are done with: the steps below reuse their memory.
    filled = RefImage();
    // Both source and grey may refer to one of these two images, so neither may be read from here
    // on.
    greyCopy = RefImage();
    // The strides differ because contrast lies in every confidence slot and peak in every second
    // vector slot. The floor of 1e-6 keeps the divisions below away from zero.
    const float qc = floorQuantile(f.confidence.data(), 1, hair.data(), N, 0.75, 1e-6f);
    const float qp = floorQuantile(f.vectors.data(), 2, hair.data(), N, 0.5, 1e-6f);
    parallelRange(
        0, std::size_t(H),
        [&](std::size_t y) {
            for (std::size_t i = y * std::size_t(W); i < (y + 1) * std::size_t(W); ++i) {
                if (!hair[i]) continue;
                // Contrast is measured against its upper quartile and peak against half its
                // median, both capped at 1. Half the contrast level with a quarter of the peak
                // median gives 0.5 * 0.5 = 0.25. The peak must be read before the vector
                // overwrites it.
                const float c = std::min(f.confidence[i] / qc, 1.0f) * std::min(f.vectors[2 * i] / (0.5f * qp), 1.0f);
                f.confidence[i] = c;
                // A strand has no forward end, so theta and theta + pi must agree. Doubling the
                // angle maps both to the same vector, and neighbours can then be averaged.
                const double a2 = 2.0 * double(f.angle[i]);
                f.vectors[2 * i] = float(double(c) * std::cos(a2));
                f.vectors[2 * i + 1] = float(double(c) * std::sin(a2));
            }
        },
        8);
    // Fading comes first, so the fill and the smoothing work from the faded field.
    if (hasMask && s.edgeFade > 0.0f) edgeFade(f, hair, s.edgeFade, lambda);
    if (s.fillWeak) detail::fillWeakVectors(f, hair, s);
    if (s.smoothSigma > 0.0f) detail::smoothVectors(f, hair, s.smoothSigma);
    return f;
}

}  // namespace quorvane
