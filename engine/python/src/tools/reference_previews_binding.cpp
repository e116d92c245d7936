/*
 * Gives scripts the pictures and numbers behind the reference windows: a camera solved from
 * landmarks, a mesh overlay, a flow arrow's shape and a preview of one view. The longer
 * computations share one order: read the Python arguments, secure the engine data, compute with
 * the interpreter unlocked, then build the Python result once the lock is back. Keep that order
 * when changing them, since Python objects must not be touched while unlocked. The arrow runs
 * under the lock throughout.
 */
#include "reference_unit.h"
#include "strands/scalp_mesh_binding.h"
#include "core/interpreter_unlock.h"
#include "core/required_object.h"

#include <quorvane/photos/camera_solve.h>
#include <quorvane/photos/reference_guide_settings.h>
#include <quorvane/photos/reference_overlays.h>
#include <quorvane/photos/reference_photo_editor.h>
#include <quorvane/photos/reference_views.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

py::list tripleList(const Vec3d& v) {
    py::list list;
    list.append(v.x);
    list.append(v.y);
    list.append(v.z);
    return list;
}

// Every key whatever the outcome: a line-up that failed answers its camera
// as it stands before any solve (identity rotation, zero position, focal
// length and size), so a script reads the same fields either way.
py::dict lineUpDict(const LandmarkLineUp& solve) {
    py::dict out;
    const ReferenceCamera& camera = solve.camera;
    py::list rows;
    // Row by row, so out["rotation"][r][c] is row r, column c of the camera's matrix.
    for (int r = 0; r < 3; ++r) rows.append(tripleList(camera.rotation.row(r)));
    out["rotation"] = rows;
    out["position"] = tripleList(camera.position);
    out["focal_px"] = camera.focalPx;
    out["width"] = camera.width;
    out["height"] = camera.height;
    // Computed from the same matrix as "rotation", so the two entries describe one orientation in
    // two forms.
    out["rotate_xyz"] = tripleList(rotationToEulerXyzDegrees(camera.rotation));
    out["ok"] = solve.ok;
    out["why"] = solve.why;
    out["pairs"] = solve.pairs;
    out["focal_solved"] = solve.focalSolved;
    out["rms"] = solve.rms;
    // When the solve has no such values these stay empty lists, so a script can loop over them
    // without testing for None or a missing key.
    py::list errors, projected, bad;
    for (double e : solve.errors) errors.append(e);
    for (const auto& p : solve.projected) projected.append(py::make_tuple(p.first, p.second));
    for (bool b : solve.bad) bad.append(b);
    out["errors"] = errors;
    out["projected"] = projected;
    out["bad"] = bad;
    return out;
}

// Shared by the mesh overlay and the orientation lines, so both reach Python in the same form: one
// (x0, y0, x1, y1) tuple per segment.
py::list segmentList(const std::vector<std::array<float, 4>>& segments) {
    py::list list;
    for (const auto& s : segments) list.append(py::make_tuple(double(s[0]), double(s[1]), double(s[2]), double(s[3])));
    return list;
}

py::tuple photoTuple(const std::array<float, 2>& p) { return py::make_tuple(double(p[0]), double(p[1])); }

}  // namespace

