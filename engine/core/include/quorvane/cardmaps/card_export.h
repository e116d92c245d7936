#pragma once

// Card export: the cards an evaluation's Cards nodes made, gathered in one
// atlas and baked, either as the fixed 8-bit file set of a bake prefix or as
// the float maps a card map preset packs.

#include <quorvane/cardmaps/card_map_write.h>
#include <quorvane/cardmaps/card_maps.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane {

struct CardMesh;
class ScalpMesh;
class StrandSet;

// Built once, in one of three ways, and only read afterwards.
struct CardExport {
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<CardMesh> cards;  // the strands' card layers in one atlas, packed again
    CardTextures textures;            // filled by the 8-bit form only
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<const CardMaps> maps;  // filled by the map-write form only

    // Gathers the cards. Throws std::runtime_error "no cards: add a Cards node
    // to the graph" or "no cards: the Cards node made none (too few strands
    // per clump?)".
    CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn);
    // And bakes the 8-bit textures at cardBakeSize(mesh, resolution). A
    // bake the process cannot hold throws std::runtime_error before it
    // starts: "<source> <n> needs <x> GB of memory, ...", the source being
    // "resolution", "the Cards node's atlasSize" or "the default size".
    CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn, int32_t resolution,
               float occlusion);
    // And bakes the float maps at the options' resolution, supersampled and
    // reduced as a card map write does; refused as above.
    CardExport(std::shared_ptr<const StrandSet> strandsIn, std::shared_ptr<const ScalpMesh> scalpIn,
               const CardMapWriteOptions& options, float occlusion);
};

// The requested side when 1 or more, else the mesh's atlas size when 1 or
// more, else 2048; clamped to 16..8192.
int32_t cardBakeSize(const CardMesh& cards, int32_t requested);

// Writes the seven maps, the atlas JSON and, when asked, the preview at the
// prefix; returns the stamp text of the Cards nodes. Every file is replaced
// whole; the bytes are all made before the first file is written, so a
// refusal leaves nothing new behind.
std::string exportCardBake(const CardExport& bake, const std::string& prefix, bool writePreview);

}  // namespace quorvane
