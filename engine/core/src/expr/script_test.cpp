/*
 * Checks the script language end to end: source text goes into a Script, which either fails with a
 * ScriptError carrying message, line and column, or compiles and is run over small strand sets
 * whose resulting positions, widths and channels are compared with values worked out by hand.
 * Compile tests go through compileError, which turns the exception into a plain value. Run tests
 * go through runScript, which hands the script a copy of the input as its output, or through
 * runError when the run itself should fail. Probe structs stand in for the field samplers, so that
 * a result or a counter shows which sampler was called and how often. Points of a set lie in one
 * flat array, so with three points a strand, entry 3 * s + j is point j of strand s.
 */
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/expr/script.h>
#include <quorvane/foundation/strand_colors.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// The default "writes" header of the helpers. A script may assign just what is listed here, which
// is why channel.other fails in the error table while channel.weight compiles.
const std::vector<std::string> kAllWrites = {"P", "width", "color", "channel.clumpId", "channel.weight"};

// Holds what a ScriptError reported, as a value that can be compared after the catch block has
// ended.
struct CompileError {
    std::string message;
    int line = -1;
    int column = -1;
};

// Compiles without running. An exception other than ScriptError is not caught here and fails the
// calling test.
CompileError compileError(const std::string& text, const std::vector<ScriptParam>& params = {},
                          const std::vector<std::string>& writes = kAllWrites) {
    try {
        Script script(text, params, writes);
    } catch (const ScriptError& e) {
        return {e.message(), e.line(), e.column()};
    }
    return {"(compiled)", 0, 0};
}

// Strand i: 3 points up the y axis at x = i, widths 0.5.
StrandSet threeStrands(std::size_t count = 3) {
    StrandSet set;
    for (std::size_t i = 0; i < count; ++i) {
        const float x = static_cast<float>(i);
        set.addStrand(10 + i, {{x, 0, 0}, {x, 1, 0}, {x, 3, 0}}, {0.5f, 0.5f, 0.5f}, StrandRoot());
    }
    return set;
}

// The message of the ScriptError a run throws (line 0), or "(ran)".
std::string runError(const Script& script, StrandSet& output, const StrandSet& input, const ScriptInputs& inputs) {
    try {
        script.run(output, input, inputs);
    } catch (const ScriptError& e) {
        // An error of a run has no place in the text, so its line must be 0. The check is
        // non-fatal, so the message is still returned and compared by the caller.
        EXPECT_EQ(e.line(), 0);
        return e.message();
    }
    return "(ran)";
}

// Compiles and runs in one go, letting exceptions through to the test. A null list means every
// strand; otherwise the list holds strand indices, not ids.
StrandSet runScript(const std::string& text, const StrandSet& input, const std::vector<ScriptParam>& params = {},
                    const ScriptInputs& inputs = ScriptInputs(), const std::vector<uint32_t>* list = nullptr) {
    const Script script(text, params, kAllWrites);
    // The output has to match the input's strands before the run, and whatever the script doesn't
    // write, or a strand that isn't listed, keeps the value copied here.
    StrandSet output(input);
    script.run(output, input, inputs, list);
    return output;
}

