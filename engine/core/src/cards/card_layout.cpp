/*
 * Merges card meshes and gives each card's texture a rectangle in a unit-square atlas. layoutCards
 * measures the cards that own a texture, has packCardCells find one common scale by trial runs of
 * placeOnSkyline, and hands the cells to owners and variations. It rebuilds the vertices last,
 * because their u and v depend on the cells. combineCardLayers copies cards and node names but no
 * vertices, so its result still has to be laid out.
 */
#include <quorvane/cards/card_layout.h>

#include <quorvane/foundation/polyline.h>

#include "card_checks.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvane {
namespace {

constexpr float kEpsilon = 1e-7f;

// One level stretch of the skyline, taken up to height. Segments stay sorted by x and cover 0 to 1
// without gaps.
struct Segment {
    float x;
    float width;
    float height;
};

float cardLength(const CardMesh::Card& card) {
    const std::vector<Vec3f>& line = card.path.size() >= 2 ? card.path : card.center;
    return polylineLength(line.data(), line.size());
}

// At least the floor; a NaN measure takes the floor too.
float atLeast(float x, float floor) { return x > floor ? x : floor; }

}  // namespace

CardMesh combineCardLayers(const std::vector<std::shared_ptr<const CardMesh>>& layers) {
    CardMesh out;
    bool first = true;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const CardMesh* layer = layers[i].get();
        if (!layer) continue;
        const int32_t n0 = static_cast<int32_t>(out.cards.size());
        for (const CardMesh::Card& card : layer->cards) {
            out.cards.push_back(card);
            CardMesh::Card& copy = out.cards.back();
            // The index counts within its own layer, so it moves by the cards already copied: 0 in
            // a layer placed after two cards becomes 2.
            if (copy.variationOf >= 0) copy.variationOf += n0;
            std::string name;
            if (card.node >= 0 && static_cast<std::size_t>(card.node) < layer->nodes.size()) {
                name = layer->nodes[static_cast<std::size_t>(card.node)];
            }
            if (name.empty()) name = "#" + std::to_string(i);
            const auto it = std::find(out.nodes.begin(), out.nodes.end(), name);
            // For a new name this is the index it is about to get. It is worked out before
            // push_back, which may invalidate the iterator.
            copy.node = static_cast<int32_t>(it - out.nodes.begin());
            if (it == out.nodes.end()) out.nodes.push_back(std::move(name));
        }
        // The first layer replaces the default padding, which would otherwise take part in the
        // minimum.
        if (first) {
            out.padding = layer->padding;
            out.thinnestStrand = layer->thinnestStrand;
            first = false;
        } else {
            out.padding = std::min(out.padding, layer->padding);
            out.thinnestStrand = std::max(out.thinnestStrand, layer->thinnestStrand);
        }
        out.atlasSize = std::max(out.atlasSize, layer->atlasSize);
    }
    return out;
}

// Tells whether all rectangles fit at this scale with padding around them. cells may be null for a
// trial run; after a false return it may be partly written.
bool placeOnSkyline(const std::vector<std::size_t>& order, const std::vector<std::pair<float, float>>& sizes,
                    float padding, float scale, std::vector<CardCell>* cells) {
    const float e = padding;
    std::vector<Segment> skyline{{0.0f, 1.0f, 0.0f}};
    std::vector<Segment> next;
    for (std::size_t index : order) {
        const float w = scale * sizes[index].first;
        const float h = scale * sizes[index].second;
        // The box holds padding on its low sides only. The far margin is the extra e in the limits
        // below: with padding 0.1, a width of 0.8 fills the side.
        const float fw = e + w;
        const float fh = e + h;
        if (e + fw > 1.0f || e + fh > 1.0f) return false;
        float best = 3.4028235e38f;
        float bx = 0.0f;
        for (std::size_t a = 0; a < skyline.size(); ++a) {
            const float x0 = skyline[a].x;
            if (x0 + fw > (1.0f - e) + kEpsilon) break;
            float y = 0.0f;
            for (std::size_t b = a; b < skyline.size() && skyline[b].x < x0 + fw - kEpsilon; ++b) {
                y = std::max(y, skyline[b].height);
            }
            // A new spot must be clearly lower, so equal heights keep the leftmost one. If no spot
            // is found, best keeps its huge start value and the check after the loop fails.
            if (y < best - kEpsilon) {
                best = y;
                bx = x0;
            }
        }
        // Also refuses a NaN size, which no comparison above accepts.
        if (!(best + fh + e <= 1.0f)) return false;
        const float by = best;
        if (cells) (*cells)[index] = {e + bx, e + by, e + bx + w, e + by + h};
        next.clear();
        for (const Segment& s : skyline) {
            const float x1 = s.x + s.width;
            // Segments clear of the box stay whole; the others keep what sticks out on either
            // side. A box 0.3 wide at x = 0 on a fresh skyline leaves a piece from 0.3 to 1 at
            // height 0.
            if (x1 <= bx + kEpsilon || s.x >= bx + fw - kEpsilon) {
                next.push_back(s);
                continue;
            }
            if (bx > s.x) next.push_back({s.x, bx - s.x, s.height});
            if (x1 > bx + fw) next.push_back({bx + fw, x1 - (bx + fw), s.height});
        }
        next.push_back({bx, fw, by + fh});
        std::sort(next.begin(), next.end(), [](const Segment& a, const Segment& b) { return a.x < b.x; });
        skyline.clear();
        for (const Segment& s : next) {
            if (!skyline.empty() && std::fabs(s.height - skyline.back().height) < kEpsilon) {
                skyline.back().width += s.width;
            } else {
                skyline.push_back(s);
            }
        }
    }
    return true;
}

