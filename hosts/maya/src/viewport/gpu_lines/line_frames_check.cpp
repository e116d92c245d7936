#include "line_frames_check.h"

#include "gl_names_here.h"
#include "gpu_line_write.h"
#include "gpu_streams.h"
#include "groom_subscene_override.h"
#include "item_catalogue.h"
#include "line_frames_holder.h"
#include "ribbon_camera.h"

#include "groom_shape.h"

#include <quorvane/platform/json.h>

#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvane::maya {

namespace {

using Json = nlohmann::ordered_json;

const ItemState* findItem(const GroomSubSceneOverride& o, const MString& name) {
    const auto it = o.itemStates().find(name.asChar());
    return it == o.itemStates().end() ? nullptr : &it->second;
}

std::string holderReason(const GroomSubSceneOverride& o) { return o.lineFramesHolder().why(); }

// The largest gap between the read-back floats (as words) and the
// reference, every `stride` values from `start`; a value that is not a
// number on one side only counts as infinitely far.
double largestGap(const std::vector<uint32_t>& words, const std::vector<float>& reference, std::size_t start = 0,
                  std::size_t stride = 1) {
    double worst = 0.0;
    for (std::size_t i = start; i < reference.size() && i < words.size(); i += stride) {
        float drawn;
        std::memcpy(&drawn, &words[i], sizeof drawn);
        const float want = reference[i];
        double gap;
        if (std::isfinite(drawn) && std::isfinite(want)) {
            gap = std::fabs(double(drawn) - double(want));
        } else {
            gap = (std::isnan(drawn) && std::isnan(want)) || drawn == want ? 0.0
                                                                           : std::numeric_limits<double>::infinity();
        }
        worst = std::max(worst, gap);
    }
    return worst;
}

// Facing ribbons: each point's two vertices centred on it at the half width
// it keeps at its distance from the camera.
double facingGap(const std::vector<uint32_t>& words, const StrandSet& shown, const RibbonCamera& camera,
                 float widthScale) {
    std::vector<float> v(words.size());
    std::memcpy(v.data(), words.data(), words.size() * sizeof(float));
    const bool widths = shown.widths().size() == shown.pointCount();
    double worst = 0.0;
    for (std::size_t s = 0; s < shown.strandCount(); ++s) {
        const std::size_t n = shown.strandPointCount(s), first = shown.strandBegin(s);
        if (n < 2) continue;
        for (std::size_t j = 0; j < n && 6 * (first + j) + 5 < v.size(); ++j) {
            const Vec3f p = shown.strandPoints(s)[j];
            const float* a = &v[6 * (first + j)];
            const Vec3f lo(a[0], a[1], a[2]), hi(a[3], a[4], a[5]);
            const Vec3f eye(camera.eye[0], camera.eye[1], camera.eye[2]);
            const float d = camera.orthographic ? 1.0f : (eye - p).length();
            const float w =
                facingHalfWidth(widths ? shown.widths()[first + j] : 0.01f, widthScale, camera.pixelSize, d);
            const double centre = double(((lo + hi) * 0.5f - p).length());
            const double half = std::fabs(double((hi - lo).length()) / 2.0 - double(w));
            const double gap = std::max(centre, half);
            worst = std::isnan(gap) ? std::numeric_limits<double>::infinity() : std::max(worst, gap);
        }
    }
    return worst;
}

// The GPU-built ribbons read back against the display builder's CPU
// ribbons of the shown strands (white strand colours); they never face the
// camera here.
Json ribbonCheck(gpu::LineFrames& engine, const GroomSubSceneOverride& o, const ItemState& ribbons) {
    GroomShape& shape = *o.groomShape();
    const std::shared_ptr<const StrandSet> shown = shape.shownStrands();
    const uint64_t count = static_cast<const GpuRibbonStreams*>(ribbons.ribbonStreams.get())->count;
    if (!shown || shown->pointCount() != count)
        return Json{{"why", "the ribbons drawn are not the evaluated strands'"}};
    const bool lit = ribbons.framesFromLines;
    const std::size_t m = count;
    const auto colors = strandColorsOf(shown, std::vector<Vec3f>(shown->strandCount(), Vec3f(1, 1, 1)), true);
    const auto lines = makeStrandLines(shown, shape.frameScalp(), lit, lit ? nullptr : colors);
    const DisplayGeometry reference = expandStrandRibbons(*lines, ribbons.ribbonFactor);
    if (!glNamesMeanHere(namesContextOf(ribbons), &engine)) return Json{{"why", kNamesOfAnotherContext}};
    const auto h = o.ribbonHandles(ribbons);
    const auto floats = [](const DisplayBuffer<float>& b) { return std::vector<float>(b.begin(), b.end()); };
    const RibbonCamera* camera = ribbons.thinRibbons ? o.ribbonCamera().get() : nullptr;
    Json answer = Json::object();
    try {
        const std::vector<uint32_t> drawn = engine.readBuffer(h[2], 6 * m);
        answer["positions"] = camera ? facingGap(drawn, *shown, *camera, ribbons.ribbonFactor)
                                     : largestGap(drawn, floats(reference.positions));
        if (lit) {
            answer["normals"] = largestGap(engine.readBuffer(h[3], 6 * m), floats(reference.normals));
            answer["tangents"] = largestGap(engine.readBuffer(h[4], 6 * m), floats(reference.tangents));
        }
    } catch (const std::exception& error) {
        return Json{{"why", error.what()}};
    }
    answer["points"] = m;
    answer["lit"] = lit;
    answer["facing"] = camera != nullptr;
    return answer;
}

Json ribbonsEntry(const std::vector<GroomSubSceneOverride*>& overrides, bool& found) {
    for (GroomSubSceneOverride* o : overrides) {
        const ItemState* ribbons = findItem(*o, kRibbonsItem);
        if (!ribbons || !ribbons->enabled) continue;
        found = true;
        gpu::LineFrames* engine = o->lineFramesHolder().held();
        if (engine && ribbons->auxiliary0 && ribbons->ribbonStreams) return ribbonCheck(*engine, *o, *ribbons);
        const std::string reason = holderReason(*o);
        return Json{{"why", "built on the CPU (" + reason + ")"}};
    }
    found = false;
    return Json();
}

void compareStreams(Json& answer, gpu::LineFrames& engine, const ItemState& item, GroomShape& shape,
                    const uint32_t (&names)[4], std::size_t m);

}  // namespace

