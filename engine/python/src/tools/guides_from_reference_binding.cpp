/*
 * Turns one Python call into a run of guide growing and hands the outcome back as plain dicts,
 * lists and tuples. Arguments are first converted to C++ values with the interpreter lock held,
 * and the scalp and occluders are copied, so that the growth can run unlocked. The lock is taken
 * back to build the answer. If a folder was given, the kept fields, masks and crops are encoded
 * and written with the lock off again, and their paths join the answer last. Field, mask and crop
 * with the same index belong together throughout.
 */
#include "reference_unit.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "core/required_object.h"
#include "core/vec3_reading.h"
#include "core/unlocked_waits.h"
#include "strands/scalp_mesh_binding.h"

#include <quorvane/photos/orientation_field.h>
#include <quorvane/image/png.h>
#include <quorvane/photos/reference_growth.h>
#include <quorvane/photos/reference_guides.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_root.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kDoc =
    "Guides grown from reference photos (a prototype). `views`: dicts {image: path, mask: path or None, hints: [[[u, "
    "v], ...] root first, ...] or [{points, directed}], hint_image: an RGBA overlay of painted strokes (dark at the "
    "root end, light at the tip for a way), camera: {rotation (3x3, camera axes as columns) and position, or matrix "
    "(Maya worldMatrix, 16 numbers); focal_px, or focal_mm and aperture_in; width, height}}. Returns {guides: "
    "[{points, root, mirror_of, confidence, stop}], symmetry, roots_tried, roots_unseen, roots_bald, roots_short, "
    "step, max_length, look: {...}, seconds}.";

py::list vec3List(const Vec3f& v) {
    py::list list;
    list.append(v.x);
    list.append(v.y);
    list.append(v.z);
    return list;
}

// The match is exact and case matters: "gray" is taken, "Gray" and "grey" raise ValueError. The
// binding makes this check before the scalp is copied or growth starts, so a misspelt word costs
// no run.
LookBalance lookBalanceOf(const std::string& text) {
    if (text == "none") return LookBalance::None;
    if (text == "gray") return LookBalance::Gray;
    if (text == "highlights") return LookBalance::Highlights;
    if (text == "auto") return LookBalance::Auto;
    throw py::value_error("look_balance is auto, none, gray or highlights");
}

// A file of the fields' folder; an empty folder is the working one, as
// everywhere else, never the file system's root.
std::string inFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Holds plain strings, not Python ones, because writeFields fills it without the interpreter lock;
// fieldFilesList turns it into tuples once the lock is back.
struct FieldFiles {
    std::string field;
    std::string mask;
};

// The kept fields, masks and crops as PNGs and crops.json in `folder`, one
// set: a failure leaves the folder's old files, never new fields beside old
// crops. Runs without the interpreter lock (each file may wait for another
// writer of its path): it reads only the call's own result.
std::vector<FieldFiles> writeFields(const ReferenceGuideResult& result, const std::string& folder) {
    std::vector<FieldFiles> files;
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> contents;
    // The same i picks the field, its mask and, in fieldFilesList, its crop, so the result needs a
    // mask and a crop for each kept field. The number also goes into the names: entry 0 becomes
    // field_0.png and mask_0.png.
    for (std::size_t i = 0; i < result.kept_fields.size(); ++i) {
        const OrientationField& field = *result.kept_fields[i];
        const std::string fieldPath = inFolder(folder, "field_" + std::to_string(i) + ".png");
        paths.push_back(fieldPath);
        contents.push_back(encodePng(field.width, field.height, 3, orientationFieldPicture(field, true)));
        const RefImage& mask = result.kept_masks[i];
        std::vector<uint8_t> bytes(mask.pixels.size());
        // Mask values are clamped before the cast, since 1.2 would otherwise give 306 and wrap to
        // 50 in a byte. Rounding sends 0.5 (127.5) to 128.
        for (std::size_t p = 0; p < bytes.size(); ++p)
            bytes[p] = uint8_t(std::lround(std::clamp(mask.pixels[p], 0.0f, 1.0f) * 255.0f));
        const std::string maskPath = inFolder(folder, "mask_" + std::to_string(i) + ".png");
        paths.push_back(maskPath);
        contents.push_back(encodePng(mask.width, mask.height, 1, bytes));
        files.push_back({fieldPath, maskPath});
    }
    // One crop of 10, 20, 300, 400 yields [[10, 20, 300, 400]] and a newline; no crops yield an
    // empty array, which is still valid JSON. The entries stand in the order of the numbered
    // pictures.
    std::string json = "[";
    for (std::size_t i = 0; i < result.kept_crops.size(); ++i) {
        const auto& c = result.kept_crops[i];
        if (i) json += ", ";
        json += "[" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ", " +
                std::to_string(c[3]) + "]";
    }
    json += "]\n";
    // The crops say where each field lies on its photo: a folder without
    // them is not what the caller asked for.
    paths.push_back(inFolder(folder, "crops.json"));
    contents.emplace_back(json.begin(), json.end());
    // By now each picture is encoded in memory, so an exception from the encoding leaves the
    // folder untouched. paths and contents are matched by position: a push to one needs a push to
    // the other.
    writeBinaryFiles(paths, contents);
    return files;
}

