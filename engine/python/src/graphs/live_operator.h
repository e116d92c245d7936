#pragma once

// What Python holds of an operator and of its parameters: either its own
// object, or a node of a graph found again by id at every use, so that a
// node the graph has removed since raises GraphError instead of being read.

#include <quorvane/graph/graph.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/param.h>

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>

namespace quorvane::py_bind {

class OperatorRef {
public:
    explicit OperatorRef(std::unique_ptr<Operator> owned) : owned_(std::move(owned)) {}
    OperatorRef(Graph& graph, uint32_t id);
    // GraphError "unknown node <id>" once the graph's node is gone.
    Operator& get() const;
    Graph* graph() const { return graph_; }
    uint32_t id() const { return id_; }

private:
    std::unique_ptr<Operator> owned_;
    Graph* graph_ = nullptr;
    uint32_t id_ = 0;
};

class ParamSetRef {
public:
    // A set of its own.
    ParamSetRef() : owned_(std::make_unique<ParamSet>()) {}
    // The parameters of the operator behind ref (kept alive by the caller).
    explicit ParamSetRef(const OperatorRef& ref);
    ParamSet& get() const;

private:
    std::unique_ptr<ParamSet> owned_;
    Operator* op_ = nullptr;
    Graph* graph_ = nullptr;
    uint32_t id_ = 0;
};

// Refuses a number or vec3 that is not finite, whatever kind the param
// declares: the graph's JSON would hold it as null.
void requireFiniteParam(const char* method, const std::string& name, const ParamValue& value);

// The conversion of Operator.set_param's value; TypeError when it has no
// parameter form. It may run Python (a sequence's own items), which may
// change or remove the node: read it before the operator is looked up.
ParamValue paramArgument(const std::string& name, pybind11::handle value);

// The value coerced to the kind the operator declares for the param.
ParamValue coercedParamValue(const Operator& op, const std::string& name, ParamValue value);

}  // namespace quorvane::py_bind
