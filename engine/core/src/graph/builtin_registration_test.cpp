/*
 * Pins the table of built-in node types from three sides: fixed positions and unique names,
 * agreement with the add-node menu, and the names a filled registry holds. Moving or adding a row
 * therefore means changing the menu order, and possibly the indices here, along with it.
 */
#include <quorvane/graph/builtin_registration.h>

#include <quorvane/graph/node_catalog.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(BuiltinRegistration, SixtyEightTypesInTheirFixedOrder) {
    const auto& types = builtinNodeTypes();
    EXPECT_EQ(std::string(types.front().type), "Scalp");
    EXPECT_EQ(std::string(types[7].type), "Cull");
    EXPECT_EQ(std::string(types[7].category), "grow");
    EXPECT_EQ(std::string(types[12].type), "Flow");
    EXPECT_EQ(std::string(types[57].type), "Value");
    EXPECT_EQ(std::string(types[57].category), "utility");
    EXPECT_EQ(std::string(types.back().type), "Cards");
    EXPECT_EQ(std::string(types.back().category), "games");
    std::set<std::string> names;
    for (const BuiltinNodeType& type : types) names.insert(type.type);
    // The set drops repeats, so a name used twice would leave it smaller than the table.
    EXPECT_EQ(names.size(), kBuiltinNodeTypeCount);
}

TEST(BuiltinRegistration, OrderAndCategoriesAgreeWithTheAddNodeMenu) {
    // The menu lists the same types in the same order, with ImportCurves
    // (registered apart) among the sources; categories run in menu order.
    std::vector<std::string> menu;
    for (const std::string& name : nodeMenuOrder())
        if (name != "ImportCurves") menu.push_back(name);
    std::vector<std::string> registered;
    // Starts below any valid index, so the first category may be 0; after that equal or rising
    // indices pass and a step back fails.
    int lastCategory = -1;
    for (const BuiltinNodeType& type : builtinNodeTypes()) {
        registered.push_back(type.type);
        const int category = nodeCategoryIndex(type.category);
        EXPECT_LT(category, static_cast<int>(nodeCategories().size())) << type.type;
        EXPECT_GE(category, lastCategory) << type.type;
        lastCategory = category;
    }
    EXPECT_EQ(registered, menu);
}

// Checked one way only: a row whose family is switched off registers nothing, so a built-in type
// may rightly be absent from the registry.
TEST(BuiltinRegistration, RegistersOnlyBuiltinTypes) {
    OperatorRegistry registry;
    registerBuiltinOperators(registry);
    std::set<std::string> builtin;
    for (const BuiltinNodeType& type : builtinNodeTypes()) builtin.insert(type.type);
    for (const std::string& name : registry.typeNames()) EXPECT_TRUE(builtin.count(name)) << name;
}

}  // namespace
}  // namespace quorvane
