// The groom translator: one quorvaneShape DAG instance exported to Arnold.
// Procedural mode writes one quorvane_procedural node that the Arnold
// procedural evaluates at render time; curves mode evaluates the groom here.

#include "curves_export.h"
#include "evaluator_leases.h"
#include "common/export_frame.h"
#include "export_frames.h"
#include "groom_translator_faults.h"
#include "hair_shader_network.h"
#include "motion_range.h"
#include "render_plugs.h"
#include "scene_folders.h"
#include "translator_extension.h"

#include <translators/shape/ShapeTranslator.h>

#include <maya/MFnDependencyNode.h>
#include <maya/MPlug.h>
#include <maya/MTime.h>

#include <quorvane/foundation/caught_exception.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvane::maya {

namespace {

constexpr short kRenderModeGroomFile = 1;
constexpr short kCurveModeThick = 1;

class GroomTranslator : public CShapeTranslator {
public:
    // MtoA calls every method below on its own: nothing may leave them, and a
    // destructor that threw would end the process.
    ~GroomTranslator() override {
        guarded("release the groom's evaluator", [&] {
            outputAllocation("Arnold evaluator release");
            releaseEvaluator(curves_.lease);
        });
        curves_.lease.reset();
    }

    // Null when the node could not be made: the export then has nothing to fill.
    AtNode* CreateArnoldNodes() override {
        AtNode* made = nullptr;
        guarded("make the Arnold nodes", [&] {
            outputAllocation("Arnold node");
            procedural_ = plug("renderMode").asShort() == kRenderModeGroomFile;
            made = AddArnoldNode(procedural_ ? "quorvane_procedural" : "curves");
        });
        return made;
    }

    void Export(AtNode* node) override {
        if (node == nullptr) return;
        if (!guarded("make the Arnold nodes", [&] { exportOnce(node); })) failedExport(node);
    }

    void ExportMotion(AtNode* node) override {
        if (node == nullptr) return;
        char what[64];
        std::snprintf(what, sizeof what, "add motion step %u to the Arnold nodes", GetMotionStep());
        // A step that fails keeps the first step's keys.
        guarded(what, [&] {
            outputAllocation("Arnold motion step");
            interruptRender();
            // The procedural computes deformation blur itself from its motion
            // keys; only the matrix keys are MtoA's.
            CDagTranslator::ExportMotion(node);
            if (!procedural_) exportCurvesMotion(*this, node, curves_);
        });
    }

    // A shader that could not be made leaves the curves the renderer's
    // default one.
    void ExportShaders() override {
        if (guarded("make the Arnold hair shader", [&] { exportShadersOnce(); })) return;
        try {
            if (AtNode* main = GetArnoldNode()) AiNodeResetParameter(main, "shader");
        } catch (...) {
            // Nothing more to undo with: the error is said.
        }
    }

private:
    // Runs `work`; what it throws is reported as the node's error, with
    // "not enough memory to <what>: ..." for a bare shortage. False then.
    template <class Work>
    bool guarded(const char* what, Work&& work) noexcept {
        try {
            work();
            return true;
        } catch (...) {
            char text[256];
            reportError(caughtExceptionText(what, "unexpected error", text));
            return false;
        }
    }

    // The node's name needs memory too: without it the error still goes out.
    void reportError(const char* text) const noexcept {
        try {
            AiMsgError("[quorvane] %s: %s", nodeName().c_str(), text);
            return;
        } catch (...) {
        }
        try {
            AiMsgError("[quorvane] %s", text);
        } catch (...) {
        }
    }

    void exportOnce(AtNode* node) {
        outputAllocation("Arnold export");
        interruptRender();
        refreshSceneFolders();
        ExportMatrix(node);
        ProcessRenderFlags(node);
        exportCurveMode(node);
        ProcessParameter(node, "min_pixel_width", AI_TYPE_FLOAT, "");
        const bool exported = guarded("make the Arnold nodes", [&] {
            if (!modeExportFault().empty()) throw std::runtime_error(modeExportFault());
            // The graph's own shortage names its node; past it, the curve
            // data and the Arnold nodes say what ran out.
            sayingWhatRanOut("make the Arnold nodes", [&] {
                if (procedural_) {
                    exportProcedural(node);
                } else {
                    exportCurves(*this, node, curves_);
                }
            });
        });
        if (!exported) failedExport(node);
        setMotionRange(*this, node);
        if (RequiresShaderExport()) ExportShaders();
    }

    // Nothing of a failed export renders: the curves mode's motion steps find
    // no strands, and its nodes are hidden.
    void failedExport(AtNode* node) noexcept {
        curves_.renderStrands.reset();
        if (procedural_) return;
        try {
            hideExportedCurves(node);
        } catch (...) {
            // Out of memory for the tags: the error is said.
        }
    }

