// The brush settings flags: the registered syntax against the table they
// implement, and their effect on a settings record through a test command.

#include "brush_settings_flags.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MFnPlugin.h>
#include <maya/MPxCommand.h>
#include <mayastandin/scene.h>

#include <quorvane/paint/paint_map.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

// The record lives in a function-local static because FlagsProbeCmd is made by its creator when
// the command runs, so a test has no instance to hand a record to. It outlives a single test, so
// whoever needs default values has to assign a fresh BrushToolSettings first.
BrushToolSettings& probed() {
    static BrushToolSettings settings;
    return settings;
}

// Returns a newly built syntax on each call, so a test may extend its copy without touching the
// one the command registered. The same function serves as the syntax callback of registerCommand
// and as the source for the tests that read the flags directly.
MSyntax probeSyntax() {
    MSyntax syntax;
    addBrushSettingsFlags(syntax);
    return syntax;
}

// Applies its flags to the probed settings over MArgDatabase.
class FlagsProbeCmd : public MPxCommand {
public:
    static void* creator() { return new FlagsProbeCmd; }
    MStatus doIt(const MArgList& args) override {
        MStatus status;
        MArgDatabase parsed(syntax(), args, &status);
        // A parse failure returns here, before any flag is applied, so the probed record keeps
        // what it held.
        if (!status) return status;
        // The name passed here becomes the prefix of the refusals, which is why the expected
        // messages below start with "qvFlagsProbe: ".
        return applyBrushSettingsFlags(parsed, probed(), "qvFlagsProbe");
    }
};

class BrushSettingsFlagsTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        // Without this a value stored by an earlier test would still be in the static record.
        probed() = BrushToolSettings();
        MObject plugin;
        MFnPlugin fn(plugin, "Quorvane", "0.35.2");
        // A fatal assertion in SetUp keeps googletest from running the test body, so no test goes
        // on without its command.
        ASSERT_TRUE(fn.registerCommand("qvFlagsProbe", FlagsProbeCmd::creator, probeSyntax));
    }
    void TearDown() override { mayastandin::reset(); }
    static std::vector<std::string> errors() { return mayastandin::messagesOf("error"); }
};

// Each registered flag is flattened to one row of short name, long name and argument types, then
// the two lists are compared whole. A missing, extra, renamed, retyped or reordered flag therefore
// fails the test, and a new flag needs its row at the matching place.
TEST_F(BrushSettingsFlagsTest, TheSyntaxHoldsTheFortyFlagsInOrder) {
    const std::vector<std::string> expected = {
        "-m -mode string",           "-r -radius double",         "-s -strength double",
        "-l -level long",            "-g -group string",          "-pr -propagate boolean",
        "-len -length double",       "-seg -segments long",       "-tr -tubeRadius double",
        "-so -selectedOnly boolean", "-sym -symmetry string",     "-syc -symmetryCenter double",
        "-at -attribute string",     "-v -value double",          "-mn -matchNeighbors boolean",
        "-sng -soloNewGuides boolean", "-ptb -placeTube string",  "-sp -spacing double",
        "-col -collide boolean",     "-msk -maskByScalp boolean", "-sr -stretch boolean",
        "-tch -tubeChannel string",  "-pn -partName string",      "-fsk -flowSink string",
        "-tg -targets string",       "-pk -paintKind string",     "-ptx -paintTexture string",
        "-prz -paintResolution long", "-hdn -hardness double",    "-fop -falloffProfile string",
        "-stp -strengthProfile string", "-sms -smoothStrength double",
        "-pco -paintColor double double double double", "-pch -paintChannels string",
        "-pmd -paintMode string",    "-alp -alpha string",        "-alr -alphaRotation string",
        "-ala -alphaAngle double",   "-als -alphaSpacing double", "-ali -alphaInvert boolean",
    };
    // Argument types outside the four used by the table become "other", which matches no expected
    // row, so an unplanned type shows up as a difference.
    const auto typeName = [](MSyntax::MArgType t) {
        switch (t) {
            case MSyntax::kString:
                return "string";
            case MSyntax::kDouble:
                return "double";
            case MSyntax::kLong:
                return "long";
            case MSyntax::kBoolean:
                return "boolean";
            default:
                return "other";
        }
    };
    std::vector<std::string> registered;
    const MSyntax syntax = probeSyntax();
    for (const MSyntax::Flag& f : syntax.standinFlags()) {
        std::string row = f.shortName + " " + f.longName;
        // A flag with several arguments repeats its type: -paintColor has four doubles, so its row
        // ends in "double double double double".
        for (MSyntax::MArgType t : f.args) row += std::string(" ") + typeName(t);
        registered.push_back(row);
    }
    EXPECT_EQ(registered, expected);
    // This copy already holds the flags, so adding them once more has to return a failing status.
    MSyntax twice = probeSyntax();
    EXPECT_FALSE(addBrushSettingsFlags(twice)) << "a second -radius is refused";
}

