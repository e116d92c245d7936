// ProceduralInit: the groom file evaluated at the node's frame, density and
// motion keys, and the child nodes that stand for it.

#include "child_nodes.h"
#include "procedural_lod.h"
#include "procedural_times.h"

#include <curve_builders.h>
#include <mesh_builders.h>
#include <render_filter.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/caught_exception.h>
#include <quorvane/export/curve_export.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/platform/dynlib.h>
#include <quorvane/foundation/render_scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/groom/stored_prototypes.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>

namespace quorvane::arnold {
namespace {

bool sameTopology(const StrandSet& strands, const std::vector<uint64_t>& ids, const std::vector<uint64_t>& offsets) {
    return strands.ids() == ids && strands.offsets() == offsets;
}

// Where an expansion that takes the procedural's shader off it (for meshed
// children, whose own shaders it would override) keeps it, so that a later
// expansion gives the curves the shader the scene gave the procedural.
constexpr const char* kSetAsideShader = "quorvane_shader";

// The shader an earlier expansion set aside, back on the procedural when
// nothing has been given it since: each expansion starts from the node as
// the scene made it.
void restoreOwnShader(AtNode* node) {
    if (AiNodeLookUpUserParameter(node, kSetAsideShader) == nullptr) return;
    const AtArray* kept = AiNodeGetArray(node, kSetAsideShader);
    if (AiArrayGetNumElements(AiNodeGetArray(node, "shader")) == 0 && AiArrayGetNumElements(kept) != 0)
        AiNodeSetArray(node, "shader", AiArrayCopy(kept));
    AiNodeResetParameter(node, kSetAsideShader);
}

bool rachisKeyAccepted(const RachisRecord& rachis, LayerMesh next, unsigned key) {
    const std::optional<LayerMesh> mesh = rachisKeyMesh(rachis, std::move(next));
    return mesh && setRachisPointsKey(rachis.node, rachis.mesh, *mesh, key);
}

void setAsideOwnShader(AtNode* node) {
    const AtArray* own = AiNodeGetArray(node, "shader");
    if (AiArrayGetNumElements(own) != 0 && AiNodeDeclare(node, kSetAsideShader, "constant ARRAY NODE"))
        AiNodeSetArray(node, kSetAsideShader, AiArrayCopy(own));
    AiNodeResetParameter(node, "shader");
}

// Steps 2 to 24 of one call: everything that may throw.
void buildChildren(AtNode* node, const std::string& path, NodeList& nodes) {
    const char* name = AiNodeGetName(node);
    const platform::SteadyTime start = platform::steadyNow();
    restoreOwnShader(node);
    auto scene = std::make_unique<GroomScene>(path);
    // Every key of the expansion is of one version of each cache, however
    // often a new one is published while the keys are evaluated.
    VersionHold versions = scene->holdVersions();
    const ProceduralTimes times(node, scene->file.framesPerSecond);
    ExportRenderSettings lengths;
    lengths.lengthScale = AiNodeGetFlt(node, "length_scale");
    if (scene->session) scene->session->setCacheIntermediates(times.keys > 1);
    const std::shared_ptr<const ScalpMesh> scalp = scene->scalpAt(times.seconds());
    const auto none = std::make_shared<const StrandSet>();
    auto keyStrands = [&](double seconds) {
        std::shared_ptr<const StrandSet> strands = scene->strandsAt(seconds, times.density);
        return applyRenderScales(strands ? strands : none, lengths);
    };

    const std::shared_ptr<const StrandSet> first = keyStrands(times.keyTime(0));
    // A tile that could not be read renders as zeros, and a bake or guide
    // cache the scene went without is left out: the log says which.
    if (scene->session) {
        for (const auto& [reader, note] : scene->session->unreadTileNotes())
            AiMsgWarning("[quorvane] %s: node '%s': %s", name, withNulShown(reader).c_str(), withNulShown(note).c_str());
        for (const auto& [input, note] : scene->session->inputNotes())
            AiMsgWarning("[quorvane] %s: rendering without %s: %s", name, withNulShown(input).c_str(),
                         withNulShown(note).c_str());
    }
    const bool still = !scene->animated();
    std::vector<uint64_t> ids = first->ids();
    std::vector<uint64_t> offsets = first->offsets();

    const std::optional<LodPlan> plan = planProceduralLod(node, *first, scalp.get());
    std::size_t bad = 0;
    const std::optional<LodPlan> filter = renderFilter(*first, plan ? &*plan : nullptr, &bad);
    if (bad != 0)
        AiMsgWarning(
            "[quorvane] %s: %zu strands with fewer than two points or a point that is not a number are left "
            "out of the curves",
            name, bad);
    const std::shared_ptr<const StrandSet> main =
        plan ? std::make_shared<const StrandSet>(applyLod(*first, *plan)) : first;
    const std::shared_ptr<const StrandSet> curveStrands =
        filter ? std::make_shared<const StrandSet>(applyLod(*first, *filter)) : main;
    const CurveExportData data(*curveStrands, scalp.get(), CurveExportData::PointColors);
    // The key writer picks the kept strands out of each full key's strands.
    const std::vector<uint64_t>* kept = filter ? &filter->kept : plan ? &plan->kept : nullptr;

    AtNode* curves = data.vertexCounts.empty() ? nullptr : makeStrandsNode(node, data, times.keys);
    const PrototypeLookup stored = storedPrototypes(*scene);
    InstanceRecord instances;
    AtNode* instancer = makeInstancer(node, *main, times.keys, &instances, true, stored, nodes);
    ScalesRecord scales;
    RachisRecord rachis;
    const unsigned meshKeys = still ? 1u : times.keys;
    makeScales(node, *main, scalp, stored, meshKeys, scales, nodes);
    makeRachis(node, *main, meshKeys, rachis, nodes);
    bool instancerBlur = instancer != nullptr && times.keys > 1;
    bool scalesBlur = scales.node != nullptr && times.keys > 1 && !still;
    bool rachisBlur = rachis.node != nullptr && times.keys > 1 && !still;

    unsigned keys = times.keys;
    for (unsigned i = 1; i < keys && curves != nullptr; ++i) {
        const std::shared_ptr<const StrandSet> strands = still ? first : keyStrands(times.keyTime(i));
        if (!sameTopology(*strands, ids, offsets)) {
            AiMsgWarning(
                "[quorvane] %s: strands change between motion keys (give the groom a rest mesh); rendering "
                "without deformation blur",
                name);
            curves = makeStrandsNode(node, data, 1);
            rebuildInstancerStill(instancerBlur, instancer, node, *main, stored, nodes);
            freezeScalesKeys(scalesBlur, scales);
            freezeRachisKeys(rachisBlur, rachis);
            keys = 1;
            break;
        }
        setPointsKey(curves, *strands, i, kept);
        if (instancerBlur && !setInstanceMatrixKey(instancer, instances, *strands, i)) {
            AiMsgWarning("[quorvane] %s: instances change between motion keys; rendering them without deformation blur",
                         name);
            rebuildInstancerStill(instancerBlur, instancer, node, *main, stored, nodes);
        }
        if (scalesBlur) {
            const std::shared_ptr<const StrandSet> keyMain =
                plan ? std::make_shared<const StrandSet>(applyLod(*strands, *plan)) : strands;
            const std::shared_ptr<const ScaleMesh> mesh = scalesKeyMesh(
                scales, scales.cache.build(*keyMain, scene->scalpAt(times.keyTime(i)), stored, ScaleMeshOptions()));
            if (mesh == nullptr || !setScalesKey(scales.node, *scales.mesh, *mesh, i)) {
                AiMsgWarning(
                    "[quorvane] %s: scales change between motion keys; rendering them without deformation blur", name);
                freezeScalesKeys(scalesBlur, scales);
            }
        }
        if (rachisBlur && !rachisKeyAccepted(rachis, buildLayerMesh(strands->featherLayers()), i)) {
            AiMsgWarning(
                "[quorvane] %s: the feathers' rachis changes between motion keys; rendering it without "
                "deformation blur",
                name);
            freezeRachisKeys(rachisBlur, rachis);
        }
    }
    std::vector<uint64_t>().swap(ids);
    std::vector<uint64_t>().swap(offsets);
    versions.release();
    scene.reset();

    const InstanceSet* set = main->instances().get();
    if (curves != nullptr) {
        setCurveUserData(curves, data, scalp.get(), nullptr);
        if (set != nullptr && set->hideStrands) AiNodeSetByte(curves, "visibility", 0);
        nodes.push_back(curves);
    }
    if (instancer != nullptr) nodes.push_back(instancer);
    // Meshed children carry shaders of their own; the node's would override them.
    if ((set != nullptr && set->hasMeshedInstances()) || rachis.node != nullptr) setAsideOwnShader(node);
    retireChildren(node, nodes);
    const double ms = static_cast<double>(
                          std::chrono::duration_cast<std::chrono::nanoseconds>(platform::steadyNow() - start).count()) /
                      1e6;
    AiMsgInfo("[quorvane] %s: %zu strands, %zu points, %u motion key(s) from %s at frame %g (%.0f ms)", name,
              main->strandCount(), main->pointCount(), keys, path.c_str(), times.frame, ms);
}

}  // namespace

int ProceduralInit(AtNode* node, void** user_ptr) {
    if (user_ptr == nullptr) return 0;
    *user_ptr = nullptr;
    const char* name = AiNodeGetName(node);
    // Exceptions never reach the renderer: the node fails with the message.
    try {
        // A render thread new to the engine is readied for it before any
        // work, while the memory is there.
        enterEngineThread();
        outputAllocation("Arnold procedural");
        auto nodes = std::make_unique<NodeList>();
        const std::string path = expandEnvironment(AiNodeGetStr(node, "filename").c_str());
        if (path.empty()) {
            AiMsgError("[quorvane] %s: no filename", name);
        } else {
            // The graph's own shortage names its node; past it, the curves,
            // instancer and meshes say what ran out.
            sayingWhatRanOut("make the Arnold nodes", [&] { buildChildren(node, path, *nodes); });
            *user_ptr = nodes.release();
            return 1;
        }
    } catch (...) {
        char text[256];
        AiMsgError("[quorvane] %s: %s", name, caughtExceptionText("make the Arnold nodes", "unexpected error", text));
    }
    // A failed expansion renders nothing of what an earlier one made.
    try {
        retireChildren(node, NodeList());
    } catch (...) {
        // Out of memory for the walk: what is left stays as it was.
    }
    return 0;
}

}  // namespace quorvane::arnold
