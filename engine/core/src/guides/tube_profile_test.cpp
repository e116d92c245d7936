/*
 * Pins down how a tube profile reads its section lists, how it is hashed and written as JSON, and
 * how JSON edits, smoothing and blending make new profiles. An edit goes as text through
 * applyTubeEdit, which gives back a changed profile or throws std::invalid_argument; editError
 * turns that exception into a string that can be compared. The messages in the table of broken
 * members are matched in full, so rewording one in the library means changing it here too. Each
 * test builds its own profiles and libraries, so the tests don't depend on their order.
 */
#include <quorvane/guides/tube.h>
#include <quorvane/guides/tube_edit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

TEST(TubeProfile, DefaultReadsAndFlags) {
    const TubeProfile tube;
    EXPECT_FLOAT_EQ(tube.widthAt(0.5f), 0.1f);
    EXPECT_EQ(tube.aspectAt(0.5f), 1.0f);
    EXPECT_EQ(tube.twistAt(0.5f), 0.0f);
    EXPECT_FALSE(tube.isShaped());
    EXPECT_FALSE(tube.isCustomised());
    EXPECT_TRUE(tube.isPlainRound());
    EXPECT_EQ(tubeShapeName(tube), "round");
}

TEST(TubeProfile, SectionSampling) {
    // Three sections sit at 0, 0.5 and 1, so 0.25 falls halfway between 0.2 and 0.1 and reads
    // 0.15.
    const std::vector<float> width = {0.2f, 0.1f, 0.0f};
    EXPECT_FLOAT_EQ(sampleSections(width, 0.25f, 0.1f), 0.15f);
    EXPECT_EQ(sampleSections(width, 1.0f, 0.1f), 0.0f);
    // Positions outside 0 to 1 read the nearest end, and NaN reads the first section.
    EXPECT_FLOAT_EQ(sampleSections(width, -3.0f, 0.1f), 0.2f);
    EXPECT_EQ(sampleSections(width, 7.0f, 0.1f), 0.0f);
    EXPECT_FLOAT_EQ(sampleSections(width, NAN, 0.1f), 0.2f);

    // A channel with no sections still has to give a usable value: the same ones a default profile
    // reads.
    TubeProfile empty;
    empty.width.clear();
    empty.aspect.clear();
    empty.twist.clear();
    EXPECT_FLOAT_EQ(empty.widthAt(0.3f), 0.1f);
    EXPECT_EQ(empty.aspectAt(0.3f), 1.0f);
    EXPECT_EQ(empty.twistAt(0.3f), 0.0f);
    EXPECT_EQ(empty.rollAt(0.3f), 0.0f);

    // The aspect is limited to 0.01 to 100 when it is read; the stored section keeps its 500.
    TubeProfile clamped;
    clamped.aspect = {0.001f};
    EXPECT_EQ(clamped.aspectAt(0), 0.01f);
    clamped.aspect = {500.0f};
    EXPECT_EQ(clamped.aspectAt(0), 100.0f);
    EXPECT_EQ(clamped.aspect[0], 500.0f);
}

TEST(TubeProfile, ShapedAndCustomised) {
    TubeProfile blade;
    blade.shape = TubeShape::Blade;
    EXPECT_TRUE(blade.isShaped());
    TubeProfile wide;
    wide.width = {0.3f, 0.3f};
    EXPECT_TRUE(wide.isCustomised());
    EXPECT_FALSE(wide.isShaped());
    // A NaN section must count as shaped, so that the profile isn't taken for a plain one.
    TubeProfile nanTwist;
    nanTwist.twist = {NAN};
    EXPECT_TRUE(nanTwist.isShaped());
}

TEST(TubeProfile, HashCoversShapeAndSectionsButNotRoll) {
    TubeProfile a;
    TubeProfile rolled = a;
    rolled.roll = {0.5f, 0.7f};
    EXPECT_EQ(a.hash(3), rolled.hash(3));

    // The same two numbers in swapped channels: a hash that merely mixed the values without regard
    // to order or channel would make these equal.
    TubeProfile first;
    first.width = {1};
    first.aspect = {2};
    TubeProfile second;
    second.width = {2};
    second.aspect = {1};
    EXPECT_NE(first.hash(0), second.hash(0));

    TubeProfile custom;
    custom.customShape = makeCustomTubeShape("leaf", {{0, 1}, {-1, -1}, {1, -1}}, true);
    EXPECT_NE(custom.hash(0), a.hash(0));
}

