#pragma once

// What a long process keeps of work it may come back to: an open groom's
// node results, made again when next asked. A host that keeps many pieces of
// work open (a server's open grooms) parks each one while no call works on
// it; what parked work keeps is let go of before the process refuses
// anything for want of memory (releaseIdleMemory), least recently worked on
// first, and is kept within the share of the process's memory that kept
// results may hold. Work that is never parked keeps its results as before.

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvane {

namespace detail {
struct KeptState;
}

class KeptResults {
public:
    // `release` drops what the work keeps, `bytes` weighs it; either runs
    // only while the work is parked, on whichever thread needs the room, and
    // never both at once.
    KeptResults(std::function<void()> release, std::function<uint64_t()> bytes);
    // Unparks first, so that a release under way ends before the work goes.
    ~KeptResults();
    KeptResults(const KeptResults&) = delete;
    KeptResults& operator=(const KeptResults&) = delete;

    // From here on no thread touches the work until unpark: the owner's
    // promise. Counts as worked on now, unless it was parked already.
    void park() noexcept;
    // As park, for work that only a thread with the gate open
    // (KeptResultsGateOpen) may let go of: a host some of whose calls on the
    // work do not unpark it, which opens the gate where none of those can
    // run (the Python module, holding the interpreter lock).
    void parkBehindGate() noexcept;
    // Waits for a release under way; the work is the owner's again.
    void unpark() noexcept;
    bool parked() const noexcept;

private:
    std::shared_ptr<detail::KeptState> state_;
};

// While one lives, this thread may let go of work parked behind the gate.
class KeptResultsGateOpen {
public:
    KeptResultsGateOpen() noexcept;
    ~KeptResultsGateOpen();
    KeptResultsGateOpen(const KeptResultsGateOpen&) = delete;
    KeptResultsGateOpen& operator=(const KeptResultsGateOpen&) = delete;
};

// Lets go of what parked work keeps, least recently worked on first, until
// at least `wanted` bytes went back to the heap (all of it by default). The
// bytes given back, as the heap counts them.
uint64_t releaseParkedResults(uint64_t wanted = UINT64_MAX) noexcept;

// What parked work keeps together, by its own weighing.
uint64_t parkedResultBytes() noexcept;

// The share of the process's memory all kept results may hold: a quarter of
// what the process can have (its group's limit, the machine).
uint64_t keptResultsRoom();

// Lets go of parked work, least recently worked on first, until what the
// rest keeps fits within keptResultsRoom() and, where the room the process
// can still take is below an eighth of what it can have, until that room is
// back or nothing parked is left. What a host runs after each call, its work
// parked.
void boundKeptResults() noexcept;

}  // namespace quorvane
