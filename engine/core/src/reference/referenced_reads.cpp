#include "referenced_reads.h"

#include <quorvane/foundation/engine_tables.h>
#include <quorvane/foundation/frame_files.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace quorvane {

namespace {

// The records this thread holds locked, outermost first: those being
// evaluated, then those whose reads are being worked out.
thread_local std::vector<const LoadedGroom*> tHeld;

// How many files' reads this thread is working out, one inside the other.
thread_local std::size_t tWalking = 0;

// A walk that met a refusal depends on where it ran: a record held further
// up (a loop through the groom that asked) or the nesting it began at (the
// limit). The lowest place in tHeld of such a refusal met by the walk under
// way; kNoRefusal for none, kEveryPlace for one that depends on where the
// walk began, or on another thread.
constexpr std::ptrdiff_t kNoRefusal = std::numeric_limits<std::ptrdiff_t>::max();
constexpr std::ptrdiff_t kEveryPlace = -1;
thread_local std::ptrdiff_t tRefusalAt = kNoRefusal;

void metRefusal(std::ptrdiff_t at) { tRefusalAt = std::min(tRefusalAt, at); }

// Where a walk runs: a result that met a refusal from outside holds only
// there.
struct WalkPlace {
    const LoadedGroom* groom;
    std::size_t evaluating;
    std::size_t walking;
    std::vector<const LoadedGroom*> held;
    bool operator<(const WalkPlace& other) const {
        return std::tie(groom, evaluating, walking, held) <
               std::tie(other.groom, other.evaluating, other.walking, other.held);
    }
};

struct KnownReads {
    std::shared_ptr<LoadedGroom> groom;  // kept, so its address names no other record
    GroomReads reads;
};

// One evaluation's memo on this thread, made on first use and dropped when
// the stamp memo closes.
struct ReadsMemo {
    std::map<std::pair<std::string, uint64_t>, std::shared_ptr<LoadedGroom>> records;
    std::unordered_map<const LoadedGroom*, KnownReads> reads;  // the same wherever asked
    std::map<WalkPlace, KnownReads> readsAt;                   // met a refusal from outside
};

thread_local ReadsMemo* tMemo = nullptr;

// Null while no stamp memo is open: then nothing is remembered.
ReadsMemo* openMemo() {
    if (tMemo) return tMemo;
    auto made = std::make_unique<ReadsMemo>();
    ReadsMemo* memo = made.get();
    const bool opened = atImageStampMemoClose([memo] {
        const std::unique_ptr<ReadsMemo> closing(memo);  // its records released after it is gone
        if (tMemo == memo) tMemo = nullptr;
    });
    if (!opened) return nullptr;
    tMemo = made.release();
    return tMemo;
}

thread_local ReferenceUse* tUse = nullptr;

std::atomic<uint64_t> readsWorkedOut{0};

[[noreturn]] void refuseHeld(std::vector<const LoadedGroom*>::const_iterator found, const std::string& shown) {
    metRefusal(found - tHeld.cbegin());
    throw GraphError("Reference: '" + shown + "' references itself");
}

// One file's walk: counted in the nesting, and its refusals passed on to the
// walk around it.
class Walk {
public:
    Walk() : outer_(tRefusalAt) {
        tRefusalAt = kNoRefusal;
        ++tWalking;
    }
    ~Walk() {
        --tWalking;
        tRefusalAt = std::min(outer_, tRefusalAt);
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    std::ptrdiff_t refusalAt() const { return tRefusalAt; }

private:
    std::ptrdiff_t outer_;
};

}  // namespace

HeldGroom::HeldGroom(LoadedGroom& groom, const std::string& shown) {
    const auto found = std::find(tHeld.cbegin(), tHeld.cend(), &groom);
    if (found != tHeld.cend()) refuseHeld(found, shown);
    try {
        lock_.emplace(groom, shown);
    } catch (const GraphError&) {
        metRefusal(kEveryPlace);  // a loop through another thread's holds
        throw;
    }
    tHeld.push_back(&groom);
}

HeldGroom::~HeldGroom() { tHeld.pop_back(); }

void refuseNestingPastLimit(const std::string& shown) {
    if (referenceChain().size() + tWalking < kMaxReferenceNesting) return;
    metRefusal(kEveryPlace);
    throw GraphError("Reference: '" + shown + "': references nested too deep");
}

std::shared_ptr<LoadedGroom> referencedGroom(const std::string& resolvedPath, uint64_t stamp,
                                             const std::string& shownPath) {
    ReadsMemo* memo = openMemo();
    std::shared_ptr<LoadedGroom> groom;
    const std::string identity = heldPathIdentity(resolvedPath);
    if (memo) {
        const auto found = memo->records.find({identity, stamp});
        if (found != memo->records.end()) groom = found->second;
    }
    if (!groom) {
        // A held frame's keys are given the record its first read loaded,
        // which the cache may since have let go for a newer version.
        struct Pinned {
            std::shared_ptr<LoadedGroom> groom;
        };
        groom = frameFileRead<Pinned>("groom\n" + identity + "\n" + std::to_string(stamp), [&] {
                    return std::make_shared<const Pinned>(Pinned{loadedGroom(resolvedPath, stamp, shownPath)});
                })->groom;
        if (memo) memo->records.emplace(std::make_pair(identity, stamp), groom);
    }
    if (tUse) tUse->use(groom);
    return groom;
}

GroomReads referencedReads(const std::shared_ptr<LoadedGroom>& groom, const std::string& shownPath) {
    const auto found = std::find(tHeld.cbegin(), tHeld.cend(), groom.get());
    if (found != tHeld.cend()) refuseHeld(found, shownPath);
    ReadsMemo* memo = openMemo();
    if (memo) {
        const auto known = memo->reads.find(groom.get());
        if (known != memo->reads.end()) return known->second.reads;
    }
    WalkPlace place{groom.get(), referenceChain().size(), tWalking, tHeld};
    if (memo) {
        const auto knownHere = memo->readsAt.find(place);
        if (knownHere != memo->readsAt.end()) return knownHere->second.reads;
    }
    refuseNestingPastLimit(shownPath);

    // The session's operators are read under the record's mutex, as an
    // evaluation uses them; the nested Reference nodes walk on from here.
    const HeldGroom held(*groom, shownPath);
    const std::ptrdiff_t own = static_cast<std::ptrdiff_t>(tHeld.size()) - 1;
    const Walk walk;
    GroomReads reads;
    reads.readsTime = groom->session->readsTime();
    reads.readsHash = groom->session->readsHash();
    ++readsWorkedOut;
    if (memo) {
        // A refusal of this record or of one held inside its walk belongs to
        // the file; one of a record held outside, or of the nesting, to here.
        if (walk.refusalAt() >= own)
            memo->reads[groom.get()] = KnownReads{groom, reads};
        else
            memo->readsAt[std::move(place)] = KnownReads{groom, reads};
    }
    return reads;
}

ReferenceUse::ReferenceUse() {
    if (tUse) return;
    tUse = this;
    outermost_ = true;
}

ReferenceUse::~ReferenceUse() {
    if (outermost_) tUse = nullptr;
}

void ReferenceUse::use(const std::shared_ptr<LoadedGroom>& groom) {
    if (seen_.insert(groom.get()).second) used_.push_back(groom);
}

std::vector<std::shared_ptr<LoadedGroom>> ReferenceUse::take() {
    std::vector<std::shared_ptr<LoadedGroom>> taken;
    taken.swap(used_);
    seen_.clear();
    return taken;
}

uint64_t referencedReadsWorkedOut() { return readsWorkedOut.load(); }

}  // namespace quorvane
