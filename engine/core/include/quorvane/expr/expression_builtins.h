#pragma once

// The expression language's one table of built-in functions and the two
// routines that compute them.

#include <quorvane/expr/expression.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

enum class BuiltinKind : int32_t {
    Componentwise = 0,  // numbers; vector arguments apply per component
    NumbersOnly = 1,
    Typed = 2,      // checked and widened by the signature
    CurveKeys = 3,  // t, then compile-time constant keys
    MapRead = 4     // a map's name in quotes, an optional channel
};

struct BuiltinFunction {
    int32_t id;
    const char* name;
    const char* arguments;
    const char* about;
    int32_t min_args;
    int32_t max_args;
    BuiltinKind kind;
    int32_t gpuOp;
    const char* signature;
    int32_t resultSlots;
    std::array<float, 7> defaults;
};

inline constexpr int kBuiltinCount = 110;

// The table in the editors' order, and each id's position in it.
extern const std::array<BuiltinFunction, kBuiltinCount> builtinFunctions;
extern const std::array<uint8_t, kBuiltinCount> builtinPositionById;

inline const BuiltinFunction& builtinById(int id) { return builtinFunctions[builtinPositionById[id]]; }

// The id of a name after the function-name aliases; -1 when none.
int findBuiltin(const std::string& name);
// The built-in's GPU operation, -1 for none or an id above 109.
int builtinGpuOp(int id);

struct DocumentedBuiltin {
    std::string name;
    std::string arguments;
    std::string about;
    int32_t min_args = 0;
    int32_t max_args = 0;
    bool vector = false;
    bool gpu = false;
};

// Every built-in a text calls by name, in the editors' order (105 entries).
const std::vector<DocumentedBuiltin>& documentedBuiltins();

// The number routine (ids 0 to 66); reads only slot 8 of the variables.
float evaluateBuiltinNumber(int id, const float* args, int argCount, const ExpressionVariables& variables);

// The multi-slot routine (ids 67 to 109): writes its result over args and
// returns how many floats it wrote (1 or 3).
int evaluateBuiltinSlots(const Instruction& instruction, float* args, const ExpressionVariables& variables,
                         const std::vector<Ramp>& ramps, const std::vector<std::vector<CurveKey>>& curves,
                         const std::vector<std::shared_ptr<const ExpressionMap>>& maps);

// GLSL smoothstep with edges first; equal edges make a step at the edge.
float smoothstep(float edge0, float edge1, float x);

// A prepared key list of a curve or ccurve call at t.
Vec3f evaluateCurve(const std::vector<CurveKey>& keys, float t);

}  // namespace quorvane
