/*
 * Fills the Python module: text attributes first, then each area's bindings, and the message
 * translator and instance guards after all types exist. An exception from any step ends the setup
 * and passes to the caller.
 */
#include "module_body.h"

#include <quorvane/foundation/version.h>

#include <string>

namespace quorvane::py_bind {

namespace {

constexpr const char* kUsage =
    "Quorvane core (Maya-independent): build, edit and evaluate a groom from Python.\n"
    "\n"
    "Typical use: make a ScalpMesh, a GuideHierarchy (add_group, add_guide, generate_children, evaluate), "
    "then either a GroomSession(GroomData(graph_json, hierarchy.to_json(), scalp)) (also called Groom) kept "
    "evaluated through its setters and view(), or evaluate()d at a density and time, or a GraphDocument with "
    "ExternalInputs.set_groom(...) and an EvalContext for node-level control.";

}  // namespace

void initModule(pybind11::module_& module) {
    module.attr("__doc__") = pybind11::str(kUsage);
    module.attr("__version__") = pybind11::str(std::string(kEngineVersion));
    // The engine's parallel loop always runs on oneTBB.
    module.attr("has_tbb") = true;

    bindCore(module);
    bindStrands(module);
    bindHierarchy(module);
    bindGraph(module);
    bindAssets(module);
    // Has to run before bindDisplay, which looks up GroomSession on the module to add
    // scalp_map_view to it; without that attribute the lookup throws.
    bindSession(module);
    bindDisplay(module);
    bindTools(module);
    bindAlembic(module);
    bindReference(module);
    bindReadableMessages();
    guardInstanceEnds();
    guardUnmadeInstances();
}

}  // namespace quorvane::py_bind
