#pragma once

// The one-pass parser and compiler of the expression and script languages:
// scannerless recursive descent that appends instructions as it recognises
// each construct. A script compiles with the same object, its script context
// set, so both languages share positions, nesting and error reports.

#include <quorvane/expr/expression.h>
#include <quorvane/foundation/white_space.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace detail {

struct LocalDefinition {
    std::vector<Instruction> instructions;
    bool isVector = false;
    std::string error;
};

struct ScriptContext;

// What a call records of each argument.
struct CallArgument {
    std::size_t first = 0;
    std::size_t end = 0;
    bool isVector = false;
};

struct Receiver {
    std::size_t first = 0;
    ExpressionKind kind = ExpressionKind::Number;
};

inline constexpr int kNestingLimit = 200;
inline constexpr std::size_t kCodeLimit = 1048576;

class ExpressionParser {
public:
    struct Tables {
        std::vector<std::string>* channels;
        std::vector<Ramp>* ramps;
        std::vector<std::vector<CurveKey>>* curves;
        std::vector<std::string>* mapNames;
        std::vector<std::shared_ptr<const ExpressionMap>>* maps;
    };

    ExpressionParser(const std::string& source, std::vector<Instruction>* target, Tables tables,
                     const std::vector<ExpressionVariable>& variables, ScriptContext* script);

    // Program level.
    ExpressionKind parseProgram();
    bool parseStatement();
    void parseStatements();
    void parseBlock();
    void parseIf();
    // An if's "(condition)", its code appended; both languages share it.
    void parseCondition();

    // Grammar levels.
    ExpressionKind parseExpression();
    ExpressionKind parseConditional();
    ExpressionKind parseOr();
    ExpressionKind parseAnd();
    ExpressionKind parseEquality();
    ExpressionKind parseComparison();
    ExpressionKind parseSum();
    ExpressionKind parseProduct();
    ExpressionKind parseUnary();
    ExpressionKind parsePower();
    ExpressionKind parsePostfix(ExpressionKind kind);
    ExpressionKind parsePrimary();

    // Lexical services.
    bool parseName(std::string& name);
    std::string parseQuotedName();
    void skipBlanks();
    bool peekChar(char ch);
    bool takeMinus();
    bool takeAssign();
    bool takeCompoundAssign(int& op);
    // "=" (compound false) or one of "+=" ... "^=" (compound true, op set).
    bool takeAnyAssign(bool& compound, int& op);
    bool atEnd() const { return position >= source.size(); }
    char current() const { return position < source.size() ? source[position] : '\0'; }

    // Names.
    ExpressionKind readVariable(const std::string& name);
    ExpressionKind readChannel(const std::string& name);
    const ExpressionVariable* findGivenVariable(const std::string& name) const;
    bool isReadableName(const std::string& name) const;
    // After an if's block: reads "else" and "else if (", or leaves the text as
    // it was.
    enum class ElsePart { None, Block, ElseIf };
    ElsePart takeElse();
    // Fails with the message of a foreign name the language refuses.
    void rejectForeignName(const std::string& name) const;

    // Code.
    void emit(const Instruction& instruction);
    ExpressionKind emitBinary(int op, ExpressionKind left, ExpressionKind right);
    void insertInstruction(std::size_t index, const Instruction& instruction);
    bool constantValue(std::size_t first, std::size_t end, float* values, int count) const;
    void rotateArguments(CallArgument* arguments);
    void inlineLocal(const std::string& name, const LocalDefinition& definition);
    LocalDefinition mergeBranch(const std::vector<Instruction>& condition, const std::string& name,
                                const std::map<std::string, LocalDefinition>& thenLocals,
                                const std::map<std::string, LocalDefinition>& elseLocals);
    LocalDefinition branchDefinition(const std::string& name, const std::map<std::string, LocalDefinition>& locals,
                                     bool& found);

    // Calls.
    ExpressionKind compileCall(const std::string& name, const Receiver* receiver);
    ExpressionKind compileCurve(int id, const std::string& name, std::vector<CallArgument>& arguments);
    ExpressionKind compileMapRead(int id, const std::string& name);

