// The strand fragments: hair colour times the vertex colour, the strand
// lines' width as coverage, and the two uv pass-throughs.

#include "fragment_hue.h"
#include "line_coverage_source.h"
#include "shade_fragment_xml.h"
#include "shade_fragments.h"

namespace quorvane::maya {

const std::string& hairColorFragmentText() {
    // Built once on the first call, so later calls only return the reference.
    static const std::string text = [] {
        auto body = [](const std::string& sample) {
            // The map is read along its middle row, at v = 0.5, with `tubeDirection` choosing
            // which uv runs along it. Strand alpha carries the iridescence above 1: an alpha of
            // 1.0 or less adds none, 1.5 blends in half and 2.0 replaces the colour. `grazing` is
            // 0 where the surface faces the viewer and 1 at its edge, so the hue turns by
            // `iridescenceShift` at most.
            return R"(
{
    float2 lookup = float2(tubeDirection == 0 ? uvCoord.x : uvCoord.y, 0.5);
    float3 result = color * strandColor.rgb * )" + sample + R"(.rgb;
    float amount = saturate(strandColor.a - 1.0);
    if (amount > 0.0) {
        float grazing = 1.0 - abs(dot(normalize(irView), normalize(irNormal)));
        result = lerp(result, quorvaneHairHue(iridescenceColor, iridescenceShift * grazing), amount);
    }
    return result;
}
)";
        };
        const std::string head = "float3 quorvaneHairColor(float3 color, float2 uvCoord, int tubeDirection, ";
        const std::string tail =
            "float4 strandColor, float3 irNormal, float3 irView, float3 iridescenceColor, float iridescenceShift)";
        FragmentSources s;
        // The hue function has to stand before the body that calls it, under the very name the
        // body uses. Cg samples through one sampler2D, HLSL through a texture and sampler pair.
        s.cg = colorHueHlsl("quorvaneHairHue") + head + "sampler2D textureSampler, " + tail +
               body("tex2D(textureSampler, lookup)");
        s.hlsl = colorHueHlsl("quorvaneHairHue") + head + "Texture2D map, sampler textureSampler, " + tail +
                 body("map.Sample(textureSampler, lookup)");
        // The GLSL form repeats the body's arithmetic, so a change to the lookup or the
        // iridescence belongs in both places.
        s.glsl = colorHueGlsl("quorvaneHairHue") + R"(vec3 quorvaneHairColor(vec3 color, vec2 uvCoord, int tubeDirection,
    sampler2D textureSampler, vec4 strandColor, vec3 irNormal, vec3 irView, vec3 iridescenceColor,
    float iridescenceShift)
{
    vec2 lookup = vec2(tubeDirection == 0 ? uvCoord.x : uvCoord.y, 0.5);
    vec3 result = color * strandColor.rgb * texture(textureSampler, lookup).rgb;
    float amount = clamp(strandColor.a - 1.0, 0.0, 1.0);
    if (amount > 0.0) {
        float grazing = 1.0 - abs(dot(normalize(irView), normalize(irNormal)));
        result = mix(result, quorvaneHairHue(iridescenceColor, iridescenceShift * grazing), amount);
    }
    return result;
}
)";
        // Property names and order match the function's arguments; `strandColor` is the vertex
        // colour stream, whose alpha must be able to go above 1 for the iridescence to show.
        return shadeFragmentXml(
            "quorvaneHairColor",
            "Hair tube color times the vertex color: each strand's own color, lit by Maya's hair tube shading.",
            {{"float3", "color", "", false, "", "1.0,1.0,1.0"},
             {"float2", "uvCoord", "uvCoord", true, "", ""},
             {"int", "tubeDirection", "", false, "", "0"},
             {"texture2", "map", "", false, "", ""},
             {"sampler", "textureSampler", "", false, "", ""},
             {"float4", "strandColor", "fcolor", true, "", ""},
             {"float3", "irNormal", "", false, "", ""},
             {"float3", "irView", "", false, "", ""},
             {"float3", "iridescenceColor", "", false, "", "0.05,0.55,0.2"},
             {"float", "iridescenceShift", "", false, "", "0.3"}},
            "float3", "", s);
    }();
    return text;
}

