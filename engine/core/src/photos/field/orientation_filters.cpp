/*
 * Oriented line filters, truncated Gaussian sums and NaN-tolerant quantiles over float images.
 * gaborResponses builds one bank holding a kernel per orientation, then answers each masked pixel
 * from a patch copied around it. gaussianSum filters across the rows into a buffer and then sums
 * that buffer down the columns, so the first pass must be complete before the second begins.
 * floorQuantile finds the rank quantileOf would select without copying or reordering its input.
 * Parallel tasks write separate rows or chunk slots, so they share no mutable state and need no
 * locks.
 */
#include "photos/field/orientation_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Responses of orientations [k0, k0 + B) over every tap, held in registers;
// each orientation sums its taps in tap order.
template <std::size_t B>
void respondBlock(const float* patch, const float* values, std::size_t taps, std::size_t n, std::size_t k0,
                  float* dst) {
    float a[B] = {};
    for (std::size_t tt = 0; tt < taps; ++tt) {
        const float p = patch[tt];
        const float* b = values + tt * n + k0;
        for (std::size_t j = 0; j < B; ++j) a[j] += b[j] * p;
    }
    // The sign is dropped, so a dark line and an equally strong bright one respond alike.
    for (std::size_t j = 0; j < B; ++j) dst[k0 + j] = std::fabs(a[j]);
}

// NaN sorts after every number, so a selection never sees an unordered pair.
bool lessNanLast(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Reorders its argument and needs index < size; callers handle the empty vector first and hand
// over their own copy.
float selectAt(std::vector<float>& values, std::size_t index) {
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end(), lessNanLast);
    return values[index];
}

}  // namespace

// Half-width of the kernel in pixels: wavelength 4 gives ceil(7.2) = 8, so a side of 17. The tests
// are negated so that a NaN fails them and throws.
int32_t gaborRadius(float wavelength) {
    const double radius = std::ceil(1.8 * double(wavelength));
    if (!(wavelength > 0.0f) || !std::isfinite(wavelength) || !(radius <= double(std::numeric_limits<int32_t>::max())))
        throw std::invalid_argument("orientationField: the wavelength must be a positive number");
    return int32_t(radius);
}

// Weights for offsets −radius to radius, with the length reported through radius: sigma 2 gives
// radius 5 and 11 weights. The centre is 1 and the sum is not normalised, so a caller wanting an
// average must divide by a sum of weights taken the same way.
std::vector<float> gaussianWeights(float sigma, std::size_t longestSide, int64_t& radius) {
    // Taps farther than the image's larger side never land inside it.
    double rd = std::ceil(2.5 * double(sigma));
    // Also catches a NaN sigma. With sigma 0 the radius becomes 1, the centre weight is set
    // directly rather than from 0/0, and the two side weights come out as 0.
    if (!(rd >= 1.0)) rd = 1.0;
    rd = std::min(rd, double(longestSide));
    radius = int64_t(rd);
    const int64_t r = radius;
    std::vector<float> w(std::size_t(2 * r + 1));
    for (int64_t i = -r; i <= r; ++i)
        w[std::size_t(i + r)] = i == 0 ? 1.0f : float(std::exp(-double(i * i) / (2.0 * double(sigma) * double(sigma))));
    return w;
}

// The tap range is clipped to the row, and taps outside add nothing: x = 1, r = 3, width = 10 sums
// offsets −1 to 3. Sums near an edge are therefore smaller, with no compensation here.
float gaussianTap(const float* in, int64_t width, const float* w, int64_t r, int64_t x) {
    const int64_t lo = std::max<int64_t>(-r, -x);
    const int64_t hi = std::min<int64_t>(r, width - 1 - x);
    float s = 0.0f;
    for (int64_t i = lo; i <= hi; ++i) s += w[std::size_t(i + r)] * in[x + i];
    return s;
}

