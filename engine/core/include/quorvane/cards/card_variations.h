#pragma once

// Fewer textures than cards: alike cards, by a short descriptor of their
// size, where their strands lie on them and their colour, share the texture
// of the card nearest their cluster's mean, alternately mirrored.

#include <quorvane/cards/card_colors.h>
#include <quorvane/cards/card_mesh.h>

#include <map>
#include <memory>
#include <vector>

namespace quorvane {

// Colour sources by strand set identity; a set not in the map is served by
// the default, which has no strand colours and the given fallback.
struct CardColorSources {
    std::map<const StrandSet*, CardColorSource> bySet;
    CardColorSource fallbackSource;

    const CardColorSource& forSet(const StrandSet* set) const;
};

// A source for the given set and for every card's own source set.
CardColorSources cardColorSources(const std::vector<CardMesh::Card>& cards,
                                  const std::shared_ptr<const StrandSet>& strands, const Vec3f& fallback);

// 29 values: 2 of size, 24 of coverage (4 across by 6 along), 3 of colour.
std::vector<float> cardDescriptor(const CardMesh::Card& card, const StrandSet& strands, const CardColorSource& source);

// Sets every card's variationOf and mirrored; with variations 0 or less, or
// not below the card count, every card owns its texture.
void shareCardTextures(std::vector<CardMesh::Card>& cards, const std::shared_ptr<const StrandSet>& strands,
                       int32_t variations, bool mirror);

}  // namespace quorvane
