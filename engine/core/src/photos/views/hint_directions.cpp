#include "photos/views/hint_directions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

// The part [t0, t1] of the segment from (px, py) by (dx, dy) inside the box,
// or false when it misses the box.
bool clipToBox(double px, double py, double dx, double dy, const double box[4], double& t0, double& t1) {
    t0 = 0.0;
    t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {px - box[0], box[2] - px, py - box[1], box[3] - py};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0) return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
    }
    return t0 <= t1;
}

// Some 335 MB of samples: more than 20,000 strokes right across a
// 768-pixel image.
constexpr uint64_t kMaxHintStrokeSamples = uint64_t(1) << 24;

}  // namespace

int32_t hintWindow(float radius) {
    const float window = std::ceil(2.5f * radius);
    return window >= 0.0f && window < 1e6f ? int32_t(window) : (window >= 1e6f ? 1000000 : 0);
}

float hintRadiusLimit(int32_t width, int32_t height) {
    const double w = std::max(width, 0), h = std::max(height, 0);
    return float(std::sqrt(w * w + h * h));
}

std::vector<HintSample> hintSamples(const ReferenceView& view, float scale, int32_t width, int32_t height,
                                    float radius) {
    std::vector<HintSample> samples;
    // applyHints spreads a sample over the pixels within its window of the
    // pixel it truncates to: one farther than that from every side of the
    // image adds nothing, and the stroke is walked only where it may add.
    // The box is a few pixels wider still so that rounding of the positions
    // never drops a sample that reaches the image.
    const double reach = double(hintWindow(radius)) + 1.0 + 4.0;
    const double box[4] = {-reach, -reach, double(std::max(width, 0)) + reach, double(std::max(height, 0)) + reach};
    // Calls cover(segment start, its step, direction, step count, first
    // and last sample, stroke) for every segment with samples in the box.
    const auto walk = [&](const auto& cover) {
        for (const HintStroke& stroke : view.hints)
            for (std::size_t i = 1; i < stroke.points.size(); ++i) {
                const float px = stroke.points[i - 1][0] * scale, py = stroke.points[i - 1][1] * scale;
                const float qx = stroke.points[i][0] * scale, qy = stroke.points[i][1] * scale;
                const float dx = qx - px, dy = qy - py;
                const float g = std::sqrt(dx * dx + dy * dy);
                // Also skips points that are not finite, whose count would be unbounded.
                if (!(g >= 1e-6f) || !std::isfinite(g) || g > 1e7f) continue;
                const int n = std::max(int(std::ceil(g)), 1);
                double t0 = 0.0, t1 = 1.0;
                if (!clipToBox(px, py, dx, dy, box, t0, t1)) continue;
                // Sample j lies at (j + 0.5) / n along the segment; one more on
                // each side covers the rounding of the clip.
                const int first = std::max(int(std::floor(t0 * n - 0.5)) - 1, 0);
                const int last = std::min(int(std::ceil(t1 * n - 0.5)) + 1, n - 1);
                if (first <= last) cover(px, py, dx, dy, g, n, first, last, stroke);
            }
    };
    // Counted before any is made: many long strokes crossing the image would
    // otherwise fill the memory before applyHints could refuse the work.
    uint64_t count = 0;
    walk([&](float, float, float, float, float, int, int first, int last, const HintStroke&) {
        count += uint64_t(last - first + 1);
    });
    if (count > kMaxHintStrokeSamples)
        throw std::invalid_argument("guidesFromReference: the hint strokes make more than " +
                                    std::to_string(kMaxHintStrokeSamples) +
                                    " samples near the image; draw fewer or shorter strokes");
    samples.reserve(std::size_t(count));
    walk([&](float px, float py, float dx, float dy, float g, int n, int first, int last, const HintStroke& stroke) {
        for (int j = first; j <= last; ++j) {
            const float t = (float(j) + 0.5f) / float(n);
            samples.push_back({px + t * dx, py + t * dy, dx / g, dy / g, uint8_t(stroke.directed ? 1 : 0)});
        }
    });
    if (!view.hintImage.valid() || view.hintImage.channels != 4 || width < 1 || height < 1) return samples;
    const RefImage image = resampleImage(view.hintImage, width, height);
    const std::size_t n = std::size_t(width) * std::size_t(height);
    std::vector<float> bright(n);
    std::vector<uint8_t> painted(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = &image.pixels[i * 4];
        bright[i] = (p[0] + p[1] + p[2]) / 3.0f;
        painted[i] = p[3] >= 0.5f ? 1 : 0;
    }
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
            if (!painted[at]) continue;
            const float c = bright[at];
            int count = 0;
            double sxx = 0, sxy = 0, syy = 0, gx = 0, gy = 0, r = 0;
            float lo = c, hi = c;
            for (int j = -4; j <= 4; ++j)
                for (int i = -4; i <= 4; ++i) {
                    if (i * i + j * j > 16) continue;
                    const int32_t xx = x + i, yy = y + j;
                    if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                    const std::size_t k = std::size_t(yy) * std::size_t(width) + std::size_t(xx);
                    if (!painted[k]) continue;
                    const float e = bright[k] - c;
                    ++count;
                    sxx += i * i;
                    sxy += i * j;
                    syy += j * j;
                    gx += i * e;
                    gy += j * e;
                    r += std::sqrt(double(i * i + j * j)) * std::fabs(e);
                    lo = std::min(lo, bright[k]);
                    hi = std::max(hi, bright[k]);
                }
            if (count < 4) continue;
            const double phi = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
            double dx = std::cos(phi), dy = std::sin(phi);
            const double along = dx * gx + dy * gy;
            const bool directed = hi - lo > 0.05f && r > 1e-9 && std::fabs(along) > 0.3 * r;
            if (directed && along < 0.0) {
                dx = -dx;
                dy = -dy;
            }
            samples.push_back({float(x) + 0.5f, float(y) + 0.5f, float(dx), float(dy), uint8_t(directed ? 1 : 0)});
        }
    return samples;
}