// Pins the exact wording and place of each compile error. The wording is compared whole, so a
// change to a message needs the same change here.
TEST(ScriptCompiler, ErrorTable) {
    // The last two fields are a param's max and whether it has one. A whole-number param may bound
    // a loop only with a max; $amount is refused as a bound for that reason.
    const std::vector<ScriptParam> params = {{"amount", ScriptParamKind::Number, 0, false},
                                             {"count", ScriptParamKind::Integer, 500000, true},
                                             {"profile", ScriptParamKind::Ramp, 0, false}};
    // Lines and columns count from 1. The column is often where reading stopped rather than where
    // the bad word starts: "per hair { }" gives 9, the space behind hair, and a script holding
    // just a comment of 16 characters gives 17.
    struct Case {
        const char* text;
        const char* message;
        int line;
        int column;
    };
    const Case cases[] = {
        {"", "the script is empty: write a per point { ... } block (or per strand { ... })", 1, 1},
        {"# only a comment", "a script is made of blocks: per strand { ... } and per point { ... }", 1, 17},
        {"per point { } per strand { }", "the per strand block comes before the per point block", 1, 15},
        {"per point { } per point { }", "a script has one per point block", 1, 15},
        {"per strand { } per strand { }", "a script has one per strand block", 1, 16},
        {"per hair { }", "expected 'strand' or 'point' after 'per'", 1, 9},
        {"per point x = 1;", "expected '{' after per point", 1, 11},
        {"per point { $a = 1;", "expected '}': a block is not closed", 1, 20},
        {"per point { } ;", "a script is made of blocks: per strand { ... } and per point { ... }", 1, 15},
        {"per point { for $i in 0 .. 100001 { } }", "a loop's bound is 100000 at most", 1, 33},
        {"per point { for $i in 0 .. 2.5 { } }",
         "a loop's bounds are whole numbers (or whole-number params with a max)", 1, 29},
        {"per point { for $i in 0 .. -1 { } }",
         "a loop's bounds are whole numbers written out, for $i in 0 .. 8 (or a whole-number param)", 1, 28},
        {"per point { for $i in 0 .. $amount { } }",
         "a loop's bound is a whole number written out or a whole-number param with a max, not amount (a script "
         "always finishes)",
         1, 35},
        {"per point { for $i in 0 .. 2 { for $i in 0 .. 2 { } } }", "$i is taken: name the loop's counter otherwise", 1,
         38},
        {"per point { for $i 0 .. 2 { } }", "expected 'in' after for $i (for $i in 0 .. 8 { ... })", 1, 20},
        {"per point { for $i in 0 2 { } }", "expected '..' between the loop's bounds: for $i in 0 .. 8", 1, 25},
        {"per point { for $i in 0 .. 2 { $i = 1; } }", "$i is the for loop's counter: it can't be assigned", 1, 36},
        {"per strand { channel.weight = 1; }\nper point { channel.weight = 2; }",
         "channel.weight is written per strand already: a channel is a strand's or a point's, written in one block", 2,
         29},
        {"per strand { P = root; }", "P is per point: change it in a per point block", 1, 17},
        {"per point { width.x = 1; }", "width is a number: it has no components", 1, 22},
        {"per point { $v.x = 1; }", "$v is set whole first ($v = [x, y, z];), then a component", 1, 19},
        {"per point { width = P; }", "width is a number, not a vector (use .x, length(...) or dot(...))", 1, 22},
        {"per point { $n += 1; }", "$n is read before it is set", 1, 18},
        {"per point { tangent = P; }",
         "tangent is an input of the script (read only): assign P, width, color, channel.name or a local of another "
         "name",
         1, 22},
        {"per point { prev.P = P; }",
         "prev is an input of the script (read only): assign P, width, color, channel.name or a local of another "
         "name",
         1, 21},
        {"per point { $amount = 1; }", "$amount is a param of the node (read only): copy it into a local to change it",
         1, 22},
        {"per point { $a = prev; }", "prev has .P alone (the point before, as this run left it)", 1, 22},
        {"per point { $a = prev.x; }", "prev has .P alone (the point before, as this run left it)", 1, 24},
        {"per strand { $a = prev.P; }", "prev.P is per point: read it in a per point block", 1, 25},
        {"per point { $a = channel; }", "channel.name reads a channel: expected '.' and its name", 1, 25},
        {"per point { $a = $profile; }", "$profile is a ramp: read it as $profile(x), x from 0 to 1", 1, 26},
        {"per point { $a = strandPoint([1, 2, 3]); }", "strandPoint's argument is a number, not a vector", 1, 40},
        {"per point { $a = strandPoint(); }", "strandPoint takes one argument", 1, 30},
        {"per point { $a = strandPoint(1, 2); }", "strandPoint takes one argument: expected ')'", 1, 31},
        {"per point { else { } }", "an else without its if", 1, 17},
        {"per point { if (1) { } ; }", "expected a statement: an assignment ($name = ...;), an if or a for", 1, 24},
        {"per point { if (1) $a = 1; }", "expected '{': an if's statements are in braces", 1, 20},
        {"per point { if (P) { } }", "an if's condition is a number, not a vector", 1, 18},
        {"per point { per strand { } }", "blocks don't nest: close this one before per", 1, 16},
        {"per point { $a 1; }", "expected '=' after a: a statement assigns a value (a = ...;)", 1, 16},
        {"per point { $a = 1 }", "expected ';' after the value of a", 1, 20},
        {"per point { channel.other = 1; }",
         "channel.other is not in the node's \"writes\": add \"channel.other\" to the header to change it", 1, 28},
        {"per point { $a = 1 +; }", "unexpected ';'", 1, 21},
        {"per point {\n  $a = nope(1);\n}", "unknown function 'nope'", 2, 13},
        {"per point { $a = channel.; }", "expected a name after 'channel.'", 1, 25},
        {"per point { for 1 in 0 .. 8 { } }", "expected the loop's counter after for: for $i in 0 .. 8 { ... }", 1, 17},
        {"per point { for $i.x in 0 .. 8 { } }", "expected the loop's counter after for: for $i in 0 .. 8 { ... }", 1,
         21},
    };
    for (const Case& c : cases) {
        const CompileError e = compileError(c.text, params);
        // The checks don't stop the loop, so the script text is added to each to show which row
        // failed.
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.column, c.column) << c.text;
    }
    // Without "writes" listing P the same statement fails on writes first.
    EXPECT_EQ(compileError("per strand { P = root; }", {}, {"width"}).message,
              "P is not in the node's \"writes\": add \"P\" to the header to change it");
    EXPECT_EQ(compileError("per point { }", {}, {"widths"}).message,
              "\"writes\" lists P, width, color and channel.name, not 'widths'");
    EXPECT_EQ(compileError("per point { }", {}, {"widths"}).line, 0);
    const ScriptError full("m", 2, 3);
    EXPECT_STREQ(full.what(), "m (line 2, column 3)");
    EXPECT_STREQ(ScriptError("m", 0, 0).what(), "m");
}

