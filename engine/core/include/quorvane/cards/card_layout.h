#pragma once

// The atlas layout: the card layers of several Cards nodes merged into one
// mesh, and every card given a cell of one shared texture, proportional to
// the card and scaled by the largest common factor that still fits.

#include <quorvane/cards/card_mesh.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

using CardCell = std::array<float, 4>;  // u0, v0, u1, v1

// Every layer's cards in one mesh without vertices; a card's node becomes
// its name in the result's nodes, an unnamed one "#" + its layer's index.
CardMesh combineCardLayers(const std::vector<std::shared_ptr<const CardMesh>>& layers);

// Cells for every card that owns its texture, texture colours for all, then
// the vertices (across coordinates not clamped). The padding is stored as
// given and packs as max(padding, 0).
void layoutCards(CardMesh& mesh, float padding);

// One cell per (width, length), tallest first on a skyline; a square grid
// without padding when nothing fits at any scale.
std::vector<CardCell> packCardCells(const std::vector<std::pair<float, float>>& sizes, float padding);

// One placement pass at one scale; writes the cells only when given a list.
bool placeOnSkyline(const std::vector<std::size_t>& order, const std::vector<std::pair<float, float>>& sizes,
                    float padding, float scale, std::vector<CardCell>* cells);

}  // namespace quorvane
