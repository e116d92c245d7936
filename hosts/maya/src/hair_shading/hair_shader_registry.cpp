/*
 * Keeps one entry per shader instance in a process-wide map, so code holding just the instance
 * pointer can find its groom, flags and last bound grid. Creation overwrites an entry, updates
 * adjust it, and the query functions copy values out under the mutex. The mutex is not recursive,
 * so code already holding it must use findHairShaderEntry and not the functions that lock.
 */
#include "hair_shader_registry.h"

#include <map>

namespace quorvane::maya {
namespace {

std::map<const MHWRender::MShaderInstance*, HairShaderEntry>& registry() {
    static std::map<const MHWRender::MShaderInstance*, HairShaderEntry> entries;
    return entries;
}

}  // namespace

std::mutex& hairShaderRegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Takes no lock itself. std::map keeps elements in place when others are inserted, so the pointer
// outlasts later registrations, but its fields may be touched just while the mutex is held.
HairShaderEntry* findHairShaderEntry(const MHWRender::MShaderInstance* instance) {
    auto it = registry().find(instance);
    return it == registry().end() ? nullptr : &it->second;
}

void registerHairShader(const MHWRender::MShaderInstance* instance, std::shared_ptr<HairGroomState> groom,
                        bool coverage, bool card) {
    if (!instance) return;
    std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
    HairShaderEntry entry;
    entry.groom = groom;
    entry.coverage = coverage;
    entry.card = card;
    // Assigning the whole entry also zeroes the light hash and both identities left by an earlier
    // instance at this address.
    registry()[instance] = entry;
}

int updateHairShaderEntry(const MHWRender::MShaderInstance* instance, bool coverage,
                          const std::shared_ptr<HairGroomState>& groom) {
    if (!instance) return -1;
    std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
    auto [it, created] = registry().try_emplace(instance);
    HairShaderEntry& entry = it->second;
    // Read before the flag is overwritten below; a fresh entry's default false must not pass for a
    // real earlier state.
    const int previous = created ? -1 : (entry.coverage ? 1 : 0);
    const std::shared_ptr<HairGroomState> known = entry.groom.lock();
    const bool changed = entry.coverage != coverage || (known && known != groom);
    if (changed) entry.lightHash = 0;
    entry.coverage = coverage;
    entry.groom = groom;
    return previous;
}

int hairShaderCoverageState(const MHWRender::MShaderInstance* instance) {
    std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
    const HairShaderEntry* entry = findHairShaderEntry(instance);
    return entry ? (entry->coverage ? 1 : 0) : -1;
}

bool hairShaderGridBinding(const MHWRender::MShaderInstance* instance, uint64_t& textureIdentity,
                           uint64_t& gridIdentity) {
    std::lock_guard<std::mutex> lock(hairShaderRegistryMutex());
    const HairShaderEntry* entry = findHairShaderEntry(instance);
    if (!entry) return false;
    // The outputs are written just on success; on false the caller's values stay as they were.
    textureIdentity = entry->textureIdentity;
    gridIdentity = entry->gridIdentity;
    return true;
}

}  // namespace quorvane::maya
