// optionVar's read forms through MGlobal::executeCommand.

#include <maya/MGlobal.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

// Checks optionVar -exists and -query against variables set through MGlobal, first missing, then a
// number, then text.
TEST(OptionVarCommand, ExistsAndQueryReadTheStoredVariables) {
    mayastandin::reset();
    // Starts at -1 so that the 0 expected next must have been written by the command.
    int answer = -1;
    ASSERT_TRUE(MGlobal::executeCommand("optionVar -exists someSwitch", answer, false, false));
    EXPECT_EQ(answer, 0);
    ASSERT_TRUE(MGlobal::executeCommand("optionVar -query someSwitch", answer, false, false));
    EXPECT_EQ(answer, 0);
    MGlobal::setOptionVarValue("someSwitch", 7);
    ASSERT_TRUE(MGlobal::executeCommand("optionVar -exists someSwitch", answer, false, false));
    EXPECT_EQ(answer, 1);
    ASSERT_TRUE(MGlobal::executeCommand("optionVar -query someSwitch", answer, false, false));
    EXPECT_EQ(answer, 7);
    MGlobal::setOptionVarValue("someText", MString("12"));
    ASSERT_TRUE(MGlobal::executeCommand("optionVar -q someText", answer, false, false));
    // The query answers with text, which the int overload of executeCommand parses.
    EXPECT_EQ(answer, 12);
    // Fails on the unknown flag; the line after it fails on the word count.
    EXPECT_FALSE(MGlobal::executeCommand("optionVar -remove someSwitch"));
    EXPECT_FALSE(MGlobal::executeCommand("optionVar -exists"));
    mayastandin::reset();
}
