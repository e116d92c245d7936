/*
 * Fills the core module by setting up the two exit watches first, then letting each bind function
 * add its part to the same module object.
 */
#include "core_units.h"
#include "engine_calls_at_exit.h"
#include "interpreter_unlock.h"
#include "module_body.h"

namespace quorvane::py_bind {

void bindCore(pybind11::module_& module) {
    watchInterpreterEnd();
    watchEngineCallsAtExit();
    bindVersionFunctions(module);
    bindErrorClasses(module);
    bindHashFunctions(module);
    bindVec3(module);
    bindVectorFunctions(module);
    bindStrandRoot(module);
    bindRamp(module);
    bindMapRef(module);
    bindFrames(module);
    bindArrayView(module);
}

}  // namespace quorvane::py_bind
