// The shader of each render item and its parameters: the choice of the
// shading area made for this override's groom, and the inputs the shape's
// display attributes and its hair look give the parameters.

#include "groom_shape.h"
#include "groom_subscene_override.h"
#include "hair_shader_registry.h"
#include "shader_parameters.h"
#include "shader_selection.h"
#include "surface_graphs.h"

#include <maya/MPlug.h>
#include <maya/MRenderer.h>

namespace quorvane::maya {

namespace {
bool hairTubeKind(int32_t kind) { return kind == 2 || kind == 6 || kind == 9 || kind == 10; }

// Cards and overlays draw opaque: cards cut their maps at half coverage (the
// card fragment also in its coverage pass), overlays blend nothing.
void applyKindSettings(const ItemState& state) {
    if (!state.shader || (state.kind != 6 && state.kind != 7)) return;
    state.shader->setIsTransparent(false);
    if (state.kind != 6) return;
    state.shader->setParameter("cutoff", 0.5f);
    if (!state.hairEffect) state.shader->setParameter("coverageCutoff", 0.5f);
}
}  // namespace

// The kinds already tell thick lines and colours apart; `hasColors` and
// `thick` stay for the callers that decided them.
bool GroomSubSceneOverride::takeShader(ItemState& state, int32_t kind, bool coverage, bool hairEffect, bool,
                                       bool, MHWRender::MRenderItem* item) {
    if (state.shader && state.kind == kind && state.coverage == coverage && state.hairEffect == hairEffect) {
        return true;
    }
    const MHWRender::MShaderManager* manager = MHWRender::MRenderer::theRenderer()->getShaderManager();
    MHWRender::MShaderInstance* shader =
        makeItemShader(*manager, {kind, coverage, hairEffect, hairShading_ && hairEffect}, hairGroom_);
    if (!shader) {
        // The earlier shader stays with its kind, so the next update tries again.
        applyKindSettings(state);
        if (state.shader && !state.hairEffect)
            setHairTubeDefaults(state.shader, state.kind, cardMaps_.rootToTipTexture());
        return state.shader != nullptr;
    }
    if (item) item->setShader(shader);
    if (state.shader) manager->releaseShader(state.shader);
    state.shader = shader;
    state.shaderSerial = ++shaderCounter_;
    state.kind = kind;
    state.coverage = coverage;
    state.hairEffect = hairEffect;
    applyKindSettings(state);
    if (!hairEffect) setHairTubeDefaults(shader, kind, cardMaps_.rootToTipTexture());
    return true;
}

// Strand lines draw their width as coverage where a shader for it exists:
// the strand lines' effect for thin lines, the graphs or the hair effect for
// lit strands.
bool GroomSubSceneOverride::drawsWidthAsCoverage(const DisplayGeometry& g, int32_t kind, bool hairEffect) const {
    if (!g.lines || g.line_ribbons || !widthCoverage_) return false;
    if (kind == 0 || kind == 1) {
        const MHWRender::MShaderManager* manager = MHWRender::MRenderer::theRenderer()->getShaderManager();
        return manager && strandLinesShaderCompiles(*manager);
    }
    return kind == 9 || (kind == 2 && (hairEffect || ensureHairTubeSurfaceGraph()));
}

void GroomSubSceneOverride::setItemShaderParameters(MHWRender::MRenderItem& item, ItemState& state,
                                                    const float* color, float lineWidth) {
    ShaderParameterInputs in;
    const MObject& n = shapeObject_;
    // The hair look settles the groom's evaluation: read only for the kinds
    // that shade with it, and never while a background evaluation is out.
    if ((hairTubeKind(state.kind) || state.hairEffect) && !shape_->backgroundCommitPending()) {
        in.look = shape_->hairLook();
    }
    if (const auto frame = shape_->currentFrame()) in.frameDensity = frame->view.density;
    in.strandVariation = MPlug(n, GroomShape::displayStrandVariation).asFloat();
    in.overlaysOnTop = MPlug(n, GroomShape::displayOverlaysOnTop).asBool();
    in.overlayPull = overlayPull_;
    in.ribbonWidthScale = MPlug(n, GroomShape::ribbonWidthScale).asFloat();
    in.coverageDensity = MPlug(n, GroomShape::displayCoverageDensity).asBool();
    in.displayShadows = MPlug(n, GroomShape::displayShadows).asShort();
    in.cardTexturesOn = cardTexturesOn_;
    in.groom = hairGroom_;
    ShaderStats& report = currentViewportStats().shaders[item.name().asChar()];
    quorvane::maya::setItemShaderParameters(item, state, color, lineWidth, in, report);
}

}  // namespace quorvane::maya
