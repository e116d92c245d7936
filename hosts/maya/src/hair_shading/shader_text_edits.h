#pragma once

// Edits of the plug-in's effect texts: the shared GPU sources are written
// once in GLSL words and renamed for DirectX 11, and an effect compiled for
// one technique is handed to Maya with only that technique's block.

#include <string>

namespace quorvane::maya {

// Replaces whole identifiers only: an occurrence whose neighbours are
// letters, digits or underscores is left alone.
std::string replaceIdentifier(const std::string& text, const std::string& word, const std::string& replacement);
// vec2..vec4 and uvec2..uvec4 to float2..float4 and uint2..uint4.
std::string hlslFromGlsl(const std::string& text);
// float2..float4 to vec2..vec4.
std::string glslFromHlsl(const std::string& text);
// The text with every technique block but the one named removed.
std::string keepTechnique(const std::string& text, const std::string& name);

enum class ShaderLanguage { Glsl, Hlsl };
// The 32 light uniforms (gLightPos0 .. gLightCone7), one line each.
std::string lightUniformDeclarations(ShaderLanguage language);

}  // namespace quorvane::maya
