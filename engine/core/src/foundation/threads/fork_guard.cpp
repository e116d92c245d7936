#include <quorvane/foundation/fork_guard.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <new>

#include <pthread.h>

namespace quorvane::detail {

namespace {

struct ForkHook {
    std::mutex* kept;  // null for a hook that only forgets
    void (*inChild)(void* object);
    void* object;
    ForkHook* next;
};

// Newest first. Pushed without a lock, so that registering (often inside a
// one-time initialisation, sometimes under a cache's lock) never waits for a
// fork under way, and a fork never waits for a registration.
std::atomic<ForkHook*> hooks{nullptr};
// The hooks this thread's prepare took the locks of, for its own parent and
// child handlers: a hook registered meanwhile has no lock of theirs to let
// go of, and two threads forking at once each let go of what they took.
thread_local ForkHook* taken = nullptr;
std::atomic<bool> forked{false};

// Hooks come from a fixed store first: many are registered as libraries
// load, before any program can answer a failed allocation.
constexpr std::size_t kStoredHooks = 256;
ForkHook storedHooks[kStoredHooks];
std::atomic<std::size_t> storedTaken{0};

ForkHook* makeHook(std::mutex* kept, void (*inChild)(void* object), void* object) {
    const std::size_t index = storedTaken.fetch_add(1, std::memory_order_relaxed);
    ForkHook* hook = index < kStoredHooks ? &storedHooks[index] : new ForkHook;
    *hook = ForkHook{kept, inChild, object, nullptr};
    return hook;
}

// The whole steps under way in the process and the forks being made, under
// their own lock (a leaf, held only to count). A thread's own steps count
// once, so that a fork made inside one (by a callback the step runs) waits
// only for the others'.
std::mutex stepMutex;
// Never destroyed: a step may still end on a thread that runs on while the
// statics die at exit. Made before the handlers below are registered.
alignas(std::condition_variable) unsigned char stepChangedStore[sizeof(std::condition_variable)];
std::condition_variable& stepChanged = *new (stepChangedStore) std::condition_variable;
int stepsUnderWay = 0;
int forksBeingMade = 0;
thread_local int stepsHere = 0;

void waitForStepsUnderWay() {
    std::unique_lock<std::mutex> lock(stepMutex);
    ++forksBeingMade;
    const int own = stepsHere > 0 ? 1 : 0;
    stepChanged.wait(lock, [own] { return stepsUnderWay <= own; });
}

void push(ForkHook* hook) {
    hook->next = hooks.load(std::memory_order_relaxed);
    while (!hooks.compare_exchange_weak(hook->next, hook, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// Every kept lock is a leaf (none is held while another is taken, nor while
// a callback runs that could fork), so taking them one after another, in
// the one order the list has, cannot deadlock with a thread that holds one,
// and the forking thread holds none of them.
void beforeFork() {
    // First, before any kept lock is taken: a step under way may take them.
    waitForStepsUnderWay();
    taken = hooks.load(std::memory_order_acquire);
    for (ForkHook* hook = taken; hook; hook = hook->next)
        if (hook->kept) hook->kept->lock();
}

void inParent() {
    for (ForkHook* hook = taken; hook; hook = hook->next)
        if (hook->kept) hook->kept->unlock();
    {
        const std::lock_guard<std::mutex> lock(stepMutex);
        --forksBeingMade;
    }
    stepChanged.notify_all();
}

void inChild() {
    forked.store(true, std::memory_order_release);
    // The steps of the parent's other threads ended before the fork; this
    // thread's own goes on here. The lock and its waiters were the parent's.
    remakeInPlace(stepMutex);
    remakeInPlace(stepChanged);
    stepsUnderWay = stepsHere > 0 ? 1 : 0;
    forksBeingMade = 0;
    // Every hook the child has, also those another thread registered after
    // this fork's prepare took the list: that thread may have gone on to
    // take the lock its object is used under (the child would wait on it
    // for ever) or to change what the hook forgets.
    ForkHook* const all = hooks.load(std::memory_order_acquire);
    for (ForkHook* hook = all; hook; hook = hook->next)
        if (hook->inChild) hook->inChild(hook->object);
    // Built afresh rather than unlocked: what the lock knows of its holder is
    // the parent's thread.
    for (ForkHook* hook = all; hook; hook = hook->next)
        if (hook->kept) remakeInPlace(*hook->kept);
}

// When the engine is loaded, before any of its threads or locks exist; a
// library unloaded later takes its handlers with it.
const int registered = pthread_atfork(beforeFork, inParent, inChild);

}  // namespace

ForkWholeStep::ForkWholeStep() noexcept {
    if (stepsHere++ > 0) return;
    std::unique_lock<std::mutex> lock(stepMutex);
    stepChanged.wait(lock, [] { return forksBeingMade == 0; });
    ++stepsUnderWay;
}

ForkWholeStep::~ForkWholeStep() {
    if (--stepsHere > 0) return;
    {
        const std::lock_guard<std::mutex> lock(stepMutex);
        --stepsUnderWay;
    }
    stepChanged.notify_all();
}

bool inForkedChild() { return forked.load(std::memory_order_acquire); }

void keepAcrossFork(std::mutex& mutex, void (*inChild)(void* object), void* object) {
    (void)registered;
    push(makeHook(&mutex, inChild, object));
}

bool isKeptAcrossFork(const void* mutex) {
    for (ForkHook* hook = hooks.load(std::memory_order_acquire); hook; hook = hook->next)
        if (hook->kept == mutex) return true;
    return false;
}

void forgetInForkedChild(void (*inChild)(void* object), void* object) {
    (void)registered;
    push(makeHook(nullptr, inChild, object));
}

}  // namespace quorvane::detail