// Covers the size limits with generated scripts, just past 65535 in each case, and checks that the
// reported column stays right in a text of hundreds of thousands of characters.
TEST(ScriptCompiler, LimitsOfSlotsAndBlocks) {
    struct Case {
        std::string text;
        std::vector<ScriptParam> params;
        const char* message;
        int line;
        int column;
    };
    // 33000 statements of two instructions each pass a block's 65535.
    std::string statements;
    // Each statement is 7 characters, so behind the 12 of "per point { " they end at column
    // 231012. The if that the second case adds then has its ')' at 231019 and the space after it
    // at 231020.
    for (int i = 0; i < 33000; ++i) statements += "$a = 0;";
    // 22000 vector locals of three slots each pass the 65535 slots.
    std::string locals;
    // The names must differ, since setting one local again takes no new slots. With 22 slots in
    // use, the 21838th local, $v21837, brings the total to 22 + 3 * 21838 = 65536, one too many.
    // The statements up to its ';' add up to 250946 characters, and the 12 in front give column
    // 250958.
    for (int i = 0; i < 22000; ++i) locals += "$v" + std::to_string(i) + " = P;";
    // Params take slots even if the script never reads them: 22000 colours of three slots are
    // 66000. No statement is to blame, so the error is placed at 1, 1.
    const std::vector<ScriptParam> colours(22000, ScriptParam{"c", ScriptParamKind::Color, 0, false});
    const Case cases[] = {
        {"per point { " + statements + " }", {}, "the script is too long", 1, 1},
        // The jump after the if's condition, at the space behind its ')'.
        {"per point { " + statements + " if (1) { } }", {}, "the script is too long", 1, 231020},
        // At the ';' of the local that passes the limit: 22 slots of inputs and
        // channels, then three per local.
        {"per point { " + locals + " }", {}, "too many locals", 1, 250958},
        {"per point { }", colours, "too many locals", 1, 1},
    };
    for (const Case& c : cases) {
        const CompileError e = compileError(c.text, c.params);
        // The text is cut to 40 characters because a failure would otherwise print a script of up
        // to several hundred kilobytes.
        EXPECT_EQ(e.message, c.message) << c.text.substr(0, 40);
        EXPECT_EQ(e.line, c.line) << c.text.substr(0, 40);
        EXPECT_EQ(e.column, c.column) << c.text.substr(0, 40);
    }
}

// The counterpart of the error table: forms close to a rejected one that must still compile, then
// what a compiled script reports about itself.
TEST(ScriptCompiler, WhatCompiles) {
    // Some of these differ from an error by little. "$n = $n + 1" compiles because an unset $n on
    // the right is read as a channel, while "$n += 1" is refused. Two loops may share $i one after
    // the other but not nested. A local may also take a builtin's name, as $u does, and the arrow
    // form passes its left side as the argument.
    for (const char* text : {
             "per point { }",
             "per strand { } per point { } # trailing",
             "per point { P += N * $amount * t * t; }",
             "per point { for $i in 0 .. 8 { $a = $i; } for $i in 0 .. 2 { } }",
             "per point { if ($u < 0.3) { $k = 1; } else if ($u < 0.6) { $k = 2; } else { $k = 3; } }",
             "per point { $n = $n + 1; }",
             "per point { $a = scalpNormal(0.5); $b = 0.5->strandPoint(); }",
             "per point { $a = $profile(t); for $i in 0 .. $count { } }",
             "per point { $u = 2; $w = $u; }",
         }) {
        EXPECT_EQ(compileError(text, {{"amount", ScriptParamKind::Number, 0, false},
                                      {"count", ScriptParamKind::Integer, 5, true},
                                      {"profile", ScriptParamKind::Ramp, 0, false}})
                      .message,
                  "(compiled)")
            << text;
    }
    // $missing is neither a local, a param nor a builtin, so it becomes a channel to read.
    // channel.weight is read here too, yet the list is expected to hold just "missing". Assigning
    // the number 1 to the vector P is allowed.
    const Script s("per strand { channel.clumpId = 1; } per point { $x = $missing + channel.weight; P = 1; }", {},
                   kAllWrites);
    EXPECT_EQ(s.channelsRead(), (std::vector<std::string>{"missing"}));
    EXPECT_EQ(s.strandChannelsWritten(), (std::vector<std::string>{"clumpId"}));
    // Reading channel.weight in the point block must not count as writing it.
    EXPECT_TRUE(s.pointChannelsWritten().empty());
    EXPECT_TRUE(s.writesP());
    EXPECT_FALSE(s.writesWidth());
    // A default-constructed Script can be asked what it writes, and the answer is nothing.
    EXPECT_FALSE(Script().writesP());
    // Pins the number and the order of the names, so adding a builtin means updating the count and
    // perhaps the index below.
    EXPECT_EQ(scriptBuiltinNames().size(), 54u);
    EXPECT_EQ(scriptBuiltinNames()[9], "u");
    EXPECT_EQ(scriptBuiltinNames().back(), "pi");
    // Fatal on a mismatch, because the next line indexes into the list.
    ASSERT_EQ(groomFunctionDocs().size(), 4u);
    EXPECT_EQ(groomFunctionDocs()[1].name, "guidePoint");
}

