#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

namespace quorvane {

// What the GPU preview knows of one node type: the stage it runs as, the
// parameters that stage reads, or that the type leaves the points alone.
struct GpuNodeType {
    bool runsAsStage = false;
    int32_t stageKind = 0;
    std::set<std::string> rampParams;
    std::set<std::string> vectorParams;
    std::set<std::string> numberParams;
    bool passesThrough = false;
};

// Keyed by the operator's type name, case-sensitive; built once.
const std::unordered_map<std::string, GpuNodeType>& gpuNodeTypes();
// The row of a type, or null.
const GpuNodeType* gpuNodeType(const std::string& typeName);

bool gpuPassesThrough(const std::string& typeName);
// The stage kind of a type that runs as a stage.
std::optional<int32_t> gpuStageKind(const std::string& typeName);
bool gpuReadsParam(const std::string& typeName, const std::string& param);
bool gpuRampParam(const std::string& typeName, const std::string& param);
bool gpuVectorParam(const std::string& typeName, const std::string& param);

}  // namespace quorvane
