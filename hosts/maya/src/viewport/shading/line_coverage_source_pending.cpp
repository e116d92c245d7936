// Until the line coverage library lands, its two forms are declarations of
// the functions the strand coverage fragment calls, so the fragment's texts
// can be assembled and checked. The library's own source replaces this file.

#include "line_coverage_source.h"

namespace quorvane::maya {

const std::string& lineCoverageSource(bool hlsl) {
    static const std::string glsl =
        "// line coverage library\n"
        "float lineThreshold(uint strand, float u, float perPixel, uint samples);\n"
        "float lineKeepShare(float c, float own);\n"
        "vec2 lineCoverageOf(float width, float w, float widthScale, float pixelScale, float coverageFloor,\n"
        "                    float density, float lod);\n";
    static const std::string hlslText =
        "// line coverage library\n"
        "float lineThreshold(uint strand, float u, float perPixel, uint samples);\n"
        "float lineKeepShare(float c, float own);\n"
        "float2 lineCoverageOf(float width, float w, float widthScale, float pixelScale, float coverageFloor,\n"
        "                      float density, float lod);\n";
    return hlsl ? hlslText : glsl;
}

}  // namespace quorvane::maya
