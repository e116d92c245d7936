/*
 * Rebuilds the mesh's flat vertex arrays and quads from the station rows of its cards. Station
 * arrays are checked first, then each card appends its rows in order and records where they begin.
 * Positions come from the card's cross sections, texture coordinates from its atlas cell, and
 * normals from folds, curvature or stored shading. The per-vertex arrays must grow together, since
 * a quad's index addresses all of them.
 */
#include <quorvane/cards/card_mesh.h>

#include "card_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

// A zero vector stays zero instead of turning into NaN.
Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

// a + (b - a) * t, the texture coordinate between two cell edges. A stored
// cell may span more than a float holds; the same point is then taken in
// double and kept within the float range, so no vertex gets an infinite or
// NaN coordinate.
float betweenEdges(float a, float b, float t) {
    const float r = a + (b - a) * t;
    if (std::isfinite(r)) return r;
    // With a = -3e38, b = 3e38 and t = 0.5 the float difference overflows, while in double the
    // result is 0.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const double x =
        static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(t);
    return static_cast<float>(std::min(std::max(x, -largest), largest));
}

}  // namespace

// Hand-made cards may claim more stations than their arrays hold.
void detail::checkCardStations(const CardMesh& mesh) {
    for (std::size_t i = 0; i < mesh.cards.size(); ++i) {
        const CardMesh::Card& card = mesh.cards[i];
        const std::size_t need = static_cast<std::size_t>(std::max(0, card.stations));
        const std::size_t have =
            std::min({card.center.size(), card.side.size(), card.normal.size(), card.width.size()});
        if (have < need) {
            throw std::invalid_argument("card mesh: card " + std::to_string(i) + " has " + std::to_string(need) +
                                        " stations but its station arrays hold " + std::to_string(have));
        }
    }
}

void rebuildCardVertices(CardMesh& mesh, bool clampAcross) {
    // Throws before anything is cleared, so a rejected mesh keeps its former vertices.
    detail::checkCardStations(mesh);
    mesh.positions.clear();
    mesh.normals.clear();
    mesh.u.clear();
    mesh.v.clear();
    mesh.tints.clear();
    mesh.iridescence.clear();
    mesh.quads.clear();
    // Decided for the whole mesh: one iridescent card makes all cards write a value, so the array
    // is either empty or as long as positions.
    const bool withIridescence = std::any_of(mesh.cards.begin(), mesh.cards.end(), [](const CardMesh::Card& c) {
        return c.edgeIridescence[0] > 0.0f || c.edgeIridescence[1] > 0.0f;
    });

    for (CardMesh::Card& card : mesh.cards) {
        // Mirroring swaps the cell's left and right edges only; positions and winding stay as they
        // are.
        const float ua = card.mirrored ? card.cell[2] : card.cell[0];
        const float ub = card.mirrored ? card.cell[0] : card.cell[2];
        const float v0 = card.cell[1];
        const float v1 = card.cell[3];
        card.firstVertex = static_cast<uint32_t>(mesh.positions.size());
        const int32_t columns = std::max(1, card.across);
        const float tw = card.textureWidth();
        // The spine layout writes exactly three vertices per row, which fits two columns and no
        // other number.
        const bool spineCard = card.spine && columns == 2;
        const std::size_t stations = static_cast<std::size_t>(std::max(0, card.stations));
        // firstVertex is already set here, so a card without stations still has a valid start and
        // an empty range.
        if (stations == 0) continue;
        // Stored shading normals are used only when there is one per station; otherwise normals
        // come from the curvature.
        const bool ownShade = card.shadeNormal.size() == card.center.size();
        const std::vector<Vec3f> rootSection = card.crossSection(0);
        const float e0 = card.edgeIridescence[0];
        const float e1 = card.edgeIridescence[1];

        // a is the place across the texture, 0 to 1 within the cell; b is the place across the
        // card, -1 at the left edge and 1 at the right.
        const auto addVertex = [&](const Vec3f& p, const Vec3f& n, float a, float b, float rowV, const Vec3f& tint) {
            // A station wider than the texture gives a below 0 or above 1; clamping holds u at the
            // cell's edges.
            const float across = clampAcross ? std::min(std::max(a, 0.0f), 1.0f) : a;
            mesh.positions.push_back(p);
            mesh.normals.push_back(n);
            mesh.u.push_back(betweenEdges(ua, ub, across));
            mesh.v.push_back(rowV);
            mesh.tints.push_back(tint);
            if (withIridescence) {
                mesh.iridescence.push_back(e0 + (e1 - e0) * std::min(std::max((b + 1.0f) * 0.5f, 0.0f), 1.0f));
            }
        };

        int32_t previous = 0;
        for (std::size_t s = 0; s < stations; ++s) {
            // A one-station card's row sits at the root.
            const float t = stations > 1 ? static_cast<float>(s) / static_cast<float>(stations - 1) : 0.0f;
            const std::vector<Vec3f> row = card.anchoredCrossSection(s, rootSection);
            const Vec3f tint = card.tintAt(t);
            const float rowV = betweenEdges(v0, v1, t);
            const int32_t current = static_cast<int32_t>(mesh.positions.size());
            const Vec3f& side = card.side[s];
            const Vec3f& normal = card.normal[s];
            if (spineCard) {
                const float half = card.width[s] * 0.5f;
                // Where the card is narrower than the spine's offset, the spine's texture place is
                // held at the edge.
                const float o = std::min(std::max(card.spineOffset, -half), half);
                const float fr = s < card.foldRight.size() ? card.foldRight[s] : 0.0f;
                const float fl = s < card.foldLeft.size() ? card.foldLeft[s] : 0.0f;
                // The two halves tilt by their own folds, and the spine vertex takes the direction
                // between them.
                const Vec3f nLeft = unitOrZero(normal + side * fl);
                const Vec3f nRight = unitOrZero(normal - side * fr);
                const Vec3f nSpine = unitOrZero(nLeft + nRight);
                // Divided by the texture's width, not the station's. A station 0.4 wide on a
                // texture 0.5 wide spans 0.1 to 0.9, so a tapering card trims the picture instead
                // of squeezing it.
                addVertex(row[0], nLeft, -half / tw + 0.5f, -1.0f, rowV, tint);
                addVertex(row[1], nSpine, o / tw + 0.5f, 0.0f, rowV, tint);
                addVertex(row[2], nRight, half / tw + 0.5f, 1.0f, rowV, tint);
            } else {
                for (int32_t i = 0; i <= columns; ++i) {
                    // For 4 columns b is -1, -0.5, 0, 0.5, 1.
                    const float b = static_cast<float>(i) * 2.0f / static_cast<float>(columns) - 1.0f;
                    const Vec3f n =
                        ownShade ? card.shadeNormal[s] : unitOrZero(normal + side * (2.0f * card.curvature * b));
                    addVertex(row[static_cast<std::size_t>(i)], n, card.width[s] * 0.5f * b / tw + 0.5f, b, rowV, tint);
                }
            }
            if (s > 0) {
                for (int32_t i = 0; i < columns; ++i) {
                    // Each row after the first is joined to the one before it. With one column the
                    // first quad is 0, 1, 3, 2, counted from the card's first vertex.
                    mesh.quads.insert(mesh.quads.end(), {previous + i, previous + i + 1, current + i + 1, current + i});
                }
            }
            previous = current;
        }
    }
}

}  // namespace quorvane
