/*
 * Turns a script's view dictionary into the ReferenceView the engine works on. The camera is read
 * first but settled last, once the photo and mask that may supply its width are loaded. Optional
 * entries that are missing or None leave their part of the view empty, while a missing "camera"
 * raises KeyError.
 */
#include "reference_unit.h"

#include <array>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

RefImage imageOf(const py::dict& dict, const char* key, int channels) {
    if (!dict.contains(key) || dict[key].is_none()) return {};
    return loadRefImage(dict[key].cast<std::string>(), channels);
}

std::vector<std::array<float, 2>> photoPoints(py::handle points, const char* message) {
    std::vector<std::array<float, 2>> out;
    for (py::handle point : py::iter(points)) {
        const py::sequence numbers = py::reinterpret_borrow<py::sequence>(point);
        if (py::len(numbers) < 2) throw py::value_error(message);
        out.push_back({numbers[0].cast<float>(), numbers[1].cast<float>()});
    }
    return out;
}

std::vector<HintStroke> hintsOf(py::handle hints) {
    std::vector<HintStroke> out;
    for (py::handle item : py::iter(hints)) {
        HintStroke stroke;
        // A hint is either a dict or a bare list of points; the bare form keeps HintStroke's
        // default for directed.
        if (py::isinstance<py::dict>(item)) {
            const py::dict dict = py::reinterpret_borrow<py::dict>(item);
            stroke.points = photoPoints(dict["points"], "a hint point is (u, v)");
            if (dict.contains("directed")) stroke.directed = dict["directed"].cast<bool>();
        } else {
            stroke.points = photoPoints(item, "a hint point is (u, v)");
        }
        out.push_back(std::move(stroke));
    }
    return out;
}

std::vector<MaskStroke> maskStrokesOf(py::handle strokes) {
    std::vector<MaskStroke> out;
    for (py::handle item : py::iter(strokes)) {
        // A real dict is used as it is; another mapping, or a list of pairs, is converted by
        // Python's dict constructor.
        const py::dict dict = py::dict(py::reinterpret_borrow<py::object>(item));
        MaskStroke stroke;
        stroke.points = photoPoints(dict["points"], "a mask stroke point is (u, v)");
        if (dict.contains("radius")) stroke.radius = dict["radius"].cast<float>();
        if (dict.contains("include")) stroke.include = dict["include"].cast<bool>();
        out.push_back(std::move(stroke));
    }
    return out;
}

bool given(const py::dict& dict, const char* key) { return dict.contains(key) && !dict[key].is_none(); }

}  // namespace

ReferenceView readReferenceView(py::handle object) {
    const py::dict dict = py::dict(py::reinterpret_borrow<py::object>(object));
    CameraDict camera = readCameraDict(dict["camera"]);
    ReferenceView view;
    view.image = imageOf(dict, "image", 3);
    view.mask = imageOf(dict, "mask", 1);
    if (given(dict, "hints")) view.hints = hintsOf(dict["hints"]);
    if (given(dict, "mask_strokes")) view.maskStrokes = maskStrokesOf(dict["mask_strokes"]);
    view.hintImage = imageOf(dict, "hint_image", 4);
    // Must come after both images are loaded and before the camera is copied into the view. A
    // camera without a width then takes 1920 from a photo 1920 pixels wide, and a focal length in
    // millimetres is converted with that width.
    settleCameraWidth(camera, view.image, view.mask);
    view.camera = camera.camera;
    return view;
}

}  // namespace quorvane::py_bind
