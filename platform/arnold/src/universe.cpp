// The default universe, its iterators and render session, and the test driver.

#include "model.h"

namespace aistandin {
namespace {

// Returns a reference to the pointer, so that defaultUniverse can fill it in on first use.
AtUniverse*& universeSlot() {
    static AtUniverse* u = nullptr;
    return u;
}

// Goes through AiNode, which takes the universe's lock, so no caller may be holding it.
void makeOptions(AtUniverse* u) { u->options = AiNode(u, "options", "options", nullptr); }

// A null node is the slot of a destroyed one and never matches. Types are bits, so a mask may
// combine several.
bool matches(const AtNode* node, unsigned mask) {
    return node != nullptr && (static_cast<unsigned>(node->entry->type) & mask) != 0;
}

// The caller holds the universe's lock: by index, so nodes made meanwhile
// only lengthen the table.
void skipToMatch(AtNodeIterator* it) {
    const auto& slots = it->universe->slots;
    while (it->next < slots.size() && !matches(slots[it->next].get(), it->mask)) ++it->next;
}

}  // namespace

AtUniverse* defaultUniverse() {
    AtUniverse*& u = universeSlot();
    if (u == nullptr) {
        // The pointer is stored before the options node is made, so a nested call for the default
        // universe would find it instead of building another.
        u = new AtUniverse;
        makeOptions(u);
    }
    return u;
}

AtUniverse* universe() { return defaultUniverse(); }

// Returns the universe to its starting state at the same address. Nodes go before the registered
// entries they point to, and the options node comes last, replacing the pointer to the one just
// freed. Serials are not restarted, so old and new nodes never share one.
void reset() {
    AtUniverse* u = defaultUniverse();
    {
        // Children first would not matter: nodes hold no pointers that outlive them.
        std::lock_guard<std::mutex> lock(u->mutex);
        // Nodes cleared here do not add to the destroyed count, which only AiNodeDestroy raises.
        u->slots.clear();
        u->destroyed = 0;
    }
    u->session = AtRenderSession();
    u->hasSession = true;
    dropRegisteredEntries();
    clearLog();
    makeOptions(u);
}

AtNode* addCamera(const char* type, const char* name) {
    AtNode* camera = AiNode(defaultUniverse(), type, name, nullptr);
    if (camera != nullptr) setCamera(camera);
    return camera;
}

// Writes the node pointer straight into the options, where AiUniverseGetCamera reads it. Null
// takes the camera away.
void setCamera(AtNode* camera) {
    AtNode* options = defaultUniverse()->options;
    if (options != nullptr) options->params["camera"].scalar.node = camera;
}

void setRenderSession(bool present) { defaultUniverse()->hasSession = present; }
void setRenderStatus(AtRenderStatus status) { defaultUniverse()->session.status = status; }
int interruptCount() { return defaultUniverse()->session.interrupts; }
AtBlockingCall lastInterruptBlocking() { return defaultUniverse()->session.lastBlocking; }

AtNode* linkSource(const AtNode* target, const char* input) {
    if (target == nullptr || input == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(target->universe->mutex);
    auto it = target->links.find(input);
    return it == target->links.end() ? nullptr : it->second;
}

std::size_t destroyedNodes() {
    AtUniverse* u = defaultUniverse();
    std::lock_guard<std::mutex> lock(u->mutex);
    return u->destroyed;
}

const char* entryName(const AtNodeEntry* entry) { return entry == nullptr ? "" : entry->name.c_str(); }
int entryType(const AtNodeEntry* entry) { return entry == nullptr ? AI_NODE_UNDEFINED : entry->type; }

std::vector<std::string> parameterNames(const AtNodeEntry* entry) {
    std::vector<std::string> names;
    if (entry == nullptr) return names;
    for (const AtParamEntry& p : entry->params) names.push_back(p.name.c_str());
    return names;
}

// Adds the entry first and then lets the library's Parameters callback declare into it, through a
// list that wraps the entry. A library without that callback still registers.
bool registerNodeLib(const AtNodeLib& lib) {
    if (lib.methods == nullptr || lib.name.empty()) return false;
    AtNodeEntry* entry = addEntry(lib.name.c_str(), lib.node_type, lib.output_type);
    if (entry == nullptr) return false;
    entry->methods = lib.methods;
    if (lib.methods->cmethods != nullptr && lib.methods->cmethods->Parameters != nullptr) {
        AtList params{entry};
        lib.methods->cmethods->Parameters(&params, entry);
    }
    return true;
}

// Asks for entries from index 0 until the loader answers false: with true for 0 and 1 and false
// for 2, two are registered and the result is true. A library with none gives false. Entries
// registered before a failure stay until reset drops them.
bool loadNodeLoader(NodeLoaderFunction loader) {
    if (loader == nullptr) return false;
    int registered = 0;
    // Arnold stops at the first index the library answers false for; a
    // library that never does is refused rather than looped over for ever.
    constexpr int kMostEntries = 4096;
    for (int index = 0;; ++index) {
        if (index == kMostEntries) {
            logf(Severity::Error, "loadNodeLoader: more than %d entries", kMostEntries);
            return false;
        }
        AtNodeLib lib;
        if (!loader(index, &lib)) break;
        if (!registerNodeLib(lib)) {
            logf(Severity::Error, "loadNodeLoader: entry %d ('%s') does not register", index, lib.name.c_str());
            return false;
        }
        ++registered;
    }
    return registered > 0;
}

// Drives a procedural in order: Init, NumNodes, GetNode for each index, Cleanup. The data pointer
// that Init sets is passed to all the later calls. The result is what Init returned, or 0 without
// methods or Init.
int runProcedural(AtNode* node, std::vector<AtNode*>* children) {
    if (children != nullptr) children->clear();
    if (node == nullptr || node->entry->methods == nullptr || node->entry->methods->dmethods == nullptr) return 0;
    // The table is untyped, so the node must be a procedural: any other kind of method table would
    // be misread here.
    const auto* proc = static_cast<const AtProcNodeMethods*>(node->entry->methods->dmethods);
    void* data = nullptr;
    const int ok = proc->Init != nullptr ? proc->Init(node, &data) : 0;
    const int count = proc->NumNodes != nullptr ? proc->NumNodes(node, data) : 0;
    for (int i = 0; i < count; ++i) {
        AtNode* child = proc->GetNode != nullptr ? proc->GetNode(node, data, i) : nullptr;
        // A null child is recorded too, so positions in the list match the indices given to
        // GetNode.
        if (children != nullptr) children->push_back(child);
    }
    if (proc->Cleanup != nullptr) proc->Cleanup(node, data);
    return ok;
}

}  // namespace aistandin

AtNode* AiUniverseGetOptions(const AtUniverse* universe) {
    return (universe != nullptr ? universe : aistandin::defaultUniverse())->options;
}

AtNode* AiUniverseGetCamera(const AtUniverse* universe) {
    const AtNode* options = AiUniverseGetOptions(universe);
    if (options == nullptr) return nullptr;
    auto it = options->params.find("camera");
    return it == options->params.end() ? nullptr : it->second.scalar.node;
}

// Does no searching yet; the first match is sought by AiNodeIteratorGetNext or
// AiNodeIteratorFinished.
AtNodeIterator* AiUniverseGetNodeIterator(const AtUniverse* universe, unsigned int node_mask) {
    auto* it = new AtNodeIterator;
    it->universe = universe != nullptr ? universe : aistandin::defaultUniverse();
    it->mask = node_mask;
    return it;
}

AtNode* AiNodeIteratorGetNext(AtNodeIterator* iter) {
    if (iter == nullptr) return nullptr;
    // Locks for a single step, not for the whole walk, so nodes can be made or destroyed between
    // calls. New ones are appended and still get visited.
    std::lock_guard<std::mutex> lock(iter->universe->mutex);
    aistandin::skipToMatch(iter);
    if (iter->next >= iter->universe->slots.size()) return nullptr;
    return iter->universe->slots[iter->next++].get();
}

bool AiNodeIteratorFinished(const AtNodeIterator* iter) {
    if (iter == nullptr) return true;
    std::lock_guard<std::mutex> lock(iter->universe->mutex);
    // Moves the iterator despite the const, but only past slots that AiNodeIteratorGetNext would
    // skip as well, so no match is lost.
    aistandin::skipToMatch(const_cast<AtNodeIterator*>(iter));
    return iter->next >= iter->universe->slots.size();
}

void AiNodeIteratorDestroy(AtNodeIterator* iter) { delete iter; }

AtRenderSession* AiUniverseGetRenderSession(const AtUniverse* universe) {
    auto* u = const_cast<AtUniverse*>(universe != nullptr ? universe : aistandin::defaultUniverse());
    // Null while setRenderSession has switched the session off; the session itself and its
    // counters are kept.
    return u->hasSession ? &u->session : nullptr;
}

AtRenderStatus AiRenderGetStatus(const AtRenderSession* render_session) {
    return render_session == nullptr ? AI_RENDER_STATUS_NOT_STARTED : render_session->status;
}

// Counts each call, even if already paused, and sets the paused status at once for both kinds of
// blocking.
void AiRenderInterrupt(AtRenderSession* render_session, AtBlockingCall blocking) {
    if (render_session == nullptr) return;
    ++render_session->interrupts;
    render_session->lastBlocking = blocking;
    render_session->status = AI_RENDER_STATUS_PAUSED;
}