namespace {

// applyHints fills the sums block by block, each block's six sums (some
// 96 KB) staying in cache while every sample whose window meets it passes
// over it, in long rows for the vector loops; a pixel still sees the
// samples in their order, so its sums come out the same as sample by
// sample.
constexpr int32_t kHintBlockWidth = 1024, kHintBlockHeight = 4;

// A sample at a pixel centre sees each pixel at a whole offset, so both of
// its weights come from one table over offsets; past this many entries the
// table would outweigh the exponentials it saves.
constexpr std::size_t kMaxHintTable = std::size_t(1) << 23;

// What one step of a sample over a pixel costs, in table steps: two
// exponentials where the offset is not whole. The limit is some tens of
// seconds of work on one core.
constexpr uint64_t kExpStepCost = 9;
constexpr uint64_t kMaxHintWork = uint64_t(32) << 30;

struct HintSpan {
    int32_t x0 = 0, x1 = -1, y0 = 0, y1 = -1;  // the window on the image; empty when x0 > x1
    bool centred = false;                      // at a pixel centre, its weights read from the table
};

// Consecutive samples whose windows' top and bottom rows both rise (or both
// fall) as they go: the painted pixels in row order, the samples of one
// segment. The samples whose windows meet a band of rows are then one
// stretch of the run, found by halving, in their order.
struct HintRun {
    std::size_t begin = 0, end = 0;  // positions in the list of samples that reach the image
    bool falling = false;
};

// Each block halves its way into every run: what that costs, in table steps.
constexpr uint64_t kRunLookCost = 8;

// reaching: the samples whose windows meet the image, in order.
std::vector<HintRun> runsOf(const std::vector<HintSpan>& spans, const std::vector<std::size_t>& reaching) {
    std::vector<HintRun> runs;
    for (std::size_t j = 0; j < reaching.size();) {
        std::size_t k = j + 1;
        int way = 0;  // 1 rising, −1 falling, 0 not yet known
        for (; k < reaching.size(); ++k) {
            const HintSpan &p = spans[reaching[k - 1]], &q = spans[reaching[k]];
            const bool up = q.y0 >= p.y0 && q.y1 >= p.y1, down = q.y0 <= p.y0 && q.y1 <= p.y1;
            if (way == 0 && !(up && down)) way = up ? 1 : (down ? -1 : 2);
            if (way == 2 || (way == 1 && !up) || (way == -1 && !down)) break;
        }
        runs.push_back({j, k, way < 0});
        j = k;
    }
    return runs;
}

}  // namespace

