#include "live_operator.h"

#include "core/busy_guard.h"
#include "core/finite_numbers.h"
#include "core/value_casters.h"

#include <quorvane/foundation/ramp.h>

#include <cmath>
#include <variant>

namespace quorvane::py_bind {

namespace py = pybind11;

OperatorRef::OperatorRef(Graph& graph, uint32_t id) : graph_(&graph), id_(id) {
    graph.node(id);  // an unknown id fails now
}

Operator& OperatorRef::get() const {
    if (owned_) return *owned_;
    // A node of a graph another thread is evaluating is not touched meanwhile.
    requireNotBusyElsewhere(graph_);
    return graph_->operatorOf(id_);
}

ParamSetRef::ParamSetRef(const OperatorRef& ref) : graph_(ref.graph()), id_(ref.id()) {
    Operator& op = ref.get();  // a removed node fails now
    if (!graph_) op_ = &op;
}

ParamSet& ParamSetRef::get() const {
    if (owned_) return *owned_;
    if (op_) return op_->params();
    requireNotBusyElsewhere(graph_);
    return graph_->operatorOf(id_).params();
}

void requireFiniteParam(const char* method, const std::string& name, const ParamValue& value) {
    if (const double* number = std::get_if<double>(&value)) requireFinite(method, name.c_str(), *number);
    if (const Vec3f* v = std::get_if<Vec3f>(&value))
        for (float part : {v->x, v->y, v->z}) requireFinite(method, name.c_str(), part);
}

ParamValue paramArgument(const std::string& name, py::handle object) {
    const std::string expected = "parameter '" + name + "': expected bool, int, float, str, (x, y, z), Ramp or MapRef";
    // An int past 64 bits has no accepted form: it fails as any other
    // value would, naming the param, not with the binding library's cast error.
    if (PyLong_Check(object.ptr()) && !PyBool_Check(object.ptr())) {
        int overflow = 0;
        PyLong_AsLongLongAndOverflow(object.ptr(), &overflow);
        if (PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0) throw py::type_error(expected);
    }
    ParamValue value;
    if (!tryReadParamValue(object, value)) throw py::type_error(expected);
    requireFiniteParam("set_param", name, value);
    return value;
}

ParamValue coercedParamValue(const Operator& op, const std::string& name, ParamValue value) {
    for (const ParamSpec& spec : op.allParamSpecs()) {
        if (spec.name != name) continue;
        // The default's alternative decides, not the spec's value kind.
        const ParamValue& def = spec.defaultValue;
        if (std::holds_alternative<double>(def) && std::holds_alternative<int64_t>(value)) {
            value = static_cast<double>(std::get<int64_t>(value));
        } else if (std::holds_alternative<int64_t>(def) && std::holds_alternative<double>(value)) {
            value = int64Of("set_param", name.c_str(), std::get<double>(value));
        } else if (std::holds_alternative<Ramp>(def) &&
                   (std::holds_alternative<double>(value) || std::holds_alternative<int64_t>(value))) {
            // A double past float's range is refused (an int64 always fits).
            value = Ramp::constant(std::holds_alternative<double>(value)
                                       ? floatOf("set_param", name.c_str(), std::get<double>(value))
                                       : static_cast<float>(std::get<int64_t>(value)));
        } else if (std::holds_alternative<bool>(def) && std::holds_alternative<int64_t>(value)) {
            value = std::get<int64_t>(value) != 0;
        }
        break;
    }
    return value;
}

}  // namespace quorvane::py_bind