const std::string& strandCoverageFragmentSource() {
    // uv.x holds 2 * strand + u, so 6.25 is strand 3 at u = 0.25, and u = 1 still belongs to its
    // own strand. For 1/64 of u per pixel, level is 6 and the hash cuts the strand into 64
    // stretches; with one sample it drops to 4, giving 16. Blending two levels by `f` bunches the
    // values in the middle, and the three branches spread them evenly again: f = 0.5 and x = 0.25
    // give 0.125. Clamping t to at least 1e-6 drops a fragment whose `keep` is 0, the divisor
    // below.
    static const std::string text = [] {
        // Cg has no unsigned integer arithmetic to run the shared library on,
        // so it carries the same thresholds in float words of its own.
        const std::string cg = R"(float quorvaneLineStretch(float strand, float u, float L)
{
    float3 p = frac(float3(strand, floor(u * exp2(L)), L + 64.0) * 0.1031);
    p = p + dot(p, p.zyx + 31.32);
    return frac((p.x + p.y) * p.z);
}
float quorvaneLineThreshold(float strand, float u, float level)
{
    float lo = floor(level);
    float f = level - lo;
    float x = (1.0 - f) * quorvaneLineStretch(strand, u, lo) + f * quorvaneLineStretch(strand, u, lo + 1.0);
    float a = min(f, 1.0 - f);
    float t = x;
    if (a > 1e-4) {
        if (x < a) t = x * x / (2.0 * a * (1.0 - a));
        else if (x < 1.0 - a) t = (x - 0.5 * a) / (1.0 - a);
        else t = 1.0 - (1.0 - x) * (1.0 - x) / (2.0 * a * (1.0 - a));
    }
    return clamp(t, 1e-6, 1.0);
}
mayaSurfaceShaderOutput quorvaneStrandCoverage(mayaSurfaceShaderOutput input, float2 uv, float3 Pw,
    float4x4 viewProj, float4x4 projection, float2 viewport, float lineCoverage, float lineWidthScale,
    float lineCoverageFloor, float lineDensity, float lineLod, float lineBlend, float lineSamples)
{
    float encoded = uv.x;
    float perPixel = max(length(float2(ddx(encoded), ddy(encoded))), 1e-7);
    float strand = max(floor(0.5 * encoded), 0.0);
    float u = encoded - 2.0 * strand;
    float level = log2(1.0 / perPixel) - (lineSamples <= 1.5 ? 2.0 : 0.0);
    float t = quorvaneLineThreshold(strand, u, level);
    bool opaque = true;
    if (lineCoverage > 0.5 && uv.y >= 0.0) {
        float w = mul(float4(Pw, 1.0), viewProj).w;
        if (w > 0.0) {
            float own = clamp(uv.y * lineWidthScale * 0.5 * projection[1][1] * viewport.y / w, lineCoverageFloor, 1.0);
            float exponent = (lineLod > 0.0 ? lineLod : 1.0) / ((lineDensity > 0.0 && lineDensity < 1.0) ? lineDensity : 1.0);
            float c = (exponent != 1.0 && own < 1.0) ? 1.0 - pow(1.0 - own, exponent) : own;
            float x = saturate(((lineLod > 0.0 ? 0.0 : own) - 0.1) / 0.3);
            float keep = c + (1.0 - c) * x * x * (3.0 - 2.0 * x);
            clip(keep - t);
            input.outSurfaceFinal.a *= c / keep;
            opaque = c >= 0.9999 * keep;
        }
    }
    if (lineBlend > 1.5 && opaque) clip(-1.0);
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque) clip(-1.0);
    return input;
}
)";
        // The marker stands first because the functions called here come from the library put in
        // its place. A fragment stays where `keep` reaches the threshold, and its alpha is scaled
        // by c.x / keep to make up for the extra ones kept: with c.x = 0.2 and keep = 0.5, about
        // half stay at 0.4 of their alpha, which averages 0.2. A negative uv.y or a w of 0 or less
        // skips the coverage. `lineBlend` splits the result over two draws: 1 keeps only opaque
        // fragments, 2 only the others, 0 both.
        const std::string hlsl = R"(@LINE_COVERAGE@
