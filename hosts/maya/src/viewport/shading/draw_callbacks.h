#pragma once

// What the plug-in's shaders switch around their draws: blending and depth
// for coverage lines, alpha to coverage for cards, the card pass of the
// hair effect and the line sample count, with the counters the viewport
// report shows.

#include <maya/MDrawContext.h>
#include <maya/MShaderManager.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::maya {

bool isColorPass(const MHWRender::MDrawContext& context);
unsigned int targetSampleCount(const MHWRender::MDrawContext& context);

void linesPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance* shader);
void linesPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                   MHWRender::MShaderInstance* shader);
void lineSamplesPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                        MHWRender::MShaderInstance* shader);
void cardCoveragePreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                         MHWRender::MShaderInstance* shader);
void cardCoveragePostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                          MHWRender::MShaderInstance* shader);
// The hair effect's card technique: which pass it draws in.
void cardPassPreDraw(MHWRender::MDrawContext& context, MHWRender::MShaderInstance* shader);

// Sets `name` (and `complement` to 1 - value) only when the instance's
// remembered value changes, updating its parameters for the draw.
void setShaderSwitch(const MHWRender::MDrawContext& context, MHWRender::MShaderInstance* shader,
                     const std::string& name, float value, const std::optional<std::string>& complement);
void resetShaderSwitch(MHWRender::MShaderInstance* shader);
// Remembers the "lineSamples" value a new instance starts with.
void rememberLineSamples(MHWRender::MShaderInstance* shader, unsigned int samples);

struct LineDrawCounts {
    uint64_t hashed = 0, sampled = 0, blendItem = 0;
};
struct CardDrawCounts {
    uint64_t sampled = 0, tested = 0;
};
LineDrawCounts lineDrawCounts();
CardDrawCounts cardDrawCounts();
void resetDrawCallbacksForTests();

}  // namespace quorvane::maya