TEST(TubeProfile, JsonText) {
    // Floats are written with the digits of their double value, hence 0.10000000149011612 for
    // 0.1f. The default width has two equal sections, and both are written.
    EXPECT_EQ(tubeProfileToJson(TubeProfile{}, 1.0f),
              R"({"aspect":[1.0],"shape":"round","twist":[0.0],"width":[0.10000000149011612,0.10000000149011612]})");
    TubeProfile ribbon;
    ribbon.shape = TubeShape::Ribbon;
    ribbon.width = {0.5f};
    // The second argument scales the widths on the way out: 0.5 * 2 is written as 1.0.
    const std::string text = tubeProfileToJson(ribbon, 2.0f);
    EXPECT_NE(text.find(R"("width":[1.0])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("shape":"ribbon")"), std::string::npos) << text;

    TubeProfile broken;
    broken.width = {0.1f, INFINITY};
    EXPECT_THROW(tubeProfileToJson(broken, 1.0f), std::invalid_argument);
    // EXPECT_THROW checks the type alone, so a second call is needed to look at the message.
    try {
        tubeProfileToJson(broken, 1.0f);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "tube: the 'width' sections must be finite numbers");
    }
}

// Returns the message of a refused edit, or an empty string when the edit is accepted. Other
// exception types pass through and fail the test.
std::string editError(const std::string& text, const TubeShapeLibrary* library = nullptr) {
    try {
        applyTubeEdit(TubeProfile{}, text, 1.0f, 0, library);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

TEST(TubeEdit, MessagesOfBrokenMembers) {
    // Among the less obvious cases, 1e39 is a valid double but too large for a float, and 16.0 is
    // refused because the sample count must be written as an integer. 4294967298 is 2^32 + 2,
    // which would pass as 2 if it were cut to 32 bits before the range check.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1]", "tube: a JSON object"},
        {R"({"shape":"leaf"})", "tube shape 'leaf': one of round, ribbon, teardrop, blade"},
        {R"({"shape":3})", "tube shape '': one of round, ribbon, teardrop, blade"},
        {R"({"width":[0.2,-0.1]})", "tube width: 0 or more"},
        {R"({"width":[]})", "tube width: an empty list"},
        {R"({"width":"wide"})", "tube width: a number or a list of numbers"},
        {R"({"width":[0.1,"x"]})", "tube width: numbers only"},
        {R"({"width":[1e39]})", "tube width: not a number"},
        {R"({"aspect":0})", "tube aspect: above 0"},
        {R"({"scaleWidth":"2"})", "tube scaleWidth: a number, 0 or more"},
        {R"({"scaleWidth":-1})", "tube scaleWidth: a number, 0 or more"},
        {R"({"scaleWidth":1e39})", "tube scaleWidth: not a number"},
        {R"({"samples":16.0})", "tube samples: 2 to 1024"},
        {R"({"samples":1})", "tube samples: 2 to 1024"},
        {R"({"samples":1025})", "tube samples: 2 to 1024"},
        {R"({"samples":4294967298})", "tube samples: 2 to 1024"},
        {R"({"smooth":"all","passes":0})", "tube passes: 1 to 100"},
        {R"({"smooth":"Width"})", "tube smooth: width, aspect, twist or all"},
    };
    for (const auto& c : cases) EXPECT_EQ(editError(c.text), c.message) << c.text;
    // With a start position of 0, rfind matches only at the beginning, so this checks the prefix
    // and leaves the rest of the text open.
    EXPECT_EQ(editError("{").rfind("tube: ", 0), 0u);
    // The largest float's shortest text lies just past it and rounds to it.
    for (const char* text : {R"({"width":[3.4028235e38]})", R"({"scaleWidth":3.4028235e38})"})
        EXPECT_EQ(editError(text), "") << text;

    // Names from the library are listed after the built-in ones.
    TubeShapeLibrary library;
    library["a"] = makeCustomTubeShape("a", {{0, 1}, {-1, -1}, {1, -1}}, true);
    library["b"] = makeCustomTubeShape("b", {{0, 1}, {-1, -1}, {1, -1}}, false);
    EXPECT_EQ(editError(R"({"shape":"c"})", &library), "tube shape 'c': one of round, ribbon, teardrop, blade, a, b");
}

TEST(TubeEdit, AppliesMembers) {
    const TubeProfile base;
    const TubeProfile same = applyTubeEdit(base, "{}", 1.0f, 0);
    EXPECT_EQ(same.hash(0), base.hash(0));

    TubeShapeLibrary library;
    library["leaf"] = makeCustomTubeShape("leaf", {{0, 1}, {-1, -1}, {1, -1}}, true);
    const TubeProfile leaf = applyTubeEdit(base, R"({"shape":"leaf"})", 1.0f, 0, &library);
    // Compares pointers: the profile shares the library's shape object instead of holding a copy.
    EXPECT_EQ(leaf.customShape, library["leaf"]);
    // Choosing a built-in shape must also drop the custom one left from the earlier edit.
    const TubeProfile teardrop = applyTubeEdit(leaf, R"({"shape":"teardrop"})", 1.0f, 0, &library);
    EXPECT_EQ(teardrop.customShape, nullptr);
    EXPECT_EQ(teardrop.shape, TubeShape::Teardrop);

    // Widths in the text are divided by the scale, the reverse of tubeProfileToJson: 0.2 / 2 is
    // stored as 0.1. A single number becomes a list of one section.
    EXPECT_EQ(applyTubeEdit(base, R"({"width":0.2})", 2.0f, 0).width, std::vector<float>{0.1f});
    EXPECT_EQ(applyTubeEdit(base, R"({"twist":-3})", 1.0f, 0).twist, std::vector<float>{-3.0f});
    EXPECT_NO_THROW(applyTubeEdit(base, R"({"samples":2})", 1.0f, 0));
    EXPECT_NO_THROW(applyTubeEdit(base, R"({"samples":1024})", 1.0f, 0));
    // A pass count without "smooth" changes no widths.
    EXPECT_EQ(applyTubeEdit(base, R"({"passes":5})", 1.0f, 0).width, base.width);

    TubeProfile ramp;
    ramp.width = {0.1f, 0.3f};
    const TubeProfile resampled = applyTubeEdit(ramp, R"({"samples":3})", 1.0f, 0);
    ASSERT_EQ(resampled.width.size(), 3u);
    EXPECT_FLOAT_EQ(resampled.width[0], 0.1f);
    EXPECT_FLOAT_EQ(resampled.width[1], 0.2f);
    EXPECT_FLOAT_EQ(resampled.width[2], 0.3f);
}

TEST(TubeEdit, Smoothing) {
    TubeProfile bump;
    bump.width = {0.0f, 1.0f, 0.0f};
    // The neighbours of the middle section average 0, so one pass at strength 0.5 moves it from 1
    // halfway, to 0.5. The end sections stay put.
    const TubeProfile once = smoothTubeProfile(bump, kTubeWidth, 3, 1, 0.5f);
    EXPECT_EQ(once.width, (std::vector<float>{0.0f, 0.5f, 0.0f}));
    // A weight list whose length differs from the section count is ignored, giving the same result
    // as no list.
    const std::vector<float> wrongLength = {0.0f, 0.0f};
    EXPECT_EQ(smoothTubeProfile(bump, kTubeWidth, 3, 1, 0.5f, &wrongLength).width, once.width);
    // Weight 0 holds the middle section in place; the ends don't move whatever their weight.
    const std::vector<float> frozen = {1.0f, 0.0f, 1.0f};
    EXPECT_EQ(smoothTubeProfile(bump, kTubeWidth, 3, 1, 0.5f, &frozen).width, bump.width);
    const TubeProfile many = smoothTubeProfile(bump, kTubeAllChannels, 3, 20, 1.0f);
    EXPECT_EQ(many.width.front(), 0.0f);
    EXPECT_EQ(many.width.back(), 0.0f);
}

TEST(TubeEdit, Blending) {
    const TubeProfile round;
    // Eight equal samples are reduced to a single section.
    const TubeProfile blended = blendTubeProfiles({round, round}, {1.0f, 3.0f}, 8);
    EXPECT_EQ(blended.width.size(), 1u);
    EXPECT_FLOAT_EQ(blended.width[0], 0.1f);
    EXPECT_TRUE(blended.roll.empty());

    // Samples on a straight ramp are reduced as well, here to the two ends.
    TubeProfile linear;
    linear.width = {0.0f, 1.0f};
    const TubeProfile line = blendTubeProfiles({linear, linear}, {1.0f, 1.0f}, 8);
    ASSERT_EQ(line.width.size(), 2u);
    EXPECT_FLOAT_EQ(line.width[1], 1.0f);

    TubeProfile wide;
    wide.width = {0.5f};
    // With no weight above 0 there is nothing to average, so the first profile's width is used.
    const TubeProfile firstOnly = blendTubeProfiles({wide, round}, {0.0f, -2.0f}, 4);
    EXPECT_EQ(firstOnly.width, std::vector<float>{0.5f});
    EXPECT_EQ(blendTubeProfiles({}, {}, 4).width, TubeProfile{}.width);
}

}  // namespace
}  // namespace quorvane
