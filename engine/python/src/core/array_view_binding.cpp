/*
 * Registers ArrayView as a Python class and routes its protocols to the free functions declared
 * beside the struct. Buffer requests go through viewBufferInfo, while indexing, assignment, list
 * and text forms each go through their own view function, and the properties read the struct's
 * fields directly. The cycle collector is shown the owner but no clear function is given, because
 * the elements may be read through that owner until the view ends.
 */
#include "array_view.h"
#include "collector_links.h"
#include "core_units.h"

namespace quorvane::py_bind {

namespace py = pybind11;

void bindArrayView(py::module_& module) {
    py::class_<ArrayView>(
        module, "ArrayView", py::buffer_protocol(), collectorLinks<ArrayView, &visitViewOwner<ArrayView>>(),
        "A view of an array inside a core object (positions, widths, IDs...). Supports the buffer "
        "protocol: memoryview(view) or numpy.asarray(view) share the memory. The view keeps the array "
        "it was made over: after the owner resizes or replaces that array, the view still shows the "
        "old one (unchanged by the owner's later writes), so take a new view to see the new "
        "contents. The owner is kept alive by the view.")
        .def_buffer(&viewBufferInfo)
        .def_property_readonly("shape",
                               [](const ArrayView& view) {
                                   // Builds a new tuple at each read, so Python code cannot change
                                   // the view's extents through it.
                                   py::tuple shape(view.shape.size());
                                   for (std::size_t i = 0; i < view.shape.size(); ++i) shape[i] = view.shape[i];
                                   return shape;
                               })
        .def_property_readonly(
            "format", [](const ArrayView& view) { return view.format; }, "PEP 3118 format string.")
        .def_property_readonly("itemsize", [](const ArrayView& view) { return view.itemsize; })
        .def_property_readonly("readonly", [](const ArrayView& view) { return view.readonly; })
        .def_property_readonly("owner", [](const ArrayView& view) { return view.owner ? view.owner : py::none(); })
        .def("__len__", [](const ArrayView& view) { return view.shape.empty() ? int64_t{0} : view.shape[0]; })
        .def("__getitem__", &viewItem, py::arg("index"))
        .def("__setitem__", &setViewItem, py::arg("index"), py::arg("value"))
        .def("tolist", &viewToList, "The contents as a list (rows as tuples for 2-D views).")
        .def("__repr__", &viewRepr);
}

}  // namespace quorvane::py_bind
