// The strand lines effect: thin lines whose fragments' opacity is the share
// of the pixel the strand's width covers, kept or dropped per sample by
// the shared line coverage functions.

#include "line_effect_texts.h"

#include <string>

namespace quorvane::maya::line_text {

// The text still holds its placeholder, which has to stay above lineVertex and linesPS because
// both call the functions that replace it. The vertex stage passes lineCoverageOf a scale of half
// the projection's [1][1] times the viewport height, which turns size over w into pixels: with 2
// and a height of 1000 the scale is 1000, so a width of 0.01 at w 10 spans one pixel. The first
// result becomes the alpha, the second travels in Line.y to lineKeepShare.
const char* strandLinesHlsl() {
    // Line.x packs the strand number and a position along it: 7.25 gives strand floor(3.625) = 3
    // and position 7.25 - 6 = 1.25. With several samples keep equals the alpha, so kept fragments
    // come out opaque; with one sample the alpha is divided by keep, so alpha 0.2 and keep 0.5
    // write 0.4. lineBlend selects fragments: 0 draws both kinds, 1 only the opaque ones, 2 only
    // the rest, so draws with 1 and 2 share no fragment.
    return R"(// Quorvane strand lines effect, DirectX 11
float4x4 gWVPXf : WorldViewProjection;
float4x4 gProjXf : Projection;
float2 gViewport : ViewportPixelSize;
float4 solidColor = {1.0, 1.0, 1.0, 1.0};
float lineWidthScale = 1.0;
float lineCoverageFloor = 0.0;
float lineDensity = 1.0;
float lineLod = 0.0;
float lineBlend = 0.0;

@LINE_COVERAGE@

struct appdata {
    float3 position : POSITION;
    float2 uv : TEXCOORD0;
};
struct appdataColored {
    float3 position : POSITION;
    float2 uv : TEXCOORD0;
    float4 colour : COLOR0;
};
struct vertexOutput {
    float4 position : SV_Position;
    float4 Color : COLOR0;
    float2 Line : TEXCOORD1;
};
struct pixelOutput {
    float4 colour : SV_Target;
    uint mask : SV_Coverage;
};

vertexOutput lineVertex(float3 position, float2 uv, float3 rgb) {
    vertexOutput o;
    o.position = mul(float4(position, 1.0), gWVPXf);
    float2 c = lineCoverageOf(uv.y, o.position.w, lineWidthScale, 0.5 * gProjXf[1][1] * gViewport.y,
                              lineCoverageFloor, lineDensity, lineLod);
    o.Color = float4(rgb, c.x);
    o.Line = float2(uv.x, c.y);
    return o;
}

vertexOutput linesVS(appdata i) { return lineVertex(i.position, i.uv, solidColor.rgb); }

vertexOutput linesColoredVS(appdataColored i) { return lineVertex(i.position, i.uv, i.colour.rgb); }

pixelOutput linesPS(vertexOutput i) {
    float perPixel = length(float2(ddx(i.Line.x), ddy(i.Line.x)));
    float number = floor(0.5 * i.Line.x);
    uint strand = uint(max(number, 0.0));
    int samples = max(int(GetRenderTargetSampleCount()), 1);
    float t = lineThreshold(strand, i.Line.x - 2.0 * number, perPixel, samples);
    float keep = samples > 1 ? i.Color.a : lineKeepShare(i.Color.a, i.Line.y);
    uint mask = lineSampleMask(keep, t, strand, samples);
    if (mask == 0u)
        discard;
    bool opaque = i.Color.a >= 0.9999 * keep;
    if (lineBlend > 1.5 && opaque)
        discard;
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque)
        discard;
    pixelOutput o;
    o.colour = float4(i.Color.rgb, i.Color.a / max(keep, 1e-6));
    o.mask = mask;
    return o;
}

technique11 Plain
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_5_0, linesVS()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, linesPS()));
    }
}
technique11 Colored
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_5_0, linesColoredVS()));
        SetGeometryShader(NULL);
        SetPixelShader(CompileShader(ps_5_0, linesPS()));
    }
}
)";
}