mayaSurfaceShaderOutput quorvaneStrandCoverage(mayaSurfaceShaderOutput input, float2 uv, float3 Pw,
    float4x4 viewProj, float4x4 projection, float2 viewport, float lineCoverage, float lineWidthScale,
    float lineCoverageFloor, float lineDensity, float lineLod, float lineBlend, float lineSamples)
{
    float perPixel = length(float2(ddx(uv.x), ddy(uv.x)));
    float number = floor(0.5 * uv.x);
    uint strand = uint(max(number, 0.0));
    float t = lineThreshold(strand, uv.x - 2.0 * number, perPixel, uint(max(lineSamples, 1.0)));
    bool opaque = true;
    if (lineCoverage > 0.5 && uv.y >= 0.0) {
        float w = mul(float4(Pw, 1.0), viewProj).w;
        if (w > 0.0) {
            float2 c = lineCoverageOf(uv.y, w, lineWidthScale, 0.5 * projection[1][1] * viewport.y,
                                      lineCoverageFloor, lineDensity, lineLod);
            float keep = lineKeepShare(c.x, c.y);
            clip(keep - t);
            input.outSurfaceFinal.a *= c.x / keep;
            opaque = c.x >= 0.9999 * keep;
        }
    }
    if (lineBlend > 1.5 && opaque) clip(-1.0);
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque) clip(-1.0);
    return input;
}
)";
        // GLSL converts no uint to int, and reserves "input": the samples go
        // in as the int the library takes, and the surface parameter takes
        // another name while the property keeps its own.
        const std::string glsl = R"(@LINE_COVERAGE@
mayaSurfaceShaderOutput quorvaneStrandCoverage(mayaSurfaceShaderOutput surfaceIn, vec2 uv, vec3 Pw,
    mat4 viewProj, mat4 projection, vec2 viewport, float lineCoverage, float lineWidthScale,
    float lineCoverageFloor, float lineDensity, float lineLod, float lineBlend, float lineSamples)
{
    float perPixel = length(vec2(dFdx(uv.x), dFdy(uv.x)));
    float number = floor(0.5 * uv.x);
    uint strand = uint(max(number, 0.0));
    float t = lineThreshold(strand, uv.x - 2.0 * number, perPixel, int(max(lineSamples, 1.0)));
    bool opaque = true;
    if (lineCoverage > 0.5 && uv.y >= 0.0) {
        float w = (viewProj * vec4(Pw, 1.0)).w;
        if (w > 0.0) {
            vec2 c = lineCoverageOf(uv.y, w, lineWidthScale, 0.5 * projection[1][1] * viewport.y,
                                    lineCoverageFloor, lineDensity, lineLod);
            float keep = lineKeepShare(c.x, c.y);
            if (keep < t) discard;
            surfaceIn.outSurfaceFinal.a *= c.x / keep;
            opaque = c.x >= 0.9999 * keep;
        }
    }
    if (lineBlend > 1.5 && opaque) discard;
    if (lineBlend > 0.5 && lineBlend <= 1.5 && !opaque) discard;
    return surfaceIn;
}
)";
        // These six come first, in the order of the function's arguments. The two matrices and the
        // viewport size have semantics, so Maya fills them; `input`, `uv` and `Pw` have none and
        // need a connection.
        std::vector<FragmentProperty> properties = {
            {"struct", "input", "", false, "mayaSurfaceShaderOutput", ""},
            {"float2", "uv", "", false, "", ""},
            {"float3", "Pw", "", false, "", ""},
            {"float4x4", "viewProj", "viewprojection", false, "", ""},
            {"float4x4", "projection", "projection", false, "", ""},
            {"float2", "viewport", "viewportPixelSize", false, "", ""}};
        // `names` and `values` are matched by index, and the order is that of the function's last
        // seven arguments. A new parameter needs an entry in both arrays, a higher loop count and
        // a place in all three signatures.
        const char* names[] = {"lineCoverage", "lineWidthScale", "lineCoverageFloor", "lineDensity",
                               "lineLod",      "lineBlend",      "lineSamples"};
        // With `lineCoverage` and `lineBlend` at 0 neither the coverage test nor the split runs,
        // so an unset fragment hands the surface through unchanged.
        const char* values[] = {"0.0", "1.0", "0.0", "1.0", "0.0", "0.0", "1.0"};
        for (int i = 0; i < 7; ++i) properties.push_back({"float", names[i], "", false, "", values[i]});
        return shadeFragmentXml("quorvaneStrandCoverage",
                                "Strand lines' width as coverage: the fragment kept where the share of a pixel the "
                                "strand's width covers reaches a threshold hashed along the strand.",
                                properties, "struct", "mayaSurfaceShaderOutput", {cg, hlsl, glsl});
    }();
    return text;
}

