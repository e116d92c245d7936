/*
 * Checks what the compiler writes and what it refuses: exact instruction listings, full error
 * messages with their positions, size and depth limits, and how names, given variables and maps
 * are resolved. Most failing texts go through compileError, which turns the thrown ExpressionError
 * into a string to compare. Locals have no storage of their own at run time; their code is put in
 * where they are read, which explains the repeated listings and the limits on growth. The map test
 * installs an environment for its thread and has to put the previous one back before its own goes
 * out of scope.
 */
#include <quorvane/expr/expression.h>

#include "parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

using detail::makeInstruction;
// The instruction the compiler writes for an op, in the listings' shorthand.
Instruction op(OpCode code, int selector = 0, int argSlots = 0, int resultSlots = 1) {
    return makeInstruction(code, selector, argSlots, resultSlots);
}
constexpr auto push = detail::pushConstant;
Instruction load(int slot) { return op(OpCode::LoadVariable, slot); }
constexpr auto binary = detail::numberOp;

// Gives the message of the ExpressionError thrown for the text, or "(compiled)" when none is.
// Other exception types are not caught and fail the test. kind matters even for valid texts, since
// a vector where a number is wanted is an error too.
std::string compileError(const std::string& text, ExpressionKind kind = ExpressionKind::Number) {
    try {
        Expression e(text, kind);
    } catch (const ExpressionError& error) {
        return error.what();
    }
    return "(compiled)";
}

// Builds the message form used for a text of one line. Positions count from 1 and mark where the
// parser stood when it gave up, often just past the offending part: for the three characters of "1
// +" it is 4.
std::string oneLine(const std::string& text, const std::string& message, std::size_t position) {
    return "expression '" + text + "': " + message + " at position " + std::to_string(position);
}

// Code is in postfix order, operands before their operator. || tests both sides against 0, adds
// the two results and compares with 0, so both sides are run. A condition comes before its two
// values, and Select takes all three. Reading $w twice repeats its whole code, and an if without
// an else takes the earlier value as its other side. A number beside a vector is spread with Splat
// in ?:, while P * 2 keeps the number single and flags it in the instruction. noise(1, 2) pushes 0
// for the missing coordinate.
TEST(ExpressionCompiler, InstructionSequences) {
    using B = BinaryOperator;
    struct Case {
        const char* text;
        std::vector<Instruction> code;
    };
    const Case cases[] = {
        {"1 + 2 * $u", {push(1), push(2), load(0), binary(B::Multiply), binary(B::Add)}},
        {"$u || $v",
         {load(0), push(0), binary(B::NotEqual), load(1), push(0), binary(B::NotEqual), binary(B::Add), push(0),
          binary(B::Greater)}},
        {"!$u", {load(0), push(0), binary(B::Equal)}},
        {"~$u", {load(0), op(OpCode::Negate), push(1), binary(B::Add)}},
        {"$u > 0.5 ? 1 : P",
         {load(0), push(0.5f), binary(B::Greater), push(1), op(OpCode::Splat), load(2), load(3), load(4),
          op(OpCode::SelectVector)}},
        {"P[1]", {load(2), load(3), load(4), op(OpCode::Component, 1)}},
        {"P * 2", {load(2), load(3), load(4), push(2), op(OpCode::BinaryVector, static_cast<int>(B::Multiply), 1)}},
        {"$u->clamp(0, 1)", {load(0), push(0), push(1), op(OpCode::CallBuiltin, 21, 3, 1)}},
        {"$w = $u * 2; if ($v > 0.5) { $w = 1; } $w + $w",
         {load(1), push(0.5f), binary(B::Greater), push(1), load(0), push(2), binary(B::Multiply), op(OpCode::Select),
          load(1), push(0.5f), binary(B::Greater), push(1), load(0), push(2), binary(B::Multiply), op(OpCode::Select),
          binary(B::Add)}},
        {"if ($u > 0.5) { $w = 1; } else { $w = 0; } $w",
         {load(0), push(0.5f), binary(B::Greater), push(1), push(0), op(OpCode::Select)}},
        {"P[$t]", {load(2), load(3), load(4), load(18), op(OpCode::CallBuiltin, 76, 4, 1)}},
        {"noise(1, 2)", {push(1), push(2), push(0), op(OpCode::CallBuiltin, 24, 3, 1)}},
        {"rand()", {load(8)}},
        {"$F + $frame", {load(24), load(24), binary(B::Add)}},
        {"$Pw.y", {load(3)}},
        {"a = 1; a", {push(1)}},
    };
    for (const Case& c : cases) {
        // The expected kind has to match or the constructor throws. Listings that end in
        // SelectVector or BinaryVector leave a vector although op() gave them its default of one
        // result slot, so the raw op number is tested too; renumbering OpCode would upset this
        // choice.
        const Expression e(c.text, {},
                           c.code.back().resultSlots == 3 || c.code.back().op == 8 || c.code.back().op == 9
                               ? ExpressionKind::Vector
                               : ExpressionKind::Number);
        EXPECT_EQ(e.code, c.code) << c.text;
    }
}

