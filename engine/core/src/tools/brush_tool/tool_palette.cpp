#include <quorvane/tools/tool_palette.h>
#include <quorvane/foundation/built_once.h>

#include <algorithm>

namespace quorvane {
namespace {

ToolInfo tool(const char* id, const char* label, ToolCategory category, float strength, bool isSigned, const char* hint,
              std::vector<std::string> settings) {
    ToolInfo info;
    info.id = id;
    info.label = label;
    info.category = category;
    info.icon = id;
    info.defaultStrength = strength;
    info.isSigned = isSigned;
    info.hint = hint;
    info.settings = std::move(settings);
    return info;
}

std::vector<ToolInfo> buildCatalog() {
    std::vector<ToolInfo> tools = {
        tool("place", "Place", ToolCategory::Create, 1.0f, false,
             "Click the scalp for a guide; drag to place many, spaced. New guides copy their neighbors' shape. With a "
             "child group picked, places children by hand (each follows the nearest parent).",
             {"symmetry", "collide", "newGuides", "spacing", "soloNewGuides", "tube"}),
        tool("draw", "Draw", ToolCategory::Create, 1.0f, false, "Press on the scalp and draw a guide's shape.",
             {"symmetry", "collide", "newGuides", "soloNewGuides", "tube"}),
        tool("part", "Part", ToolCategory::Create, 1.0f, false,
             "Draw a part freehand on the scalp: hair does not mix across it, and the Part node opens it.",
             {"symmetry", "parts"}),
        tool("flow", "Flow", ToolCategory::Create, 1.0f, false,
             "Drag on the scalp to lay direction arrows; drag over arrows to comb them (Ctrl: erase); or place whorls "
             "and other sinks hair turns around. The Flow node lays short hair along them: vellus, fur, brows, no "
             "guides needed.",
             {"radius", "strength", "falloff", "falloffProfile", "pressure", "frontFacingOnly", "flow"}),
        tool("comb", "Comb", ToolCategory::Shape, 1.0f, false,
             "Drag guides along the stroke, roots pinned (Stretch: they get longer or shorter as you pull).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly", "stretch", "targets"}),
        tool("slide", "Slide", ToolCategory::Shape, 1.0f, false,
             "Move roots along the scalp; guides keep their shape (fix a root without redrawing).",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure", "collide",
              "frontFacingOnly"}),
        tool("smooth", "Smooth", ToolCategory::Shape, 0.5f, false, "Take kinks out, lengths kept.",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly", "targets"}),
        tool("straighten", "Straighten", ToolCategory::Shape, 0.5f, false,
             "Relax guides toward the straight line along their root direction.",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly", "targets"}),
        tool("lift", "Lift", ToolCategory::Shape, 0.5f, true,
             "Stand guides up toward their root normal (negative: lay them down).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly"}),
        tool("twist", "Twist", ToolCategory::Shape, 0.5f, true,
             "Swing guides around their root (negative: the other way).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly", "targets"}),
        tool("curl", "Curl", ToolCategory::Shape, 0.5f, true, "Curl guides toward the tip (negative: the other way).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly"}),
        tool("attract", "Attract", ToolCategory::Shape, 0.5f, true,
             "Pull tips together toward the brush center (negative: push apart).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly", "targets"}),
        tool("direction", "Direction", ToolCategory::Shape, 0.5f, false,
             "Turn guides about their roots toward the way you stroke, lengths kept (Ctrl: away from it).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly"}),
        tool("noise", "Noise", ToolCategory::Shape, 0.5f, true,
             "Add smooth random jitter along guides, the same pattern each stroke builds up (negative or Ctrl: smooth "
             "it out).",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "collide", "frontFacingOnly"}),
        tool("shape", "Shape", ToolCategory::Shape, 0.5f, true,
             "Paint guides' tubes near the brush: Width grows them (Ctrl shrinks), Flatness flattens them toward a "
             "ribbon (Ctrl rounds them), Twist turns them about the guide (Ctrl the other way); the Tubes panel's "
             "Smooth evens out what it painted. Children and Fill Tubes strands follow.",
             {"radius", "strength", "falloff", "falloffProfile", "strengthProfile", "symmetry", "selectedOnly",
              "pressure", "frontFacingOnly", "tubeChannel", "tube"}),
        tool("cut", "Cut", ToolCategory::Trim, 1.0f, false, "Trim guides where the brush touches them.",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure", "collide",
              "frontFacingOnly", "targets"}),
        tool("length", "Length", ToolCategory::Trim, 1.0f, true, "Grow guides evenly (negative: shorten).",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure", "collide",
              "frontFacingOnly", "targets"}),
        tool("erase", "Erase", ToolCategory::Trim, 1.0f, false,
             "Remove what the brush touches: guides (with their children), parts and flow arrows (choose below). Not "
             "the scattered hair itself: to take hair away, paint the density map holding Ctrl (Paint tab > + New Map "
             "> for a setting > Density).",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure", "collide",
              "frontFacingOnly", "erases"}),
        tool("paint", "Paint", ToolCategory::Paint, 0.5f, false,
             "Paint the map picked in the list toward the value, or a color map toward the color in the channels "
             "ticked (Ctrl: a gray map toward 0, or 1 when the value is 0; a color map toward the inverse color; "
             "Shift+drag: smooth). Guide maps paint over the guides, scalp maps over the scalp. + New Map > for a "
             "setting makes a map a setting reads (Density, Width, Length...): Ctrl on the density map removes hair.",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure",
              "frontFacingOnly", "map", "alpha", "smoothStrength"}),
        tool("select", "Select", ToolCategory::Guides, 1.0f, false,
             "Lasso guides (Shift: toggle, Ctrl: deselect, Ctrl+Shift: add): the rest freeze, so brushes work on the "
             "selection; a pick of nothing unfreezes every guide. With symmetry, the mirror guides are picked too.",
             {"symmetry", "selection"}),
        tool("freeze", "Freeze", ToolCategory::Guides, 1.0f, false,
             "Paint the freeze mask: brushes leave frozen guides alone (they draw blue). Ctrl: unfreeze.",
             {"radius", "strength", "falloff", "falloffProfile", "symmetry", "selectedOnly", "pressure",
              "frontFacingOnly", "freezeMask"}),
    };
    for (size_t i = 0; i < tools.size(); ++i) tools[i].order = static_cast<int32_t>(i);
    return tools;
}

}  // namespace