void applyHints(PreparedView& view, const std::vector<HintSample>& samples, float radius, float lineRadius) {
    if (samples.empty()) return;
    const int32_t w = std::max(view.width, 0), h = std::max(view.height, 0);
    const std::size_t n = std::size_t(w) * std::size_t(h);
    const float a = radius, b = lineRadius;
    const int32_t e = hintWindow(a);

    // Offsets a centred sample can have to a pixel it reaches: the window,
    // and no more than the image.
    const int64_t ex = std::min<int64_t>(e, std::max(w - 1, 0)), ey = std::min<int64_t>(e, std::max(h - 1, 0));
    const std::size_t rowLength = std::size_t(2 * ex + 1);
    const bool tabled = rowLength * std::size_t(ey + 1) <= kMaxHintTable;

    std::vector<HintSpan> spans(samples.size());
    // The windows are counted on until they pass the limit, never so far
    // that the count wraps.
    uint64_t work = 0;
    bool anyCentred = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const HintSample& s = samples[i];
        if (!(std::fabs(s.x) < 1e9f) || !(std::fabs(s.y) < 1e9f)) continue;
        const int64_t X = int64_t(s.x), Y = int64_t(s.y);
        const int64_t x0 = std::max<int64_t>(X - e, 0), x1 = std::min<int64_t>(X + e, int64_t(w) - 1);
        const int64_t y0 = std::max<int64_t>(Y - e, 0), y1 = std::min<int64_t>(Y + e, int64_t(h) - 1);
        if (x0 > x1 || y0 > y1) continue;
        HintSpan& span = spans[i];
        span = {int32_t(x0), int32_t(x1), int32_t(y0), int32_t(y1), false};
        // Whole offsets only where x + 0.5 − s.x is exact; a direction that
        // is not finite keeps the path that skips cut-off pixels outright,
        // as zero times it would not be zero.
        const float c0 = s.dx * s.dx - s.dy * s.dy, c1 = 2.0f * s.dx * s.dy;
        span.centred = tabled && X >= 0 && Y >= 0 && X < w && Y < h && X < (int64_t(1) << 22) &&
                       Y < (int64_t(1) << 22) && s.x == float(X) + 0.5f && s.y == float(Y) + 0.5f &&
                       std::isfinite(c0) && std::isfinite(c1) && std::isfinite(s.dx) && std::isfinite(s.dy);
        anyCentred = anyCentred || span.centred;
        const uint64_t steps = uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
        work += span.centred ? steps : steps * kExpStepCost;
        if (work > kMaxHintWork) break;
    }
    std::vector<std::size_t> reaching;
    std::vector<HintRun> runs;
    if (work <= kMaxHintWork) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (spans[i].x0 <= spans[i].x1) reaching.push_back(i);
        runs = runsOf(spans, reaching);
        const uint64_t blocks = uint64_t((int64_t(w) + kHintBlockWidth - 1) / kHintBlockWidth) *
                                uint64_t((int64_t(h) + kHintBlockHeight - 1) / kHintBlockHeight);
        const uint64_t looks = uint64_t(runs.size()) * kRunLookCost;
        work = looks != 0 && blocks > (kMaxHintWork - work) / looks ? kMaxHintWork + 1 : work + blocks * looks;
    }
    if (work > kMaxHintWork)
        throw std::invalid_argument("guidesFromReference: 'hint_radius' spreads " + std::to_string(samples.size()) +
                                    " hint samples over too many pixels; lower 'hint_radius' or paint fewer hints");

    // Both weights by whole offset, mirrored across the row so a row of
    // pixels reads them in order; zero past the cut, where the pixel adds
    // nothing (adding a zero never changes a sum that is not −0, and these
    // sums start at +0).
    std::vector<float> tableM, tableK;
    if (anyCentred) {
        tableM.assign(rowLength * std::size_t(ey + 1), 0.0f);
        tableK.assign(rowLength * std::size_t(ey + 1), 0.0f);
        for (int64_t oy = 0; oy <= ey; ++oy)
            for (int64_t ox = -ex; ox <= ex; ++ox) {
                const float rx = float(ox), ry = float(oy);
                const float r2 = rx * rx + ry * ry;
                const float m = std::exp(-r2 / 2.0f / (a * a));
                if (m < 0.001f) continue;
                const std::size_t at = std::size_t(oy) * rowLength + std::size_t(ox + ex);
                tableM[at] = m;
                tableK[at] = std::exp(-r2 / 2.0f / (b * b));
            }
    }

    // The line sum, line weight, direction sum and direction weight of
    // every pixel, one array each so a row of pixels is read in order.
    std::vector<float> sums(6 * n, 0.0f);
    float* const lineX = sums.data();
    float* const lineY = lineX + n;
    float* const lineWeight = lineY + n;
    float* const dirX = lineWeight + n;
    float* const dirY = dirX + n;
    float* const dirWeight = dirY + n;
    float rx2[kHintBlockWidth];
    for (int64_t top = 0; top < h; top += kHintBlockHeight)
        for (int64_t left = 0; left < w; left += kHintBlockWidth) {
            const int32_t bx = int32_t(left), by = int32_t(top);
            const int32_t bx1 = int32_t(std::min<int64_t>(left + kHintBlockWidth, w) - 1);
            const int32_t by1 = int32_t(std::min<int64_t>(top + kHintBlockHeight, h) - 1);
            for (const HintRun& run : runs) {
                const auto first = reaching.begin() + std::ptrdiff_t(run.begin);
                const auto last = reaching.begin() + std::ptrdiff_t(run.end);
                const auto below = [&](std::size_t i) { return spans[i].y1 < by; };
                const auto above = [&](std::size_t i) { return spans[i].y0 > by1; };
                const auto start =
                    run.falling ? std::partition_point(first, last, above) : std::partition_point(first, last, below);
                const auto stop = run.falling
                                      ? std::partition_point(start, last, [&](std::size_t i) { return !below(i); })
                                      : std::partition_point(start, last, [&](std::size_t i) { return !above(i); });
                for (auto at = start; at != stop; ++at) {
                    const std::size_t i = *at;
                    const HintSpan& span = spans[i];
                    const int32_t xa = std::max(span.x0, bx), xb = std::min(span.x1, bx1);
                    const int32_t ya = std::max(span.y0, by), yb = std::min(span.y1, by1);
                    if (xa > xb || ya > yb) continue;
                    const HintSample& s = samples[i];
                    const float c0 = s.dx * s.dx - s.dy * s.dy, c1 = 2.0f * s.dx * s.dy;
                    const int32_t count = xb - xa + 1;
                    if (span.centred) {
                        const int64_t X = int64_t(s.x), Y = int64_t(s.y);
                        for (int32_t y = ya; y <= yb; ++y) {
                            const std::size_t from =
                                std::size_t(std::llabs(int64_t(y) - Y)) * rowLength + std::size_t(xa - X + ex);
                            const float* const m = &tableM[from];
                            const float* const k = &tableK[from];
                            const std::size_t row = std::size_t(y) * std::size_t(w) + std::size_t(xa);
                            float* const lx = lineX + row;
                            float* const ly = lineY + row;
                            float* const lw = lineWeight + row;
                            for (int32_t j = 0; j < count; ++j) {
                                lx[j] += k[j] * c0;
                                ly[j] += k[j] * c1;
                                lw[j] += k[j];
                            }
                            if (!s.directed) continue;
                            float* const qx = dirX + row;
                            float* const qy = dirY + row;
                            float* const qw = dirWeight + row;
                            for (int32_t j = 0; j < count; ++j) {
                                qx[j] += m[j] * s.dx;
                                qy[j] += m[j] * s.dy;
                                qw[j] += m[j];
                            }
                        }
                        continue;
                    }
                    for (int32_t j = 0; j < count; ++j) {
                        const float rx = float(xa + j) + 0.5f - s.x;
                        rx2[j] = rx * rx;
                    }
                    for (int32_t y = ya; y <= yb; ++y) {
                        const float ry = float(y) + 0.5f - s.y;
                        const float ry2 = ry * ry;
                        const std::size_t row = std::size_t(y) * std::size_t(w) + std::size_t(xa);
                        for (int32_t j = 0; j < count; ++j) {
                            const float r2 = rx2[j] + ry2;
                            const float m = std::exp(-r2 / 2.0f / (a * a));
                            if (m < 0.001f) continue;
                            const float k = std::exp(-r2 / 2.0f / (b * b));
                            const std::size_t at = row + std::size_t(j);
                            lineX[at] += k * c0;
                            lineY[at] += k * c1;
                            lineWeight[at] += k;
                            if (s.directed) {
                                dirX[at] += m * s.dx;
                                dirY[at] += m * s.dy;
                                dirWeight[at] += m;
                            }
                        }
                    }
                }
            }
        }

    if (view.field && view.field->width == w && view.field->height == h && view.field->vectors.size() >= 2 * n) {
        auto hinted = std::make_shared<OrientationField>(*view.field);
        for (std::size_t i = 0; i < n; ++i) {
            const float lx = lineX[i], ly = lineY[i];
            const float len = std::sqrt(lx * lx + ly * ly);
            if (!(lineWeight[i] > 1e-6f) || !(len > 1e-6f)) continue;
            const float wgt = std::min(lineWeight[i] / std::max(b, 1.0f), 1.0f);
            hinted->vectors[2 * i] = wgt * (lx / len) + (1.0f - wgt) * hinted->vectors[2 * i];
            hinted->vectors[2 * i + 1] = wgt * (ly / len) + (1.0f - wgt) * hinted->vectors[2 * i + 1];
        }
        view.field = std::move(hinted);
    }
    view.hintDirections.assign(3 * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const float dx = dirX[i], dy = dirY[i];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (!(len > 1e-6f)) continue;
        view.hintDirections[3 * i] = dx / len;
        view.hintDirections[3 * i + 1] = dy / len;
        view.hintDirections[3 * i + 2] =
            std::min(dirWeight[i] / std::max(a, 1.0f), 1.0f) * std::min(len / std::max(dirWeight[i], 1e-6f), 1.0f);
    }
}

}  // namespace quorvane
