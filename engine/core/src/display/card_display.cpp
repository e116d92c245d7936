/*
 * Turns a card mesh into triangle buffers for drawing, derives an edge-only version from such
 * buffers, and republishes the card item when its inputs change. The builder folds the card
 * version and the display flags into a key and converts the mesh only when that key has moved. The
 * wireframe step relies on the six-index pattern that the conversion emits for a quad.
 */
#include "display_internal.h"

#include <quorvane/cards/card_mesh.h>
#include <quorvane/display/display.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <utility>

namespace quorvane {

DisplayGeometry cardGeometry(const CardMesh& mesh, bool textured) {
    DisplayGeometry g;
    g.triangles = g.surface = g.card_textures = true;
    const std::size_t n = mesh.vertexCount();
    g.positions.assign(3 * n, 0.5f);
    g.normals.assign(3 * n, 0.5f);
    g.tangents.assign(3 * n, 0.5f);
    g.bitangents.assign(3 * n, 0.5f);
    g.uvs.assign(2 * n, 0.0f);
    g.colors.assign(4 * n, 0.5f);
    // Cards are filled in parallel without locks, so their vertex ranges must not overlap.
    parallelRange(
        0, mesh.cards.size(),
        [&](std::size_t c) {
            const CardMesh::Card& card = mesh.cards[c];
            const std::size_t f = card.firstVertex;
            const std::size_t S = card.stations > 0 ? static_cast<std::size_t>(card.stations) : 0;
            const std::size_t A = cardRowVertices(card);
            for (std::size_t i = 0; i < S; ++i)
                for (std::size_t j = 0; j < A; ++j) {
                    const std::size_t b = f + i * A + j;
                    if (b >= n) continue;
                    const Vec3f& p = mesh.positions[b];
                    const Vec3f nn = b < mesh.normals.size() ? mesh.normals[b] : Vec3f();
                    for (int k = 0; k < 3; ++k) {
                        g.positions[3 * b + k] = (&p.x)[k];
                        g.normals[3 * b + k] = (&nn.x)[k];
                        g.bitangents[3 * b + k] = (&nn.x)[k];
                    }
                    // The tangent runs from the previous row to the next in the same column. The
                    // first and last rows stand in for their missing neighbour, which leaves a
                    // one-sided difference.
                    const std::size_t before = f + (i > 0 ? i - 1 : 0) * A + j;
                    const std::size_t after = f + std::min(i + 1, S - 1) * A + j;
                    Vec3f t;
                    if (before < n && after < n) t = (mesh.positions[after] - mesh.positions[before]).normalized();
                    for (int k = 0; k < 3; ++k) g.tangents[3 * b + k] = (&t.x)[k];
                    if (textured) {
                        g.uvs[2 * b] = b < mesh.u.size() ? mesh.u[b] : 0.0f;
                        g.uvs[2 * b + 1] = b < mesh.v.size() ? mesh.v[b] : 0.0f;
                    }
                    const Vec3f tint = b < mesh.tints.size() ? mesh.tints[b] : Vec3f(1.0f, 1.0f, 1.0f);
                    const float e = b < mesh.iridescence.size() ? mesh.iridescence[b] : 0.0f;
                    float* o = &g.colors[4 * b];
                    // Tints are stored halved, so white becomes 0.5 and tints up to 2 fit in 0 to
                    // 1. Alpha carries 1 plus the iridescence.
                    o[0] = tint.x / 2.0f;
                    o[1] = tint.y / 2.0f;
                    o[2] = tint.z / 2.0f;
                    o[3] = 1.0f + e;
                }
        },
        64);
    // Quad a, b, c, d becomes triangles a, b, c and a, c, d. Fewer than four trailing entries are
    // dropped.
    for (std::size_t q = 0; q + 3 < mesh.quads.size(); q += 4) {
        const uint32_t a = static_cast<uint32_t>(mesh.quads[q]), b = static_cast<uint32_t>(mesh.quads[q + 1]),
                       c = static_cast<uint32_t>(mesh.quads[q + 2]), d = static_cast<uint32_t>(mesh.quads[q + 3]);
        g.indices.insert(g.indices.end(), {a, b, c, a, c, d});
    }
    return g;
}

DisplayGeometry cardWireframe(const DisplayGeometry& geometry) {
    DisplayGeometry out;
    if (!geometry.triangles || geometry.indices.size() % 6 != 0) return out;
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const DisplayBuffer<uint32_t>& ix = geometry.indices;
    for (std::size_t q = 0; q < ix.size(); q += 6) {
        // Entry q + 5 is the fourth corner. Quad 0, 1, 5, 4 is stored as 0, 1, 5, 0, 5, 4 and
        // gives edges 0-1, 1-5, 4-5 and 0-4, without the diagonal 0-5.
        const uint32_t a = ix[q], b = ix[q + 1], c = ix[q + 2], d = ix[q + 5];
        for (auto e : {std::make_pair(a, b), std::make_pair(b, c), std::make_pair(c, d), std::make_pair(d, a)})
            edges.emplace_back(std::min(e.first, e.second), std::max(e.first, e.second));
    }
    // Neighbouring quads share edges; with the smaller index first, sorting brings the copies
    // together for unique to drop.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    out.positions = geometry.positions;
    for (const auto& e : edges) {
        out.indices.push_back(e.first);
        out.indices.push_back(e.second);
    }
    return out;
}

void DisplayBuilder::buildCards(const DisplayInputs& inputs, const DisplaySettings& settings) {
    // Set ahead of the key check, so a theme change needs no rebuild of the geometry.
    items[14].color = settings.theme.cards;
    const bool hiddenState = sculptState(inputs, settings) == 2;
    const bool textured = settings.draw_cards && settings.card_textures;
    uint64_t k = keyStart(inputs.cards_version);
    k = keyBool(k, hiddenState);
    k = keyBool(k, textured);
    k = keyBool(k, settings.draw_cards);
    if (!keyMoved(6, k)) return;
    DisplayGeometry g;
    g.triangles = g.surface = g.card_textures = true;
    // With cards off or sculpt state 2, the geometry published is empty.
    if (inputs.cards && settings.draw_cards && !hiddenState) g = cardGeometry(*inputs.cards, textured);
    publishItem(items[14], std::move(g));
}

}  // namespace quorvane
