#pragma once

// Per Cards node of a laid-out mesh: counts for the statistics and a stamp
// that changes whenever the node's cards would bake differently.

#include <quorvane/cards/card_mesh.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct CardNodeStamp {
    std::string node;
    uint64_t cards = 0;
    uint64_t triangles = 0;
    uint64_t textures = 0;  // cards with a cell of their own
    uint64_t feathers = 0;  // distinct feather indices
    uint64_t stamp = 1;     // never 0
};

// One per entry of the mesh's nodes, or one unnamed entry when it names
// none. Separation's path offsets never change a stamp.
std::vector<CardNodeStamp> cardNodeStamps(const CardMesh& mesh, const std::shared_ptr<const StrandSet>& strands);

}  // namespace quorvane
