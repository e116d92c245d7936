#pragma once

namespace quorvane::detail {

// Readies this thread's own list of thread_local destructors, so that the
// objects it meets later are noted for its exit without an allocation: a
// worker calls it as it joins the pool, while the memory is there.
void readyThreadExitNotes() noexcept;

}  // namespace quorvane::detail
