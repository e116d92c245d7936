/*
 * Binds the view result, then the session class, and hands that one class object to four steps
 * that extend it.
 */
#include "module_body.h"
#include "session_unit.h"

namespace quorvane::py_bind {

void bindSession(pybind11::module_& module) {
    bindViewResult(module);
    GroomSessionClass session = bindGroomSessionClass(module);
    addSessionInputs(session);
    addSessionPreviews(session);
    addSessionEvaluation(session);
    addSessionSimulation(session);
    bindSimulatePresets(module);
    bindHairLook(module);
}

}  // namespace quorvane::py_bind
