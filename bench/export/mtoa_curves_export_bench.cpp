// Curves-mode export of the patch groom's node: a warm update against the
// evaluator's strandsAt alone, the first export of a new translator with an
// empty evaluator cache, and one points motion key against a memcpy of the
// points, in the same run.

#include "curve_builders.h"
#include "evaluator_leases.h"
#include "node_scene.h"
#include "node_evaluator.h"
#include "plugin_entry.h"
#include "translator_extension.h"

#include <mtoastandin/session.h>

#include <aistandin/universe.h>
#include <maya/MDagPath.h>
#include <maya/MFnDependencyNode.h>
#include <mayastandin/scene.h>

#include <quorvane/foundation/strand_set.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The plug-in, the extension and one curves-mode groom of the patch graph.
class CurvesScene {
public:
    explicit CurvesScene(benchmark::State& state) {
        mayastandin::reset();
        aistandin::reset();
        mayastandin::setMayaState(1);
        plugin_ = mayastandin::pluginObject("Quorvane");
        // SkipWithError does not leave the constructor; it marks the run as failed, and a
        // benchmark loop entered afterwards runs no iterations.
        if (!initializePlugin(plugin_)) state.SkipWithError("the plug-in did not load");
        session.loadExtension(initializeExtension);
        nodes = quorvane::maya::testing::buildPatchGroom("groom1").nodes;
        MFnDependencyNode fn(nodes.shape);
        fn.findPlug("renderMode", true).setShort(0);
        MDagPath::getAPathTo(nodes.shape, path);
    }
    ~CurvesScene() {
        session.release(path);
        session_.reset();
        CExtension extension;
        deinitializeExtension(extension);
        mayastandin::reset();
        aistandin::reset();
    }

private:
    // Declared ahead of the public reference because members are initialized in declaration order
    // and session binds to the object owned here. The reference is valid only until the destructor
    // resets this pointer.
    std::unique_ptr<mtoastandin::MtoaSession> session_ = std::make_unique<mtoastandin::MtoaSession>();

public:
    mtoastandin::MtoaSession& session = *session_;
    mayastandin::GroomNodes nodes;
    MDagPath path;

private:
    MObject plugin_;
};

void BM_CurvesUpdateOfThePatchNode(benchmark::State& state) {
    CurvesScene scene(state);
    // The first export stays outside the loop, so each timed pass is an update of an existing
    // translator.
    if (scene.session.exportShape(scene.path, "quorvane") == nullptr) state.SkipWithError("no translator");
    for (auto _ : state) {
        if (!scene.session.update(scene.path)) state.SkipWithError("the update failed");
        scene.session.clearLog();
    }
}
BENCHMARK(BM_CurvesUpdateOfThePatchNode)->Unit(benchmark::kMicrosecond);

// Anchor: the leased evaluator's strands alone.
void BM_StrandsAtOfThePatchNode(benchmark::State& state) {
    CurvesScene scene(state);
    std::shared_ptr<quorvane::maya::NodeEvaluator> lease = quorvane::maya::leaseEvaluator(scene.nodes.shape, 0);
    std::string error;
    for (auto _ : state) {
        lease->refreshInputs();
        benchmark::DoNotOptimize(lease->strandsAt(1.0f, &error, nullptr, false));
    }
    // The lease goes back while the scene is still alive; the scene's destructor deinitializes the
    // extension afterwards.
    quorvane::maya::releaseEvaluator(lease);
}
BENCHMARK(BM_StrandsAtOfThePatchNode)->Unit(benchmark::kMicrosecond);

void BM_FirstCurvesExportWithAnEmptyCache(benchmark::State& state) {
    CurvesScene scene(state);
    for (auto _ : state) {
        if (scene.session.exportShape(scene.path, "quorvane") == nullptr) state.SkipWithError("no translator");
        // Releasing the translator and then emptying the cache lets the next pass start with
        // neither. Both calls are inside the timed loop and count toward the result.
        scene.session.release(scene.path);
        quorvane::maya::clearEvaluatorCache();
        scene.session.clearLog();
    }
}
BENCHMARK(BM_FirstCurvesExportWithAnEmptyCache)->Unit(benchmark::kMicrosecond);

// One further motion step's points key into the curves node.
void BM_PointsKeyOfThePatchCurves(benchmark::State& state) {
    CurvesScene scene(state);
    // Both motion steps are set before the export. Frames 1.0 and 1.25 are steps 0 and 1, and the
    // loop rewrites key 1.
    scene.session.setMotionSteps(2);
    scene.session.setMotionFrames({1.0, 1.25});
    CNodeTranslator* translator = scene.session.exportShape(scene.path, "quorvane");
    if (translator == nullptr) {
        state.SkipWithError("no translator");
        return;
    }
    std::shared_ptr<quorvane::maya::NodeEvaluator> lease = quorvane::maya::leaseEvaluator(scene.nodes.shape, 0);
    std::string error;
    // Evaluated once ahead of the loop, so only the write of the key is timed; every pass writes
    // the same strands.
    const auto strands = lease->strandsAt(1.0f, &error, nullptr, false);
    AtNode* curves = translator->GetArnoldNode();
    if (strands == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["points"] = static_cast<double>(strands->pointCount());
    for (auto _ : state) {
        if (!quorvane::arnold::setPointsKey(curves, *strands, 1, nullptr)) state.SkipWithError("no key");
        benchmark::ClobberMemory();
    }
    quorvane::maya::releaseEvaluator(lease);
}
BENCHMARK(BM_PointsKeyOfThePatchCurves)->Unit(benchmark::kMicrosecond);

// Anchor: the key's bytes copied.
void BM_MemcpyOfThePatchPoints(benchmark::State& state) {
    // The size is fixed at 75933 points of three floats, 911196 bytes, and is not read from the
    // groom. The points counter of BM_PointsKeyOfThePatchCurves reports the evaluated count to
    // compare it with.
    const std::vector<char> from(75933 * 3 * sizeof(float), 1);
    std::vector<char> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyOfThePatchPoints)->Unit(benchmark::kMicrosecond);

}  // namespace
