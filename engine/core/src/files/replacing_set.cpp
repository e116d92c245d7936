#include "replacing_set.h"

#include "file_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

struct Kept {
    std::filesystem::path target;
    std::filesystem::path aside;  // empty: the target had no old file
};

// Copies the old file's bytes and mode into `aside`; 0 or the errno.
int copyAside(const std::filesystem::path& from, const std::filesystem::path& aside, mode_t mode) {
    int error = copyFileBytes(from, aside);
    // Put back later by a rename, the copy must read as the old file did.
    if (error == 0 && ::chmod(aside.c_str(), mode & 07777) != 0) error = errno;
    if (error != 0) ::unlink(aside.c_str());
    return error;
}

// Keeps the old target aside; 0 or the errno. A target that is not a regular
// file (missing, or a folder the move will refuse) has nothing to keep.
int keepAside(Kept& kept) {
    struct stat info;
    if (::lstat(kept.target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    std::filesystem::path aside = temporaryPath(kept.target);
    aside += ".old";
    // A name of ours: one left by an earlier run that ended early goes.
    ::unlink(aside.c_str());
    if (::link(kept.target.c_str(), aside.c_str()) != 0) {
        if (const int error = copyAside(kept.target, aside, info.st_mode)) return error;
    }
    kept.aside = std::move(aside);
    return 0;
}

void dropAside(const std::vector<Kept>& kept) {
    for (const Kept& k : kept)
        if (!k.aside.empty()) ::unlink(k.aside.c_str());
}

}  // namespace

void commitAllOrNone(const std::vector<ReplacingWrite*>& writes, std::size_t* failed) {
    std::vector<Kept> kept(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i) {
        kept[i].target = writes[i]->target();
        if (const int error = keepAside(kept[i])) {
            dropAside(kept);
            if (failed) *failed = i;
            throw std::runtime_error("cannot replace '" + kept[i].target.u8string() + "': " + std::strerror(error));
        }
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            writes[i]->commit();
        } catch (const std::runtime_error&) {
            // Newest first, so each target gets back exactly its own old file.
            for (std::size_t j = i; j-- > 0;) {
                if (kept[j].aside.empty())
                    ::unlink(kept[j].target.c_str());
                else if (std::rename(kept[j].aside.c_str(), kept[j].target.c_str()) == 0)
                    kept[j].aside.clear();
            }
            dropAside(kept);
            if (failed) *failed = i;
            throw;
        }
    }
    dropAside(kept);
}

}  // namespace quorvane::detail
