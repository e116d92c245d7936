#pragma once

// The value on a graph connection: nothing, or one shared immutable object.

#include <quorvane/graph/param.h>

#include <memory>
#include <variant>

namespace quorvane {

class StrandSet;
class GuideSet;
class ScalpMesh;
class GuideHierarchy;
class FieldValue;
struct MapCatalogValue;
struct ScalpHistory;
// Made by the groom session; the graph only hands them on.
struct PartLines;
struct FlowField;
struct SculptEdits;

// One value for the whole node, as a Value port carries it.
struct UniformValue {
    ParamValue value{0.0};
    bool timeVarying = false;  // from an expression of the frame or a keyed value
};

// Alternatives in this order; the index is what the getters test.
using NodeValue = std::variant<
    std::monostate, std::shared_ptr<const StrandSet>, std::shared_ptr<const GuideSet>, std::shared_ptr<const ScalpMesh>,
    std::shared_ptr<const GuideHierarchy>, std::shared_ptr<const PartLines>, std::shared_ptr<const FieldValue>,
    std::shared_ptr<const Ramp>, std::shared_ptr<const FlowField>, std::shared_ptr<const MapCatalogValue>,
    std::shared_ptr<const ScalpHistory>, std::shared_ptr<const SculptEdits>, std::shared_ptr<const UniformValue>>;

// Same alternative and the same object (identity), or both empty.
bool sameValue(const NodeValue& a, const NodeValue& b);
inline bool isEmptyValue(const NodeValue& value) { return value.index() == 0; }

// Each gives null for a null pointer, another alternative or a null payload.
std::shared_ptr<const StrandSet> strandsFromValue(const NodeValue* value);
std::shared_ptr<const GuideSet> guidesFromValue(const NodeValue* value);
std::shared_ptr<const ScalpMesh> scalpFromValue(const NodeValue* value);
std::shared_ptr<const GuideHierarchy> hierarchyFromValue(const NodeValue* value);
std::shared_ptr<const PartLines> partLinesFromValue(const NodeValue* value);
std::shared_ptr<const FlowField> flowFieldFromValue(const NodeValue* value);
std::shared_ptr<const SculptEdits> sculptEditsFromValue(const NodeValue* value);
std::shared_ptr<const FieldValue> fieldFromValue(const NodeValue* value);
std::shared_ptr<const Ramp> rampFromValue(const NodeValue* value);
std::shared_ptr<const UniformValue> uniformFromValue(const NodeValue* value);

// "strands", "guides" or "nothing": what arrived, in messages.
const char* nodeValueWord(const NodeValue& value);

}  // namespace quorvane
