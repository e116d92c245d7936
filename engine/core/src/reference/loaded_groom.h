#pragma once

// The process-wide cache of groom files that Reference nodes read: one loaded
// session per file version, shared by every node that names it, with the
// last result evaluated from it.

#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

// One loaded file version. The mutex guards the session and the stored
// result. Whether the result moves with time is worked out per evaluation
// (referencedReads), not kept here: it follows the files this one
// references, which can be saved again while this one stays as it is.
struct LoadedGroom {
    std::mutex mutex;
    std::string path;  // resolved
    std::string key;   // the path's identity (heldPathIdentity): what finds the record again
    uint64_t stamp = 0;
    uint64_t contentStamp = 0;  // of the file alone, whatever path names it
    std::unique_ptr<GroomSession> session;
    bool viewHeld = false;
    uint64_t viewKey = 0;
    std::shared_ptr<const StrandSet> strands;
    std::shared_ptr<const GuideSet> guides;
    std::shared_ptr<const ScalpMesh> scalp;
};

// Holds a loaded groom's mutex. Threads that wait for one are tracked: a
// wait that would close a loop (this thread holds a file that the holder of
// the wanted one is waiting for, as with two files that reference each
// other opened on two threads) is refused with GraphError
// "Reference: '<shown>' references itself" instead of blocking for ever.
class LoadedGroomLock {
public:
    LoadedGroomLock(LoadedGroom& groom, const std::string& shownPath);
    ~LoadedGroomLock();
    LoadedGroomLock(const LoadedGroomLock&) = delete;
    LoadedGroomLock& operator=(const LoadedGroomLock&) = delete;

private:
    LoadedGroom& groom_;
};

// The record of this file version: the cache's, else one still alive
// (kept by a Reference node that used it; it enters the cache again), else
// loaded now (files are read outside the cache's lock). A load reads the
// file and makes its session, and walks nothing the file references.
// GraphError "Reference: '<shown>' does not read as a groom file
// (<reason>)", or "... references itself" when this thread is already
// loading the file.
std::shared_ptr<LoadedGroom> loadedGroom(const std::string& resolvedPath, uint64_t stamp, const std::string& shownPath);

// How many groom files the cache has read, for the tests' counts.
uint64_t referencedGroomFileReads();

// What identifies a file for the self-reference tests: its weakly canonical
// path; separators and letter case are folded only where the file system
// does not tell them apart (Windows).
std::string referencePathKey(const std::string& path);

// The resolved paths the cache holds, most recently used first.
std::vector<std::string> referencedGroomPaths();

// Pushes a key on referenceChain() and pops it when it goes out of scope.
class ReferenceChainEntry {
public:
    explicit ReferenceChainEntry(std::vector<std::string>& chain, std::string key);
    ~ReferenceChainEntry();
    ReferenceChainEntry(const ReferenceChainEntry&) = delete;
    ReferenceChainEntry& operator=(const ReferenceChainEntry&) = delete;

private:
    std::vector<std::string>& chain_;
};

// At most this many Reference evaluations nest on one thread, and the walks
// of what the files read go no deeper below the groom being evaluated.
inline constexpr std::size_t kMaxReferenceNesting = 16;

}  // namespace quorvane
