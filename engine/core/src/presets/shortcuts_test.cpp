/*
 * Pins down the shortcut table through its two lookups: how many rows a host gets, in what order,
 * and that ids and flags keep the rules the lookups depend on.
 */
#include <quorvane/presets/shortcuts.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {
namespace {

TEST(Shortcuts, EachHostSeesItsRowsInTableOrder) {
    // The single-host counts add up to 77, more than the 47 rows, because a shared row counts once
    // per host. A new M | A row would raise the counts for 1, 2 and 7 and the table size below.
    const std::vector<std::pair<int32_t, std::size_t>> cases = {{1, 23}, {2, 41}, {4, 13}, {7, 47}, {0, 0}};
    for (const auto& [hosts, count] : cases) EXPECT_EQ(shortcutsFor(hosts).size(), count) << "hosts " << hosts;
    EXPECT_EQ(shortcutTable().size(), 47u);

    const std::vector<Shortcut> maya = shortcutsFor(kShortcutMaya);
    EXPECT_EQ(maya.front().id, "brush.radius");
    EXPECT_EQ(maya.back().id, "graph.menu");
    EXPECT_EQ(shortcutTable().front().id, "file.open");
}

// This is what makes shortcutKeys unambiguous when it is asked about one host.
TEST(Shortcuts, NoIdRepeatsWithinOneHost) {
    for (const int32_t host : {kShortcutMaya, kShortcutApp, kShortcutBlender}) {
        std::set<std::string> ids;
        for (const Shortcut& row : shortcutsFor(host)) EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
}

TEST(Shortcuts, KeysDifferPerHostWhereIdsAreShared) {
    EXPECT_EQ(shortcutKeys("brush.menu", kShortcutBlender), "Y");
    EXPECT_EQ(shortcutKeys("brush.menu", kShortcutMaya), "Y + click");
    EXPECT_EQ(shortcutKeys("file.undo", kShortcutMaya), "");
    EXPECT_EQ(shortcutKeys("file.undo", kShortcutBlender), "Ctrl+Z / Ctrl+Shift+Z");
    EXPECT_EQ(shortcutKeys("file.undo", kShortcutApp), "Ctrl+Z / Ctrl+Y");
    EXPECT_EQ(shortcutKeys("brush.leave", kShortcutBlender), "Esc / right-click");
    EXPECT_EQ(shortcutKeys("no.such", 7), "");
}

TEST(Shortcuts, HotkeySetRowsAreTheMayaBindings) {
    std::vector<std::string> ids;
    for (const Shortcut& row : shortcutTable())
        if (row.hotkeySet) ids.push_back(row.id);
    // Compared as a list, so moving flagged rows past one another fails here as well as adding
    // one.
    EXPECT_EQ(ids, (std::vector<std::string>{"brush.radius", "brush.strength", "brush.level", "brush.symmetry",
                                             "brush.menu", "display.guides"}));
    for (const Shortcut& row : shortcutTable())
        if (row.hotkeySet) EXPECT_TRUE(row.hosts & kShortcutMaya) << row.id;
}

}  // namespace
}  // namespace quorvane
