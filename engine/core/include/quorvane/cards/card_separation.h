#pragma once

#include <quorvane/cards/card_mesh.h>

#include <cstdint>
#include <vector>

namespace quorvane {

// Pushes crowded cards apart along their normals, path sample by path sample
// with the roots held, until no card moves by more than 5 % of its gap or the
// iterations run out. The result is each card's path offsets (resampled into
// its stations); cards that did not move come back without offsets. The gap
// is a share of the narrower card's width: featherSeparation for feather
// cards, separation for hair; cards of one feather never push each other.
void separateCards(std::vector<CardMesh::Card>& cards, float separation, float featherSeparation, int32_t iterations);

}  // namespace quorvane