    // Script language (script_compiler.cpp).
    void parseScript();
    void parseScriptStatement();
    void parseScriptStatements();
    void parseScriptBlock(const char* words);
    void parseScriptIf();
    void parseFor();
    void parseLoopBound();
    void compileScriptAssignment(const std::string& name, bool compound, int op);
    bool completeScriptName(std::string& name);
    bool readScriptName(const std::string& name, ExpressionKind& kind);
    bool callScriptFunction(const std::string& name, const Receiver* receiver, ExpressionKind& kind);
    std::size_t emitJump(OpCode op);
    void patchJump(std::size_t at);

    [[noreturn]] void fail(const std::string& message) const;

    // State, in the order the compiler keeps it.
    const std::string& source;
    std::size_t position = 0;
    int nesting = 0;
    std::vector<Instruction>* target;
    std::vector<std::string>* channels;
    const std::vector<ExpressionVariable>& variables;
    std::vector<Ramp>* ramps;
    std::vector<std::vector<CurveKey>>* curves;
    std::vector<std::string>* mapNames;
    std::vector<std::shared_ptr<const ExpressionMap>>* maps;
    const ExpressionEnvironment* environment;
    std::map<std::string, LocalDefinition> locals;
    std::set<std::string>* assigned = nullptr;
    ScriptContext* script;
    bool pending = false;
    ExpressionKind pendingKind = ExpressionKind::Number;
};

// Adds one level to the nesting count for a scope and gives it back.
class NestingGuard {
public:
    explicit NestingGuard(ExpressionParser& parser) : parser_(parser) {
        if (++parser_.nesting > kNestingLimit) {
            --parser_.nesting;
            parser_.fail("nested too deeply");
        }
    }
    ~NestingGuard() { --parser_.nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    ExpressionParser& parser_;
};

// Switches the parser's code list for a scope.
class TargetGuard {
public:
    TargetGuard(ExpressionParser& parser, std::vector<Instruction>* list) : parser_(parser), saved_(parser.target) {
        parser_.target = list;
    }
    ~TargetGuard() { parser_.target = saved_; }
    TargetGuard(const TargetGuard&) = delete;
    TargetGuard& operator=(const TargetGuard&) = delete;

private:
    ExpressionParser& parser_;
    std::vector<Instruction>* saved_;
};

inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNameChar(char c) { return isLetter(c) || isDigit(c) || c == '_'; }
inline bool isComponentLetter(char c) { return c == 'x' || c == 'y' || c == 'z' || c == 'r' || c == 'g' || c == 'b'; }
inline int componentOf(char c) { return (c == 'x' || c == 'r') ? 0 : (c == 'y' || c == 'g') ? 1 : 2; }

inline Instruction makeInstruction(OpCode op, int selector = 0, int argSlots = 0, int resultSlots = 1, int index = 0,
                                   float value = 0.0f) {
    Instruction in;
    in.op = static_cast<uint8_t>(op);
    in.selector = static_cast<uint8_t>(selector);
    in.argSlots = static_cast<uint8_t>(argSlots);
    in.resultSlots = static_cast<uint8_t>(resultSlots);
    in.index = static_cast<uint16_t>(index);
    in.value = value;
    return in;
}
inline Instruction pushConstant(float value) { return makeInstruction(OpCode::PushConstant, 0, 0, 1, 0, value); }
inline Instruction numberOp(BinaryOperator op) { return makeInstruction(OpCode::BinaryNumber, static_cast<int>(op)); }

// The foreign-name tables (foreign_names.cpp).
std::string foreignAlias(const std::string& name);
const char* foreignRefusal(const std::string& name);  // null when the name is not refused
const char* functionAlias(const char* name);
const char* refusedFunction(const std::string& name);  // null when not refused

// The built-in vector variables: x slot, or -1.
int vectorVariableSlot(const std::string& name);

}  // namespace detail
}  // namespace quorvane
