/*
 * Holds what compileScript hands to Script::run: the code of both blocks, the slot layout and
 * flags for the outputs and data a run must prepare. The compiler fills the Impl through a
 * ScriptContext that lasts for one compile; the run then reads the Impl without changing it.
 */
#pragma once

// The compiled form of a script and the state the script compiler adds to
// the expression parser.

#include <quorvane/expr/script.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvane {

struct ScriptParamInfo {
    std::string name;
    uint32_t slotCount = 1;
    bool isRamp = false;
    bool isLoopBound = false;
    float loopMax = 0.0f;
};

struct ScriptChannel {
    std::string name;
    uint16_t slot = 0;
    // Has no meaning until written is true; the first assignment sets both.
    bool perPoint = false;
    bool written = false;
};

struct Script::Impl {
    std::vector<Instruction> strandCode;
    std::vector<Instruction> pointCode;
    bool hasStrandBlock = false;
    bool hasPointBlock = false;
    std::vector<std::string> channelsRead;
    std::vector<Ramp> ramps;
    std::vector<std::vector<CurveKey>> curves;
    std::vector<std::string> mapNames;
    std::vector<std::shared_ptr<const ExpressionMap>> maps;
    double time = 0.0;
    double frame = 0.0;
    // One entry per param, in order: its first slot, or for a ramp its number among the ramps.
    std::vector<uint16_t> paramSlots;
    std::vector<ScriptChannel> channels;
    // Starts after the fixed inputs in slots 0 to 19.
    uint64_t slotCount = 20;
    bool writesP = false;
    bool widthPerStrand = false;
    bool widthPerPoint = false;
    bool colorPerStrand = false;
    bool colorPerPoint = false;
    bool readsTime = false;
    bool readsLongest = false;
    bool usesGuides = false;
    std::vector<ScriptParam> params;
};

namespace detail {

struct ScriptLocal {
    uint16_t slot = 0;
    bool isVector = false;
    bool isCounter = false;
};

struct ScriptContext {
    std::vector<ScriptParamInfo> params;
    std::set<std::string> writes;
    Script::Impl* impl = nullptr;
    bool inPointBlock = false;
    std::map<std::string, ScriptLocal> locals;
};

bool isScriptInputName(const std::string& name);

// Compiles a script text; throws ScriptError.
void compileScript(const std::string& text, const std::vector<ScriptParamInfo>& params,
                   const std::vector<std::string>& writes, Script::Impl& impl);

}  // namespace detail
}  // namespace quorvane
