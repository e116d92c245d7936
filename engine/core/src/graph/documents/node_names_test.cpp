#include <quorvane/graph/graph_document.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane {
namespace node_names_testing {

// What every name lookup of a document answers after each kind of change:
// the id's first name in name order, as a search of every name gives it.
std::string searchedNameOf(const NodeNames& names, uint32_t id) {
    for (const auto& entry : names)
        if (entry.second == id) return entry.first;
    return std::string();
}

TEST(NodeNames, EachIdsFirstNameFollowsEveryChange) {
    struct Step {
        const char* what;
        std::function<void(NodeNames&)> change;
    };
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
        for (uint32_t id = 0; id <= 5; ++id)
            EXPECT_EQ(names.firstNameOf(id), searchedNameOf(names, id)) << "after " << step.what << ", id " << id;
    }
    EXPECT_EQ(names.firstNameOf(1), "a");
    GraphDocument document;
    document.names = names;
    EXPECT_EQ(document.nodeName(2), "c");
    EXPECT_EQ(document.nodeName(9), "");
    EXPECT_EQ(document.nodeId("b"), 1u);
}

}  // namespace node_names_testing
}  // namespace quorvane
