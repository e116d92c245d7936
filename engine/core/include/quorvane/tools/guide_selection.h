#pragma once

// Which guides a tool looks at: one group, one level or all, less hidden
// groups; and the soft weights around a selection.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

class GuideHierarchy;

// The guides of the named group (none when no group has the name), else of
// the level (group depth), else all when level < 0; in stored order.
std::vector<uint64_t> guidesAt(const GuideHierarchy& hierarchy, int32_t level, const std::string& group);
// Less the guides whose own group's name is hidden.
std::vector<uint64_t> guidesAt(const GuideHierarchy& hierarchy, int32_t level, const std::string& group,
                               const std::set<std::string>& hiddenGroups);

// Selected guides weigh 1; other guides of their groups fall off with root
// distance to 0 at the radius.
std::map<uint64_t, float> softSelection(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& selected,
                                        float radius);

}  // namespace quorvane
