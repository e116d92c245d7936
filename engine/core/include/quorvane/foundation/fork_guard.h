#pragma once

// How the engine's process-wide state crosses fork(). The child has only the
// thread that forked: a lock another thread held stays locked in it, data
// another thread was changing stays half changed, and no thread the engine
// started exists there. So each piece of process-wide state says here which
// of two ways it crosses:
// - kept: its lock is taken by the forking thread just before the fork, so
//   the child copies what it guards whole, and let go of on both sides after;
// - forgotten: a cache (or a lock over one) that another thread may hold for
//   a long time or be filling is begun afresh in the child, what it held left
//   unread and unfreed (its memory is the parent's, shared until written).
// The child's parallel loops run on its one thread, chunk after chunk in
// ascending order, and never reach oneTBB, whose pool the child does not
// have.

#include <mutex>
#include <new>

namespace quorvane::detail {

// Whether this process is a child forked from one that ran the engine; true
// in the child from before fork() returns there.
bool inForkedChild();

// Keeps the state `mutex` guards across fork(). In the child, `inChild` (when
// given) runs with `object` while the lock is still taken (to drop what
// belonged to threads the child does not have), and the lock is then built
// afresh. Only for a lock held briefly and never while another lock is taken:
// the fork takes every kept lock one after another, so one held while another
// is awaited could deadlock it. Register once, before the lock's first use;
// the mutex must live to the end of the process.
void keepAcrossFork(std::mutex& mutex, void (*inChild)(void* object) = nullptr, void* object = nullptr);

// Whether `mutex` is kept across fork() (registered above): for the tests
// that watch every kept lock's takings for one taken while another is held.
// Takes no lock and allocates nothing.
bool isKeptAcrossFork(const void* mutex);

// Calls `inChild` (with `object`) in every forked child, before fork()
// returns there and before the kept locks are let go of. Register once; the
// object must live to the end of the process.
void forgetInForkedChild(void (*inChild)(void* object), void* object);

// A piece of work no fork lands in the middle of: while one lives on some
// thread, a fork made by another waits (before it takes the kept locks) for
// it to end, and one begun while a fork is being made waits until the fork
// is done. For a short change, made of several steps, to state the child
// goes on using (the results of parked work let go of together with the
// graph's note of them), whose locks are not leaves. Nests on one thread.
// Never to be held while waiting for a thread that may fork.
class ForkWholeStep {
public:
    ForkWholeStep() noexcept;
    ~ForkWholeStep();
    ForkWholeStep(const ForkWholeStep&) = delete;
    ForkWholeStep& operator=(const ForkWholeStep&) = delete;
};

// Builds `object` afresh where it stands, neither reading nor destroying what
// was there: in a forked child, state another thread may have been changing
// (a container mid-insert, a lock it held) is let go of this way.
template <typename T>
void remakeInPlace(T& object) {
    new (&object) T();
}

}  // namespace quorvane::detail
