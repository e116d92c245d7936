/*
 * Looks up the built-in curves type by name and checks the defaults that its enum, boolean and
 * byte parameters report, along with the null answers for unknown, empty and null input.
 */
#include <ai.h>
#include <aistandin/universe.h>

#include <gtest/gtest.h>

namespace {

TEST(AiEntryLookUp, FindsBuiltInTypesAndTheirDefaults) {
    aistandin::reset();
    const AtNodeEntry* curves = AiNodeEntryLookUp(AtString("curves"));
    ASSERT_NE(curves, nullptr);
    EXPECT_STREQ(aistandin::entryName(curves), "curves");
    EXPECT_EQ(AiNodeEntryLookUp(AtString("no_such_type")), nullptr);
    EXPECT_EQ(AiNodeEntryLookUp(AtString()), nullptr);

    const AtParamEntry* mode = AiNodeEntryLookUpParameter(curves, AtString("mode"));
    ASSERT_EQ(AiParamGetType(mode), AI_TYPE_ENUM);
    // An enum's default is stored as its index, so INT() reads 0 here, while index 1 is the second
    // word.
    EXPECT_EQ(AiParamGetDefault(mode)->INT(), 0);
    EXPECT_STREQ(AiEnumGetString(AiParamGetEnum(mode), 1), "thick");
    const AtParamEntry* opaque = AiNodeEntryLookUpParameter(curves, AtString("opaque"));
    EXPECT_TRUE(AiParamGetDefault(opaque)->BOOL());
    const AtParamEntry* visibility = AiNodeEntryLookUpParameter(curves, AtString("visibility"));
    EXPECT_EQ(AiParamGetDefault(visibility)->BYTE(), 255);
    EXPECT_EQ(AiParamGetDefault(nullptr), nullptr);
}

}  // namespace