TEST(ExpressionCompiler, LocalsAndIfs) {
    const ExpressionVariables none;
    // $b keeps the value $a had when $b was assigned, 1 + 1 = 2; the later $a = 5 does not reach
    // back.
    EXPECT_EQ(Expression("$a = 1; $b = $a + 1; $a = 5; $b").evaluateNumber(none), 2.0f);
    EXPECT_EQ(Expression("$a = 2; $a *= 3; $a").evaluateNumber(none), 6.0f);
    ExpressionVariables v;
    v.slots[0] = 0.5f;
    v.slots[1] = 0.7f;
    // Assigning to a built-in name makes a local that hides it from then on, and the first read
    // still sees the slot: 0.5 + 1 = 1.5.
    EXPECT_EQ(Expression("$u += 1; $u").evaluateNumber(v), 1.5f);
    EXPECT_EQ(Expression("$w = 0; if ($u > 0.6) { $w = 1; } $w").evaluateNumber(v), 0.0f);
    // The branch is not taken, and $v has a built-in meaning to fall back on, so its slot value
    // 0.7 is read. A name without such a meaning is refused further down.
    EXPECT_EQ(Expression("if ($u > 0.6) { $v = 1; } $v").evaluateNumber(v), 0.7f);
    const Expression k("if ($u < 0.3) { $k = 1; } else if ($u < 0.6) { $k = 2; } else { $k = 3; } $k");
    // 0.5 fails the first test and passes $u < 0.6, so the second branch gives 2.
    EXPECT_EQ(k.evaluateNumber(v), 2.0f);
    // When the branches differ in kind the number is widened, so $p is a vector on both sides.
    const Expression splat("if ($u > 0.6) { $p = [1, 0, 0]; } else { $p = 0; } $p", ExpressionKind::Vector);
    EXPECT_TRUE(splat.isVector);
    // A one-branch local fails only where it is read.
    EXPECT_EQ(compileError("if ($u > 0.5) { $w = 1; } 1"), "(compiled)");
    EXPECT_EQ(
        compileError("if ($u > 0.5) { $w = 1; } $w"),
        oneLine("if ($u > 0.5) { $w = 1; } $w",
                "$w is set in only one branch of an if above: set it before the if too, or in both branches", 29));
    // One semicolon after the final value is allowed; a second one is an error, as the table of
    // messages shows.
    EXPECT_EQ(compileError("1;"), "(compiled)");
}

