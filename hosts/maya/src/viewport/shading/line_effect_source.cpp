// The line effects' texts per draw API, the strand lines' with the line
// coverage source in place of every placeholder; each text is built once
// per process.

#include "line_effect_source.h"

#include "line_coverage_source.h"
#include "line_effect_texts.h"
#include "text_edits.h"

#include <optional>

namespace quorvane::maya {

namespace {
struct TestTexts {
    std::optional<std::string> strandLines, overlay;
};
TestTexts& testTexts() {
    static TestTexts texts;
    return texts;
}
}  // namespace

std::string substituteLineCoverage(std::string text, const std::string& source) {
    replaceAll(text, "@LINE_COVERAGE@", source);
    return text;
}

std::string strandLinesEffectText(MHWRender::DrawAPI api) {
    // The strand lines effect exists for DirectX 11 and the Core Profile only.
    if (api != MHWRender::kDirectX11 && api != MHWRender::kOpenGLCoreProfile) return {};
    if (testTexts().strandLines) return *testTexts().strandLines;
    static const std::string hlsl = substituteLineCoverage(line_text::strandLinesHlsl(), lineCoverageSource(true));
    static const std::string glsl = substituteLineCoverage(line_text::strandLinesOgsfx(), lineCoverageSource(false));
    return api == MHWRender::kDirectX11 ? hlsl : glsl;
}

std::string overlayEffectText(MHWRender::DrawAPI api) {
    if (testTexts().overlay &&
        (api == MHWRender::kDirectX11 || api == MHWRender::kOpenGLCoreProfile || api == MHWRender::kOpenGL))
        return *testTexts().overlay;
    switch (api) {
        case MHWRender::kDirectX11:
            return line_text::overlayHlsl();
        case MHWRender::kOpenGLCoreProfile:
            return line_text::overlayOgsfx();
        case MHWRender::kOpenGL:
            return line_text::overlayCgfx();
        default:
            return {};
    }
}

void setLineEffectTextsForTests(const std::string& strandLines, const std::string& overlay) {
    testTexts() = {strandLines, overlay};
}

void clearLineEffectTextsForTests() { testTexts() = {}; }

}  // namespace quorvane::maya
