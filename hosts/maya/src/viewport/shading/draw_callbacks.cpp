/*
 * Swaps blend and depth state around line and card draws, keeps a few shader parameters in step
 * with the pass and the render target, and counts the draws. The line and card coverage pre-draws
 * look at the pass semantics and the sample count, save the state they replace in a static record
 * and raise a flag; the matching post-draw restores what is flagged. Each kind has one record, so
 * a pre-draw needs its own post-draw before the next draw of that kind. Maps keyed by shader
 * instance hold the last values sent, so an unchanged parameter is not sent again.
 */
#include "draw_callbacks.h"

#include <maya/MHWGeometry.h>
#include <maya/MPassContext.h>
#include <maya/MStateManager.h>

#include <map>
#include <mutex>

namespace quorvane::maya {

namespace {
using MHWRender::MPassContext;
using MHWRender::MStateManager;

// The flags, not the pointers, tell linesPostDraw whether there is a state to put back.
struct LineDrawStats {
    const MHWRender::MBlendState* savedBlend = nullptr;
    const MHWRender::MDepthStencilState* savedDepth = nullptr;
    bool blendSet = false, depthSet = false;
    LineDrawCounts counts;
};
struct CardDrawStats {
    const MHWRender::MBlendState* savedBlend = nullptr;
    bool set = false;
    CardDrawCounts counts;
    std::mutex mutex;
    // Keyed by instance alone: two switch names used on one instance would share this single
    // remembered value.
    std::map<const MHWRender::MShaderInstance*, float> switches;
};
struct LineSampleMemory {
    std::mutex mutex;
    std::map<const MHWRender::MShaderInstance*, unsigned int> samples;
};
LineDrawStats& lineStats() {
    static LineDrawStats stats;
    return stats;
}
CardDrawStats& cardStats() {
    static CardDrawStats stats;
    return stats;
}
LineSampleMemory& lineSamples() {
    static LineSampleMemory memory;
    return memory;
}

// Source over for colour, and alpha that accumulates coverage.
const MHWRender::MBlendState* coverageBlend() {
    // Built and acquired once, on first use. A null result is kept too and not tried again, so
    // callers test the pointer before setting it.
    static const MHWRender::MBlendState* state = [] {
        MHWRender::MBlendStateDesc desc;
        desc.setDefaults();
        auto& target = desc.targetBlends[0];
        target.blendEnable = true;
        target.sourceBlend = MHWRender::MBlendState::kSourceAlpha;
        target.destinationBlend = MHWRender::MBlendState::kInvSourceAlpha;
        target.blendOperation = MHWRender::MBlendState::kAdd;
        // One rather than source alpha, so that coverage adds up: 0.5 drawn over 0.5 gives 0.5 +
        // 0.5 * (1 - 0.5) = 0.75, where a source alpha factor would leave it at 0.5.
        target.alphaSourceBlend = MHWRender::MBlendState::kOne;
        target.alphaDestinationBlend = MHWRender::MBlendState::kInvSourceAlpha;
        target.alphaBlendOperation = MHWRender::MBlendState::kAdd;
        return MStateManager::acquireBlendState(desc);
    }();
    return state;
}
// The level-of-detail blend item tests depth without writing it.
const MHWRender::MDepthStencilState* blendItemDepth() {
    static const MHWRender::MDepthStencilState* state = [] {
        MHWRender::MDepthStencilStateDesc desc;
        desc.setDefaults();
        desc.depthEnable = true;
        desc.depthWriteEnable = false;
        desc.depthFunc = MStateManager::kCompareLessEqual;
        return MStateManager::acquireDepthStencilState(desc);
    }();
    return state;
}
const MHWRender::MBlendState* alphaToCoverageBlend() {
    static const MHWRender::MBlendState* state = [] {
        MHWRender::MBlendStateDesc desc;
        desc.setDefaults();
        desc.alphaToCoverageEnable = true;
        return MStateManager::acquireBlendState(desc);
    }();
    return state;
}

bool holdsItem(const MHWRender::MRenderItemList& items, const char* name) {
    for (int i = 0; i < items.length(); ++i) {
        const MHWRender::MRenderItem* item = items.itemAt(i);
        if (item && item->name() == name) return true;
    }
    return false;
}
}  // namespace

bool isColorPass(const MHWRender::MDrawContext& context) {
    const MStringArray& semantics = context.getPassContext().passSemantics();
    bool color = false;
    for (unsigned int i = 0; i < semantics.length(); ++i) {
        const MString& s = semantics[i];
        // An excluded semantic ends the search at once, so it wins even when a colour semantic
        // came before it. A pass with neither kind is not a colour pass.
        if (s == MPassContext::kShadowPassSemantic || s == MPassContext::kPointLightShadowPassSemantic ||
            s == MPassContext::kDepthPassSemantic || s == MPassContext::kNormalDepthPassSemantic ||
            s == MPassContext::kSelectionPassSemantic || s == MPassContext::kMotionVectorPassSemantic) {
            return false;
        }
        if (s == MPassContext::kColorPassSemantic || s == "shadedBeautyGraphSemantic") color = true;
    }
    return color;
}

unsigned int targetSampleCount(const MHWRender::MDrawContext& context) {
    if (const MHWRender::MRenderTarget* target = context.getCurrentColorRenderTarget()) {
        MHWRender::MRenderTargetDescription desc;
        target->targetDescription(desc);
        return desc.multiSampleCount() > 1 ? desc.multiSampleCount() : 1;
    }
    // With no target to ask, 2 stands for "more than one sample" and is not a measured count.
    return context.getPostEffectEnabled(MHWRender::MFrameContext::kAntiAliasing) ? 2 : 1;
}

void linesPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance*) {
    LineDrawStats& stats = lineStats();
    // Lowered before the early return, so that the post-draw of a skipped pass restores nothing.
    stats.blendSet = stats.depthSet = false;
    MStateManager* states = context.getStateManager();
    if (!states || !isColorPass(context)) return;
    if (holdsItem(items, "quorvaneStrandsLodBlend")) {
        if (const auto* depth = blendItemDepth()) {
            // The current state has to be read before it is replaced, or the post-draw would
            // restore the item's own state.
            stats.savedDepth = states->getDepthStencilState();
            states->setDepthStencilState(depth);
            stats.depthSet = true;
            ++stats.counts.blendItem;
        }
    }
    const MHWRender::MBlendState* blend = coverageBlend();
    // Counted whether or not a blend state was acquired: a target with 1 sample adds to hashed,
    // one with 4 to sampled.
    ++(targetSampleCount(context) <= 1 ? stats.counts.hashed : stats.counts.sampled);
    if (blend) {
        stats.savedBlend = states->getBlendState();
        states->setBlendState(blend);
        stats.blendSet = true;
    }
}

void linesPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList&,
                   MHWRender::MShaderInstance*) {
    LineDrawStats& stats = lineStats();
    MStateManager* states = context.getStateManager();
    if (stats.depthSet) {
        // The flag drops even without a state manager, so a stale pointer is not restored by a
        // later call.
        stats.depthSet = false;
        if (states) states->setDepthStencilState(stats.savedDepth);
    }
    if (stats.blendSet) {
        stats.blendSet = false;
        if (states) states->setBlendState(stats.savedBlend);
    }
}

void lineSamplesPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                        MHWRender::MShaderInstance* shader) {
    // Blend and depth are handled on each call; the early returns below skip only the parameter
    // update.
    linesPreDraw(context, items, shader);
    if (!shader) return;
    const unsigned int samples = targetSampleCount(context);
    LineSampleMemory& memory = lineSamples();
    std::lock_guard<std::mutex> lock(memory.mutex);
    auto it = memory.samples.find(shader);
    // An instance with no entry falls through and is sent its count. One noted by
    // rememberLineSamples with the same count, say 4 on a 4-sample target, is left alone.
    if (it != memory.samples.end() && it->second == samples) return;
    memory.samples[shader] = samples;
    shader->setParameter("lineSamples", static_cast<float>(samples));
    shader->updateParameters(context);
}

void rememberLineSamples(MHWRender::MShaderInstance* shader, unsigned int samples) {
    LineSampleMemory& memory = lineSamples();
    std::lock_guard<std::mutex> lock(memory.mutex);
    memory.samples[shader] = samples;
}

void cardCoveragePreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList&,
                         MHWRender::MShaderInstance* shader) {
    CardDrawStats& stats = cardStats();
    stats.set = false;
    const bool color = isColorPass(context);
    MStateManager* states = context.getStateManager();
    if (color && states && targetSampleCount(context) > 1) {
        if (const auto* blend = alphaToCoverageBlend()) {
            stats.savedBlend = states->getBlendState();
            states->setBlendState(blend);
            stats.set = true;
        }
    }
    // The flag decides the counter, so a multisampled colour draw whose blend state could not be
    // acquired counts as tested.
    if (color) ++(stats.set ? stats.counts.sampled : stats.counts.tested);
    // Sets alphaToCoverage to 1 and alphaTest to 0, so one method of cutting the card replaces the
    // other; the post-draw turns both round.
    if (shader && stats.set) setShaderSwitch(context, shader, "alphaToCoverage", 1.0f, std::string("alphaTest"));
}

void cardCoveragePostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList&,
                          MHWRender::MShaderInstance* shader) {
    CardDrawStats& stats = cardStats();
    if (!stats.set) return;
    stats.set = false;
    if (MStateManager* states = context.getStateManager()) states->setBlendState(stats.savedBlend);
    if (shader) setShaderSwitch(context, shader, "alphaToCoverage", 0.0f, std::string("alphaTest"));
}

void cardPassPreDraw(MHWRender::MDrawContext& context, MHWRender::MShaderInstance* shader) {
    const MStringArray& semantics = context.getPassContext().passSemantics();
    // 0 covers each pass that is neither kind of shadow. If a pass lists both semantics, the later
    // one in the list decides.
    float pass = 0.0f;
    for (unsigned int i = 0; i < semantics.length(); ++i) {
        if (semantics[i] == MPassContext::kPointLightShadowPassSemantic) pass = 2.0f;
        if (semantics[i] == MPassContext::kShadowPassSemantic) pass = 1.0f;
    }
    if (isColorPass(context)) ++(targetSampleCount(context) >= 2 ? cardStats().counts.sampled : cardStats().counts.tested);
    if (shader) setShaderSwitch(context, shader, "cardPass", pass, std::nullopt);
}

void setShaderSwitch(const MHWRender::MDrawContext& context, MHWRender::MShaderInstance* shader,
                     const std::string& name, float value, const std::optional<std::string>& complement) {
    CardDrawStats& stats = cardStats();
    std::lock_guard<std::mutex> lock(stats.mutex);
    // A new instance is taken to stand at 0, and emplace leaves an existing entry as it is. A
    // first call with 0 therefore sends nothing, which relies on the shader starting with that
    // switch at 0 and its complement at 1.
    auto it = stats.switches.emplace(shader, 0.0f).first;
    if (it->second == value) return;
    it->second = value;
    shader->setParameter(name.c_str(), value);
    if (complement) shader->setParameter(complement->c_str(), 1.0f - value);
    shader->updateParameters(context);
}

void resetShaderSwitch(MHWRender::MShaderInstance* shader) {
    CardDrawStats& stats = cardStats();
    std::lock_guard<std::mutex> lock(stats.mutex);
    // Entries are keyed by address, so a new instance at a reused address would otherwise inherit
    // the old one's value and miss an update.
    stats.switches[shader] = 0.0f;
}

LineDrawCounts lineDrawCounts() { return lineStats().counts; }
CardDrawCounts cardDrawCounts() {
    std::lock_guard<std::mutex> lock(cardStats().mutex);
    return cardStats().counts;
}

void resetDrawCallbacksForTests() {
    lineStats() = LineDrawStats();
    CardDrawStats& cards = cardStats();
    std::lock_guard<std::mutex> lock(cards.mutex);
    // Cleared field by field because the record holds a mutex and cannot be assigned whole, unlike
    // the line record above. No render state is restored here.
    cards.savedBlend = nullptr;
    cards.set = false;
    cards.counts = CardDrawCounts();
    cards.switches.clear();
    std::lock_guard<std::mutex> samples(lineSamples().mutex);
    lineSamples().samples.clear();
}

}  // namespace quorvane::maya
