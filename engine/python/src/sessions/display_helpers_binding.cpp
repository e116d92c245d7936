/*
 * Registers free functions on the Python module that reach the engine's display and card-map code
 * without a session. Arguments are turned into plain C++ values, sizes and numbers are checked
 * where the engine depends on them, and answers are copied into Python objects. The functions
 * share no state, so calls may come in any order. Work whose memory grows with a width or height
 * given by the caller runs under sayingWhatRanOut with a text naming that size.
 */
#include "contiguous_buffer.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "display_unit.h"
#include "core/vec3_reading.h"

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/cards/buffer_digest.h>
#include <quorvane/cardmaps/card_preview.h>
#include <quorvane/display/display.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// The bytes object takes its own copy of the range, so a temporary vector may be passed in and
// dropped on return.
py::bytes asBytes(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> rgba8Map(py::handle object, uint64_t width, uint64_t height, const char* message) {
    ContiguousBytes bytes(object);
    // RGBA8 is four bytes a texel: a 16 x 8 map must hold exactly 16 * 8 * 4 = 512 bytes. The
    // product fits 64 bits because combineMaps has capped both sides at 2^31 - 1 first, and 4 *
    // (2^31 - 1)^2 is still under 2^64.
    if (bytes.size() != width * height * 4) throw py::value_error(message);
    // Copied out of the Python buffer, whose view ends with this function.
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

py::bytes combinedMaps(py::buffer& color, py::buffer& coverage, py::object& ao, uint64_t width, uint64_t height) {
    const std::vector<uint8_t> colorBytes = rgba8Map(color, width, height, "the maps must be width x height RGBA8");
    const std::vector<uint8_t> coverageBytes =
        rgba8Map(coverage, width, height, "the maps must be width x height RGBA8");
    std::vector<uint8_t> occlusion;
    // None leaves the vector empty, and the call below then passes a null pointer, not a pointer
    // to an empty map.
    if (!ao.is_none()) occlusion = rgba8Map(ao, width, height, "the AO map must be width x height RGBA8");
    // The casts to int lose nothing, since the caller has already refused sides above 2147483647.
    return asBytes(combineCardMaps(colorBytes, coverageBytes, ao.is_none() ? nullptr : &occlusion,
                                   static_cast<int>(width), static_cast<int>(height)));
}

py::bytes combineMaps(py::buffer color, py::buffer coverage, py::object ao, uint64_t width, uint64_t height) {
    // Past the int range the byte count would wrap and the engine would read
    // another size than the maps hold.
    if (width > 2147483647u || height > 2147483647u)
        throw py::value_error("width and height must be at most 2147483647");
    const std::string what =
        "combine card maps of width " + std::to_string(width) + " x height " + std::to_string(height);
    // The maps are copied inside the lambda, so a failed allocation there is reported with the
    // same text as one in the engine.
    return sayingWhatRanOut(what, [&] { return combinedMaps(color, coverage, ao, width, height); });
}

std::vector<float> pullLimits(py::object points, py::object camera, float pull,
                              const std::vector<std::shared_ptr<ScalpMesh>>& occluders) {
    Vec3f eye;
    if (!tryReadVec3(camera, eye)) throw py::type_error("camera: a Vec3 or three numbers");
    // All three parts are checked, so one NaN or infinity refuses the call before the points are
    // read.
    for (float part : {eye.x, eye.y, eye.z}) requireFinite("overlay_pull_limits", "camera", part);
    requireFinite("overlay_pull_limits", "pull", pull);
    // A vector of pointers to mutable meshes does not convert to one of pointers to const, so the
    // pointers are copied over. The meshes themselves are shared, and stay alive for the call.
    const std::vector<std::shared_ptr<const ScalpMesh>> meshes(occluders.begin(), occluders.end());
    return overlayPullLimits(readPoints(points), eye, pull, meshes);
}

}  // namespace

void bindDisplayHelpers(py::module_& module) {
    module.def(
        "buffer_digest",
        [](py::buffer buffer) {
            ContiguousBytes bytes(buffer);
            return bufferDigest(bytes.data(), bytes.size());
        },
        py::arg("buffer"), "The core's hash of a buffer's bytes (as DisplayGeometry.digest hashes each stream).");
    module.def(
        "hair_highlight",
        [](float specular, float roughness) {
            requireFinite("hair_highlight", "specular", specular);
            requireFinite("hair_highlight", "roughness", roughness);
            HairLook look;
            look.specular = specular;
            look.roughness = roughness;
            const HairHighlight highlight = hairHighlight(look.specular, look.roughness);
            // The vector becomes a Python list, so the result reads as ([r, g, b], power).
            return py::make_tuple(std::vector<float>{highlight.color.x, highlight.color.y, highlight.color.z},
                                  highlight.power);
        },
        py::arg("specular"), py::arg("roughness"), "The lit hair's highlight color and power for a HairColor look.");
    module.def(
        "root_to_tip_ramp",
        [](uint32_t width) {
            // The texels, then the bytes object made of them.
            const std::string refusal = memoryRefusal("width " + std::to_string(width), 8 * uint64_t(width));
            // Width 32 asks for 8 * 32 = 256 bytes, 128 for the texels and 128 for the bytes
            // object. Widening before the multiplication matters from width 536870912 on, where 32
            // bits would wrap to a small number. An empty refusal means go ahead.
            if (!refusal.empty()) throw py::value_error(refusal);
            // An allocation can still fail after the estimate has passed, and is then reported
            // with the width.
            return sayingWhatRanOut("make a ramp of width " + std::to_string(width),
                                    [&] { return asBytes(rootToTipRamp(width)); });
        },
        py::arg("width") = 32, "The lit hair's root-to-tip brightness ramp: width RGBA8 texels.");
    module.def("combine_card_maps", &combineMaps, py::arg("color"), py::arg("coverage"), py::arg("ao").none(true),
               py::arg("width"), py::arg("height"),
               "The cards' map texture (RGBA8): the color darkened by half the AO, the coverage in the alpha.");
    module.def("overlay_pull_limits", &pullLimits, py::arg("points"), py::arg("camera"), py::arg("pull"),
               py::arg("occluders"),
               "Per point: the share of `pull` it may move toward the camera before one of the occluder meshes.");
}

}  // namespace quorvane::py_bind
