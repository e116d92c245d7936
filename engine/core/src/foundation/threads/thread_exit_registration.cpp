// A thread_local object with a destructor is noted for its thread's exit
// the first time the thread uses it. The C library allocates each such note
// itself and ends the process when it cannot ("failed to register TLS
// destructor"), which no caller can catch; a thread of a loop meets its
// first thread_local at any point of an evaluation, under whatever memory
// is left then. So the engine's own objects are noted in a list of the
// thread's own, in its thread-local block, and the list is run as the
// thread ends through a thread-specific key, whose slot the C library holds
// in the thread itself: noting allocates nothing. Only a note the list has
// no room for, or one of another library, goes to the C library, once a
// trial allocation of its size has room (the memory reserve given up for it
// when it had none). Each thread readies its list before its work: the
// engine's own threads as they start, a host's as they enter the engine,
// and the thread that loads the engine as it loads.

#include "thread_exit_notes.h"

#include <quorvane/foundation/memory_reserve.h>

#include <cstddef>
#include <cstdlib>

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

// The C library's own registration, which the C++ runtime's is a plain
// call of on this C library. Called here directly rather than found as
// "the next definition" at run time: with the C++ runtime linked into the
// program (or a module loaded on its own) there is no next definition, and
// every thread_local destructor would silently never run.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* library) noexcept;

// This program's or module's own handle, which its thread_local objects are
// noted with (declared as the compiler declares it for them).
extern void* __dso_handle __attribute__((visibility("hidden")));

namespace {

struct ExitNote {
    void (*destructor)(void*);
    void* object;
};

// Enough for every thread_local object one thread of the engine meets; past
// it the C library takes the notes.
constexpr std::size_t kNotesPerThread = 48;

// Trivially destructible, so that these need no note themselves.
thread_local ExitNote notes[kNotesPerThread];
thread_local std::size_t noteCount = 0;
// 0: the list is not run yet at this thread's end; 1: by the thread-specific
// key; 2: by one note of the C library's (the thread that calls exit runs
// those, never its keys' destructors).
thread_local int listRunBy = 0;

pthread_key_t endKey;
bool ownNotesUsable = false;
pthread_once_t readied = PTHREAD_ONCE_INIT;

// Last noted, first destroyed, as the C library does; a destructor that
// meets another thread_local notes it here too, and it is run in turn.
void runNotes(void*) {
    while (noteCount > 0) {
        const ExitNote note = notes[--noteCount];
        note.destructor(note.object);
    }
    // An object met after this (by another key's destructor) readies the
    // list's run again.
    listRunBy = 0;
}

int noteWithTheLibrary(void (*destructor)(void*), void* object, void* library) noexcept {
    // The C library's note is a few pointers long; the trial asks for far
    // more, from the same arena and past the per-thread cache of freed
    // blocks the note's allocation does not look in, so that its room is
    // still there when the note is made.
    if (void* room = std::calloc(1, 64 << 10))
        std::free(room);
    else
        quorvane::giveUpMemoryReserve();
    return __cxa_thread_atexit_impl(destructor, object, library);
}

void makeEndKey() {
    // The notes point into this program or module: kept loaded for good, so
    // that a thread ending after an unload finds its destructors there.
    // (The program itself, named by no path, is never unloaded.)
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&runNotes), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map || !map->l_name)
        return;
    if (map->l_name[0] != '\0' && !dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) return;
    ownNotesUsable = pthread_key_create(&endKey, runNotes) == 0;
}

bool isProcessMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Whether this thread's list will be run as it ends, readying that first.
bool listRuns() noexcept {
    if (listRunBy != 0) return true;
    pthread_once(&readied, makeEndKey);
    if (!ownNotesUsable) return false;
    // The main thread's end is the process's exit, which runs no key's
    // destructor: its list is one note of the C library's, made early in
    // the process's life.
    if (isProcessMainThread()) {
        if (noteWithTheLibrary(runNotes, nullptr, &__dso_handle) != 0) return false;
        listRunBy = 2;
        return true;
    }
    // Any value but null has the key's destructor run.
    if (pthread_setspecific(endKey, &listRunBy) != 0) return false;
    listRunBy = 1;
    return true;
}

}  // namespace

namespace quorvane::detail {

void readyThreadExitNotes() noexcept { (void)listRuns(); }

}  // namespace quorvane::detail

namespace {

// The thread that loads the program or module readies its list as it loads:
// a program's main thread before its main, a module's loading thread (the
// host's main one, as a rule) before any call into it, while the memory is
// there. Left to the thread's first thread_local object, the main thread's
// one note of the C library's would be made wherever the program then is,
// in the middle of an export, and a shortage there ends the process.
const bool gLoadingThreadReadied = (quorvane::detail::readyThreadExitNotes(), true);

}  // namespace

extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* library) noexcept {
    if (library == &__dso_handle && noteCount < kNotesPerThread && listRuns()) {
        notes[noteCount++] = ExitNote{destructor, object};
        return 0;
    }
    return noteWithTheLibrary(destructor, object, library);
}
