#pragma once

#include <quorvane/guides/tube.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Library shapes by name, as a guide hierarchy keeps them.
using TubeShapeLibrary = std::map<std::string, std::shared_ptr<const CustomTubeShape>>;

// Channel bits of the smoothing mask.
enum TubeChannel : int { kTubeWidth = 1, kTubeAspect = 2, kTubeTwist = 4, kTubeAllChannels = 7 };

// Applies a JSON edit object to a copy of `base`. Written widths are
// `widthScale` times the stored ones; smoothing works at `sampleHint`
// sections at least. std::invalid_argument names the broken member; the base
// is never changed.
TubeProfile applyTubeEdit(const TubeProfile& base, std::string_view text, float widthScale, int sampleHint,
                          const TubeShapeLibrary* library = nullptr);

// n values read evenly from a section list.
std::vector<float> resampleSections(const std::vector<float>& list, int n, float fallback);

// Resamples the masked channels to `samples` sections and relaxes their inner
// sections `passes` times; `weights` (one per sample) scale each section's move.
TubeProfile smoothTubeProfile(const TubeProfile& base, int mask, int samples, int passes, float strength,
                              const std::vector<float>* weights = nullptr);

// A weighted blend of several tubes, collapsed to one or two sections where
// the blend is constant or linear.
TubeProfile blendTubeProfiles(const std::vector<TubeProfile>& profiles, const std::vector<float>& weights, int samples);

}  // namespace quorvane