// The written files as the call answers them: (field, mask, crop) each.
py::list fieldFilesList(const ReferenceGuideResult& result, const std::vector<FieldFiles>& files) {
    py::list list;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& crop = result.kept_crops[i];
        list.append(py::make_tuple(files[i].field, files[i].mask, py::make_tuple(crop[0], crop[1], crop[2], crop[3])));
    }
    return list;
}

// Creates Python objects throughout, so it must run with the interpreter lock held. field_files is
// not set here: the caller adds it after the write, and the key is absent when no folder was asked
// for.
py::dict resultDict(const ReferenceGuideResult& result) {
    py::list guides;
    for (const ReferenceGuide& guide : result.guides) {
        py::list points;
        for (const Vec3f& p : guide.points) points.append(py::make_tuple(p.x, p.y, p.z));
        py::dict g;
        g["points"] = points;
        // The cast copies the root out of a const reference, so the Python object outlives the
        // result. StrandRoot has to be known to pybind11 by then, or the cast raises.
        g["root"] = py::cast(guide.root);
        g["mirror_of"] = guide.mirror_of;
        g["confidence"] = guide.confidence;
        g["stop"] = guide.stop;
        guides.append(g);
    }
    py::dict out;
    out["guides"] = guides;
    out["symmetry"] = referenceSymmetryName(result.symmetry);
    out["roots_tried"] = result.roots_tried;
    out["roots_unseen"] = result.roots_unseen;
    out["roots_bald"] = result.roots_bald;
    out["roots_short"] = result.roots_short;
    out["step"] = result.step;
    out["max_length"] = result.max_length;
    out["scalp_offset"] = result.scalp_offset;
    out["shell_fill"] = result.shell_fill;
    out["rim_length"] = result.rim_length;
    out["reach_length"] = result.reach_length;
    out["look"] = measuredLookDict(result.look);
    py::list coverage;
    for (float c : result.scalp_coverage) coverage.append(c);
    out["scalp_coverage"] = coverage;
    out["seconds"] = result.seconds;
    return out;
}

}  // namespace

