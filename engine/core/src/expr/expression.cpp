/*
 * Compiles an expression's text into stack-machine instructions and evaluates them. The Expression
 * constructor does the checking: it parses, compares the result's kind with the one the caller
 * expects, notes which groups of inputs the code reads, and refuses a program that needs too deep
 * a stack. Both evaluate methods then run the finished code over a local array and leave the
 * Expression unchanged. Time and frame are copied from a per-thread environment, which must
 * therefore be set on the compiling thread before construction.
 */
#include <quorvane/expr/expression.h>

#include <quorvane/foundation/path_nul.h>

#include "machine.h"
#include "parser.h"

namespace quorvane {

ExpressionError::ExpressionError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
// A C string ends at its first NUL, so unlike the std::string form there is none inside it to make
// visible.
ExpressionError::ExpressionError(const char* message) : std::runtime_error(message) {}
ExpressionError::~ExpressionError() = default;
const char* ExpressionError::what() const noexcept { return std::runtime_error::what(); }

namespace {
thread_local const ExpressionEnvironment* tCurrentEnvironment = nullptr;
}

// Returns the displaced pointer, which the caller hands to restoreExpressionEnvironment so that
// nested uses unwind. The environment is not owned here: it must stay alive for as long as it is
// current.
const ExpressionEnvironment* swapExpressionEnvironment(const ExpressionEnvironment* env) {
    const ExpressionEnvironment* previous = tCurrentEnvironment;
    tCurrentEnvironment = env;
    return previous;
}

void restoreExpressionEnvironment(const ExpressionEnvironment* previous) { tCurrentEnvironment = previous; }

const ExpressionEnvironment* currentExpressionEnvironment() { return tCurrentEnvironment; }

Expression::Expression(const std::string& textIn, const std::vector<ExpressionVariable>& variables,
                       ExpressionKind expected)
    : text(textIn) {
    if (const ExpressionEnvironment* env = currentExpressionEnvironment()) {
        time = env->time;
        frame = env->frame;
    }
    detail::ExpressionParser parser(text, &code, {&channels, &ramps, &curves, &mapNames, &maps}, variables, nullptr);
    isVector = parser.parseProgram() == ExpressionKind::Vector;
    if (expected == ExpressionKind::Number && isVector)
        throw ExpressionError("expression '" + text +
                              "' gives a vector; this takes a number (use .x, length(...) or dot(...))");
    if (expected == ExpressionKind::Vector && !isVector)
        throw ExpressionError("expression '" + text +
                              "' gives a number; this takes a vector, e.g. [0, -1, 0] or normalize(N)");
    // The slot groups overlap, so these are separate ifs and not an else chain: slot 14 sets both
    // readsSurface and readsShape, slot 18 both readsPoint and readsPointPosition.
    for (const Instruction& in : code) {
        if (static_cast<OpCode>(in.op) != OpCode::LoadVariable) continue;
        const int s = in.selector;
        if (s <= 7 || s == 14) readsSurface = true;
        if (s >= 28 && s <= 30) readsRest = true;
        if (s >= 10 && s <= 17) readsShape = true;
        if (s == 11) readsLongest = true;
        if (s >= 18 && s <= 23) readsPoint = true;
        if (s == 18 || (s >= 20 && s <= 22)) readsPointPosition = true;
        if (s == 24 || s == 25) readsTime = true;
    }
    // Finds the deepest stack without running anything. For 1 + 2 * $u the three pushes give a
    // peak of 3, and the two operators bring the depth back to 1.
    int64_t depth = 0, peak = 0;
    for (const Instruction& in : code) {
        depth = instructionStackEffect(in, depth);
        if (depth > peak) peak = depth;
    }
    maxDepth = static_cast<uint64_t>(peak);
    if (maxDepth > static_cast<uint64_t>(kExpressionStackSize))
        throw ExpressionError("expression '" + text + "' is nested too deeply");
}

namespace {

// Runs the program; the stack holds what is left.
inline int runProgram(const Expression& e, const ExpressionVariables& v, float* stack) {
    int d = 0;
    const detail::MachineTables tables{&e.ramps, &e.curves, &e.maps};
    const Instruction* first = e.code.data();
    const Instruction* last = first + e.code.size();
    for (const Instruction* in = first; in != last; ++in) detail::executeBasic(*in, stack, d, v, tables);
    return d;
}

}  // namespace

float Expression::evaluateNumber(const ExpressionVariables& variables) const {
    if (code.empty()) return 0.0f;
    float stack[kExpressionStackSize + 4];
    const int d = runProgram(*this, variables, stack);
    // A vector lies on the stack as x, y, z with z on top, so its x is three below d.
    if (isVector) return d >= 3 ? detail::sanitize(stack[d - 3]) : 0.0f;
    return d >= 1 ? detail::sanitize(stack[d - 1]) : 0.0f;
}

Vec3f Expression::evaluateVector(const ExpressionVariables& variables) const {
    if (code.empty()) return Vec3f();
    float stack[kExpressionStackSize + 4];
    const int d = runProgram(*this, variables, stack);
    if (isVector) {
        if (d < 3) return Vec3f();
        return Vec3f(detail::sanitize(stack[d - 3]), detail::sanitize(stack[d - 2]), detail::sanitize(stack[d - 1]));
    }
    if (d < 1) return Vec3f();
    const float x = detail::sanitize(stack[d - 1]);
    return Vec3f(x, x, x);
}

}  // namespace quorvane
