/*
 * Makes the shader instance for an item from its kind and request flags, choosing among Maya's
 * stock shaders, fragment graphs and the plug-in's own effect texts. makeItemShader is the entry
 * for items and hands over to the line, overlay, lit strand and card makers. Compile results live
 * in the shared shadingStates(), so an effect that failed is not compiled or warned about again.
 * The ...Compiles and hairShaderAvailable functions answer whether an effect works by making a
 * trial instance and releasing it at once.
 */
#include "shader_selection.h"

#include "draw_callbacks.h"
#include "hair_draw.h"
#include "hair_effect_source.h"
#include "line_effect_source.h"
#include "shading_states.h"
#include "surface_graphs.h"

#include <maya/MRenderer.h>

namespace quorvane::maya {

namespace {
// Part of every effect text lookup here that takes an API, and of the hair test's cache key.
// Without a renderer the answer is kNone rather than a null dereference.
MHWRender::DrawAPI currentApi() {
    const MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    return renderer ? renderer->drawAPI() : MHWRender::kNone;
}

// Passes the text by length and without macros. The `true` turns on Maya's effect cache, and the
// callbacks, which may be null, run around the draws of this instance.
MShaderInstance* compile(const MShaderManager& manager, const std::string& text, const char* technique,
                         MShaderInstance::DrawCallback pre, MShaderInstance::DrawCallback post) {
    return manager.getEffectsBufferShader(text.data(), static_cast<unsigned int>(text.size()), technique, nullptr, 0,
                                          true, pre, post);
}

const char kStrandLinesFailed[] = "the strand lines' shader did not compile, so they draw without width as coverage: ";
const char kOverlayFailed[] =
    "the overlay shader did not compile, so guides, parts and flow draw depth-tested with the strands: ";

// The overlay effect "Main", or null; a failure fails both overlay states
// and warns once.
MShaderInstance* compileOverlay(const MShaderManager& manager) {
    const std::string text = overlayEffectText(currentApi());
    // An empty text returns null without a warning and leaves the states as they are; only a
    // refused compile marks them Failed.
    if (text.empty()) return nullptr;
    MShaderInstance* shader = compile(manager, text, "Main", nullptr, nullptr);
    ShadingStates& states = shadingStates();
    if (!shader) {
        states.overlay = states.overlayTest = FragmentState::Failed;
        shadingWarning(kOverlayFailed + std::string(MShaderManager::getLastError().asChar()));
        return nullptr;
    }
    // Only `overlay` becomes Ready here. overlayTest is settled by overlayShaderCompiles, which
    // also releases its trial instance.
    states.overlay = FragmentState::Ready;
    return shader;
}

MShaderInstance* fragmentShader(const MShaderManager& manager, const char* graph, MShaderInstance::DrawCallback pre,
                                MShaderInstance::DrawCallback post) {
    return manager.getFragmentShader(graph, "outSurfaceFinal", true, pre, post);
}

// Kinds 1 and 4 take colour per vertex and kinds 3 and 4 are thick lines. Thickness is decided
// first, so a thick line ignores the coverage flag. A coverage request whose effect failed gives
// null, not a stock shader.
MShaderInstance* lineShader(const MShaderManager& manager, const ItemShaderRequest& r) {
    const bool colors = r.kind == 1 || r.kind == 4;
    if (r.kind == 3 || r.kind == 4) {
        return manager.getStockShader(colors ? MShaderManager::k3dCPVThickLineShader : MShaderManager::k3dThickLineShader);
    }
    if (r.coverage) return strandLinesShader(manager, colors);
    return manager.getStockShader(colors ? MShaderManager::k3dCPVSolidShader : MShaderManager::k3dSolidShader);
}

// The hair effect's callbacks change the coverage lines' and the card
// pass's states through the selection's own callbacks.
void connectHairDrawHooks() {
    // The static makes this run once per process, however many hair shaders are made. The lambdas
    // fit the hooks' two arguments to the selection's three-argument callbacks, passing null for
    // the shader instance.
    static const bool connected = [] {
        HairDrawHooks& hooks = hairDrawHooks();
        hooks.coveragePreDraw = [](MHWRender::MDrawContext& c, const MHWRender::MRenderItemList& items) {
            linesPreDraw(c, items, nullptr);
        };
        hooks.coveragePostDraw = [](MHWRender::MDrawContext& c, const MHWRender::MRenderItemList& items) {
            linesPostDraw(c, items, nullptr);
        };
        hooks.cardPreDraw = cardPassPreDraw;
        hooks.isColorPass = isColorPass;
        return true;
    }();
    (void)connected;
}

// Takes the caller's pointer by reference and fills it when empty, so shaders made later through
// the same pointer share one groom state.
std::shared_ptr<HairGroomState>& ensureGroom(std::shared_ptr<HairGroomState>& groom) {
    if (!groom) groom = std::make_shared<HairGroomState>();
    return groom;
}
}  // namespace

MShaderInstance* strandLinesShader(const MShaderManager& manager, bool colored) {
    FragmentState& state = shadingStates().strandLines;
    // One state covers both techniques: if "Plain" was refused, "Colored" is not tried either.
    // This is also what limits the warning to one.
    if (state == FragmentState::Failed) return nullptr;
    const std::string text = strandLinesEffectText(currentApi());
    if (text.empty()) return nullptr;
    MShaderInstance* shader = compile(manager, text, colored ? "Colored" : "Plain", linesPreDraw, linesPostDraw);
    if (!shader) {
        state = FragmentState::Failed;
        shadingWarning(kStrandLinesFailed + std::string(MShaderManager::getLastError().asChar()));
        return nullptr;
    }
    state = FragmentState::Ready;
    return shader;
}

bool strandLinesShaderCompiles(const MShaderManager& manager) {
    FragmentState& test = shadingStates().strandLinesTest;
    // The trial runs only while the state is Unknown. A null for any reason, an empty text
    // included, is then remembered as Failed until the states are reset.
    if (test == FragmentState::Unknown) {
        MShaderInstance* shader = strandLinesShader(manager, false);
        test = shader ? FragmentState::Ready : FragmentState::Failed;
        if (shader) manager.releaseShader(shader);
    }
    return test == FragmentState::Ready;
}

MShaderInstance* overlayShader(const MShaderManager& manager) {
    if (shadingStates().overlay == FragmentState::Failed) return nullptr;
    return compileOverlay(manager);
}

bool overlayShaderCompiles(const MShaderManager& manager) {
    ShadingStates& states = shadingStates();
    if (states.overlayTest == FragmentState::Unknown) {
        // An overlay that has already failed while drawing settles the test without another
        // compile.
        MShaderInstance* shader = states.overlay == FragmentState::Failed ? nullptr : compileOverlay(manager);
        if (shader) {
            states.overlayTest = FragmentState::Ready;
            manager.releaseShader(shader);
        } else {
            states.overlayTest = FragmentState::Failed;
        }
    }
    return states.overlayTest == FragmentState::Ready;
}

MShaderInstance* hairEffectShader(const MShaderManager& manager, bool colored, bool coverage,
                                  const std::shared_ptr<HairGroomState>& groom, bool card) {
    FragmentState& state = shadingStates().hairEffect;
    if (state == FragmentState::Failed) return nullptr;
    // The card flag wins over `colored`. The three techniques share one hairEffect state, so a
    // refusal of any of them stops the others too.
    const char* technique = card ? "HairCard" : colored ? "HairColored" : "Hair";
    const std::string& text = hairEffectSource(technique);
    if (text.empty()) return nullptr;
    // The hooks are connected before the instance exists, so they are in place before its first
    // draw.
    connectHairDrawHooks();
    MShaderInstance* shader = compile(manager, text, technique, hairPreDraw, hairPostDraw);
    if (!shader) {
        state = FragmentState::Failed;
        shadingWarning("the hair shader did not compile, so the lit strands draw with Maya's hair shading: " +
                       std::string(MShaderManager::getLastError().asChar()));
        return nullptr;
    }
    state = FragmentState::Ready;
    // Marked not transparent, so Maya treats these strands and cards as opaque items.
    shader->setIsTransparent(false);
    if (card) resetShaderSwitch(shader);
    // Ties the instance to its groom and coverage; setItemShaderParameters later refreshes that
    // entry through updateHairShaderEntry.
    registerHairShader(shader, groom, coverage, card);
    return shader;
}

bool hairShaderAvailable(const MShaderManager& manager) {
    ShadingStates& states = shadingStates();
    const int api = static_cast<int>(currentApi());
    // 0 means untested, 1 usable and -1 not. The outcome counts only for the draw API it was found
    // under, so a change of API asks again.
    if (states.hairTestOutcome == 0 || states.hairTestApi != api) {
        MShaderInstance* shader = hairEffectShader(manager, true, false, nullptr, false);
        states.hairTestApi = api;
        states.hairTestOutcome = shader ? 1 : -1;
        if (shader) manager.releaseShader(shader);
    }
    return states.hairTestOutcome == 1;
}

MShaderInstance* litStrandsShader(const MShaderManager& manager, int kind, bool coverage, bool hairShading,
                                  std::shared_ptr<HairGroomState>& groom) {
    // Hair shading returns its result as it is: a null from the effect does not fall through to
    // the fragment graphs below.
    if (hairShading) return hairEffectShader(manager, kind == 9, coverage, ensureGroom(groom), false);
    // Only coverage lines need their draw state changed and put back, so other strands get no
    // callbacks.
    MShaderInstance::DrawCallback pre = coverage ? lineSamplesPreDraw : nullptr;
    MShaderInstance::DrawCallback post = coverage ? linesPostDraw : nullptr;
    MShaderInstance* shader = nullptr;
    if (kind == 9) {
        shader = fragmentShader(manager, "quorvaneHairSurface", pre, post);
    } else if (ensureHairTubeSurfaceGraph()) {
        shader = fragmentShader(manager, "quorvaneHairTubeSurface", pre, post);
    }
    // When its graph is unavailable, kind 2 falls back to Maya's Blinn shader, while kind 9
    // returns null. The fallback has no callbacks and skips rememberLineSamples.
    if (!shader) return kind == 9 ? nullptr : manager.getStockShader(MShaderManager::k3dBlinnShader);
    rememberLineSamples(shader, 1);
    return shader;
}

// Returns a new instance or null, which setItemShaderParameters accepts. `groom` is created on
// demand, and only on the paths that use the hair effect. An unknown kind gives null.
MShaderInstance* makeItemShader(const MShaderManager& manager, const ItemShaderRequest& r,
                                std::shared_ptr<HairGroomState>& groom) {
    MShaderInstance* shader = nullptr;
    switch (r.kind) {
        case 2:
        case 9: shader = litStrandsShader(manager, r.kind, r.coverage, r.hairShading, groom); break;
        case 6:
            // The effect path resets the card's shader switch inside hairEffectShader, so only the
            // fragment path does it here, and only if Maya returned a shader.
            if (r.hairEffect) {
                shader = hairEffectShader(manager, false, false, ensureGroom(groom), true);
            } else if ((shader = fragmentShader(manager, "quorvaneCardSurface", cardCoveragePreDraw,
                                                cardCoveragePostDraw))) {
                resetShaderSwitch(shader);
            }
            break;
        case 10: shader = fragmentShader(manager, "quorvaneScaleSurface", nullptr, nullptr); break;
        case 7: shader = overlayShader(manager); break;
        case 0:
        case 1:
        case 3:
        case 4: shader = lineShader(manager, r); break;
        case 5: shader = manager.getStockShader(MShaderManager::k3dBlinnShader); break;
        case 8: shader = manager.getStockShader(MShaderManager::k3dSolidTextureShader); break;
        default: return nullptr;
    }
    // Applies to whatever shader was chosen, so the Blinn fallback of a coverage request is marked
    // opaque as well.
    if (shader && (r.coverage || r.kind == 6 || r.kind == 7)) shader->setIsTransparent(false);
    return shader;
}

}  // namespace quorvane::maya
