// The expression grammar: lexical rules, precedence levels, name resolution
// and the error report.

#include "parser.h"

#include <quorvane/expr/expression_builtins.h>
#include <quorvane/expr/script.h>
#include <quorvane/platform/c_number.h>

#include <cstdlib>

namespace quorvane {
namespace detail {

// Turns expression text into stack instructions in a single pass. Each precedence level parses its
// operands through the next tighter level, whose code lands in the target list, and then appends
// its own operator; what it returns is the kind, number or vector, of the value that code leaves.
// Names resolve while parsing, to constants, variable slots, channels or the code of locals.
// Errors leave through fail, which throws, so no level returns a failure. The parser refers to the
// caller's source, variables and tables without copying them, so they must outlive it.
ExpressionParser::ExpressionParser(const std::string& sourceIn, std::vector<Instruction>* targetIn, Tables tables,
                                   const std::vector<ExpressionVariable>& variablesIn, ScriptContext* scriptIn)
    : source(sourceIn),
      target(targetIn),
      channels(tables.channels),
      variables(variablesIn),
      ramps(tables.ramps),
      curves(tables.curves),
      mapNames(tables.mapNames),
      maps(tables.maps),
      environment(currentExpressionEnvironment()),
      script(scriptIn) {}

void ExpressionParser::fail(const std::string& message) const {
    int line = 1, column = 1;
    bool multiline = false;
    // The scan goes past the error to the end of the source: a later newline also makes the text
    // multiline, so an error on its first line is still reported with line and column.
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\n') {
            multiline = true;
            if (i < position) {
                ++line;
                column = 1;
            }
        } else if (i < position) {
            ++column;
        }
    }
    // A script's error carries its line and column as values, so the message is left without them.
    if (script) throw ScriptError(message, line, column);
    if (!multiline)
        throw ExpressionError("expression '" + source + "': " + message + " at position " +
                              std::to_string(position + 1));
    throw ExpressionError(message + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")");
}

// Also skips comments, from # or // to the end of the line. parseProduct calls this before it
// looks for '/', so two slashes are never a division.
void ExpressionParser::skipBlanks() {
    for (;;) {
        while (position < source.size() && isAsciiSpace(source[position])) ++position;
        if (position >= source.size()) return;
        const char c = source[position];
        const bool comment = c == '#' || (c == '/' && position + 1 < source.size() && source[position + 1] == '/');
        if (!comment) return;
        const std::size_t newline = source.find('\n', position);
        // Stops on the newline itself, which the next round skips as a blank.
        position = newline == std::string::npos ? source.size() : newline;
    }
}

bool ExpressionParser::peekChar(char ch) {
    skipBlanks();
    return position < source.size() && source[position] == ch;
}

bool ExpressionParser::takeMinus() {
    skipBlanks();
    // Leaves "->" alone, since it applies a function and isn't a minus.
    if (current() == '-' && !(position + 1 < source.size() && source[position + 1] == '>')) {
        ++position;
        return true;
    }
    return false;
}

bool ExpressionParser::takeAssign() {
    skipBlanks();
    // Leaves "==" alone, so a comparison isn't taken for an assignment.
    if (current() == '=' && !(position + 1 < source.size() && source[position + 1] == '=')) {
        ++position;
        return true;
    }
    return false;
}

// Moves past the operator only when it returns true; otherwise op is unchanged and just blanks
// have been skipped.
bool ExpressionParser::takeCompoundAssign(int& op) {
    skipBlanks();
    if (position + 1 >= source.size() || source[position + 1] != '=') return false;
    // A second '=' makes it something other than a compound assignment, so it is left in place.
    if (position + 2 < source.size() && source[position + 2] == '=') return false;
    switch (source[position]) {
        case '+':
            op = static_cast<int>(BinaryOperator::Add);
            break;
        case '-':
            op = static_cast<int>(BinaryOperator::Subtract);
            break;
        case '*':
            op = static_cast<int>(BinaryOperator::Multiply);
            break;
        case '/':
            op = static_cast<int>(BinaryOperator::Divide);
            break;
        case '%':
            op = static_cast<int>(BinaryOperator::Modulo);
            break;
        case '^':
            op = static_cast<int>(BinaryOperator::Power);
            break;
        default:
            return false;
    }
    position += 2;
    return true;
}

// The simple form is tried first; op is set only when compound comes back true.
bool ExpressionParser::takeAnyAssign(bool& compound, int& op) {
    compound = false;
    if (takeAssign()) return true;
    compound = takeCompoundAssign(op);
    return compound;
}