const std::string& uvPassThroughFragmentText() {
    // The property's semantic does the work: it binds the stream, and the function only hands it
    // on to whatever is connected to the output.
    static const std::string text = shadeFragmentXml(
        "quorvaneUvPassThrough", "The uvCoord stream, passed through.", {{"float2", "uvCoord", "uvCoord", true, "", ""}},
        "float2", "",
        {"float2 quorvaneUvPassThrough(float2 uvCoord) { return uvCoord; }\n",
         "float2 quorvaneUvPassThrough(float2 uvCoord) { return uvCoord; }\n",
         "vec2 quorvaneUvPassThrough(vec2 uvCoord) { return uvCoord; }\n"});
    return text;
}

const std::string& lineUvFragmentText() {
    // Undoes the packing of strand and u: a uv.x of 6.25 becomes 6.25 - 2 * 3 = 0.25. uv.y, which
    // the coverage reads as the strand's width, goes through as it is.
    static const std::string text = shadeFragmentXml(
        "quorvaneLineUv", "The strand lines' uvs with u alone (the strand's number taken off).",
        {{"float2", "uv", "", false, "", ""}}, "float2", "",
        {"float2 quorvaneLineUv(float2 uv) { return float2(uv.x - 2.0 * floor(0.5 * uv.x), uv.y); }\n",
         "float2 quorvaneLineUv(float2 uv) { return float2(uv.x - 2.0 * floor(0.5 * uv.x), uv.y); }\n",
         "vec2 quorvaneLineUv(vec2 uv) { return vec2(uv.x - 2.0 * floor(0.5 * uv.x), uv.y); }\n"});
    return text;
}

std::string insertLineCoverage(const std::string& text, const std::string& hlslForm, const std::string& glslForm) {
    static const std::string marker = "@LINE_COVERAGE@";
    static const std::string language = "language=\"";
    std::string out = text;
    for (size_t at = out.find(marker); at != std::string::npos;) {
        // Searching backwards from the marker finds the opening line of the implementation it sits
        // in, since that line carries the attribute.
        const size_t attribute = out.rfind(language, at);
        // The closing quote is part of the comparison, so only the exact value "HLSL" matches. Any
        // other language, or no attribute at all, takes the GLSL form.
        const bool hlsl = attribute != std::string::npos &&
                          out.compare(attribute + language.size(), 5, "HLSL\"") == 0;
        const std::string& form = hlsl ? hlslForm : glslForm;
        out.replace(at, marker.size(), form);
        // Goes on after the inserted text, so a marker inside a form stays as it is and cannot
        // keep the loop running.
        at = out.find(marker, at + form.size());
    }
    return out;
}

const std::string& strandCoverageFragmentText() {
    // Each marker is settled by its own implementation's language, so one text serves every draw
    // API and need not be rebuilt when the API changes. The Cg source has no marker and is left
    // alone.
    static const std::string text =
        insertLineCoverage(strandCoverageFragmentSource(), lineCoverageSource(true), lineCoverageSource(false));
    return text;
}

}  // namespace quorvane::maya