std::string checkLineFrames(GroomShape& shape) {
    std::vector<GroomSubSceneOverride*> overrides;
    const auto range = overrideRegistry().equal_range(&shape);
    for (auto it = range.first; it != range.second; ++it) overrides.push_back(it->second);
    if (overrides.empty()) return Json{{"why", "not drawn"}}.dump();

    Json answer = Json::object();
    bool ribbonsFound = false;
    Json ribbons = ribbonsEntry(overrides, ribbonsFound);
    if (ribbonsFound) answer["ribbons"] = ribbons;
    answer["overrides"] = overrides.size();

    GroomSubSceneOverride* examined = overrides.front();
    for (GroomSubSceneOverride* o : overrides) {
        const ItemState* s = findItem(*o, kStrandsItem);
        if (o != overrides.front() && s && s->enabled && s->framesFromLines) examined = o;
    }
    const ItemState* item = findItem(*examined, kStrandsItem);
    const auto whyOnly = [&](const char* why) {
        answer["why"] = why;
        return answer.dump();
    };
    if (!item) return whyOnly("no strands item");
    if (!item->enabled) return whyOnly("the strands item is not shown");
    if (!item->framesFromLines) return whyOnly("the strands are not lit lines");
    if (!item->positions || !item->uvs) return whyOnly("the strands have no points or uvs");

    answer["why"] = holderReason(*examined);
    const auto& published = publishedViewportStats().items;
    const auto stats = published.find(kStrandsItem.asChar());
    answer["gpuFrames"] = stats != published.end() && stats->second.gpuFrames;
    gpu::LineFrames* engine = examined->lineFramesHolder().held();
    if (!engine) return answer.dump();

    answer["api"] = engine->backend() == 0 ? "DirectX11" : "OpenGL";
    const std::shared_ptr<const StrandSet> shown = shape.shownStrands();
    const std::size_t m = shown ? shown->pointCount() : 0;
    const std::size_t drawn = item->positions->vertexCount();
    if (m == 0 || drawn != m) {
        answer["why"] = "the strands drawn are not the evaluated ones (" + std::to_string(drawn) + " points drawn, " +
                        std::to_string(m) + " evaluated)";
        return answer.dump();
    }
    if (!glNamesMeanHere(namesContextOf(*item), engine)) {
        answer["why"] = kNamesOfAnotherContext;
        return answer.dump();
    }
    // OpenGL names of Maya's own buffers (the line streams of Direct3D 11 are not in this build).
    const uint32_t names[4] = {glNameOfBuffer(item->positions.get()), glNameOfBuffer(item->normals.get()),
                               glNameOfBuffer(item->tangents.get()), glNameOfBuffer(item->uvs.get())};

    try {
        compareStreams(answer, *engine, *item, shape, names, m);
    } catch (const std::exception& error) {
        answer["why"] = error.what();  // a read-back the device refused
    }
    answer["widths"] = answer.value("widths", 0.0);
    answer["points"] = m;
    return answer.dump();
}

namespace {
void compareStreams(Json& answer, gpu::LineFrames& engine, const ItemState& item, GroomShape& shape,
                    const uint32_t (&names)[4], std::size_t m) {
    const auto lines = makeStrandLines(shape.shownStrands(), shape.frameScalp(), true, nullptr);
    answer["uvsHeld"] = linesUvDigest(lines.get()) == item.uvDigest && lines->ids_key == item.linesUvTag;
    std::vector<float> positions(3 * m), normals(3 * m), tangents(3 * m), uvs(2 * m);
    strandLinePositions(*lines, positions.data());
    strandLineFrames(*lines, normals.data(), tangents.data());
    strandLineUvs(*lines, 2, uvs.data());
    const std::vector<float>* references[3] = {&positions, &normals, &tangents};
    const char* keys[3] = {"positions", "normals", "tangents"};
    for (int k = 0; k < 3; ++k) {
        if (!names[k]) continue;
        answer[keys[k]] = largestGap(engine.readBuffer(gpu::glName(names[k]), 3 * m), *references[k]);
    }
    double widths = 0.0;
    if (names[3]) {
        const std::vector<uint32_t> drawnUvs = engine.readBuffer(gpu::glName(names[3]), 2 * m);
        answer["u"] = largestGap(drawnUvs, uvs, 0, 2);
        widths = largestGap(drawnUvs, uvs, 1, 2);
    }
    answer["widths"] = widths;
}
}  // namespace

}  // namespace quorvane::maya
