// The card fragments: colour from the baked map, coverage for alpha to
// coverage, and shader geometry from the card's own shading normal.

#include "fragment_hue.h"
#include "shader_text_edits.h"
#include "shade_fragment_xml.h"
#include "shade_fragments.h"

namespace quorvane::maya {

namespace {
// The hue turn both colour fragments use, written once in GLSL words.
std::string hueGlsl(const std::string& name) {
    // Splits the colour into value `hi`, saturation `s` and hue `h`, turns the hue by `t` (1.0 is
    // a full circle) and builds the colour again. Red (1,0,0) has h = 0 and s = 1; with t = 1/3,
    // 6h is 2, the three arguments become (2,0,4) after the mod, and k is (0,1,0), which is green.
    // A grey has d = 0, so s = 0 and it comes back unchanged. `fract` also brings a negative hue,
    // as from a red with more blue than green, back into range.
    return "vec3 " + name + R"((vec3 c, float t)
{
    float hi = max(c.r, max(c.g, c.b));
    float lo = min(c.r, min(c.g, c.b));
    float d = hi - lo;
    float h = 0.0;
    if (d > 1e-8) {
        if (hi == c.r) h = (c.g - c.b) / d;
        else if (hi == c.g) h = 2.0 + (c.b - c.r) / d;
        else h = 4.0 + (c.r - c.g) / d;
        h = h / 6.0;
    }
    float s = hi > 1e-8 ? d / hi : 0.0;
    h = fract(h + t);
    vec3 k = clamp(abs(mod(6.0 * h + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return hi * (1.0 - s + s * k);
}
)";
}
// The same in HLSL and Cg words (the arguments of mod are never negative,
// so fmod agrees).
std::string hueHlsl(const std::string& name) {
    // After `frac` the hue lies from 0 up to 1, so 6h plus 0, 4 or 2 stays between 0 and 10. A
    // change that lets it go negative would make fmod and mod differ.
    return replaceIdentifier(replaceIdentifier(hlslFromGlsl(hueGlsl(name)), "fract", "frac"), "mod", "fmod");
}
}  // namespace

// These two let the hair fragment use the same hue code. The caller names the function, so the
// card's and the hair's copies do not share a name.
std::string colorHueHlsl(const std::string& name) { return hueHlsl(name); }
std::string colorHueGlsl(const std::string& name) { return hueGlsl(name); }

const std::string& cardColorFragmentText() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::string text = [] {
        // One body for Cg and HLSL; only the sampling differs.
        auto body = [](const std::string& sampleMap, const std::string& sampleIr) {
            // `f` is the uv step per pixel, floored so the division below never meets zero, and
            // `lod` is log2 of the texels per pixel. With mapSize 2048 and a step of 1/512, 4
            // texels fall in a pixel and lod is 2: alpha is scaled by 1.5 and tested against the
            // noise alone, where at lod 0 it is tested against the plain cutoff. The map is then
            // decoded from sRGB and doubled, so a decoded 0.5 leaves `color` times tint as it is.
            // Tint alpha above 1 blends in the iridescence, in full from 1.25.
            return R"(
{
    if (solid > 0.5) return solidColor;
    float4 m = )" + sampleMap + R"(;
    float2 f = max(fwidth(uvCoord), float2(1e-7, 1e-7));
    float texels = max(f.x, f.y) * mapSize;
    float lod = max(log2(max(texels, 1e-6)), 0.0);
    float2 cell = floor(uvCoord / f);
    float noise = frac(sin(dot(cell, float2(12.9898, 78.233))) * 43758.5453);
    if (alphaTest > 0.5) clip(m.a * (1.0 + 0.25 * lod) - lerp(cutoff, noise, saturate(lod)));
    float3 c = m.rgb;
    c = c < 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
    float3 result = color * c * 2.0 * tint.rgb;
    float amount = saturate((tint.a - 1.0) * 4.0) * )" + sampleIr + R"(.r;
    if (amount > 0.0) {
        float grazing = 1.0 - abs(dot(normalize(irView), normalize(irNormal)));
        result = lerp(result, quorvaneCardHue(iridescenceColor, iridescenceShift * grazing), amount);
    }
    return result;
}
)";
        };
        // The argument list is cut in two because the map sits in the middle: one sampler2D in Cg,
        // a texture and a sampler in HLSL. Its order follows the property list at the end, so a
        // new argument has to be added to both and to the GLSL signature.
        const std::string head =
            "float3 quorvaneCardColor(float3 color, float2 uvCoord, int tubeDirection, ";
        const std::string tail =
            "float cutoff, float solid, float3 solidColor, float mapSize, float alphaTest, float4 tint, "
            "float3 irNormal, float3 irView, float3 iridescenceColor, float iridescenceShift, ";
        FragmentSources s;
        // The hue function comes first because the body calls it.
        s.cg = hueHlsl("quorvaneCardHue") + head + "sampler2D textureSampler, " + tail + "sampler2D irMapSampler)" +
               body("tex2D(textureSampler, uvCoord)", "tex2D(irMapSampler, uvCoord)");
        s.hlsl = hueHlsl("quorvaneCardHue") + head + "Texture2D map, sampler textureSampler, " + tail +
                 "Texture2D irMap, sampler irMapSampler)" +
                 body("map.Sample(textureSampler, uvCoord)", "irMap.Sample(irMapSampler, uvCoord)");
        // The same steps in GLSL, kept in line with the body above by hand. `discard` under a "<
        // 0.0" test stands for `clip`, which drops a pixel on a negative argument. The sRGB choice
        // is made per channel by a `mix` whose weight is 1 where `lessThan` holds, which picks the
        // linear part c / 12.92 there.
        s.glsl = hueGlsl("quorvaneCardHue") + R"(vec3 quorvaneCardColor(vec3 color, vec2 uvCoord, int tubeDirection,
    sampler2D textureSampler, float cutoff, float solid, vec3 solidColor, float mapSize, float alphaTest, vec4 tint,
    vec3 irNormal, vec3 irView, vec3 iridescenceColor, float iridescenceShift, sampler2D irMapSampler)
{
    if (solid > 0.5) return solidColor;
    vec4 m = texture(textureSampler, uvCoord);
    vec2 f = max(fwidth(uvCoord), vec2(1e-7, 1e-7));
    float texels = max(f.x, f.y) * mapSize;
    float lod = max(log2(max(texels, 1e-6)), 0.0);
    vec2 cell = floor(uvCoord / f);
    float noise = fract(sin(dot(cell, vec2(12.9898, 78.233))) * 43758.5453);
    if (alphaTest > 0.5 && m.a * (1.0 + 0.25 * lod) - mix(cutoff, noise, clamp(lod, 0.0, 1.0)) < 0.0) discard;
    vec3 c = m.rgb;
    c = mix(pow((c + 0.055) / 1.055, vec3(2.4, 2.4, 2.4)), c / 12.92, vec3(lessThan(c, vec3(0.04045, 0.04045, 0.04045))));
    vec3 result = color * c * 2.0 * tint.rgb;
    float amount = clamp((tint.a - 1.0) * 4.0, 0.0, 1.0) * texture(irMapSampler, uvCoord).r;
    if (amount > 0.0) {
        float grazing = 1.0 - abs(dot(normalize(irView), normalize(irNormal)));
        result = mix(result, quorvaneCardHue(iridescenceColor, iridescenceShift * grazing), amount);
    }
    return result;
}
)";
        // With the defaults `solid` is 1.0, so the fragment gives `solidColor` until the caller
        // sets it to 0 and binds the maps. `tint` comes from the vertex colour stream, alpha
        // included.
        return shadeFragmentXml(
            "quorvaneCardColor",
            "Card color: the baked color map (sRGB, ambient occlusion in it) cut out by the coverage in its alpha; "
            "or a solid color.",
            {{"float3", "color", "", false, "", "1.0,1.0,1.0"},
             {"float2", "uvCoord", "uvCoord", true, "", ""},
             {"int", "tubeDirection", "", false, "", "0"},
             {"texture2", "map", "", false, "", ""},
             {"sampler", "textureSampler", "", false, "", ""},
             {"float", "cutoff", "", false, "", "0.5"},
             {"float", "solid", "", false, "", "1.0"},
             {"float3", "solidColor", "", false, "", "0.58,0.50,0.42"},
             {"float", "mapSize", "", false, "", "2048.0"},
             {"float", "alphaTest", "", false, "", "1.0"},
             {"float4", "tint", "fcolor", true, "", ""},
             {"float3", "irNormal", "", false, "", ""},
             {"float3", "irView", "", false, "", ""},
             {"float3", "iridescenceColor", "", false, "", "0.05,0.55,0.2"},
             {"float", "iridescenceShift", "", false, "", "0.3"},
             {"texture2", "irMap", "", false, "", ""},
             {"sampler", "irMapSampler", "", false, "", ""}},
            "float3", "", s);
    }();
    return text;
}

