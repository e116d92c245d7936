/*
 * Exports the feathers' rachis as one polymesh and, when there is motion, fills its point keys
 * step by step. exportRachis drops feathers with points that are not finite and keeps that
 * selection, the node and the mesh in CurvesExportState. exportRachisMotion applies the same
 * selection to each later step, so it has to run after exportRachis on the same state.
 */
#include "curves_export.h"

#include "mesh_builders.h"
#include "motion_range.h"

#include <maya/MPlug.h>

#include <quorvane/display/display.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya {

void exportRachis(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state) {
    const StrandSet& strands = *state.evaluatedStrands;
    if (!anyLayerGeometry(strands)) return;
    const MPlug outRachis = translator.FindMayaPlug("outRachis");
    // When outRachis already feeds another node in the scene, the rachis is left to that
    // connection and not exported here.
    if (!outRachis.isNull() && outRachis.isSource()) return;
    LayerMesh mesh = buildLayerMesh(strands.featherLayers());
    // Arnold given a point that is not finite makes the whole mesh's bound infinite.
    state.rachisSelection = arnold::finiteRachis(mesh);
    if (state.rachisSelection) {
        if (state.rachisSelection->left != 0)
            AiMsgWarning("[quorvane] %s: %zu feathers with a rachis point that is not a number are left out of the "
                         "rachis",
                         translator.GetMayaNodeName().asChar(), state.rachisSelection->left);
        // If the selection cannot be applied, the mesh becomes empty and the check below ends the
        // export without adding a node.
        mesh = arnold::selectRachis(mesh, *state.rachisSelection).value_or(LayerMesh());
    }
    if (mesh.faceSizes.empty()) return;

    outputAllocation("Arnold rachis");
    AtNode* surface = translator.AddArnoldNode("standard_surface", "rachisSurface");
    AtNode* color = translator.AddArnoldNode("user_data_rgb", "rachisColor");
    arnold::linkRachisShader(surface, color);
    AtNode* polymesh = translator.AddArnoldNode("polymesh", "rachis");
    const unsigned keys = translator.RequiresMotionData() ? translator.GetNumMotionSteps() : 1u;
    arnold::setRachisMesh(polymesh, mesh, featherShaftColors(strands, mesh, Vec3f(0.5f, 0.45f, 0.4f)), keys);
    arnold::setShader(polymesh, surface);
    state.filledChildren.insert("rachis");
    AiNodeSetArray(polymesh, AtString("matrix"), AiArrayCopy(AiNodeGetArray(mainNode, AtString("matrix"))));
    setMotionRange(translator, polymesh);
    // Kept only when there are later steps to fill; a null rachisNode makes exportRachisMotion
    // return at once. The move comes last because the mesh is still read above.
    if (translator.RequiresMotionData() && translator.GetNumMotionSteps() > 1) {
        state.rachisNode = polymesh;
        state.rachisMesh = std::move(mesh);
    }
}

void exportRachisMotion(CShapeTranslator& translator, const StrandSet* strands, CurvesExportState& state) {
    if (state.rachisNode == nullptr) return;
    if (strands != nullptr) {
        LayerMesh next = buildLayerMesh(strands->featherLayers());
        // Cut with the first step's selection and not a new one, so that points keep matching
        // those of rachisMesh. Without a selection the whole mesh is used.
        const std::optional<LayerMesh> cut =
            state.rachisSelection ? arnold::selectRachis(next, *state.rachisSelection) : std::move(next);
        if (cut && arnold::setRachisPointsKey(state.rachisNode, state.rachisMesh, *cut, translator.GetMotionStep()))
            return;
    }
    // Reached when the step has no strands, the selection does not fit or the points cannot be
    // set. The flag keeps it to one warning per export state.
    if (state.rachisChangedWarned) return;
    state.rachisChangedWarned = true;
    AiMsgWarning("[quorvane] %s: the feathers' rachis changes between motion steps; it renders without deformation "
                 "blur on those steps",
                 translator.GetMayaNodeName().asChar());
}

}  // namespace quorvane::maya