// Fills out[x0] to out[x1 − 1]; out is indexed by image column, not from x0, so it must reach x1
// entries.
void gaussianRow(const float* in, int64_t width, const float* w, int64_t r, int64_t x0, int64_t x1, float* out) {
    // Where every tap lies inside the row the columns run side by side, each
    // still summing its taps from −r up.
    const int64_t first = std::clamp(r, x0, x1);
    // Clamping to first keeps the three ranges disjoint even when the row is narrower than the
    // kernel. Width 10, r = 3 over the full row gives an interior of columns 3 to 6; width 4 gives
    // an empty interior, and the two edge loops cover columns 0 to 2 and column 3.
    const int64_t last = std::clamp(width - r, first, x1);
    for (int64_t x = x0; x < first; ++x) out[x] = gaussianTap(in, width, w, r, x);
    if (last > first) {
        float* o = out + first;
        const std::size_t span = std::size_t(last - first);
        std::fill(o, o + span, 0.0f);
        for (int64_t i = -r; i <= r; ++i) {
            const float wi = w[std::size_t(i + r)];
            const float* src = in + first + i;
            for (std::size_t x = 0; x < span; ++x) o[x] += wi * src[x];
        }
    }
    for (int64_t x = last; x < x1; ++x) out[x] = gaussianTap(in, width, w, r, x);
}

std::vector<float> gaussianSum(const std::vector<float>& values, int32_t width, int32_t height, int32_t channels,
                               float sigma) {
    const std::size_t W = std::size_t(std::max(width, 0));
    const std::size_t H = std::size_t(std::max(height, 0));
    const std::size_t C = std::size_t(std::max(channels, 0));
    std::vector<float> buffer(W * H * C, 0.0f);
    std::vector<float> out(W * H * C, 0.0f);
    if (buffer.empty()) return out;
    int64_t r = 0;
    const std::vector<float> w = gaussianWeights(sigma, std::max(W, H), r);
    const int64_t Hi = int64_t(H);
    parallelRange(
        0, H,
        [&](std::size_t y) {
            const float* src = values.data() + y * W * C;
            float* dst = buffer.data() + y * W * C;
            if (C == 1) {
                gaussianRow(src, int64_t(W), w.data(), r, 0, int64_t(W), dst);
                return;
            }
            // gaussianRow wants adjacent samples, so interleaved channels are copied out one at a
            // time and written back.
            std::vector<float> in(W), sums(W);
            for (std::size_t c = 0; c < C; ++c) {
                for (std::size_t x = 0; x < W; ++x) in[x] = src[x * C + c];
                gaussianRow(in.data(), int64_t(W), w.data(), r, 0, int64_t(W), sums.data());
                for (std::size_t x = 0; x < W; ++x) dst[x * C + c] = sums[x];
            }
        },
        8);
    parallelRange(
        0, H,
        [&](std::size_t yu) {
            const int64_t y = int64_t(yu);
            const int64_t lo = std::max<int64_t>(-r, -y);
            const int64_t hi = std::min<int64_t>(r, Hi - 1 - y);
            float* dst = out.data() + yu * W * C;
            // Whole rows are added at once, so the inner loop walks memory in order; each output
            // still receives its taps from the top row down.
            for (int64_t i = lo; i <= hi; ++i) {
                const float wi = w[std::size_t(i + r)];
                const float* src = buffer.data() + std::size_t(y + i) * W * C;
                for (std::size_t k = 0; k < W * C; ++k) dst[k] += wi * src[k];
            }
        },
        8);
    return out;
}

GaborKernel gaborKernel(double theta, float wavelength) {
    GaborKernel k;
    k.radius = gaborRadius(wavelength);
    const int64_t R = k.radius;
    const std::size_t side = std::size_t(2 * R + 1);
    const double lambda = double(wavelength);
    const double sAcross = 0.45 * lambda;
    const double sAlong = 0.6 * lambda;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    std::vector<double> kv(side * side);
    std::vector<double> ev(side * side);
    double sumK = 0.0;
    double sumE = 0.0;
    for (int64_t dy = -R; dy <= R; ++dy)
        for (int64_t dx = -R; dx <= R; ++dx) {
            // Coordinates turned by theta. At theta 0 across equals dy, so the wave varies
            // vertically and the kernel answers horizontal lines.
            const double along = double(dx) * c + double(dy) * s;
            const double across = double(dy) * c - double(dx) * s;
            const double e =
                std::exp(-0.5 * (across * across / (sAcross * sAcross) + along * along / (sAlong * sAlong)));
            const std::size_t i = std::size_t(dy + R) * side + std::size_t(dx + R);
            ev[i] = e;
            kv[i] = std::cos(2.0 * kPi * across / lambda) * e;
            sumK += kv[i];
            sumE += e;
        }
    // An even filter with no response to flat grey.
    const double meanRatio = sumK / sumE;
    double sumAbs = 0.0;
    for (std::size_t i = 0; i < kv.size(); ++i) {
        kv[i] -= meanRatio * ev[i];
        sumAbs += std::fabs(kv[i]);
    }
    k.values.resize(kv.size());
    // With absolute values summing to 1, a response cannot exceed the largest pixel magnitude
    // beyond rounding, whatever the wavelength.
    for (std::size_t i = 0; i < kv.size(); ++i) k.values[i] = float(kv[i] / sumAbs);
    return k;
}

