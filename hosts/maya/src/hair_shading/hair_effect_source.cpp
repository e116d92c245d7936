/*
 * Joins the pieces into a whole effect for one draw API, cuts it down to one technique and caches
 * the result. The HLSL text is a single unit holding each library once, while the GLSL text
 * repeats the libraries inside every shader block. hairEffectSource chooses the language from
 * Maya's current draw API.
 */
#include "hair_effect_source.h"

#include "hair_effect_pieces.h"
#include "line_coverage_source.h"
#include "shader_text_edits.h"

#include <maya/MRenderer.h>

#include <map>

namespace quorvane::maya {
namespace {

// Only the hooks are translated here, so the library must already be in the target language. The
// hooks come first because the library calls them.
std::string withCalibration(const std::string& library, bool glsl) {
    const std::string hooks = hair_text::calibrationHooks();
    return (glsl ? glslFromHlsl(hooks) : hooks) + library;
}

}  // namespace

// HLSL wants names declared before use: uniforms, then the libraries that read them, then the
// stages.
std::string hairEffectHlsl(const std::string& densityFunctions) {
    std::string text = hair_text::hlslHeader();
    text += hair_text::hlslMaterialUniforms();
    text += lightUniformDeclarations(ShaderLanguage::Hlsl);
    text += hair_text::hlslMixFunctions();
    text += lineCoverageSource(true);
    text += hair_text::hlslCoverageFunction();
    text += hair_text::hlslGridDeclarations();
    text += densityFunctions;
    text += withCalibration(hlslFromGlsl(hair_text::shadingLibrary()), false);
    text += hair_text::viewportPart();
    text += hair_text::hlslStages();
    return text;
}

std::string hairEffectGlsl(const std::string& densityFunctions) {
    const std::string coverage = lineCoverageSource(false);
    const std::string library = withCalibration(hair_text::shadingLibrary(), true);
    const std::string vertexLibraries = coverage + library + hair_text::glslHairVertex();
    const std::string pixelLibraries = coverage + hair_text::glslGridSample() + glslFromHlsl(densityFunctions) +
                                       library + glslFromHlsl(hair_text::viewportPart());
    std::string text = hair_text::glslHeader();
    text += hair_text::glslMaterialUniforms();
    text += lightUniformDeclarations(ShaderLanguage::Glsl);
    text += hair_text::glslGridDeclarations();
    text += hair_text::glslAttributes();  // ends by opening hairVS
    // Each literal ends one shader's main, closes its block and opens the next, so the libraries
    // land inside the new block.
    text += vertexLibraries + "void main() { hairVertex(hairColor); }\n}\nGLSLShader hairColoredVS {\n";
    text += vertexLibraries + "void main() { hairVertex(colour); }\n}\nGLSLShader hairPS {\n";
    text += pixelLibraries + hair_text::glslStrandPixelMain();
    text += hair_text::glslStrandTechniques();  // ends by opening hairCardPS
    text += pixelLibraries + hair_text::glslCardPixelMain();
    text += hair_text::glslCardTechnique();
    return text;
}

// The reference stays valid for the process, since map nodes do not move when others are added.
const std::string& hairEffectSource(const std::string& technique) {
    static const std::string none;
    // Built on Maya's drawing thread only, as the effects are created there.
    static std::map<std::string, std::string> hlslCache;
    static std::map<std::string, std::string> glslCache;
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    // Failures are not cached, so a later call with a renderer can still succeed.
    if (!renderer) return none;
    const MHWRender::DrawAPI api = renderer->drawAPI();
    const bool hlsl = api == MHWRender::kDirectX11;
    if (!hlsl && api != MHWRender::kOpenGLCoreProfile) return none;
    std::map<std::string, std::string>& cache = hlsl ? hlslCache : glslCache;
    auto it = cache.find(technique);
    if (it != cache.end()) return it->second;
    const std::string density = hair_text::densityFunctions();
    const std::string whole = hlsl ? hairEffectHlsl(density) : hairEffectGlsl(density);
    return cache.emplace(technique, keepTechnique(whole, technique)).first->second;
}

}  // namespace quorvane::maya
