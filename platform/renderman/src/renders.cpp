// Renders beside one another: each with its Ri context, its calls and its
// global storage, whose cleanup functions run when the render completes.

#include "recorder_state.h"

#include <utility>

namespace ristandin {

namespace detail {

namespace {

// Each thread's render, good until the next reset.
struct ThreadRender {
    std::size_t epoch = 0;
    RenderId render = 0;
};
thread_local ThreadRender tRender;

RenderId beginLocked(State& s) {
    const RenderId id = s.nextRender++;
    Render& render = s.renders[id];
    render.handle = s.nextHandle++;
    render.storage = std::make_unique<GlobalStorage>(id);
    return id;
}

void faultIn(RenderId id, const std::string& what) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.renders.find(id);
    if (found != s.renders.end()) found->second.faults.push_back(what);
}

// Outside every lock: a cleanup may call the renderer again.
void runCleanups(std::map<std::string, GlobalStorage::Kept> kept, bool twice) {
    RixContext* context = RixGetContext();
    for (int run = 0; run < (twice ? 2 : 1); ++run)
        for (auto& [key, entry] : kept)
            if (entry.cleanup != nullptr) entry.cleanup(context, entry.data);
}

}  // namespace

State& state() {
    static State s;
    static const bool begun = [] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.defaultRender = beginLocked(s);
        return true;
    }();
    (void)begun;
    return s;
}

RenderId currentIdLocked(const State& s) {
    const RenderId id = tRender.epoch == s.epoch && tRender.render != 0 ? tRender.render : s.defaultRender;
    return s.renders.count(id) != 0 ? id : s.defaultRender;
}

Render& currentRenderLocked(State& s) { return s.renders.at(currentIdLocked(s)); }

Render& openRenderLocked(State& s, const char* call) {
    Render& render = currentRenderLocked(s);
    if (render.ended) render.faults.push_back(std::string(call) + " in a render that ended");
    return render;
}

void GlobalStorage::Set(char const* key, void* data, RixCleanupFunc cleanup) {
    Kept replaced;
    std::string fault;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (holder_ != std::this_thread::get_id()) fault = "RixStorage::Set on the global storage without its Lock";
        if (key == nullptr) {
            fault = "RixStorage::Set without a key";
        } else {
            Kept& slot = kept_[key];
            replaced = slot;
            slot = {data, cleanup};
        }
    }
    if (!fault.empty()) faultIn(render_, fault);
    if (replaced.cleanup != nullptr) replaced.cleanup(RixGetContext(), replaced.data);
}

void GlobalStorage::Lock() {
    lock_.lock();
    std::lock_guard<std::mutex> guard(mutex_);
    holder_ = std::this_thread::get_id();
}

void GlobalStorage::Unlock() {
    bool held = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held = holder_ == std::this_thread::get_id();
        if (held) holder_ = std::thread::id();
    }
    if (held)
        lock_.unlock();
    else
        faultIn(render_, "RixStorage::Unlock without its Lock");
}

std::map<std::string, GlobalStorage::Kept> GlobalStorage::takeAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(kept_, {});
}

std::vector<std::string> GlobalStorage::keys() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> names;
    for (const auto& [key, entry] : kept_) names.push_back(key);
    return names;
}

}  // namespace detail

using detail::Render;
using detail::State;
using detail::state;

void reset() {
    State& s = state();
    std::map<std::string, detail::GlobalStorage::Kept> kept;
    std::map<RenderId, Render> gone;
    bool twice = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (auto& [id, render] : s.renders)
            if (!render.ended) kept.merge(render.storage->takeAll());
        gone.swap(s.renders);
        s.messages.clear();
        s.contextPresent = true;
        twice = std::exchange(s.cleanupsTwice, false);
        s.curvesFail = false;
        ++s.epoch;
        s.defaultRender = detail::beginLocked(s);
    }
    detail::runCleanups(std::move(kept), twice);
}

void runCleanupsTwice() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cleanupsTwice = true;
}

void failCurvesCalls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.curvesFail = true;
}

RenderId beginRender() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return detail::beginLocked(s);
}

void useRender(RenderId render) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (render != 0 && s.renders.count(render) == 0) {
        s.renders.at(s.defaultRender)
            .faults.push_back("useRender of render " + std::to_string(render) + ", which does not exist");
        render = 0;
    }
    detail::tRender = {s.epoch, render};
}

RenderId currentRender() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return detail::currentIdLocked(s);
}

void endRender(RenderId id) {
    State& s = state();
    std::map<std::string, detail::GlobalStorage::Kept> kept;
    bool twice = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        twice = s.cleanupsTwice;
        const auto found = s.renders.find(id == 0 ? s.defaultRender : id);
        if (found == s.renders.end()) return;
        Render& render = found->second;
        if (render.ended) {
            render.faults.push_back("the render ended twice");
            return;
        }
        render.ended = true;
        kept = render.storage->takeAll();
    }
    detail::runCleanups(std::move(kept), twice);
}

std::vector<std::string> storedKeys() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return detail::currentRenderLocked(s).storage->keys();
}

}  // namespace ristandin
