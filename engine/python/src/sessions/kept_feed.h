#pragma once

// The simulation feed a session keeps, shown to the cycle collector by the
// Python object that owns the session (its own, or a scene's).

#include <quorvane/session/groom_session.h>

#include <Python.h>

namespace quorvane::py_bind {

// Visits the feed's callable while the session holds the only copy of it: a
// run under way holds another, and the session then stays out of any ring
// the collector would free (and the callable is not visited twice).
int visitKeptFeed(GroomSession& session, visitproc visit, void* arg);

// Drops the feed, as set_simulation_feed(None) does.
void clearKeptFeed(GroomSession& session);

}  // namespace quorvane::py_bind
