#pragma once

// The small setting readers of a groom node that commands, brushes and the
// shape use: scale settings, groom scale, guide selection, hidden groups,
// soft selection, and the scene's frame rate and playback state.

#include "node_input_cache.h"

#include <maya/MObject.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quorvane::maya {

// Read in the normal context; with a cache, kept until the cache forgets them.
ScaleSettings readScaleSettings(const MObject& node, NodeInputCache* cache);
// The groomScale plug in the normal context when positive and finite, else 1.
float readGroomScale(const MObject& node);
// The guideSelection strings as unsigned decimal ids; zeros (unparsable
// strings too) dropped, order and repeats kept.
std::vector<uint64_t> readGuideSelection(const MObject& node);
// The hiddenGuideGroups names, split at spaces and commas.
std::set<std::string> readHiddenGuideGroups(const MObject& node);
float readSoftSelectRadius(const MObject& node);

// One second in the UI time unit, made exact.
double sceneFramesPerSecond();
bool isPlayingOrScrubbing();

}  // namespace quorvane::maya
