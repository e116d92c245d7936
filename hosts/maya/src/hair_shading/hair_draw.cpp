/*
 * Runs around every draw of a hair shader instance: it looks the instance up in the shader
 * registry, calls the hooks for its coverage or card state, and in colour passes brings its light
 * uniforms up to date. Lights are gathered once per frame and pass into a shared cache, then
 * filtered by the groom's ignored lights, and the resulting hash decides whether anything is
 * written. The registry is touched only under its mutex, and the hooks and light work run with the
 * mutex released. The same path fills the statistics that the JSON report reads.
 */
#include "hair_draw.h"

#include "hair_shader_registry.h"

#include <maya/MDrawContext.h>
#include <maya/MShaderManager.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <cmath>

namespace quorvane::maya {
namespace {

// The default colour-pass test, used when no isColorPass hook is set; one matching semantic among
// the pass's list is enough.
bool hasColorSemantic(const MHWRender::MDrawContext& context) {
    const MStringArray& semantics = context.getPassContext().passSemantics();
    for (unsigned int i = 0; i < semantics.length(); ++i)
        if (semantics[i] == MHWRender::MPassContext::kColorPassSemantic) return true;
    return false;
}

// Drawn only from the hair effect's callbacks, on Maya's drawing thread.
LightCache& lightCache() {
    // One cache for all hair instances, so many draws in a pass share one gathering. It has no
    // lock and relies on the single drawing thread.
    static LightCache cache;
    return cache;
}

}  // namespace

HairShadingStats& hairShadingStats() {
    static HairShadingStats stats;
    return stats;
}

std::atomic<uint64_t>& hairDrawsUnknown() {
    static std::atomic<uint64_t> count{0};
    return count;
}

HairDrawHooks& hairDrawHooks() {
    static HairDrawHooks hooks;
    return hooks;
}

void hairPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                 MHWRender::MShaderInstance* instance) {
    if (!instance) return;
    bool known = false, coverage = false, card = false;
    uint64_t lightHash = 0;
    // Holds the groom alive after the mutex is released, because ignored below refers to a vector
    // inside it.
    std::shared_ptr<HairGroomState> groom;
    {
        // Copies what the draw needs and drops the lock before any hook runs; the mutex is not
        // recursive, so a hook that takes it would otherwise deadlock. The entry pointer must not
        // be used past this block.
        std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
        if (const HairShaderEntry* entry = findHairShaderEntry(instance)) {
            known = true;
            coverage = entry->coverage;
            card = entry->card;
            lightHash = entry->lightHash;
            groom = entry->groom.lock();
        }
    }
    const HairDrawHooks& hooks = hairDrawHooks();
    if (!known) {
        ++hairDrawsUnknown();
    } else {
        if (coverage && hooks.coveragePreDraw) hooks.coveragePreDraw(context, items);
        if (card && hooks.cardPreDraw) hooks.cardPreDraw(context, instance);
    }
    // Comes after the hooks on purpose: their render states apply to every pass, the lights only
    // to colour passes.
    if (!(hooks.isColorPass ? hooks.isColorPass(context) : hasColorSemantic(context))) return;

    LightCache& cache = lightCache();
    const unsigned long long stamp = context.getFrameStamp();
    const std::string pass = context.getPassContext().passIdentifier().asChar();
    // The pass identifier is part of the key because one frame can draw several passes; a new pass
    // or frame gathers again.
    if (!cache.gathered || cache.frameStamp != stamp || cache.passIdentifier != pass) {
        gatherViewportLights(context, cache);
        cache.gathered = true;
        cache.frameStamp = stamp;
        cache.passIdentifier = pass;
    }
    // Gives the reference something lasting to bind to when the groom is gone or the instance is
    // unknown.
    static const std::vector<MDagPath> noLights;
    const std::vector<MDagPath>& ignored = groom ? groom->ignoredLights : noLights;
    const LightSet set = lightSetFor(cache, ignored);
    HairShadingStats& stats = hairShadingStats();
    // Counted before the early return, so draws minus lightUpdates is the number of draws that
    // reused their uniforms.
    ++stats.draws;
    stats.last = set;
    stats.ignoredLights = ignored.size();
    // An unknown instance has no stored hash to trust, so it is written on every colour draw.
    if (known && set.hash == lightHash) return;
    writeLightUniforms(*instance, set);
    // Values set inside a pre-draw callback reach the current draw only after this call.
    instance->updateParameters(context);
    ++stats.lightUpdates;
    if (known) {
        std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
        // Looked up again because the entry may have been removed while the mutex was free. The
        // hash is stored only after the write, so it describes what the instance holds.
        if (HairShaderEntry* entry = findHairShaderEntry(instance)) entry->lightHash = set.hash;
    }
}

// Reads the coverage flag from the registry again and runs the closing hook in every pass, since
// the opening hook also runs before the colour-pass test.
void hairPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance* instance) {
    bool coverage = false;
    {
        std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
        const HairShaderEntry* entry = findHairShaderEntry(instance);
        coverage = entry && entry->coverage;
    }
    if (coverage && hairDrawHooks().coveragePostDraw) hairDrawHooks().coveragePostDraw(context, items);
}

std::string hairShadingReport() {
    static const char* const kinds[] = {"directional", "point", "spot", "area"};
    const HairShadingStats& stats = hairShadingStats();
    using Json = nlohmann::ordered_json;
    auto triple = [](const float* v) {
        Json a = Json::array();
        // JSON has no NaN or infinity, so such components become null.
        for (int i = 0; i < 3; ++i) a.push_back(std::isfinite(v[i]) ? Json(v[i]) : Json(nullptr));
        return a;
    };
    Json report;
    report["draws"] = stats.draws;
    report["lightUpdates"] = stats.lightUpdates;
    report["ignoredLights"] = stats.ignoredLights;
    report["linking"] = Json::array();
    for (uint64_t n : stats.linking) report["linking"].push_back(n);
    report["count"] = stats.last.count;
    report["ambient"] = triple(stats.last.ambient);
    report["lights"] = Json::array();
    for (int i = 0; i < stats.last.count; ++i) {
        const ViewportLight& light = stats.last.slots[i];
        const float k = light.values.kind;
        // Rounds and clamps to the four names: 2.6 gives 3, "area", and -1 gives 0. A value that
        // is not finite becomes 1, since rounding it has no defined result.
        const int kind = std::isfinite(k) ? std::clamp(static_cast<int>(std::lround(k)), 0, 3) : 1;
        Json entry;
        entry["type"] = light.typeName;
        entry["kind"] = kinds[kind];
        entry["position"] = triple(light.values.position);
        entry["direction"] = triple(light.values.direction);
        entry["color"] = triple(light.values.color);
        entry["decay"] = light.values.decay;
        // The temporary string lives until the end of the statement, and the assignment copies its
        // characters before that.
        entry["path"] = light.path.isValid() ? light.path.fullPathName().asChar() : "";
        report["lights"].push_back(entry);
    }
    // Type names come from Maya: replace bytes that are not UTF-8 rather than throw.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvane::maya