// Compares whole messages, since they are what the user reads and acts on. Many rows are names and
// habits from XGen or SeExpr, which get a hint at the replacement and not just "unknown". The
// arrow form is checked like an ordinary call, with its left side counted as the first argument.
TEST(ExpressionCompiler, ErrorMessages) {
    struct Case {
        const char* text;
        const char* message;
        std::size_t position;
    };
    // A position can lie past the last character: "(1" reports 3, where the missing ')' was looked
    // for. Wrong argument counts are reported after the closing parenthesis, once the arguments
    // have been read, so sin(1, 2) with its nine characters reports 10. Map channels are checked
    // even though no environment is set here.
    const Case cases[] = {
        {"1 +", "unexpected end", 4},
        {"$", "expected a name after '$'", 1},
        {"1 2", "unexpected '2'", 3},
        {"1;;", "unexpected ';'", 3},
        {"$a = 1;", "unexpected end", 8},
        {"(1", "expected ')'", 3},
        {"[1, 2]", "a vector is [x, y, z]: expected ','", 6},
        {"[1, [2, 3, 4], 5]", "a vector's components are numbers", 14},
        {"'a'", "text in quotes names a map, in map(\"name\")", 1},
        {"P ? 1 : 0", "a condition is a number, not a vector", 4},
        {"1 ? 2", "expected ':'", 6},
        {"P && 1", "&& takes numbers, not vectors", 3},
        {"P == P", "comparisons are of numbers, not vectors (compare .x, length(...) or dot(...))", 7},
        {"P < 1", "comparisons are of numbers, not vectors (compare .x, length(...) or dot(...))", 6},
        {"!P", "! takes a number, not a vector", 3},
        {"(1).x", "a number has no .x", 4},
        {"2[0]", "a number has no components to index", 2},
        {"P[3]", "a vector's index is 0, 1 or 2", 5},
        {"(P) [0]", "unexpected '['", 5},
        {"[1, 2, 3] .y", "unexpected '.'", 11},
        {"$a = 1 $a", "expected ';' after the value of $a", 8},
        {"$v.x = 1; 0", "assign a whole vector ($v = [x, y, z];), not one component", 7},
        {"else { } 1", "an else without its if", 6},
        {"if (1) $a = 1; 0", "expected '{': an if's statements are in braces, if (c) { $a = 1; }", 8},
        {"if (P) { } 0", "an if's condition is a number, not a vector", 6},
        {"if (1 { } 0", "expected ')' after the if's condition", 7},
        {"if (1) { 2 } 0", "expected an assignment ($name = ...;) or an if inside { }", 10},
        {"$q.x", "unknown vector $q", 5},
        {"$n = 1; $n.y", "$n is a number: it has no .y", 13},
        {"1 -> 2", "expected a function's name after '->'", 6},
        {"1 -> sin", "expected '(' after sin (-> applies a function: x->clamp(0, 1) is clamp(x, 0, 1))", 9},
        {"sin(1, 2)", "sin takes 1 argument(s), got 2", 10},
        {"rand(1, 2, 3, 4)", "rand takes 0 to 3 argument(s), got 4", 17},
        {"nope(1)", "unknown function 'nope'", 6},
        {"noise(1, 2, 3, 4, 5)", "noise takes a point, noise(p), or 2 to 4 numbers, noise(x, y, z, w)", 21},
        {"noise([1, 2, 3], 1)", "noise takes a point, noise(p), or 2 to 4 numbers, noise(x, y, z, w)", 20},
        {"noise()", "noise takes a point, noise(p), or 2 to 4 numbers, noise(x, y, z, w)", 8},
        {"hash([1, 2, 3])", "hash's arguments are numbers", 16},
        {"rotate(P, N, [1, 2, 3]).x", "argument 3 of rotate is a number, not a vector", 24},
        {"wchoose(1, 2, 3, 4)", "wchoose takes (t, value, weight, value, weight, ...)", 20},
        {"curve($t, 0, 0, 1, 1, 2)",
         "curve takes (t, position, value, interpolation, ...) as SeExpr: keys of three, the interpolation 0 "
         "(none), 1 (linear), 2 (smooth), 3 (spline) or 4 (monotone spline)",
         25},
        {"curve($t, 0, 0, 9)",
         "curve takes (t, position, value, interpolation, ...) as SeExpr: keys of three, the interpolation 0 "
         "(none), 1 (linear), 2 (smooth), 3 (spline) or 4 (monotone spline)",
         19},
        {"curve($t, 0, 0, $k, 1, 1, 1)",
         "curve's keys are numbers (or the node's own variables), fixed when the expression compiles", 29},
        {"ccurve($t, [0, 0, 0], 1, 1).x", "ccurve's keys are numbers (a value may be a color)", 28},
        {"linearcurve(P, 0, 0)", "linearcurve's first argument (where on the curve) is a number", 21},
        {"printf('x')",
         "printf is not supported (expressions run on many threads at once): show a value by returning it", 8},
        {"getVar('x')", "getVar is not supported: read the variable by its name ($name)", 8},
        {"$patchId",
         "XGen's $patchId has no Quorvane equivalent (a groom has one scalp): $faceId is the root's triangle", 9},
        {"$Cs.x", "XGen's $Cs (the region color) has no Quorvane equivalent: read a painted map with cmap(\"name\")",
         6},
        {"$dPdv",
         "XGen's surface derivatives ($dPdu, $dPdv) are not available: build a direction from $N, e.g. "
         "cross($N, [0, 1, 0])",
         6},
        {"$P->map('a')", "map takes a map's name in quotes; -> can't give it one", 9},
        {"map($Cs)", "expected a name in quotes", 5},
        {"map('a)", "the quotes are not closed", 5},
        {"map('$Cs')", "map('$Cs'): give the name of one of the groom's maps, map(\"name\")", 10},
        {"map('mask', 5)", "a map's channel is 0 (r), 1 (g), 2 (b), 3 (a) or 4 (luminance)", 13},
        {"map('mask', 1.5)", "a map's channel is 0 (r), 1 (g), 2 (b), 3 (a) or 4 (luminance)", 13},
        {"map('mask', 'red')", "a map's channel is \"r\", \"g\", \"b\", \"a\" or \"luminance\"", 18},
        {"vmap('mask', 'r').x", "vmap takes the map's name alone (it gives r, g, b)", 13},
        {"map('mask' 1)", "expected ')' after the arguments of map", 12},
        {"[1, 2, 3", "a vector is [x, y, z]: expected ']'", 9},
        {"P[P]", "a vector's index is a number", 4},
        {"P[1", "expected ']' after the index", 4},
        {".", "bad number", 1},
        {"sprintf('x')", "sprintf is not supported: strings appear only as map names", 9},
        {"$Nref.x", "XGen's $Nref (the reference normal) has no Quorvane equivalent: $N is the scalp's normal", 8},
        {"$Nrefg.x", "XGen's $Nrefg (the reference normal) has no Quorvane equivalent: $N is the scalp's normal", 9},
        {"$cWidth",
         "XGen's $cWidth has no Quorvane equivalent: the Width node sets the width, and no variable reads it", 8},
        {"$cDepth", "XGen's $cDepth (a card's depth) has no Quorvane equivalent", 8},
        {"$aCount", "XGen's $aCount (archives) has no Quorvane equivalent", 8},
        {"$descId", "XGen's $descId has no Quorvane equivalent (an expression belongs to one groom)", 8},
        {"$objectId",
         "XGen's $objectId has no Quorvane equivalent (a groom has one scalp): $faceId is the root's triangle", 10},
        {"$As", "XGen's $As (the region alpha) has no Quorvane equivalent: read a painted map with map(\"name\")", 4},
        {"$DESC", "${DESC} means something only inside an XGen map path, map('${DESC}/paintmaps/name/')", 6},
        {"linearcurve($t, 0, 0, 1)", "linearcurve takes t and pairs of position and value: (t, p0, v0, p1, v1, ...)",
         25},
        {"ccurve($t, 0, [1, 0, 0], 9).x",
         "ccurve's interpolations are 0 (none), 1 (linear), 2 (smooth), 3 (spline) or 4 (monotone spline)", 28},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(compileError(text), oneLine(text, c.message, c.position)) << text;
    }
}

