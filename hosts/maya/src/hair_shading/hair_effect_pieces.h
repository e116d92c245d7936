#pragma once

// The pieces the hair effect's texts are assembled from (hair_effect_source.h
// joins them). The shading library and the line coverage library are written
// once in GLSL words; the Viewport part and the density functions in HLSL
// words; each text is renamed for the other language where it goes.

namespace quorvane::maya::hair_text {

// The shared hair shading functions, hairPi to hairAmbientAlbedo.
const char* shadingLibrary();
// The calibration hooks the library calls (HLSL words).
const char* calibrationHooks();
// The lights of Viewport 2.0 and hairShade.
const char* viewportPart();
// hairCount and hairOcclusion over the density grid.
const char* densityFunctions();

// DirectX 11 pieces.
const char* hlslHeader();
const char* hlslMaterialUniforms();
const char* hlslMixFunctions();
const char* hlslCoverageFunction();
const char* hlslGridDeclarations();
const char* hlslStages();

// OpenGL Core Profile (OGSFX) pieces.
const char* glslHeader();
const char* glslMaterialUniforms();
const char* glslGridDeclarations();
const char* glslAttributes();
const char* glslHairVertex();
const char* glslGridSample();
const char* glslStrandPixelMain();
const char* glslStrandTechniques();
const char* glslCardPixelMain();
const char* glslCardTechnique();

}  // namespace quorvane::maya::hair_text