// Drops a leading '$' and keeps a component with the name, so "$P.x" gives "P.x". On failure the
// position is back at the first character after the blanks and name is unchanged.
bool ExpressionParser::parseName(std::string& name) {
    skipBlanks();
    const std::size_t start = position;
    std::size_t p = position;
    if (p < source.size() && source[p] == '$') ++p;
    if (p >= source.size() || !(isLetter(source[p]) || source[p] == '_')) {
        position = start;
        return false;
    }
    const std::size_t nameStart = p;
    while (p < source.size() && isNameChar(source[p])) ++p;
    name.assign(source, nameStart, p - nameStart);
    // The letter after the dot must stand alone: of "P.xy" only "P" is taken, and the dot stays
    // for the caller.
    if (p + 1 < source.size() && source[p] == '.' && isComponentLetter(source[p + 1]) &&
        !(p + 2 < source.size() && isNameChar(source[p + 2]))) {
        name += '.';
        name += source[p + 1];
        p += 2;
    }
    position = p;
    return true;
}

// There are no escapes: the next mark of the same kind ends the name. The other kind of quote may
// appear inside.
std::string ExpressionParser::parseQuotedName() {
    skipBlanks();
    const char mark = current();
    if (mark != '\'' && mark != '"') fail("expected a name in quotes");
    const std::size_t close = source.find(mark, position + 1);
    if (close == std::string::npos) fail("the quotes are not closed");
    std::string name = source.substr(position + 1, close - position - 1);
    position = close + 1;
    return name;
}

void ExpressionParser::emit(const Instruction& instruction) { target->push_back(instruction); }

// Moves all code from index on by one, so any position the caller noted beyond it is out of date
// afterwards.
void ExpressionParser::insertInstruction(std::size_t index, const Instruction& instruction) {
    target->insert(target->begin() + static_cast<std::ptrdiff_t>(index), instruction);
}

ExpressionKind ExpressionParser::emitBinary(int op, ExpressionKind left, ExpressionKind right) {
    if (left == ExpressionKind::Vector || right == ExpressionKind::Vector) {
        // Bit 1 marks a vector on the left and bit 2 one on the right, so number * vector gives 2
        // and two vectors 3. The mask travels in argSlots, which is no count of slots here.
        const int bits = (left == ExpressionKind::Vector ? 1 : 0) | (right == ExpressionKind::Vector ? 2 : 0);
        emit(makeInstruction(OpCode::BinaryVector, op, bits, 1));
        return ExpressionKind::Vector;
    }
    emit(makeInstruction(OpCode::BinaryNumber, op));
    return ExpressionKind::Number;
}

// Handles "->", which binds looser than every operator: what it applies to is the whole expression
// so far. In a + b->f(2) * 3 the sum a + b is compiled first and becomes f's first argument, and
// the result is then multiplied by 3.
ExpressionKind ExpressionParser::parseExpression() {
    NestingGuard guard(*this);
    const std::size_t start = target->size();
    ExpressionKind kind = parseConditional();
    for (;;) {
        skipBlanks();
        if (!(current() == '-' && position + 1 < source.size() && source[position + 1] == '>')) break;
        position += 2;
        skipBlanks();
        std::string name;
        // parseName may attach a component such as ".x" to the name, which a function can't have.
        if (!parseName(name) || name.find('.') != std::string::npos) fail("expected a function's name after '->'");
        skipBlanks();
        if (current() != '(')
            fail("expected '(' after " + name + " (-> applies a function: x->clamp(0, 1) is clamp(x, 0, 1))");
        ++position;
        const Receiver receiver{start, kind};
        kind = compileCall(name, &receiver);
        // Hands the call's result back to the grammar as an operand that is already compiled.
        // parsePrimary returns it without emitting anything, so the operators after the call apply
        // to it with their usual precedence.
        pending = true;
        pendingKind = kind;
        kind = parseConditional();
    }
    return kind;
}