// Each row runs the probe command on a fresh record and checks the stored result, not the typed
// number. Several flags pull a value into range instead of refusing it: -segments 0 is kept as 1
// and 20000000 as 256, -paintResolution 2 as 4 and 20000 as 16384, -hardness 3 as 1. A
// -paintChannels text becomes a bit mask, where "rb" gives 1 + 4 = 5.
TEST_F(BrushSettingsFlagsTest, ValuesAreStoredAsTheSettingsKeepThem) {
    const struct {
        const char* flags;
        // Each lambda has a type of its own, so std::function is what lets them share one array.
        std::function<bool(const BrushToolSettings&)> holds;
    } cases[] = {
        {"-segments 0", [](const auto& s) { return s.place.segments == 1; }},
        {"-segments 20000000", [](const auto& s) { return s.place.segments == 256; }},
        {"-length 10000 -tubeRadius 0",
         [](const auto& s) {
             // Both values sit on an inclusive bound: a length of 10000 and a tube radius of 0 are
             // stored, while the next test has -length 0 and -tubeRadius -1 refused. The single
             // radius fills both entries of the width list.
             return s.place.length == 10000.0f && s.place.tube.width == std::vector<float>{0.0f, 0.0f};
         }},
        {"-paintResolution 2", [](const auto& s) { return s.paint_resolution == 4; }},
        {"-paintResolution 20000", [](const auto& s) { return s.paint_resolution == 16384; }},
        {"-alphaSpacing 9", [](const auto& s) { return s.alpha_spacing == 4.0f; }},
        {"-hardness 3", [](const auto& s) { return s.brush.hardness == 1.0f; }},
        {"-smoothStrength -2", [](const auto& s) { return s.smooth_strength == 0.0f; }},
        {"-paintColor 2 0.5 -1 0.25",
         [](const auto& s) { return s.paint_color == std::array<float, 4>{1.0f, 0.5f, 0.0f, 0.25f}; }},
        {"-mode place -tubeRadius 0.3",
         [](const auto& s) {
             // The flag is parsed as a double and stored as a float, so the comparison uses 0.3f;
             // against the double 0.3 it would fail.
             return s.kind == BrushToolKind::Place && s.place.tube.width == std::vector<float>{0.3f, 0.3f};
         }},
        {"-symmetry topology -symmetryCenter 2",
         [](const auto& s) { return s.symmetryName() == "topology" && s.brush.mirror_center == 2.0f; }},
        {"-flowSink whorl", [](const auto& s) { return s.flow_sink == "whorl"; }},
        {"-targets \"guides,flow\"", [](const auto& s) { return s.targetsText() == "guides,flow"; }},
        {"-paintKind texture -paintTexture tex1",
         [](const auto& s) { return s.paint_kind == "texture" && s.paint_texture == "tex1"; }},
        {"-paintChannels rb -paintMode add",
         [](const auto& s) { return s.paint_channels == 5u && s.brush.paint_mode == kPaintAdd; }},
        {"-level -1 -group hair -propagate true",
         [](const auto& s) { return s.brush.level == -1 && s.brush.group == "hair" && s.brush.propagate; }},
        {"-alphaRotation random -alphaAngle 30 -alphaInvert on",
         [](const auto& s) {
             return s.alpha_rotation == AlphaRotation::Random && s.alpha_angle == 30.0f && s.alpha_invert;
         }},
        {"-radius 3", [](const auto& s) { return s.brush.radius == 0.25f; }},  // each command reads it
    };
    for (const auto& c : cases) {
        // Resetting per row keeps one row's values from satisfying another. The -radius row
        // depends on it, since it expects the default 0.25 to survive.
        probed() = BrushToolSettings();
        EXPECT_TRUE(mayastandin::runCommand(std::string("qvFlagsProbe ") + c.flags)) << c.flags;
        EXPECT_TRUE(c.holds(probed())) << c.flags;
    }
    // Starting from a set kind shows that the empty argument did the clearing, and not that the
    // field was empty from the start.
    probed().flow_sink = "part";
    EXPECT_TRUE(mayastandin::runCommand("qvFlagsProbe -flowSink \"\""));
    EXPECT_EQ(probed().flow_sink, "") << "an empty sink kind clears it without a check";
}

