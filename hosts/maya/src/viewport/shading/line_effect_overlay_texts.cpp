// The overlay lines effect: guides, parts and flow as bands of a fixed
// pixel width, each vertex pulled towards the camera by up to its colour's
// alpha times gPull so that the bands show in front of the strands.

#include "line_effect_texts.h"

#include <string>

namespace quorvane::maya::line_text {

namespace {
// The tweakables and the vertex stage DirectX 11 and CgFX share; only the
// vertex output's position semantic differs between them.
const char* const overlayTweakables = R"(float gPull = 0.0;
float gLineWidth = 2.0;
float gUseVertexColor = 0.0;
float4 gColor = {1.0, 1.0, 1.0, 1.0};
)";

// Pasted after the matrices, the tweakables and both structs, since it uses them all. Vectors are
// rows here, so gVIXf[3] is the camera's position. Colour alpha only scales the pull and the
// output alpha is 1. The pull stops at half the distance, so a vertex cannot reach or pass the
// camera: with gPull 2 and alpha 0.5 the pull is 1, which moves a vertex 10 away by 1 but a vertex
// 1.5 away by only 0.75. The test on away avoids dividing by zero at the camera itself.
const char* const overlayVertex = R"(
vertexOutput overlayVS(appdata i) {
    float4 Pw = mul(float4(i.position, 1.0), gWXf);
    float3 toCamera = gVIXf[3].xyz - Pw.xyz;
    float away = length(toCamera);
    float pull = gPull * saturate(i.colour.a);
    if (pull > 0.0 && away > 1e-6)
        Pw.xyz += toCamera / away * min(pull, 0.5 * away);
    vertexOutput o;
    o.position = mul(Pw, gVPXf);
    o.Color = float4(gUseVertexColor > 0.5 ? i.colour.rgb : gColor.rgb, 1.0);
    return o;
}
)";
}  // namespace

// The geometry stage turns each line into a four-corner strip. It works in normalised coordinates,
// scales the direction to pixels so that the band is square to the line on screen, and scales the
// offset back. In a 1000 by 500 viewport a horizontal line with gLineWidth 2 gets an offset of 1 /
// 250 = 0.004 up and down, one pixel each way. bandCorner multiplies by clip.w again, so depth and
// perspective stay those of the line's end.
const char* overlayHlsl() {
    // A segment with an end at or behind the camera plane (w <= 0) is dropped whole, because
    // dividing by that w would give no usable screen position. Ends that fall on the same pixel
    // position take the direction (1, 0) instead of dividing by a zero length, and widths below 1
    // are drawn as 1.
    static const std::string text = std::string(R"(// Quorvane overlay lines effect, DirectX 11
float4x4 gWXf : World;
float4x4 gVPXf : ViewProjection;
float4x4 gVIXf : ViewInverse;
float2 gViewport : ViewportPixelSize;
)") + overlayTweakables + R"(

struct appdata {
    float3 position : POSITION;
    float4 colour : COLOR0;
};
struct vertexOutput {
    float4 position : SV_Position;
    float4 Color : COLOR0;
};
)" + std::string(overlayVertex) + R"(

vertexOutput bandCorner(float2 p, float4 clip, float4 colour) {
    vertexOutput o;
    o.position = float4(p * clip.w, clip.z, clip.w);
    o.Color = colour;
    return o;
}

[maxvertexcount(4)]
void overlayGS(line vertexOutput i[2], inout TriangleStream<vertexOutput> strip) {
    float4 a = i[0].position;
    float4 b = i[1].position;
    if (a.w <= 0.0 || b.w <= 0.0)
        return;
    float2 p0 = a.xy / a.w;
    float2 p1 = b.xy / b.w;
    float2 d = (p1 - p0) * gViewport * 0.5;
    float len = length(d);
    d = len > 1e-6 ? d / len : float2(1.0, 0.0);
    float2 off = float2(-d.y, d.x) * (0.5 * max(gLineWidth, 1.0)) / (gViewport * 0.5);
    strip.Append(bandCorner(p0 + off, a, i[0].Color));
    strip.Append(bandCorner(p0 - off, a, i[0].Color));
    strip.Append(bandCorner(p1 + off, b, i[1].Color));
    strip.Append(bandCorner(p1 - off, b, i[1].Color));
    strip.RestartStrip();
}

float4 overlayPS(vertexOutput i) : SV_Target { return i.Color; }

technique10 Main
{
    pass p0
    {
        SetVertexShader(CompileShader(vs_4_0, overlayVS()));
        SetGeometryShader(CompileShader(gs_4_0, overlayGS()));
        SetPixelShader(CompileShader(ps_4_0, overlayPS()));
    }
}
)";
    // The pointer stays valid for later callers because the string is static.
    return text.c_str();
}

