/*
 * Bakes the strands on a mesh's cards into square per-texel maps. bakeCardMaps chooses which cards
 * to draw, gathers their strand sets, colour sources and a density grid, and lets rasterizeCard
 * add weighted values to one shared CardBakeWork in parallel. The later passes depend on their
 * order: sums are divided by weight, then dilated, then turned into final values with neutral ones
 * for empty texels. The finished buffers are moved into CardMaps, from which bakeCardTextures
 * makes textures.
 */
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include "cardmaps/card_bake_work.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace quorvane {
namespace {

constexpr std::size_t kRowGrain = 16;

// The rows of an N × N pass; one block of 16 rows per task.
template <class Body>
void forRows(std::size_t N, const Body& body) {
    parallelRange(0, N, body, kRowGrain);
}

// Holds the four cell edges as raw bits, so that equality and the hash see the same thing;
// comparing floats would treat 0 and -0 as equal although their bits differ.
struct CellKey {
    uint32_t bits[4];
    bool operator==(const CellKey& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
};

// Cells come from an atlas file: the fixed mix is placed under the process's
// key, so cells chosen to share a bucket of it spread over the table.
struct CellHash {
    IdHash keyed;
    std::size_t operator()(const CellKey& k) const {
        uint64_t h = 0;
        for (uint32_t b : k.bits) h = hashCombine(h, b);
        return keyed(h);
    }
};

// Equal cells give equal keys (-0 and 0 alike); a NaN cell never matches one.
bool cellKey(const CardMesh::Card& card, CellKey& key) {
    for (int i = 0; i < 4; ++i) {
        const float v = card.cell[static_cast<std::size_t>(i)];
        // Only NaN differs from itself. The key is then left partly filled, so callers must not
        // use it after false.
        if (v != v) return false;
        // Adding +0 turns -0 into +0 and leaves other values as they are.
        key.bits[i] = floatBits(v + 0.0f);
    }
    return true;
}

}  // namespace

// Counts points in cubic cells over their bounding box. Without points the cells stay empty, which
// sample takes as density 0 everywhere.
DensityGrid::DensityGrid(const std::vector<Vec3f>& points) {
    if (points.empty()) return;
    minimum = maximum = points[0];
    for (const Vec3f& p : points) {
        minimum = Vec3f(std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z));
        maximum = Vec3f(std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z));
    }
    const Vec3f extent = maximum - minimum;
    // An extent of 4.8 gives cells of 0.1. The floor of 1e-6 keeps the cell size above zero when
    // all points coincide, as it is divided by below.
    cell = std::max(std::max(std::max(extent.x, extent.y), extent.z), 1e-6f) / 48.0f;
    const float ext[3] = {extent.x, extent.y, extent.z};
    for (int a = 0; a < 3; ++a) {
        // The extra cell takes the points on the upper face: along the widest axis they have index
        // 48, which needs 49 cells. A flat axis gets one cell.
        const float cells = std::ceil(ext[a] / cell) + 1.0f;
        // 48 cells along the widest extent bound every axis; NaN gives 1.
        counts[static_cast<std::size_t>(a)] = detail::clampedInteger<int32_t>(cells, 1, 64);
    }
    const std::size_t nx = static_cast<std::size_t>(counts[0]), ny = static_cast<std::size_t>(counts[1]);
    cells.assign(nx * ny * static_cast<std::size_t>(counts[2]), 0.0f);
    for (const Vec3f& p : points) {
        const float f[3] = {std::floor((p.x - minimum.x) / cell), std::floor((p.y - minimum.y) / cell),
                            std::floor((p.z - minimum.z) / cell)};
        bool inside = true;
        // Tested as floats before any cast, because converting a NaN or out-of-range float to an
        // integer is undefined. A NaN fails the test and its point is left out.
        for (int a = 0; a < 3; ++a)
            inside = inside && f[a] >= 0.0f && f[a] < static_cast<float>(counts[static_cast<std::size_t>(a)]);
        if (!inside) continue;
        // x runs fastest, then y, then z; sample must index the same way.
        cells[(static_cast<std::size_t>(f[2]) * ny + static_cast<std::size_t>(f[1])) * nx +
              static_cast<std::size_t>(f[0])] += 1.0f;
    }
    double sum = 0.0;
    std::size_t used = 0;
    for (float c : cells)
        if (c > 0.0f) {
            sum += c;
            ++used;
        }
    // Averages over occupied cells only: counts of 3, 1 and 0 give 2. With no occupied cell it is
    // 1, which avoids 0/0.
    mean = used > 0 ? static_cast<float>(sum / static_cast<double>(used)) : 1.0f;
}

