#pragma once

// The card atlas a card bake writes beside its maps: per card its node, its
// strands by id, its cell and how it shows it, so that the cards of a later
// evaluation can keep the cells already baked.

#include <quorvane/cards/card_mesh.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CardAtlasEntry {
    std::string node;
    std::vector<uint64_t> strands;  // strand ids, in member order
    std::array<float, 4> cell{0.0f, 0.0f, 1.0f, 1.0f};
    bool mirrored = false;
    float textureWidth = 0.0f;  // 0 or less: not given
    bool flyaway = false;
    bool feather = false;
    std::vector<Vec3f> colors;  // root to tip
};

// In mesh order when built from a mesh, in file order when read.
using CardAtlas = std::vector<CardAtlasEntry>;

// The mesh's node name of the card, or one shared empty text.
const std::string& cardNodeName(const CardMesh& mesh, const CardMesh::Card& card);

// Ids of the card's members in its own source, else in strands; members past
// the set are skipped.
std::vector<uint64_t> cardStrandIds(const CardMesh::Card& card, const std::shared_ptr<const StrandSet>& strands);

CardAtlas cardAtlasFromMesh(const CardMesh& mesh, const std::shared_ptr<const StrandSet>& strands);

// Compact JSON with sorted keys. Throws std::invalid_argument naming the card
// and key of a value that is not finite, which JSON cannot hold.
std::string writeCardAtlasJson(const CardAtlas& atlas);

// Throws std::runtime_error "card atlas: ..." for text that is not JSON, has
// no "cards" array or holds a strand id no id can be; a wrongly typed member
// of a card gives the JSON library's own message.
CardAtlas readCardAtlasJson(const std::string& text);

// Gives every card the cell of the stored card that shares the most strands
// with it (or one of its kind picked by its strand ids), then rebuilds the
// vertices with the across coordinates clamped to the cells.
void applyCardAtlas(CardMesh& mesh, const CardAtlas& atlas, const std::shared_ptr<const StrandSet>& strands);

}  // namespace quorvane
