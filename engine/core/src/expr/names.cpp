// The language's names: variable slots, operator texts, the foreign names
// it translates or refuses, and the stack effect of each instruction.

#include "parser.h"

#include <cstring>

namespace quorvane {

namespace {

// The position is the slot number compiled into LoadVariable. Vectors rely on neighbouring slots,
// and executeBasic passes slot 8, "rand", to builtins, so reordering breaks more than this table.
constexpr const char* kSlotNames[kVariableSlotCount] = {
    "u",     "v",     "x",      "y",       "z",     "nx",           "ny",    "nz",
    "rand",  "index", "length", "longest", "reach", "straightness", "lift",  "tipx",
    "tipy",  "tipz",  "t",      "pt",      "px",    "py",           "pz",    "pointIndex",
    "frame", "time",  "id",     "faceId",  "prefx", "prefy",        "prefz", "_preview"};

struct Pair {
    const char* a;
    const char* b;
};

// Keys are written without the leading $. Several spellings collapse onto one vector name, for
// instance Pgw onto P, which vectorVariableSlot then resolves to slot 2.
constexpr Pair kForeignAliases[] = {{"cLength", "length"}, {"faceid", "faceId"}, {"Pg", "P"},
                                    {"Pw", "P"},           {"Pgw", "P"},         {"Ng", "N"},
                                    {"Prefg", "Pref"},     {"Prefw", "Pref"},    {"Prefgw", "Pref"}};

// Shared by the eight derivative names below, so they all give the same advice.
constexpr const char* kDerivatives =
    "XGen's surface derivatives ($dPdu, $dPdv) are not available: build a direction from $N, e.g. "
    "cross($N, [0, 1, 0])";

// The second string is the message itself, so it should tell the user what to write instead where
// there is a substitute.
constexpr Pair kForeignRefusals[] = {
    {"Nref", "XGen's $Nref (the reference normal) has no Quorvane equivalent: $N is the scalp's normal"},
    {"Nrefg", "XGen's $Nrefg (the reference normal) has no Quorvane equivalent: $N is the scalp's normal"},
    {"dPdu", kDerivatives},
    {"dPdv", kDerivatives},
    {"dPdug", kDerivatives},
    {"dPdvg", kDerivatives},
    {"dPduref", kDerivatives},
    {"dPdvref", kDerivatives},
    {"dPdurefg", kDerivatives},
    {"dPdvrefg", kDerivatives},
    {"cWidth", "XGen's $cWidth has no Quorvane equivalent: the Width node sets the width, and no variable reads it"},
    {"cDepth", "XGen's $cDepth (a card's depth) has no Quorvane equivalent"},
    {"aCount", "XGen's $aCount (archives) has no Quorvane equivalent"},
    {"descId", "XGen's $descId has no Quorvane equivalent (an expression belongs to one groom)"},
    {"patchId", "XGen's $patchId has no Quorvane equivalent (a groom has one scalp): $faceId is the root's triangle"},
    {"objectId", "XGen's $objectId has no Quorvane equivalent (a groom has one scalp): $faceId is the root's triangle"},
    {"Cs", "XGen's $Cs (the region color) has no Quorvane equivalent: read a painted map with cmap(\"name\")"},
    {"As", "XGen's $As (the region alpha) has no Quorvane equivalent: read a painted map with map(\"name\")"},
    {"DESC", "${DESC} means something only inside an XGen map path, map('${DESC}/paintmaps/name/')"}};

constexpr Pair kRefusedFunctions[] = {
    {"printf", "printf is not supported (expressions run on many threads at once): show a value by returning it"},
    {"sprintf", "sprintf is not supported: strings appear only as map names"},
    {"getVar", "getVar is not supported: read the variable by its name ($name)"}};

struct VectorName {
    const char* name;
    int slot;
};

// slot is the x component, with y and z in the next two: N at 5 covers nx, ny and nz in slots 5 to
// 7.
constexpr VectorName kVectorVariables[] = {{"P", 2}, {"N", 5}, {"Pref", 28}, {"tip", 15}, {"pointP", 20}};

// Order matters: the index is the op number that binaryOp switches on, so "%" at 11 selects its
// fmod case.
constexpr const char* kOperatorTexts[] = {"+", "-", "*", "/", "^", "<", "<=", ">", ">=", "==", "!=", "%"};

}  // namespace

int variableSlot(const std::string& name) {
    // The bound stops one short of the table, so the last slot, "_preview", cannot be reached by
    // name and yields -1.
    for (int i = 0; i < kVariableSlotCount - 1; ++i)
        if (name == kSlotNames[i]) return i;
    return -1;
}

int binaryOperatorOf(const std::string& text) {
    // Only a whole-text match counts, so "<" and "<=" cannot be confused by their order. The bound
    // equals the table's length.
    for (int i = 0; i < 12; ++i)
        if (text == kOperatorTexts[i]) return i;
    return -1;
}

// Returns the new depth, not the change. It has to mirror how executeBasic moves d, otherwise
// depths worked out ahead of a run would differ from the real ones. Nothing is clamped, so popping
// more than depth holds gives a negative result.
int64_t instructionStackEffect(const Instruction& in, int64_t depth) {
    switch (static_cast<OpCode>(in.op)) {
        case OpCode::PushConstant:
        case OpCode::LoadVariable:
        case OpCode::LoadChannel:
            return depth + 1;
        case OpCode::Negate:
        case OpCode::NegateVector:
        case OpCode::Jump:
            return depth;
        case OpCode::BinaryNumber:
            return depth - 1;
        case OpCode::CallBuiltin:
        case OpCode::CallPerComponent:
        case OpCode::CallScriptFunction:
            // With 6 argument slots and 3 result slots, a depth of 10 becomes 7.
            return depth + in.resultSlots - in.argSlots;
        case OpCode::Select:
            return depth - 2;
        case OpCode::BinaryVector:
            // The two low bits mark vector operands as in executeBasic: two vectors turn 6 into 3,
            // while two plain numbers turn 2 into 3.
            return depth - ((in.argSlots & 1u) ? 3 : 1) - ((in.argSlots & 2u) ? 3 : 1) + 3;
        case OpCode::SelectVector:
            return depth - 4;
        case OpCode::Component:
            return depth - 2;
        case OpCode::Splat:
            return depth + 2;
        case OpCode::LoadLocal:
            // For locals argSlots is the width of the value, so one instruction can move several
            // floats.
            return depth + in.argSlots;
        case OpCode::StoreLocal:
            return depth - in.argSlots;
        case OpCode::JumpIfZero:
            // The tested value is popped whether or not the jump is taken, so both paths continue
            // at the same depth.
            return depth - 1;
    }
    return depth;
}

namespace detail {

// A name without an alias comes back unchanged, so any name can be passed through. The lookup is a
// single pass and does not follow an alias of an alias.
std::string foreignAlias(const std::string& name) {
    for (const Pair& p : kForeignAliases)
        if (name == p.a) return p.b;
    return name;
}

// Null means the name is not refused. Otherwise the result is a string literal that lives as long
// as the program and must not be freed.
const char* foreignRefusal(const std::string& name) {
    for (const Pair& p : kForeignRefusals)
        if (name == p.a) return p.b;
    return nullptr;
}

const char* refusedFunction(const std::string& name) {
    for (const Pair& p : kRefusedFunctions)
        if (name == p.a) return p.b;
    return nullptr;
}

// Gives the first of three consecutive slots, or -1 for a name that is not a vector.
int vectorVariableSlot(const std::string& name) {
    for (const VectorName& v : kVectorVariables)
        if (name == v.name) return v.slot;
    return -1;
}

}  // namespace detail
}  // namespace quorvane