// Blends the eight nearest cells trilinearly. Counts are taken to sit at cell centres, hence the
// half-cell shift: a point half a cell in from the minimum on each axis reads cell 0 alone.
float DensityGrid::sample(const Vec3f& p) const {
    if (cells.empty()) return 0.0f;
    const float c[3] = {(p.x - minimum.x) / cell - 0.5f, (p.y - minimum.y) / cell - 0.5f,
                        (p.z - minimum.z) / cell - 0.5f};
    float base[3], frac[3];
    for (int a = 0; a < 3; ++a) {
        // Far outside (or NaN) every corner is outside: nothing to weigh.
        if (!(c[a] > -2.0f && c[a] < static_cast<float>(counts[static_cast<std::size_t>(a)]) + 1.0f)) return 0.0f;
        // The range test above keeps these values small enough for the int32_t casts.
        base[a] = std::floor(c[a]);
        frac[a] = c[a] - base[a];
    }
    const int32_t i0 = static_cast<int32_t>(base[0]), j0 = static_cast<int32_t>(base[1]),
                  k0 = static_cast<int32_t>(base[2]);
    float sum = 0.0f;
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int32_t i = i0 + dx, j = j0 + dy, k = k0 + dz;
                // Corners outside the grid add nothing and the other weights are not rescaled, so
                // density fades out at the border. Exactly at the minimum corner just one of the
                // eight lies inside, with weight 0.125.
                if (i < 0 || j < 0 || k < 0 || i >= counts[0] || j >= counts[1] || k >= counts[2]) continue;
                const float w =
                    (dx ? frac[0] : 1.0f - frac[0]) * (dy ? frac[1] : 1.0f - frac[1]) * (dz ? frac[2] : 1.0f - frac[2]);
                sum += w * cells[(static_cast<std::size_t>(k) * static_cast<std::size_t>(counts[1]) +
                                  static_cast<std::size_t>(j)) *
                                     static_cast<std::size_t>(counts[0]) +
                                 static_cast<std::size_t>(i)];
            }
    return sum;
}

// Transmittance starts at 1, fully clear, so an untouched texel ends with coverage 0. The rest
// start at 0 because values are summed into them. Tangent, color and normal hold three floats per
// texel.
CardBakeWork::CardBakeWork(std::size_t n)
    : transmittance(n, 1.0f),
      weight(n, 0.0f),
      depth(n, 0.0f),
      root_to_tip(n, 0.0f),
      seed(n, 0.0f),
      occlusion(n, 0.0f),
      root_u(n, 0.0f),
      root_v(n, 0.0f),
      tangent(3 * n, 0.0f),
      color(3 * n, 0.0f),
      iridescence(n, 0.0f),
      clump_id(n, 0.0f),
      thickness(n, 0.0f),
      normal(3 * n, 0.0f),
      filled(n, 0) {}

// Gives the card's index into the sets, which the colour sources and width flags share. 0 is the
// default set, used for a card without its own source and for a source not in the index.
std::size_t CardBakeInputs::setOf(const CardMesh::Card& card) const {
    if (!card.source) return 0;
    const auto found = setIndex->find(card.source.get());
    return found == setIndex->end() ? 0 : found->second;
}

