/*
 * Answers a stage's parameter reads from a live drag first, and from stored parameters when
 * nothing fitting is dragged. The typed reads look a value up by node name and parameter name, and
 * a drag of another type than the one asked for counts as no drag. The reader keeps pointers to
 * the graph and the drag, so a change to the drag shows in the next read.
 */
#include "preview_param_reader.h"

#include <algorithm>
#include <exception>

#include "quorvane/graph/graph.h"
#include "quorvane/graph/graph_document.h"
#include "quorvane/graph/operator.h"
#include "quorvane/graph/scalar_field.h"

namespace quorvane {

PreviewParamReader::PreviewParamReader(const GraphDocument& graphIn, const DraggedParams& draggedIn, uint32_t id,
                                       const ParamSet& paramsIn)
    : gpu::StageParamReader(paramsIn, graphIn.nodeName(id)), graph(&graphIn), dragged(&draggedIn), nodeId(id) {}

template <typename T>
const T* PreviewParamReader::draggedAs(const std::string& name) const {
    const DraggedValue* value = findDraggedValue(*dragged, nodeName, name);
    return value ? std::get_if<T>(value) : nullptr;
}

double PreviewParamReader::number(const std::string& name) const {
    const ParamSet& own = graph->graph.operatorOf(nodeId).params();
    const double* value = draggedAs<double>(name);
    if (!value) return own.getNumber(name, 0.0);
    // A dragged number is held to the node's limits: with limits 0 to 1, -3 reads as 0 and 7 as 1.
    // The stored number above is returned without this step.
    double out = *value;
    if (own.limits()) {
        const auto it = own.limits()->find(name);
        if (it != own.limits()->end()) {
            if (it->second.min) out = std::max(out, *it->second.min);
            if (it->second.max) out = std::min(out, *it->second.max);
        }
    }
    return out;
}

Ramp PreviewParamReader::ramp(const std::string& name) const {
    const Ramp fallback = Ramp::constant(1.0f);
    const Ramp* value = draggedAs<Ramp>(name);
    if (!value) return params->getRamp(name, fallback);
    // A ramp arriving at the param's input still wins over the dragged one.
    ParamSet copy = *params;
    // The reader's own set is const, so the dragged ramp goes into a copy.
    copy.set(name, ParamValue{*value});
    return copy.getRamp(name, fallback);
}

Vec3f PreviewParamReader::vector(const std::string& name) const {
    if (const Vec3f* value = draggedAs<Vec3f>(name)) return *value;
    return params->getVec3(name, Vec3f(0.0f, 0.0f, 0.0f));
}

bool PreviewParamReader::field(const std::string& name, Vec3f& out) const {
    if (const Vec3f* value = draggedAs<Vec3f>(name)) {
        out = *value;
        return true;
    }
    try {
        VectorField resolved(*params, name, nullptr);
        out = resolved.value;
        // An expression returns false although out has been written; if resolving throws, out
        // keeps its old value.
        return !resolved.isExpression;
    } catch (const std::exception&) {
        return false;
    }
}

bool PreviewParamReader::scale(const std::string& name, float& out, std::string& why) const {
    const ParamSet& own = graph->graph.operatorOf(nodeId).params();
    // Only a held map reads per strand; a value at the param's input alone
    // gives the stored number.
    if (!own.find<MapRef>(name)) {
        out = floatNumber(name);
        return true;
    }
    // This lookup is untyped, so a dragged ramp or vector over a map refuses too.
    if (findDraggedValue(*dragged, nodeName, name)) {
        why = nodeName + "." + name + " holds a map: a number dragged over it is the CPU's";
        return false;
    }
    out = 1.0f;
    return true;
}

}  // namespace quorvane
