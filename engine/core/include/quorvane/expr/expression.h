#pragma once

// The expression language: a text compiled once into a flat program for a
// float stack machine, then evaluated per root, strand or point from many
// threads without parsing, allocating or throwing.

#include <quorvane/expr/expression_environment.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class StrandSet;
class ScalpMesh;

// Errors of the expression language; compile positions are part of the text.
class ExpressionError : public std::runtime_error {
public:
    explicit ExpressionError(const std::string& message);
    explicit ExpressionError(const char* message);
    ExpressionError(const ExpressionError&) = default;
    ExpressionError& operator=(const ExpressionError&) = default;
    ~ExpressionError() override;
    const char* what() const noexcept override;
};

enum class ExpressionKind : uint8_t { Number = 0, Vector = 1 };

enum class OpCode : uint8_t {
    PushConstant = 0,
    LoadVariable = 1,
    LoadChannel = 2,
    Negate = 3,
    BinaryNumber = 4,
    CallBuiltin = 5,
    Select = 6,
    NegateVector = 7,
    BinaryVector = 8,
    SelectVector = 9,
    CallPerComponent = 10,
    Component = 11,
    Splat = 12,
    LoadLocal = 13,          // scripts only
    StoreLocal = 14,         // scripts only
    Jump = 15,               // scripts only
    JumpIfZero = 16,         // scripts only
    CallScriptFunction = 17  // scripts only
};

enum class BinaryOperator : uint8_t {
    Add = 0,
    Subtract = 1,
    Multiply = 2,
    Divide = 3,
    Power = 4,
    Less = 5,
    LessEqual = 6,
    Greater = 7,
    GreaterEqual = 8,
    Equal = 9,
    NotEqual = 10,
    Modulo = 11
};

// One step of a program; fixed size so a program is one contiguous array.
struct Instruction {
    uint8_t op = 0;
    uint8_t selector = 0;
    uint8_t argSlots = 0;
    uint8_t resultSlots = 1;
    uint16_t index = 0;
    float value = 0.0f;
};

inline bool operator==(const Instruction& a, const Instruction& b) {
    return a.op == b.op && a.selector == b.selector && a.argSlots == b.argSlots && a.resultSlots == b.resultSlots &&
           a.index == b.index && a.value == b.value;
}
inline bool operator!=(const Instruction& a, const Instruction& b) { return !(a == b); }

// A named constant the text reads as $name; a vector v is held as v.x, v.r,
// v.y, v.g, v.z, v.b.
struct ExpressionVariable {
    std::string name;
    float value = 0.0f;
};

// One key of a curve or ccurve call; a curve key holds its number in all
// three components of value.
struct CurveKey {
    float position = 0.0f;
    Vec3f value;
    int32_t interpolation = 0;
    Vec3f slope;
};

// A channel as the interpreter reads it; data null when the set lacks it.
struct ChannelView {
    const float* data = nullptr;
    std::size_t size = 0;
};

inline constexpr int kVariableSlotCount = 32;
inline constexpr int kExpressionStackSize = 128;

// The block one evaluation reads. Builders set only what they compute; the
// rest stays 0 or null.
struct ExpressionVariables {
    float slots[kVariableSlotCount] = {};
    const StrandSet* strands = nullptr;
    uint64_t strandIndex = 0;
    uint64_t pointIndex = 0;
    const ChannelView* strandChannels = nullptr;
    const ChannelView* pointChannels = nullptr;
    const StrandRoot* root = nullptr;
};

// An expression's view of one strand set: valid while the set lives unchanged.
struct ExpressionBinding {
    std::vector<ChannelView> strandChannels;
    std::vector<ChannelView> pointChannels;
    float longest = 0.0f;
    bool variesAlongStrand = false;
    uint64_t stamp = 0;
};

// What a text reads from outside, found without compiling it.
struct ExpressionReads {
    bool readsTime = false;
    std::vector<std::string> maps;
};

