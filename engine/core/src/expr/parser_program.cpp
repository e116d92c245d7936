// The program level of an expression: statements, locals as inlined
// definitions, ifs merged into selects, compile-time evaluation and argument
// order. Expression code never stores or jumps.

#include "machine.h"
#include "parser.h"

#include <algorithm>

namespace quorvane {
namespace detail {

// Compiles a program's text into stack instructions in which a local appears as a copy of the code
// that defines it. An assignment compiles its right side into a definition kept in the locals map,
// and reading the name copies those instructions into the code being built. An if compiles both
// branches from the same starting locals, then merges the names they set into selects. Output goes
// wherever target points, and TargetGuard switches that while a definition or condition is parsed.
// The last two methods work on ranges already in target: one runs a range to see if it is
// constant, the other reorders three arguments by that answer.
ExpressionKind ExpressionParser::parseProgram() {
    while (parseStatement()) {
    }
    const ExpressionKind kind = parseExpression();
    // Marks where the value's text ends, without trailing blanks, so the error below can tell a
    // line break from a stray character. For "a\nb" valueEnd is 1 and the newline at 1 lies before
    // position 2, so the missing ';' is reported; "a b" has no newline and reports 'b'.
    std::size_t valueEnd = position;
    while (valueEnd > 0 && isAsciiSpace(source[valueEnd - 1])) --valueEnd;
    skipBlanks();
    if (current() == ';' && !atEnd()) ++position;
    skipBlanks();
    if (atEnd()) return kind;
    const std::size_t newline = source.find('\n', valueEnd);
    if (newline != std::string::npos && newline < position)
        fail("expected ';' at the end of the line above (only the last line is the value)");
    fail(std::string("unexpected '") + current() + "'");
}

// Returns false, with position back at the name, when the text is not an assignment or an if; the
// caller then reads the same text as the value or reports its own error. Malformed statements go
// to fail instead.
bool ExpressionParser::parseStatement() {
    NestingGuard guard(*this);
    skipBlanks();
    const std::size_t noted = position;
    std::string name;
    if (!parseName(name)) return false;
    if (name == "else" && peekChar('{')) fail("an else without its if");
    if (name == "if" && peekChar('(')) {
        parseIf();
        return true;
    }
    int op = 0;
    bool compound = false;
    if (!takeAnyAssign(compound, op)) {
        position = noted;
        return false;
    }
    if (name.find('.') != std::string::npos) fail("assign a whole vector ($v = [x, y, z];), not one component");
    LocalDefinition definition;
    ExpressionKind kind;
    {
        TargetGuard switchTarget(*this, &definition.instructions);
        if (compound) {
            // The old value is compiled first, as the left operand, so $a += 2 becomes the former
            // code of $a, then 2, then the operator.
            const ExpressionKind currentKind = readVariable(name);
            const ExpressionKind valueKind = parseExpression();
            kind = emitBinary(op, currentKind, valueKind);
        } else {
            kind = parseExpression();
        }
    }
    skipBlanks();
    if (current() != ';' || atEnd()) fail("expected ';' after the value of $" + name);
    ++position;
    definition.isVector = kind == ExpressionKind::Vector;
    // Stored only after the right side is compiled, so $a = $a + 1 reads the previous definition
    // and no definition can contain itself.
    locals[name] = std::move(definition);
    // Inside an if this records the name for merging; it is null when there is no enclosing branch
    // to report to.
    if (assigned) assigned->insert(name);
    return true;
}

void ExpressionParser::parseStatements() {
    for (;;) {
        skipBlanks();
        // The '}' is left for parseBlock to step over.
        if (current() == '}' && !atEnd()) return;
        if (!parseStatement()) fail("expected an assignment ($name = ...;) or an if inside { }");
    }
}

void ExpressionParser::parseBlock() {
    skipBlanks();
    if (current() != '{' || atEnd()) fail("expected '{': an if's statements are in braces, if (c) { $a = 1; }");
    ++position;
    parseStatements();
    ++position;
    skipBlanks();
    if (current() == ';' && !atEnd()) ++position;
}

// Both branches are compiled, each starting from the locals as they were before the if. Afterwards
// locals is that earlier map plus one merged definition for each name that either branch set;
// names untouched by both keep their old code. Position must be at the '(' on entry.
void ExpressionParser::parseIf() {
    std::vector<Instruction> condition;
    {
        TargetGuard switchTarget(*this, &condition);
        parseCondition();
    }

    const std::map<std::string, LocalDefinition> before = locals;
    std::set<std::string>* outer = assigned;

    std::set<std::string> thenNames;
    assigned = &thenNames;
    parseBlock();
    const std::map<std::string, LocalDefinition> thenLocals = locals;
    // Without this reset the else branch would read values assigned in the then branch.
    locals = before;

    std::set<std::string> elseNames;
    assigned = &elseNames;
    switch (takeElse()) {
        case ElsePart::ElseIf: {
            // A chain of else-ifs recurses; counting it keeps hostile text
            // from exhausting the stack.
            NestingGuard chain(*this);
            // The nested if leaves its merged names in locals and in elseNames, so the else-if
            // behaves like an else block holding one if.
            parseIf();
            break;
        }
        case ElsePart::Block:
            parseBlock();
            break;
        case ElsePart::None:
            break;
    }
    const std::map<std::string, LocalDefinition> elseLocals = locals;
    locals = before;
    assigned = outer;

    std::set<std::string> names = thenNames;
    names.insert(elseNames.begin(), elseNames.end());
    for (const std::string& name : names) {
        locals[name] = mergeBranch(condition, name, thenLocals, elseLocals);
        // An enclosing if must merge these names too, or its own branch would lose them when
        // locals is reset.
        if (assigned) assigned->insert(name);
    }
}

void ExpressionParser::parseCondition() {
    skipBlanks();
    if (current() != '(' || atEnd()) fail("expected '(' after if");
    ++position;
    if (parseExpression() == ExpressionKind::Vector) fail("an if's condition is a number, not a vector");
    skipBlanks();
    if (current() != ')' || atEnd()) fail("expected ')' after the if's condition");
    ++position;
}

// Consumes the else, and for an else-if also the word if, stopping at the '(' that parseCondition
// expects. Anything else after else counts as a block, which lets parseBlock report a missing '{'.
ExpressionParser::ElsePart ExpressionParser::takeElse() {
    const std::size_t beforeElse = position;
    std::string word;
    if (!parseName(word) || word != "else") {
        position = beforeElse;
        return ElsePart::None;
    }
    const std::size_t afterElse = position;
    std::string next;
    if (parseName(next) && next == "if" && peekChar('(')) return ElsePart::ElseIf;
    position = afterElse;
    return ElsePart::Block;
}

bool ExpressionParser::isReadableName(const std::string& name) const {
    // The second lookup accepts a vector by its base name when its .x component is given.
    if (findGivenVariable(name) || findGivenVariable(name + ".x")) return true;
    const std::string aliased = foreignAlias(name);
    return aliased == "F" || aliased == "pi" || vectorVariableSlot(aliased) >= 0 || variableSlot(aliased) >= 0;
}

// Finds the value a name has at the end of one branch. A side also holds the locals from before
// the if, so a branch that did not set the name yields its earlier definition. Failing that, a
// readable variable is compiled as the value, and found is false when neither exists.
LocalDefinition ExpressionParser::branchDefinition(const std::string& name,
                                                   const std::map<std::string, LocalDefinition>& side, bool& found) {
    const auto it = side.find(name);
    if (it != side.end()) {
        found = true;
        return it->second;
    }
    if (isReadableName(name)) {
        LocalDefinition definition;
        TargetGuard switchTarget(*this, &definition.instructions);
        definition.isVector = readVariable(name) == ExpressionKind::Vector;
        found = true;
        return definition;
    }
    found = false;
    return {};
}

// Emits condition, then-value, else-value and a select, so both values are computed whichever one
// is chosen. With $a = 1 before if (c) { $a = 2; }, the merged code is c, 2, 1, Select. The
// condition is copied again for each merged name.
LocalDefinition ExpressionParser::mergeBranch(const std::vector<Instruction>& condition, const std::string& name,
                                              const std::map<std::string, LocalDefinition>& thenLocals,
                                              const std::map<std::string, LocalDefinition>& elseLocals) {
    bool thenFound = false, elseFound = false;
    LocalDefinition thenSide = branchDefinition(name, thenLocals, thenFound);
    LocalDefinition elseSide = branchDefinition(name, elseLocals, elseFound);
    if (!thenFound || !elseFound) {
        LocalDefinition failed;
        // The message is stored rather than raised, so a program that never reads the name still
        // compiles; inlineLocal raises it on the first read. The two checks below carry a stored
        // error out through enclosing ifs.
        failed.error =
            "$" + name + " is set in only one branch of an if above: set it before the if too, or in both branches";
        return failed;
    }
    if (!thenSide.error.empty()) return thenSide;
    if (!elseSide.error.empty()) return elseSide;
    if (condition.size() + thenSide.instructions.size() + elseSide.instructions.size() + 3 > kCodeLimit)
        fail("the expression is too long once $" + name + "'s if is put in where it is read");
    LocalDefinition merged;
    std::vector<Instruction>& code = merged.instructions;
    code.reserve(condition.size() + thenSide.instructions.size() + elseSide.instructions.size() + 3);
    code.insert(code.end(), condition.begin(), condition.end());
    code.insert(code.end(), thenSide.instructions.begin(), thenSide.instructions.end());
    // Splat widens the number on top of the stack, so it must come before the else code pushes its
    // own value. At most one of the two Splats is added, as they need opposite kinds.
    if (!thenSide.isVector && elseSide.isVector) code.push_back(makeInstruction(OpCode::Splat));
    code.insert(code.end(), elseSide.instructions.begin(), elseSide.instructions.end());
    if (!elseSide.isVector && thenSide.isVector) code.push_back(makeInstruction(OpCode::Splat));
    merged.isVector = thenSide.isVector || elseSide.isVector;
    code.push_back(makeInstruction(merged.isVector ? OpCode::SelectVector : OpCode::Select));
    return merged;
}

void ExpressionParser::inlineLocal(const std::string& name, const LocalDefinition& definition) {
    if (!definition.error.empty()) fail(definition.error);
    // Each read adds a full copy, so a 10-instruction local read twice costs 20, and locals built
    // from locals multiply. The limit is tested before copying.
    if (target->size() + definition.instructions.size() > kCodeLimit)
        fail("the expression is too long once $" + name + " is put in where it is read (" + std::to_string(kCodeLimit) +
             " operations at most): read it in fewer places");
    target->insert(target->end(), definition.instructions.begin(), definition.instructions.end());
}

// Runs the instructions from first up to end, and writes values only when it returns true. The
// range must need no outside input and leave exactly count numbers; an empty range is therefore
// not a constant for a count of 1.
bool ExpressionParser::constantValue(std::size_t first, std::size_t end, float* values, int count) const {
    const std::vector<Instruction>& code = *target;
    int64_t depth = 0, peak = 0;
    for (std::size_t i = first; i < end; ++i) {
        const Instruction& in = code[i];
        const OpCode op = static_cast<OpCode>(in.op);
        // These either depend on data known only at run time or break the straight line that the
        // depth count below relies on.
        if (op == OpCode::LoadVariable || op == OpCode::LoadChannel || op == OpCode::LoadLocal ||
            op == OpCode::CallScriptFunction || op == OpCode::StoreLocal || op == OpCode::Jump ||
            op == OpCode::JumpIfZero)
            return false;
        if (op == OpCode::CallBuiltin || op == OpCode::CallPerComponent) {
            const int id = in.selector;
            if (id == 20 || id == 65 || id >= kBuiltinCount) return false;
            const BuiltinKind kind = builtinById(id).kind;
            if (kind == BuiltinKind::CurveKeys || kind == BuiltinKind::MapRead) return false;
        }
        depth = instructionStackEffect(in, depth);
        // A negative depth means the range consumes a value pushed before first, so it cannot run
        // alone.
        if (depth < 0) return false;
        peak = std::max(peak, depth);
    }
    // Must precede runBasic, which works on the fixed-size stack declared below.
    if (peak > kExpressionStackSize || depth != count) return false;
    float stack[kExpressionStackSize + 4];
    int d = 0;
    const ExpressionVariables none;
    const MachineTables tables{ramps, curves, maps};
    runBasic(code.data() + first, code.data() + end, stack, d, none, tables);
    for (int i = 0; i < count; ++i) values[i] = sanitize(stack[i]);
    return true;
}

// Turns the order a, b, c into b, c, a unless a and b are constant and c is not. So (u, 0, 1)
// becomes (0, 1, u), while (0, 1, u) stays. Three constants are rotated as well. The three ranges
// must lie side by side in target, since one rotate moves them all.
void ExpressionParser::rotateArguments(CallArgument* arguments) {
    bool constant[3];
    for (int i = 0; i < 3; ++i) {
        float value = 0.0f;
        constant[i] = constantValue(arguments[i].first, arguments[i].end, &value, 1);
    }
    if (constant[0] && constant[1] && !constant[2]) return;
    const std::size_t start = arguments[0].first;
    auto begin = target->begin();
    std::rotate(begin + static_cast<std::ptrdiff_t>(arguments[0].first),
                begin + static_cast<std::ptrdiff_t>(arguments[0].end),
                begin + static_cast<std::ptrdiff_t>(arguments[2].end));
    // Copies are needed because the entries are overwritten in turn. With a at 10 to 12, b at 12
    // to 13 and c at 13 to 14, the new ranges are b 10 to 11, c 11 to 12 and a 12 to 14.
    const CallArgument a = arguments[0], b = arguments[1], c = arguments[2];
    const std::size_t lengthA = a.end - a.first, lengthB = b.end - b.first, lengthC = c.end - c.first;
    arguments[0] = {start, start + lengthB, b.isVector};
    arguments[1] = {start + lengthB, start + lengthB + lengthC, c.isVector};
    arguments[2] = {start + lengthB + lengthC, start + lengthB + lengthC + lengthA, a.isVector};
}

}  // namespace detail
}  // namespace quorvane