// Two different limits with two messages: one on how much a single expression keeps pending, one
// on how deeply the syntax nests. Both must end in a ScriptError rather than exhaust the stack.
TEST(ScriptCompiler, DeepValuesAndLongBlocks) {
    std::string deep = "per point { $a = choose(";
    // The brackets go only a few levels deep here. What piles up are the 41 vector arguments that
    // wait while the last one, with its inner sum, is worked out.
    for (int i = 0; i < 41; ++i) deep += "P, ";
    deep += "[1, 2, 3 + $u * ($v + $t)]).x; }";
    const CompileError e = compileError(deep);
    EXPECT_EQ(e.message, "the script is nested too deeply");
    EXPECT_EQ(e.line, 1);
    EXPECT_EQ(e.column, 1);
    std::string nested = "per point { $a = ";
    // 300 brackets around a single number: little to compute, but too deep to parse.
    nested += std::string(300, '(') + "1" + std::string(300, ')') + "; }";
    EXPECT_EQ(compileError(nested).message, "nested too deeply");
    std::string chain = "per point { if (1) { }";
    // Each else if counts as an if inside the previous else, so a long flat-looking chain is
    // nesting as well and has to hit the same limit.
    for (int i = 0; i < 100000; ++i) chain += " else if (1) { }";
    EXPECT_EQ(compileError(chain + " }").message, "nested too deeply");
}

// Results are limited when they are stored: a width is not below 0 and a colour component stays
// between 0 and 1.
TEST(ScriptRun, WidthsAndColoursAreKeptInRange) {
    const StrandSet input = threeStrands();
    const StrandSet out = runScript("per point { width = -1; color = [2, -1, 0.5]; }", input);
    for (float w : out.widths()) EXPECT_EQ(w, 0.0f);
    // Entry 4 is the middle point of strand 1. The color vector is stored as the channels colorR,
    // colorG and colorB: 2 becomes 1, -1 becomes 0 and 0.5 is kept.
    EXPECT_EQ((*out.pointChannel("colorR"))[4], 1.0f);
    EXPECT_EQ((*out.pointChannel("colorG"))[4], 0.0f);
    EXPECT_EQ((*out.pointChannel("colorB"))[4], 0.5f);
    // Non-finite values are stored as 0.
    const StrandSet p = runScript("per point { P = [1/0, 0, 0] + [pow(10, 100) * 1, 0, 0]; }", input);
    EXPECT_EQ(p.positions()[0], Vec3f(0, 0, 0));
}

// What a per strand block sets for width or color reaches each point of the strand, with or
// without a per point block.
TEST(ScriptRun, StrandBlockFeedsEveryPoint) {
    const StrandSet input = threeStrands();
    const StrandSet widths = runScript("per strand { width = 2; }", input);
    for (float w : widths.widths()) EXPECT_EQ(w, 2.0f);
    // A colour script without a per point block writes every point's colour
    // channels: here the default hair colour, clamped.
    const StrandSet colours = runScript("per strand { width = 3; } per point { color = color; }", input);
    const Vec3f hair = defaultHairColor();
    EXPECT_FLOAT_EQ((*colours.pointChannel("colorR"))[2], hair.x);
    // Colour ends up in strand channels as well as point channels, so readers of either kind see
    // the script's result.
    EXPECT_FLOAT_EQ((*colours.strandChannel("colorG"))[0], hair.y);
    EXPECT_EQ(colours.widths()[8], 3.0f);
    const StrandSet strandColour = runScript("per strand { color = [0.1, 0.2, 0.3]; }", input);
    // Entry 7 is the middle point of strand 2, filled although this script has no per point block.
    EXPECT_FLOAT_EQ((*strandColour.pointChannel("colorB"))[7], 0.3f);
    EXPECT_FLOAT_EQ((*strandColour.strandChannel("colorB"))[2], 0.3f);
}