// Written out in full because GLSL spells types and products differently, so a change to the
// shared vertex text or to the DirectX geometry stage has to be repeated here by hand.
const char* overlayOgsfx() {
    // Matrices multiply column vectors here, so gVIXf[3], a column in GLSL, is again the camera's
    // position. The position travels in gl_Position, which is why vertexOutput holds only the
    // colour. The geometry stage reads that as Color[0] and Color[1] and writes its own output,
    // BandColor, which the pixel stage reads.
    return R"(#version 430
// Quorvane overlay lines effect, OpenGL Core Profile
uniform mat4 gWXf : World;
uniform mat4 gVPXf : ViewProjection;
uniform mat4 gVIXf : ViewInverse;
uniform vec2 gViewport : ViewportPixelSize;
uniform float gPull = 0.0;
uniform float gLineWidth = 2.0;
uniform float gUseVertexColor = 0.0;
uniform vec4 gColor = {1.0, 1.0, 1.0, 1.0};
attribute appdata {
    vec3 position : POSITION;
    vec4 colour : COLOR0;
};
attribute vertexOutput {
    vec4 Color : COLOR0;
};
attribute geometryOutput {
    vec4 BandColor : COLOR0;
};
attribute pixelOutput {
    vec4 colourOut : COLOR0;
};
GLSLShader overlayVS {
void main() {
    vec4 Pw = gWXf * vec4(position, 1.0);
    vec3 toCamera = gVIXf[3].xyz - Pw.xyz;
    float away = length(toCamera);
    float pull = gPull * clamp(colour.a, 0.0, 1.0);
    if (pull > 0.0 && away > 1e-6)
        Pw.xyz += toCamera / away * min(pull, 0.5 * away);
    gl_Position = gVPXf * Pw;
    Color = vec4(gUseVertexColor > 0.5 ? colour.rgb : gColor.rgb, 1.0);
}
}
GLSLShader overlayGS {
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
void bandCorner(vec2 p, vec4 clip, vec4 colour) {
    gl_Position = vec4(p * clip.w, clip.z, clip.w);
    BandColor = colour;
    EmitVertex();
}
void main() {
    vec4 a = gl_in[0].gl_Position;
    vec4 b = gl_in[1].gl_Position;
    if (a.w <= 0.0 || b.w <= 0.0)
        return;
    vec2 p0 = a.xy / a.w;
    vec2 p1 = b.xy / b.w;
    vec2 d = (p1 - p0) * gViewport * 0.5;
    float len = length(d);
    d = len > 1e-6 ? d / len : vec2(1.0, 0.0);
    vec2 off = vec2(-d.y, d.x) * (0.5 * max(gLineWidth, 1.0)) / (gViewport * 0.5);
    bandCorner(p0 + off, a, Color[0]);
    bandCorner(p0 - off, a, Color[0]);
    bandCorner(p1 + off, b, Color[1]);
    bandCorner(p1 - off, b, Color[1]);
    EndPrimitive();
}
}
GLSLShader overlayPS {
void main() { colourOut = BandColor; }
}
technique Main {
    pass p0 {
        VertexShader (in appdata, out vertexOutput) = overlayVS;
        GeometryShader (in vertexOutput, out geometryOutput) = overlayGS;
        PixelShader (in geometryOutput, out pixelOutput) = overlayPS;
    }
}
)";
}

// Legacy OpenGL has no geometry stage here: the overlay draws plain lines,
// still pulled towards the camera.
const char* overlayCgfx() {
    // The vertex output uses POSITION where the DirectX text needs SV_Position. gLineWidth comes
    // in with the shared tweakables, but no stage here reads it, so setting it does not change
    // these lines.
    static const std::string text = std::string(R"(// Quorvane overlay lines effect, legacy OpenGL
row_major float4x4 gWXf : World;
row_major float4x4 gVPXf : ViewProjection;
row_major float4x4 gVIXf : ViewInverse;
)") + overlayTweakables + R"(

struct appdata {
    float3 position : POSITION;
    float4 colour : COLOR0;
};
struct vertexOutput {
    float4 position : POSITION;
    float4 Color : COLOR0;
};
)" + std::string(overlayVertex) + R"(

float4 overlayPS(vertexOutput i) : COLOR0 { return i.Color; }

technique Main
{
    pass p0
    {
        VertexProgram = compile glslv overlayVS();
        FragmentProgram = compile glslf overlayPS();
    }
}
)";
    return text.c_str();
}

}  // namespace quorvane::maya::line_text