// The keys are the same whether or not a look was measured, so a reader has to test ok before
// using the numbers. Unlike the helpers above, it sits outside the unnamed namespace, which lets
// other binding sources call it; resultDict nests its dict under look.
py::dict measuredLookDict(const MeasuredLook& look) {
    py::dict d;
    d["ok"] = look.measured;
    d["samples"] = look.samples;
    d["appearance"] = vec3List(look.appearance);
    d["base_color"] = vec3List(look.base_color);
    d["melanin"] = look.melanin;
    d["redness"] = look.redness;
    d["melanin_error"] = look.melanin_error;
    d["value_randomness"] = look.value_randomness;
    d["root_appearance"] = vec3List(look.root_appearance);
    d["tip_appearance"] = vec3List(look.tip_appearance);
    d["white_balance"] = vec3List(look.white_balance);
    d["exposure"] = look.exposure;
    d["curly"] = look.curly;
    d["curl_share"] = look.curl_share;
    d["curl_amplitude_deg"] = look.curl_amplitude_deg;
    d["curl_frequency"] = look.curl_frequency;
    d["curl_radius"] = look.curl_radius;
    d["clumped"] = look.clumped;
    d["clump_spacing"] = look.clump_spacing;
    d["clump_contrast"] = look.clump_contrast;
    d["clump_regularity"] = look.clump_regularity;
    d["clump_size"] = look.clump_size;
    d["clump_strength"] = look.clump_strength;
    d["stray_density"] = look.stray_density;
    d["cross_share"] = look.cross_share;
    d["flyaway_fraction"] = look.flyaway_fraction;
    d["frizz_fraction"] = look.frizz_fraction;
    d["strand_spread"] = look.strand_spread;
    d["coherent_spread"] = look.coherent_spread;
    d["melanin_random"] = look.melanin_random;
    d["clump_share"] = look.clump_share;
    d["tip_strength"] = look.tip_strength;
    d["tip_color"] = vec3List(look.tip_color);
    d["coverage"] = look.coverage;
    return d;
}

