// Pixels filled from the Gaussian-weighted sums of their neighbours: the grey
// outside the hair, and the weak vectors of the field. The sums are needed
// only at the pixels filled, so they run in bands of rows that hold one:
// each band sums its rows and their halo across (every column, or only the
// wanted ones when they are few) and then down at its wanted pixels alone,
// with no image-sized buffer. Each sum is the one gaussianSum computes, to
// the bit.

#include "photos/field/orientation_filters.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>

namespace quorvane::detail {

namespace {

constexpr int64_t kMinBandRows = 64;
constexpr std::size_t kMaxChannels = 4;
constexpr std::size_t kBlockColumns = 512;

// One Gaussian's sums across, for rows [first, first + rows) at the band's
// columns: channel-major, then row, then column.
struct AcrossSums {
    int64_t radius = 0;
    std::vector<float> weights;
    std::size_t channels = 0;
    int64_t first = 0;
    std::size_t rows = 0;
    std::vector<int32_t> cols;
    std::vector<float> values;

    // The sum down band column j at row y, channel c, i from −r up.
    float down(int64_t height, std::size_t c, std::size_t j, int64_t y) const {
        const int64_t lo = std::max<int64_t>(-radius, -y);
        const int64_t hi = std::min<int64_t>(radius, height - 1 - y);
        const std::size_t nc = cols.size();
        const float* base = values.data() + c * rows * nc + j;
        float s = 0.0f;
        for (int64_t i = lo; i <= hi; ++i)
            s += weights[std::size_t(i + radius)] * base[std::size_t(y + i - first) * nc];
        return s;
    }
};

// rowInputs(y, in) writes `channels` rows of W inputs, channel-major.
template <class RowInputs>
void sumAcross(int64_t W, int64_t H, int64_t ya, int64_t yb, const RowInputs& rowInputs, AcrossSums& a) {
    const int64_t r = a.radius;
    a.first = std::max<int64_t>(0, ya - r);
    const int64_t last = std::min<int64_t>(H, yb + r);
    a.rows = std::size_t(last - a.first);
    const std::size_t nc = a.cols.size();
    a.values.assign(a.channels * a.rows * nc, 0.0f);
    if (nc == 0) return;
    // Few wanted columns: each summed on its own; otherwise the span of rows
    // they lie in, side by side.
    const int64_t x0 = a.cols.front();
    const int64_t x1 = int64_t(a.cols.back()) + 1;
    const bool sparse = nc * 16 < std::size_t(x1 - x0);
    std::vector<float> in(a.channels * std::size_t(W));
    std::vector<float> row(sparse ? 0 : std::size_t(W));
    for (int64_t y = a.first; y < last; ++y) {
        rowInputs(y, in);
        for (std::size_t c = 0; c < a.channels; ++c) {
            const float* src = in.data() + c * std::size_t(W);
            float* dst = a.values.data() + (c * a.rows + std::size_t(y - a.first)) * nc;
            if (sparse) {
                for (std::size_t j = 0; j < nc; ++j) dst[j] = gaussianTap(src, W, a.weights.data(), r, a.cols[j]);
                continue;
            }
            gaussianRow(src, W, a.weights.data(), r, x0, x1, row.data());
            for (std::size_t j = 0; j < nc; ++j) dst[j] = row[std::size_t(a.cols[j])];
        }
    }
}

// Two Gaussians, a near one tried first at every wanted pixel and a far one
// where near(p, sums) declines. The inputs must not read wanted pixels, which
// the callbacks write, so bands run side by side.
template <class Wanted, class RowInputs, class Near, class Far>
void fillInBands(int64_t W, int64_t H, const AcrossSums& near0, const AcrossSums& far0, const Wanted& wanted,
                 const RowInputs& rowInputs, const Near& near, const Far& far) {
    const int64_t bandRows = std::max(kMinBandRows, far0.radius);
    const std::size_t bands = std::size_t((H + bandRows - 1) / bandRows);
    quorvane::parallelRange(
        0, bands,
        [&](std::size_t band) {
            const int64_t ya = int64_t(band) * bandRows;
            const int64_t yb = std::min(H, ya + bandRows);
            const std::size_t bh = std::size_t(yb - ya);
            std::vector<uint8_t> colWanted(std::size_t(W), 0);
            for (int64_t y = ya; y < yb; ++y)
                for (int64_t x = 0; x < W; ++x)
                    if (wanted(std::size_t(y * W + x))) colWanted[std::size_t(x)] = 1;
            std::vector<int32_t> cols;
            for (int64_t x = 0; x < W; ++x)
                if (colWanted[std::size_t(x)]) cols.push_back(int32_t(x));
            // The wanted columns in blocks, so a band's sums stay small
            // however many columns it fills.
            for (std::size_t j0 = 0; j0 < cols.size(); j0 += kBlockColumns) {
                const std::size_t nc = std::min(kBlockColumns, cols.size() - j0);
                AcrossSums a = near0;
                a.cols.assign(cols.begin() + std::ptrdiff_t(j0), cols.begin() + std::ptrdiff_t(j0 + nc));
                sumAcross(W, H, ya, yb, rowInputs, a);
                float sums[kMaxChannels];
                std::vector<uint8_t> needFar(bh * nc, 0);
                AcrossSums b = far0;
                std::vector<std::size_t> farIndex(nc, 0);
                for (std::size_t j = 0; j < nc; ++j) {
                    bool declined = false;
                    for (int64_t y = ya; y < yb; ++y) {
                        const std::size_t p = std::size_t(y * W + a.cols[j]);
                        if (!wanted(p)) continue;
                        for (std::size_t c = 0; c < a.channels; ++c) sums[c] = a.down(H, c, j, y);
                        if (near(p, sums)) continue;
                        needFar[std::size_t(y - ya) * nc + j] = 1;
                        declined = true;
                    }
                    if (!declined) continue;
                    farIndex[j] = b.cols.size();
                    b.cols.push_back(a.cols[j]);
                }
                if (b.cols.empty()) continue;
                a = AcrossSums();
                sumAcross(W, H, ya, yb, rowInputs, b);
                for (int64_t y = ya; y < yb; ++y)
                    for (std::size_t j = 0; j < nc; ++j) {
                        if (!needFar[std::size_t(y - ya) * nc + j]) continue;
                        for (std::size_t c = 0; c < b.channels; ++c) sums[c] = b.down(H, c, farIndex[j], y);
                        far(std::size_t(y * W + cols[j0 + j]), sums);
                    }
            }
        },
        1);
}

AcrossSums gaussianOf(float sigma, std::size_t longest, std::size_t channels) {
    AcrossSums a;
    a.weights = gaussianWeights(sigma, longest, a.radius);
    a.channels = channels;
    return a;
}

}  // namespace

void fillBackdrop(std::vector<float>& g, const std::vector<uint8_t>& hair, int32_t width, int32_t height,
                  float lambda) {
    const int64_t W = width;
    const int64_t H = height;
    const std::size_t N = g.size();
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < N; ++i)
        if (hair[i]) {
            sum += g[i];
            ++count;
        }
    const float t = count ? float(sum / double(count)) : 0.5f;
    const std::size_t longest = std::size_t(std::max(W, H));
    // Channels: the grey of the hair (0 elsewhere), the hair.
    auto rowInputs = [&](int64_t y, std::vector<float>& in) {
        std::fill(in.begin(), in.end(), 0.0f);
        for (int64_t x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y * W + x);
            if (!hair[p]) continue;
            in[std::size_t(x)] = g[p];
            in[std::size_t(W + x)] = 1.0f;
        }
    };
    fillInBands(
        W, H, gaussianOf(2.0f * lambda, longest, 2), gaussianOf(8.0f * lambda, longest, 2),
        [&](std::size_t p) { return !hair[p]; }, rowInputs,
        [&](std::size_t p, const float* s) {
            if (!(s[1] > 0.05f)) return false;
            g[p] = s[0] / s[1];
            return true;
        },
        [&](std::size_t p, const float* s) { g[p] = s[1] > 0.02f ? s[0] / s[1] : t; });
}

