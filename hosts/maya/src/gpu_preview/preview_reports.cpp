// The preview's two reports: its statistics, and the check of a run against
// the CPU evaluation. Both are compact JSON with sorted keys; a non-finite
// number prints as null.

#include "gpu_look_preview.h"

#include "gpu_device.h"
#include "groom_shape.h"

#include <maya/MHWGeometry.h>

#include <quorvane/display/display.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_plan_check.h>
#include <quorvane/foundation/strand_set.h>

#if QUORVANE_MAYA_GL
#include "gl_platform.h"
#endif

#include <quorvane/platform/json.h>

#include <cstring>

namespace quorvane::maya {

namespace {

using Json = nlohmann::json;

// The JSON object sorts its keys itself, so the order of these assignments does not affect the
// text.
Json runTimesJson(const RunTimes& t) {
    Json out = Json::object();
    out["cpuMs"] = t.cpuMs;
    out["setBaseMs"] = t.setBaseMs;
    out["runMs"] = t.runMs;
    out["prepareMs"] = t.prepareMs;
    out["runUploadMB"] = t.runUploadMB;
    out["prepareParts"] = Json::array({t.prepareParts[0], t.prepareParts[1], t.prepareParts[2]});
    return out;
}

// The `replace` handler puts a replacement character where a reason holds invalid UTF-8; the
// default handler would throw from dump instead.
std::string whyOnly(const std::string& why) {
    Json out = Json::object();
    out["why"] = why;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Whole triples only: 7 floats give 2 points, and the last float is dropped. The copy relies on
// Vec3f being exactly three packed floats. The empty case skips memcpy, which must not be given
// null pointers even for zero bytes.
std::vector<Vec3f> asPoints(const std::vector<float>& floats) {
    std::vector<Vec3f> points(floats.size() / 3);
    if (!points.empty()) std::memcpy(points.data(), floats.data(), points.size() * sizeof(Vec3f));
    return points;
}

}  // namespace

// Replaces whatever the key held before.
void writeDeviation(Json& out, const char* key, const PointDeviation& d) {
    Json entry = Json::object();
    entry["max"] = d.largest;
    entry["mean"] = d.mean;
    entry["count"] = static_cast<uint64_t>(d.count);
    out[key] = entry;
}

// Some keys depend on state: `bounds` needs valid bounds, the display keys need an own position
// buffer, and the later group needs an engine. A reader must test for these keys before using
// them. The top-level `why` is the reason of the line runs, while `stroke.why` is that of the
// stroke plan.
std::string GpuShapePreview::statsJson(bool wait) {
    Json out = Json::object();
    out["api"] = drawApiName();
    out["runs"] = runs;
    out["cpuMs"] = cpuMs;
    out["why"] = whyLines;
    out["stages"] = stages;
    out["vp2Buffer"] = vp2Buffer;
    // Slot 3 is the width buffer, so its presence decides whether widths are counted. For 1000
    // points with frames and widths, 36000 + 8000 bytes give 0.044.
    out["displayMB"] = displayBuffers ? displayMegabytes(displayBuffers->pointCount, displayBuffers->withFrames,
                                                         displayBuffers->gpuBuffers[3] != nullptr)
                                      : 0.0;
    Json stroke = Json::object();
    stroke["armed"] = planState.planned;
    stroke["dabs"] = dabs;
    stroke["runs"] = lineRuns;
    stroke["why"] = why;
    stroke["last"] = runTimesJson(last);
    stroke["slowest"] = runTimesJson(slowest);
    out["stroke"] = stroke;
    if (bounds.valid)
        out["bounds"] = Json::array({bounds.minimum[0], bounds.minimum[1], bounds.minimum[2], bounds.maximum[0],
                                     bounds.maximum[1], bounds.maximum[2]});
    // Only whether a handle exists is reported, not its value.
    if (displayBuffers && displayBuffers->vertexBuffers[0]) {
        out["displayVertices"] = displayBuffers->vertexBuffers[0]->vertexCount();
        out["displayCustomHandle"] = displayBuffers->vertexBuffers[0]->resourceHandle() != nullptr;
    }
    if (engine) {
        out["inPlace"] = writesInPlace();
#if QUORVANE_MAYA_GL
        // OpenGL's current context belongs to a thread, so the answer holds for the calling thread
        // at this moment.
        if (engine->backend() == 1) out["sameContext"] = engine->nativeHandle() == gl::currentContext();
#endif
        // Without valid timings the `gpu` object is left out altogether, so a missing measurement
        // cannot be taken for zero milliseconds.
        const gpu::LookTimings t = engine->timings(wait);
        if (t.valid) {
            // The names are matched to `t.kinds` by position: kinds[0] prints as interpolateMs and
            // kinds[9] as collideMs. A change to the order or number of kinds must be made here
            // and in the loop bound too.
            static const char* const kindKeys[10] = {"interpolateMs", "lengthMs", "clumpMs", "noiseMs",
                                                     "curlMs",        "widthMs",  "partMs",  "gravityMs",
                                                     "flyawayMs",     "collideMs"};
            Json gpu = Json::object();
            for (int k = 0; k < 10; ++k) gpu[kindKeys[k]] = t.kinds[k];
            gpu["clearanceMs"] = t.walk;
            gpu["textureMs"] = t.pointTexture;
            gpu["linesMs"] = t.frames;
            gpu["copyMs"] = t.output;
            gpu["totalMs"] = t.total;
            out["gpu"] = gpu;
        }
        Json walk = Json::object();
        walk["partial"] = engine->walkPartial();
        walk["changedGuides"] = engine->walkChanged();
        walk["guides"] = engine->walkGuides();
        out["walk"] = walk;
        out["uploadMs"] = engine->uploadMilliseconds();
        out["uploadMB"] = engine->uploadMegabytes();
        out["uploads"] = engine->uploads();
        out["uploadPartial"] = engine->partialUpload();
        out["baseChanges"] = baseChanges;
        out["uploadStrands"] = engine->uploadedStrands();
        // These two come from the last run's record, not from the engine, and repeat what
        // `stroke.last` holds as runUploadMB and prepareMs.
        out["runUploadMB"] = last.runUploadMB;
        out["runUploadMs"] = last.prepareMs;
        // Megabytes are decimal here, as in displayMB: 2500000 bytes print as 2.5.
        out["fieldsMB"] = static_cast<double>(engine->fieldBytes()) / 1000000.0;
        out["fieldsReadMs"] = planState.fieldsReadMs;
        out["inputsReadMs"] = planState.inputs.lastReadMs;
        out["guidesMade"] = planState.inputs.guidesPrepared;
        out["videoMB"] = static_cast<double>(engine->bytesHeld()) / 1000000.0;
    }
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The device is tested first, and the engine is made only if that succeeds. Either failure returns
// an object holding nothing but `why`.
std::string checkJson(GpuShapePreview& preview, GroomShape& shape, const std::string& from) {
    if (!gpuDeviceReady(preview.whyLines) || !preview.ensureEngine()) return whyOnly(preview.whyLines);
    const LookPlanSession session = lookPlanSession(shape.session());
    // Passing false lets the session evaluate before its strands are taken, so the plan is
    // compared with an up-to-date CPU result.
    const PlanCheck check =
        checkPlan(preview.planState, session, GpuShapePreview::shown(shape, false), from, *preview.engine);
    if (!check.why.empty() || !check.output) {
        // Kept in the preview as well, so a later statsJson shows the same reason.
        preview.whyLines = check.why;
        return whyOnly(check.why);
    }
    preview.stages = check.stages;
    // The CPU's frames: the display's strand lines on the shape's scalp.
    const auto lines = makeStrandLines(check.output, shape.frameScalp(), true, nullptr);
    // Three floats a point, so 10 points need 30. strandLineFrames receives bare pointers and no
    // length, so these sizes must cover all the points of `lines`.
    std::vector<float> normals(check.points * 3), tangents(check.points * 3);
    strandLineFrames(*lines, normals.data(), tangents.data());
    std::vector<Vec3f> gpuNormals, gpuTangents;
    // Reads back the frames the engine holds after checkPlan, so no other run of this engine may
    // come between the two.
    preview.engine->readFrames(&gpuNormals, &gpuTangents, nullptr);
    Json out = Json::object();
    writeDeviation(out, "positions", check.positions);
    // Arrays of different lengths do not fail here: the deviation then prints a null max and a
    // count of 0.
    writeDeviation(out, "normals", pointDeviation(gpuNormals, asPoints(normals)));
    writeDeviation(out, "tangents", pointDeviation(gpuTangents, asPoints(tangents)));
    // Unlike the other three entries, widths carry no count, and the key is absent when the check
    // compared none.
    if (check.hasWidths) {
        Json widths = Json::object();
        widths["max"] = check.widthsMax;
        widths["mean"] = check.widthsMean;
        out["widths"] = widths;
    }
    out["stages"] = check.stages;
    out["strands"] = check.strands;
    out["points"] = check.points;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvane::maya
