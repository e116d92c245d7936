/*
 * Summarises the cards of each mesh node as counts and one hash, so that a change in a node's
 * strands or card shapes shows as another stamp. Cards are first filed by node; each node then
 * mixes its name, the content of the strand sets its cards use, the card count and the vertex
 * positions, in that order. Card order within a node therefore affects the hash.
 */
#include <quorvane/cards/card_stamps.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace quorvane {
namespace {

uint64_t mixVertex(uint64_t h, const Vec3f& p) {
    h = hashCombine(h, floatBits(p.x));
    h = hashCombine(h, floatBits(p.y));
    return hashCombine(h, floatBits(p.z));
}

// Two triangles per cell: 5 stations and 2 columns give 4 * 2 * 2 = 16. Fewer than two stations
// span no row and give 0.
uint64_t cardTriangles(const CardMesh::Card& card) {
    const uint64_t rows = card.stations > 1 ? static_cast<uint64_t>(card.stations - 1) : 0;
    return rows * 2 * static_cast<uint64_t>(std::max(1, card.across));
}

// A card moved by separation hashes as the rows it has without the offsets.
uint64_t mixUnseparated(uint64_t h, const CardMesh::Card& card) {
    // Works on a copy, so the mesh keeps its separated rows.
    CardMesh::Card copy = card;
    copy.pathOffset.clear();
    copy.resample();
    const std::size_t stations = static_cast<std::size_t>(std::max(0, copy.stations));
    const std::size_t have = std::min({copy.center.size(), copy.side.size(), copy.normal.size(), copy.width.size()});
    // A card whose station arrays are shorter than its station count adds nothing to the hash.
    if (stations == 0 || have < stations) return h;
    const std::vector<Vec3f> root = copy.crossSection(0);
    for (std::size_t s = 0; s < stations; ++s) {
        for (const Vec3f& p : copy.anchoredCrossSection(s, root)) h = mixVertex(h, p);
    }
    return h;
}

}  // namespace

std::vector<CardNodeStamp> cardNodeStamps(const CardMesh& mesh, const std::shared_ptr<const StrandSet>& strands) {
    // A mesh without node names still gets one entry. Cards with a node index outside the list are
    // filed under entry 0.
    const std::size_t entries = std::max<std::size_t>(1, mesh.nodes.size());
    std::vector<std::vector<const CardMesh::Card*>> filed(entries);
    for (const CardMesh::Card& card : mesh.cards) {
        const bool named = card.node >= 0 && static_cast<std::size_t>(card.node) < mesh.nodes.size();
        filed[named ? static_cast<std::size_t>(card.node) : 0].push_back(&card);
    }
    // Nodes may share a strand set, so each set's content is hashed once per call.
    std::unordered_map<const StrandSet*, uint64_t> contentHashes;
    std::vector<CardNodeStamp> out(entries);
    for (std::size_t e = 0; e < entries; ++e) {
        CardNodeStamp& stamp = out[e];
        if (e < mesh.nodes.size()) stamp.node = mesh.nodes[e];
        uint64_t h = 0x80f65b9e43fc6e24ull;
        h = hashCombineString(h, stamp.node);
        std::vector<const StrandSet*> sets;
        for (const CardMesh::Card* card : filed[e]) {
            const StrandSet* set = card->source ? card->source.get() : strands.get();
            // Sets are kept in order of first use. Ordering them by pointer would make the stamp
            // depend on memory addresses.
            if (set && std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(set);
        }
        for (const StrandSet* set : sets) {
            auto it = contentHashes.find(set);
            if (it == contentHashes.end()) it = contentHashes.emplace(set, set->contentHash()).first;
            h = hashCombine(h, it->second);
        }
        h = hashCombine(h, filed[e].size());
        std::set<int32_t> feathers;
        for (const CardMesh::Card* card : filed[e]) {
            if (card->feather >= 0) feathers.insert(card->feather);
            stamp.triangles += cardTriangles(*card);
            if (card->variationOf < 0) ++stamp.textures;
            if (card->pathOffset.empty()) {
                const std::size_t columns = static_cast<std::size_t>(std::max(1, card->across));
                const std::size_t stations = static_cast<std::size_t>(std::max(0, card->stations));
                // One column has two vertices per row, so 5 stations own 10 vertices from
                // firstVertex on. The end is capped at the positions present.
                const std::size_t end =
                    std::min<std::size_t>(card->firstVertex + (columns + 1) * stations, mesh.positions.size());
                for (std::size_t v = card->firstVertex; v < end; ++v) h = mixVertex(h, mesh.positions[v]);
            } else {
                h = mixUnseparated(h, *card);
            }
        }
        stamp.cards = filed[e].size();
        stamp.feathers = feathers.size();
        // A hash of 0 is stored as 1, so no stamp made here is 0.
        stamp.stamp = h == 0 ? 1 : h;
    }
    return out;
}

}  // namespace quorvane
