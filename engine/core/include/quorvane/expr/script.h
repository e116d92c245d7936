#pragma once

// The script language: a per strand block and a per point block that reshape
// strands, compiled to the expression machine's instructions and run with a
// step budget that makes every script finish.

#include <quorvane/expr/expression.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class StrandSet;
class ScalpMesh;
class GuideSet;
class ScalarField;

// Steps one run of a block may take.
inline constexpr int SCRIPT_STEP_BUDGET = 10000;

// A compile error with its line and column (1-based), or a run error with
// line 0.
class ScriptError : public ExpressionError {
public:
    ScriptError(const std::string& message, int line, int column);
    ~ScriptError() override;
    const std::string& message() const { return message_; }
    int line() const { return line_; }
    int column() const { return column_; }

private:
    std::string message_;
    int line_ = 0;
    int column_ = 0;
};

enum class ScriptParamKind : uint32_t { Number = 0, Integer = 1, Bool = 2, Enum = 3, Color = 4, Ramp = 5 };

struct ScriptParam {
    std::string name;
    ScriptParamKind kind = ScriptParamKind::Number;
    double max = 0.0;
    bool hasMax = false;
};

// One param's value for one run. The pointers do not own.
struct ScriptParamValue {
    float value[3] = {0.0f, 0.0f, 0.0f};
    const ScalarField* field = nullptr;
    const Ramp* ramp = nullptr;
};

// How a run samples a mapped number param. The field type belongs to the
// graph, above this layer, so the caller hands in the three samplers.
struct ScriptFieldSampler {
    float (*at)(const ScalarField& field, const StrandSet& strands, std::size_t strand) = nullptr;
    float (*atPoint)(const ScalarField& field, const StrandSet& strands, std::size_t strand,
                     std::size_t point) = nullptr;
    bool (*variesAlongStrand)(const ScalarField& field) = nullptr;
};

struct ScriptInputs {
    const ScalpMesh* scalp = nullptr;
    const GuideSet* guides = nullptr;
    std::vector<ScriptParamValue> params;
    ScriptFieldSampler fields;
};

struct ScriptFunctionDoc {
    std::string name;
    std::string arguments;
    std::string about;
    int minArgs = 1;
    int maxArgs = 1;
    bool vector = true;
};

// The names a script reads as built in (54).
const std::vector<std::string>& scriptBuiltinNames();
// The script functions (strandPoint, guidePoint, scalpNormal, closestOnScalp).
const std::vector<ScriptFunctionDoc>& groomFunctionDocs();

class Script {
public:
    struct Impl;

    Script() = default;
    // Compiles the script; throws ScriptError.
    Script(const std::string& text, const std::vector<ScriptParam>& params, const std::vector<std::string>& writes);

    // Runs over the output, which must have the input's strands and points.
    // With a list only the listed strands run. Throws ScriptError.
    void run(StrandSet& output, const StrandSet& input, const ScriptInputs& inputs,
             const std::vector<uint32_t>* strands = nullptr) const;

    std::vector<std::string> channelsRead() const;
    std::vector<std::string> strandChannelsWritten() const;
    std::vector<std::string> pointChannelsWritten() const;
    bool writesP() const;
    bool writesWidth() const;
    bool writesColor() const;
    bool usesGuides() const;
    bool readsLongest() const;
    bool readsTime() const;

private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace quorvane