CardMaps bakeCardMaps(const StrandSet& strands, const CardMesh& cards, const CardBakeSettings& settings) {
    // Smaller sizes, zero and negative ones included, are baked at 8, and maps.size reports the
    // side really used.
    const int32_t side = std::max(settings.size, 8);
    const std::size_t N = static_cast<std::size_t>(side);
    const std::size_t n = N * N;
    CardBakeWork work(n);

    std::vector<std::size_t> candidates;
    // Cards that are variations of another are not drawn themselves.
    for (std::size_t c = 0; c < cards.cards.size(); ++c)
        if (cards.cards[c].variationOf < 0) candidates.push_back(c);

    // Every strand set the candidates draw from, the default one first.
    std::vector<const StrandSet*> sets{&strands};
    std::unordered_map<const StrandSet*, std::size_t> setIndex{{&strands, 0}};
    for (std::size_t c : candidates) {
        const StrandSet* own = cards.cards[c].source.get();
        // emplace succeeds only for a set not met before, so each index equals the set's position.
        // Cards with sources none, A, B, A give strands, A, B.
        if (own && setIndex.emplace(own, sets.size()).second) sets.push_back(own);
    }
    auto setOf = [&](const CardMesh::Card& card) {
        return card.source ? sets[setIndex.at(card.source.get())] : &strands;
    };

    std::vector<Vec3f> densityPoints;
    // With occlusion off no points are gathered and the grid stays empty.
    if (settings.occlusion > 0.0f) {
        for (std::size_t c : candidates) {
            const CardMesh::Card& card = cards.cards[c];
            const StrandSet& S = *setOf(card);
            for (uint64_t m : card.strands) {
                // A strand number past the set's end is skipped, since strandBegin is asked for
                // both s and s + 1.
                if (m >= S.strandCount()) continue;
                const std::size_t s = static_cast<std::size_t>(m);
                densityPoints.insert(densityPoints.end(), S.positions().begin() + S.strandBegin(s),
                                     S.positions().begin() + S.strandBegin(s + 1));
            }
        }
    }
    const DensityGrid density(densityPoints);
    // Assigning a new vector releases the memory before the bake; clear() would keep the capacity.
    densityPoints = std::vector<Vec3f>();

    std::vector<CardColorSource> colors;
    // One flag per set, in the order of sets: 1 if some width differs from 1.
    std::vector<uint8_t> authored;
    colors.reserve(sets.size());
    for (const StrandSet* S : sets) {
        colors.emplace_back(*S, settings.color);
        const std::vector<float>& widths = S->widths();
        // A NaN is not 1 either.
        authored.push_back(std::any_of(widths.begin(), widths.end(), [](float w) { return !(w == 1.0f); }) ? 1 : 0);
    }

    // Cards with equal cells would write the same texels at once, so only the first is baked. A
    // card with a NaN cell has no usable key and is kept.
    std::vector<std::size_t> toBake;
    std::unordered_set<CellKey, CellHash> seen;
    for (std::size_t c : candidates) {
        CellKey key;
        if (!cellKey(cards.cards[c], key) || seen.insert(key).second) toBake.push_back(c);
    }
    // Indexed by card number, not by place in toBake, so the values still fit while toBake is
    // being sorted.
    std::vector<uint64_t> cost(cards.cards.size(), 0);
    for (std::size_t c : toBake)
        cost[c] = static_cast<uint64_t>(cardStrandSamples(cards.cards[c], side)) * cards.cards[c].strands.size();
    // The costliest cards start first, so that a long one is not left running alone at the end.
    // Equal costs keep card order.
    std::stable_sort(toBake.begin(), toBake.end(), [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });

    // Holds only pointers to locals of this function, which must stay alive and unchanged until
    // the tasks finish. toBake has to be sorted by now, as each task gets a position in it.
    CardBakeInputs inputs;
    inputs.cards = &cards;
    inputs.toBake = &toBake;
    inputs.side = side;
    inputs.sets = &sets;
    inputs.setIndex = &setIndex;
    inputs.colors = &colors;
    inputs.authoredWidths = &authored;
    inputs.settings = &settings;
    inputs.density = &density;
    // Each card writes only its own block, so the tasks need no lock.
    parallelRange(
        0, toBake.size(), [&](std::size_t i) { rasterizeCard(inputs, i, work); }, 1);

    forRows(N, [&](std::size_t row) {
        for (std::size_t i = row * N; i < (row + 1) * N; ++i) {
            const float w = work.weight[i];
            // Zero, negative and NaN weights all fail this test and leave the texel unfilled.
            if (!(w > 0.0f)) continue;
            work.filled[i] = 1;
            // Turns weighted sums into averages: a depth sum of 0.6 at weight 2 becomes 0.3.
            // Transmittance and thickness are not divided.
            for (std::vector<float>* m : {&work.depth, &work.root_to_tip, &work.seed, &work.occlusion, &work.root_u,
                                          &work.root_v, &work.iridescence, &work.clump_id})
                (*m)[i] /= w;
            for (int a = 0; a < 3; ++a) {
                work.tangent[3 * i + a] /= w;
                work.color[3 * i + a] /= w;
                work.normal[3 * i + a] /= w;
            }
        }
    });

    // Has to come after the division, so that it works on averages instead of sums, and before the
    // final pass, which reads the filled mask and writes the neutral values.
    dilateCardWork(work, N, settings.dilate);

    bool iridescent = false;
    for (std::size_t c : candidates)
        if (!colors[inputs.setOf(cards.cards[c])].iridescence.empty()) iridescent = true;

    forRows(N, [&](std::size_t row) {
        for (std::size_t i = row * N; i < (row + 1) * N; ++i) {
            // Becomes coverage here, for filled and empty texels alike: 0.25 let through means
            // 0.75 covered.
            work.transmittance[i] = 1.0f - work.transmittance[i];
            float* t = &work.tangent[3 * i];
            float* nm = &work.normal[3 * i];
            if (work.filled[i]) {
                // Baked depth is centred on 0; the shift puts the middle at 0.5, the value empty
                // texels get.
                work.depth[i] += 0.5f;
                // Averaged directions are shorter than 1 and can cancel out. (3, 0, 4) becomes
                // (0.6, 0, 0.8); a length of at most 1e-6, or NaN, takes the fallback instead of
                // being divided by.
                auto unit = [](float* v, float fx, float fy, float fz) {
                    const float length = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
                    if (length > 1e-6f) {
                        for (int a = 0; a < 3; ++a) v[a] /= length;
                    } else {
                        v[0] = fx;
                        v[1] = fy;
                        v[2] = fz;
                    }
                };
                unit(t, 0.0f, 1.0f, 0.0f);
                unit(nm, 0.0f, 0.0f, 1.0f);
            } else {
                // Neutral values for empty texels: mid depth, no occlusion, the same tangent and
                // normal as the fallbacks above, and the settings' colour.
                work.depth[i] = 0.5f;
                work.occlusion[i] = 1.0f;
                t[0] = 0.0f;
                t[1] = 1.0f;
                t[2] = 0.0f;
                nm[0] = 0.0f;
                nm[1] = 0.0f;
                nm[2] = 1.0f;
                work.color[3 * i] = settings.color.x;
                work.color[3 * i + 1] = settings.color.y;
                work.color[3 * i + 2] = settings.color.z;
                work.root_u[i] = work.root_v[i] = work.seed[i] = work.root_to_tip[i] = 0.0f;
                work.clump_id[i] = work.iridescence[i] = 0.0f;
            }
            if (!iridescent) work.iridescence[i] = 0.0f;
        }
    });

    CardMaps maps;
    maps.size = side;
    maps.has_iridescence = iridescent;
    // The buffer holds coverage by now, despite its name. Moving avoids a second copy of every
    // map, and work must not be read afterwards.
    maps.coverage = std::move(work.transmittance);
    maps.depth = std::move(work.depth);
    maps.occlusion = std::move(work.occlusion);
    maps.root_u = std::move(work.root_u);
    maps.root_v = std::move(work.root_v);
    maps.seed = std::move(work.seed);
    maps.root_to_tip = std::move(work.root_to_tip);
    maps.clump_id = std::move(work.clump_id);
    maps.iridescence = std::move(work.iridescence);
    maps.thickness = std::move(work.thickness);
    maps.tangent = std::move(work.tangent);
    maps.normal = std::move(work.normal);
    maps.color = std::move(work.color);
    return maps;
}

CardTextures bakeCardTextures(const StrandSet& strands, const CardMesh& cards, const CardBakeSettings& settings) {
    return cardTexturesFromMaps(bakeCardMaps(strands, cards, settings));
}

}  // namespace quorvane