const std::string& cardCoverageFragmentText() {
    static const std::string text = [] {
        auto body = [](const std::string& sample) {
            // `ramp` is how much the scaled alpha changes over one pixel, so the card's edge
            // becomes a slope about a pixel wide around the cutoff. With cutoff 0.5, kept 0.55 and
            // ramp 0.2, alpha is 0.05 / 0.2 + 0.5 = 0.75. From lod 1 on, the scaled alpha is used
            // directly. The floor of 1e-4 prevents a division by zero where alpha is flat, and
            // pixels with almost no alpha are dropped instead of being written.
            return R"(
{
    float2 f = max(fwidth(uv), float2(1e-7, 1e-7));
    float lod = max(log2(max(max(f.x, f.y) * mapSize, 1e-6)), 0.0);
    float kept = )" + sample + R"(.a * (1.0 + 0.25 * lod);
    float ramp = max(fwidth(kept), 1e-4);
    if (coverageSolid > 0.5 || alphaToCoverage < 0.5) return input;
    float alpha = lerp(saturate((kept - cutoff) / ramp + 0.5), saturate(kept), saturate(lod));
    clip(alpha - 1e-3);
    input.outSurfaceFinal.a = alpha;
    return input;
}
)";
        };
        const std::string head = "mayaSurfaceShaderOutput quorvaneCardCoverage(mayaSurfaceShaderOutput input, float2 uv, ";
        const std::string tail = "float cutoff, float mapSize, float coverageSolid, float alphaToCoverage)";
        FragmentSources s;
        // Cg reaches the map through its sampler alone, so its signature has no `coverageMap`,
        // although the property list names one.
        s.cg = head + "sampler2D coverageMapSampler, " + tail + body("tex2D(coverageMapSampler, uv)");
        s.hlsl = head + "Texture2D coverageMap, sampler coverageMapSampler, " + tail +
                 body("coverageMap.Sample(coverageMapSampler, uv)");
        // "input" is a reserved word in GLSL: the function's parameter takes
        // another name there, while the property keeps its own.
        s.glsl = R"(mayaSurfaceShaderOutput quorvaneCardCoverage(mayaSurfaceShaderOutput surfaceIn, vec2 uv,
    sampler2D coverageMapSampler, float cutoff, float mapSize, float coverageSolid, float alphaToCoverage)
{
    vec2 f = max(fwidth(uv), vec2(1e-7, 1e-7));
    float lod = max(log2(max(max(f.x, f.y) * mapSize, 1e-6)), 0.0);
    float kept = texture(coverageMapSampler, uv).a * (1.0 + 0.25 * lod);
    float ramp = max(fwidth(kept), 1e-4);
    if (coverageSolid > 0.5 || alphaToCoverage < 0.5) return surfaceIn;
    float alpha = mix(clamp((kept - cutoff) / ramp + 0.5, 0.0, 1.0), clamp(kept, 0.0, 1.0), clamp(lod, 0.0, 1.0));
    if (alpha < 1e-3) discard;
    surfaceIn.outSurfaceFinal.a = alpha;
    return surfaceIn;
}
)";
        // Both switches default to the pass-through case: with `coverageSolid` at 1 or
        // `alphaToCoverage` at 0 the surface comes back untouched, so a caller has to set both to
        // get coverage.
        return shadeFragmentXml(
            "quorvaneCardCoverage", "Card coverage: the card map's alpha as the pixel's alpha, for alpha to coverage.",
            {{"struct", "input", "", false, "mayaSurfaceShaderOutput", ""},
             {"float2", "uv", "", false, "", ""},
             {"texture2", "coverageMap", "", false, "", ""},
             {"sampler", "coverageMapSampler", "", false, "", ""},
             {"float", "cutoff", "", false, "", "0.5"},
             {"float", "mapSize", "", false, "", "2048.0"},
             {"float", "coverageSolid", "", false, "", "1.0"},
             {"float", "alphaToCoverage", "", false, "", "0.0"}},
            "struct", "mayaSurfaceShaderOutput", s);
    }();
    return text;
}

