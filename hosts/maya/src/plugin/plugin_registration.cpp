/*
 * Builds the table of what the plug-in registers with Maya and walks it to load and to unload.
 * Small builder functions turn a name and its creator into a row of two closures, one that
 * registers and one that takes back, and makeTable sets the rows in load order. registerAll runs
 * the adds from the front and undoes them when one fails. deregisterNamed finds rows by name
 * instead, so its order comes from the caller's list. A new row therefore also needs its name,
 * spelled exactly alike, in an unload_order group to be found through them.
 */
#include "plugin_registration.h"

#include "alembic_export_command.h"
#include "bake_cards_command.h"
#include "brush_context_cmd.h"
#include "brush_stroke_cmd.h"
#include "camera_solve_cmd.h"
#include "convert_command.h"
#include "display_theme_command.h"
#include "export_gltf_command.h"
#include "export_groom_command.h"
#include "file_path_type.h"
#include "graph_stats_command.h"
#include "groom_file_node.h"
#include "groom_frame.h"
#include "groom_shape.h"
#include "groom_subscene_override.h"
#include "guide_select_context.h"
#include "gpu_preview_cmd.h"
#include "guides_command.h"
#include "import_groom_command.h"
#include "marker_set.h"
#include "parts_command.h"
#include "reference_flow_context.h"
#include "scale_commands.h"
#include "scalp_maps_cmd.h"
#include "scene_export_commands.h"
#include "simulate_cmd.h"
#include "transfer_cmd.h"
#include "utility_commands.h"

#include <maya/MDrawRegistry.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>

