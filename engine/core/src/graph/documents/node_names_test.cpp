/*
 * Checks that the reverse lookup in NodeNames, from an id to its first name, stays right through
 * each kind of change. The expected answer comes from searchedNameOf, a plain search that does not
 * depend on the reverse index. One test runs a fixed list of steps on one object, each building on
 * the last, and the other makes thousands of random changes beside an ordinary map.
 */
#include <quorvane/graph/graph_document.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
namespace node_names_testing {

// What every name lookup of a document answers after each kind of change:
// the id's first name in name order, as a search of every name gives it.
std::string searchedNameOf(const NodeNames& names, uint32_t id) {
    // Relies on the names being iterated in name order, so the first match is the id's smallest
    // name.
    for (const auto& entry : names)
        if (entry.second == id) return entry.first;
    return std::string();
}

TEST(NodeNames, EachIdsFirstNameFollowsEveryChange) {
    struct Step {
        const char* what;
        std::function<void(NodeNames&)> change;
    };
    // The order matters, as each step starts from the names the previous one left: "alias" must
    // belong to id 2 before it can move to 3, and "noise" must be gone before erasing it returns
    // 0.
    const std::vector<Step> steps{
        {"add", [](NodeNames& n) { EXPECT_TRUE(n.add("noise", 2)); }},
        {"add a taken name", [](NodeNames& n) { EXPECT_FALSE(n.add("noise", 5)); }},
        {"a second name, before the first", [](NodeNames& n) { n.set("alias", 2); }},
        {"a second name, after the first", [](NodeNames& n) { n.set("zeta", 2); }},
        {"a name moved to another id", [](NodeNames& n) { n.set("alias", 3); }},
        {"the same name set again", [](NodeNames& n) { n.set("alias", 3); }},
        {"erase a first name", [](NodeNames& n) { EXPECT_EQ(n.erase("noise"), 1u); }},
        {"erase what is not there", [](NodeNames& n) { EXPECT_EQ(n.erase("noise"), 0u); }},
        {"rename", [](NodeNames& n) {
             n.erase("zeta");
             n.set("beta", 2);
         }},
        {"erase an id's last name", [](NodeNames& n) { n.erase("alias"); }},
        {"copy", [](NodeNames& n) { n = NodeNames(n); }},
        {"clear", [](NodeNames& n) { n.clear(); }},
        {"a list", [](NodeNames& n) { n = {{"b", 1}, {"a", 1}, {"c", 2}}; }},
    };
    NodeNames names{{"src", 1}};
    for (const Step& step : steps) {
        step.change(names);
        // Ids without a name are asked about too; both sides must then give an empty string.
        for (uint32_t id = 0; id <= 5; ++id)
            EXPECT_EQ(names.firstNameOf(id), searchedNameOf(names, id)) << "after " << step.what << ", id " << id;
    }
    // The last step listed "b" before "a" for id 1, yet the answer follows name order and not the
    // order of adding.
    EXPECT_EQ(names.firstNameOf(1), "a");
    GraphDocument document;
    document.names = names;
    EXPECT_EQ(document.nodeName(2), "c");
    EXPECT_EQ(document.nodeName(9), "");
    EXPECT_EQ(document.nodeId("b"), 1u);
}

// Random changes of every kind, each held against a plain map of the same
// names: after each, every id's first name is the search's, and the names
// are the map's. Copies, moves (the moved-from names used again) and lists
// are among them.
TEST(NodeNames, RandomChangesKeepEachIdsFirstNameAsASearchGivesIt) {
    // A fixed seed, so a failing step number can be reached again.
    std::mt19937 random(7);
    const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    // The letter repeats every seven numbers, so name order differs from number order: 7 gives
    // "a7", 8 gives "b8" and 14 gives "a14", which sorts before "a7".
    const auto nameOf = [](uint32_t k) { return std::string(1, static_cast<char>('a' + k % 7)) + std::to_string(k); };
    NodeNames names;
    std::map<std::string, uint32_t> plain;
    NodeNames spare;
    for (int step = 0; step < 20000; ++step) {
        // With 24 names for 6 ids, taken names and ids with several names come up often.
        const std::string name = nameOf(pick(24));
        const uint32_t id = pick(6);
        const uint32_t kind = pick(100);
        std::string what;
        if (kind < 35) {
            what = "set";
            names.set(name, id);
            plain[name] = id;
        } else if (kind < 60) {
            what = "add";
            EXPECT_EQ(names.add(name, id), plain.emplace(name, id).second);
        } else if (kind < 85) {
            what = "erase";
            EXPECT_EQ(names.erase(name), plain.erase(name));
        } else if (kind < 88) {
            what = "copy over a spare, then back";
            spare = names;
            names = spare;
        } else if (kind < 91) {
            what = "move out and back";
            NodeNames moved(std::move(names));
            names = std::move(moved);
        } else if (kind < 93) {
            what = "move out, the moved-from used again";
            spare = std::move(names);
            names.set(name, id);
            // Size 1 shows that the move left nothing behind. The names then come back from spare,
            // so plain needs no change.
            EXPECT_EQ(names.size(), 1u);
            names = std::move(spare);
        } else if (kind < 95) {
            what = "a moved-from spare copied in";
            NodeNames gone(std::move(spare));
            spare.set(name, id);
            names = spare;
            // names now holds just the one entry set on the moved-from object, and plain is
            // replaced to match.
            plain = {{name, id}};
        } else if (kind < 96) {
            what = "clear";
            names.clear();
            plain.clear();
        } else {
            what = "self assignment";
            const NodeNames& same = names;
            // Assigning through a const reference selects copy assignment, with the object as its
            // own source; the names must survive it.
            names = same;
        }
        ASSERT_EQ(names.byName(), plain) << "step " << step << ", " << what;
        // Id 6 is never picked above, so it checks an id that has had no name at all.
        for (uint32_t each = 0; each <= 6; ++each)
            ASSERT_EQ(names.firstNameOf(each), searchedNameOf(names, each))
                << "step " << step << ", " << what << ", id " << each;
    }
}

}  // namespace node_names_testing
}  // namespace quorvane
