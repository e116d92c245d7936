#pragma once

// A whole strand set made into hair cards: braid, guide, clump and flyaway
// cards and feather cards, within the card budget, with segments by length,
// shared textures, separation and colours.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_settings.h>

#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// The cards' source and node are left for the caller to set. A scalp without
// triangles counts as none.
std::vector<CardMesh::Card> buildCardMesh(const StrandSet& strands, const ScalpMesh* scalp,
                                          const CardSettings& settings);

// A default mesh holding buildCardMesh's cards, laid out at the settings' padding.
CardMesh buildCards(const StrandSet& strands, const ScalpMesh* scalp, const CardSettings& settings);

}  // namespace quorvane
