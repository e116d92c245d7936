/*
 * Gives Python the map-name helpers and the Ptex readers as plain functions. No open file or other
 * state is kept between calls: each Ptex function reads its .ptx file anew from the path it is
 * given. The number and size checks come before the file is opened, so a bad argument costs no
 * reading. The two functions that convert for a mesh do their work without the interpreter lock,
 * on C++ copies of the arguments, and Python results are made only once the lock is back.
 */
#include "asset_units.h"
#include <quorvane/foundation/file_replace.h>
#include "core/finite_numbers.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"

#include <quorvane/cardmaps/bake_memory.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/image/png.h>
#include <quorvane/image/ptex.h>
#include <quorvane/session/scalp_maps.h>

#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Bounds the memory and time spent on counting, so a result of 65536 means "at least this many".
constexpr std::size_t kMostDistinctValues = 65536;

// Code 0 and any code not listed both give uint8.
const char* dataTypeName(int type) {
    switch (type) {
        case 1:
            return "uint16";
        case 2:
            return "half";
        case 3:
            return "float";
        default:
            return "uint8";
    }
}

// Texels told apart at 1/4096, counted up to kMostDistinctValues.
std::size_t distinctTexels(const PtexFile& file) {
    // A whole texel is one entry: two texels count as the same only when every channel rounds to
    // the same step.
    std::set<std::vector<long long>> seen;
    // A negative count becomes 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    const auto channels = static_cast<std::size_t>(std::max(file.channels, 0));
    // With no channels the loop below would step by 0 and never end.
    if (channels == 0) return 0;
    for (const PtexFace& face : file.faces) {
        // The bound leaves out an incomplete texel at the end: 10 values with 4 channels give
        // texels at 0 and 4 only.
        for (std::size_t at = 0; at + channels <= face.values.size(); at += channels) {
            std::vector<long long> texel(channels);
            // For example 0.5 and 0.50001 both round to step 2048 and count once, while 0.5003
            // gives 2049 and counts as another.
            for (std::size_t c = 0; c < channels; ++c) texel[c] = std::llround(face.values[at + c] * 4096.0);
            seen.insert(std::move(texel));
            if (seen.size() >= kMostDistinctValues) return seen.size();
        }
    }
    return seen.size();
}

// Width and height are each the largest over the faces, taken separately: a 64 x 16 face and a 16
// x 64 face report (64, 64), a size neither of them has. A file without faces reports (0, 0).
py::dict ptexInfo(const std::string& path) {
    const PtexFile file = readPtex(path);
    int width = 0;
    int height = 0;
    int constant = 0;
    for (const PtexFace& face : file.faces) {
        width = std::max(width, face.width);
        height = std::max(height, face.height);
        constant += face.constant ? 1 : 0;
    }
    py::dict info;
    info["faces"] = file.faces.size();
    info["channels"] = file.channels;
    info["alpha_channel"] = file.alphaChannel;
    info["data_type"] = dataTypeName(file.dataType);
    info["max_resolution"] = py::make_tuple(width, height);
    info["constant_faces"] = constant;
    info["distinct_values"] = distinctTexels(file);
    return info;
}

// The comparison is false for NaN, which sends it to the 0 branch along with negative values.
// Above 1 the value is held at 1, so 2.0 gives 255, and 0.5 gives 127.5, rounded to 128.
uint8_t toByte(float value) {
    // A file's NaN texel is black: made a byte it would be undefined.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    return static_cast<uint8_t>(std::lround(clamped * 255.0f));
}

// The image, its coverage mask and its bytes are made before anything is
// written: a size the process cannot hold is refused first, as the bakes
// refuse theirs.
void requireImageFits(int width, int height, int channels) {
    if (width < 1 || height < 1 || channels < 1 || channels > 4) return;  // the engine's "bad image size"
    const std::string refusal = memoryRefusal("width " + std::to_string(width) + " x height " + std::to_string(height),
                                              ptexImageBytes(width, height, channels));
    // An empty text means the size fits; any other text is the message of the ValueError.
    if (!refusal.empty()) throw py::value_error(refusal);
}

// The same for the values per vertex, which are sized by the count given
// before a texel is read; the list made of them holds a Python float and its
// pointer a value.
void requireVertexValuesFit(int32_t vertexCount, int channels) {
    if (channels < 1 || channels > 4) return;  // the engine's "bad channel count"
    // On 64-bit CPython a float object takes 24 bytes and its list slot 8. For 1000 vertices of 3
    // channels that adds 96,000 bytes to the engine's own estimate.
    constexpr uint64_t kListBytesPerValue = 32;
    // Both factors are widened before the product: 2,000,000,000 vertices x 4 channels is
    // 8,000,000,000, more than 32 bits hold. A negative count adds nothing here, where the cast
    // alone would make it enormous.
    const uint64_t values = vertexCount > 0 ? static_cast<uint64_t>(vertexCount) * static_cast<uint64_t>(channels) : 0;
    const std::string refusal =
        memoryRefusal("vertex_count " + std::to_string(vertexCount) + " x channels " + std::to_string(channels),
                      ptexVertexValuesBytes(vertexCount, channels) + values * kListBytesPerValue);
    if (!refusal.empty()) throw py::value_error(refusal);
}

}  // namespace

