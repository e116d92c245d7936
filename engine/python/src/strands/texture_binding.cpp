#include "texture_binding.h"

#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "core/unlocked_waits.h"

#include <quorvane/image/texture.h>

#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

void bindTexture(py::module_& module) {
    py::class_<Texture, std::shared_ptr<Texture>> cls(module, "Texture",
                                                      "A float RGBA image (or a UDIM tile set) sampled with UVs.");
    cls.def(initHeld([](int32_t width, int32_t height, py::object rgba) {
                return std::make_shared<Texture>(width, height, readFloats(rgba));
            }),
            py::arg("width"), py::arg("height"), py::arg("rgba"), "An image from w * h * 4 floats, rows top-down.");
    cls.def(initHeld([](const std::string& pattern) { return std::make_shared<Texture>(pattern); }),
            py::arg("udim_pattern"), "A UDIM tile set read on demand; the pattern holds '<UDIM>'.");
    cls.def_property_readonly("width", &Texture::width)
        .def_property_readonly("height", &Texture::height)
        .def_property_readonly("is_udim", &Texture::isUdim)
        .def(
            "sample",
            [](const Texture& self, float u, float v) {
                // The sample's texel is a whole number made of them.
                requireFinite("sample", "u", u);
                requireFinite("sample", "v", v);
                // A UDIM tile is read on its first sample under the set's
                // lock, which another thread's evaluation may hold while it
                // reads one: the sample runs unlocked.
                const Rgba c = withoutInterpreterLock([&] { return self.sample(u, v); });
                return std::array<float, 4>{c.r, c.g, c.b, c.a};
            },
            py::arg("u"), py::arg("v"), "Bilinear RGBA sample with repeat wrapping.")
        .def("bytes", &Texture::bytes, "Memory held now.")
        .def("error", &Texture::error, py::call_guard<InterpreterUnlock>(),
             "Why the last tile failed to read (empty when none did).");
    module.def(
        "load_texture", [](const std::string& path) { return std::const_pointer_cast<Texture>(loadTexture(path)); },
        py::arg("path"), "Loads an image through the process-wide cache. Raises TextureError.");
    module.def("file_stamp", &imageFileStamp, py::arg("path"),
               "Hash of a file's path, size and modification time (0 if missing).");
}

}  // namespace quorvane::py_bind
