#include "session_busy.h"

#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/kept_results.h>

#include <stdexcept>
#include <unordered_map>

namespace quorvane::py_bind {

namespace {

// What the callables of a session's call are told on its own thread.
constexpr const char* kFeedEvaluates = "the session is evaluating: a simulation feed only sets inputs";
constexpr const char* kFeedChanges =
    "the session is evaluating: a simulation feed only sets the moving inputs (set_scalp, set_scalp_mesh, "
    "update_scalp_points, set_guides, set_guide_poses, set_mesh, set_controls)";
constexpr const char* kProgressEvaluates =
    "the session is simulating: a progress callable may read and change it, not evaluate or simulate it";
constexpr const char* kSceneFileInUse =
    "the scene's file is busy in a call on this thread: a callable it runs may read it, not change it";

// The call running on each busy session. Touched only with the interpreter
// lock held: a SessionBusy is made and ended with it, and the members that
// look it up run with it.
std::unordered_map<const GroomSession*, SessionBusy*>& runningCalls() {
    static BuiltOnce<std::unordered_map<const GroomSession*, SessionBusy*>> calls;
    return calls.get([] { return std::unordered_map<const GroomSession*, SessionBusy*>(); });
}

// The call running on the session on this thread; null when none does.
// Throws while another thread's call runs on it.
// The file each scene's session feeds itself from.
std::unordered_map<const GroomSession*, const GroomFile*>& sceneFiles() {
    static BuiltOnce<std::unordered_map<const GroomSession*, const GroomFile*>> files;
    return files.get([] { return std::unordered_map<const GroomSession*, const GroomFile*>(); });
}

SessionBusy* callHere(const GroomSession& session) {
    requireNotBusyElsewhere(&session);
    const auto found = runningCalls().find(&session);
    return found == runningCalls().end() ? nullptr : found->second;
}

}  // namespace

SessionBusy::SessionBusy(const GroomSession& session, const char* call)
    : sessionScope_((requireSessionNotEvaluating(session), &session)), holds_(call), session_(&session) {
    if (static_cast<const void*>(&session.data()) != static_cast<const void*>(&session))
        dataScope_.emplace(&session.data(), kSessionNoun, OwnThreadRefusals{nullptr, kDataInUse});
    holdInputs(holds_, session.data());
    const auto scene = sceneFiles().find(&session);
    if (scene != sceneFiles().end()) {
        const GroomFile& file = *scene->second;
        const OwnThreadRefusals readsOnly{nullptr, kSceneFileInUse};
        sceneFileScope_.emplace(&file, kSessionNoun, readsOnly);
        if (static_cast<const void*>(&file.data) != static_cast<const void*>(&file))
            sceneDataScope_.emplace(&file.data, kSessionNoun, readsOnly);
        holdInputs(holds_, file.data);
    }
    // The evaluated scalps the session hands out (GroomSession.scalp and
    // cage_scalp, a view's scalp), which it reads again.
    holds_.add(session.lastEvaluatedScalp().get(), kScalpMeshNoun);
    holds_.add(session.lastCageScalp().get(), kScalpMeshNoun);
    runningCalls()[session_] = this;
    // The call's work is its own; what the sessions parked meanwhile keep
    // stays within its share, let go of here, where the lock is held.
    KeptResults& kept = session.keptResults();
    parkedBefore_ = kept.parked();
    kept.unpark();
    const KeptResultsGateOpen open;
    boundKeptResults();
}

SessionBusy::~SessionBusy() {
    runningCalls().erase(session_);
    if (parkedBefore_) session_->keptResults().parkBehindGate();
}

std::unique_ptr<GroomSession> SessionBusy::parkedBetweenCalls(std::unique_ptr<GroomSession> session) {
    if (session) session->keptResults().parkBehindGate();
    return session;
}

void SessionBusy::noteSceneFile(const GroomSession& session, const GroomFile& file) { sceneFiles()[&session] = &file; }

void SessionBusy::forgetSceneFile(const GroomSession& session) { sceneFiles().erase(&session); }

void SessionBusy::holdHandedIn(const GroomSession& session, std::shared_ptr<const void> object, const char* noun) {
    const auto found = runningCalls().find(&session);
    if (found != runningCalls().end()) found->second->holds_.add(std::move(object), noun);
}

void SessionBusy::holdInputs(CallHolds& holds, const GroomData& data) {
    holds.add(data.guides.get(), kGuideSetNoun);
    holds.add(data.guidePoses.get(), kGuideSetNoun);
    holds.add(data.scalp.get(), kScalpMeshNoun);
    for (const NamedScalp& scalp : data.scalps) holds.add(scalp.second.get(), kScalpMeshNoun);
    for (const auto& mesh : data.meshes) holds.add(mesh.second.get(), kScalpMeshNoun);
}

ProgressCallableScope::ProgressCallableScope(const GroomSession& session) : call_(nullptr) {
    const auto found = runningCalls().find(&session);
    if (found == runningCalls().end() || found->second->inProgress_) return;
    call_ = found->second;
    call_->inProgress_ = true;
}

ProgressCallableScope::~ProgressCallableScope() {
    if (!call_) return;
    call_->inProgress_ = false;
}

void requireSessionReadable(const GroomSession& session) { requireReadable(&session); }

void requireMovingInputsSettable(const GroomSession& session) { callHere(session); }

void requireSessionChangeable(const GroomSession& session) {
    SessionBusy* call = callHere(session);
    if (call && !call->inProgress()) throw std::runtime_error(kFeedChanges);
}

void requireSessionNotEvaluating(const GroomSession& session) {
    const SessionBusy* call = callHere(session);
    if (call) throw std::runtime_error(call->inProgress() ? kProgressEvaluates : kFeedEvaluates);
}

}  // namespace quorvane::py_bind