TEST(ExpressionCompiler, KindAndDepthChecks) {
    // These two messages bear no position because the Expression constructor makes them after the
    // whole text has parsed.
    EXPECT_EQ(compileError("[0, -1, 0]"),
              "expression '[0, -1, 0]' gives a vector; this takes a number (use .x, length(...) or dot(...))");
    EXPECT_EQ(compileError("1", ExpressionKind::Vector),
              "expression '1' gives a number; this takes a vector, e.g. [0, -1, 0] or normalize(N)");
    // 128 pushed constants summed from the right reach exactly 128 slots.
    std::string deep;
    for (int i = 0; i < 127; ++i) deep += "1 + (";
    deep += "1";
    for (int i = 0; i < 127; ++i) deep += ")";
    EXPECT_NE(compileError(deep).find("nested too deeply"), std::string::npos);  // the parser's limit comes first
    std::string wide = "choose(";
    // 43 vectors take 129 slots, one more than the 128 the stack has, so the call itself is
    // refused with a message that names choose.
    for (int i = 0; i < 43; ++i) wide += i ? ", P" : "P";
    wide += ")";
    EXPECT_EQ(compileError(wide, ExpressionKind::Vector),
              oneLine(wide, "choose takes too many vectors", wide.size() + 1));
}

TEST(ExpressionCompiler, StackDepthLimit) {
    // 41 vectors wait on the stack (123 slots) while the last one's third
    // component needs 3 or 4 more.
    const auto text = [](const std::string& last) {
        // The first 41 vectors and the constants 1 and 2 fill 125 slots before the code of last
        // begins, and last then decides whether the limit is kept.
        std::string t = "choose(";
        for (int i = 0; i < 41; ++i) t += "P, ";
        return t + "[1, 2, " + last + "])";
    };
    // 3, $u and $v are all pushed before the product is taken: 125 + 3 = 128, exactly the limit.
    const Expression fits(text("3 + $u * $v"), ExpressionKind::Vector);
    EXPECT_EQ(fits.maxDepth, 128u);
    // The parentheses make $t wait on top of 3, $u and $v, so the peak is 125 + 4 = 129 and the
    // constructor refuses the program, although the nesting is shallow enough for the parser.
    const std::string over = text("3 + $u * ($v + $t)");
    EXPECT_EQ(compileError(over, ExpressionKind::Vector), "expression '" + over + "' is nested too deeply");
}

