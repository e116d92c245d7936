#include "replacing_set.h"

#include "file_copy.h"
#include "set_note.h"

#include <atomic>
#include <optional>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

std::atomic<void (*)(std::size_t)> moveHook{nullptr};

struct Kept {
    std::filesystem::path target;
    std::filesystem::path keepAt;  // where its old file is to be kept (its note's, see keptAsideOfNote)
    std::filesystem::path aside;  // empty: nothing kept
    bool hadNothing = false;      // no old entry: a failed set removes the new one
    FileIdentity old;             // what stood at the target before the set
};

[[noreturn]] void failKeeping(const std::filesystem::path& target, const std::string& reason) {
    throw std::runtime_error("cannot replace '" + target.u8string() + "': " + reason);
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
    kept.old = identityOf(info);
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) return;
    const std::filesystem::path& aside = kept.keepAt;
    // A name of ours: one left by an earlier run that ended early (its set
    // whole, or put back by now) goes, and one that cannot go is named
    // rather than met later as "File exists".
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
        failKeeping(kept.target,
                    "cannot remove '" + aside.u8string() + "' left by an earlier write: " + std::strerror(errno));
    // Named as kept before it is made: a shortage part way (a copy's
    // buffer, the link's text) leaves a path that drops what was made.
    kept.aside = aside;
    int error = 0;
    if (S_ISLNK(info.st_mode))
        error = keepLinkAside(kept.target, aside);
    else if (!removableByUs(aside, info) || ::link(kept.target.c_str(), aside.c_str()) != 0)
        error = copyAside(kept.target, aside, info);
    if (error != 0) {
        kept.aside.clear();
        failKeeping(kept.target, std::strerror(error));
    }
}

void dropAside(const std::vector<Kept>& kept) {
    for (const Kept& k : kept)
        if (!k.aside.empty()) ::unlink(k.aside.c_str());
}

void refuseOneNameTwice(const std::vector<ReplacingWrite*>& writes, std::size_t* failed) {
    std::vector<std::string> names;
    for (const ReplacingWrite* write : writes) names.push_back(targetKey(write->target()));
    for (std::size_t i = 0; i < writes.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (names[i] == names[j]) {
                if (failed) *failed = i;
                failKeeping(writes[i]->target(), "two files of the set have this name");
            }
}

SetEntry entryOf(const Kept& kept, const ReplacingWrite& write) {
    SetEntry entry;
    // Whole paths: the next writer may work from another folder.
    std::error_code ignored;
    entry.target = std::filesystem::absolute(kept.target, ignored);
    if (entry.target.empty()) entry.target = kept.target;
    if (!kept.aside.empty()) entry.aside = entry.target.parent_path() / kept.aside.filename();
    // The write's own temporary: a name of its own when another writer's
    // stood at the usual one.
    entry.temporary = entry.target.parent_path() / write.temporary().filename();
    entry.hadNothing = kept.hadNothing;
    entry.old = kept.old;
    struct stat info;
    if (!kept.aside.empty() && ::lstat(kept.aside.c_str(), &info) == 0) entry.keptCopy = identityOf(info);
    // The write's last bytes may still be in its stream until its commit:
    // the new file is known by its inode.
    if (::lstat(write.temporary().c_str(), &info) == 0) {
        entry.made = identityOf(info);
        entry.made.size = -1;
    }
    return entry;
}

}  // namespace

std::string targetKey(const std::filesystem::path& target) {
    std::error_code error;
    std::filesystem::path whole = std::filesystem::absolute(target, error);
    if (whole.empty()) whole = target;
    // The folder as the system finds it, by its device and inode: through a
    // linked folder, a ".." after a link (which climbs from where the link
    // leads) and a folder mounted twice alike. The last component is not
    // followed, since a link at the target is replaced, not written through;
    // a folder that cannot be looked at is compared as it is spelled. The
    // folder is looked at by the name given, as the write will reach it:
    // from a working folder deeper than the system's longest path the whole
    // name reaches nothing, and every name would seem a file of its own.
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0) return "?" + whole.lexically_normal().native();
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + target.filename().native();
}

void setSetMoveHook(void (*hook)(std::size_t moved)) { moveHook.store(hook); }

namespace {
thread_local int setsMoving = 0;
struct MovingSet {
    MovingSet() { ++setsMoving; }
    ~MovingSet() { --setsMoving; }
};
}  // namespace

bool movingASet() noexcept { return setsMoving > 0; }

void restoreKilledSet(const std::filesystem::path& target) { putBackKilledSet(target); }

void commitAllOrNone(const std::vector<ReplacingWrite*>& writes, std::size_t* failed) {
    refuseOneNameTwice(writes, failed);
    std::vector<std::filesystem::path> targets;
    for (const ReplacingWrite* write : writes) targets.push_back(write->target());
    // The notes are taken first: a set of any of these files still moving
    // is waited for, and one a killed writer left half moved is whole (old)
    // again before this one keeps anything aside under the same names.
    SetNotes notes;
    std::size_t at = 0;
    if (const int error = notes.take(targets, &at)) {
        if (failed) *failed = at;
        if (error == ENOTRECOVERABLE)
            failKeeping(targets[at], "the files of an earlier write that was stopped part way (" +
                                         setNotePath(targets[at]).u8string() + ") cannot be put back");
        failKeeping(targets[at],
                    "cannot write '" + setNotePath(targets[at]).u8string() + "': " + std::strerror(error));
    }
    std::vector<Kept> kept(writes.size());
    try {
        for (at = 0; at < writes.size(); ++at) {
            kept[at].target = targets[at];
            kept[at].keepAt = keptAsideOfNote(notes.notePath(at));
            keepAside(kept[at]);
        }
    } catch (...) {
        // A shortage as well as a refusal: the old files kept so far go,
        // through the paths made before (dropping them allocates nothing).
        dropAside(kept);
        if (failed) *failed = at;
        throw;
    }
    // Each note now tells a later write what to put back should this
    // process die between two moves.
    std::vector<SetEntry> entries;
    int noteError = 0;
    try {
        for (std::size_t i = 0; i < writes.size(); ++i) entries.push_back(entryOf(kept[i], *writes[i]));
        noteError = notes.write(entries, &at);
    } catch (...) {
        dropAside(kept);
        throw;
    }
    if (noteError != 0) {
        dropAside(kept);
        if (failed) *failed = at;
        failKeeping(targets[at],
                    "cannot write '" + setNotePath(targets[at]).u8string() + "': " + std::strerror(noteError));
    }
    std::optional<MovingSet> moving(std::in_place);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        try {
            writes[i]->commit();
        } catch (...) {
            // A move that went through before its failure (a refusal, or a
            // shortage in what the commit does after it) is put back too.
            const std::size_t moved = holdsMade(entries[i]) ? i + 1 : i;
            // Newest first, so each target gets back exactly its own old file.
            for (std::size_t j = moved; j-- > 0;) {
                if (kept[j].hadNothing)
                    ::unlink(kept[j].target.c_str());
                else if (!kept[j].aside.empty() && std::rename(kept[j].aside.c_str(), kept[j].target.c_str()) == 0)
                    kept[j].aside.clear();
            }
            notes.remove();
            dropAside(kept);
            if (failed) *failed = i;
            throw;
        }
        if (void (*hook)(std::size_t) = moveHook.load()) hook(i + 1);
    }
    moving.reset();
    countSetDone();
    notes.remove();
    dropAside(kept);
}

}  // namespace quorvane::detail