// Orientations are spaced over half a turn, since the kernel is unchanged by a turn of 180
// degrees: n = 4 gives 0, 45, 90 and 135 degrees.
GaborBank gaborBank(int32_t n, float wavelength) {
    GaborBank bank;
    bank.radius = gaborRadius(wavelength);
    bank.side = std::size_t(2 * int64_t(bank.radius) + 1);
    bank.taps = bank.side * bank.side;
    bank.n = std::size_t(std::max(n, 0));
    bank.values.resize(bank.taps * bank.n);
    for (std::size_t k = 0; k < bank.n; ++k) {
        const GaborKernel kernel = gaborKernel(double(k) * kPi / double(bank.n), wavelength);
        // Stored by tap, then orientation, so respondBlock reads the weights of neighbouring
        // orientations for one tap side by side.
        for (std::size_t t = 0; t < bank.taps; ++t) bank.values[t * bank.n + k] = kernel.values[t];
    }
    return bank;
}

// patch is scratch space for bank.taps floats and dst receives bank.n responses. Only the first
// channel of the image is read.
void gaborRespondAt(const GreyPlane& image, const GaborBank& bank, int64_t x, int64_t y, float* patch, float* dst) {
    const int64_t R = bank.radius;
    const std::size_t side = bank.side;
    const std::size_t taps = bank.taps;
    const std::size_t N = bank.n;
    const int64_t Wi = image.width;
    const int64_t Hi = image.height;
    const std::size_t W = std::size_t(Wi);
    const std::size_t ch = image.channels;
    std::size_t t = 0;
    // The direct row copy needs single-channel pixels and a window fully inside the image;
    // otherwise coordinates are clamped, which repeats the border pixels outward.
    const bool interior = ch == 1 && x >= R && x + R < Wi && y >= R && y + R < Hi;
    for (int64_t dy = -R; dy <= R; ++dy) {
        const std::size_t sy = std::size_t(std::clamp<int64_t>(y + dy, 0, Hi - 1));
        if (interior) {
            const float* row = image.pixels + sy * W + std::size_t(x - R);
            for (std::size_t i = 0; i < side; ++i) patch[t + i] = row[i];
            t += side;
            continue;
        }
        for (int64_t dx = -R; dx <= R; ++dx) {
            const std::size_t sx = std::size_t(std::clamp<int64_t>(x + dx, 0, Wi - 1));
            patch[t++] = image.pixels[(sy * W + sx) * ch];
        }
    }
    const float* values = bank.values.data();
    std::size_t k0 = 0;
    // k0 carries on from loop to loop: 45 orientations run as one block of 32, one of 8 and five
    // singles.
    for (; k0 + 32 <= N; k0 += 32) respondBlock<32>(patch, values, taps, N, k0, dst);
    for (; k0 + 8 <= N; k0 += 8) respondBlock<8>(patch, values, taps, N, k0, dst);
    for (; k0 < N; ++k0) respondBlock<1>(patch, values, taps, N, k0, dst);
}

// Borrows the image's pixels, so the plane must not outlive the image or a reallocation of its
// pixel vector.
GreyPlane greyPlaneOf(const RefImage& image) {
    return {image.pixels.data(), int64_t(std::max(image.width, 0)), int64_t(std::max(image.height, 0)),
            std::size_t(std::max(image.channels, 1))};
}

// Returns n responses per pixel, interleaved, with zeros where the mask is 0. The mask needs an
// entry for every pixel. An empty result returns before the wavelength is checked.
std::vector<float> gaborResponses(const RefImage& image, const std::vector<uint8_t>& mask, int32_t n,
                                  float wavelength) {
    const std::size_t W = std::size_t(std::max(image.width, 0));
    const std::size_t H = std::size_t(std::max(image.height, 0));
    const std::size_t N = std::size_t(std::max(n, 0));
    std::vector<float> out(W * H * N, 0.0f);
    if (out.empty() || image.pixels.empty()) return out;
    const GaborBank bank = gaborBank(n, wavelength);
    const GreyPlane plane = greyPlaneOf(image);
    parallelRange(
        0, H,
        [&](std::size_t y) {
            std::vector<float> patch(bank.taps);
            for (std::size_t x = 0; x < W; ++x)
                if (mask[y * W + x])
                    gaborRespondAt(plane, bank, int64_t(x), int64_t(y), patch.data(), out.data() + (y * W + x) * N);
        },
        2);
    return out;
}