// A local set in the strand block is still there in the point block and keeps its value from one
// point to the next. It starts afresh with each strand, so $sum counts 1, 2, 3 three times over
// rather than 1 to 9.
TEST(ScriptRun, LocalsCarryAlongTheStrand) {
    const StrandSet input = threeStrands();
    // $sum has to be set in the strand block: "+=" on a local that was never set does not compile.
    const StrandSet out = runScript(
        "per strand { $sum = 0; channel.clumpId = pointCount; } per point { $sum += 1; channel.weight = $sum; "
        "P = prev.P + [0, 0, 1]; }",
        input);
    EXPECT_EQ(*out.pointChannel("weight"), (std::vector<float>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(*out.strandChannel("clumpId"), (std::vector<float>{3, 3, 3}));
    // prev.P is the point before as this run left it, the point itself at 0.
    EXPECT_EQ(out.positions()[0], Vec3f(0, 0, 1));
    // Point 1 comes in at y = 1 but leaves at y = 0, since it is built from point 0's new position
    // and not from its own: (0, 0, 1) + (0, 0, 1).
    EXPECT_EQ(out.positions()[1], Vec3f(0, 0, 2));
    EXPECT_EQ(out.positions()[2], Vec3f(0, 0, 3));
}

// Runs the groom functions first without scalp and guides, where each has a fallback, and then
// with both.
TEST(ScriptRun, ScriptFunctionsAndInputs) {
    const StrandSet input = threeStrands(1);
    const StrandSet out = runScript(
        "per point { channel.weight = strandPoint(0).y * 100 + strandPoint(1).y * 10 + strandPoint(2).y + "
        "strandPoint(-1).y * 1000 + guidePoint(0.5).y * 10000; P = [scalpNormal(P).y, closestOnScalp([4, 5, 6]).z, "
        "tangent.y]; }",
        input);
    // Each call has its own decimal place, so a wrong one can be told from the sum: root 0, tip 3
    // * 10, then 3 because 2 is held at the tip, 0 because -1 is held at the root, and 1.5 *
    // 10000. Without guides, guidePoint(0.5) is half way along the strand itself by length.
    EXPECT_EQ((*out.pointChannel("weight"))[0], 0.0f * 100 + 30 + 3 + 0 + 1.5f * 10000);
    // Without a scalp the normal is (0, 1, 0) and closestOnScalp gives back its argument, hence 1
    // and 6. The last 1 is the tangent of a strand that runs straight up.
    EXPECT_EQ(out.positions()[0], Vec3f(1, 6, 1));
    // With a scalp the nearest point and its normal.
    const ScalpMesh scalp({{-10, 0, -10}, {-10, 0, 10}, {10, 0, -10}}, {{0, 1, 2}});
    ScriptInputs inputs;
    // The inputs hold plain pointers, so the scalp and the guides must live until the run has
    // finished.
    inputs.scalp = &scalp;
    GuideSet guides;
    // One guide of length 8 along z, so its middle is at z = 4, a value the strand's own points
    // can't give.
    guides.addGuide(1, {{0, 0, 0}, {0, 0, 8}});
    inputs.guides = &guides;
    const StrandSet onScalp =
        runScript("per point { P = [closestOnScalp([1, 5, 2]).y, scalpNormal([1, 5, 2]).y, guidePoint(0.5).z]; }",
                  input, {}, inputs);
    EXPECT_EQ(onScalp.positions()[1].x, 0.0f);
    // Either direction of the normal is accepted; only its being vertical matters here.
    EXPECT_EQ(std::abs(onScalp.positions()[1].y), 1.0f);
    EXPECT_EQ(onScalp.positions()[1].z, 4.0f);
}

// Values reach the script by position: entry i of inputs.params belongs to entry i of the declared
// params, whatever its name.
TEST(ScriptRun, ParamsAndLoops) {
    const std::vector<ScriptParam> params = {{"amount", ScriptParamKind::Number, 0, false},
                                             {"tint", ScriptParamKind::Color, 0, false},
                                             {"count", ScriptParamKind::Integer, 4, true},
                                             {"profile", ScriptParamKind::Ramp, 0, false}};
    ScriptInputs inputs;
    inputs.params.resize(4);
    // A number or whole number uses value[0], a colour uses three components, and a ramp is passed
    // by pointer and must outlive the run.
    inputs.params[0].value[0] = 2.0f;
    inputs.params[1].value[0] = 0.25f;
    inputs.params[1].value[1] = 0.5f;
    inputs.params[1].value[2] = 0.75f;
    inputs.params[2].value[0] = 100.0f;  // bounded by the max of 4
    const Ramp ramp = Ramp::linear(0.0f, 10.0f);
    inputs.params[3].ramp = &ramp;
    const StrandSet input = threeStrands(1);
    const StrandSet out = runScript(
        "per point { $n = 0; for $i in 0 .. $count { $n += 1; } channel.weight = $n * 100 + $amount * 10 + "
        "$tint.g + $profile(0.5) * 1000; }",
        input, params, inputs);
    // The count of 100 is cut to the max of 4, so the loop adds 4, giving 400. Then 2 * 10, the
    // second component of tint at 0.5, and the ramp's 5 at its middle times 1000.
    EXPECT_EQ((*out.pointChannel("weight"))[0], 400.0f + 20.0f + 0.5f + 5000.0f);
    // A max below every float bounds the loop at minus infinity: no pass.
    ScriptInputs deep;
    deep.params.resize(1);
    deep.params[0].value[0] = 3.0f;
    const StrandSet none = runScript("per point { $n = 7; for $i in 0 .. $count { $n += 1; } channel.weight = $n; }",
                                     input, {{"count", ScriptParamKind::Integer, -1e300, true}}, deep);
    // With the value 3 left unbounded the loop would end at 10; staying at 7 shows that it made no
    // pass.
    EXPECT_EQ((*none.pointChannel("weight"))[0], 7.0f);
    // Leaves three values for four params. The run is refused although the script reads none of
    // them.
    inputs.params.pop_back();
    StrandSet output(input);
    EXPECT_EQ(runError(Script("per point { }", params, kAllWrites), output, input, inputs),
              "a value for every param is needed");
}

// The compiler accepts a bound of up to 100000, so these loops compile and it is the step budget
// at run time that stops them. The budget counts per point or per strand, not for the whole run.
TEST(ScriptRun, BudgetStopsLongLoops) {
    const StrandSet input = threeStrands(100);
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"per point { for $i in 0 .. 100000 { } }",
         "the per point block ran past its budget of 10000 steps for one point: a loop runs too long"},
        {"per strand { for $i in 0 .. 100000 { } }",
         "the per strand block ran past its budget of 10000 steps for one strand: a loop runs too long"},
    };
    for (const Case& c : cases) {
        StrandSet output(input);
        EXPECT_EQ(runError(Script(c.text, {}, kAllWrites), output, input, ScriptInputs()), c.message) << c.text;
        EXPECT_EQ(std::string(ScriptError(c.message, 0, 0).what()), c.message);
    }
    // Eight passes of a one-statement body stay far below the budget.
    EXPECT_NO_THROW(runScript("per point { for $i in 0 .. 8 { $a = $i; } }", input));
}

