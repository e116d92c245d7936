/*
 * Checks which folders node files are looked for in, in what order, and which file wins when two
 * share an id. Each test runs in a child that first clears the variables involved, then sets them
 * step by step and gathers mismatches into one string, which is empty when all is well.
 */
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>

#include "node_folder_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

// The folders come from the environment, which only children set.

namespace quorvane {
namespace {

using testing::runChildCheck;

// The brackets make an empty or untrimmed entry visible: "a" and "" would give "[a][]".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += "[" + part + "]";
    return text;
}

// Answers empty on a match, so results can be appended and one run reports several mismatches.
std::string expect(const std::string& what, const std::string& got, const std::string& want) {
    return got == want ? std::string() : what + ": got " + got + ", want " + want;
}

void clearNodeVariables() {
    unsetenv("QUORVANE_NODE_PATH");
    unsetenv("QUORVANE_USER_NODES");
    unsetenv("HOME");
    unsetenv("USERPROFILE");
}

TEST(NodeFolders, UserFolderFromTheVariableOrTheProfile) {
    QV_EXPECT_IN_CHILD([] {
        clearNodeVariables();
        std::string problems = expect("nothing set", nodeUserDir(), "");
        setenv("HOME", "", 1);
        problems += expect("empty profile", nodeUserDir(), "");
        setenv("HOME", "C:\\Users\\artist", 1);
        // The profile's backslashes come back as slashes.
        problems += expect("profile", nodeUserDir(), "C:/Users/artist/Documents/Quorvane/nodes");
        setenv("QUORVANE_USER_NODES", "", 1);
        problems += expect("empty variable", nodeUserDir(), "C:/Users/artist/Documents/Quorvane/nodes");
        setenv("QUORVANE_USER_NODES", "D:\\mine\\nodes", 1);
        // A folder named by the variable is returned as written: no slash conversion and nothing
        // appended.
        problems += expect("variable", nodeUserDir(), "D:\\mine\\nodes");
        return problems;
    });
}

TEST(NodeFolders, SearchOrderIsPathThenUserThenShipped) {
    QV_EXPECT_IN_CHILD([] {
        clearNodeVariables();
        std::string problems = expect("nothing", joined(nodeSearchDirs()), "");
        // Cut at semicolons this gives "a", " ", "b" and ""; the pieces that are blank after
        // trimming are dropped, leaving a and b.
        setenv("QUORVANE_NODE_PATH", "a; ;b;", 1);
        setenv("QUORVANE_USER_NODES", "u", 1);
        setShippedNodeDir("s");
        problems += expect("all", joined(nodeSearchDirs()), "[a][b][u][s]");
        problems += expect("shipped", shippedNodeDir(), "s");
        setenv("QUORVANE_NODE_PATH", "\t x \r\n;u", 1);
        // A folder named both in the path and as the user's is listed twice; the list is not made
        // unique.
        problems += expect("trimmed, twice", joined(nodeSearchDirs()), "[x][u][u][s]");
        setenv("QUORVANE_NODE_PATH", ";;;", 1);
        setShippedNodeDir("");
        problems += expect("semicolons only", joined(nodeSearchDirs()), "[u]");
        setenv("QUORVANE_NODE_PATH", "p:q", 1);
        problems += expect("colon is no separator", joined(nodeSearchDirs()), "[p:q][u]");
        return problems;
    });
}

TEST(NodeFolders, TheUsersFileOfAnIdHidesTheShippedOne) {
    QV_EXPECT_IN_CHILD([] {
        clearNodeVariables();
        const testing::ShippedNodeFolder user, shipped;
        // Each fixture sets itself as the shipped folder when built, so the choice is stated here
        // rather than left to the order of declaration.
        setShippedNodeDir(shipped.text());
        setenv("QUORVANE_USER_NODES", user.text().c_str(), 1);
        user.write("x.qvnode", testing::compoundNodeFile("t.x", 2));
        shipped.write("x.qvnode", testing::compoundNodeFile("t.x", 7));
        shipped.write("y.qvnode", testing::compoundNodeFile("t.y"));
        const std::vector<LibraryNodeInfo> entries = libraryEntries();
        // Three files hold two ids. For t.x the user's version 2 wins over the shipped version 7:
        // the search order decides, not the higher number.
        std::string problems = expect("count", std::to_string(entries.size()), "2");
        const std::optional<LibraryNodeInfo> x = findLibraryEntry("t.x");
        problems += expect("user's x", x ? std::to_string(x->version) : "none", "2");
        return problems;
    });
}

}  // namespace
}  // namespace quorvane
