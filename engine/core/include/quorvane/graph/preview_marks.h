#pragma once

// The strand channel "_preview": 0 full result only, 1 result and preview,
// 2 preview only, read with the thresholds 0.5 and 1.5.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvane {

class StrandSet;

inline bool isPreviewOnly(float mark) { return mark >= 1.5f; }
bool anyPreviewOnly(const float* begin, const float* end);

// The strands the preview shows, ascending.
std::vector<uint64_t> previewStrands(const StrandSet& strands);
bool hasPreviewOnly(const StrandSet& strands);
// Per strand its index in the preview-free set, -1 when dropped; empty when
// nothing is preview-only.
std::vector<int> previewSelection(const StrandSet& strands);
// The set without preview-only strands and without the channel; the same
// object when it has no channel.
std::shared_ptr<const StrandSet> stripPreview(const std::shared_ptr<const StrandSet>& strands);
// Whether candidate is marked with only the marks removed (shared storage).
bool samePreview(const std::shared_ptr<const StrandSet>& marked, const std::shared_ptr<const StrandSet>& candidate);

}  // namespace quorvane
