// The hair effect's registry and the part of its callbacks that belongs to
// the shader choice: the card pass for cards and the coverage lines' states
// for instances drawing width as coverage. The lights and the density grid
// the effect also binds here are not written yet.

#include "draw_callbacks.h"
#include "hair_effect_draw.h"

#include <map>
#include <mutex>

namespace quorvane::maya {

namespace {
struct HairShaderEntry {
    std::weak_ptr<HairGroomState> groom;
    bool coverage = false;
    bool card = false;
};
struct HairShaderRegistry {
    std::mutex mutex;
    std::map<const MHWRender::MShaderInstance*, HairShaderEntry> entries;
};
HairShaderRegistry& hairShaderRegistry() {
    static HairShaderRegistry registry;
    return registry;
}
HairShaderEntry entryOf(const MHWRender::MShaderInstance* shader) {
    HairShaderRegistry& registry = hairShaderRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.entries.find(shader);
    return it != registry.entries.end() ? it->second : HairShaderEntry();
}
}  // namespace

void registerHairShader(MHWRender::MShaderInstance* shader, const std::shared_ptr<HairGroomState>& groom,
                        bool coverage, bool card) {
    HairShaderRegistry& registry = hairShaderRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.entries[shader] = HairShaderEntry{groom, coverage, card};
}

void forgetHairShader(MHWRender::MShaderInstance* shader) {
    HairShaderRegistry& registry = hairShaderRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.entries.erase(shader);
}

void hairPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                 MHWRender::MShaderInstance* shader) {
    const HairShaderEntry entry = entryOf(shader);
    if (entry.card) cardPassPreDraw(context, shader);
    if (entry.coverage) linesPreDraw(context, items, shader);
}

void hairPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance* shader) {
    if (entryOf(shader).coverage) linesPostDraw(context, items, shader);
}

}  // namespace quorvane::maya
