#include "core/busy_guard.h"
#include "core/held_init.h"
#include "tools_unit.h"
#include "guides/finite_arguments.h"
#include "core/memory_short_writes.h"
#include "core/unlocked_waits.h"

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/stroke_edit.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/paint/paint_png.h>
#include <quorvane/paint/texture_paint_memory.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

py::dict textsOf(const StrokeEdit& edit, bool after) {
    py::dict dict;
    for (int32_t kind = 0; kind < StrokeEdit::kKindCount; ++kind) {
        const StrokeEdit::Text& text = edit.texts[kind];
        if (!text.hasAfter || (!after && !text.hasBefore)) continue;
        const std::string& value = after ? text.after : text.before;
        PyObject* decoded = PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), nullptr);
        if (!decoded) throw py::error_already_set();  // UnicodeDecodeError
        dict[strokeEditKindName(kind)] = py::reinterpret_steal<py::str>(decoded);
    }
    return dict;
}

}  // namespace

void bindStrokeEdit(py::module_& module) {
    py::class_<StrokeEdit>(module, "StrokeEdit",
                           "One stroke's change, one undo step: the stored texts it set (after, and before once its "
                           "host committed it) and a texture map's changed tiles.")
        .def_property_readonly("mode", [](const StrokeEdit& self) { return self.label; })
        .def_property_readonly(
            "after", [](const StrokeEdit& self) { return textsOf(self, true); },
            "{guideData|partData|flowData|correctiveData|scalpMaps|shotLayer: text} after the stroke.")
        .def_property_readonly("before", [](const StrokeEdit& self) { return textsOf(self, false); })
        .def_property_readonly("texture_map", [](const StrokeEdit& self) { return self.textureMap; })
        .def_property_readonly("texture_tiles", [](const StrokeEdit& self) { return self.textureTiles.tiles.size(); })
        .def_property_readonly("bytes", &StrokeEdit::bytes)
        .def_property_readonly("empty", &StrokeEdit::empty);
}

namespace {

// The map's values and its table of the scalp's texels are made at once: a
// size the process cannot hold is refused first.
void requirePaintFits(int32_t width, int32_t height, int32_t channels) {
    if (width < 1 || height < 1) return;  // the engine's "needs a positive size"
    const std::string refusal = memoryRefusal("width " + std::to_string(width) + " x height " + std::to_string(height),
                                              texturePaintBytes(width, height, channels));
    if (!refusal.empty()) throw py::value_error(refusal);
}

// A map's making, its check and the reading of its arguments among it, said
// as the making of that map wherever memory runs out (the room was there at
// the check, the heap could not give one block that large, or the shortage
// began before anything of it was made): its words are written into fixed
// storage first, which takes no memory.
template <class Make>
std::shared_ptr<TexturePaint> makingPaint(int32_t width, int32_t height, Make&& make) {
    char what[96];
    std::snprintf(what, sizeof what, "make a texture map of width %d x height %d", static_cast<int>(width),
                  static_cast<int>(height));
    try {
        return make();
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError::toDo(what);
    }
}

// A stroke paints into the paint of its host's map without the lock: other
// threads wait for it to end.
const TexturePaint& readable(const TexturePaint& paint) {
    requireFreeToRead(&paint);
    return paint;
}

}  // namespace

void bindTexturePaint(py::module_& module) {
    py::class_<TexturePaint, std::shared_ptr<TexturePaint>> cls(
        module, "TexturePaint", "A gray or RGBA map at the scalp's UVs, painted in 3D.");
    cls.def(initHeld([](const ScalpMesh& scalp, int32_t width, int32_t height, float value) {
                return makingPaint(width, height, [&] {
                    requireFinite("TexturePaint", "value", value);
                    requirePaintFits(width, height, 1);
                    return std::make_shared<TexturePaint>(scalp, width, height, value);
                });
            }),
            py::arg("scalp").none(false), py::arg("width"), py::arg("height"), py::arg("value") = 0.0f,
            "A blank gray map.");
    cls.def(initHeld([](const ScalpMesh& scalp, int32_t width, int32_t height, const py::tuple& color) {
                return makingPaint(width, height, [&] {
                    const auto c = readColor(color, "TexturePaint", "color");
                    requirePaintFits(width, height, 4);
                    return std::make_shared<TexturePaint>(scalp, width, height, Rgba{c[0], c[1], c[2], c[3]});
                });
            }),
            py::arg("scalp").none(false), py::arg("width"), py::arg("height"), py::arg("color"),
            "A blank color map (r, g, b[, a]).");
    cls.def_property_readonly("width", [](const TexturePaint& self) { return readable(self).width(); })
        .def_property_readonly("height", [](const TexturePaint& self) { return readable(self).height(); })
        .def_property_readonly("channels", [](const TexturePaint& self) { return readable(self).channels(); })
        .def(
            "values",
            [](const TexturePaint& self) {
                py::list list;
                for (float v : readable(self).values()) list.append(static_cast<double>(v));
                return list;
            },
            "channels values per texel, rows top-down (a copy).")
        .def(
            "save",
            [](const TexturePaint& self, const std::string& path, int32_t padding) {
                // The pixels are taken under the interpreter lock, which
                // holds the map still; the file may wait for another writer.
                const TexturePaint& paint = readable(self);
                writingWithinMemory(path, WriteRetry::once, [&] {
                    const std::vector<uint8_t> bytes = paint.toBytes(padding);
                    const int32_t width = paint.width(), height = paint.height(), channels = paint.channels();
                    withoutInterpreterLock([&] { savePng(path, width, height, channels, bytes); });
                });
            },
            py::arg("path"), py::arg("padding") = 8, "Writes the map as a PNG.");
}

}  // namespace quorvane::py_bind
