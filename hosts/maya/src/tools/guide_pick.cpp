/*
 * Turns a click or lasso in the active view into guide ids, and ids into one quorvaneGuides
 * command. pickViewGuides reads the shape's evaluated frame and changes no selection; the change
 * is left to the command text that runGuideSelect builds and runs, with undo if asked.
 * selectGuidesInView joins the two and reports the picked count. The groom is looked up anew in
 * each function, so no state is kept between calls.
 */
#include "guide_pick.h"

#include "groom_lookup.h"
#include "groom_shape.h"
#include "node_settings.h"
#include "view_tools.h"

#include <maya/M3dView.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MGlobal.h>

#include <quorvane/tools/brush_symmetry.h>
#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/guide_selection.h>
#include <quorvane/tools/scalp_visibility.h>

#include <stdexcept>

namespace quorvane::maya {

namespace {

const char* const kNoGroom = "Quorvane select: select a groom (quorvaneShape) first";

}  // namespace

std::vector<uint64_t> pickViewGuides(const std::vector<ScreenPoint>& lasso, const GuidePickRequest& request) {
    MDagPath path;
    if (!toolGroomPath(path)) return {};
    auto* shape = dynamic_cast<GroomShape*>(MFnDagNode(path).userNode());
    if (!shape) return {};
    const std::shared_ptr<const GuideHierarchy> hierarchy = shape->frameGuides();
    if (!hierarchy) return {};
    // Guides are limited by level, group and hidden groups before the pick, so the lasso is tested
    // against these candidates alone.
    const std::vector<uint64_t> candidates =
        guidesAt(*hierarchy, request.level, request.group, readHiddenGuideGroups(path.node()));

    const M3dView view = M3dView::active3dView();
    const SelectionProjector selection = selectionProjector(view);
    const ToolView tools = toolView(view);
    const std::shared_ptr<const ScalpMesh> scalp = shape->frameScalp();
    const Projector projector = visibleProjector(selection.project, makeScalpVisibility(scalp, tools));
    std::vector<uint64_t> ids =
        pickGuides(*hierarchy, candidates, projector, lasso, request.rootsOnly, request.pickRadius,
                   selection.projection.valid ? &selection.projection : nullptr);

    if (request.symmetry != "none" && !ids.empty()) {
        // A scratch record, used for its symmetry parser and the brush fields that symmetryMapOf
        // reads.
        BrushToolSettings settings;
        try {
            settings.parseSymmetry(request.symmetry);
        } catch (const std::invalid_argument&) {
            // An unknown text mirrors nothing, as symmetry off.
        }
        ids = withMirrorGuides(*hierarchy, ids, symmetryMapOf(settings.brush, scalp.get()));
    }
    return ids;
}

bool runGuideSelect(const std::vector<uint64_t>& ids, const std::string& mode, bool freezeOthers, bool undoable) {
    MDagPath path;
    if (!toolGroomPath(path)) {
        MGlobal::displayWarning(kNoGroom);
        return false;
    }
    // An empty pick has a meaning in replace mode alone, where it clears the selection.
    if (ids.empty() && mode != "replace") return false;
    std::string text = "quorvaneGuides -select";
    if (mode == "add") text += " -append";
    if (mode == "toggle") text += " -toggle";
    if (mode == "deselect") text += " -deselect";
    // This overwrites the text built so far, so it has to come before -freezeOthers is appended.
    // An empty replace with freezing gives "quorvaneGuides -clearSelection -freezeOthers" and the
    // path.
    if (ids.empty()) text = "quorvaneGuides -clearSelection";
    if (freezeOthers) text += " -freezeOthers";
    for (uint64_t id : ids) text += " -guide \"" + std::to_string(id) + "\"";
    text += std::string(" \"") + path.fullPathName().asChar() + "\"";
    // The command reports its own failures.
    MGlobal::executeCommand(MString(text.c_str()), false, undoable);
    // True means that the command was sent, not that it succeeded.
    return true;
}

int selectGuidesInView(const GuidePickRequest& request, const std::vector<ScreenPoint>& lasso,
                       const std::string& mode) {
    MDagPath path;
    if (!toolGroomPath(path)) {
        MGlobal::displayWarning(kNoGroom);
        return 0;
    }
    const std::vector<uint64_t> ids = pickViewGuides(lasso, request);
    runGuideSelect(ids, mode, request.soloSelection, true);
    return static_cast<int>(ids.size());
}

}  // namespace quorvane::maya
