// Every allocation a change of a document's node names makes is failed in
// turn: the names stay as they were and each id's first name still answers
// what a search of every name gives. Its own program, as it replaces the
// global operator new.

#include <quorvane/graph/node_names.h>

#include "allocation_through.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// The allocation numbered failAt (from 1) after arming fails; 0 disarms.
long failAt = 0;
long counted = 0;

void* allocate(std::size_t size) {
    if (failAt != 0 && ++counted == failAt) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

void* testAllocate(std::size_t size) { return allocate(size); }

namespace quorvane {
namespace {

std::string searchedNameOf(const NodeNames& names, uint32_t id) {
    for (const auto& entry : names)
        if (entry.second == id) return entry.first;
    return std::string();
}

// Each id's first name, then again after each name is erased in turn: a name
// the id side kept after the name side let it go (or missed) shows on the way.
void expectConsistent(NodeNames names, const std::string& what) {
    for (;;) {
        for (uint32_t id = 0; id <= 8; ++id)
            ASSERT_EQ(names.firstNameOf(id), searchedNameOf(names, id)) << what << ", id " << id;
        if (names.empty()) return;
        names.erase(names.begin()->first);
    }
}

TEST(NodeNamesAllocation, AFailedAllocationLeavesTheNamesAsTheyWere) {
    const NodeNames base{{"alpha", 1}, {"beta", 1}, {"gamma", 2}, {"delta", 3}};
    const NodeNames other{{"a", 4}, {"b", 4}, {"c", 5}, {"d", 1}, {"e", 6}};
    struct Case {
        const char* what;
        std::function<void(NodeNames&)> change;
    };
    const std::vector<Case> cases{
        {"set a new name on a named id", [](NodeNames& n) { n.set("aardvark-with-a-long-name", 1); }},
        {"set a new name on a new id", [](NodeNames& n) { n.set("zeta-with-a-long-name-too", 7); }},
        {"set a name onto another named id", [](NodeNames& n) { n.set("beta", 2); }},
        {"set a name onto a new id", [](NodeNames& n) { n.set("gamma", 8); }},
        {"add a new name", [](NodeNames& n) { n.add("epsilon-with-a-long-name", 3); }},
        {"add a name on a new id", [](NodeNames& n) { n.add("eta-with-a-long-name-here", 6); }},
        {"erase", [](NodeNames& n) { n.erase("alpha"); }},
        {"copy another over it", [&other](NodeNames& n) { n = other; }},
        {"a list over it",
         [](NodeNames& n) {
             n = {{"p-long-name-past-small", 2}, {"q", 7}};
         }},
        {"rename, the new name first",
         [](NodeNames& n) {
             n.set("omega-with-a-long-name", 3);
             n.erase("delta");
         }},
    };
    for (const Case& c : cases) {
        NodeNames expected = base;
        c.change(expected);
        bool succeeded = false;
        for (long at = 1; !succeeded && at < 10000; ++at) {
            NodeNames names = base;
            bool threw = false;
            counted = 0;
            failAt = at;
            try {
                c.change(names);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            failAt = 0;
            const std::string what = std::string(c.what) + ", allocation " + std::to_string(at);
            if (threw) {
                EXPECT_EQ(names.byName(), base.byName()) << what;
            }
            succeeded = !threw;
            if (succeeded) {
                EXPECT_EQ(names.byName(), expected.byName()) << what;
            }
            expectConsistent(names, what);
        }
        EXPECT_TRUE(succeeded) << c.what;
    }
}

}  // namespace
}  // namespace quorvane
