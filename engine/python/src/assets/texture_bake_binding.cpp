/*
 * Exposes the hair card bake and the scalp bake to Python, along with their settings, their result
 * maps and a TGA writer. Both bake calls keep one order: resolve the required arguments, copy the
 * settings, refuse a size that memory cannot take, get hold of strands and scalp for the call, and
 * only then unlock the interpreter and compute. What needs Python objects is therefore done before
 * the unlock. Result objects offer their maps in two forms, a converted copy and a read-only view
 * onto the result's own bytes.
 */
#include "asset_units.h"
#include "core/held_init.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include "core/array_view.h"
#include "core/finite_numbers.h"
#include "core/interpreter_unlock.h"
#include "core/required_object.h"
#include "core/memory_short_writes.h"
#include "core/unlocked_waits.h"

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_maps.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/cardmaps/scalp_bake.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kColorType = "Annotated[list[float], FixedSize(3)]";

// Exactly three numbers from any sequence but str and bytes; TypeError
// otherwise and ValueError for one that is not finite, before anything is
// stored.
Vec3f readColor(py::handle value, const char* owner) {
    // bytes would otherwise pass as a color: b"abc" is a sequence of the three integers 97, 98 and
    // 99.
    const bool sequence =
        PySequence_Check(value.ptr()) && !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value);
    // Something that is no sequence counts as length 0 and so gets the same TypeError as a wrong
    // length. A negative length means the object's own length call raised, and that Python error
    // is passed on unchanged.
    const Py_ssize_t length = sequence ? PySequence_Size(value.ptr()) : 0;
    if (length < 0) throw py::error_already_set();
    if (length != 3) {
        throw py::type_error(std::string("color must be ") + kColorType + ": a sequence of three numbers");
    }
    float rgb[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(value.ptr(), i));
        if (!item) throw py::error_already_set();
        // -1.0 is both an ordinary number and PyFloat_AsDouble's failure signal, so the test below
        // asks PyErr_Occurred for that value: a genuine -1.0 is accepted, a failed conversion is
        // not.
        const double number = PyNumber_Check(item.ptr()) ? PyFloat_AsDouble(item.ptr()) : -1.0;
        if (!PyNumber_Check(item.ptr()) || (number == -1.0 && PyErr_Occurred())) {
            // The conversion's own Python error is dropped here, so that the caller gets the
            // TypeError naming the item instead.
            PyErr_Clear();
            throw py::type_error(std::string("color must be ") + kColorType + ": item " + std::to_string(i) +
                                 " is not a number");
        }
        // Narrowing comes before the finite check, so a double too large for a float, such as
        // 1e39, turns into infinity and is refused as well.
        rgb[i] = static_cast<float>(number);
        requireFinite(owner, "color", rgb[i]);
    }
    return Vec3f(rgb[0], rgb[1], rgb[2]);
}

// Each read builds a new list. Changing an item of that list in Python leaves the settings as they
// were; a new color has to be assigned whole.
py::list colorList(const Vec3f& color) {
    py::list rgb;
    rgb.append(color.x);
    rgb.append(color.y);
    rgb.append(color.z);
    return rgb;
}

// Adds the `color` property to a bound settings class. The class name is read once, at
// registration, and the setter captures it by value because it outlives this call; it tells
// requireFinite whose color is at fault. readColor throws before the assignment, so a refused
// value keeps the old color.
template <typename Class, typename Settings>
void colorProperty(Class& cls) {
    const std::string owner = py::str(cls.attr("__name__"));
    cls.def_property(
        "color", [](const Settings& self) { return colorList(self.color); },
        [owner](Settings& self, py::object value) { self.color = readColor(value, owner.c_str()); });
}

// A bake the process cannot hold is refused before its buffers are made:
// past what the process can take the system's memory killer ends it. The
// bake works at no less than 8 texels a side.
void requireBakeFits(int32_t size, uint64_t (*bytesAt)(int32_t), const CardMesh* cards = nullptr) {
    // The same floor as in bakeMaking: a size of 4, 0 or -1 is weighed as 8 x 8, the smallest side
    // the bake works at.
    const int32_t side = std::max(size, 8);
    // Only the card bake passes a mesh, whose drawing needs memory on top of the maps; without one
    // the extra is 0.
    const uint64_t drawing = cards ? cardRasterBytes(*cards, side) : 0;
    // An empty refusal means the bake may go ahead. `bytesAt` is the estimate belonging to the
    // bake being asked for, so both bakes share this check.
    const std::string refusal = bakeMemoryRefusal("size", side, sizeSum(bytesAt(side), drawing));
    if (!refusal.empty()) throw py::value_error(refusal);
}

// What a bake's maps say where memory runs out even so (the room was there
// at the check, or the heap could not give one block that large).
std::string bakeMaking(const char* textures, int32_t size) {
    // Names the side really used: size 3 with "card textures" reads "bake card textures of size 8
    // x 8".
    const std::string side = std::to_string(std::max(size, 8));
    return std::string("bake ") + textures + " of size " + side + " x " + side;
}

