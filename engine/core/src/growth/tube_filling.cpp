/*
 * Decides which tube each strand root lies in and which deeper tube it leans towards, then hands
 * the result on as packed words or as strand channels. assignTubes fills the table's per-strand
 * arrays and must run before packTubeWords and writeTubeChannels, which only read them. Tube
 * numbers in those arrays index table.tubes, and -1 means no tube. Strands are handled in
 * parallel, and each one writes only its own entries.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/growth/tube_filling.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quorvane {
namespace {

bool finite(const Vec3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Copies the bit pattern, so the float comes back exactly, with no rounding to an integer.
uint32_t wordOf(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float halfExtent(const TubeSweep& s) { return std::max(s.rootWidth, s.rootHeight); }

}  // namespace

// The share of the guide covered by three half extents: with a half extent of 0.5, a length of 6
// gives 1.5 / 6 = 0.25. A guide no longer than that, or of no length, gives 1; very long ones stop
// at 0.001.
float tubeEaseShare(const TubeSweep& sweep, float guideLength) {
    const float E = 3.0f * halfExtent(sweep);
    return guideLength > 0.0f && guideLength > E ? std::max(E / guideLength, 0.001f) : 1.0f;
}

// Falls smoothly from 1 at the tube's edge to 0 at tubeBlend: a quarter of the way out gives
// 0.84375, halfway 0.5. tubeBlend must be above 0, as it divides.
float tubeLean(float outside, float tubeBlend) {
    const float s = outside / tubeBlend;
    return 1.0f - (3.0f - 2.0f * s) * s * s;
}

void assignTubes(const StrandSet& strands, TubeTable& table, float b) {
    const std::size_t n = strands.strandCount();
    // Everything is reset first, so the early returns below, for the whole set or a single strand,
    // leave "no tube" behind.
    table.strandTube.assign(n, -1);
    table.strandUV.assign(n, Vec2f(0.0f, 0.0f));
    table.nearTube.assign(n, -1);
    table.nearUV.assign(n, Vec2f(0.0f, 0.0f));
    table.nearWeight.assign(n, 0.0f);
    table.tubeIds.assign(table.tubes.size(), -1.0f);
    std::vector<uint32_t> listed;
    float cell = 0.0f;
    for (std::size_t k = 0; k < table.tubes.size(); ++k) {
        const TubeSweep& s = table.tubes[k];
        if (s.points.empty() || !(s.rootWidth > 0.0f) || !(s.rootHeight > 0.0f)) continue;
        listed.push_back(static_cast<uint32_t>(k));
        // The cell spans the farthest root a tube can take: b + 1 half extents across and 4 along
        // the height, so b = 2 gives sqrt(9 + 16) = 5 half extents. The 16 is the square of the 4
        // in the height tests below; change them together.
        cell = std::max(cell, std::sqrt((b + 1.0f) * (b + 1.0f) + 16.0f) * halfExtent(s));
    }
    if (listed.empty() || !(cell > 0.0f) || !std::isfinite(cell)) return;
    std::vector<uint64_t> ids(listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k) ids[k] = table.ids[listed[k]];
    const std::vector<float> order = idHashOrder(ids);
    // Skipped tubes keep the -1 set above.
    for (std::size_t k = 0; k < listed.size(); ++k) table.tubeIds[listed[k]] = order[k];
    std::vector<Vec3f> centres(listed.size());
    for (std::size_t k = 0; k < listed.size(); ++k) centres[k] = table.tubes[listed[k]].points[0];
    const PointGrid grid(centres, cell);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            if (strands.strandPointCount(i) < 2) return;
            const Vec3f p = strands.strandPoints(i)[0];
            if (!finite(p)) return;
            int32_t best = -1;
            float bestT = 0.0f;
            Vec2f bestUV;
            grid.forEachNear(p, [&](uint32_t k) {
                // The grid numbers its centres by place in listed, so the number is mapped back to
                // the tube's own.
                const int32_t e = static_cast<int32_t>(listed[k]);
                const TubeSweep& s = table.tubes[static_cast<std::size_t>(e)];
                float h = 0.0f;
                const Vec2f uv = s.rootLocal(p, &h);
                if (std::fabs(h) > 4.0f * halfExtent(s)) return true;
                const float t = s.profile.insideMeasure(uv.x, uv.y);
                // Written so that a NaN measure is rejected along with a negative one.
                if (!(t >= 0.0f)) return true;
                bool better = best < 0;
                if (!better) {
                    const int32_t d = table.depths[static_cast<std::size_t>(e)];
                    const int32_t bd = table.depths[static_cast<std::size_t>(best)];
                    // The deeper tube wins, then the larger inside measure, then the lower index:
                    // depth 1 at 0.1 beats depth 0 at 0.9. The last rule keeps the result
                    // independent of the order the grid visits tubes in.
                    better = d > bd || (d == bd && (t > bestT || (t == bestT && e < best)));
                }
                if (better) {
                    best = e;
                    bestT = t;
                    bestUV = uv;
                }
                return true;
            });
            if (best >= 0) {
                table.strandTube[i] = best;
                table.strandUV[i] = bestUV;
            }
            if (!(b > 0.0f)) return;
            // Only tubes deeper than the holding one can attract the root; without a holding tube
            // the lowest integer lets any greater depth through.
            const int32_t d0 =
                best >= 0 ? table.depths[static_cast<std::size_t>(best)] : std::numeric_limits<int32_t>::min();
            int32_t nearBest = -1;
            float nearC = 0.0f;
            Vec2f nearUV;
            grid.forEachNear(p, [&](uint32_t k) {
                const int32_t e = static_cast<int32_t>(listed[k]);
                const int32_t d = table.depths[static_cast<std::size_t>(e)];
                if (d <= d0) return true;
                const TubeSweep& s = table.tubes[static_cast<std::size_t>(e)];
                float h = 0.0f;
                const Vec2f uv = s.rootLocal(p, &h);
                if (std::fabs(h) > 4.0f * halfExtent(s)) return true;
                if (s.profile.insideMeasure(uv.x, uv.y) >= 0.0f) return true;
                // The division holds because listed tubes have a rootWidth above 0.
                const float c = s.profile.outsideDistance(s.rootHeight / s.rootWidth, uv.x, uv.y, b);
                if (!(c < b)) return true;
                bool better = nearBest < 0;
                if (!better) {
                    const int32_t bd = table.depths[static_cast<std::size_t>(nearBest)];
                    // Here distance comes first and depth only breaks ties, unlike the choice of
                    // the holding tube.
                    better = c < nearC || (c == nearC && (d > bd || (d == bd && e < nearBest)));
                }
                if (better) {
                    nearBest = e;
                    nearC = c;
                    nearUV = uv;
                }
                return true;
            });
            if (nearBest >= 0) {
                table.nearTube[i] = nearBest;
                table.nearUV[i] = nearUV;
                table.nearWeight[i] = tubeLean(nearC, b);
            }
        },
        1024);
}

std::vector<uint32_t> packTubeWords(const TubeTable& table, const std::vector<uint32_t>* selection,
                                    std::size_t strandCount, std::size_t n) {
    const std::size_t Q = table.tubes.size();
    const std::size_t m = selection ? selection->size() : strandCount;
    // Two header words, 9 * n + 1 words per tube, then 8 per strand: n = 2, one tube and three
    // strands take 2 + 19 + 24 = 45 words, with strands from word 21.
    std::vector<uint32_t> words(2 + Q * (9 * n + 1) + 8 * m, 0u);
    words[0] = static_cast<uint32_t>(n);
    words[1] = static_cast<uint32_t>(Q);
    // Tubes without points are packed too, with a share of 1 and zero rows, so the strands' tube
    // numbers still match.
    for (std::size_t e = 0; e < Q; ++e) {
        uint32_t* w = words.data() + 2 + e * (9 * n + 1);
        const TubeSweep& s = table.tubes[e];
        w[0] = wordOf(s.points.empty() ? 1.0f : table.easeShare[e]);
        // Longer tubes are cut at n points and shorter ones leave zeros. Both axis arrays must be
        // as long as points.
        for (std::size_t j = 0; j < n && j < s.points.size(); ++j) {
            const Vec3f parts[3] = {s.points[j], s.widthAxes[j], s.heightAxes[j]};
            for (int k = 0; k < 3; ++k) {
                w[1 + 9 * j + 3 * k] = wordOf(parts[k].x);
                w[2 + 9 * j + 3 * k] = wordOf(parts[k].y);
                w[3 + 9 * j + 3 * k] = wordOf(parts[k].z);
            }
        }
    }
    uint32_t* strandsAt = words.data() + 2 + Q * (9 * n + 1);
    parallelRange(
        0, m,
        [&](std::size_t k) {
            // With a selection, rows follow its order and i is the strand's number in the full
            // table.
            const std::size_t i = selection ? (*selection)[k] : k;
            uint32_t* w = strandsAt + 8 * k;
            // A -1 becomes 0xFFFFFFFF, so a reader has to take this word as signed. The eighth
            // word of each row stays 0.
            w[0] = static_cast<uint32_t>(table.strandTube[i]);
            w[1] = wordOf(table.strandUV[i].x);
            w[2] = wordOf(table.strandUV[i].y);
            w[3] = static_cast<uint32_t>(table.nearTube[i]);
            w[4] = wordOf(table.nearUV[i].x);
            w[5] = wordOf(table.nearUV[i].y);
            w[6] = wordOf(table.nearWeight[i]);
        },
        4096);
    return words;
}

void writeTubeChannels(StrandSet& strands, const TubeTable& table) {
    std::vector<float>& ids = strands.addStrandChannel("tubeId", -1.0f);
    std::vector<float>& us = strands.addStrandChannel("tubeU", 0.0f);
    std::vector<float>& vs = strands.addStrandChannel("tubeV", 0.0f);
    parallelRange(
        0, std::min(ids.size(), table.strandTube.size()),
        [&](std::size_t i) {
            const int32_t t = table.strandTube[i];
            // Strands outside every tube keep the channel defaults of -1, 0 and 0.
            if (t < 0) return;
            ids[i] = table.tubeIds[static_cast<std::size_t>(t)];
            us[i] = table.strandUV[i].x;
            vs[i] = table.strandUV[i].y;
        },
        4096);
}

}  // namespace quorvane