bool ToolInfo::hasSetting(const std::string& id) const {
    return std::find(settings.begin(), settings.end(), id) != settings.end();
}

const std::vector<ToolInfo>& toolCatalog() {
    static BuiltOnce<const std::vector<ToolInfo>> catalog;
    return catalog.get(buildCatalog);
}

const std::vector<ToolCategory>& toolCategories() {
    static BuiltOnce<const std::vector<ToolCategory>> categories;
    return categories.get([] {
        return std::vector<ToolCategory>{ToolCategory::Create, ToolCategory::Shape, ToolCategory::Trim,
                                         ToolCategory::Paint, ToolCategory::Guides};
    });
}

const char* toolCategoryName(ToolCategory category) {
    switch (category) {
        case ToolCategory::Create:
            return "Create";
        case ToolCategory::Shape:
            return "Shape";
        case ToolCategory::Trim:
            return "Trim";
        case ToolCategory::Paint:
            return "Paint";
        case ToolCategory::Guides:
            return "Guides";
    }
    return "";
}

const ToolInfo* findTool(const std::string& id) {
    for (const ToolInfo& info : toolCatalog())
        if (info.id == id) return &info;
    return nullptr;
}

std::vector<const ToolInfo*> toolsInCategory(ToolCategory category) {
    std::vector<const ToolInfo*> out;
    for (const ToolInfo& info : toolCatalog())
        if (info.category == category) out.push_back(&info);
    return out;
}

