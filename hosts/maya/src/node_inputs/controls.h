#pragma once

// Controls (dynamic float attributes "ctl_" + name) and corrective layers
// whose weights come from the correctiveWeight array, baked with their
// animation curves into the corrective text.

#include "node_input_cache.h"

#include <maya/MObject.h>

#include <map>
#include <string>
#include <vector>

class MDataBlock;

namespace quorvane::maya {

// Dynamic, named longer than "ctl_" and beginning with it.
bool isControlAttribute(const MObject& attribute);
// The control attributes in the node's attribute order (no arrays, no compounds).
std::vector<MObject> listControlAttributes(const MObject& node);
// With a cache the listed attributes are kept until marked stale.
std::map<std::string, float> readControls(const MObject& node, NodeInputCache* cache);
std::map<std::string, float> readControlValues(const MObject& node, const std::vector<MObject>& attributes);
// The same through a compute's data block, which any thread may read.
std::map<std::string, float> readControlValues(MDataBlock& data, const std::vector<MObject>& attributes);
// The correctiveWeight element of the slot, 1 without one.
float readCorrectiveWeight(const MObject& node, int slot);
// The text with each slotted layer's weight and weight curve from Maya; a
// text without slots, or that does not parse, comes back as it is.
std::string resolveCorrectives(const MObject& node, const std::string& text);

}  // namespace quorvane::maya
