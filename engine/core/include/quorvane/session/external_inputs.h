#pragma once

// Filling a graph's external inputs from the data a host holds: each entry
// carries a stamp read from its value, so only the nodes reading a changed
// entry run again.

#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/map_catalog.h>

#include <map>
#include <memory>
#include <string>

namespace quorvane {

class GuideHierarchy;
class GuideSet;
class ScalpMesh;
struct FlowField;
struct PartLines;
struct ScalpHistory;

// "parts", "flow", "scalp", the scalp's "scalp:" pieces, "guides" and
// "hierarchy", in that order; absent or empty values give no entry.
void makeExternalInputs(ExternalInputs& inputs, const std::shared_ptr<const ScalpMesh>& scalp,
                        const std::shared_ptr<const GuideSet>& guides,
                        const std::shared_ptr<const GuideHierarchy>& hierarchy,
                        const std::shared_ptr<const PartLines>& partLines,
                        const std::shared_ptr<const FlowField>& flowField);

// One "control:" entry per control: a constant field of the value.
void addControlInputs(ExternalInputs& inputs, const std::map<std::string, float>& controls);
uint64_t controlStamp(float value);

// One "mesh:" entry per mesh that is set.
void addMeshInputs(ExternalInputs& inputs, const std::map<std::string, std::shared_ptr<const ScalpMesh>>& meshes);

// "maps": a copy of the catalogue; an empty catalogue gives no entry.
void addMapsInput(ExternalInputs& inputs, const std::map<std::string, MapCatalogEntry>& catalog);
uint64_t mapCatalogStamp(const std::map<std::string, MapCatalogEntry>& catalog);

// "scalpHistory" when the history is set.
void addScalpHistoryInput(ExternalInputs& inputs, const std::shared_ptr<const ScalpHistory>& history);

}  // namespace quorvane
