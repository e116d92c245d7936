#pragma once

// Large objects let go of on a thread of their own: freeing what the last run
// built (millions of small arrays) then no longer holds up the next run.

#include <memory>
#include <vector>

namespace quorvane::detail {

// Drops the references on the release thread, in order, some time after the
// call; the process waits for them at exit. An empty list costs nothing.
void releaseInBackground(std::vector<std::shared_ptr<const void>> held);

// Returns once every release handed over before the call has finished.
void waitForBackgroundReleases();

}  // namespace quorvane::detail