// Both branches are compiled in line with no jump, so both run and the select picks one of the
// results. The last branch recurses here, which makes a ? b : c ? d : e group to the right; a "->"
// after it applies to the whole conditional.
ExpressionKind ExpressionParser::parseConditional() {
    NestingGuard guard(*this);
    const ExpressionKind condition = parseOr();
    skipBlanks();
    if (current() != '?') return condition;
    ++position;
    if (condition == ExpressionKind::Vector) fail("a condition is a number, not a vector");
    const ExpressionKind middle = parseExpression();
    // Marks where the middle branch's code ends, in case it must be widened once the last branch's
    // kind is known.
    const std::size_t lastStart = target->size();
    skipBlanks();
    if (current() != ':') fail("expected ':'");
    ++position;
    const ExpressionKind last = parseConditional();
    if (middle == ExpressionKind::Number && last == ExpressionKind::Number) {
        emit(makeInstruction(OpCode::Select));
        return ExpressionKind::Number;
    }
    // The select needs both sides the same width. The last value is on top of the stack, so its
    // splat is appended; the middle one's goes in before the last branch's code. For c ? 1 : v the
    // code is c, 1, splat, v, select.
    if (middle == ExpressionKind::Vector && last == ExpressionKind::Number) {
        emit(makeInstruction(OpCode::Splat));
    } else if (middle == ExpressionKind::Number && last == ExpressionKind::Vector) {
        insertInstruction(lastStart, makeInstruction(OpCode::Splat));
    }
    emit(makeInstruction(OpCode::SelectVector));
    return ExpressionKind::Vector;
}

namespace {

// Checks the length first, so an operator cut off by the end of the text doesn't match.
bool at2(const std::string& s, std::size_t p, const char* two) {
    return p + 1 < s.size() && s[p] == two[0] && s[p + 1] == two[1];
}

// Turns the number on top of the stack into 0 or 1 (NaN counts as true).
void emitTruth(ExpressionParser& parser) {
    parser.emit(pushConstant(0.0f));
    parser.emit(numberOp(BinaryOperator::NotEqual));
}

}  // namespace

// Adds the two truth values and tests the sum: 1 + 1 = 2 still gives 1. Both sides are evaluated,
// with no short cut.
ExpressionKind ExpressionParser::parseOr() {
    ExpressionKind kind = parseAnd();
    for (;;) {
        skipBlanks();
        if (!at2(source, position, "||")) return kind;
        if (kind == ExpressionKind::Vector) fail("|| takes numbers, not vectors");
        position += 2;
        // Reducing each side to 0 or 1 is what makes the sum work; 3 || -3 would otherwise add up
        // to 0. This one must be emitted before the right side's code, while the left value is on
        // top of the stack.
        emitTruth(*this);
        if (parseAnd() == ExpressionKind::Vector) fail("|| takes numbers, not vectors");
        emitTruth(*this);
        emit(numberOp(BinaryOperator::Add));
        emit(pushConstant(0.0f));
        emit(numberOp(BinaryOperator::Greater));
        kind = ExpressionKind::Number;
    }
}

// The product of two truth values is already 0 or 1, so it needs no final test as || does. The
// right side is evaluated even when the left one is 0.
ExpressionKind ExpressionParser::parseAnd() {
    ExpressionKind kind = parseEquality();
    for (;;) {
        skipBlanks();
        if (!at2(source, position, "&&")) return kind;
        if (kind == ExpressionKind::Vector) fail("&& takes numbers, not vectors");
        position += 2;
        emitTruth(*this);
        if (parseEquality() == ExpressionKind::Vector) fail("&& takes numbers, not vectors");
        emitTruth(*this);
        emit(numberOp(BinaryOperator::Multiply));
        kind = ExpressionKind::Number;
    }
}

namespace {
constexpr const char* kComparisonMessage =
    "comparisons are of numbers, not vectors (compare .x, length(...) or dot(...))";
}

ExpressionKind ExpressionParser::parseEquality() {
    ExpressionKind kind = parseComparison();
    for (;;) {
        skipBlanks();
        BinaryOperator op;
        if (at2(source, position, "==")) {
            op = BinaryOperator::Equal;
        } else if (at2(source, position, "!=")) {
            op = BinaryOperator::NotEqual;
        } else {
            return kind;
        }
        position += 2;
        const ExpressionKind right = parseComparison();
        // Tested after the right side has been parsed, so the reported position is behind it.
        if (kind == ExpressionKind::Vector || right == ExpressionKind::Vector) fail(kComparisonMessage);
        emit(numberOp(op));
        kind = ExpressionKind::Number;
    }
}

