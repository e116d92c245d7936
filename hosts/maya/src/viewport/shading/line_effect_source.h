#pragma once

// The line effects' texts for a draw API: the strand lines effect
// ("Plain", "Colored") and the overlay lines effect ("Main"). Empty when the
// API has no text for the effect.

#include <maya/MRenderer.h>

#include <string>

namespace quorvane::maya {

std::string strandLinesEffectText(MHWRender::DrawAPI api);
std::string overlayEffectText(MHWRender::DrawAPI api);

// Every "@LINE_COVERAGE@" of text replaced by one form of the line
// coverage source.
std::string substituteLineCoverage(std::string text, const std::string& source);

// Tests that need a compile to fail or pass by a text of their own hand
// one in; clearing goes back to the plug-in's texts.
void setLineEffectTextsForTests(const std::string& strandLines, const std::string& overlay);
void clearLineEffectTextsForTests();

}  // namespace quorvane::maya
