#pragma once

// Curves mode: the groom evaluated here through the leased evaluator and
// written as the main curves node, then its deformation keys at each further
// motion step.

#include <translators/shape/ShapeTranslator.h>

#include "finite_meshes.h"
#include "instance_builders.h"

#include "scene_scales.h"

#include <quorvane/cards/layer_mesh.h>
#include <quorvane/foundation/render_scales.h>
#include <quorvane/display/strand_lod.h>
#include <quorvane/foundation/version_hold.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
class ScalpMesh;
class StrandSet;
}  // namespace quorvane

namespace quorvane::maya {

class NodeEvaluator;

// What one translator keeps between its Export and its ExportMotion calls.
struct CurvesExportState {
    std::shared_ptr<NodeEvaluator> lease;
    // The caches the first step read, held for the later ones.
    VersionHold versions;
    ExportRenderSettings render;
    std::shared_ptr<const StrandSet> renderStrands;     // after the level of detail
    std::shared_ptr<const StrandSet> evaluatedStrands;  // as evaluated and scaled
    std::shared_ptr<const ScalpMesh> scalp;
    std::optional<LodPlan> lodPlan;
    std::optional<LodPlan> renderFilter;
    std::vector<std::string> declaredUserData;
    bool strandsChangedWarned = false;
    // Kept for the motion keys only when motion blur is on.
    AtNode* rachisNode = nullptr;
    LayerMesh rachisMesh;
    std::optional<arnold::MeshSelection> rachisSelection;  // none: the whole mesh
    bool rachisChangedWarned = false;
    // The scale mesh cache and the prototype meshes by name, new each export.
    std::unique_ptr<SceneScales> scales = std::make_unique<SceneScales>();
    AtNode* scalesNode = nullptr;
    std::shared_ptr<const ScaleMesh> scaleMesh;
    std::optional<arnold::MeshSelection> scalesSelection;  // none: the whole mesh
    bool scalesChangedWarned = false;
    AtNode* instancerNode = nullptr;
    unsigned instancerKeys = 1;
    arnold::InstanceRecord instanceRecord;
    bool instancesChangedWarned = false;
    bool largeExportWarned = false;  // once per translator
    // The child nodes ("instances", "scales", "rachis") this export filled.
    std::set<std::string> filledChildren;
};

void exportCurves(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state);
// What exportCurves does once the strands are evaluated (scaled, never null;
// the scalp may be): the level of detail, the curves, instances and rachis,
// and the large export notice timed from `start`.
void exportEvaluatedStrands(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state,
                            std::shared_ptr<const StrandSet> strands, std::shared_ptr<const ScalpMesh> scalp,
                            std::chrono::steady_clock::time_point start);

// The points key of the current motion step; nothing without render strands.
void exportCurvesMotion(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state);

// The rigid instances as an instancer over prototype polymeshes.
void exportInstances(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state);
void exportInstancesMotion(CShapeTranslator& translator, AtNode* mainNode, const StrandSet* strands,
                           CurvesExportState& state);

// The scales and bent instances as one polymesh with a shader per material.
void exportScales(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state);
void exportScalesMotion(CShapeTranslator& translator, const StrandSet* strands, CurvesExportState& state);
// The shading group's shader of a Maya mesh, or null.
AtNode* meshShader(CShapeTranslator& translator, const MDagPath& mesh);

// The feathers' rachis as one polymesh, unless Maya uses it through outRachis.
void exportRachis(CShapeTranslator& translator, AtNode* mainNode, CurvesExportState& state);
// No strands (the step's evaluation failed): no key, and the warning.
void exportRachisMotion(CShapeTranslator& translator, const StrandSet* strands, CurvesExportState& state);

// The large interactive export notice, cut to the 511 bytes a 512-byte
// buffer holds.
std::string largeExportNotice(const std::string& nodeName, std::size_t strands, double seconds);

}  // namespace quorvane::maya
