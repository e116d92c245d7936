/*
 * Registers what Python needs to move points between scalps: the box fit, marker pairs and their
 * helpers, the similarity fit, the mapped-point result and, through bindScalpMapping, the mapping
 * itself. Each type has its own binder, and bindScalpTransfer runs them in order. Matrices leave
 * as lists of row vectors, built by matrixRows for both types that have a rotation.
 */
#include "core/collector_links.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "hierarchy_binding.h"
#include "core/value_casters.h"

#include <quorvane/scalp/marker_fit.h>
#include <quorvane/scalp/transfer.h>
#include <quorvane/scalp/transfer_markers.h>

#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Entry (r, c) of the matrix becomes component c of row r, so m(0, 2) is the third number of the
// first row. The rows are a fresh copy: changing the list in Python leaves the matrix as it was.
std::vector<Vec3f> matrixRows(const Mat3f& m) {
    return {Vec3f(m(0, 0), m(0, 1), m(0, 2)), Vec3f(m(1, 0), m(1, 1), m(1, 2)), Vec3f(m(2, 0), m(2, 1), m(2, 2))};
}

void bindScalpFit(py::module_& module) {
    py::class_<ScalpFit>(module, "ScalpFit",
                         "Where a point of the old scalp lands before the closest-point search when transferring a "
                         "groom to another scalp: identity, or a bounding-box fit.")
        .def(initHeld<ScalpFit>())
        .def_readwrite("from_center", &ScalpFit::fromCenter)
        .def_readwrite("to_center", &ScalpFit::toCenter)
        .def_readwrite("scale", &ScalpFit::scale)
        .def("apply", &ScalpFit::apply, py::arg("point"))
        .def_static("identity", &ScalpFit::identity)
        .def_static("bounding_boxes", &ScalpFit::boundingBoxes, py::arg("from_mesh"), py::arg("to_mesh"),
                    "Moves the old scalp's box center onto the new one's and scales by the diagonal ratio.");
}

// The default arguments are converted to Python objects when def runs, not when the constructor is
// called. Vec3f and StrandRoot must therefore be convertible before this binder is reached, or the
// module's setup throws.
void bindTransferMarker(py::module_& module) {
    py::class_<TransferMarker>(module, "TransferMarker", collectorLinks<TransferMarker>(),
                               "A marker pair for a transfer: a point of the old scalp (old_root, old_point) and the "
                               "matching point of the new one. A side whose root is off its mesh is read at its point.")
        .def(initHeld([](const Vec3f& oldPoint, const Vec3f& newPoint, const StrandRoot& oldRoot,
                         const StrandRoot& newRoot) {
                 // The Python arguments put both points first, while the struct is filled side by
                 // side: old root, old point, new root, new point. Keep to the struct's order
                 // here, since the braces match by position.
                 return TransferMarker{oldRoot, oldPoint, newRoot, newPoint};
             }),
             py::arg("old_point") = Vec3f(), py::arg("new_point") = Vec3f(), py::arg("old_root") = StrandRoot(),
             py::arg("new_root") = StrandRoot())
        .def_readwrite("old_root", &TransferMarker::oldRoot)
        .def_readwrite("old_point", &TransferMarker::oldPoint)
        .def_readwrite("new_root", &TransferMarker::newRoot)
        .def_readwrite("new_point", &TransferMarker::newPoint);
}

void bindMarkerFunctions(py::module_& module) {
    module.def("transfer_markers_to_json", &transferMarkersToJson, py::arg("markers"));
    module.def(
        "transfer_markers_from_json", [](const std::string& text) { return transferMarkersFromJson(text); },
        py::arg("text"));
    module.def("snap_transfer_markers", &snapTransferMarkers, py::arg("markers"), py::arg("from_mesh"),
               py::arg("to_mesh"),
               "The markers with both sides on the meshes: roots from points where missing, points from roots.");
    // The names come from walking the enum's codes from 0 to uv, both included. This relies on the
    // codes having no gaps and on uv being the last; a method placed after uv would be missing
    // from the list.
    module.def("transfer_methods", [] {
        std::vector<std::string> names;
        for (int code = 0; code <= static_cast<int>(TransferMethod::uv); ++code) {
            names.push_back(transferMethodName(static_cast<TransferMethod>(code)));
        }
        return names;
    });
}

// No constructor is registered and the fields are read-only, so Python cannot make or edit a
// Similarity directly; fit_similarity is where it gets one.
void bindSimilarity(py::module_& module) {
    py::class_<Similarity>(module, "Similarity", "p -> scale * rotation * p + translation")
        .def_property_readonly("rotation", [](const Similarity& s) { return matrixRows(s.rotation); })
        .def_readonly("scale", &Similarity::scale)
        .def_readonly("translation", &Similarity::translation)
        .def("apply", &Similarity::apply, py::arg("point"))
        .def("inverse", &Similarity::inverse);
    module.def(
        "fit_similarity",
        [](py::object fromPoints, py::object toPoints) {
            // The target list is read first, so its error wins when both are bad.
            const std::vector<Vec3f> to = readPoints(toPoints);
            // The two lists are read in the opposite order to the Python arguments, but
            // fitSimilarity still gets the source first and the target second.
            const std::vector<Vec3f> from = readPoints(fromPoints);
            return fitSimilarity(from, to);
        },
        py::arg("from_points"), py::arg("to_points"),
        "The least-squares similarity taking one point list onto the other.");
}

// A result type for Python: without a constructor or setters it can be read but neither made nor
// changed there.
void bindMappedPoint(py::module_& module) {
    py::class_<MappedPoint>(module, "MappedPoint")
        .def_readonly("target", &MappedPoint::target)
        .def_readonly("mapped", &MappedPoint::mapped)
        .def_property_readonly("rotation", [](const MappedPoint& p) { return matrixRows(p.rotation); })
        .def_readonly("scale", &MappedPoint::scale);
}

}  // namespace

// TransferMarker and MappedPoint are registered before bindScalpMapping, whose functions take
// lists of markers. pybind11 writes a function's signature text when it is defined, and a type
// unknown by then would show under its C++ name.
void bindScalpTransfer(py::module_& module) {
    bindScalpFit(module);
    bindTransferMarker(module);
    bindMarkerFunctions(module);
    bindSimilarity(module);
    bindMappedPoint(module);
    bindScalpMapping(module);
}

}  // namespace quorvane::py_bind