// Deep nesting must end in an ExpressionError and not in a crash, whatever construct it is made
// of: parentheses, minus signs, brackets or else-if chains.
TEST(ExpressionCompiler, NestingNeverOverflowsTheStack) {
    const auto nested = [](int n) {
        return std::string(static_cast<std::size_t>(n), '(') + "1" + std::string(static_cast<std::size_t>(n), ')');
    };
    // 65 levels of parentheses are the most that compile; 66 are refused.
    EXPECT_EQ(compileError(nested(65)), "(compiled)");
    EXPECT_NE(compileError(nested(66)).find(": nested too deeply at position "), std::string::npos);
    const std::string hostile(100000, '(');
    const std::string message = compileError(hostile);
    EXPECT_EQ(message.rfind("expression '", 0), 0u);
    EXPECT_NE(message.find(": nested too deeply at position "), std::string::npos);
    EXPECT_NE(compileError(std::string(100000, '-') + "1").find("nested too deeply"), std::string::npos);
    EXPECT_NE(compileError(std::string(50000, '[') + "1").find("nested too deeply"), std::string::npos);
    // Each else if counts as an if nested in the else before it, so a long flat-looking chain
    // meets the same nesting limit.
    std::string chain = "if (1) { $a = 1; }";
    for (int i = 0; i < 100000; ++i) chain += " else if (1) { $a = 1; }";
    EXPECT_NE(compileError(chain + " else { $a = 2; } $a").find("nested too deeply"), std::string::npos);
    // Fifty conditions are still within the limit. The branch for i sets $a to i when $u < i.
    std::string shortChain = "if ($u < 0) { $a = 0; }";
    for (int i = 1; i < 50; ++i)
        shortChain += " else if ($u < " + std::to_string(i) + ") { $a = " + std::to_string(i) + "; }";
    ExpressionVariables v;
    v.slots[0] = 7.5f;
    // 7.5 fails $u < 7 and passes $u < 8, so the result is 8.
    EXPECT_EQ(Expression(shortChain + " else { $a = 99; } $a").evaluateNumber(v), 8.0f);
}

TEST(ExpressionCompiler, LocalsThatDoubleAtEachReadStopAtTheCodeLimit) {
    // $a<k> is 2^(k+1) - 1 instructions; the two reads of $a19 would pass 1048576.
    std::string text = "$a0 = $u;";
    // Each local reads the one before it twice, so $a0 has 1 instruction, $a1 has 3 and $a2 has 7.
    // $a19 has 2^20 - 1 and still fits; reading it twice for $a20 does not. The text stays short
    // while the code doubles, so the limit has to be applied during substitution, before the code
    // is built.
    for (int k = 1; k <= 24; ++k)
        text += " $a" + std::to_string(k) + " = $a" + std::to_string(k - 1) + " + $a" + std::to_string(k - 1) + ";";
    // The message begins with the whole expression, so the checks look at its start and search for
    // the reason, and a failure prints just the last 200 characters.
    const std::string message = compileError(text + " $a24");
    EXPECT_EQ(message.rfind("expression '", 0), 0u);
    EXPECT_NE(message.find(": the expression is too long once $a19 is put in where it is read (1048576 operations at "
                           "most): read it in fewer places at position "),
              std::string::npos)
        << message.substr(message.size() > 200 ? message.size() - 200 : 0);
}