const std::string& cardShaderGeomFragmentText() {
    static const std::string text = [] {
        // Returns N.L, N.V, N.H and V.H in that order, with N taken from `cardNormal` and not from
        // `Nw`. The first three are held to 0..1, so a light behind the card at -0.3 gives 0,
        // while V.H keeps its sign. Only N is normalized here: the other vectors must come in at
        // unit length.
        const std::string hlsl = R"(float4 quorvaneCardShaderGeom(float3 Nw, float3 Lw, float3 Vw, float3 Hw, float3 cardNormal)
{
    float3 N = normalize(cardNormal);
    return float4(saturate(dot(N, Lw)), saturate(dot(N, Vw)), saturate(dot(N, Hw)), dot(Vw, Hw));
}
)";
        const std::string glsl = R"(vec4 quorvaneCardShaderGeom(vec3 Nw, vec3 Lw, vec3 Vw, vec3 Hw, vec3 cardNormal)
{
    vec3 N = normalize(cardNormal);
    return vec4(clamp(dot(N, Lw), 0.0, 1.0), clamp(dot(N, Vw), 0.0, 1.0), clamp(dot(N, Hw), 0.0, 1.0), dot(Vw, Hw));
}
)";
        // `cardNormal` is read from the bitangent stream, so the card's geometry must put its
        // shading normal there. The sources follow the struct's order cg, hlsl, glsl, and the HLSL
        // text serves as Cg too.
        return shadeFragmentXml(
            "quorvaneCardShaderGeom",
            "Shader geometry terms from the card's shading normal (its bitangent stream), the same from either side.",
            {{"float3", "Nw", "", true, "", ""},
             {"float3", "Lw", "", false, "", "0.0,0.0,0.0"},
             {"float3", "Vw", "", true, "", ""},
             {"float3", "Hw", "", false, "", ""},
             {"float3", "cardNormal", "bitangent", true, "", ""}},
            "float4", "", {hlsl, hlsl, glsl});
    }();
    return text;
}

}  // namespace quorvane::maya
