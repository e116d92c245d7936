#pragma once

// The line effects' texts for a draw API: the strand lines effect
// ("Plain", "Colored") and the overlay lines effect ("Main"). Empty when the
// API has no text for the effect.

#include <maya/MRenderer.h>

#include <string>

namespace quorvane::maya {

std::string strandLinesEffectText(MHWRender::DrawAPI api);
std::string overlayEffectText(MHWRender::DrawAPI api);

// Tests hand in texts of their own while the effects' texts are not part
// of the plug-in yet.
void setLineEffectTextsForTests(const std::string& strandLines, const std::string& overlay);

}  // namespace quorvane::maya