    void exportShadersOnce() {
        const MDagPath& path = GetMayaDagPath();
        const MPlug shadingGroup = GetNodeShadingGroup(path.node(), static_cast<int>(path.instanceNumber()));
        AtNode* shader = nullptr;
        if (!shadingGroup.isNull()) shader = ExportConnectedNode(shadingGroup);
        if (shader == nullptr)
            shader = exportHairShader(*this, hairLookForExport(GetMayaObject(), curves_.lease.get()));
        AtNode* main = GetArnoldNode();
        if (main == nullptr) return;
        if (shader != nullptr) {
            AiNodeSetArray(main, AtString("shader"), AiArrayConvert(1, 1, AI_TYPE_NODE, &shader));
        } else {
            AiNodeResetParameter(main, "shader");
        }
    }

    MPlug plug(const char* name) const { return FindMayaPlug(name); }
    std::string nodeName() const { return GetMayaNodeName().asChar(); }

    void interruptRender() {
        AtRenderSession* session = AiUniverseGetRenderSession(GetUniverse());
        if (session == nullptr) return;
        const AtRenderStatus status = AiRenderGetStatus(session);
        if (status != AI_RENDER_STATUS_RESTARTING && status != AI_RENDER_STATUS_RENDERING) return;
        AiRenderInterrupt(session, AI_BLOCKING);
        if (interruptWarned_) return;
        interruptWarned_ = true;
        AiMsgWarning("[quorvane] %s: Arnold was still rendering when the groom was updated; paused it first",
                     nodeName().c_str());
    }

    // A failed curves export may have left the main node's arrays half
    // filled, and the child nodes hold an earlier export's geometry: none of
    // it renders until an export succeeds.
    void hideExportedCurves(AtNode* node) {
        AiNodeSetByte(node, AtString("visibility"), 0);
        for (const char* tag : {"instances", "scales", "rachis"}) {
            if (AtNode* child = GetArnoldNode(tag)) AiNodeSetByte(child, AtString("visibility"), 0);
        }
    }

    void exportCurveMode(AtNode* node) {
        const short mode = plug("aiMode").asShort();
        if (mode > kCurveModeThick) {
            AiMsgWarning("[quorvane] %s: aiMode 'oriented' is not available for linear curves; rendering ribbons",
                         nodeName().c_str());
        }
        AiNodeSetStr(node, AtString("mode"), AtString(mode == kCurveModeThick ? "thick" : "ribbon"));
    }

    void exportProcedural(AtNode* node) {
        const MObject object = GetMayaObject();
        std::string file = plug("groomFile").asString().asChar();
        if (file.empty()) {
            AiMsgWarning("[quorvane] %s: renderMode is groomFile but groomFile is empty", nodeName().c_str());
        }
        // Environment references are the procedural's to expand at render time.
        if (file.find_first_of("$%") == std::string::npos) file = resolveNodePath(object, file);
        AiNodeSetStr(node, AtString("filename"), AtString(file.c_str()));
        AiNodeSetFlt(node, AtString("frame"), static_cast<float>(GetExportFrame()));
        AiNodeSetFlt(node, AtString("fps"), static_cast<float>(MTime(1.0, MTime::kSeconds).as(MTime::uiUnit())));

        const ExportRenderSettings render = readExportRenderSettings(object, true);
        density_ = render.density;
        widthScale_ = render.widthScale;
        lengthScale_ = render.lengthScale;
        AiNodeSetFlt(node, AtString("density"), clampedRenderDensity(render.density));
        AiNodeSetFlt(node, AtString("width_scale"), render.widthScale);
        AiNodeSetFlt(node, AtString("length_scale"), render.lengthScale);
        AiNodeSetInt(node, AtString("motion_keys"), RequiresMotionData() ? static_cast<int>(GetNumMotionSteps()) : 1);

        const LodSettings lod = readLodSettings(object);
        AiNodeSetBool(node, AtString("lod_distance"), lod.distance);
        AiNodeSetFlt(node, AtString("lod_near"), lod.near_distance);
        AiNodeSetFlt(node, AtString("lod_far"), lod.far_distance);
        AiNodeSetFlt(node, AtString("lod_min_density"), lod.min_density);
        AiNodeSetFlt(node, AtString("lod_width_compensation"), lod.width_compensation);
        AiNodeSetBool(node, AtString("camera_cull"), lod.frustum);
        AiNodeSetFlt(node, AtString("cull_margin"), lod.margin);
        AiNodeSetBool(node, AtString("backface_cull"), lod.backface);
        AiNodeSetFlt(node, AtString("backface_angle"), lod.backface_angle);
    }

    bool procedural_ = false;
    float density_ = 1.0f;
    float widthScale_ = 1.0f;
    float lengthScale_ = 1.0f;
    CurvesExportState curves_;  // also holds the evaluator lease in both modes
    bool interruptWarned_ = false;
};

}  // namespace

void* createGroomTranslator() {
    // MtoA gets no translator rather than an exception.
    try {
        outputAllocation("Arnold translator");
        return new GroomTranslator();
    } catch (...) {
        reportExtensionError("make the groom's translator");
        return nullptr;
    }
}

}  // namespace quorvane::maya