// Each row must fail with exactly the message listed. Unlike -hardness, an out-of-range -strength,
// -length or -tubeRadius is refused and not clamped. The finite check works on the narrowed value:
// 1e39 is a valid double but exceeds the float maximum of about 3.4e38 and turns infinite, whereas
// 3e38 still fits and so gets the range message. The bytes \xe9 before a quote or a dot and \xff
// cannot form UTF-8; for -mode that check comes ahead of the lookup of the mode name.
TEST_F(BrushSettingsFlagsTest, RefusalsShowOneMessageAndKeepEarlierFlags) {
    const struct {
        const char* flags;
        const char* message;
    } cases[] = {
        {"-flowSink spiral", "qvFlagsProbe: flow sink: unknown kind 'spiral' (whorl, whorlcw, converge, part)"},
        {"-paintKind maps", "qvFlagsProbe: -paintKind takes guides, vertices or texture"},
        {"-mode nothing -paintKind maps", "qvFlagsProbe: unknown brush mode 'nothing'"},
        {"-symmetry w", "qvFlagsProbe: -symmetry takes x, y, z, topology or none"},
        {"-tubeChannel girth", "qvFlagsProbe: the Shape brush paints width, flatness or twist, not 'girth'"},
        {"-paintChannels rgbx", "qvFlagsProbe: -paintChannels: channels are letters of rgba, not 'rgbx'"},
        {"-paintMode mix", "qvFlagsProbe: -paintMode: paint mode takes replace, add, subtract or clampMaximum"},
        {"-alpha NoSuchAlpha", "qvFlagsProbe: -alpha: no brush alpha named NoSuchAlpha"},
        // Numbers that are not finite, also only once narrowed to a float.
        {"-strength nan", "qvFlagsProbe: -strength is a finite number"},
        {"-strength 1e39", "qvFlagsProbe: -strength is a finite number"},
        {"-hardness nan", "qvFlagsProbe: -hardness is a finite number"},
        {"-alphaSpacing nan", "qvFlagsProbe: -alphaSpacing is a finite number"},
        {"-alphaAngle inf", "qvFlagsProbe: -alphaAngle is a finite number"},
        {"-smoothStrength inf", "qvFlagsProbe: -smoothStrength is a finite number"},
        {"-paintColor 1 nan 1 1", "qvFlagsProbe: -paintColor is a finite number"},
        {"-value -inf", "qvFlagsProbe: -value is a finite number"},
        {"-spacing nan", "qvFlagsProbe: -spacing is a finite number"},
        {"-symmetryCenter nan", "qvFlagsProbe: -symmetryCenter is a finite number"},
        {"-tubeRadius nan", "qvFlagsProbe: -tubeRadius is a finite number"},
        {"-length inf", "qvFlagsProbe: -length is a finite number"},
        // The placement's bounds.
        {"-length 0", "qvFlagsProbe: -length is above 0, at most 10000"},
        {"-length -1", "qvFlagsProbe: -length is above 0, at most 10000"},
        {"-length 1e30", "qvFlagsProbe: -length is above 0, at most 10000"},
        {"-tubeRadius -1", "qvFlagsProbe: -tubeRadius is 0 to 10000"},
        // The strength the brush keeps.
        {"-strength 10.5", "qvFlagsProbe: -strength is -10 to 10"},
        {"-strength -11", "qvFlagsProbe: -strength is -10 to 10"},
        {"-strength 1e30", "qvFlagsProbe: -strength is -10 to 10"},
        {"-strength 3e38", "qvFlagsProbe: -strength is -10 to 10"},
        {"-tubeRadius 1e30", "qvFlagsProbe: -tubeRadius is 0 to 10000"},
        // Names and paths end in the groom's JSON texts: UTF-8 only.
        {"-group \"caf\xe9\"", "qvFlagsProbe: -group is UTF-8 text"},
        {"-attribute \"\xff\"", "qvFlagsProbe: -attribute is UTF-8 text"},
        {"-partName \"caf\xe9\"", "qvFlagsProbe: -partName is UTF-8 text"},
        {"-paintTexture \"/maps/caf\xe9.png\"", "qvFlagsProbe: -paintTexture is UTF-8 text"},
        {"-mode \"\xff\"", "qvFlagsProbe: -mode is UTF-8 text"},
    };
    for (const auto& c : cases) {
        // The log is emptied per row because the comparison below is with a list of one message;
        // an error left from the row before would break it.
        mayastandin::clearLogs();
        EXPECT_FALSE(mayastandin::runCommand(std::string("qvFlagsProbe ") + c.flags)) << c.flags;
        EXPECT_EQ(errors(), std::vector<std::string>{c.message}) << c.flags;
    }
    probed() = BrushToolSettings();
    // The flags are applied in the function's own order and not in the order typed: -strength
    // stands before -paintKind in this text, yet it is not stored once -paintKind is refused.
    EXPECT_FALSE(mayastandin::runCommand("qvFlagsProbe -mode smooth -strength 0.5 -paintKind maps"));
    EXPECT_EQ(probed().brush.mode, BrushMode::Smooth) << "-mode comes before the refusal";
    EXPECT_EQ(probed().brush.strength, 1.0f) << "-strength comes after it";
    probed() = BrushToolSettings();
    // A refusal does not roll back. The record keeps the flags handled before it, so a caller that
    // needs all or nothing has to apply them to a copy. Registration order does not decide either,
    // as -alphaSpacing is registered long after -strength but is handled ahead of it.
    EXPECT_FALSE(mayastandin::runCommand("qvFlagsProbe -hardness 0.5 -alphaSpacing 1 -strength nan -value 0.5"));
    EXPECT_EQ(probed().brush.strength, 1.0f);
    EXPECT_EQ(probed().alpha_spacing, 1.0f) << "-alphaSpacing comes before the refusal";
    EXPECT_EQ(probed().brush.value, 1.0f) << "-value comes after it";
}

