#include "replacing_set.h"

#include "file_copy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <climits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

struct Kept {
    std::filesystem::path target;
    std::filesystem::path aside;  // empty: nothing kept
    bool hadNothing = false;      // no old entry: a failed set removes the new one
};

[[noreturn]] void failKeeping(const Kept& kept, const std::string& reason) {
    throw std::runtime_error("cannot replace '" + kept.target.u8string() + "': " + reason);
}

// Copies the old file's bytes, owner and mode into `aside`; 0 or the errno.
int copyAside(const std::filesystem::path& from, const std::filesystem::path& aside, const struct stat& old) {
    int error = copyFileBytes(from, aside);
    // Put back later by a rename, the copy must read as the old file did,
    // the set-user and set-group bits too, but only on a copy that is the
    // same owner's: the superuser's copy of another user's program would
    // otherwise run as the superuser.
    struct stat made;
    if (error == 0 && (old.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0 && ::lstat(aside.c_str(), &made) == 0 &&
        made.st_uid == old.st_uid && made.st_gid == old.st_gid && ::chmod(aside.c_str(), old.st_mode & 07777) != 0)
        error = errno;
    if (error != 0) ::unlink(aside.c_str());
    return error;
}

// A link is kept as the link itself, never as what it points to.
int keepLinkAside(const std::filesystem::path& from, const std::filesystem::path& aside) {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, aside.c_str(), 0) == 0) return 0;
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t n = ::readlink(from.c_str(), text.data(), text.size() - 1);
    if (n < 0) return errno;
    text[static_cast<std::size_t>(n)] = '\0';
    return ::symlink(text.data(), aside.c_str()) == 0 ? 0 : errno;
}

// In a sticky folder only a file's owner (or the folder's) may remove it: a
// hard link to another user's file could not be dropped again.
bool removableByUs(const std::filesystem::path& file, const struct stat& info) {
    if (info.st_uid == ::geteuid()) return true;
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    struct stat held;
    return ::stat(folder.c_str(), &held) == 0 && (!(held.st_mode & S_ISVTX) || held.st_uid == ::geteuid());
}

// Keeps the old target aside, or throws. A missing target has nothing to
// keep; nor has a folder or a special file, which the move refuses.
void keepAside(Kept& kept) {
    struct stat info;
    if (::lstat(kept.target.c_str(), &info) != 0) {
        kept.hadNothing = errno == ENOENT;
        return;
    }
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
    std::filesystem::path aside = temporaryPath(kept.target);
    aside += ".old";
    // A name of ours: one left by an earlier run that ended early goes, and
    // one that cannot go is named rather than met later as "File exists".
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
        failKeeping(kept, "cannot remove '" + aside.u8string() + "' left by an earlier write: " + std::strerror(errno));
    int error = 0;
    if (S_ISLNK(info.st_mode))
        error = keepLinkAside(kept.target, aside);
    else if (!removableByUs(aside, info) || ::link(kept.target.c_str(), aside.c_str()) != 0)
        error = copyAside(kept.target, aside, info);
    if (error != 0) failKeeping(kept, std::strerror(error));
    kept.aside = std::move(aside);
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
        try {
            keepAside(kept[i]);
        } catch (const std::runtime_error&) {
            dropAside(kept);
            if (failed) *failed = i;
            throw;
        }
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            writes[i]->commit();
        } catch (const std::runtime_error&) {
            // Newest first, so each target gets back exactly its own old file.
            for (std::size_t j = i; j-- > 0;) {
                if (kept[j].hadNothing)
                    ::unlink(kept[j].target.c_str());
                else if (!kept[j].aside.empty() && std::rename(kept[j].aside.c_str(), kept[j].target.c_str()) == 0)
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