// A read-only view of one byte map of textures the Python object owns; the
// maps never change after the bake.
template <typename Textures>
ArrayView byteView(py::object self, std::vector<uint8_t> Textures::*map, int64_t components) {
    // The reference points into the C++ object behind `self`, not at the handle, so it stays
    // usable when `self` is moved into the view below.
    const Textures& textures = self.cast<const Textures&>();
    const auto size = static_cast<int64_t>(textures.size);
    // One byte per texel gives two axes, more give a third: size 512 becomes (512, 512) for 1
    // component and (512, 512, 3) for 3.
    std::vector<int64_t> shape{size, size};
    if (components > 1) shape.push_back(components);
    return makeArrayView(std::move(self), (textures.*map).data(), std::move(shape), true);
}

// The getter returns the vector by value and pybind11 turns it into a new Python list, so every
// read costs time and memory in proportion to the map. For large maps the matching view property
// avoids that.
template <typename Class, typename Textures>
void byteMap(Class& cls, const char* name, std::vector<uint8_t> Textures::*map) {
    cls.def_property_readonly(name, [map](const Textures& self) { return self.*map; });
}

// Takes the Python object rather than a `const Textures&`, because the view has to be given its
// owner along with the pointer.
template <typename Class, typename Textures>
void byteMapView(Class& cls, const char* name, std::vector<uint8_t> Textures::*map, int64_t components) {
    cls.def_property_readonly(
        name, [map, components](py::object self) { return byteView<Textures>(std::move(self), map, components); });
}

// The settings class must be registered before the bake function, since pybind11 converts the
// default `CardBakeSettings()` to a Python object while the function is being defined.
void addCardBake(py::module_& module) {
    py::class_<CardBakeSettings> settings(module, "CardBakeSettings",
                                          "Card texture bake: size, scalp (root UVs), fallback color, occlusion.");
    settings.def(initHeld<CardBakeSettings>());
    settings.def_readwrite("size", &CardBakeSettings::size);
    // The settings refer to a const mesh while the Python class is bound to a non-const one, hence
    // the cast. Getter and setter share the mesh instead of copying it, so later edits to it in
    // Python show through the settings.
    settings.def_property(
        "scalp", [](const CardBakeSettings& self) { return std::const_pointer_cast<ScalpMesh>(self.scalp); },
        [](CardBakeSettings& self, std::shared_ptr<ScalpMesh> scalp) { self.scalp = std::move(scalp); });
    colorProperty<py::class_<CardBakeSettings>, CardBakeSettings>(settings);
    finiteMember(settings, "strand_width", &CardBakeSettings::strand_width);
    finiteMember(settings, "occlusion", &CardBakeSettings::occlusion);
    settings.def_readwrite("dilate", &CardBakeSettings::dilate);
    finiteMember(settings, "root_fade", &CardBakeSettings::root_fade);
    finiteMember(settings, "min_strand_texels", &CardBakeSettings::min_strand_texels);

    py::class_<CardTextures> textures(module, "CardTextures",
                                      "Baked card textures (Unreal hair card layout), row 0 at the top.");
    textures.def_readonly("size", &CardTextures::size);
    byteMap(textures, "coverage", &CardTextures::coverage);
    byteMap(textures, "depth", &CardTextures::depth);
    byteMap(textures, "tangent", &CardTextures::tangent);
    byteMap(textures, "normal", &CardTextures::normal);
    byteMap(textures, "attribute", &CardTextures::attribute);
    byteMap(textures, "color", &CardTextures::color);
    byteMap(textures, "occlusion", &CardTextures::occlusion);
    // The last argument is the number of bytes per texel and becomes the view's third axis. It
    // must agree with the layout the bake writes, as nothing here compares it with the map's
    // length.
    byteMapView(textures, "coverage_view", &CardTextures::coverage, 1);
    byteMapView(textures, "depth_view", &CardTextures::depth, 1);
    byteMapView(textures, "tangent_view", &CardTextures::tangent, 3);
    byteMapView(textures, "normal_view", &CardTextures::normal, 3);
    byteMapView(textures, "attribute_view", &CardTextures::attribute, 4);
    byteMapView(textures, "color_view", &CardTextures::color, 3);
    byteMapView(textures, "occlusion_view", &CardTextures::occlusion, 1);

    // The default settings are one Python object shared by the calls that omit the argument; the
    // function works on its own copy, so replacing the scalp pointer below does not reach that
    // object.
    module.def(
        "bake_card_textures",
        [](const StrandSet* strands, std::shared_ptr<CardMesh> cards, const CardBakeSettings* givenSettings) {
            // The arguments are pointers because pybind11 passes None as null, which leaves the
            // answer to requiredObject.
            const StrandSet& taken = requiredObject(strands);
            requiredObject(cards.get());
            CardBakeSettings settings = requiredObject(givenSettings);
            // Held for the unlocked bake: another thread may lay the cards
            // out again (a new mesh) or edit the settings meanwhile.
            requireBakeFits(settings.size, &cardBakeBytes, cards.get());
            const std::shared_ptr<const StrandSet> held = strandsForCall(taken);
            // The settings share their scalp with the caller: the bake reads
            // a copy.
            settings.scalp = scalpForCall(settings.scalp.get());
            const std::string making = bakeMaking("card textures", settings.size);
            // Declared last so that it is destroyed first: the interpreter lock is back before the
            // held strands and the settings copy are let go, and before pybind11 converts the
            // result.
            InterpreterUnlock unlocked;
            return sayingWhatRanOut(making, [&] { return bakeCardTextures(*held, *cards, settings); });
        },
        py::arg("strands"), py::arg("cards"), py::arg("settings") = CardBakeSettings());
}

}  // namespace