class Expression {
public:
    Expression(const std::string& text, const std::vector<ExpressionVariable>& variables, ExpressionKind expected);
    explicit Expression(const std::string& text, ExpressionKind expected = ExpressionKind::Number)
        : Expression(text, {}, expected) {}
    Expression(Expression&&) noexcept = default;
    Expression& operator=(Expression&&) noexcept = default;
    Expression(const Expression&) = default;
    Expression& operator=(const Expression&) = default;

    float evaluateNumber(const ExpressionVariables& variables) const;
    Vec3f evaluateVector(const ExpressionVariables& variables) const;

    ExpressionBinding bind(const StrandSet& strands) const;

    float numberAtRoot(const StrandRoot& root, const ScalpMesh* scalp) const;
    Vec3f vectorAtRoot(const StrandRoot& root, const ScalpMesh* scalp) const;
    // The strand and point samplers take the binding of `strands`. Without one
    // (null) each call binds afresh, which for an expression reading $longest
    // measures every strand: callers sampling a set more than once bind it
    // first and pass the binding to every call.
    float numberAtStrand(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                         const ExpressionBinding* binding) const;
    Vec3f vectorAtStrand(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                         const ExpressionBinding* binding) const;
    float numberAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point, const ScalpMesh* scalp,
                        const ExpressionBinding* binding) const;
    Vec3f vectorAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point, const ScalpMesh* scalp,
                        const ExpressionBinding* binding) const;

    // Variable builders (the entry points above are these plus an evaluate).
    void surfaceVariables(ExpressionVariables& out, const StrandRoot& root, const ScalpMesh* scalp) const;
    void strandVariables(ExpressionVariables& out, const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                         const ExpressionBinding& binding) const;
    ExpressionVariables pointVariables(const StrandSet& strands, std::size_t strand, std::size_t point,
                                       const ScalpMesh* scalp, const ExpressionBinding* binding) const;

    // Whether the value varies along a strand, and whether it reads the
    // strands at all.
    bool readsPerPoint() const { return readsPoint; }
    bool readsStrands() const { return readsShape || readsLongest || readsPointPosition; }

    // Scans a text without compiling it; never throws.
    static ExpressionReads reads(const std::string& text);

    std::string text;
    std::vector<Instruction> code;
    std::vector<std::string> channels;
    std::vector<Ramp> ramps;
    std::vector<std::vector<CurveKey>> curves;
    std::vector<std::string> mapNames;
    std::vector<std::shared_ptr<const ExpressionMap>> maps;
    double time = 0.0;
    double frame = 0.0;
    bool isVector = false;
    bool readsTime = false;
    uint64_t maxDepth = 0;
    bool readsSurface = false;
    bool readsRest = false;
    bool readsShape = false;
    bool readsLongest = false;
    bool readsPoint = false;
    bool readsPointPosition = false;
};

// The slot of a scalar variable name (0 to 30); -1 for any other name.
int variableSlot(const std::string& name);
// The BinaryOperator code of an operator text; -1 for none.
int binaryOperatorOf(const std::string& text);
// The stack depth after the instruction.
int64_t instructionStackEffect(const Instruction& instruction, int64_t depth);

// The set's "_preview" strand channel, or null.
const std::vector<float>* previewChannel(const StrandSet& strands);

// Fills slots 0-7 (and 28-30 when wantRest) at a root of the scalp.
void fillSurfaceVariables(ExpressionVariables& out, const StrandRoot& root, const ScalpMesh* scalp,
                          const Vec3f& fallback, bool wantRest);
// Slots 0 to 30 of a strand as a script run reads them, whatever it reads.
void fillStrandVariables(float* slots, const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                         double frame, double time);

// The Expression node's variables JSON; throws ExpressionError.
std::vector<ExpressionVariable> parseExpressionVariables(const std::string& text);
// (variable, control) pairs of the same JSON; never throws.
std::vector<std::pair<std::string, std::string>> parseExpressionControls(const std::string& text);

// A map reference's text reduced to a map name (paths lose folders and image
// extensions).
std::string mapNameOf(const std::string& text);

}  // namespace quorvane