TEST(ScriptRun, StrandListLeavesOtherStrandsAlone) {
    const StrandSet input = threeStrands(100);
    // Indices into the set. Strand 70 has the id 80, so reading the list as ids would move the
    // wrong strands.
    const std::vector<uint32_t> list = {1, 70};
    const StrandSet out = runScript("per point { P = P + [0, 0, 5]; }", input, {}, ScriptInputs(), &list);
    for (std::size_t s = 0; s < 100; ++s) {
        const bool listed = s == 1 || s == 70;
        EXPECT_EQ(out.strandPoints(s)[2].z, listed ? 5.0f : 0.0f) << s;
    }
    // The same script over every strand runs in parallel and gives the same per strand result.
    const StrandSet all = runScript("per point { P = P + [0, 0, 5]; }", input);
    for (std::size_t s = 0; s < 100; ++s) EXPECT_EQ(all.strandPoints(s)[1].z, 5.0f);
    // One past the last index of 100 strands. It has to be refused even when the script does
    // nothing.
    const std::vector<uint32_t> bad = {100};
    StrandSet output(input);
    EXPECT_THROW(Script("per point { }", {}, kAllWrites).run(output, input, ScriptInputs(), &bad), ScriptError);
}

// Whether a channel belongs to strands or to points is known only once strands come in, so these
// conflicts appear in the run and not when compiling.
TEST(ScriptRun, ChannelKindsAndMismatches) {
    StrandSet input = threeStrands();
    input.addStrandChannel("weight", 1.0f);
    StrandSet output(input);
    EXPECT_EQ(runError(Script("per point { channel.weight = 1; }", {}, kAllWrites), output, input, ScriptInputs()),
              "channel.weight is a strand channel on the strands coming in: write it in the per strand block");
    StrandSet points = threeStrands();
    points.addPointChannel("clumpId", 1.0f);
    StrandSet pointsOut(points);
    EXPECT_EQ(
        runError(Script("per strand { channel.clumpId = 1; }", {}, kAllWrites), pointsOut, points, ScriptInputs()),
        "channel.clumpId is a point channel on the strands coming in: write it in the per point block");
    // Two strands to write to against three coming in.
    StrandSet fewer = threeStrands(2);
    EXPECT_EQ(runError(Script("per point { }", {}, kAllWrites), fewer, input, ScriptInputs()),
              "the strands do not match");
}

// Mapped params are sampled through the caller's samplers; the field object
// itself is opaque here.
struct FieldProbe {
    // The samplers return values from separate ranges, the strand index or 100 plus the point's
    // index within its strand, so a channel shows which one supplied it.
    static float at(const ScalarField&, const StrandSet&, std::size_t strand) { return static_cast<float>(strand); }
    static float atPoint(const ScalarField&, const StrandSet&, std::size_t, std::size_t point) {
        return 100.0f + static_cast<float>(point);
    }
    // Says that the field changes along a strand, which makes the per point block sample each
    // point.
    static bool varies(const ScalarField&) { return true; }
    // Throws a type other than ScriptError, so the test can tell the original exception from one
    // wrapped on the way.
    static float fails(const ScalarField&, const StrandSet&, std::size_t strand) {
        if (strand == 77) throw std::domain_error("field failed at 77");
        return 0.0f;
    }
};