TEST(ExpressionCompiler, MergedLocalsAndCurveListsStopAtTheirLimits) {
    // $a18 is 2^19 - 1 instructions: an if that sets $b to it on both sides
    // merges the condition and both sides into 2^20 + 2 instructions.
    std::string text = "$a0 = $u;";
    for (int k = 1; k <= 18; ++k)
        text += " $a" + std::to_string(k) + " = $a" + std::to_string(k - 1) + " + $a" + std::to_string(k - 1) + ";";
    // The two sides hold 2 * (2^19 - 1) = 2^20 - 2 instructions, and the condition with its Select
    // adds 4. Neither side is too long alone, so the size must be checked where the if is merged.
    text += " if ($v) { $b = $a18; } else { $b = $a18; } $b";
    const std::string merged = compileError(text);
    EXPECT_EQ(merged.rfind("expression '", 0), 0u);
    EXPECT_NE(merged.find(": the expression is too long once $b's if is put in where it is read at position "),
              std::string::npos)
        << merged.substr(merged.size() > 200 ? merged.size() - 200 : 0);
    // 65535 key lists and 65535 ramps fit; one more of either does not.
    for (const char* call : {"curve($t, 0, 0, 1)", "linearcurve($t, 0, 0)"}) {
        std::string sum = call;
        // The loop starts at 1 because sum already holds one call, which makes 65535 in all. A sum
        // is evaluated from the left, so its length adds neither nesting nor stack depth, and the
        // curve limit is the one that is met.
        for (int i = 1; i < 65535; ++i) sum += std::string(" + ") + call;
        EXPECT_EQ(compileError(sum), "(compiled)") << call;
        const std::string over = compileError(sum + " + " + call);
        EXPECT_NE(over.find(": too many curves at position "), std::string::npos)
            << over.substr(over.size() > 200 ? over.size() - 200 : 0);
    }
}

TEST(ExpressionCompiler, LineAndColumnForLongerTexts) {
    // With more than one line the message leaves out the text and gives line and column. The
    // second line has four characters, so the missing operand is reported at column 5.
    EXPECT_EQ(compileError("$a = 1;\n$a +"), "unexpected end (line 2, column 5)");
    // A line break does not end a statement. The parser finds a second value on a new line and
    // points to the semicolon missing above it.
    EXPECT_EQ(compileError("1\n2"),
              "expected ';' at the end of the line above (only the last line is the value) "
              "(line 2, column 1)");
    // Both comment styles, # and //, run to the end of the line, and a final line break after the
    // value is accepted.
    EXPECT_EQ(compileError("# comment\n1 // b\n"), "(compiled)");
}

// The read flags tell a caller which inputs it has to fill before evaluating. $lift sets two of
// them, and $pt needs the point but not its position.
TEST(ExpressionCompiler, NamesAndReads) {
    const Expression lift("$lift");
    EXPECT_TRUE(lift.readsShape);
    EXPECT_TRUE(lift.readsSurface);
    const Expression pt("$pt");
    EXPECT_TRUE(pt.readsPoint);
    EXPECT_FALSE(pt.readsPointPosition);
    EXPECT_TRUE(Expression("$longest").readsLongest);
    EXPECT_TRUE(Expression("$prefx").readsRest);
    EXPECT_TRUE(Expression("F").readsTime);
    // A name that is neither built in, local nor given becomes a channel and not an error. The
    // list holds each name once, in order of first use.
    const Expression channel("$myAttr + _preview + $myAttr");
    EXPECT_EQ(channel.channels, (std::vector<std::string>{"myAttr", "_preview"}));
    EXPECT_EQ(variableSlot("_preview"), -1);
    // P has no slot number of its own because it is a vector, loaded from slots 2, 3 and 4.
    EXPECT_EQ(variableSlot("P"), -1);
    EXPECT_EQ(variableSlot("prefz"), 30);
    EXPECT_EQ(binaryOperatorOf("<="), 6);
    EXPECT_EQ(binaryOperatorOf("**"), -1);
    const Expression empty("x = 1; 0");
    EXPECT_EQ(empty.evaluateNumber(ExpressionVariables()), 0.0f);
}

