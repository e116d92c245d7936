#include "alembic_unit.h"
#include "core/busy_guard.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "sessions/session_busy.h"

#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/groom/simulation_bake.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindSimulationCaches(py::module_& module) {
    module.def(
        "write_simulation_cache",
        [](GroomSession& session, const std::string& node, const std::string& path, int32_t first, int32_t last) {
            SessionBusy busy(session, "write_simulation_cache");
            InterpreterUnlock released;
            const SimulatedFrames frames = [&](int32_t frame) { return session.simulatedFrame(node, frame); };
            // The cache is written whole: a shortage gives the session's
            // caches back with the others and writes it again.
            return writingWithinMemory(
                path, WriteRetry::once,
                [&] { return writeSimulationCache(frames, session.framesPerSecond(), node, path, first, last); },
                &session);
        },
        py::arg("session").none(false), py::arg("node"), py::arg("path"), py::arg("first"), py::arg("last"),
        "Bakes frames first..last of a Simulate node's cache as an Alembic guide cache (strandId: the guide's ID). "
        "Returns the frames written; raises RuntimeError for a frame not simulated.");
    module.def(
        "attach_simulation_cache",
        [](GroomSession& session, const std::string& node, const std::string& path, const std::string& object,
           const std::string& stamp) {
            requireSessionChangeable(session);
            // A text that is no key (too long, not hex) is stamp 0, as the
            // groom file reads its own: the bake applies whatever the settings.
            const uint64_t key = parseHexKey(stamp);
            session.setBakedSimulation(node, readSimulationCache(path, object, key));
        },
        py::arg("session").none(false), py::arg("node"), py::arg("path"), py::arg("object") = std::string(),
        py::arg("stamp") = std::string(),
        "Reads a node's frames from a bake (while its settings are the stamp's; '' always). Raises AlembicError.");
}

}  // namespace quorvane::py_bind
