#pragma once

// Which channels of a preset's file a bake fills: an optional source the
// bake lacks is left out, and a file left with none is not written at all.

#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_sources.h>
#include <quorvane/cardmaps/card_maps.h>

#include <vector>

namespace quorvane::detail {

// The file's channels that the maps fill, in order; channel reader errors
// pass through.
std::vector<ChannelSpec> presentChannels(const CardMaps& maps, const CardMapFile& file);

}  // namespace quorvane::detail