void fillWeakVectors(OrientationField& f, const std::vector<uint8_t>& hair, const OrientationFieldSettings& s) {
    const int64_t W = f.width;
    const int64_t H = f.height;
    const float minConfidence = s.minConfidence;
    const std::size_t longest = std::size_t(std::max(W, H));
    // Channels: the confident vectors (two), the hair, the confident hair;
    // the far sums take the first three.
    auto rowInputs = [&](int64_t y, std::vector<float>& in) {
        const std::size_t channels = in.size() / std::size_t(W);
        std::fill(in.begin(), in.end(), 0.0f);
        for (int64_t x = 0; x < W; ++x) {
            const std::size_t p = std::size_t(y * W + x);
            if (!hair[p]) continue;
            const bool confident = f.confidence[p] >= minConfidence;
            if (confident) {
                in[std::size_t(x)] = f.vectors[2 * p];
                in[std::size_t(W + x)] = f.vectors[2 * p + 1];
            }
            in[std::size_t(2 * W + x)] = 1.0f;
            if (channels > 3 && confident) in[std::size_t(3 * W + x)] = 1.0f;
        }
    };
    fillInBands(
        W, H, gaussianOf(2.0f * s.wavelength, longest, 4), gaussianOf(6.0f * s.wavelength, longest, 3),
        [&](std::size_t p) { return hair[p] && !(f.confidence[p] >= minConfidence); }, rowInputs,
        [&](std::size_t p, const float* v) {
            // Divided by the hair weight: fewer confident neighbours, a weaker fill.
            if (!(v[3] > 0.25f * v[2] && v[2] > 1e-6f)) return false;
            f.vectors[2 * p] = v[0] / v[2];
            f.vectors[2 * p + 1] = v[1] / v[2];
            return true;
        },
        [&](std::size_t p, const float* v) {
            if (!(v[2] > 1e-6f)) return;
            f.vectors[2 * p] = v[0] / v[2];
            f.vectors[2 * p + 1] = v[1] / v[2];
        });
}

}  // namespace quorvane::detail
