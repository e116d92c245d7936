// The groom file evaluated at the procedural's frame and at each deformation
// key, into the curves RenderMan is given.

#include "render_curves.h"
#include "renderman_messages.h"

#include <RixInterfaces.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/image/brush_alpha.h>  // splitSearchPath
#include <quorvane/export/curve_export.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/hair_look.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/render_scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace quorvane::renderman {

namespace {

static_assert(sizeof(Vec3f) == 3 * sizeof(float), "points are handed on as packed floats");

std::vector<float> packedPoints(const StrandSet& strands) {
    std::vector<float> points(strands.pointCount() * 3);
    if (!points.empty()) std::memcpy(points.data(), strands.positions().data(), points.size() * sizeof(float));
    return points;
}

// The strands at a frame offset, with the length scale; never null.
std::shared_ptr<const StrandSet> strandsAtOffset(GroomScene& scene, const ProceduralData& data, double offset,
                                                 double rate, float density) {
    ExportRenderSettings scales;
    scales.lengthScale = data.lengthScale;
    std::shared_ptr<const StrandSet> strands = applyRenderScales(
        scene.strandsAt(frameToSeconds(static_cast<double>(data.frame) + offset, rate), density), scales);
    return strands ? strands : std::make_shared<const StrandSet>();
}

bool sameTopology(const StrandSet& a, const StrandSet& b) { return a.ids() == b.ids() && a.offsets() == b.offsets(); }

std::shared_ptr<const RenderCurves> evaluateCurvesOnce(const ProceduralData& data);

// As the Arnold curves take the factor: one that is not above 0 or not
// finite counts as 0, and so does a width it makes so.
float widthFactor(float scale) { return std::isfinite(scale) && scale > 0.0f ? scale : 0.0f; }
float renderedWidth(float width) { return std::isfinite(width) && width > 0.0f ? width : 0.0f; }

}  // namespace

std::array<float, 6> boundOf(const RenderCurves& curves) {
    std::array<float, 6> bound{};
    if (curves.pointCount == 0) return bound;
    float low[3] = {INFINITY, INFINITY, INFINITY};
    float high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const std::vector<float>& points : curves.keyPoints)
        for (std::size_t i = 0; i + 2 < points.size(); i += 3)
            for (std::size_t a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], points[i + a]);
                high[a] = std::max(high[a], points[i + a]);
            }
    const float widest = curves.widths.empty() ? 0.0f : *std::max_element(curves.widths.begin(), curves.widths.end());
    const float half = widest * 0.5f;
    // Widening a point near the float range's end must not make it infinite.
    for (std::size_t a = 0; a < 3; ++a) {
        bound[a * 2] = std::max(low[a] - half, -std::numeric_limits<float>::max());
        bound[a * 2 + 1] = std::min(high[a] + half, std::numeric_limits<float>::max());
    }
    return bound;
}

std::shared_ptr<const RenderCurves> evaluateCurves(const ProceduralData& data) {
    // The graph's own shortage names its node; past it, the curves for the
    // renderer say what ran out.
    return sayingWhatRanOut("make the curves for RenderMan", [&] { return evaluateCurvesOnce(data); });
}

