#pragma once

// What the shading tests share: a fresh stand-in and fresh process states
// per case, Maya's own fragments from our fixtures, warnings and xmllint.

#include "shading_states.h"

#include <gtest/gtest.h>
#include <mayastandin/scene.h>
#include <mayastandin/shading.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quorvane::maya::testing {

inline std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QUORVANE_FIXTURES_DIR) + "/maya_viewport/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> warnings() { return mayastandin::messagesOf("warning"); }

// Whether xmllint accepts the text as well-formed XML; skips without it.
inline bool wellFormed(const std::string& xml, const std::string& name) {
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/" + name + ".xml";
    std::ofstream(path) << xml;
    return std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()) == 0;
}
inline bool haveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

class ShadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        resetShadingStatesForTests();
        mayastandin::setMayaFragment("mayaHairTubeShaderSurface", fixture("hair_tube_surface.xml"));
        mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    }
    void TearDown() override {
        resetShadingStatesForTests();
        mayastandin::reset();
    }
};

}  // namespace quorvane::maya::testing
