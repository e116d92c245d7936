/*
 * Writes the shader parameters of a render item and sets its shadow, post-effect and matrix state.
 * setHairTubeDefaults gives the hair tube kinds their fixed values and maps;
 * setItemShaderParameters adds what follows the item's colour, width, look and display settings,
 * and notes in the ShaderStats what it chose. The integer kind decides which names are written.
 * The hairEffect flag sends the look through setHairLookParameters instead of the highlight and
 * iridescence names used for the other hair tube shaders.
 */
#include "shader_parameters.h"

#include "hair_grid_binding.h"

#include <maya/MGlobal.h>
#include <maya/MStateManager.h>
#include <maya/MTextureManager.h>
#include <quorvane/display/display.h>

namespace quorvane::maya {

// Trilinear filtering, clamped in u and v.
const MHWRender::MSamplerState* hairTubeSampler() {
    // The static's initializer runs on the first call only, so later calls share one sampler
    // state. The pointer may be null, which setHairTubeDefaults checks before it dereferences it.
    static const MHWRender::MSamplerState* sampler = [] {
        MHWRender::MSamplerStateDesc desc;
        desc.setDefaults();
        desc.filter = MHWRender::MStateManager::kMinMagMipLinear;
        desc.addressU = desc.addressV = MHWRender::MStateManager::kTexClamp;
        return MHWRender::MStateManager::acquireSamplerState(desc);
    }();
    return sampler;
}

namespace {
using MHWRender::MShaderInstance;

bool hairTubeKind(int kind) { return kind == 2 || kind == 6 || kind == 9 || kind == 10; }

// Pads a colour to the four floats of a vector parameter. The fourth is always 1, so an item's
// alpha is dropped here: {0.2, 0.4, 0.6, 0.8} goes out as {0.2, 0.4, 0.6, 1}. Use set4 where the
// alpha must survive.
void set3(MShaderInstance* shader, const char* name, float r, float g, float b) {
    const float value[4] = {r, g, b, 1.0f};
    shader->setParameter(name, value);
}
void set4(MShaderInstance* shader, const char* name, const float value[4]) { shader->setParameter(name, value); }

void setHairLook(MShaderInstance* shader, const ItemState& state, const float color[4],
                 const ShaderParameterInputs& in) {
    // Tested before the kind: an instance of the hair effect takes its whole look from
    // setHairLookParameters, and the return keeps the names below off it.
    if (state.hairEffect) {
        const float rgb1[4] = {color[0], color[1], color[2], 1.0f};
        setHairLookParameters(*shader, rgb1, in.look, in.strandVariation, hairDebugMode());
        return;
    }
    if (!hairTubeKind(state.kind)) return;
    const HairHighlight highlight = hairHighlight(in.look.specular, in.look.roughness);
    set3(shader, "specularColor", highlight.color.x, highlight.color.y, highlight.color.z);
    shader->setParameter("specularPower", highlight.power);
    // Kind 2 gets the highlight without iridescence; kinds 6, 9 and 10 get both.
    if (state.kind != 2) {
        const Vec3f& ir = in.look.iridescenceColor;
        set3(shader, "iridescenceColor", ir.x, ir.y, ir.z);
        shader->setParameter("iridescenceShift", in.look.iridescenceShift);
    }
}

void setLineParameters(MShaderInstance* shader, const ItemState& state, const float color[4], float lineWidth,
                       const ShaderParameterInputs& in) {
    const int kind = state.kind;
    // Overlays have their own g-prefixed names, hence the early return. A width under 1 is raised
    // to 1 (0.5 becomes 1, 2.5 stays), and the pull is 0 unless overlaysOnTop is set, whatever
    // overlayPull holds.
    if (kind == 7) {
        set4(shader, "gColor", color);
        shader->setParameter("gUseVertexColor", state.hasColors ? 1.0f : 0.0f);
        shader->setParameter("gLineWidth", lineWidth < 1.0f ? 1.0f : lineWidth);
        shader->setParameter("gPull", in.overlaysOnTop ? in.overlayPull : 0.0f);
        return;
    }
    if (kind == 3 || kind == 4) {
        const float width[4] = {lineWidth, lineWidth, 0.0f, 0.0f};
        shader->setParameter("lineWidth", width);
    }
    if (kind == 2 && !state.hairEffect) {
        set4(shader, "color", color);
        set3(shader, "diffuseColor", color[0], color[1], color[2]);
    }
    // White rather than the item's colour: the color argument is not sent under this name for
    // these kinds.
    if ((kind == 9 && !state.hairEffect) || kind == 10) set3(shader, "color", 1.0f, 1.0f, 1.0f);
}
}  // namespace

int hairDebugMode() {
    bool exists = false;
    const int value = MGlobal::optionVarIntValue("quorvaneHairDebug", &exists);
    return exists ? value : 0;
}

void setHairTubeDefaults(MShaderInstance* shader, int kind, MHWRender::MTexture* rootToTip) {
    // The kind test keeps these names off the stock line and surface shaders, so callers may pass
    // any kind or a null shader.
    if (!shader || !hairTubeKind(kind)) return;
    set3(shader, "ambientColor", 0.06f, 0.06f, 0.06f);
    shader->setParameter("diffuse", 0.85f);
    shader->setParameter("specularShift", 6.0f);
    shader->setParameter("scatter", 0.15f);
    shader->setParameter("scatterPower", 5.0f);
    shader->setParameter("translucence", 0.25f);
    shader->setParameter("translucenceFocus", 0.5f);
    shader->setParameter("translucenceDepth", 0.5f);
    shader->setParameter("tubeDirection", 0);
    shader->setParameter("isSingleSided", false);
    // Maya's hair tube shading darkens the root through its map; cards take
    // the ramp as their coverage until their own card map is bound, and
    // their "map" is the card map alone.
    MHWRender::MTextureAssignment ramp;
    ramp.texture = rootToTip;
    if (rootToTip && kind != 6) shader->setParameter("map", ramp);
    if (const MHWRender::MSamplerState* sampler = hairTubeSampler()) {
        shader->setParameter("textureSampler", *sampler);
        if (kind == 6) shader->setParameter("coverageMapSampler", *sampler);
    }
    if (rootToTip && kind == 6) shader->setParameter("coverageMap", ramp);
}

void setItemShaderParameters(MHWRender::MRenderItem& item, const ItemState& state, const float color[4],
                             float lineWidth, const ShaderParameterInputs& in, ShaderStats& report) {
    MShaderInstance* shader = state.shader;
    // Without a shader nothing is touched: the item keeps its earlier shadow and post-effect
    // flags, and the report its earlier contents.
    if (!shader) return;
    const int kind = state.kind;
    // Kinds 1 and 4 are left out because makeItemShader gives them shaders that take their colour
    // per vertex.
    if (kind == 0 || kind == 3) set4(shader, "solidColor", color);
    if (kind == 6) {
        set4(shader, "solidColor", color);
        set3(shader, "color", 1.0f, 1.0f, 1.0f);
    }
    setHairLook(shader, state, color, in);
    setLineParameters(shader, state, color, lineWidth, in);

    report.instance = reinterpret_cast<uintptr_t>(shader);
    report.kind = kind;
    report.hair = state.hairEffect;
    report.coverage = state.coverage;
    if (state.hairEffect) {
        // The entry is updated before it is read back, so report.registered shows the coverage of
        // this call and not that of the last one.
        updateHairShaderEntry(shader, state.coverage, in.groom);
        report.registered = hairShaderCoverageState(shader);
    }
    if (state.coverage || kind == 2 || kind == 9) {
        // The frame's density counts only with coverageDensity on: a frameDensity of 0.25 is sent
        // as 1 when it is off.
        const float density = in.coverageDensity ? in.frameDensity : 1.0f;
        report.widthScale = in.ribbonWidthScale;
        report.lineDensity = density;
        shader->setParameter("lineWidthScale", in.ribbonWidthScale);
        shader->setParameter("lineCoverageFloor", 0.0f);
        shader->setParameter("lineDensity", density);
        if (kind == 2 || kind == 9) shader->setParameter("lineCoverage", state.coverage ? 1.0f : 0.0f);
        shader->setParameter("lineLod", 0.0f);
        shader->setParameter("lineBlend", 0.0f);
    }
    if (kind == 5) {
        set3(shader, "diffuseColor", color[0], color[1], color[2]);
        set3(shader, "specularColor", 0.0f, 0.0f, 0.0f);
    }
    // 0 is off, 1 casts, 2 casts and receives. Kinds outside the hair tube set are forced to 0
    // whatever the display asks for.
    const int shadows = hairTubeKind(kind) ? in.displayShadows : 0;
    item.castsShadows(shadows >= 1);
    item.receivesShadows(shadows >= 2);
    // Cards leave the post effects only while their textures are on. Other hair tube kinds stay
    // in, and the remaining kinds are left out.
    item.setExcludedFromPostEffects(kind == 6 ? in.cardTexturesOn : !hairTubeKind(kind));
    const MMatrix identity;
    item.setMatrix(&identity);
}

}  // namespace quorvane::maya
