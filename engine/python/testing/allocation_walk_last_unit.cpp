// The last binding unit of a test build whose C++ allocations can be made
// to fail: the module's own operator new (its C++ runtime is linked into it,
// so this one serves the engine, the bindings and the runtime inside, and
// none of the interpreter's) counts the allocations from the moment a test
// arms it, and the armed one fails once, or it and every one after it fail
// until the arm is lifted (a shortage that lasts, as when the heap is spent:
// the reserve is asked each time, and what it gives back makes no room).

#include "foundation/failing_new.h"
#include "module_body.h"
#include "tools/reference_unit.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <execinfo.h>
#include <unistd.h>

namespace {

std::atomic<unsigned long> counted{0};
std::atomic<unsigned long> failAt{0};  // 0: count only
std::atomic<bool> retryOnce{false};
std::atomic<bool> lasting{false};
std::atomic<bool> failed{false};
// From 1: every allocation of at least this many bytes fails (a heap that
// cannot give one block that large), whatever the count.
std::atomic<std::size_t> failFromSize{0};
// Those of the module's static initialisers, as the library loads: counted
// until the module's entry is called.
std::atomic<bool> entered{false};
std::atomic<unsigned long> beforeEntry{0};

// Where the allocation was asked for, on stderr, after `heading` (for a
// person reading a walk's failure, and for the walk to tell whose frames an
// abort ended in); writes without allocating. `skip` leaves out the frames
// of the telling itself.
void tellFrames(const char* heading, std::size_t headingSize, int skip) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    if (::write(2, heading, headingSize) < 0) return;
    if (count > skip) ::backtrace_symbols_fd(frames + skip, count - skip, 2);
    if (::write(2, "--\n", 3) < 0) return;
}

// An abort under a lasting shortage: the frames it ended in, then the
// abort goes on.
void tellWhereAborted(int) {
    static const char heading[] = "aborted at:\n";
    // This handler's frame and the signal's return trampoline.
    tellFrames(heading, sizeof heading - 1, 2);
    ::signal(SIGABRT, SIG_DFL);
    ::raise(SIGABRT);
}

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (!entered.load(std::memory_order_relaxed)) beforeEntry.fetch_add(1, std::memory_order_relaxed);
    const unsigned long at = failAt.load(std::memory_order_relaxed);
    bool failNow = false;
    bool first = false;
    if (at != 0) {
        const unsigned long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
        first = n == at;
        failNow = lasting.load(std::memory_order_relaxed) ? n >= at : first;
    }
    const std::size_t largest = failFromSize.load(std::memory_order_relaxed);
    const bool tooLarge = largest != 0 && size >= largest;
    if (tooLarge) {
        failNow = true;
        first = !failed.load(std::memory_order_relaxed);
    }
    if (first) {
        failed.store(true);
        if (std::getenv("QV_ALLOCATION_BACKTRACE")) {
            static const char heading[] = "failing from:\n";
            tellFrames(heading, sizeof heading - 1, 1);
        }
    }
    return quorvane::testing::failingAllocate(size, alignment, nothrow, failNow,
                                              retryOnce.load() && !lasting.load() && !tooLarge);
}

constexpr unsigned long kCountOnly = ~0ul;

}  // namespace

QUORVANE_FAILING_NEW_OPERATORS

// Called first thing by this build's module entry.
extern "C" void allocationWalkModuleEntered() { entered.store(true); }

namespace quorvane::py_bind {

void bindReference(pybind11::module_& module) {
    bindReferenceUnits(module);
    // n from 1 fails the n-th allocation from now (with `lasting`, it and
    // every one after it, the reserve never answering); 0 counts them only.
    module.def(
        "fail_allocation_at",
        [](unsigned long n, bool reserveAnswers, bool lastingShortage) {
            failAt.store(0);
            counted.store(0);
            failed.store(false);
            retryOnce.store(reserveAnswers);
            lasting.store(lastingShortage);
            if (lastingShortage && std::getenv("QV_ALLOCATION_BACKTRACE")) ::signal(SIGABRT, tellWhereAborted);
            failAt.store(n == 0 ? kCountOnly : n);
        },
        pybind11::arg("n"), pybind11::arg("reserve_answers"), pybind11::arg("lasting") = false);
    // Stops the count (lifts the arm) and says how many there were and
    // whether the armed one failed; allocates nothing of the module's before
    // the arm is lifted, which a lasting shortage would refuse.
    // From 1, fails every allocation of at least `bytes` until lifted by 0
    // or by stop_allocation_count.
    module.def(
        "fail_allocations_from_size",
        [](std::size_t bytes) {
            failed.store(false);
            failFromSize.store(bytes);
        },
        pybind11::arg("bytes"));
    module.def("allocations_before_entry", [] { return beforeEntry.load(); });
    module.def("stop_allocation_count", [] {
        failAt.store(0);
        failFromSize.store(0);
        lasting.store(false);
        return pybind11::make_tuple(counted.load(), failed.load());
    });
}

}  // namespace quorvane::py_bind