// Picks an existing element at the rounded-down rank, without interpolating: five values with q =
// 0.9 give floor(3.6), index 3. A q above 1 takes the last; a negative or NaN q takes the first.
float quantileOf(std::vector<float> values, double q) {
    if (values.empty()) return 0.0f;
    const double pos = std::floor(double(values.size() - 1) * q);
    std::size_t index = values.size() - 1;
    if (pos >= 0.0 && pos < double(values.size() - 1)) index = std::size_t(pos);
    if (!(pos >= 0.0)) index = 0;
    return selectAt(values, index);
}

namespace {

// Ascending with the numbers, NaN last: the order quantileOf selects in,
// with −0 before +0 and NaN payloads ordered among themselves.
uint32_t orderKey(float v) {
    // All NaNs share the top key, above the one for +infinity.
    if (std::isnan(v)) return 0xffffffffu;
    uint32_t b = 0;
    std::memcpy(&b, &v, 4);
    // Negative floats grow in bit pattern as they fall in value, so their bits are flipped; the
    // others get the top bit set to land above them. −1 becomes 0x407fffff and 1 becomes
    // 0xbf800000.
    return (b & 0x80000000u) ? ~b : (b | 0x80000000u);
}

float keyValue(uint32_t key) {
    const uint32_t b = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float v = 0.0f;
    std::memcpy(&v, &b, 4);
    return v;
}

}  // namespace

// Takes the quantile of values[i * stride] where mask[i] is set, and returns floor if that is
// larger or nothing is selected.
float floorQuantile(const float* values, std::size_t stride, const uint8_t* mask, std::size_t count, double q,
                    float floor) {
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    std::vector<std::size_t> selected(chunks, 0);
    parallelRange(
        0, chunks,
        [&](std::size_t c) {
            for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) selected[c] += mask[i] != 0;
        },
        1);
    std::size_t size = 0;
    for (std::size_t n : selected) size += n;
    if (size == 0) return floor;
    // The index quantileOf selects.
    const double pos = std::floor(double(size - 1) * q);
    std::size_t k = size - 1;
    if (pos >= 0.0 && pos < double(size - 1)) k = std::size_t(pos);
    if (!(pos >= 0.0)) k = 0;
    // Radix selection on the order keys, eleven bits at a time from the top.
    uint32_t prefix = 0;
    uint32_t prefixMask = 0;
    // The digits cover bits 31–21, 20–10 and 9–0, which makes the whole 32-bit key. values and
    // mask must stay unchanged across the passes, since each recounts them.
    for (const int shift : {21, 10, 0}) {
        const std::size_t buckets = std::size_t(1) << (shift == 0 ? 10 : 11);
        std::vector<uint32_t> counts(chunks * buckets, 0);
        parallelRange(
            0, chunks,
            [&](std::size_t c) {
                uint32_t* h = counts.data() + c * buckets;
                for (std::size_t i = c * kChunk; i < std::min(count, (c + 1) * kChunk); ++i) {
                    if (!mask[i]) continue;
                    const uint32_t key = orderKey(values[i * stride]);
                    if ((key & prefixMask) == prefix) ++h[(key >> shift) & uint32_t(buckets - 1)];
                }
            },
            1);
        std::size_t bucket = 0;
        // k is the rank among keys sharing the prefix, so it stays below their total and the loop
        // ends. With counts 1 and 3 and k = 2, the first bucket leaves k = 1, which falls in the
        // second.
        for (;; ++bucket) {
            std::size_t n = 0;
            for (std::size_t c = 0; c < chunks; ++c) n += counts[c * buckets + bucket];
            if (k < n) break;
            k -= n;
        }
        prefix |= uint32_t(bucket) << shift;
        prefixMask |= uint32_t(buckets - 1) << shift;
    }
    // A zero of either sign and a NaN of any payload all end at the floor,
    // so the value is quantileOf's to the bit.
    const float v = keyValue(prefix);
    // A NaN fails the comparison and gives floor.
    return v > floor ? v : floor;
}

// For an even count this is the upper middle value: four values give index 2, the third smallest.
// NaNs count as the largest values.
float medianOf(std::vector<float> values) {
    if (values.empty()) return 0.0f;
    return selectAt(values, values.size() / 2);
}

}  // namespace quorvane