TEST(ExpressionCompiler, GivenVariables) {
    const std::vector<ExpressionVariable> given = parseExpressionVariables(R"({"gain": 2, "tint": [1, 0.5, 0]})");
    // The components of a given vector can be read by color letters: 2 * 0.5 = 1.
    const Expression e("$gain * $tint.g", given, ExpressionKind::Number);
    EXPECT_EQ(e.evaluateNumber(ExpressionVariables()), 1.0f);
    const Expression v("$tint", given, ExpressionKind::Vector);
    EXPECT_EQ(v.evaluateVector(ExpressionVariables()), Vec3f(1, 0.5f, 0));
    // A given variable may bear a refused foreign name.
    const Expression cs("$Cs", {{"Cs", 3.0f}}, ExpressionKind::Number);
    EXPECT_EQ(cs.evaluateNumber(ExpressionVariables()), 3.0f);
    // The keys of a curve may be the node's own variables.
    const Expression curve("curve($t, 0, 0, 1, 1, $gain, 1)", given, ExpressionKind::Number);
    // $gain is known at compile time, so it can be a key's value. The keys leave the code, and
    // only the load of $t and the curve instruction remain.
    EXPECT_EQ(curve.code.size(), 2u);
}

// Returns the component number plus u, so that a result shows which component was asked for and
// that the root was passed on.
class FixedMap : public ExpressionMap {
public:
    float sample(const StrandRoot& root, int component) const override {
        return static_cast<float>(component) + root.u;
    }
};

TEST(ExpressionCompiler, MapsThroughTheEnvironment) {
    ExpressionEnvironment env;
    env.frame = 12.0;
    env.time = 0.5;
    std::vector<std::string> asked;
    // Shows the three answers a lookup can give: a map, a null pointer for an unknown name, which
    // the compiler reports with its position, and an ExpressionError of its own.
    env.lookupMap = [&asked](const std::string& name) -> std::shared_ptr<const ExpressionMap> {
        asked.push_back(name);
        if (name == "density" || name == "tint") return std::make_shared<FixedMap>();
        if (name == "unpainted") throw ExpressionError("map(\"unpainted\"): the texture map has no image file yet");
        return nullptr;
    };
    const ExpressionEnvironment* previous = swapExpressionEnvironment(&env);
    // Maps are resolved here, while the environment is current; e keeps them and can be evaluated
    // after it is gone. A path ending in a slash names its last folder, so the first two calls
    // mean the same map, and mapNames lists it once.
    const Expression e("map('${DESC}/paintmaps/density/') + map(\"density\", 'g') + cmap('tint').z + $frame");
    EXPECT_EQ(compileError("map('nothing')"),
              oneLine("map('nothing')", "no map named 'nothing' (Groom Tools > Paint lists them)", 15));
    EXPECT_EQ(compileError("map('a/b.PNG')"),
              oneLine("map('a/b.PNG')",
                      "map('a/b.PNG'): XGen's paint maps do not carry over; Quorvane reads the groom's own maps by "
                      "name, here 'b', and the groom has none of that name (paint one in Groom Tools > Paint, or "
                      "write map(\"name\"))",
                      15));
    // The environment's own failures pass through unchanged.
    EXPECT_EQ(compileError("map('unpainted')"), "map(\"unpainted\"): the texture map has no image file yet");
    // Has to come before env is destroyed, as the thread would otherwise keep a pointer to a dead
    // local.
    restoreExpressionEnvironment(previous);
    EXPECT_EQ(currentExpressionEnvironment(), previous);
    EXPECT_EQ(e.mapNames, (std::vector<std::string>{"density", "tint"}));
    EXPECT_EQ(e.frame, 12.0);
    StrandRoot root;
    root.face = 0;
    root.u = 0.25f;
    ExpressionVariables v;
    // The constructor just stores the frame. $frame reads slot 24, so whoever evaluates must copy
    // it there.
    v.slots[24] = static_cast<float>(e.frame);
    EXPECT_EQ(e.evaluateNumber(v), 12.0f);  // no root: maps read 0
    v.root = &root;
    // Without a channel map reads component 4, the luminance; 'g' is 1 and .z of cmap is 2. With u
    // = 0.25 the sum is 4.25 + 1.25 + 2.25 + 12 = 19.75.
    EXPECT_FLOAT_EQ(e.evaluateNumber(v), (4 + 0.25f) + (1 + 0.25f) + (2 + 0.25f) + 12.0f);
    // Without an environment a map compiles and reads 0.
    const Expression loose("map('anything')");
    EXPECT_EQ(loose.evaluateNumber(v), 0.0f);
    // A bare name is kept whole, extension included, since a map may be called that. Once there is
    // a folder it is taken for a file path, and both folder and extension are dropped.
    EXPECT_EQ(mapNameOf("density.tif"), "density.tif");
    EXPECT_EQ(mapNameOf("maps/Region.PTX"), "Region");
}

}  // namespace
}  // namespace quorvane
