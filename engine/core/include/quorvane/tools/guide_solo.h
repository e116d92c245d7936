#pragma once

// Soloing guides through the freeze attribute: the given guides and their
// descendants free (0), every other guide frozen (1).

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class GuideHierarchy;

void soloGuides(GuideHierarchy& hierarchy, const std::vector<uint64_t>& ids, const std::string& attribute);
// Solo the guides, or with no ids unfreeze all; true when a value changed.
bool applySolo(GuideHierarchy& hierarchy, const std::vector<uint64_t>& ids, const std::string& attribute);
bool removeAttributeIfPresent(GuideHierarchy& hierarchy, const std::string& attribute);

}  // namespace quorvane
