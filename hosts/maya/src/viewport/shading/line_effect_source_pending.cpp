// The line effects' own texts are not written yet: every draw API answers
// none, so strand lines and overlays draw with Maya's stock shaders, and
// only tests hand in texts.

#include "line_effect_source.h"

namespace quorvane::maya {

namespace {
struct TestTexts {
    std::string strandLines, overlay;
};
TestTexts& testTexts() {
    static TestTexts texts;
    return texts;
}
}  // namespace

std::string strandLinesEffectText(MHWRender::DrawAPI api) {
    // The strand lines effect exists for DirectX 11 and the Core Profile only.
    if (api != MHWRender::kDirectX11 && api != MHWRender::kOpenGLCoreProfile) return {};
    return testTexts().strandLines;
}

std::string overlayEffectText(MHWRender::DrawAPI api) {
    if (api != MHWRender::kDirectX11 && api != MHWRender::kOpenGLCoreProfile && api != MHWRender::kOpenGL) return {};
    return testTexts().overlay;
}

void setLineEffectTextsForTests(const std::string& strandLines, const std::string& overlay) {
    testTexts() = {strandLines, overlay};
}

}  // namespace quorvane::maya