// The context command's form: MArgParser over the same flags. A parser that
// holds fewer colour values than four keeps the channels it lacks (Maya's
// own parser asks for all four).
TEST_F(BrushSettingsFlagsTest, TheContextsParserAppliesTheSameFlags) {
    MArgList words;
    // The words go in as strings, numbers included, and the parser converts them by the flag's
    // argument type.
    for (const char* w : {"-segments", "0", "-paintColor", "2", "0.5", "0.5", "0.5"}) words.addArg(MString(w));
    MStatus status;
    const MArgParser parser(probeSyntax(), words, &status);
    ASSERT_TRUE(status);
    BrushToolSettings settings;
    ASSERT_TRUE(applyBrushSettingsFlags(parser, settings, "quorvaneBrushCtx"));
    // The same limits hold as through the command: 0 segments become 1, and the red value 2
    // becomes 1.
    EXPECT_EQ(settings.place.segments, 1);
    EXPECT_EQ(settings.paint_color, (std::array<float, 4>{1.0f, 0.5f, 0.5f, 0.5f}));

    MSyntax twoValues;
    // Declaring two doubles under the same long name yields a parser that accepts a short colour,
    // which the shared syntax would not.
    twoValues.addFlag("-pco", "-paintColor", MSyntax::kDouble, MSyntax::kDouble);
    MArgList partial;
    for (const char* w : {"-paintColor", "2", "0.5"}) partial.addArg(MString(w));
    const MArgParser fewer(twoValues, partial, &status);
    ASSERT_TRUE(status);
    // Four different start values make it visible which channels were written: 2 and 0.5 replace
    // the first two as 1.0 and 0.5, while 0.3 and 0.4 must remain.
    settings.paint_color = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_TRUE(applyBrushSettingsFlags(fewer, settings, "quorvaneBrushCtx"));
    EXPECT_EQ(settings.paint_color, (std::array<float, 4>{1.0f, 0.5f, 0.3f, 0.4f}));

    EXPECT_FALSE(mayastandin::runCommand("qvFlagsProbe -paintColor 2 0.5"))
        << "the command's own parser wants four values";
}

}  // namespace
}  // namespace quorvane::maya
