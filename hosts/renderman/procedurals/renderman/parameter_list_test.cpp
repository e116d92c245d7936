// The parameter list: bare names, exact names, the data string under the
// named parameters, and lists a renderer should not send.

#include "curves_cache.h"
#include "parameter_list.h"
#include "test_parameters.h"

#include <ristandin/recorder.h>

#include <gtest/gtest.h>

namespace quorvane::renderman {
namespace {

using test::ParameterList;

// Flattens the data to one string, so a single comparison covers the fields in the cache key and a
// failure prints both sides. The debug flag is appended separately, so a difference in it shows
// whatever the key holds.
std::string describe(const ProceduralData& data) { return curvesCacheKey(data).text + (data.debug ? "|debug" : "|"); }

// Runs a list through the parser and describes the result, ready to compare with the description
// of a hand-filled ProceduralData.
std::string parsed(const ParameterList& list) {
    return describe(parseParameterList(list.count(), list.tokens(), list.values()));
}

// Several tests expect an exact number of messages, so the shared recorder must start empty for
// each of them.
class ParameterListTest : public ::testing::Test {
protected:
    void SetUp() override { ristandin::reset(); }
    void TearDown() override { ristandin::reset(); }
};

TEST_F(ParameterListTest, TheBareNameIsAfterTheLastSpaceOrTab) {
    EXPECT_EQ(bareParameterName("constant string filename"), "filename");
    EXPECT_EQ(bareParameterName("filename"), "filename");
    EXPECT_EQ(bareParameterName("uniform float\tframe"), "frame");
    // A trailing space leaves nothing after it, and the empty name matches no field.
    EXPECT_EQ(bareParameterName("frame "), "");
    EXPECT_EQ(bareParameterName(nullptr), "");
}

// The frame stands before the data string in the list and still wins with 7 over 5, because the
// parser reads data strings in a first pass and named parameters in a second. The density, given
// only in the data string, survives.
TEST_F(ParameterListTest, NamedParametersOverTheDataString) {
    ProceduralData expected;
    expected.frame = 7.0f;
    expected.density = 0.5f;
    EXPECT_EQ(parsed(ParameterList().number("frame", 7.0f).text("constant string data", "-frame 5 -density 0.5")),
              describe(expected));
    EXPECT_TRUE(ristandin::messages().empty());
}

// Tokens are given both bare and with a declaration. The tab in the frame's token separates words
// just as a space does, so its type is still read as "float". Any int but zero sets debug, here 2.
TEST_F(ParameterListTest, EveryFieldHasItsExactName) {
    ProceduralData expected;
    expected.fileName = "a.groom";
    expected.searchPaths = "x;y";
    expected.name = "n";
    expected.frame = 3.5f;
    expected.fps = 30.0f;
    expected.density = 0.25f;
    expected.widthScale = 2.0f;
    expected.lengthScale = 0.5f;
    expected.motionStart = -0.25f;
    expected.motionEnd = 0.25f;
    expected.motionKeys = 5;
    expected.debug = true;
    EXPECT_EQ(parsed(ParameterList()
                         .text("constant string filename", "a.groom")
                         .text("string searchPaths", "x;y")
                         .text("name", "n")
                         .number("uniform float\tframe", 3.5f)
                         .number("fps", 30.0f)
                         .number("density", 0.25f)
                         .number("widthScale", 2.0f)
                         .number("lengthScale", 0.5f)
                         .number("motionStart", -0.25f)
                         .number("motionEnd", 0.25f)
                         .whole("int motionKeys", 5)
                         .whole("debug", 2)),
              describe(expected));
}

// Only a trailing "[1]" is taken off a declared type, so "float[2]" does not count as "float", nor
// does "color". A storage class such as "uniform" plays no part, since the type is the word just
// before the name.
TEST_F(ParameterListTest, ADeclaredTypeThatDoesNotFitItsFieldIsIgnoredWithOneWarning) {
    // The value is stored as the declaration says; read as the field's type
    // a float or an int would be taken for a text pointer.
    const struct {
        const char* token;
        const char* expected;  // the type the field takes
        bool number;           // the value stored is a float, else an int
    } table[] = {
        {"float filename", "a string", true},   {"constant float data", "a string", true},
        {"int name", "a string", false},        {"uniform int searchPaths", "a string", false},
        {"string frame", "a float", false},     {"int widthScale", "a float", false},
        {"float motionKeys", "an int", true},   {"constant float debug", "an int", true},
        {"float[2] density", "a float", true},  {"color motionEnd", "a float", true},
        {"int[2] motionKeys", "an int", false}, {"integer frame", "a float", false},
        {"float[1] debug", "an int", true},     {"string[1] fps", "a float", false},
    };
    for (const auto& c : table) {
        // Without this the warnings of earlier rows would add up and the count of one would fail
        // from the second row on.
        ristandin::reset();
        ParameterList list;
        if (c.number)
            list.number(c.token, 1.5f);
        else
            list.whole(c.token, 12345);
        // A refused value is not converted or partly used: the field keeps its default.
        EXPECT_EQ(parsed(list), describe(ProceduralData())) << c.token;
        // A mistyped "data" also warns just once, because the second pass has no field of that
        // name and so does not check its type again.
        ASSERT_EQ(ristandin::messages().size(), 1u) << c.token;
        // The warning quotes the token in full, declaration included, so the user can find it in
        // the scene.
        EXPECT_EQ(ristandin::messages()[0].text, std::string("[quorvane] procedural parameters: '") + c.token +
                                                     "' is not " + c.expected + " (ignored)");
    }
}

// The array suffix is removed before the type word is compared, so "integer[1]" is accepted as
// well. The named frame of 3.5 must also replace the 9 from the data string, which shows that both
// were read.
TEST_F(ParameterListTest, IntegerAndArraysOfOneAreTheFieldsOwnTypes) {
    // RenderMan spells int "integer" too, and an array of one element holds
    // the one value its field reads.
    ProceduralData expected;
    expected.fileName = "a.groom";
    expected.frame = 3.5f;
    expected.density = 0.25f;
    expected.motionStart = -0.5f;
    expected.motionEnd = 0.5f;
    expected.motionKeys = 4;
    expected.debug = true;
    std::string text = "-frame 9";
    ParameterList list;
    list.text("constant string[1] data", text.c_str())
        .text("string[1] filename", "a.groom")
        .number("float[1] frame", 3.5f)
        .number("uniform float[1] density", 0.25f)
        .number("constant float motionStart", -0.5f)
        .number("float[1] motionEnd", 0.5f)
        .whole("int[1] motionKeys", 4)
        .whole("constant integer debug", 1);
    EXPECT_EQ(parsed(list), describe(expected));
    ParameterList wholes;
    wholes.whole("integer motionKeys", 6).whole("integer[1] debug", 0);
    // Read without describe, so that the two fields are checked by themselves.
    const ProceduralData read = parseParameterList(wholes.count(), wholes.tokens(), wholes.values());
    EXPECT_EQ(read.motionKeys, 6);
    EXPECT_FALSE(read.debug);
    EXPECT_TRUE(ristandin::messages().empty());
}

// Each parameter is judged alone. The mistyped filename and frame are skipped with a warning each,
// and the well-typed ones after them still set their fields.
TEST_F(ParameterListTest, AMistypedParameterLeavesTheOthersRead) {
    ProceduralData expected;
    expected.fileName = "a.groom";
    expected.frame = 2.0f;
    EXPECT_EQ(parsed(ParameterList()
                         .number("float filename", 3.0f)
                         .text("string filename", "a.groom")
                         .whole("int frame", 9)
                         .number("float frame", 2.0f)),
              describe(expected));
    EXPECT_EQ(ristandin::messages().size(), 2u);
}

// Names are compared with their exact case. A name that matches no field falls through without a
// warning, unlike a known name with the wrong type. The data string's own spelling "-widthscale"
// is therefore not accepted as a parameter name.
TEST_F(ParameterListTest, NamesOfAnotherCaseAreIgnoredSilently) {
    EXPECT_EQ(parsed(ParameterList().number("Frame", 3.0f).number("widthscale", 2.0f).text("FileName", "x")),
              describe(ProceduralData()));
    EXPECT_TRUE(ristandin::messages().empty());
}

// A null text is a real value that reads as empty, so it replaces the file name and name set by
// the data string. A null data text has nothing to parse and leaves the frame at 2.
TEST_F(ParameterListTest, NullTextsGiveEmptyTextsAndNullDataIsSkipped) {
    ProceduralData expected;
    expected.frame = 2.0f;
    EXPECT_EQ(parsed(ParameterList()
                         .text("data", "-filename a.groom -name n -frame 2")
                         .text("filename", nullptr)
                         .text("name", nullptr)
                         .text("data", nullptr)),
              describe(expected));
}

// Negative numbers count as on, since only zero means off. In the second list the zero overrides
// the "-debug" of the data string, so a named parameter can also take a flag back.
TEST_F(ParameterListTest, DebugTakesAnyIntAndZeroTurnsItOff) {
    ParameterList on;
    on.whole("debug", -1);
    EXPECT_TRUE(parseParameterList(on.count(), on.tokens(), on.values()).debug);
    ParameterList off;
    off.text("data", "-debug").whole("debug", 0);
    EXPECT_FALSE(parseParameterList(off.count(), off.tokens(), off.values()).debug);
}

TEST_F(ParameterListTest, TheDataStringsWarningsComeThrough) {
    // The parsed result is ignored here: the test is about the message alone. The flag is the last
    // word, so no value follows it.
    parsed(ParameterList().text("data", "-frame"));
    ASSERT_EQ(ristandin::messages().size(), 1u);
    EXPECT_EQ(ristandin::messages()[0].text, "[quorvane] procedural data: -frame has no value (ignored)");
}

TEST_F(ParameterListTest, MissingTokensValuesAndCountsGiveTheDefaults) {
    float seven = 7.0f;
    // A null token or a null value pointer skips that one entry. This differs from a pointer to a
    // null text, which sets its field to empty.
    EXPECT_EQ(parsed(ParameterList().raw(nullptr, &seven).raw("frame", nullptr)), describe(ProceduralData()));
    ParameterList one;
    // This list is valid and would set the frame to 7, so getting the defaults below can only come
    // from the bad count or the null array.
    one.number("frame", 7.0f);
    const std::string defaults = describe(ProceduralData());
    EXPECT_EQ(describe(parseParameterList(0, one.tokens(), one.values())), defaults);
    EXPECT_EQ(describe(parseParameterList(-1, one.tokens(), one.values())), defaults);
    EXPECT_EQ(describe(parseParameterList(1, nullptr, one.values())), defaults);
    EXPECT_EQ(describe(parseParameterList(1, one.tokens(), nullptr)), defaults);
}

}  // namespace
}  // namespace quorvane::renderman
