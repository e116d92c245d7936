#pragma once

// A session busy while a call runs on it without the interpreter lock, and
// with it the session's GroomData, which GroomSession.data hands to Python by
// reference: its setters are refused meanwhile as the session's are.

#include "core/busy_guard.h"

#include <quorvane/session/groom_session.h>

#include <optional>

namespace quorvane::py_bind {

// Busy marks go by address: a record that starts its owner shares the
// owner's mark.
struct SessionBusy {
    explicit SessionBusy(const GroomSession& session) : sessionScope(&session) {
        if (static_cast<const void*>(&session.data()) != static_cast<const void*>(&session))
            dataScope.emplace(&session.data());
    }

    BusyScope sessionScope;
    std::optional<BusyScope> dataScope;
};

}  // namespace quorvane::py_bind
