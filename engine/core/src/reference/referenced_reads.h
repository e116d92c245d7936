#pragma once

// What an evaluation works out about the groom files its Reference nodes
// read: each file version looked up once and its reads (whether its result
// moves with time, and the hash of what its nodes read) worked out once,
// for as long as this thread's stamp memo is open. Those reads derive from
// the file stamps, which hold still for exactly that long, so a memo of them
// answers what walking the files again would; the next evaluation stamps and
// walks afresh, and sees a file or image saved again.
//
// The walks are bounded like the evaluations: a file nested past
// kMaxReferenceNesting below the groom being evaluated is refused before it
// is looked up, so a chain of any length costs at most that many files.

#include "loaded_groom.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane {

struct GroomReads {
    bool readsTime = false;  // GroomSession::readsTime
    uint64_t readsHash = 0;  // GroomSession::readsHash
};

// Holds a loaded groom's mutex on this thread. A record this thread already
// holds references itself: GraphError "Reference: '<shown>' references
// itself", before the thread would wait for its own lock.
class HeldGroom {
public:
    HeldGroom(LoadedGroom& groom, const std::string& shown);
    ~HeldGroom();
    HeldGroom(const HeldGroom&) = delete;
    HeldGroom& operator=(const HeldGroom&) = delete;

private:
    std::optional<LoadedGroomLock> lock_;
};

// GraphError "Reference: '<shown>': references nested too deep" when a
// Reference below the files this thread is evaluating and walking would sit
// past kMaxReferenceNesting; nothing otherwise.
void refuseNestingPastLimit(const std::string& shown);

// The record of this file version: the one this evaluation already holds,
// else the cache's (loadedGroom, which may load it). The evaluation keeps it
// until it ends, and the outermost open ReferenceUse is told of it.
std::shared_ptr<LoadedGroom> referencedGroom(const std::string& resolvedPath, uint64_t stamp,
                                             const std::string& shownPath);

// The file's reads, worked out under its mutex at most once per evaluation.
// GraphError "... references itself" when this thread holds the record, and
// whatever its session's walk throws besides the GraphErrors its nested
// Reference nodes turn into time dependence.
GroomReads referencedReads(const std::shared_ptr<LoadedGroom>& groom, const std::string& shownPath);

// Collects the records referencedGroom hands out on this thread while it is
// the outermost one open: what a Reference node of a groom that is not itself
// referenced keeps alive between its evaluations, so a chain longer than
// the cache is not read again at every evaluation. Records keep nothing of
// each other, so what is kept can form no loop.
class ReferenceUse {
public:
    ReferenceUse();
    ~ReferenceUse();
    ReferenceUse(const ReferenceUse&) = delete;
    ReferenceUse& operator=(const ReferenceUse&) = delete;

    bool outermost() const { return outermost_; }
    // Notes a record handed out (once each).
    void use(const std::shared_ptr<LoadedGroom>& groom);
    // The records noted so far; empty unless outermost.
    std::vector<std::shared_ptr<LoadedGroom>> take();

private:
    bool outermost_ = false;
    std::vector<std::shared_ptr<LoadedGroom>> used_;
    std::unordered_set<const LoadedGroom*> seen_;
};

// How many times a file's reads were worked out (not taken from the memo),
// for the tests' counts.
uint64_t referencedReadsWorkedOut();

}  // namespace quorvane
