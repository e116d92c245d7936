#include "writer_notes.h"

#include "quorvane/foundation/exclusive_file.h"
#include "quorvane/foundation/standard_streams.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

constexpr char kPrefix[] = ".quorvane-writes-";
// The first line of every note: a file that merely has a note's name is
// not taken for one, nor are the files it names removed.
constexpr char kHeader[] = "quorvane writes in flight 1\n";
// A note lists one line per file; a larger one is no note of ours.
constexpr off_t kMostNoteBytes = 64 << 20;

std::atomic<uint64_t> lastNote{0};

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool lockNow(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool writeAll(int fd, const char* at, std::size_t left) {
    while (left > 0) {
        const ssize_t put = ::write(fd, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

void closeHeld(int fd) {
    unlockBeforeClose(fd);
    ::close(fd);
}

bool namesOpened(int folder, const char* name, int fd) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameEntry(opened, named);
}

int openAt(int folder, const char* name) {
    return openAboveStandardStreams(
        [&] { return ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

// A file a dead writer listed: removed when it is still that file (device
// and inode) and no live writer holds it, under its lock as a dead writer's
// temporary of one's own name is.
void removeListed(int folder, const std::string& name, uint64_t device, uint64_t inode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
    struct stat named;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_dev != device || named.st_ino != inode || named.st_uid != ::geteuid())
        return;
    const int fd = openAt(folder, name.c_str());
    if (fd < 0) return;
    if (lockNow(fd)) {
        if (namesOpened(folder, name.c_str(), fd)) ::unlinkat(folder, name.c_str(), 0);
        unlockBeforeClose(fd);
    }
    ::close(fd);
}

bool readNumber(const std::string& text, std::size_t& at, uint64_t& value) {
    const std::size_t start = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(text[at++] - '0');
    }
    return at > start;
}

bool expect(const std::string& text, std::size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

// The files a note lists and never marked done, by device and inode. A
// line cut short by the kill ends the list.
std::map<std::pair<uint64_t, uint64_t>, std::string> listedFiles(const std::string& text) {
    std::map<std::pair<uint64_t, uint64_t>, std::string> files;
    std::size_t at = sizeof(kHeader) - 1;
    while (at < text.size()) {
        const char kind = text[at++];
        uint64_t device = 0, inode = 0, length = 0;
        if ((kind != '+' && kind != '-') || !expect(text, at, ' ') || !readNumber(text, at, device) ||
            !expect(text, at, ' ') || !readNumber(text, at, inode))
            break;
        if (kind == '-') {
            if (!expect(text, at, '\n')) break;
            files.erase({device, inode});
            continue;
        }
        if (!expect(text, at, ' ') || !readNumber(text, at, length) || !expect(text, at, ':') ||
            length > text.size() - at)
            break;
        std::string name = text.substr(at, length);
        at += length;
        if (!expect(text, at, '\n')) break;
        files[{device, inode}] = std::move(name);
    }
    return files;
}

bool readWhole(int fd, off_t size, std::string& text) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::pread(fd, &text[got], text.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    text.resize(got);
    return true;
}

// One note in the folder: left alone while its writer lives (locked) or
// when it is not a note of ours; otherwise its unfinished files go, then it.
void sweepNote(int folder, const std::string& name) {
    const int fd = openAt(folder, name.c_str());
    if (fd < 0) return;
    struct stat opened;
    // Only this user's writers' notes are read, and only their own files
    // go: in a folder others write into too (the temporary folder), a note
    // of another user's could name any file of ours.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid() ||
        (opened.st_mode & 022) != 0 || opened.st_size > kMostNoteBytes || !lockNow(fd)) {
        ::close(fd);
        return;
    }
    std::string text;
    if (namesOpened(folder, name.c_str(), fd) && readWhole(fd, opened.st_size, text)) {
        if (text.compare(0, sizeof(kHeader) - 1, kHeader) == 0) {
            for (const auto& [identity, file] : listedFiles(text))
                removeListed(folder, file, identity.first, identity.second);
            if (namesOpened(folder, name.c_str(), fd)) ::unlinkat(folder, name.c_str(), 0);
        } else if (text.empty() && opened.st_size == 0) {
            // Its writer died before its first line: it lists nothing. (A
            // live writer that finds its new note taken makes another.)
            if (namesOpened(folder, name.c_str(), fd)) ::unlinkat(folder, name.c_str(), 0);
        }
    }
    closeHeld(fd);
}

}  // namespace

bool isWriterNoteName(const std::string& name) { return name.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0; }

void makeWriterNote(const std::filesystem::path& folder, WriterNote& note) {
    note.fd = -1;
    const uint64_t started = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 8; ++attempt) {
        const uint64_t number = lastNote.fetch_add(1, std::memory_order_relaxed) + 1;
        char unique[64];
        std::snprintf(unique, sizeof unique, "%ld-%llx-%llu", static_cast<long>(::getpid()),
                      static_cast<unsigned long long>(started), static_cast<unsigned long long>(number));
        std::filesystem::path path = folder / (std::string(kPrefix) + unique);
        const int fd = openAboveStandardStreams(
            [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0600); });
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return;
        }
        // A sweeper reading the still empty note holds its lock a moment.
        bool locked = false;
        for (int wait = 0; wait < 50 && !(locked = lockNow(fd)); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        struct stat opened, named;
        const bool held = locked && ::fstat(fd, &opened) == 0;
        if (held && (::lstat(path.c_str(), &named) != 0 || !sameEntry(opened, named))) {
            // Taken for a dead writer's in the moment before the lock.
            closeHeld(fd);
            continue;
        }
        if (!held || !writeAll(fd, kHeader, sizeof(kHeader) - 1)) {
            if (held) ::unlink(path.c_str());
            closeHeld(fd);
            return;
        }
        // Nothing from here on allocates: a shortage would leave the note
        // for a live process, which no sweep takes.
        note.place = enterInFlight(path, opened, true);
        note.fd = fd;
        note.path = std::move(path);
        return;
    }
}

// The lines are made on the stack: a shortage between making a file and
// noting it would leave the file made and unnoted. Each goes in one write,
// so that two threads' lines never interleave.
void noteFileMade(WriterNote& note, const std::string& name, const struct stat& opened) {
    if (note.fd < 0) return;
    char line[64 + NAME_MAX + 2];
    const int head =
        std::snprintf(line, sizeof line, "+ %llu %llu %zu:", static_cast<unsigned long long>(opened.st_dev),
                      static_cast<unsigned long long>(opened.st_ino), name.size());
    // A name no folder takes was never made.
    if (head < 0 || name.size() > NAME_MAX) return;
    std::memcpy(line + head, name.data(), name.size());
    line[static_cast<std::size_t>(head) + name.size()] = '\n';
    writeAll(note.fd, line, static_cast<std::size_t>(head) + name.size() + 1);
}

void noteFileDone(WriterNote& note, uint64_t device, uint64_t inode) {
    if (note.fd < 0) return;
    char line[64];
    const int size = std::snprintf(line, sizeof line, "- %llu %llu\n", static_cast<unsigned long long>(device),
                                   static_cast<unsigned long long>(inode));
    if (size > 0) writeAll(note.fd, line, static_cast<std::size_t>(size));
}

void removeWriterNote(WriterNote& note) {
    if (note.fd < 0) return;
    leaveInFlight(note.place);
    struct stat opened, named;
    if (::fstat(note.fd, &opened) == 0 && ::lstat(note.path.c_str(), &named) == 0 && sameEntry(opened, named))
        ::unlink(note.path.c_str());
    closeHeld(note.fd);
    note.fd = -1;
}

void removeDeadWritersFiles(const std::filesystem::path& folder) noexcept {
    try {
        const int fd =
            openAboveStandardStreams([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0) return;
        const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
        if (!listing) {
            ::close(fd);
            return;
        }
        std::vector<std::string> notes;
        while (const dirent* entry = ::readdir(listing.get())) {
            if (isWriterNoteName(entry->d_name)) notes.emplace_back(entry->d_name);
        }
        for (const std::string& name : notes) sweepNote(::dirfd(listing.get()), name);
    } catch (...) {
        // Out of memory: the leftovers wait for the next writer.
    }
}

}  // namespace quorvane::detail