namespace {
// One OGSFX vertex block of the strand lines: the techniques differ only in
// where the colour comes from.
std::string glslVertexBlock(const char* name, const char* rgb) {
    // name has to match the one a technique refers to, and rgb is pasted in as a three-component
    // expression: "colour.rgb" gives vec4(colour.rgb, c.x). It may only use uniforms or inputs of
    // that technique's attribute block, and colour exists in appdataColored alone. The block has
    // its own placeholder because functions declared in one GLSLShader block are not visible in
    // another.
    return std::string("GLSLShader ") + name + R"( {
@LINE_COVERAGE@
void main() {
    gl_Position = gWVPXf * vec4(position, 1.0);
    vec2 c = lineCoverageOf(uv.y, gl_Position.w, lineWidthScale, 0.5 * gProjXf[1][1] * gViewport.y, lineCoverageFloor,
                            lineDensity, lineLod);
    Color = vec4()" +
           rgb + R"(, c.x);
    Line = vec2(uv.x, c.y);
}
}
)";
}
}  // namespace

// Holds three placeholders, one in each vertex block and one in linesPS, and substitution has to
// fill them all. The arithmetic mirrors the DirectX text, so the two need to change together or
// the same strands will look different per draw API.
const char* strandLinesOgsfx() {
    // The mask goes out through gl_SampleMask[0], the counterpart of SV_Coverage, and the sample
    // count comes from gl_NumSamples, raised to at least 1.
    static const std::string text = std::string(R"(#version 430
// Quorvane strand lines effect, OpenGL Core Profile
uniform mat4 gWVPXf : WorldViewProjection;
uniform mat4 gProjXf : Projection;
uniform vec2 gViewport : ViewportPixelSize;
uniform vec4 solidColor = {1.0, 1.0, 1.0, 1.0};
uniform float lineWidthScale = 1.0;
uniform float lineCoverageFloor = 0.0;
uniform float lineDensity = 1.0;
uniform float lineLod = 0.0;
uniform float lineBlend = 0.0;
attribute appdata {
    vec3 position : POSITION;
    vec2 uv : TEXCOORD0;
};
attribute appdataColored {
    vec3 position : POSITION;
    vec2 uv : TEXCOORD0;
    vec4 colour : COLOR0;
};
attribute vertexOutput {
    vec4 Color : COLOR0;
    vec2 Line : TEXCOORD1;
};
attribute pixelOutput {
    vec4 colourOut : COLOR0;
};
)") + glslVertexBlock("linesVS", "solidColor.rgb") +
                                    glslVertexBlock("linesColoredVS", "colour.rgb") + R"(GLSLShader linesPS {
@LINE_COVERAGE@
void main() {
    float perPixel = length(vec2(dFdx(Line.x), dFdy(Line.x)));
    float number = floor(0.5 * Line.x);
    uint strand = uint(max(number, 0.0));
    int samples = max(gl_NumSamples, 1);
    float t = lineThreshold(strand, Line.x - 2.0 * number, perPixel, samples);
    float keep = samples > 1 ? Color.a : lineKeepShare(Color.a, Line.y);
    uint mask = lineSampleMask(keep, t, strand, samples);
    if (mask == 0u)
        discard;
    bool opaque = Color.a >= 0.9999 * keep;
    if (lineBlend > 1.5 && opaque)
        discard;
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque)
        discard;
    colourOut = vec4(Color.rgb, Color.a / max(keep, 1e-6));
    gl_SampleMask[0] = int(mask);
}
}
technique Plain {
    pass p0 {
        VertexShader (in appdata, out vertexOutput) = linesVS;
        PixelShader (in vertexOutput, out pixelOutput) = linesPS;
    }
}
technique Colored {
    pass p0 {
        VertexShader (in appdataColored, out vertexOutput) = linesColoredVS;
        PixelShader (in vertexOutput, out pixelOutput) = linesPS;
    }
}
)";
    // Static storage keeps this pointer valid after the return; the text still needs its coverage
    // source before it can compile.
    return text.c_str();
}

}  // namespace quorvane::maya::line_text
