#include "graph_units.h"
#include "core/interpreter_unlock.h"

#include <quorvane/graph/graph.h>
#include <quorvane/foundation/named_cache.h>

#include <cstdint>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindProcessFunctions(py::module_& module) {
    module.def("set_verify_incremental", &setVerifyIncremental, py::arg("on"),
               "Every incremental evaluation checked against a full one (GraphError when they differ): tests, "
               "benchmarks.");
    // Each cache's lock is held by a thread that fills it: the distance
    // fields' while another thread's evaluation builds one. Both run unlocked.
    module.def("release_process_caches", &releaseProcessCaches, py::call_guard<InterpreterUnlock>(),
               "Lets the process-wide caches go (distance fields, surface graphs, subdivision plans, textures, array "
               "pools): a host's scene closed. What sessions hold stays.");
    module.def(
        "process_cache_bytes", [] { return static_cast<uint64_t>(processCacheBytes()); },
        py::call_guard<InterpreterUnlock>(), "What the process-wide caches hold, in bytes (an estimate).");
}

}  // namespace quorvane::py_bind
