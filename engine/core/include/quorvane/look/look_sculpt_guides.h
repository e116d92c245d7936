#pragma once

// The guides a Sculpt node gives at a dragged strength, made on the CPU for a
// GPU run in place of the node's cached output.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane {

struct GraphDocument;
class GuideSet;
struct SculptEdits;

// edits: the node's, or null when it has none. False with the reason; out is
// left as it was, except that an inactive node clears it first.
bool sculptGuides(const GraphDocument& doc, uint32_t node, const SculptEdits* edits, double strength,
                  std::shared_ptr<const GuideSet>& out, std::string& why);

}  // namespace quorvane