void bindReferencePreviews(py::module_& module) {
    module.def(
        "solve_reference_landmarks",
        [](const ReferencePhotoEditor* given, double width, double height, double focalPx, bool keepFocal,
           py::object initial, bool findBad) {
            // pybind11 passes None to a pointer parameter as null, so the argument goes through
            // requiredObject before anything dereferences it.
            const ReferencePhotoEditor& editor = requiredObject(given);
            std::optional<CameraPose> start;
            // Only the rotation and position of "initial" are used. Its size and focal length are
            // dropped, because the solve takes those from the width, height and focal_px
            // arguments. None leaves start empty.
            if (!initial.is_none()) {
                const CameraDict camera = readCameraDict(initial);
                start = CameraPose{camera.camera.rotation, camera.camera.position};
            }
            // The line-up reads a copy: the caller's editor may be edited in
            // another thread while it runs unlocked.
            const ReferencePhotoEditor held = editor;
            LandmarkLineUp solve;
            {
                // The braces bound the unlocked stretch: the result is declared outside so that it
                // survives them, and the lock is back before lineUpDict creates Python objects. If
                // the solve throws, unwinding passes the same brace before pybind11 turns the
                // exception into a Python one.
                InterpreterUnlock released;
                solve = lineUpCamera(held, width, height, focalPx, keepFocal, start, findBad);
            }
            return lineUpDict(solve);
        },
        py::arg("editor"), py::arg("width"), py::arg("height"), py::arg("focal_px"), py::arg("keep_focal") = false,
        py::arg("initial") = py::none(), py::arg("find_bad") = true,
        "The camera from the editor's complete landmark pairs (4 with the focal length kept, 6 to solve it): {ok, "
        "why, pairs, focal_solved, rotation, position, focal_px, rotate_xyz (Maya xyz degrees), width, height, rms, "
        "errors, projected (each pair's mesh point in pixels), bad (find_bad: the pairs that disagree with the "
        "rest)}.");
    module.def(
        "reference_mesh_overlay",
        [](const ScalpMesh* given, const py::dict& camera, bool silhouette) {
            const ScalpMesh& mesh = requiredObject(given);
            // No photo is at hand here to supply a size, so the overlay is drawn with the size and
            // focal length the dict itself gives.
            const CameraDict read = readCameraDict(camera);
            // Taken while the lock is still held and kept until the lambda returns, so the mesh it
            // points at outlives the unlocked stretch even if Python drops its own reference
            // meanwhile.
            const std::shared_ptr<const ScalpMesh> held = scalpForCall(&mesh);
            std::vector<std::array<float, 4>> segments;
            {
                InterpreterUnlock released;
                segments = meshOverlay(*held, read.camera, silhouette);
            }
            return segmentList(segments);
        },
        py::arg("mesh"), py::arg("camera"), py::arg("silhouette") = true,
        "The mesh over the photo through a camera (a camera dict): segments (x0, y0, x1, y1) in the photo's pixels, "
        "its outline or (silhouette False) the wireframe of its faces toward the camera.");
    module.def(
        "reference_arrow",
        [](py::object points, float headSize) {
            // Tested before the points are read, so a NaN or infinite size is the error reported
            // even when the points are bad too.
            if (!std::isfinite(headSize)) throw py::value_error("reference_arrow: 'head_size' is not a finite number");
            const FlowArrowShape shape = flowArrowShape(readPhotoPoints(points), headSize);
            py::list line;
            for (const auto& p : shape.line) line.append(photoTuple(p));
            py::dict out;
            out["line"] = line;
            // The "head" key is set in both branches, so a script tests it for None instead of
            // looking for the key.
            if (shape.hasHead) {
                py::list head;
                for (const auto& p : shape.head) head.append(photoTuple(p));
                out["head"] = head;
            } else {
                out["head"] = py::none();
            }
            return out;
        },
        py::arg("points"), py::arg("head_size"),
        "A flow arrow as the windows draw it: {line: the stroke smoothed, head: (side, tip, side) or None}.");
    module.def(
        "preview_reference_view",
        [](const ScalpMesh* given, const py::dict& view, float lineSpacing, float maxLength, int32_t maxImageSize,
           int32_t subjectSize, bool cropToSubject, int32_t refineMask) {
            const ScalpMesh& scalp = requiredObject(given);
            // Any image files the dict names are loaded in this call, under the interpreter lock.
            // What remains is a plain engine value that the unlocked preview can read.
            const ReferenceView read = readReferenceView(view);
            // Fields not assigned below keep the struct's defaults, so a new preview option needs
            // its own line here. The line spacing is no part of the settings and is passed
            // separately.
            ReferenceGuideSettings settings;
            settings.max_length = maxLength;
            settings.max_image_size = maxImageSize;
            settings.subject_size = subjectSize;
            settings.crop_to_subject = cropToSubject;
            settings.refine_mask = refineMask;
            const std::shared_ptr<const ScalpMesh> held = scalpForCall(&scalp);
            ReferenceViewPreview preview;
            {
                InterpreterUnlock released;
                preview = previewReferenceView(*held, read, settings, lineSpacing);
            }
            std::string bytes(preview.mask.size(), '\0');
            // Rounds to the nearest byte: 0.5 gives 127.5 and becomes 128. Without the clamp a
            // value of 1.2 would give 306, which wraps to 50 in a uint8_t instead of staying at
            // 255.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = char(uint8_t(std::lround(std::clamp(preview.mask[i], 0.0f, 1.0f) * 255.0f)));
            py::dict out;
            // The string carries its own length, so zero bytes inside the mask do not cut it
            // short.
            out["mask"] = py::bytes(bytes);
            out["width"] = preview.width;
            out["height"] = preview.height;
            // Needed to lay the mask over the photo, as the two may differ in scale. With a width
            // of 256 and a crop of (100, 40, 512, 512), mask column 64 lies at photo x 100 + 64 *
            // 512 / 256 = 228.
            out["crop"] = py::make_tuple(preview.crop[0], preview.crop[1], preview.crop[2], preview.crop[3]);
            out["lines"] = segmentList(preview.lines);
            return out;
        },
        py::arg("scalp"), py::arg("view"), py::arg("line_spacing") = 0.0f, py::arg("max_length") = 0.0f,
        py::arg("max_image_size") = 768, py::arg("subject_size") = 512, py::arg("crop_to_subject") = true,
        py::arg("refine_mask") = -1,
        "What a Reference window shows over one photo (a view dict as guides_from_reference takes, mask_strokes "
        "too): {mask: bytes (uint8, width x height, rows top-down), width, height, crop (x0, y0, w, h photo pixels "
        "the mask covers), lines: the orientation field as segments (x0, y0, x1, y1) in photo pixels}.");
}

}  // namespace quorvane::py_bind