// Chains run left to right on the 0 or 1 of the step before: 3 > 2 > 1 compares 1 > 1 and gives 0.
ExpressionKind ExpressionParser::parseComparison() {
    ExpressionKind kind = parseSum();
    for (;;) {
        skipBlanks();
        BinaryOperator op;
        std::size_t width = 2;
        // The two-character operators come first; otherwise "<=" would be taken as '<' with a
        // stray '=' behind it.
        if (at2(source, position, "<=")) {
            op = BinaryOperator::LessEqual;
        } else if (at2(source, position, ">=")) {
            op = BinaryOperator::GreaterEqual;
        } else if (current() == '<') {
            op = BinaryOperator::Less;
            width = 1;
        } else if (current() == '>') {
            op = BinaryOperator::Greater;
            width = 1;
        } else {
            return kind;
        }
        position += width;
        const ExpressionKind right = parseSum();
        if (kind == ExpressionKind::Vector || right == ExpressionKind::Vector) fail(kComparisonMessage);
        emit(numberOp(op));
        kind = ExpressionKind::Number;
    }
}

// Groups to the left, so 5 - 2 - 1 is 2. A minus that begins "->" ends the sum, and
// parseExpression picks it up.
ExpressionKind ExpressionParser::parseSum() {
    ExpressionKind kind = parseProduct();
    for (;;) {
        skipBlanks();
        BinaryOperator op;
        if (current() == '+') {
            op = BinaryOperator::Add;
        } else if (current() == '-' && !(position + 1 < source.size() && source[position + 1] == '>')) {
            op = BinaryOperator::Subtract;
        } else {
            return kind;
        }
        ++position;
        const ExpressionKind right = parseProduct();
        kind = emitBinary(static_cast<int>(op), kind, right);
    }
}

ExpressionKind ExpressionParser::parseProduct() {
    ExpressionKind kind = parseUnary();
    for (;;) {
        skipBlanks();
        BinaryOperator op;
        if (current() == '*') {
            op = BinaryOperator::Multiply;
        } else if (current() == '/') {
            op = BinaryOperator::Divide;
        } else if (current() == '%') {
            op = BinaryOperator::Modulo;
        } else {
            return kind;
        }
        ++position;
        // Operands come from parseUnary, so a sign may follow the operator, as in 2 * -3.
        const ExpressionKind right = parseUnary();
        kind = emitBinary(static_cast<int>(op), kind, right);
    }
}

ExpressionKind ExpressionParser::parseUnary() {
    // Signs recurse straight into this method without passing parseExpression, so a long run of
    // them needs its own count against the limit.
    NestingGuard guard(*this);
    // After "->" the operand is already compiled and the next character follows it. Without this
    // test the minus in x->f() - 1 would be read as a sign and not as a subtraction.
    if (pending) return parsePower();
    skipBlanks();
    const char c = current();
    const char next = position + 1 < source.size() ? source[position + 1] : '\0';
    if (c == '-' && next != '>') {
        ++position;
        // The operand includes any power, so -2^2 is -(2^2) = -4.
        const ExpressionKind kind = parseUnary();
        emit(makeInstruction(kind == ExpressionKind::Vector ? OpCode::NegateVector : OpCode::Negate));
        return kind;
    }
    // A plus sign emits nothing and accepts a vector as well.
    if (c == '+') {
        ++position;
        return parseUnary();
    }
    if (c == '!' && next != '=') {
        ++position;
        if (parseUnary() == ExpressionKind::Vector) fail("! takes a number, not a vector");
        // Compares with zero, so NaN, which counts as true elsewhere, gives 0 here.
        emit(pushConstant(0.0f));
        emit(numberOp(BinaryOperator::Equal));
        return ExpressionKind::Number;
    }
    // Computes 1 - x as -x + 1: ~0.25 is 0.75, and a vector is treated component by component.
    if (c == '~') {
        ++position;
        const ExpressionKind kind = parseUnary();
        emit(makeInstruction(kind == ExpressionKind::Vector ? OpCode::NegateVector : OpCode::Negate));
        emit(pushConstant(1.0f));
        return emitBinary(static_cast<int>(BinaryOperator::Add), kind, ExpressionKind::Number);
    }
    return parsePower();
}

ExpressionKind ExpressionParser::parsePower() {
    ExpressionKind kind = parsePostfix(parsePrimary());
    skipBlanks();
    if (current() == '^') {
        ++position;
        // The exponent goes through parseUnary, which allows 2^-1 and groups to the right: 2^3^2
        // is 2^9 = 512.
        const ExpressionKind exponent = parseUnary();
        kind = emitBinary(static_cast<int>(BinaryOperator::Power), kind, exponent);
    }
    return kind;
}

