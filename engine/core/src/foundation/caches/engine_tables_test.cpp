/*
 * Holds the shared texts, the brush setting lists and the per-thread lists to exact values. The
 * texts and setting names are spelled out again here, so a change to a table fails until this test
 * is changed with it.
 */
#include <quorvane/foundation/engine_tables.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace quorvane {
namespace {

TEST(EngineTables, ConstantTexts) {
    EXPECT_EQ(libraryNodeTypePrefix, "node:");
    EXPECT_EQ(floatArrayPlaceholderPrefix, "@quorvane.floats:");
    EXPECT_EQ(floatArrayPlaceholderPrefix.size(), 17u);
    EXPECT_EQ(quotedFloatArrayPlaceholderPrefix, "\"@quorvane.floats:");
    // One more than the 17 of the unquoted prefix, for the opening quote.
    EXPECT_EQ(quotedFloatArrayPlaceholderPrefix.size(), 18u);
    EXPECT_EQ(compoundInputPrefix, "__input:");
    EXPECT_EQ(repeatIterationName, "iteration");
}

TEST(EngineTables, BrushSettingLists) {
    const std::string withProfile[] = {"radius",   "strength",     "falloff",  "falloffProfile", "strengthProfile",
                                       "symmetry", "selectedOnly", "pressure", "collide",        "frontFacingOnly"};
    ASSERT_EQ(brushSettingNames.size(), 10u);
    EXPECT_TRUE(std::equal(brushSettingNames.begin(), brushSettingNames.end(), std::begin(withProfile)));

    // The second list is the first without "strengthProfile", order kept:
    // "slide" starts from it and has no strength profile, "comb" has one.
    ASSERT_EQ(brushSettingNamesWithoutStrengthProfile.size(), 9u);
    // `j` moves only past names that are compared, so after the skipped name at index 4 the lists
    // are one apart: "symmetry" is at 5 in the first and at 4 in the second.
    std::size_t j = 0;
    for (std::string_view name : brushSettingNames) {
        if (name == "strengthProfile") continue;
        EXPECT_EQ(brushSettingNamesWithoutStrengthProfile[j++], name);
    }
    EXPECT_EQ(std::count(brushSettingNamesWithoutStrengthProfile.begin(), brushSettingNamesWithoutStrengthProfile.end(),
                         "strengthProfile"),
              0);
}

TEST(EngineTables, ReferenceListsArePerThread) {
    referenceChain().push_back("/a.groom");
    groomsBeingLoaded().push_back("/b.groom");
    // Starts at a size other than the expected 0, so the checks pass only if the thread really
    // wrote what it saw.
    std::size_t otherChain = 99;
    std::size_t otherLoading = 99;
    std::thread other([&] {
        otherChain = referenceChain().size();
        otherLoading = groomsBeingLoaded().size();
        referenceChain().push_back("/other.groom");
    });
    other.join();
    EXPECT_EQ(otherChain, 0u);
    EXPECT_EQ(otherLoading, 0u);
    EXPECT_EQ(referenceChain(), std::vector<std::string>{"/a.groom"});
    EXPECT_EQ(groomsBeingLoaded(), std::vector<std::string>{"/b.groom"});
    EXPECT_NE(static_cast<void*>(&referenceChain()), static_cast<void*>(&groomsBeingLoaded()));
    // The lists live as long as this thread, so entries left here would reach later tests run on
    // it.
    referenceChain().clear();
    groomsBeingLoaded().clear();
}

}  // namespace
}  // namespace quorvane
