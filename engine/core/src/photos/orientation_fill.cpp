// Weak pixels of the orientation field filled from their confident
// neighbours. The Gaussian sums are needed only at weak pixels, so they run
// in bands of rows that hold one: each band sums its rows and their halo
// across (every column, or only the weak ones when they are few) and then
// down at its weak pixels alone, with no image-sized buffer.

#include "photos/orientation_filters.h"

#include <quorvane/parallel.h>

#include <algorithm>

namespace quorvane::detail {

namespace {

constexpr int32_t kMinBandRows = 64;

// One Gaussian's sums across, for rows [first, first + rows) at the band's
// columns: channel-major, then row, then column.
struct AcrossSums {
    int64_t radius = 0;
    std::vector<float> weights;
    int32_t first = 0;
    std::vector<float> values;
};

// The inputs of the sums by channel: the confident vectors (two), the hair
// and the confident hair, one row at a time.
void inputRow(const OrientationField& f, const std::vector<uint8_t>& hair, float minConfidence, int32_t y,
              std::size_t channels, std::vector<float>& in) {
    const std::size_t W = std::size_t(f.width);
    in.assign(channels * W, 0.0f);
    for (std::size_t x = 0; x < W; ++x) {
        const std::size_t p = std::size_t(y) * W + x;
        if (!hair[p]) continue;
        const bool confident = f.confidence[p] >= minConfidence;
        if (confident) {
            in[x] = f.vectors[2 * p];
            in[W + x] = f.vectors[2 * p + 1];
        }
        in[2 * W + x] = 1.0f;
        if (channels > 3 && confident) in[3 * W + x] = 1.0f;
    }
}

void sumAcross(const OrientationField& f, const std::vector<uint8_t>& hair, float minConfidence, std::size_t channels,
               int32_t ya, int32_t yb, const std::vector<int32_t>& cols, AcrossSums& out) {
    const int32_t W = f.width;
    const int64_t r = out.radius;
    out.first = int32_t(std::max<int64_t>(0, ya - r));
    const int32_t last = int32_t(std::min<int64_t>(f.height, yb + r));
    const std::size_t rows = std::size_t(last - out.first);
    const std::size_t nc = cols.size();
    out.values.assign(channels * rows * nc, 0.0f);
    // Few weak columns: each summed on its own; otherwise whole rows side by side.
    const bool sparse = nc * 16 < std::size_t(W);
    std::vector<float> in;
    std::vector<float> row(sparse ? 0 : std::size_t(W));
    for (int32_t y = out.first; y < last; ++y) {
        inputRow(f, hair, minConfidence, y, channels, in);
        for (std::size_t c = 0; c < channels; ++c) {
            const float* src = in.data() + c * std::size_t(W);
            float* dst = out.values.data() + (c * rows + std::size_t(y - out.first)) * nc;
            if (sparse) {
                for (std::size_t j = 0; j < nc; ++j) dst[j] = gaussianTap(src, W, out.weights.data(), r, cols[j]);
                continue;
            }
            gaussianRow(src, W, out.weights.data(), r, row.data());
            for (std::size_t j = 0; j < nc; ++j) dst[j] = row[std::size_t(cols[j])];
        }
    }
}

// The sum down the column of band column j at row y, channel c, i from −r up.
float sumDown(const AcrossSums& a, int32_t height, std::size_t channels, std::size_t c, std::size_t j, std::size_t nc,
              int32_t y) {
    const int64_t r = a.radius;
    const int64_t lo = std::max<int64_t>(-r, -int64_t(y));
    const int64_t hi = std::min<int64_t>(r, int64_t(height) - 1 - y);
    const std::size_t rows = a.values.size() / (channels * nc);
    const float* base = a.values.data() + c * rows * nc + j;
    float s = 0.0f;
    for (int64_t i = lo; i <= hi; ++i) s += a.weights[std::size_t(i + r)] * base[std::size_t(y + i - a.first) * nc];
    return s;
}

}  // namespace

void fillWeakVectors(OrientationField& f, const std::vector<uint8_t>& hair, const OrientationFieldSettings& s) {
    const int32_t W = f.width;
    const int32_t H = f.height;
    const float lambda = s.wavelength;
    const float minConfidence = s.minConfidence;
    const std::size_t longest = std::size_t(std::max(W, H));
    auto weak = [&](std::size_t p) { return hair[p] && !(f.confidence[p] >= minConfidence); };
    AcrossSums near0;
    AcrossSums far0;
    near0.weights = gaussianWeights(2.0f * lambda, longest, near0.radius);
    far0.weights = gaussianWeights(6.0f * lambda, longest, far0.radius);
    const int32_t bandRows = int32_t(std::max<int64_t>(kMinBandRows, far0.radius));
    const std::size_t bands = (std::size_t(std::max(H, 0)) + std::size_t(bandRows) - 1) / std::size_t(bandRows);
    // Confident pixels feed the sums and are never written; weak ones are
    // written and never read, so bands run side by side.
    quorvane::parallelRange(
        0, bands,
        [&](std::size_t band) {
            const int32_t ya = int32_t(band) * bandRows;
            const int32_t yb = std::min(H, ya + bandRows);
            std::vector<int32_t> cols;
            std::vector<uint8_t> colWeak(std::size_t(W), 0);
            for (int32_t y = ya; y < yb; ++y)
                for (int32_t x = 0; x < W; ++x)
                    if (weak(std::size_t(y) * std::size_t(W) + std::size_t(x))) colWeak[std::size_t(x)] = 1;
            for (int32_t x = 0; x < W; ++x)
                if (colWeak[std::size_t(x)]) cols.push_back(x);
            if (cols.empty()) return;
            const std::size_t nc = cols.size();
            AcrossSums near = near0;
            sumAcross(f, hair, minConfidence, 4, ya, yb, cols, near);
            // Weak pixels the near sums cannot fill, by band column.
            std::vector<int32_t> farCols;
            std::vector<uint8_t> needFar(nc * std::size_t(yb - ya), 0);
            for (int32_t y = ya; y < yb; ++y)
                for (std::size_t j = 0; j < nc; ++j) {
                    const std::size_t p = std::size_t(y) * std::size_t(W) + std::size_t(cols[j]);
                    if (!weak(p)) continue;
                    const float m2 = sumDown(near, H, 4, 2, j, nc, y);
                    const float k2 = sumDown(near, H, 4, 3, j, nc, y);
                    // Divided by the hair weight: fewer confident neighbours, a weaker fill.
                    if (k2 > 0.25f * m2 && m2 > 1e-6f) {
                        f.vectors[2 * p] = sumDown(near, H, 4, 0, j, nc, y) / m2;
                        f.vectors[2 * p + 1] = sumDown(near, H, 4, 1, j, nc, y) / m2;
                    } else {
                        needFar[std::size_t(y - ya) * nc + j] = 1;
                    }
                }
            near.values = std::vector<float>();
            std::vector<std::size_t> farIndex(nc, 0);
            for (std::size_t j = 0; j < nc; ++j) {
                bool any = false;
                for (int32_t y = ya; y < yb && !any; ++y) any = needFar[std::size_t(y - ya) * nc + j] != 0;
                if (!any) continue;
                farIndex[j] = farCols.size();
                farCols.push_back(cols[j]);
            }
            if (farCols.empty()) return;
            const std::size_t fc = farCols.size();
            AcrossSums far = far0;
            sumAcross(f, hair, minConfidence, 3, ya, yb, farCols, far);
            for (int32_t y = ya; y < yb; ++y)
                for (std::size_t j = 0; j < nc; ++j) {
                    if (!needFar[std::size_t(y - ya) * nc + j]) continue;
                    const std::size_t p = std::size_t(y) * std::size_t(W) + std::size_t(cols[j]);
                    const std::size_t fj = farIndex[j];
                    const float m6 = sumDown(far, H, 3, 2, fj, fc, y);
                    if (m6 > 1e-6f) {
                        f.vectors[2 * p] = sumDown(far, H, 3, 0, fj, fc, y) / m6;
                        f.vectors[2 * p + 1] = sumDown(far, H, 3, 1, fj, fc, y) / m6;
                    }
                }
        },
        1);
}

}  // namespace quorvane::detail
