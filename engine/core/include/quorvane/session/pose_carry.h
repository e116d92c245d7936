#pragma once

// Carrying a host's inputs between two poses of one scalp: guides, the guide
// hierarchy and the history of earlier scalp frames. The first scalp is the
// pose carried onto; the edge fixing each frame's tangent is chosen on it.

#include <memory>

namespace quorvane {

class GuideHierarchy;
class GuideSet;
class ScalpMesh;
struct ScalpHistory;

// The input itself when no guide moves (also null); else a new set.
std::shared_ptr<const GuideSet> carryGuides(const std::shared_ptr<const GuideSet>& guides, const ScalpMesh& target,
                                            const ScalpMesh& source);

// Animated guide poses, each pinned at the root of the hierarchy guide with its
// id (a pose's own root is not used); poses without one stay. The input itself
// when no pose moves (also null); else a new set.
std::shared_ptr<const GuideSet> carryGuidePoses(const std::shared_ptr<const GuideSet>& poses,
                                                const GuideHierarchy& hierarchy, const ScalpMesh& target,
                                                const ScalpMesh& source);

// Always a copy: the caller owns what it makes of it.
std::shared_ptr<GuideHierarchy> carryHierarchy(const GuideHierarchy& hierarchy, const ScalpMesh& target,
                                               const ScalpMesh& source);

// Every frame of the source's point count re-expressed around the target,
// vertex by vertex; frames of another length pass unchanged.
std::shared_ptr<const ScalpHistory> carryScalpHistory(const ScalpHistory& history, const ScalpMesh& target,
                                                      const ScalpMesh& source);

}  // namespace quorvane