TEST(ScriptRun, MappedParamsAndErrorsFromParallelRuns) {
    const std::vector<ScriptParam> params = {{"amount", ScriptParamKind::Number, 0, false}};
    // Only the address is used, as a non-null field pointer that makes the param mapped. The
    // samplers never look at the object behind it, so it need not be a real field.
    int opaque = 0;
    ScriptInputs inputs;
    inputs.params.resize(1);
    inputs.params[0].field = reinterpret_cast<const ScalarField*>(&opaque);
    inputs.fields = {&FieldProbe::at, &FieldProbe::atPoint, &FieldProbe::varies};
    const StrandSet input = threeStrands(2);
    // The same $amount is sampled per strand in the first block and per point in the second.
    const StrandSet out = runScript("per strand { channel.clumpId = $amount; } per point { channel.weight = $amount; }",
                                    input, params, inputs);
    EXPECT_EQ(*out.strandChannel("clumpId"), (std::vector<float>{0, 1}));
    EXPECT_EQ(*out.pointChannel("weight"), (std::vector<float>{100, 101, 102, 100, 101, 102}));
    // An exception thrown inside the parallel strand runs reaches the caller as itself.
    const StrandSet many = threeStrands(200);
    // The empty script reads no param, yet the mapped param is still sampled for each strand, so
    // strand 77 throws.
    inputs.fields.at = &FieldProbe::fails;
    StrandSet output(many);
    try {
        Script("per point { }", params, kAllWrites).run(output, many, inputs);
        // Reached only if the run returns normally, which would mean the exception was swallowed
        // on its way to the caller.
        ADD_FAILURE() << "the field's exception was lost";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "field failed at 77");
    }
}

// Counts the runs of each strand through the per strand sampling of a mapped param.
struct RunCounter {
    // One counter a strand, so the size must be at least the strand count of the test below. They
    // are atomic because strands may run on different threads.
    static std::atomic<int> runs[200];
    static float at(const ScalarField&, const StrandSet&, std::size_t strand) {
        runs[strand].fetch_add(1);
        return 1.0f;
    }
    static float atPoint(const ScalarField&, const StrandSet&, std::size_t, std::size_t) { return 1.0f; }
    // The field is constant along a strand, so the value sampled per strand will do.
    static bool varies(const ScalarField&) { return false; }
};
std::atomic<int> RunCounter::runs[200];

TEST(ScriptRun, AStrandListedTwiceRunsOnce) {
    // Long enough to run in parallel: two runs of one strand would write its
    // entries from two threads at once.
    const StrandSet input = threeStrands(200);
    std::vector<uint32_t> list;
    // The even strands 0 to 148, 75 entries without repeats.
    for (uint32_t s = 0; s < 150; s += 2) list.push_back(s);
    // Lists every fourth strand again, from 148 down to 0. The index is unsigned, so the loop has
    // to leave before the subtraction would wrap below 0.
    for (uint32_t s = 148;; s -= 4) {
        list.push_back(s);
        if (s < 4) break;
    }
    // Strand 0 is now listed three times, and the list has 75 + 38 + 1 = 114 entries.
    list.push_back(0);
    ASSERT_GT(list.size(), 64u);
    // The counters are static and would keep their counts if the test ran again in the same
    // process.
    for (std::atomic<int>& r : RunCounter::runs) r = 0;
    const std::vector<ScriptParam> params = {{"amount", ScriptParamKind::Number, 0, false}};
    int opaque = 0;
    ScriptInputs inputs;
    inputs.params.resize(1);
    inputs.params[0].field = reinterpret_cast<const ScalarField*>(&opaque);
    inputs.fields = {&RunCounter::at, &RunCounter::atPoint, &RunCounter::varies};
    const StrandSet out =
        runScript("per strand { $d = $amount; } per point { P = P + [0, 0, $d]; }", input, params, inputs, &list);
    for (std::size_t s = 0; s < 200; ++s) {
        const bool listed = s < 150 && s % 2 == 0;
        // The counter is needed besides the position: a second run starting again from the input
        // would leave z at 1 as well.
        EXPECT_EQ(RunCounter::runs[s].load(), listed ? 1 : 0) << s;
        EXPECT_EQ(out.strandPoints(s)[2].z, listed ? 1.0f : 0.0f) << s;
    }
}