// Skips no blanks of its own, so an index or component after ')' must touch it; after a variable's
// name parsePrimary has already skipped them. Each one taken leaves a number, so a second one
// fails.
ExpressionKind ExpressionParser::parsePostfix(ExpressionKind kind) {
    for (;;) {
        const char c = current();
        if (c == '[' && position < source.size()) {
            if (kind == ExpressionKind::Number) fail("a number has no components to index");
            ++position;
            const std::size_t indexStart = target->size();
            if (parseExpression() == ExpressionKind::Vector) fail("a vector's index is a number");
            skipBlanks();
            if (current() != ']') fail("expected ']' after the index");
            ++position;
            float constant = 0.0f;
            // An index known now is removed from the code and becomes the selector of a component
            // instruction. One that varies stays on the stack, and the call takes 4 slots: the
            // vector's three and the index.
            if (constantValue(indexStart, target->size(), &constant, 1)) {
                if (!(constant == 0.0f || constant == 1.0f || constant == 2.0f)) fail("a vector's index is 0, 1 or 2");
                target->erase(target->begin() + static_cast<std::ptrdiff_t>(indexStart), target->end());
                emit(makeInstruction(OpCode::Component, static_cast<int>(constant)));
            } else {
                emit(makeInstruction(OpCode::CallBuiltin, 76, 4, 1));
            }
            kind = ExpressionKind::Number;
            continue;
        }
        // parseName has already taken the component of a plain name; this serves calls,
        // parentheses and bracketed vectors.
        if (c == '.' && position + 1 < source.size() && isComponentLetter(source[position + 1]) &&
            !(position + 2 < source.size() && isNameChar(source[position + 2]))) {
            const char letter = source[position + 1];
            if (kind == ExpressionKind::Number) fail(std::string("a number has no .") + letter);
            emit(makeInstruction(OpCode::Component, componentOf(letter)));
            position += 2;
            kind = ExpressionKind::Number;
            continue;
        }
        return kind;
    }
}

ExpressionKind ExpressionParser::parsePrimary() {
    // Used once and cleared at once, or the next operand would be taken for the same result.
    if (pending) {
        pending = false;
        return pendingKind;
    }
    skipBlanks();
    if (atEnd()) fail("unexpected end");
    const char c = current();
    if (c == '(') {
        ++position;
        const ExpressionKind kind = parseExpression();
        skipBlanks();
        if (current() != ')') fail("expected ')'");
        ++position;
        return kind;
    }
    // Needs no instruction of its own: the three numbers left on the stack in order x, y, z are
    // the vector.
    if (c == '[') {
        ++position;
        for (int i = 0; i < 3; ++i) {
            if (parseExpression() == ExpressionKind::Vector) fail("a vector's components are numbers");
            if (i < 2) {
                skipBlanks();
                if (current() != ',') fail("a vector is [x, y, z]: expected ','");
                ++position;
            }
        }
        skipBlanks();
        if (current() != ']') fail("a vector is [x, y, z]: expected ']'");
        ++position;
        return ExpressionKind::Vector;
    }
    if (isDigit(c) || c == '.') {
        const char* start = source.c_str() + position;
        char* end = nullptr;
        const double value = quorvane::platform::strtodC(start, &end);
        // Catches a dot with no digit beside it, from which no number can be read.
        if (end == start) fail("bad number");
        position += static_cast<std::size_t>(end - start);
        emit(pushConstant(static_cast<float>(value)));
        return ExpressionKind::Number;
    }
    if (c == '\'' || c == '"') fail("text in quotes names a map, in map(\"name\")");
    if (isLetter(c) || c == '_' || c == '$') {
        std::string name;
        if (!parseName(name)) fail("expected a name after '$'");
        if (script) completeScriptName(name);
        skipBlanks();
        if (current() == '(' && !atEnd()) {
            ++position;
            return compileCall(name, nullptr);
        }
        return readVariable(name);
    }
    fail(std::string("unexpected '") + c + "'");
}

// With duplicate names the first one in the list counts. The pointer refers into the caller's
// list.
const ExpressionVariable* ExpressionParser::findGivenVariable(const std::string& name) const {
    for (const ExpressionVariable& v : variables)
        if (v.name == name) return &v;
    return nullptr;
}

void ExpressionParser::rejectForeignName(const std::string& name) const {
    if (const char* refusal = foreignRefusal(name)) fail(refusal);
}