namespace quorvane::maya {

namespace {

const char* const sourceFile = "hosts/maya/src/plugin";
// Used twice, by the shape's row and by its sub-scene override's row: Maya pairs a node type with
// its override through this text, so the two must stay equal. The shape's row passes the string's
// address, which is why it lives at namespace scope.
const MString shapeClassification = "drawdb/subscene/quorvaneShape";
const MString markerSetClassification = MarkerSet::classification;

// The closures copy the name pointer, not its text, so the name must be a literal or another
// string that lives as long as the table. A null syntax registers a command that declares no flags
// to Maya.
Registration command(const char* name, int line, MCreatorFunction creator, MSyntax (*syntax)()) {
    return Registration{name, line, [=](MFnPlugin& p) { return p.registerCommand(name, creator, syntax); },
                        [=](MFnPlugin& p) { return p.deregisterCommand(name); }};
}

// For a context command alone; one that brings a tool command needs toolContext, because the call
// that takes it back must then name both.
Registration context(const char* name, int line, MCreatorFunction creator) {
    return Registration{name, line, [=](MFnPlugin& p) { return p.registerContextCommand(name, creator); },
                        [=](MFnPlugin& p) { return p.deregisterContextCommand(name); }};
}

// A context whose tool command comes and goes with it.
Registration toolContext(const char* name, int line, MCreatorFunction creator, const char* tool,
                         MCreatorFunction toolCreator, MSyntax (*toolSyntax)()) {
    // Both names go into the remove closure, since Maya takes the pair back in one call. The row
    // carries only the context's name, so that is the name an unload list uses, and the tool
    // command gets no row of its own.
    return Registration{
        name, line,
        [=](MFnPlugin& p) { return p.registerContextCommand(name, creator, tool, toolCreator, toolSyntax); },
        [=](MFnPlugin& p) { return p.deregisterContextCommand(name, tool); }};
}

// A step whose outcome the load does not depend on: made, never failed on.
Registration unchecked(const char* name, int line, void (*add)(), void (*remove)()) {
    // Both closures answer kSuccess whatever the functions did, so this row can neither start the
    // rollback in registerAll nor stop deregisterNamed. Neither function is given the plug-in
    // object.
    return Registration{name, line,
                        [=](MFnPlugin&) {
                            add();
                            return MStatus(MStatus::kSuccess);
                        },
                        [=](MFnPlugin&) {
                            remove();
                            return MStatus(MStatus::kSuccess);
                        }};
}

using MHWRender::MDrawRegistry;

// A drawing override's creator for a draw classification, under its registrant id.
template <typename Creator>
Registration drawRow(const char* registrant, int line, const MString& classification, Creator creator,
                     MStatus (*add)(const MString&, const MString&, Creator),
                     MStatus (*remove)(const MString&, const MString&)) {
    // The draw registry is global, so the plug-in argument goes unused. The closures hold their
    // own copy of the classification, and the remove must pass the same classification and
    // registrant as the add, because Maya finds the override by that pair. The registrant also
    // serves as the row's name.
    return Registration{registrant, line, [=](MFnPlugin&) { return add(classification, registrant, creator); },
                        [=](MFnPlugin&) { return remove(classification, registrant); }};
}

// The typed creator parameter settles drawRow's Creator, so that the creator and the registry
// function agree on one pointer type.
Registration subSceneOverride(const char* registrant, int line, const MString& classification,
                              MDrawRegistry::SubSceneOverrideCreator creator) {
    return drawRow(registrant, line, classification, creator, MDrawRegistry::registerSubSceneOverrideCreator,
                   MDrawRegistry::deregisterSubSceneOverrideCreator);
}

// Differs from subSceneOverride only in the registry calls; an override must be taken back by the
// call that matches its kind.
Registration drawOverride(const char* registrant, int line, const MString& classification,
                          MDrawRegistry::DrawOverrideCreator creator) {
    return drawRow(registrant, line, classification, creator, MDrawRegistry::registerDrawOverrideCreator,
                   MDrawRegistry::deregisterDrawOverrideCreator);
}

// Node has to offer the statics typeName, typeIdValue, creator and initialize. The type is
// registered under name and id but taken back by id alone. The classification is kept as a
// pointer, so it must point at a string that outlives the table; null means the node has no draw
// classification.
template <class Node>
Registration node(int line, MPxNode::Type type, const MString* classification) {
    return Registration{Node::typeName, line,
                        [=](MFnPlugin& p) {
                            return p.registerNode(Node::typeName, Node::typeIdValue, Node::creator, Node::initialize,
                                                  type, classification);
                        },
                        [](MFnPlugin& p) { return p.deregisterNode(Node::typeIdValue); }};
}

// Load order is the order of the push_back calls, and a rollback runs it backwards. __LINE__ is
// written out in each row, not inside the builders, so that a failure report points at the row
// that failed; inside a builder it would give one line for all of that builder's rows.
std::vector<Registration> makeTable() {
    std::vector<Registration> rows;
    // The data type comes first, ahead of the node types, and is the last name in the unload
    // groups.
    rows.push_back({GroomFrameData::typeName, __LINE__,
                    [](MFnPlugin& p) {
                        return p.registerData(GroomFrameData::typeName, GroomFrameData::typeIdValue,
                                              GroomFrameData::creator, MPxData::kData);
                    },
                    [](MFnPlugin& p) { return p.deregisterData(GroomFrameData::typeIdValue); }});
    // A shape has its own register call, which also takes the UI creator, but Maya takes it back
    // as a node, by its id.
    rows.push_back({GroomShape::typeName, __LINE__,
                    [](MFnPlugin& p) {
                        return p.registerShape(GroomShape::typeName, GroomShape::typeIdValue, GroomShape::creator,
                                               GroomShape::initialize, GroomShapeUI::creator, &shapeClassification);
                    },
                    [](MFnPlugin& p) { return p.deregisterNode(GroomShape::typeIdValue); }});
    rows.push_back(
        subSceneOverride("QuorvaneSubSceneOverride", __LINE__, shapeClassification, GroomSubSceneOverride::creator));
    rows.push_back(node<GroomFileNode>(__LINE__, MPxNode::kDependNode, nullptr));
    // Unchecked: if the file path type cannot be set up, the plug-in still loads.
    rows.push_back(unchecked(filePathEditorType, __LINE__, registerFilePathType, deregisterFilePathType));
    // The marker set's node and its draw override are two rows joined by one classification, the
    // node first. The drawing group takes them back the other way round.
    rows.push_back(node<MarkerSet>(__LINE__, MPxNode::kLocatorNode, &markerSetClassification));
    rows.push_back(drawOverride("quorvaneMarkerSetOverride", __LINE__, markerSetClassification,
                                MarkerSetDrawOverride::creator));
    // The first three commands pass no syntax function; the later ones each give their own.
    rows.push_back(command("quorvaneVersion", __LINE__, VersionCmd::creator, nullptr));
    rows.push_back(command("quorvaneDefaultGraph", __LINE__, DefaultGraphCmd::creator, nullptr));
    rows.push_back(command("quorvaneOperators", __LINE__, OperatorsCmd::creator, nullptr));
    rows.push_back(command("quorvanePaths", __LINE__, PathsCmd::creator, PathsCmd::newSyntax));
    rows.push_back(command("quorvaneExpression", __LINE__, ExpressionCmd::creator, ExpressionCmd::newSyntax));
    rows.push_back(command(DisplayThemeCmd::commandName, __LINE__, DisplayThemeCmd::creator, displayThemeSyntax));
    rows.push_back(command("quorvaneGuides", __LINE__, GuidesCommand::creator, GuidesCommand::newSyntax));
    rows.push_back(command(BakeCardsCmd::commandName, __LINE__, BakeCardsCmd::creator, bakeCardsSyntax));
    rows.push_back(command("quorvaneSimulate", __LINE__, SimulateCmd::creator, SimulateCmd::newSyntax));
    rows.push_back(command("quorvaneGraphStats", __LINE__, GraphStatsCmd::creator, GraphStatsCmd::newSyntax));
    rows.push_back(command("quorvaneParts", __LINE__, PartsCmd::creator, PartsCmd::newSyntax));
    rows.push_back(command(ScalpMapsCmd::commandName, __LINE__, ScalpMapsCmd::creator, ScalpMapsCmd::newSyntax));
    rows.push_back(command(TransferCmd::commandName, __LINE__, TransferCmd::creator, TransferCmd::newSyntax));
    rows.push_back(
        command(CopyColorSetsCmd::commandName, __LINE__, CopyColorSetsCmd::creator, CopyColorSetsCmd::newSyntax));
    rows.push_back(command(ConvertCmd::commandName, __LINE__, ConvertCmd::creator, convertSyntax));
    rows.push_back(toolContext(BrushContextCmd::kName, __LINE__, BrushContextCmd::creator,
                               BrushStrokeCmd::kName, BrushStrokeCmd::creator, BrushStrokeCmd::newSyntax));
    rows.push_back(context("quorvaneSelectCtx", __LINE__, GuideSelectContextCmd::creator));
    rows.push_back(context("quorvaneReferenceFlowCtx", __LINE__, ReferenceFlowContextCmd::creator));
    rows.push_back(command("quorvaneCameraSolve", __LINE__, CameraSolveCmd::creator, CameraSolveCmd::newSyntax));
    rows.push_back(command(ExportUsdCmd::commandName, __LINE__, ExportUsdCmd::creator, exportUsdSyntax));
    rows.push_back(command(ExportVrsceneCmd::commandName, __LINE__, ExportVrsceneCmd::creator, exportVrsceneSyntax));
    rows.push_back(command(ExportGroomCmd::commandName, __LINE__, ExportGroomCmd::creator, exportGroomSyntax));
    rows.push_back(command(ImportGroomCmd::commandName, __LINE__, ImportGroomCmd::creator, importSyntax));
    rows.push_back(command(ExportGltfCmd::commandName, __LINE__, ExportGltfCmd::creator, exportGltfSyntax));
    rows.push_back(command(ScaleMeshCmd::commandName, __LINE__, ScaleMeshCmd::creator, scaleMeshSyntax));
    rows.push_back(command(BakeScaleMapsCmd::commandName, __LINE__, BakeScaleMapsCmd::creator, bakeScaleMapsSyntax));
    rows.push_back(command(ExportAlembicCmd::commandName, __LINE__, ExportAlembicCmd::creator, exportAlembicSyntax));
    rows.push_back(command(GpuPreviewCmd::commandName, __LINE__, GpuPreviewCmd::creator, GpuPreviewCmd::newSyntax));
    return rows;
}

// Compares the text of the names, not the pointers, and returns the first match, so two rows of
// one name would leave the second out of reach. The pointer leads into the static table and stays
// valid; null means that no row has the name.
const Registration* rowNamed(const std::string& name) {
    for (const Registration& row : registrationTable())
        if (name == row.name) return &row;
    return nullptr;
}

}  // namespace

// Built at the first call and constant from then on, so references and pointers to its rows stay
// good between load and unload.
const std::vector<Registration>& registrationTable() {
    static const std::vector<Registration> table = makeTable();
    return table;
}

namespace unload_order {
// These are row names, contexts included. deregisterNamed skips a name it cannot find without a
// word, so a misspelt entry shows no error and leaves its command registered.
const std::vector<std::string> commands = {
    "quorvaneGpuPreview",    "quorvaneExportAlembic", "quorvaneBakeScaleMaps",    "quorvaneScaleMesh",
    "quorvaneExportGltf",    "quorvaneImportGroom",   "quorvaneExportGroom",      "quorvaneExportUsd",
    "quorvaneExportVrscene", "quorvaneCameraSolve",   "quorvaneReferenceFlowCtx", "quorvaneSelectCtx",
    "quorvaneBrushCtx",      "quorvaneParts",         "quorvaneScalpMaps",        "quorvaneGraphStats",
    "quorvaneSimulate",      "quorvaneBakeCards",     "quorvaneConvert",          "quorvaneCopyColorSets",
    "quorvaneTransfer",      "quorvaneGuides",        "quorvaneOperators",        "quorvanePaths",
    "quorvaneExpression",    "quorvaneDisplayTheme"};
const std::vector<std::string> queryCommands = {"quorvaneDefaultGraph", "quorvaneVersion"};
// The overrides go before the marker set node, so no override is left registered for a node type
// that is gone.
const std::vector<std::string> drawing = {"QuorvaneSubSceneOverride", "quorvaneMarkerSetOverride", "quorvaneMarkerSet"};
const std::vector<std::string> filePathType = {filePathEditorType};
// The reverse of the load order of these three rows, which is data, shape, file node.
const std::vector<std::string> nodesAndData = {"quorvaneFile", "quorvaneShape", "quorvaneFrameData"};
}  // namespace unload_order

void reportRegistrationFailure(const MStatus& status, int line) {
    MStatus::pAPIerror(sourceFile, line, status.errorString());
}

// Row i has failed and registered nothing, so the rollback starts at the row before it: a failure
// at i = 3 takes back rows 2, 1 and 0, and a failure at i = 0 takes back none.
MStatus registerAll(MFnPlugin& plugin) {
    const auto& table = registrationTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const MStatus status = table[i].add(plugin);
        if (status) continue;
        // The results of these removes are ignored, so one that fails does not keep the earlier
        // rows from being taken back. The status reported and returned remains that of the add.
        for (size_t back = i; back-- > 0;) table[back].remove(plugin);
        reportRegistrationFailure(status, table[i].line);
        return status;
    }
    return MStatus::kSuccess;
}

// Walks the scene's dependency nodes until one matches, so a scene without such nodes is walked to
// its end. Only node types count here; the data type is not a node. A node type added to the table
// must be added to this list too, or its nodes go unnoticed.
std::string nodeKeepingThePlugin() {
    for (MItDependencyNodes it; !it.isDone(); it.next()) {
        MFnDependencyNode node(it.thisNode());
        const std::string type = node.typeName().asChar();
        for (const char* ours : {GroomShape::typeName, GroomFileNode::typeName, MarkerSet::typeName})
            if (type == ours) return std::string(node.name().asChar()) + " (" + type + ")";
    }
    return std::string();
}

// Rows taken back before a failure stay taken back, and the names after it are not tried. An empty
// list is a success.
MStatus deregisterNamed(MFnPlugin& plugin, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const Registration* row = rowNamed(name);
        if (!row) continue;
        const MStatus status = row->remove(plugin);
        if (!status) {
            reportRegistrationFailure(status, row->line);
            return status;
        }
    }
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
