/*
 * Evaluates a groom through a leased evaluator, writes the strands to an Arnold curves node and
 * adds deformation keys at later motion steps. exportCurves comes first: it refreshes the lease,
 * reads the render settings, evaluates, and hands the strands to exportEvaluatedStrands, which
 * resets the per-export state, thins and filters the strands, and fills the main and child nodes.
 * exportCurvesMotion then evaluates at its own step and writes a points key only where the strand
 * layout still matches the first step's. CurvesExportState carries the lease, settings, strands
 * and kept lists between them, so motion without a prior export writes nothing.
 */
#include "curves_export.h"

#include "curve_builders.h"
#include "evaluator_leases.h"
#include "common/export_frame.h"
#include "export_frames.h"
#include "node_evaluator.h"
#include "render_filter.h"
#include "render_lod_camera.h"
#include "render_plugs.h"

#include <quorvane/platform/c_number.h>

#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <quorvane/export/curve_export.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

namespace quorvane::maya {
namespace {

// Compared with the strands left after thinning and filtering. The check is strands < limit, so
// exactly 500000 already warns.
constexpr std::size_t kLargeInteractiveExport = 500000;

std::string nameOf(const CNodeTranslator& translator) { return translator.GetMayaNodeName().asChar(); }

// Also the number of keys the points array gets. Without motion blur it is 1, which makes step 0
// the last step too.
unsigned motionKeys(CNodeTranslator& translator) {
    return translator.RequiresMotionData() ? translator.GetNumMotionSteps() : 1u;
}

// The evaluated strands with the render scales; null when the evaluation failed.
std::shared_ptr<const StrandSet> evaluate(NodeEvaluator& evaluator, const ExportRenderSettings& render,
                                          std::string* message, std::shared_ptr<const ScalpMesh>* scalp) {
    // The motion steps pass null for message and scalp, so a failure there shows only as null
    // strands. They reuse the settings the first step read, because another density would give
    // another strand layout.
    std::shared_ptr<const StrandSet> strands =
        evaluator.strandsAt(clampedRenderDensity(render.density), message, scalp, false);
    if (strands == nullptr) return nullptr;
    return applyRenderScales(std::move(strands), render);
}

void exportMotionStep(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state, unsigned step);

void warnLargeExport(CNodeTranslator& translator, CurvesExportState& state, std::size_t strands,
                     std::chrono::steady_clock::time_point start) {
    if (state.largeExportWarned || strands < kLargeInteractiveExport) return;
    // Checked before the flag is set, so a file export or a batch session does not use up the one
    // warning a translator gives.
    if (!translator.IsInteractiveSession() || translator.IsFileExport() || translator.IsBatchSession()) return;
    state.largeExportWarned = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string notice = largeExportNotice(nameOf(translator), strands, seconds);
    AiMsgWarning("[quorvane] %s", notice.c_str());
    MGlobal::displayWarning(MString(notice.c_str()));
}

}  // namespace

std::string largeExportNotice(const std::string& nodeName, std::size_t strands, double seconds) {
    char buffer[512];
    quorvane::platform::snprintfC(
        buffer, sizeof buffer,
        "Quorvane: %s renders %.1fM strands: each interactive update exports them all again (%.1f s here) "
        "and Arnold rebuilds them. Lower its renderDensity while editing the look.",
        nodeName.c_str(), static_cast<double>(strands) / 1e6, seconds);
    return buffer;
}

void exportCurves(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string name = nameOf(translator);
    // The lease is taken once and kept in the state across updates. The inputs are refreshed at
    // each export, whether the lease is new or not.
    if (state.lease == nullptr) {
        state.lease = leaseEvaluator(translator.GetMayaObject(), translator.GetMayaDagPath().instanceNumber());
    }
    state.lease->refreshInputs();
    state.render = readExportRenderSettings(translator.GetMayaObject(), true);

    std::string message;
    std::shared_ptr<const ScalpMesh> scalp;
    // The previous export's hold goes first; an export without further motion steps takes no new
    // one.
    state.versions.release();
    // The later steps are of the files' versions this one read, whatever is
    // published meanwhile: the frame's files are held before its first read.
    const bool steps = motionKeys(translator) > 1;
    if (steps) state.versions = state.lease->holdFrameFiles();
    std::shared_ptr<const StrandSet> strands = evaluate(*state.lease, state.render, &message, &scalp);
    if (steps) state.versions.add(state.lease->holdVersions());
    if (!message.empty()) AiMsgWarning("[quorvane] %s: %s", name.c_str(), message.c_str());
    // Rendered without them: the render log says which file it could not read.
    for (const std::string& unread : state.lease->unreadInputs())
        AiMsgWarning("[quorvane] %s: rendering without %s", name.c_str(), unread.c_str());
    // A failed evaluation goes on with zero strands, so the previous geometry is replaced and the
    // state is reset for the motion steps.
    if (strands == nullptr) strands = std::make_shared<const StrandSet>();
    exportEvaluatedStrands(translator, mainNode, state, std::move(strands), std::move(scalp), start);
}

void exportEvaluatedStrands(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state,
                            std::shared_ptr<const StrandSet> strands, std::shared_ptr<const ScalpMesh> scalp,
                            std::chrono::steady_clock::time_point start) {
    const std::string name = nameOf(translator);
    // From here the state is reset for one export. Clearing the warned flags lets an update warn
    // again. largeExportWarned and declaredUserData are left alone: the first is per translator,
    // and the second still names what the previous export declared on the reused node.
    state.renderStrands = strands;
    state.scalp = scalp;
    state.strandsChangedWarned = false;
    state.rachisNode = nullptr;
    state.rachisMesh = LayerMesh();
    state.rachisSelection.reset();
    state.rachisChangedWarned = false;
    state.scales = std::make_unique<SceneScales>();
    state.scalesNode = nullptr;
    state.scaleMesh.reset();
    state.scalesSelection.reset();
    state.scalesChangedWarned = false;
    state.instancerNode = nullptr;
    state.instancerKeys = 1;
    state.instanceRecord = arnold::InstanceRecord();
    state.instancesChangedWarned = false;
    state.filledChildren.clear();
    state.evaluatedStrands = strands;
    const ScalpMesh* scalpMesh = scalp.get();

    state.lodPlan = planRenderLod(translator, mainNode, *strands, scalpMesh);
    if (state.lodPlan) {
        const LodPlan& plan = *state.lodPlan;
        state.renderStrands = std::make_shared<const StrandSet>(applyLod(*strands, plan));
        AiMsgInfo("[quorvane] %s: LOD keeps %zu of %zu strands (%zu outside the view, %zu facing away, %zu thinned)",
                  name.c_str(), plan.kept.size(), strands->strandCount(), static_cast<std::size_t>(plan.culled),
                  static_cast<std::size_t>(plan.backfacing), static_cast<std::size_t>(plan.thinned));
    }

    std::size_t bad = 0;
    // The filter takes in the LOD plan, and its kept list indexes the evaluated strands, not the
    // thinned ones, which is why it is applied to *strands below. It also takes out the rachis
    // strands without counting them in bad. When it is unset, the curves use renderStrands as they
    // are.
    state.renderFilter = arnold::renderFilter(*strands, state.lodPlan ? &*state.lodPlan : nullptr, &bad);
    if (bad != 0) {
        AiMsgWarning(
            "[quorvane] %s: %zu strands with fewer than two points or a point that is not a number are left out of "
            "the curves",
            name.c_str(), bad);
    }
    std::shared_ptr<const StrandSet> curveStrands =
        state.renderFilter ? std::make_shared<const StrandSet>(applyLod(*strands, *state.renderFilter))
                           : state.renderStrands;

    const CurveExportData data(*curveStrands, scalpMesh, CurveExportData::PointColors);
    outputAllocation("Arnold curves");
    // The array gets its full number of keys now. A later step that cannot be written leaves its
    // key with this step's points.
    arnold::setCurveGeometry(mainNode, data, motionKeys(translator), 1.0f);
    arnold::setCurveUserData(mainNode, data, scalpMesh, &state.declaredUserData);

    const auto& instances = state.renderStrands->instances();
    // This hides the curves only; instances and scales are nodes of their own and still render.
    if (instances != nullptr && instances->hideStrands) AiNodeSetByte(mainNode, AtString("visibility"), 0);

    exportInstances(translator, mainNode, state);
    exportRachis(translator, mainNode, state);
    // An update refills the child nodes by tag; one this export left unfilled
    // still holds an earlier export's geometry, which must not render.
    for (const char* tag : {"instances", "scales", "rachis"}) {
        if (AtNode* child = translator.GetArnoldNode(tag))
            AiNodeSetByte(child, AtString("visibility"), state.filledChildren.count(tag) != 0 ? 0xFF : 0);
    }

    // Comes last so that the seconds in the notice cover the evaluation and the writing of the
    // nodes.
    warnLargeExport(translator, state, curveStrands->strandCount(), start);
}

void exportCurvesMotion(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state) {
    const unsigned step = translator.GetMotionStep();
    // The last step lets the caches go on to what is published next.
    struct ReleasedAtTheLastStep {
        CurvesExportState& state;
        bool last;
        // A destructor, so the versions are also released on the early return and after an
        // exception. With three keys, last is true at step 2, where 2 + 1 >= 3.
        ~ReleasedAtTheLastStep() {
            if (last) state.versions.release();
        }
    } released{state, step + 1 >= motionKeys(translator)};
    if (state.renderStrands == nullptr) return;
    try {
        // A std::exception stops here and is logged, so it does not reach the caller, and the
        // nodes filled by the first step go on rendering.
        sayingWhatRanOut("add motion step " + std::to_string(step) + " to the Arnold nodes",
                         [&] { exportMotionStep(translator, mainNode, state, step); });
    } catch (const std::exception& error) {
        AiMsgError("[quorvane] %s: %s", nameOf(translator).c_str(), error.what());
    }
}

namespace {

void exportMotionStep(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state, unsigned step) {
    std::shared_ptr<const StrandSet> strands;
    if (state.lease != nullptr) strands = evaluate(*state.lease, state.render, nullptr, nullptr);
    outputAllocation("Arnold motion keys");
    // The children come before the curves, whose part returns as soon as its key is written. They
    // are called with null strands too, so that they can give their own warnings.
    exportScalesMotion(translator, strands.get(), state);
    exportRachisMotion(translator, strands.get(), state);
    exportInstancesMotion(translator, mainNode, strands.get(), state);
    // This step's strands are not thinned, so they are compared with the first step's strands from
    // before thinning. The level of detail is not planned again: the first step's kept list picks
    // the same strands, from the filter if there is one since it already includes the plan, else
    // from the plan, else null for the whole set.
    if (strands != nullptr && state.evaluatedStrands != nullptr &&
        arnold::sameStrandLayout(*strands, *state.evaluatedStrands)) {
        const std::vector<uint64_t>* kept = state.renderFilter ? &state.renderFilter->kept
                                            : state.lodPlan    ? &state.lodPlan->kept
                                                               : nullptr;
        if (arnold::setPointsKey(mainNode, *strands, step, kept)) return;
    }
    // Reached when the evaluation failed, the layout differs or the key was refused. The flag is
    // cleared by the next export, so several such steps give one warning.
    if (state.strandsChangedWarned) return;
    state.strandsChangedWarned = true;
    AiMsgWarning(
        "[quorvane] %s: strands change between motion steps (give the groom a rest mesh); rendering without "
        "deformation blur",
        nameOf(translator).c_str());
}

}  // namespace

}  // namespace quorvane::maya
