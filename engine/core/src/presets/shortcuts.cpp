/*
 * Holds one table of keyboard and mouse shortcuts for the three hosts, Maya, the app and Blender,
 * and answers questions about it. A row carries a mask of the hosts it applies to, and both
 * lookups test that mask against the one they are given. They walk the table from the top, so the
 * order of rows decides the order of a listing and which keys are found first.
 */
#include <quorvane/presets/shortcuts.h>
#include <quorvane/foundation/built_once.h>

namespace quorvane {

// An id may stand in several rows as long as their hosts do not overlap: "brush.menu" has one row
// for Maya and the app and another for Blender, with different keys. Keys, by contrast, may repeat
// within a host, since what they do depends on where the cursor is or which mode is on: in the
// app, "B" picks a brush and also bypasses graph nodes. Look rows up by id, not by keys.
const std::vector<Shortcut>& shortcutTable() {
    static BuiltOnce<const std::vector<Shortcut>> table;
    return table.get([] {
        // These short names are bits to be joined with |. M | A | B puts a single row in front of
        // the three hosts, so a shared shortcut needs no copies.
        constexpr int32_t M = kShortcutMaya;
        constexpr int32_t A = kShortcutApp;
        constexpr int32_t B = kShortcutBlender;
        // The last value of a row is its hotkeySet flag. A row that sets it must also carry the M
        // bit, as the tests check. Adding a row, or changing its hosts, shifts the row counts
        // those tests expect.
        return std::vector<Shortcut>{
            {"file.open", "File", "Ctrl+O", "Open a groom", A, false},
            {"file.new", "File", "Ctrl+N", "New groom on a mesh", A, false},
            {"file.save", "File", "Ctrl+S / Ctrl+Shift+S", "Save / Save as", A, false},
            {"file.reload", "File", "Ctrl+R", "Reload from the file (asks first when there are unsaved changes)", A,
             false},
            {"file.export", "File", "Ctrl+E", "Export", A, false},
            {"file.undo", "File", "Ctrl+Z / Ctrl+Y", "Undo / redo (Ctrl+Shift+Z redoes too)", A, false},
            {"file.undo", "File", "Ctrl+Z / Ctrl+Shift+Z", "Undo / redo the groom's edits", B, false},
            {"file.quit", "File", "Ctrl+Q", "Quit (asks first when there are unsaved changes)", A, false},
            {"modes", "Modes", "Ctrl+1 / 2 / 3 / 4", "Groom / Look / Cards / Export mode", A, false},
            {"brush.pick", "Brush", "B", "The brush you used last", A, false},
            {"brush.radius", "Brush", "B + drag", "The brush radius", M | A | B, true},
            {"brush.radiusMiddle", "Brush", "Middle-drag", "The brush radius", M | A, false},
            {"brush.strength", "Brush", "M + drag", "The brush strength", M | A | B, true},
            {"brush.strengthMiddle", "Brush", "Shift + middle-drag", "The brush strength", M | A, false},
            {"brush.invert", "Brush", "Ctrl (stroke)",
             "The opposite: Length shortens, Lift lays down, Shape shrinks; painting, toward 0 (unfreeze, erase)",
             M | A | B, false},
            {"brush.smooth", "Brush", "Shift (painting)", "Painting maps or guide attributes: smooth instead",
             M | A | B, false},
            {"brush.select", "Brush", "S", "Select guides (Shift: toggle, Ctrl: deselect)", A | B, false},
            {"brush.selectAdd", "Brush", "Shift + drag",
             "A guide brush: paint guides into the selection, the rest frozen (Shift + click: add the guides in the "
             "ring; on none: deselect and unfreeze all)",
             M | A | B, false},
            {"brush.level", "Brush", "Page Up / Page Down", "The brush level (parents / children)", M | A | B, true},
            {"brush.symmetry", "Brush", "Alt+Shift+X", "Symmetry on or off", M | A, true},
            {"brush.menu", "Brush", "Y + click", "The marking menu: every brush", M | A, true},
            {"brush.menu", "Brush", "Y", "The pie menu: every brush", B, false},
            {"brush.leave", "Brush", "Esc", "Leave the brush", M, false},
            {"brush.leave", "Brush", "Esc / right-click", "Cancel the stroke; Esc again leaves the tool", B, false},
            {"view.escape", "Viewport", "Esc", "Leave the brush (over the graph: back to the viewport)", A, false},
            {"view.graph", "Viewport", "Tab", "The Graph Editor (over it: add a node)", A, false},
            {"view.frame", "Viewport", "F", "Frame the groom", A, false},
            {"view.orbit", "Viewport", "Alt+drag", "Orbit (with any tool)", A, false},
            {"view.pan", "Viewport", "Alt+middle-drag / Alt+right-drag", "Pan / dolly the camera", A, false},
            {"view.wheel", "Viewport", "Mouse wheel", "Dolly the camera (over the graph: zoom it)", A, false},
            {"view.delete", "Viewport", "Delete", "The selected guides, node or wire", A, false},
            {"display.guides", "Viewport", "Alt+Shift+G", "Every groom's guides on or off (Quorvane > Display)", M | A,
             true},
            {"graph.add", "Graph", "Tab", "Add a node at the cursor", M | B, false},
            {"graph.duplicate", "Graph", "Ctrl+D", "Duplicate the selected nodes", M | A, false},
            {"graph.group", "Graph", "Ctrl+G / Ctrl+Shift+G", "Group into a Compound / ungroup", M | A, false},
            {"graph.tidy", "Graph", "Ctrl+L", "Tidy the layout", A, false},
            {"graph.bypass", "Graph", "B", "Bypass the selected nodes (again: turn them back on)", M | A | B, false},
            {"graph.view", "Graph", "V", "View the groom up to the node", M | A | B, false},
            {"graph.frame", "Graph", "F", "Frame the selected nodes (none: the whole graph)", M | A, false},
            {"graph.frameAll", "Graph", "A", "Frame the whole graph", M | A, false},
            {"graph.rename", "Graph", "F2 / double-click", "Rename the node (a Compound: double-click opens it)", A,
             false},
            {"graph.delete", "Graph", "Delete", "Delete the selected nodes or link", M | A, false},
            {"graph.cut", "Graph", "Alt+Shift+drag", "Cut every connection crossed", M, false},
            {"graph.copy", "Graph", "Ctrl+C / Ctrl+V", "Copy / paste the selected nodes (their links between them too)",
             A, false},
            {"graph.select", "Graph", "Ctrl+click / Shift+click / drag",
             "Toggle / add a node to the selection; drag on empty space: select in a box", A, false},
            {"graph.navigate", "Graph", "Middle-drag / wheel", "Pan / zoom the graph", M | A, false},
            {"graph.menu", "Graph", "Right-click", "The node's or the graph's menu", M | A, false},
        };
    });
}

// One shared bit is enough for a row to be taken, and a row is taken once however many bits match.
// With Maya and the app both asked for, an M | A row therefore appears a single time. Asking for
// several hosts can return the same id twice, as "file.undo" does for the app and Blender. A mask
// of 0 matches nothing and gives an empty list.
std::vector<Shortcut> shortcutsFor(int32_t hosts) {
    std::vector<Shortcut> rows;
    for (const Shortcut& row : shortcutTable())
        if (row.hosts & hosts) rows.push_back(row);
    return rows;
}

// Ask for one host at a time. With several, the first matching row wins: "file.undo" for the app
// and Blender together gives the app's "Ctrl+Z / Ctrl+Y", as that row stands higher.
std::string shortcutKeys(const std::string& id, int32_t hosts) {
    for (const Shortcut& row : shortcutTable())
        if (row.id == id && (row.hosts & hosts)) return row.keys;
    // An unknown id and an id the host has no row for look the same to the caller: "file.undo" for
    // Maya ends here too.
    return std::string();
}

}  // namespace quorvane
