// CDagTranslator and CShapeTranslator: the motion matrix, render flags and
// shading groups of one DAG instance.

#include "model.h"

#include <translators/shape/ShapeTranslator.h>

#include <maya/MFnDependencyNode.h>

namespace {
// Writes one DAG instance's world matrix and render flags into its Arnold node, and answers
// shading questions from the current session. The matrix is built over several calls: ExportMatrix
// at step 0 allocates the array, and ExportMotion at each later step fills one more key, so step 0
// has to come first. Rows and columns are copied in place, with doubles narrowed to floats.
AtMatrix toArnold(const MMatrix& m) {
    AtMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.data[r][c] = static_cast<float>(m(r, c));
    return out;
}
}  // namespace

void CDagTranslator::ExportMotion(AtNode* node) { ExportMatrix(node); }

bool CDagTranslator::IsRenderable() const { return dagPath_.isValid() && dagPath_.isVisible(); }

MMatrix CDagTranslator::GetMatrix() { return dagPath_.inclusiveMatrix(); }

void CDagTranslator::ExportMatrix(AtNode* node) {
    if (node == nullptr) return;
    const AtMatrix matrix = toArnold(GetMatrix());
    const unsigned int step = GetMotionStep();
    if (step == 0) {
        // With three motion steps this allocates three keys, writes key 0 now and leaves keys 1
        // and 2 to ExportMotion. A subclass that declines motion data gets a single key.
        const unsigned int keys = RequiresMotionData() ? GetNumMotionSteps() : 1;
        AtArray* array = AiArrayAllocate(1, static_cast<uint8_t>(keys), AI_TYPE_MATRIX);
        AiArraySetKey(array, 0, &matrix);
        // The node takes over the array, so it is not freed here.
        AiNodeSetArray(node, AtString("matrix"), array);
        return;
    }
    AtArray* array = AiNodeGetArray(node, AtString("matrix"));
    // A one-key array ignores step 1, since 1 is not below 1, and a node without the array is left
    // alone.
    if (array && step < AiArrayGetNumKeys(array)) AiArraySetKey(array, static_cast<uint8_t>(step), &matrix);
}

void CDagTranslator::ProcessRenderFlags(AtNode* node) {
    if (node == nullptr) return;
    ProcessParameter(node, "opaque", AI_TYPE_BOOLEAN);
    ProcessParameter(node, "matte", AI_TYPE_BOOLEAN);
    ProcessParameter(node, "self_shadows", AI_TYPE_BOOLEAN);
    const MPlug primary = FindMayaPlug("primaryVisibility");
    // A node without the attribute counts as visible.
    const bool visible = primary.isNull() ? true : primary.asBool();
    AiNodeSetByte(node, AtString("visibility"), visible ? 255 : 0);
}

void CShapeTranslator::MakeCommonAttributes(CBaseAttrHelper& helper) {
    helper.MakeInput("opaque");
    helper.MakeInput("matte");
    helper.MakeInput("self_shadows");
}

bool CShapeTranslator::RequiresShaderExport() const {
    const mtoastandin::SessionState* s = mtoastandin::currentSession();
    // Without a session, shaders count as wanted.
    return s == nullptr || s->exportShaders;
}

MPlug CShapeTranslator::GetNodeShadingGroup(MObject dagNode, int instanceNum) {
    const mtoastandin::SessionState* s = mtoastandin::currentSession();
    if (s == nullptr || dagNode.isNull()) return MPlug();
    const std::string name = MFnDependencyNode(dagNode).name().asChar();
    // The key pairs the node's name, not its path, with the instance number, so instances of one
    // shape can have different groups.
    auto found = s->shadingGroups.find({name, instanceNum});
    return found == s->shadingGroups.end() ? MPlug() : found->second;
}
