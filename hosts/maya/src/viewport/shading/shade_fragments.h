#pragma once

// The plug-in's own shade fragments, as XML texts ready to register. The
// strand coverage text here still holds the "@LINE_COVERAGE@" marker;
// `strandCoverageFragmentText` gives it with the library inserted.

#include <string>

namespace quorvane::maya {

const std::string& cardColorFragmentText();
const std::string& cardCoverageFragmentText();
const std::string& cardShaderGeomFragmentText();
const std::string& hairColorFragmentText();
const std::string& strandCoverageFragmentSource();
const std::string& uvPassThroughFragmentText();
const std::string& lineUvFragmentText();

// The strand coverage fragment with every "@LINE_COVERAGE@" replaced by the
// line coverage library in the language of the implementation it sits in;
// built once per process.
const std::string& strandCoverageFragmentText();
// The insertion itself, for any text: HLSL form where the nearest
// `language` attribute before the marker is "HLSL", else the GLSL form.
std::string insertLineCoverage(const std::string& text, const std::string& hlslForm, const std::string& glslForm);

}  // namespace quorvane::maya