const std::vector<SettingInfo>& settingCatalog() {
    static BuiltOnce<const std::vector<SettingInfo>> settings;
    return settings.get([] {
        return std::vector<SettingInfo>{
            {"radius", "Radius", "The brush circle (middle-drag, or B held + drag, sets it)"},
            {"strength", "Strength",
             "How much each stamp does (Comb: the fraction of the drag); negative reverses the tools that work both "
             "ways (Shift+middle-drag, or M held + drag, sets it)"},
            {"falloff", "Falloff",
             "How the brush fades toward its edge: 0 not at all (hard to the edge), 1 from the center out (soft)"},
            {"falloffProfile", "Falloff curve",
             "The falloff drawn as a curve instead: the weight from the brush's center (left) to its edge (right); "
             "none: the Falloff slider's"},
            {"strengthProfile", "Root to tip",
             "How much of the strength each part of a guide gets, root (left) to tip (right): tips more than roots, or "
             "the reverse; flat: the whole guide alike"},
            {"symmetry", "Symmetry",
             "Mirror every stroke: across world X, or across the scalp's own topology (its left and right, whatever "
             "its pose; for heads turned or not quite symmetric)"},
            {"selectedOnly", "Selected only", "Only the selected guides, scaled by the soft selection"},
            {"pressure", "Pen pressure", "A tablet's pressure scales the strength"},
            {"collide", "Keep off scalp", "Guides never dip into the scalp"},
            {"frontFacingOnly", "Front facing only",
             "What the scalp hides from the camera gets no weight: a stroke never reaches guides, parts, flow arrows "
             "or paint on the far side of the head"},
            {"stretch", "Stretch", "On: guides get longer (or shorter) as you pull them. Off: they keep their length"},
            {"targets", "Acts on", "What the brush shapes: guides, part lines, flow arrows"},
            {"erases", "Erases", "What Erase removes: guides (with their children), parts, flow arrows"},
            {"newGuides", "New guides",
             "Match nearby guides' shape and maps, or the length and segments of a standing guide"},
            {"spacing", "Spacing", "The distance between the guides a drag places"},
            {"soloNewGuides", "Solo new guides",
             "New guides stay unfrozen and every other guide is frozen, so the brushes work on the new ones at once "
             "(Shift+click guides with a brush to solo them, Unfreeze All to free them all)"},
            {"parts", "Parts", "The next part's name, and the parts drawn so far"},
            {"flow", "Flow", "What a click or drag lays: arrows, or a sink (brush-sized) hair turns around"},
            {"map", "Map", "The map painted, the value (or color and channels) it is painted toward"},
            {"smoothStrength", "Smooth", "How much Shift+drag smooths a map per stamp (past 1: several passes)"},
            {"alpha", "Alpha",
             "An image stamped inside the brush on scalp maps (speckles, noise, streaks): white paints, black does "
             "not. Rotation turns it (fixed, along the stroke, random per stamp), Spacing sets how far apart the "
             "stamps fall. Add your own images to the library (right-click)"},
            {"selection", "Selection", "How the lasso adds to or replaces the selection, and the soft radius"},
            {"freezeMask", "Freeze mask", "The frozen guides draw blue; Unfreeze All clears the mask"},
            {"tubeChannel", "Paints",
             "What the Shape brush paints on the tubes near it: their width, their flatness (toward a flat ribbon) or "
             "their twist about the guide; a negative strength does the opposite"},
            {"tube", "Tube",
             "The selected (or soloed) guides' tubes as a whole: their shape, width, flatness and twist, the groom's "
             "shape library (custom outlines, drawn in the shape editor), the shape new guides take (Place, Draw), and "
             "the groom's Fill Tubes (strands fill the tubes) and Tube Blend (the soft edge round them)"},
        };
    });
}

const SettingInfo* findSetting(const std::string& id) {
    for (const SettingInfo& info : settingCatalog())
        if (info.id == id) return &info;
    return nullptr;
}

}  // namespace quorvane
