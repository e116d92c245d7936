#pragma once

// Shaders with chosen parameters and scratch image files for the texture
// tests.

#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>
#include <mayastandin/shading.h>

#include <quorvane/cardmaps/card_image.h>

#include "test_folders.h"

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

// A fragment shader whose parameters are exactly these names.
inline MHWRender::MShaderInstance* shaderWith(const std::string& fragment, const std::vector<std::string>& names) {
    std::string xml = "<fragment name=\"" + fragment + "\"><properties>";
    for (const std::string& name : names) xml += "<float name=\"" + name + "\" />";
    xml += "</properties><outputs><float4 name=\"outColor\" /></outputs></fragment>";
    mayastandin::setMayaFragment(fragment, xml);
    return MHWRender::MRenderer::theRenderer()->getShaderManager()->getFragmentShader(fragment.c_str(), "outColor",
                                                                                      false);
}

inline void releaseShader(MHWRender::MShaderInstance* shader) {
    MHWRender::MRenderer::theRenderer()->getShaderManager()->releaseShader(shader);
}

inline std::string scratchPath(const std::string& name) {
    const std::string dir = testFolder(QUORVANE_TEST_OUTPUT_DIR, "texture_tests").generic_string();
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// A width x height TGA, every pixel the same, rows from the top.
inline std::string writeUniformTga(const std::string& name, int width, int height, std::vector<uint8_t> pixel) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    const std::string path = scratchPath(name);
    writeTga(path, width, height, static_cast<int>(pixel.size()), pixels);
    return path;
}

}  // namespace quorvane::maya::testing
