/*
 * Registers the ScalpMapping class and the scalp_mapping_warnings function. Both take two meshes,
 * a method name and marker pairs, and both pass the last two through settingsOf, so a name is
 * parsed the same way for each. The class keeps its mapping for later queries; the function builds
 * one only to collect the warnings and drops it on return.
 */
#include "core/collector_links.h"
#include "core/held_init.h"
#include "hierarchy_binding.h"

#include <quorvane/scalp/transfer.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using MeshArg = std::shared_ptr<ScalpMesh>;

// The marker list is taken by value and moved on, so a caller that moves its own list in pays for
// no copy.
TransferSettings settingsOf(const std::string& method, std::vector<TransferMarker> markers, bool keepLengths) {
    TransferSettings settings;
    // Checked before any engine work.
    settings.method = parseTransferMethod(method);
    settings.markers = std::move(markers);
    settings.keepLengths = keepLengths;
    return settings;
}

}  // namespace

void bindScalpMapping(py::module_& module) {
    py::class_<ScalpMapping> cls(module, "ScalpMapping", collectorLinks<ScalpMapping>(),
                                 "Where points of one scalp land on another, by a transfer method: closest, bounds, "
                                 "markersAlign, markersWarp or uv (transfer). Keeps both meshes alive.");
    // In the keep_alive pairs 1 is the new ScalpMapping, 2 is from_mesh and 3 is to_mesh. None for
    // either mesh is turned away by pybind11 before this body runs.
    cls.def(initHeld([](const MeshArg& fromMesh, const MeshArg& toMesh, const std::string& method,
                        std::vector<TransferMarker> markers, bool keepLengths) {
                TransferSettings settings = settingsOf(method, std::move(markers), keepLengths);
                return std::make_unique<ScalpMapping>(fromMesh, toMesh, std::move(settings));
            }),
            py::arg("from_mesh").none(false), py::arg("to_mesh").none(false),
            py::arg("method") = std::string("closest"), py::arg("markers") = std::vector<TransferMarker>(),
            py::arg("keep_lengths") = false, py::keep_alive<1, 2>(), py::keep_alive<1, 3>());
    cls.def_property_readonly(
           "method", [](const ScalpMapping& mapping) { return transferMethodName(mapping.method()); },
           "The method used (markersAlign when a warp fell back).")
        .def("map", &ScalpMapping::map, py::arg("old_root"))
        .def("map_point", &ScalpMapping::mapPoint, py::arg("old_position"))
        .def("back", &ScalpMapping::back, py::arg("new_position"), py::arg("new_root") = StrandRoot())
        .def("apply", &ScalpMapping::apply, py::arg("point"))
        .def("unapply", &ScalpMapping::unapply, py::arg("point"))
        .def_property_readonly("uv_misses", &ScalpMapping::uvMisses);
    module.def(
        "scalp_mapping_warnings",
        [](const MeshArg& fromMesh, const MeshArg& toMesh, const std::string& method,
           std::vector<TransferMarker> markers) {
            std::vector<std::string> warnings;
            // The warnings are written while the constructor runs, so no query is needed
            // afterwards. Only the strings outlive this call. keepLengths is fixed to false, as
            // the Python function has no such argument.
            const ScalpMapping built(fromMesh, toMesh, settingsOf(method, std::move(markers), false), &warnings);
            return warnings;
        },
        py::arg("from_mesh").none(false), py::arg("to_mesh").none(false), py::arg("method"), py::arg("markers"),
        "The warnings building that mapping gives (a warp falling back to align).");
}

}  // namespace quorvane::py_bind