namespace {

// A folder that is relative once its variables are expanded, made absolute
// from the working folder the render took; any other as written.
std::string searchFolderFrom(const std::string& working, std::string folder) {
    const std::string expanded = expandEnvironment(folder);
    if (expanded.empty() || isAbsolutePath(expanded)) return folder;
    const std::string absolute = fromWorkingFolder(working, expanded);
    return absolute == expanded ? folder : absolute;
}

std::shared_ptr<const RenderCurves> evaluateCurvesOnce(const ProceduralData& data) {
    const auto start = std::chrono::steady_clock::now();
    auto curves = std::make_shared<RenderCurves>();

    const std::string path = expandEnvironment(data.fileName);
    if (path.empty()) throw std::runtime_error("no filename");
    // One working folder for the groom, the renderer's folders and every
    // file they name, taken before anything is read: another thread of the
    // renderer may change it meanwhile.
    const std::string working = workingFolder();
    GroomFile file = openGroomFileIn(path, working);
    // The scene's folders are the renderer's, named from its working folder;
    // the groom's own relative ones count from the groom's folder.
    for (std::string& folder : splitSearchPath(data.searchPaths))
        file.searchPaths.push_back(searchFolderFrom(working, std::move(folder)));
    auto scene = std::make_unique<GroomScene>(std::move(file));
    // Every key is of one version of each cache, however often a new one is
    // published while the keys are evaluated.
    VersionHold versions = scene->holdVersions();

    const double fileRate = scene->file.framesPerSecond;
    // An infinite rate would put every frame at time 0: not asked, as 0 is.
    const double rate =
        std::isfinite(data.fps) && data.fps > 0.0f && data.fps != static_cast<float>(fileRate) ? data.fps : fileRate;
    // No frame stands in for one that is not a number: the procedural fails.
    if (!std::isfinite(data.frame)) throw std::runtime_error("the frame is not a finite number");
    const float density = std::isnan(data.density) ? 1.0f : std::min(std::max(data.density, 0.0f), 1.0f);
    // An infinite end of the interval would put NaN key times in the motion block.
    const bool interval =
        std::isfinite(data.motionStart) && std::isfinite(data.motionEnd) && data.motionEnd > data.motionStart;
    const int32_t keyCount = interval && data.motionKeys >= 2 ? std::min(data.motionKeys, kMaxMotionKeys) : 1;

    // Between keys only the nodes that read the time evaluate again.
    if (scene->session) scene->session->setCacheIntermediates(keyCount > 1);
    const std::shared_ptr<const ScalpMesh> scalp = scene->scalpAt(frameToSeconds(data.frame, rate));

    const float firstOffset = keyCount != 1 ? data.motionStart : 0.0f;
    std::shared_ptr<const StrandSet> strands = strandsAtOffset(*scene, data, firstOffset, rate, density);
    // A tile that could not be read renders as zeros, and a bake or guide
    // cache the scene went without is left out: the log says which.
    if (scene->session) {
        for (const auto& [reader, note] : scene->session->unreadTileNotes())
            renderManWarning("[quorvane] %s: node '%s': %s", path.c_str(), withNulShown(reader).c_str(),
                             withNulShown(note).c_str());
        for (const auto& [input, note] : scene->session->inputNotes())
            renderManWarning("[quorvane] %s: rendering without %s: %s", path.c_str(), withNulShown(input).c_str(),
                             withNulShown(note).c_str());
    }
    if (const std::shared_ptr<const InstanceSet>& instances = strands->instances()) {
        RixMessages* messages = renderManMessages();
        if (!instances->instances.empty() && messages)
            messages->Warning("[quorvane] %s: instances and scales are not rendered by the RenderMan procedural yet",
                              path.c_str());
        if (instances->hideStrands) strands = std::make_shared<const StrandSet>();
    }

    const CurveExportData exportData(*strands, scalp.get(), CurveExportData::PointColors);
    outputAllocation("RenderMan curves");
    const HairLook look = scene->session ? scene->session->hairLook() : HairLook();

    curves->pointCount = strands->pointCount();
    curves->vertexCounts = exportData.vertexCounts;
    curves->widths.resize(curves->pointCount);
    const std::vector<float>& widths = strands->widths();
    const float factor = widthFactor(data.widthScale);
    for (std::size_t i = 0; i < curves->pointCount; ++i)
        curves->widths[i] = renderedWidth((i < widths.size() ? widths[i] : 1.0f) * factor);
    curves->keyPoints.push_back(packedPoints(*strands));
    curves->keyTimes.push_back(firstOffset);

    if (keyCount > 1 && scene->animated() && strands->strandCount() > 0) {
        for (int32_t i = 1; i < keyCount; ++i) {
            const double offset = static_cast<double>(data.motionStart) +
                                  (static_cast<double>(data.motionEnd) - data.motionStart) * i / (keyCount - 1);
            const std::shared_ptr<const StrandSet> key = strandsAtOffset(*scene, data, offset, rate, density);
            if (!sameTopology(*key, *strands)) {
                if (RixMessages* messages = renderManMessages())
                    messages->Warning(
                        "[quorvane] %s: strands change between motion keys (give the groom a rest "
                        "mesh); rendering without deformation blur",
                        path.c_str());
                curves->keyPoints.resize(1);
                curves->keyTimes.resize(1);
                break;
            }
            curves->keyPoints.push_back(packedPoints(*key));
            curves->keyTimes.push_back(static_cast<float>(offset));
        }
    }

    curves->primvars = buildPrimvars(exportData, look);
    const std::size_t dropped = dropNonFiniteCurves(*curves);
    curves->bound = boundOf(*curves);
    versions.release();
    scene.reset();

    RixMessages* messages = renderManMessages();
    if (dropped != 0 && messages)
        messages->Warning("[quorvane] %s: %zu strands with a point that is not a number are left out of the curves",
                          path.c_str(), dropped);
    if (!messages) return curves;
    const double ms =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
        1e6;
    const char* format = "[quorvane] %s: %zu strands, %zu points, %zu motion key(s) at frame %g (%.0f ms)";
    if (data.debug)
        messages->InfoAlways(format, path.c_str(), curves->vertexCounts.size(), curves->pointCount,
                             curves->keyPoints.size(), static_cast<double>(data.frame), ms);
    else
        messages->Info(format, path.c_str(), curves->vertexCounts.size(), curves->pointCount, curves->keyPoints.size(),
                       static_cast<double>(data.frame), ms);
    if (data.debug)
        for (const Primvar& p : curves->primvars)
            messages->InfoAlways("[quorvane] primvar %s: %zu values", p.declaration().c_str(), p.valueCount());
    return curves;
}

}  // namespace

}  // namespace quorvane::renderman
