#pragma once

// The frame every plug-in shade fragment shares: root element, description,
// properties, default values, output and the four implementations (Cg 2.1,
// HLSL 11.0, GLSL 3.0, HLSL 10.0) that compute the same thing.

#include <string>
#include <vector>

namespace quorvane::maya {

struct FragmentProperty {
    std::string type;  // Maya fragment type: float, float3, texture2, sampler, struct...
    std::string name;
    std::string semantic;    // empty: none
    bool varying = false;    // flags="varyingInputParam"
    std::string structName;  // for struct properties
    std::string value;       // default in <values>; empty: none
};

struct FragmentSources {
    std::string cg, hlsl, glsl;  // HLSL 11.0 and 10.0 share their source
};

// `output` is a type (float3, float2, float4) or "struct" with
// `outputStruct` its struct type.
std::string shadeFragmentXml(const std::string& name, const std::string& description,
                             const std::vector<FragmentProperty>& properties, const std::string& output,
                             const std::string& outputStruct, const FragmentSources& sources);

}  // namespace quorvane::maya
