#pragma once

// The Python evaluation context: the engine's context plus what the Python
// object owns (the search-path resolver, its folders, the external inputs'
// Python object).

#include "core/busy_guard.h"

#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/paths.h>

#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

struct PyEvalContext : EvalContext {
    PyEvalContext();
    PathResolver resolver;
    std::vector<std::string> folders;
    pybind11::object externalsObject = pybind11::none();

    void setExternals(pybind11::handle object);
    void setFolders(std::vector<std::string> list);
};

// The context of ctx, or the process-wide default one for none.
const EvalContext& contextOf(const PyEvalContext* ctx);

// What an evaluation without the interpreter lock reads: a copy of ctx with
// its search paths and external inputs (the parents' entries folded in), so
// that another thread may change the caller's context or inputs meanwhile.
// The guide sets and meshes among the inputs are the callers' own objects,
// shared, not copied: they are held for as long as this lives. `call` names
// the evaluation in their refusals ("Graph.evaluate").
class HeldContext {
public:
    HeldContext(const PyEvalContext* ctx, const char* call);
    HeldContext(const HeldContext&) = delete;
    HeldContext& operator=(const HeldContext&) = delete;

    const EvalContext& context() const { return context_; }

private:
    EvalContext context_;
    PathResolver resolver_;
    ExternalInputs externals_;
    CallHolds holds_;
};

}  // namespace quorvane::py_bind