// A channel read again reuses its entry, so the table holds each name once, in order of first use.
ExpressionKind ExpressionParser::readChannel(const std::string& name) {
    std::size_t index = 0;
    while (index < channels->size() && (*channels)[index] != name) ++index;
    if (index == channels->size()) {
        // A 16-bit index names the channel; more names would read the wrong one.
        if (index > 0xFFFF) fail("too many channels");
        channels->push_back(name);
    }
    emit(makeInstruction(OpCode::LoadChannel, 0, 0, 1, static_cast<int>(index)));
    return ExpressionKind::Number;
}

// The order of the lookups is the order of precedence: script names, locals, given variables,
// builtin variables, pi, then channels. A local or a given variable therefore hides a builtin of
// the same name, and is found before the name could be refused as foreign.
ExpressionKind ExpressionParser::readVariable(const std::string& name) {
    if (script) {
        ExpressionKind kind;
        if (readScriptName(name, kind)) return kind;
    }
    const auto local = locals.find(name);
    if (local != locals.end()) {
        const LocalDefinition& definition = local->second;
        inlineLocal(name, definition);
        return definition.isVector ? ExpressionKind::Vector : ExpressionKind::Number;
    }
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
        if (const ExpressionVariable* given = findGivenVariable(name)) {
            // A given value is compiled in as a constant, so changing it later means compiling
            // again.
            emit(pushConstant(given->value));
            return ExpressionKind::Number;
        }
        // Given components form a vector when there is at least an x; a missing y or z reads as 0.
        if (const ExpressionVariable* x = findGivenVariable(name + ".x")) {
            const ExpressionVariable* y = findGivenVariable(name + ".y");
            const ExpressionVariable* z = findGivenVariable(name + ".z");
            emit(pushConstant(x->value));
            emit(pushConstant(y ? y->value : 0.0f));
            emit(pushConstant(z ? z->value : 0.0f));
            return ExpressionKind::Vector;
        }
        const std::string aliased = foreignAlias(name);
        rejectForeignName(aliased);
        const int vectorSlot = vectorVariableSlot(aliased);
        if (vectorSlot >= 0) {
            // A builtin vector takes three neighbouring slots, loaded in order x, y, z.
            for (int i = 0; i < 3; ++i) emit(makeInstruction(OpCode::LoadVariable, vectorSlot + i));
            return ExpressionKind::Vector;
        }
        if (aliased == "F") {
            emit(makeInstruction(OpCode::LoadVariable, 24));
            return ExpressionKind::Number;
        }
        const int slot = variableSlot(aliased);
        if (slot >= 0) {
            emit(makeInstruction(OpCode::LoadVariable, slot));
            return ExpressionKind::Number;
        }
        if (aliased == "pi") {
            emit(pushConstant(3.14159274f));
            return ExpressionKind::Number;
        }
        // Whatever is still unknown becomes a channel under the name as written, not its alias. A
        // misspelt variable therefore compiles without an error.
        return readChannel(name);
    }
    const std::string base = name.substr(0, dot);
    // Relies on parseName, which adds a dot only together with one component letter.
    const char letter = name[dot + 1];
    const int component = componentOf(letter);
    const auto baseLocal = locals.find(base);
    if (baseLocal != locals.end()) {
        const LocalDefinition& definition = baseLocal->second;
        if (!definition.isVector) fail("$" + base + " is a number: it has no ." + letter);
        // The whole vector is placed on the stack first, and one component is then picked from it.
        inlineLocal(base, definition);
        emit(makeInstruction(OpCode::Component, component));
        return ExpressionKind::Number;
    }
    // Matched with the letter as written, so "c.r" finds a given "c.r" but not "c.x".
    if (const ExpressionVariable* given = findGivenVariable(name)) {
        emit(pushConstant(given->value));
        return ExpressionKind::Number;
    }
    const std::string aliased = foreignAlias(base);
    rejectForeignName(aliased);
    const int vectorSlot = vectorVariableSlot(aliased);
    // Unlike a name without a component, an unknown one here is an error and never becomes a
    // channel.
    if (vectorSlot < 0) fail("unknown vector $" + base);
    // Loads the one slot needed: .z or .b is two past the vector's first.
    emit(makeInstruction(OpCode::LoadVariable, vectorSlot + component));
    return ExpressionKind::Number;
}

}  // namespace detail
}  // namespace quorvane
