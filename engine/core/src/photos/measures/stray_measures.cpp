#include <quorvane/photos/photo_measures.h>

#include "photos/measures/measure_filters.h"
#include "photos/field/orientation_filters.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace quorvane {

namespace {

void paint(std::vector<uint8_t>* picture, std::size_t p, uint8_t r, uint8_t g, uint8_t b) {
    if (!picture) return;
    (*picture)[3 * p] = r;
    (*picture)[3 * p + 1] = g;
    (*picture)[3 * p + 2] = b;
}

// The backdrop reachable from the image border without entering `blocked`.
std::vector<uint8_t> reachableFromBorder(const std::vector<uint8_t>& blocked, int32_t W, int32_t H) {
    const std::size_t Ws = std::size_t(W);
    std::vector<uint8_t> seen(blocked.size(), 0);
    std::queue<std::size_t> queue;
    auto enter = [&](int32_t x, int32_t y) {
        const std::size_t p = std::size_t(y) * Ws + std::size_t(x);
        if (seen[p] || blocked[p]) return;
        seen[p] = 1;
        queue.push(p);
    };
    for (int32_t x = 0; x < W; ++x) {
        enter(x, 0);
        enter(x, H - 1);
    }
    for (int32_t y = 0; y < H; ++y) {
        enter(0, y);
        enter(W - 1, y);
    }
    while (!queue.empty()) {
        const std::size_t p = queue.front();
        queue.pop();
        const int32_t x = int32_t(p % Ws);
        const int32_t y = int32_t(p / Ws);
        if (x > 0) enter(x - 1, y);
        if (x + 1 < W) enter(x + 1, y);
        if (y > 0) enter(x, y - 1);
        if (y + 1 < H) enter(x, y + 1);
    }
    return seen;
}

}  // namespace

StrayMeasures measureStrays(const RefImage& grey, const OrientationField& F, const RefImage& mask,
                            const RefImage& region, std::vector<uint8_t>* picture) {
    StrayMeasures out;
    const int32_t W = F.width;
    const int32_t H = F.height;
    if (!grey.valid() || W < 1 || H < 1) return out;
    const std::size_t Ws = std::size_t(W);
    const std::size_t N = Ws * std::size_t(H);
    std::vector<float> G(N);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            G[std::size_t(y) * Ws + std::size_t(x)] =
                sampleImage(grey, (float(x) + 0.5f) * float(grey.width) / float(W),
                            (float(y) + 0.5f) * float(grey.height) / float(H), 0);
    const std::vector<float> S = gaussianBlur(G, W, H, 1.0f);
    const RidgeMap ridges = ridgeFilter(S, W, H);

    const int32_t big = std::max(W, H);
    const int32_t o = big / 256 >= 3 ? big / 256 : 2;
    const int32_t D = big / 16 >= 9 ? big / 16 : 8;
    const std::vector<uint8_t> hair = maskBytes(mask, W, H);
    // An opening, then a closing: specks and pinholes of the mask go.
    const std::vector<uint8_t> clean =
        boxMorphology(boxMorphology(boxMorphology(boxMorphology(hair, W, H, o, false), W, H, o, true), W, H, o, true),
                      W, H, o, false);
    const std::vector<uint8_t> inner = boxMorphology(clean, W, H, 2 * o, false);
    const std::vector<uint8_t> near = boxMorphology(clean, W, H, o, true);
    const std::vector<uint8_t> band = boxMorphology(clean, W, H, D, true);
    const std::vector<uint8_t> allowed = maskBytes(region, W, H);
    // Strays are only looked for where the backdrop reaches the image border.
    const std::vector<uint8_t> outside = reachableFromBorder(near, W, H);
    std::vector<uint8_t> start(N);
    for (std::size_t i = 0; i < N; ++i) start[i] = allowed[i] && outside[i];
    auto inBand = [&](std::size_t p) { return !near[p] && band[p] && start[p]; };

    std::vector<float> innerGrey, innerRidge, bandGrey;
    for (std::size_t p = 0; p < N; p += 2) {
        if (inner[p]) {
            innerGrey.push_back(G[p]);
            innerRidge.push_back(ridges.strength[p]);
        } else if (inBand(p)) {
            bandGrey.push_back(G[p]);
        }
    }
    out.contrast = std::fabs(medianOf(innerGrey) - medianOf(bandGrey));
    const float t = std::max({0.002f, 0.04f * out.contrast, 1.5f * medianOf(innerRidge)});

    if (picture) {
        picture->assign(3 * N, 0);
        for (std::size_t p = 0; p < N; ++p) {
            const uint8_t v = uint8_t(std::clamp(G[p], 0.0f, 1.0f) * 90.0f);
            (*picture)[3 * p] = (*picture)[3 * p + 1] = (*picture)[3 * p + 2] = v;
        }
    }
    double outline = 0.0, strays = 0.0, inside = 0.0, ridgeCount = 0.0, crossings = 0.0;
    for (int32_t y = 1; y + 1 < H; ++y)
        for (int32_t x = 1; x + 1 < W; ++x) {
            const std::size_t p = std::size_t(y) * Ws + std::size_t(x);
            if (clean[p] && (!clean[p - 1] || !clean[p + 1] || !clean[p - Ws] || !clean[p + Ws])) {
                outline += 1.0;
                paint(picture, p, 255, 255, 255);
            }
            if (inBand(p)) {
                if (ridges.strength[p] > t) {
                    strays += 1.0;
                    paint(picture, p, 255, 40, 40);
                }
            } else if (inner[p]) {
                inside += 1.0;
                if (ridges.strength[p] > t) {
                    paint(picture, p, 40, 200, 40);
                    ridgeCount += 1.0;
                    float dx, dy, s;
                    if (F.sample(float(x) + 0.5f, float(y) + 0.5f, dx, dy, s) && s >= 0.1f &&
                        detail::crossesFlow(std::atan2(dy, dx), ridges.angle[p])) {
                        crossings += 1.0;
                        paint(picture, p, 230, 220, 40);
                    }
                }
            }
        }
    out.outline_px = float(outline);
    out.stray_px = float(strays);
    out.stray_density = outline > 0.0 ? out.stray_px / out.outline_px : 0.0f;
    out.ridge_share = inside > 0.0 ? float(ridgeCount) / float(inside) : 0.0f;
    out.cross_share = ridgeCount > 0.0 ? float(crossings) / float(ridgeCount) : 0.0f;
    return out;
}

}  // namespace quorvane