void bindCardTextureBake(py::module_& module) { addCardBake(module); }

// As with the cards, the settings class precedes the function that uses it as a default argument.
// The TGA writer is registered here too, though it works on any pixel buffer and does not need a
// bake.
void bindScalpBake(py::module_& module) {
    py::class_<ScalpBakeSettings> settings(module, "ScalpBakeSettings",
                                           "Hair cap bake: the groom seen from outside in the scalp's UVs.");
    settings.def(initHeld<ScalpBakeSettings>()).def_readwrite("size", &ScalpBakeSettings::size);
    // Any float: one not above 0 (NaN too) is the bake's default, and an
    // infinite reach keeps every sample of every strand.
    settings.def_readwrite("reach", &ScalpBakeSettings::reach);
    colorProperty<py::class_<ScalpBakeSettings>, ScalpBakeSettings>(settings);
    settings.def_readwrite("strand_width", &ScalpBakeSettings::strand_width);
    settings.def_readwrite("fill", &ScalpBakeSettings::fill);

    py::class_<ScalpTextures> textures(module, "ScalpTextures", "Baked scalp color and coverage.");
    textures.def_readonly("size", &ScalpTextures::size);
    byteMap(textures, "color", &ScalpTextures::color);
    byteMap(textures, "coverage", &ScalpTextures::coverage);
    byteMapView(textures, "color_view", &ScalpTextures::color, 3);
    byteMapView(textures, "coverage_view", &ScalpTextures::coverage, 1);

    module.def(
        "bake_scalp_textures",
        [](const StrandSet* strands, const ScalpMesh* scalp, const ScalpBakeSettings* givenSettings) {
            const StrandSet& taken = requiredObject(strands);
            const ScalpBakeSettings settings = requiredObject(givenSettings);
            requireBakeFits(settings.size, &hairCapBakeBytes);
            const std::shared_ptr<const StrandSet> held = strandsForCall(taken);
            // The scalp is an argument of its own here and goes through requiredObject, while the
            // card bake hands on the settings' pointer as it stands, null included.
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&requiredObject(scalp));
            const std::string making = bakeMaking("scalp textures", settings.size);
            InterpreterUnlock unlocked;
            return sayingWhatRanOut(making, [&] { return bakeScalpTextures(*held, *heldScalp, settings); });
        },
        py::arg("strands"), py::arg("scalp"), py::arg("settings") = ScalpBakeSettings(),
        "Raises ValueError when the scalp has no UVs.");
    module.def(
        "write_tga",
        [](const std::string& path, int width, int height, int channels, const py::buffer& pixels) {
            // Row-major bytes only: a strided buffer's memory from its start
            // is not its pixel sequence.
            Py_buffer view;
            // An exporter that cannot offer contiguous row-major memory fails this call with a
            // Python error set, which is raised as it is.
            if (PyObject_GetBuffer(pixels.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
                throw py::error_already_set();
            }
            // Created only once the buffer was obtained, so a release always has its matching get.
            // It covers exceptions too, and it sits outside the unlocked section because
            // PyBuffer_Release needs the interpreter lock.
            const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
            writingWithinMemory(path, WriteRetry::once, [&] {
                const auto* start = static_cast<const uint8_t*>(view.buf);
                // `view.len` counts bytes, not items, so it matches the uint8_t pointer: a 2 x 2
                // image of 3 byte channels copies 12.
                std::vector<uint8_t> bytes(start, start + view.len);
                // The pixels are the call's own copy; the file may wait for
                // another writer of the path.
                withoutInterpreterLock([&] { writeTga(path, width, height, channels, bytes); });
            });
        },
        py::arg("path"), py::arg("width"), py::arg("height"), py::arg("channels"), py::arg("pixels"),
        "Writes an uncompressed TGA from a bytes-like object (1, 3 or 4 channels).");
}

}  // namespace quorvane::py_bind