// Strands on which a share of the length or a direction can't be computed by dividing: one without
// points, one with a single point, and one whose points coincide.
TEST(ScriptRun, EdgeStrands) {
    StrandSet input;
    input.addStrand(1, {}, {}, StrandRoot());
    input.addStrand(2, {{1, 1, 1}}, {}, StrandRoot());
    input.addStrand(3, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {}, StrandRoot());
    const StrandSet out =
        runScript("per point { channel.weight = t * 10 + pt * 100 + tangent.y * 1000; width = 7; }", input);
    // The first strand has no points, so entry 0 is the single point of the second strand and
    // entry 2 the middle of the third.
    EXPECT_EQ((*out.pointChannel("weight"))[0], 1000.0f);                 // one point: tangent (0, 1, 0)
    EXPECT_EQ((*out.pointChannel("weight"))[2], 5.0f + 50.0f + 1000.0f);  // zero length: shares j / (n - 1)
    EXPECT_EQ(out.widths()[0], 7.0f);
}

// A map whose value can be read back: face 3, component 1 gives 31.
class RootMap : public ExpressionMap {
public:
    float sample(const StrandRoot& root, int component) const override {
        return static_cast<float>(root.face * 10 + component);
    }
};

TEST(ScriptRun, MapsAndTimeFromTheEnvironment) {
    // Maps and the frame come from an environment set around the compile. The second strand set
    // below is run after it has been restored.
    ExpressionEnvironment env;
    env.frame = 24.0;
    // Has the lookup's different outcomes: a map, null for an unknown name, and an exception for a
    // map that exists but can't be read.
    env.lookupMap = [](const std::string& name) -> std::shared_ptr<const ExpressionMap> {
        if (name == "unpainted") throw ExpressionError("map(\"unpainted\"): the texture map has no image file yet");
        return name == "mask" ? std::make_shared<RootMap>() : nullptr;
    };
    // The environment is shared state, so the previous one is kept and put back before the checks.
    const ExpressionEnvironment* previous = swapExpressionEnvironment(&env);
    const Script script("per strand { channel.clumpId = map('mask', 'g') + $frame; }", {}, kAllWrites);
    // The lookup's ExpressionError must surface as a ScriptError with the same message and the
    // line of the map call.
    const CompileError e = compileError("per point {\n  $a = map('unpainted'); }");
    restoreExpressionEnvironment(previous);
    EXPECT_EQ(e.message, "map(\"unpainted\"): the texture map has no image file yet");
    EXPECT_EQ(e.line, 2);
    EXPECT_TRUE(script.readsTime());
    StrandSet input;
    input.addStrand(1, {{0, 0, 0}}, {}, StrandRoot{3, 0, 0});
    input.addStrand(2, {{0, 0, 0}}, {}, StrandRoot{5, 0, 0});
    StrandSet output(input);
    // Runs after the environment was restored and still sees the mask and frame 24, so both were
    // taken when the script was compiled.
    script.run(output, input, ScriptInputs());
    // 'g' is component 1: 3 * 10 + 1 + 24 = 55 for face 3, and 75 for face 5.
    EXPECT_EQ(*output.strandChannel("clumpId"), (std::vector<float>{31 + 24, 51 + 24}));
}

// Adds colour sources to one set in rising priority, so each step shows the newer source hiding
// the older. The order of these steps matters.
TEST(ScriptRun, ColourInputs) {
    const Vec3f hair = defaultHairColor();
    EXPECT_NEAR(hair.x, 0.03816f, 1e-5f);
    EXPECT_NEAR(hair.y, 0.01395f, 1e-5f);
    EXPECT_NEAR(hair.z, 0.00221f, 1e-5f);
    // With no melanin the result is the third argument unchanged.
    EXPECT_EQ(melaninColor(0.0f, 0.2f, Vec3f(1, 0, 1)), Vec3f(1, 0, 1));
    // The colour a run reads: point channels, else strand channels, else melanin.
    StrandSet input = threeStrands(2);
    // Neither colour nor melanin channels: the result is empty rather than filled with the
    // default.
    EXPECT_TRUE(strandColors(input).empty());
    input.addStrandChannel("melanin", 0.35f);
    const std::vector<Vec3f> fromMelanin = strandColors(input);
    // One colour a strand, not one a point. Melanin 0.35 gives the default hair colour.
    ASSERT_EQ(fromMelanin.size(), 2u);
    EXPECT_EQ(fromMelanin[1], hair);
    input.addStrandChannel("colorR", 0.5f);
    input.addStrandChannel("colorG", 0.25f);
    input.addStrandChannel("colorB", 0.125f);
    const StrandSet out = runScript("per point { channel.weight = color.g; }", input);
    // Entry 3 is the root of strand 1; the strand channels' 0.25 now wins over melanin, and
    // further down the point channels' 0.75 wins over both.
    EXPECT_EQ((*out.pointChannel("weight"))[3], 0.25f);
    input.addPointChannel("colorR", 0.0f);
    input.addPointChannel("colorG", 0.75f);
    input.addPointChannel("colorB", 0.0f);
    const StrandSet perPoint = runScript("per point { channel.weight = color.g; }", input);
    EXPECT_EQ((*perPoint.pointChannel("weight"))[3], 0.75f);
}

}  // namespace
}  // namespace quorvane
