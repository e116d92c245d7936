#pragma once

// The keyboard and mouse shortcuts of every host, in one table.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

// Host bits of a shortcut row.
constexpr int32_t kShortcutMaya = 1;
constexpr int32_t kShortcutApp = 2;
constexpr int32_t kShortcutBlender = 4;

struct Shortcut {
    std::string id;          // dotted action id, such as "brush.radius"
    std::string context;     // the group it is shown under: File, Modes, Brush, Viewport, Graph
    std::string keys;        // as shown to the user
    std::string action;      // as shown to the user
    int32_t hosts = 0;       // host bits
    bool hotkeySet = false;  // bound in the Maya plug-in's own hotkey set
};

// Every row, in display order; built once, never changed.
const std::vector<Shortcut>& shortcutTable();

// Copies of the rows sharing a host bit with hosts, in table order.
std::vector<Shortcut> shortcutsFor(int32_t hosts);

// The keys of the first row with this id for one of the hosts; empty when none.
std::string shortcutKeys(const std::string& id, int32_t hosts);

}  // namespace quorvane
