/*
 * Reads and compares NodeValues, which hold either nothing or a shared pointer to one kind of
 * payload. The accessors answer null alike for a null argument, an empty value and another kind,
 * so callers have one result to test.
 */
#include <quorvane/graph/node_value.h>

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane {

bool sameValue(const NodeValue& a, const NodeValue& b) {
    // Has to come first: std::get below throws when b holds another kind.
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& held) -> bool {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else {
                // Identity, not content: two StrandSets with equal points in separate objects
                // differ, which keeps the check cheap however large they are.
                return held.get() == std::get<T>(b).get();
            }
        },
        a);
}

namespace {
// The pointer is returned by value and shares ownership, so the payload stays alive after the
// NodeValue is gone.
template <typename T>
std::shared_ptr<const T> payload(const NodeValue* value) {
    if (!value) return nullptr;
    const auto* held = std::get_if<std::shared_ptr<const T>>(value);
    return held ? *held : nullptr;
}
}  // namespace

std::shared_ptr<const StrandSet> strandsFromValue(const NodeValue* v) { return payload<StrandSet>(v); }
std::shared_ptr<const GuideSet> guidesFromValue(const NodeValue* v) { return payload<GuideSet>(v); }
std::shared_ptr<const ScalpMesh> scalpFromValue(const NodeValue* v) { return payload<ScalpMesh>(v); }
std::shared_ptr<const GuideHierarchy> hierarchyFromValue(const NodeValue* v) { return payload<GuideHierarchy>(v); }
std::shared_ptr<const PartLines> partLinesFromValue(const NodeValue* v) { return payload<PartLines>(v); }
std::shared_ptr<const FlowField> flowFieldFromValue(const NodeValue* v) { return payload<FlowField>(v); }
std::shared_ptr<const SculptEdits> sculptEditsFromValue(const NodeValue* v) { return payload<SculptEdits>(v); }
std::shared_ptr<const FieldValue> fieldFromValue(const NodeValue* v) { return payload<FieldValue>(v); }
std::shared_ptr<const Ramp> rampFromValue(const NodeValue* v) { return payload<Ramp>(v); }
std::shared_ptr<const UniformValue> uniformFromValue(const NodeValue* v) { return payload<UniformValue>(v); }

// Words for messages. Only strands and guides have one; a value of another kind reads as nothing,
// just like an empty one.
const char* nodeValueWord(const NodeValue& value) {
    if (strandsFromValue(&value)) return "strands";
    if (guidesFromValue(&value)) return "guides";
    return "nothing";
}

}  // namespace quorvane
