#pragma once

// A node's parameters turned into its look stage: the reader of parameter
// values, the constant words per stage kind (or the reason the look engine
// leaves the node to the operator's own code), and the one-stage plan an
// operator runs.

#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ParamSet;
class ScalarField;
class ScalpMesh;
class StrandSet;

namespace gpu {

class StageParamReader {
public:
    StageParamReader(const ParamSet& params, std::string nodeName = {});
    StageParamReader(const StageParamReader&) = default;
    StageParamReader& operator=(const StageParamReader&) = default;
    virtual ~StageParamReader();

    virtual double number(const std::string& name) const;
    // The number as the float a stage word holds (paramFloat's rule).
    float floatNumber(const std::string& name) const;
    virtual Ramp ramp(const std::string& name) const;
    virtual Vec3f vector(const std::string& name) const;
    // The vector of a vec3 param and whether it is one constant for all strands.
    virtual bool field(const std::string& name, Vec3f& out) const;
    // 1.0 for a mapped param, else the number; false (with a reason) refuses.
    virtual bool scale(const std::string& name, float& out, std::string& reason) const;

    double time = 0.0;
    double framesPerSecond = 24.0;
    int32_t maxGuideRows = 0;
    bool fillsTubes = false;
    bool takesLength = false;
    bool directionsPerStrand = false;
    bool exactMesh = false;
    const ParamSet* params = nullptr;
    std::string nodeName;
};

// Writes the stage's constant words and ramps; false with a reason that the
// look engine cannot run the stage as the params ask (a number a float cannot
// hold among them: the operator then says so).
bool fillStageParams(int32_t kind, const StageParamReader& reader, Stage& stage, std::string& reason);
// The params behind mapped slots 0 and 1 (empty names for none).
std::array<std::string, 2> stageMappedParams(int32_t kind, const ParamSet& params);
bool mapsPerPoint(int32_t kind, int slot);
// "inclination", "roll", "strength", those mapped, in that order.
std::vector<std::string> mappedDirectionParams(const ParamSet& params);
void readClumpParams(const StageParamReader& reader, Stage& stage);

// A one-stage plan; GraphError on refusal.
StagePlan planStage(StageKind kind, const StageParamReader& reader, const std::shared_ptr<const StrandSet>& strands,
                    const ScalpMesh* scalp, StageInputs inputs, const std::vector<uint32_t>* strandList = nullptr);
void fillMappedValues(ScalarField& field, const StrandSet& strands, bool perPoint, MappedValues& slot);
void fillMappedValuesFor(ScalarField& field, const StrandSet& strands, const std::vector<uint32_t>& strandList,
                         bool perPoint, MappedValues& slot);

}  // namespace gpu
}  // namespace quorvane