void bindMapNameFunctions(py::module_& module) {
    module.def(
        "valid_map_name", [](const std::string& name) { return isValidMapName(name); }, py::arg("name"),
        "Letters, digits and _, not starting with a digit.");
    module.def(
        "map_name_error", [](const std::string& name) { return mapNameError(name); }, py::arg("name"),
        "Why a name cannot name a map (\"\" when it can).");
    module.def(
        "sanitize_map_name", [](const std::string& name) { return sanitizeMapName(name); }, py::arg("name"),
        "A valid map name made from any text.");
    module.def(
        "retarget_map_readers",
        [](const std::string& graph, const std::string& oldName, const std::string& newName) {
            // The pair is unpacked and handed back as a Python tuple in the same order, text
            // first.
            const auto [text, changed] = retargetMapReaders(graph, oldName, newName);
            return py::make_tuple(text, changed);
        },
        py::arg("graph_json"), py::arg("old"), py::arg("new"),
        "(graph_json, changed): every reader of map `old` (Map nodes, map params, inside compounds) reading `new`.");
    module.def("renamed_map_texture", &renamedMapTexture, py::arg("stored"), py::arg("old"), py::arg("new"),
               "A texture map's file renamed with its map (\"\" when the file is not named after it).");
}

// Registering also installs the translation from the C++ exception to the Python class. As that
// class derives from RuntimeError, `except RuntimeError` catches it too.
void bindPtexError(py::module_& module) { py::register_exception<PtexError>(module, "PtexError", PyExc_RuntimeError); }

void bindPtexFunctions(py::module_& module) {
    module.def("ptex_info", &ptexInfo, py::arg("path"),
               "A .ptx file's faces, channels, data type, largest face resolution, constant faces and distinct texel "
               "values. Raises PtexError.");
    module.def(
        "ptex_sample",
        [](const std::string& path, int face, float u, float v) {
            requireFinite("ptex_sample", "u", u);
            requireFinite("ptex_sample", "v", v);
            const PtexFile file = readPtex(path);
            // samplePtexFace gets a bare pointer without a length, so the buffer must already hold
            // one value per channel of the file.
            std::vector<float> values(static_cast<std::size_t>(std::max(file.channels, 0)), 0.0f);
            samplePtexFace(file, face, u, v, values.data());
            return values;
        },
        py::arg("path"), py::arg("face"), py::arg("u"), py::arg("v"),
        "Face `face` of a .ptx file at (u, v) in 0-1, bilinear: its channels.");
    module.def(
        "ptex_to_png",
        [](const std::string& path, std::vector<int32_t> faceCounts, std::vector<int32_t> uvIds, std::vector<float> us,
           std::vector<float> vs, const std::string& out, int width, int height, int channels, int padding) {
            requireFinite("ptex_to_png", "us", us);
            requireFinite("ptex_to_png", "vs", vs);
            requireImageFits(width, height, channels);
            // A folder at the target is refused before the file is read.
            requireTargetPath(std::filesystem::u8path(out));
            // These are filled inside the unlocked work and read after it, so they are plain C++
            // values declared outside the lambda.
            double covered = 0.0;
            std::size_t faces = 0;
            int fileChannels = 0;
            PtexMesh mesh;
            mesh.faceCounts = std::move(faceCounts);
            mesh.uvIds = std::move(uvIds);
            mesh.us = std::move(us);
            mesh.vs = std::move(vs);
            // The lambda moves nothing out of `mesh`, so a second run would start from the same
            // input.
            writingWithinMemory(out, WriteRetry::once, [&] {
                // Released inside the lambda, so the lock is back when the lambda ends, by return
                // or by exception, before the dict below is made.
                InterpreterUnlock unlocked;
                const PtexFile file = readPtex(path);
                const std::vector<float> image = ptexToImage(file, mesh, width, height, channels, padding, &covered);
                std::vector<uint8_t> bytes(image.size());
                std::transform(image.begin(), image.end(), bytes.begin(), toByte);
                // Writing comes last: when reading or painting fails, this call is never reached.
                writePngFile(out, width, height, channels, bytes);
                faces = file.faces.size();
                fileChannels = file.channels;
            });
            py::dict result;
            result["covered"] = covered;
            result["faces"] = faces;
            result["file_channels"] = fileChannels;
            return result;
        },
        py::arg("path"), py::arg("face_counts"), py::arg("uv_ids"), py::arg("us"), py::arg("vs"), py::arg("out"),
        py::arg("width") = 1024, py::arg("height") = 1024, py::arg("channels") = 1, py::arg("padding") = 4,
        "A .ptx file painted at a mesh's UVs (polygon i is Ptex face i) into an 8-bit PNG at `out` (channels 1 gray "
        "or 4 RGBA): {covered (share of pixels on a polygon), faces, file_channels}. Raises PtexError.");
    module.def(
        "ptex_vertex_values",
        [](const std::string& path, std::vector<int32_t> faceCounts, std::vector<int32_t> vertexIds,
           int32_t vertexCount, int channels) {
            requireVertexValuesFit(vertexCount, channels);
            // Built before the work starts, so the description is ready if memory then runs out.
            const std::string what = "read '" + path + "' as values of " + std::to_string(vertexCount) + " vertices";
            std::vector<float> values;
            {
                // The braces end the unlocked stretch before the return, since pybind11 needs the
                // lock to turn `values` into a list. Nothing inside them may touch a Python
                // object.
                InterpreterUnlock unlocked;
                PtexMesh mesh;
                mesh.faceCounts = std::move(faceCounts);
                mesh.vertexIds = std::move(vertexIds);
                mesh.vertexCount = vertexCount;
                values = sayingWhatRanOut(what, [&] { return ptexVertexValues(readPtex(path), mesh, channels); });
            }
            return values;
        },
        py::arg("path"), py::arg("face_counts"), py::arg("vertex_ids"), py::arg("vertex_count"),
        py::arg("channels") = 1,
        "A .ptx file as values per mesh vertex (`channels` each): the mean of the vertex's corner texels.");
}

}  // namespace quorvane::py_bind
