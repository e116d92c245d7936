#pragma once

// A session busy while a call runs on it without the interpreter lock, and
// with it the session's GroomData, which GroomSession.data hands to Python by
// reference: its setters are refused meanwhile as the session's are.
//
// The guide sets and meshes the session keeps are the caller's own objects
// (set_guides keeps the one it is given; a session made from a GroomData
// shares its scalp, guides and colliders), and so are the evaluated scalps it
// hands out: the call holds each of them, so that no thread changes one
// while the session reads it (reading it beside the session is safe).
//
// The call's own thread reaches the session only through the callables the
// call runs; neither may evaluate it. A simulation feed runs in the middle
// of a frame's evaluation: it may read the session and set the moving
// inputs. A progress callable runs between two frames: it may read and
// change the session, and the run (simulate_to) goes on over the session as
// it left it.

#include "core/busy_guard.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

class SessionBusy {
public:
    // Throws RuntimeError while a call runs on the session (the feed's or
    // progress callable's refusal on its own thread). `call` names the call
    // in the holds' refusals ("GroomSession.view").
    SessionBusy(const GroomSession& session, const char* call);
    ~SessionBusy();
    SessionBusy(const SessionBusy&) = delete;
    SessionBusy& operator=(const SessionBusy&) = delete;

    // An object a callable of the running call hands to the session (a
    // feed's set_guide_poses): the rest of the run reads it, so it is held
    // too. Nothing when no call runs on the session.
    static void holdHandedIn(const GroomSession& session, std::shared_ptr<const void> object, const char* noun);

    // Holds what a session's data shares with its callers.
    static void holdInputs(CallHolds& holds, const GroomData& data);

    // Whether simulate_to's progress callable runs now.
    bool inProgress() const { return inProgress_; }

    // A GroomScene's session feeds itself from the scene's file (its scalp at
    // each time a run steps to, the caches' frames): while the scene lives,
    // a call on its session marks the file and its data busy too and holds
    // what they share, so that no other thread changes them meanwhile and
    // the call's callables read them only. Noted and forgotten with the
    // interpreter lock held.
    static void noteSceneFile(const GroomSession& session, const GroomFile& file);
    static void forgetSceneFile(const GroomSession& session);

    // A session Python made is parked behind the kept results' gate
    // between its calls without the interpreter lock (kept_results.h), which
    // only a thread holding that lock opens: its calls that keep the lock
    // run on no other thread meanwhile, and those that let it go are busy.
    static std::unique_ptr<GroomSession> parkedBetweenCalls(std::unique_ptr<GroomSession> session);

private:
    friend class ProgressCallableScope;

    BusyScope sessionScope_;
    // Busy marks go by address: a record that starts its owner shares the
    // owner's mark.
    std::optional<BusyScope> dataScope_;
    std::optional<BusyScope> sceneFileScope_;
    std::optional<BusyScope> sceneDataScope_;
    CallHolds holds_;
    const GroomSession* session_;
    bool inProgress_ = false;
    bool parkedBefore_ = false;
};

// While simulate_to's progress callable runs: the session may be read and
// changed on this thread, not evaluated.
class ProgressCallableScope {
public:
    explicit ProgressCallableScope(const GroomSession& session);
    ~ProgressCallableScope();
    ProgressCallableScope(const ProgressCallableScope&) = delete;
    ProgressCallableScope& operator=(const ProgressCallableScope&) = delete;

private:
    SessionBusy* call_;
};

// The checks the session's members start with; each refuses every call
// while another thread's call runs on the session, and on the call's own
// thread:
// a read passes;
void requireSessionReadable(const GroomSession& session);
// a moving input (scalp, guides, guide poses, colliders, controls) passes;
void requireMovingInputsSettable(const GroomSession& session);
// any other change passes from a progress callable, not from a feed;
void requireSessionChangeable(const GroomSession& session);
// and anything that evaluates the session is refused.
void requireSessionNotEvaluating(const GroomSession& session);

}  // namespace quorvane::py_bind
