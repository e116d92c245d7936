#include "marker_readers.h"

#include <quorvane/foundation/path_nul.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

MarkerSide readMarkerSide(py::handle object) {
    // Text only: bytes are no side name.
    if (PyUnicode_Check(object.ptr())) {
        const std::string text = object.cast<std::string>();
        if (text == "old" || text == "left") return MarkerSide::OLD;
        if (text == "new" || text == "right") return MarkerSide::NEW;
        throw py::value_error("marker side '" + withNulShown(text) + "': old/left or new/right");
    }
    return py::cast<MarkerSide>(object);
}

MarkerPoint readMarkerPoint(py::handle object) {
    if (py::isinstance<MarkerPoint>(object)) return py::cast<const MarkerPoint&>(object);
    // Through the module's implicit conversions to Vec3 (a 3-number sequence).
    return MarkerPoint(py::cast<Vec3f>(object));
}

}  // namespace quorvane::py_bind