void bindGuidesFromReference(py::module_& module) {
    // pybind11 pairs the lambda's parameters with the py::arg list by position, not by name. A new
    // parameter has to go in at the same place in both, or neighbouring values of a like type swap
    // without a compile error.
    module.def(
        "guides_from_reference",
        [](const ScalpMesh* givenScalp, const py::list& views, int32_t guideCount, py::object roots, float maxLength,
           float minLength, float step, int32_t points, float scalpOffset, const std::string& symmetry,
           float symmetryCenter, int32_t maxImageSize, py::object occluders, int32_t shellResolution, int32_t inflate,
           float inflateFactor, float surfacePrior, float continuityPrior, float gravityPrior, float orientationWeight,
           float downBias, float hintRadius, float hintLineRadius, float hintWeight, int32_t refineMask,
           bool cropToSubject, int32_t subjectSize, int32_t curlFlow, float lengthTrim, py::object up, uint64_t seed,
           bool keepFields, const std::string& lookBalance, bool lookExposure, float lookQuantile, int32_t orientations,
           float wavelength, int32_t scales, py::object fieldsDir) {
            // pybind11 passes None to a pointer parameter as null, so the reference is obtained
            // through requiredObject before the other arguments are read.
            const ScalpMesh& scalp = requiredObject(givenScalp);
            std::vector<ReferenceView> read;
            for (py::handle view : views) read.push_back(readReferenceView(view));
            ReferenceGuideSettings s;
            s.guide_count = guideCount;
            if (!roots.is_none())
                for (py::handle root : py::iter(roots)) s.roots.push_back(requiredValue<StrandRoot>(root));
            s.max_length = maxLength;
            s.min_length = minLength;
            s.step = step;
            s.points = points;
            s.scalp_offset = scalpOffset;
            s.symmetry = parseReferenceSymmetry(symmetry);
            s.symmetry_center = symmetryCenter;
            s.max_image_size = maxImageSize;
            // A None in the list is kept as a null entry instead of being skipped, so [a, None, b]
            // gives three occluders and b keeps its index 2.
            if (!occluders.is_none())
                for (py::handle mesh : py::iter(occluders))
                    // Copies, as the scalp below: the growth reads them unlocked.
                    s.occluders.push_back(mesh.is_none() ? nullptr : scalpForCall(&mesh.cast<const ScalpMesh&>()));
            s.shell_resolution = shellResolution;
            s.inflate = inflate;
            s.inflate_factor = inflateFactor;
            s.surface_prior = surfacePrior;
            s.continuity_prior = continuityPrior;
            s.gravity_prior = gravityPrior;
            s.orientation_weight = orientationWeight;
            s.down_bias = downBias;
            s.hint_radius = hintRadius;
            s.hint_line_radius = hintLineRadius;
            s.hint_weight = hintWeight;
            s.refine_mask = refineMask;
            s.crop_to_subject = cropToSubject;
            s.subject_size = subjectSize;
            s.curl_flow = curlFlow;
            s.length_trim = lengthTrim;
            Vec3f upVector;
            if (!up.is_none() && tryReadVec3(up, upVector)) s.up = upVector;
            s.seed = static_cast<int64_t>(seed);
            // A folder implies keeping the fields: writeFields loops over kept_fields, so without
            // them there would be no pictures to write.
            s.keep_fields = keepFields || !fieldsDir.is_none();
            s.look_balance = lookBalanceOf(lookBalance);
            // A clamp would turn infinity into a quantile and keep NaN as it is.
            if (!std::isfinite(lookQuantile))
                throw py::value_error("guidesFromReference: 'look_quantile' is not a finite number");
            s.look_quantile = std::clamp(lookQuantile, 0.0f, 1.0f);
            s.look_exposure = lookExposure;
            s.orientations = orientations;
            s.wavelength = wavelength;
            s.scales = scales;
            // Converted while the lock is held because writeFields uses the folder unlocked, when
            // fieldsDir itself may not be touched.
            const std::string folder = fieldsDir.is_none() ? std::string() : fieldsDir.cast<std::string>();
            // The growth reads a copy: the caller's scalp (its mutators, its
            // writable views) may change in another thread while it runs.
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(&scalp);
            ReferenceGuideResult result;
            {
                // The lock is off for the growth alone, so other Python threads can run meanwhile.
                // The block must close before resultDict, which makes Python objects. An exception
                // also leaves through the end of this scope, so pybind11 translates it with the
                // lock held.
                InterpreterUnlock released;
                result = guidesFromReference(*heldScalp, read, s);
            }
            py::dict out = resultDict(result);
            if (!fieldsDir.is_none()) {
                // The outer call is entered with the lock held, and the lock is dropped only
                // inside, around the encoding and writing. writeFields builds its buffers afresh
                // and leaves the result unchanged, so a second run would produce the same
                // contents. An exception that gets out of here ends the call, and the guides
                // already in out are not returned.
                const std::vector<FieldFiles> files = writingWithinMemory(folder, WriteRetry::once, [&] {
                    return withoutInterpreterLock([&] { return writeFields(result, folder); });
                });
                out["field_files"] = fieldFilesList(result, files);
            }
            return out;
        },
        py::arg("scalp"), py::arg("views"), py::arg("guide_count") = 300, py::arg("roots") = py::none(),
        py::arg("max_length") = 0.0f, py::arg("min_length") = 0.0f, py::arg("step") = 0.0f, py::arg("points") = 16,
        py::arg("scalp_offset") = 0.0f, py::arg("symmetry") = std::string("auto"), py::arg("symmetry_center") = 0.0f,
        py::arg("max_image_size") = 768, py::arg("occluders") = py::none(), py::arg("shell_resolution") = 96,
        py::arg("inflate") = -1, py::arg("inflate_factor") = 1.0f, py::arg("surface_prior") = 0.15f,
        py::arg("continuity_prior") = 0.1f, py::arg("gravity_prior") = 0.15f, py::arg("orientation_weight") = 1.0f,
        py::arg("down_bias") = 1.0f, py::arg("hint_radius") = 0.08f, py::arg("hint_line_radius") = 0.025f,
        py::arg("hint_weight") = 3.0f, py::arg("refine_mask") = -1, py::arg("crop_to_subject") = true,
        py::arg("subject_size") = 512, py::arg("curl_flow") = -1, py::arg("length_trim") = 0.86f,
        py::arg("up") = py::none(), py::arg("seed") = uint64_t(1), py::arg("keep_fields") = false,
        py::arg("look_balance") = std::string("auto"), py::arg("look_exposure") = true,
        py::arg("look_quantile") = 0.65f, py::arg("orientations") = 32, py::arg("wavelength") = 4.0f,
        py::arg("scales") = 3, py::arg("fields_dir") = py::none(), kDoc);
}

}  // namespace quorvane::py_bind