std::vector<CardCell> packCardCells(const std::vector<std::pair<float, float>>& sizes, float padding) {
    const std::size_t n = sizes.size();
    std::vector<CardCell> cells(n);
    if (n == 0) return cells;
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Longest first, ties by index; a NaN length orders last.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const float la = sizes[a].second, lb = sizes[b].second;
        const bool na = std::isnan(la), nb = std::isnan(lb);
        if (na != nb) return nb;
        if (!na && la != lb) return la > lb;
        return a < b;
    });
    float hi = 1.0f;
    if (placeOnSkyline(order, sizes, padding, hi, nullptr)) {
        // Doubles until a trial fails, which makes hi an upper bound; the 1e12 limit ends the loop
        // if tiny sizes keep fitting.
        while (hi < 1e12f) {
            hi *= 2.0f;
            if (!placeOnSkyline(order, sizes, padding, hi, nullptr)) break;
        }
    }
    float lo = 0.0f;
    for (int step = 0; step < 48; ++step) {
        const float mid = (hi + lo) * 0.5f;
        if (placeOnSkyline(order, sizes, padding, mid, nullptr)) {
            // lo moves only to scales that passed, so the last run below repeats a passing trial
            // and this time writes the cells.
            lo = mid;
        } else {
            hi = mid;
        }
    }
    if (placeOnSkyline(order, sizes, padding, lo, &cells)) return cells;
    // Reached, for example, when the padding alone overfills the side even at scale 0. Three cards
    // give g = 2 and fill a 2 by 2 grid row by row, with sizes and padding ignored.
    const std::size_t g = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    const float gf = static_cast<float>(g);
    for (std::size_t i = 0; i < n; ++i) {
        const float c = static_cast<float>(i % g);
        const float r = static_cast<float>(i / g);
        cells[i] = {c / gf, r / gf, (c + 1.0f) / gf, (r + 1.0f) / gf};
    }
    return cells;
}

void layoutCards(CardMesh& mesh, float padding) {
    // This comes before the first write, so a refused mesh stays unchanged.
    detail::checkCardStations(mesh);
    mesh.positions.clear();
    mesh.normals.clear();
    mesh.u.clear();
    mesh.v.clear();
    mesh.tints.clear();
    mesh.iridescence.clear();
    mesh.quads.clear();
    mesh.padding = padding;
    std::vector<CardMesh::Card>& cards = mesh.cards;
    const int64_t count = static_cast<int64_t>(cards.size());
    std::vector<std::size_t> packed;
    std::vector<std::pair<float, float>> sizes;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        int32_t& v = cards[i].variationOf;
        // Cards are settled in index order: if card 1 varies 0 and card 2 varies 1, card 2 becomes
        // an owner. After the loop each variation points at an owner, which the copies of colours
        // and cells below need.
        if (v >= count || v == static_cast<int64_t>(i)) {
            v = -1;
        } else if (v >= 0 && cards[static_cast<std::size_t>(v)].variationOf >= 0) {
            v = -1;  // variations are one level deep
        }
        if (v < 0) {
            packed.push_back(i);
            sizes.emplace_back(atLeast(cards[i].textureWidth(), 1e-6f), atLeast(cardLength(cards[i]), 1e-6f));
        }
    }
    const std::vector<CardCell> cells = packCardCells(sizes, std::max(padding, 0.0f));
    for (std::size_t j = 0; j < packed.size(); ++j) cards[packed[j]].cell = cells[j];
    for (CardMesh::Card& card : cards) {
        if (card.variationOf < 0) {
            card.textureColors = card.colors;
        } else {
            const CardMesh::Card& source = cards[static_cast<std::size_t>(card.variationOf)];
            // Taken from the source's colors, since its textureColors are not set yet when the
            // source comes later in the list.
            card.textureColors = source.colors;
            card.cell = source.cell;
        }
    }
    rebuildCardVertices(mesh, false);
}

}  // namespace quorvane
