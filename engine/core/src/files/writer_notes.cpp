#include "writer_notes.h"

#include "set_note.h"
#include "writer_mark.h"

#include "quorvane/foundation/exclusive_file.h"
#include "quorvane/foundation/standard_streams.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

constexpr char kFolderPrefix[] = ".quorvane-writes-";
// The first line of every note: a file that merely stands in the notes'
// folder is not taken for one, nor are the files it names removed.
constexpr char kHeader[] = "quorvane writes in flight 2\n";
// A note lists one line per file; a larger one is no note of ours.
constexpr off_t kMostNoteBytes = 64 << 20;

std::atomic<uint64_t> lastNote{0};

#ifdef O_PATH
constexpr int kPassThrough = O_PATH;
#else
constexpr int kPassThrough = O_RDONLY;
#endif

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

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

bool namesOpened(int folder, const char* name, int fd) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameEntry(opened, named);
}

int openAt(int folder, const char* name, int flags) {
    return openAboveStandardStreams([&] { return ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC); });
}

// A folder of notes to act on or believe: a real folder of `owner`'s that
// no one else may write into.
bool trustedFolder(int fd, uid_t owner) {
    struct stat info;
    return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == owner && (info.st_mode & 022) == 0;
}

// The writer's mark a note's name begins with: all before its last '-'.
std::string markOf(const std::string& name) {
    const std::size_t cut = name.rfind('-');
    return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

// Whether a name a note lists names one entry of its folder: a '/' would
// reach another folder, and a NUL would end the name early, at another file.
bool oneEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// A file a dead writer listed: removed when it is still that file (device
// and inode; any file, for a name only that writer makes: `identity` null)
// and no process holds it locked. False when it still stands locked: its
// writer's threads still end, or a process forked from it holds its
// descriptors, and a later sweep takes it.
bool removeListed(int folder, const std::string& name, const std::pair<uint64_t, uint64_t>* identity) {
    if (!oneEntryName(name)) return true;
    struct stat named;
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != ::geteuid())
        return true;
    if (identity && (named.st_dev != identity->first || named.st_ino != identity->second)) return true;
    const int fd = openAt(folder, name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return true;
    const LockTry lock = tryLockNow(fd);
    const bool held = lock == LockTry::Held && namesOpened(folder, name.c_str(), fd);
    if (lock != LockTry::Held && namesOpened(folder, name.c_str(), fd)) ::unlinkat(folder, name.c_str(), 0);
    if (lock == LockTry::Locked) unlockBeforeClose(fd);
    ::close(fd);
    return !held;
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

bool readName(const std::string& text, std::size_t& at, std::string& name) {
    uint64_t length = 0;
    if (!readNumber(text, at, length) || !expect(text, at, ':') || length > text.size() - at) return false;
    name = text.substr(at, length);
    at += length;
    return expect(text, at, '\n');
}

// What a note lists: the files made and never marked done, by device and
// inode (those a sweep leaves apart), and the names of files about to be
// made. A line cut short by the kill ends the list.
struct Listed {
    std::map<std::pair<uint64_t, uint64_t>, std::string> made;
    std::map<std::pair<uint64_t, uint64_t>, std::string> kept;
    std::map<std::string, int> meant;
};

void unmean(Listed& listed, const std::string& name) {
    const auto it = listed.meant.find(name);
    if (it != listed.meant.end() && --it->second <= 0) listed.meant.erase(it);
}

Listed listedFiles(const std::string& text) {
    Listed listed;
    std::size_t at = sizeof(kHeader) - 1;
    while (at < text.size()) {
        const char kind = text[at++];
        std::string name;
        if (!expect(text, at, ' ')) break;
        if (kind == '?' || kind == 'x') {
            if (!readName(text, at, name)) break;
            if (kind == '?') ++listed.meant[name];
            else unmean(listed, name);
            continue;
        }
        uint64_t device = 0, inode = 0;
        if ((kind != '+' && kind != '*' && kind != '-') || !readNumber(text, at, device) || !expect(text, at, ' ') ||
            !readNumber(text, at, inode))
            break;
        if (kind == '-') {
            if (!expect(text, at, '\n')) break;
            listed.made.erase({device, inode});
            listed.kept.erase({device, inode});
            continue;
        }
        if (!expect(text, at, ' ') || !readName(text, at, name)) break;
        unmean(listed, name);
        (kind == '+' ? listed.made : listed.kept)[{device, inode}] = std::move(name);
    }
    return listed;
}

bool readWhole(int fd, off_t size, std::string& text) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t r = ::pread(fd, &text[got], text.size() - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    text.resize(got);
    return true;
}

enum class NoteRead { Read, Missing, Unreadable };

// A note of `owner`'s in `notes`, read whole: Unreadable when it is no note
// of theirs that no one else may write, or cannot be read.
NoteRead readNote(int notes, const std::string& name, uid_t owner, std::string& text) {
    const int fd = openAt(notes, name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? NoteRead::Missing : NoteRead::Unreadable;
    struct stat opened;
    const bool read = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == owner &&
                      (opened.st_mode & 022) == 0 && opened.st_size <= kMostNoteBytes &&
                      readWhole(fd, opened.st_size, text);
    ::close(fd);
    return read ? NoteRead::Read : NoteRead::Unreadable;
}

// One note of a writer known gone: its unfinished files go, then it. A set
// whose note took a name of its own (another writer's, of a fate this
// machine cannot tell, stood at the usual one) is found only here: it is
// put back from that note, and the writer's note stays while it stands.
void sweepNote(const std::filesystem::path& folderPath, int folder, int notes, const std::string& name) {
    std::string text;
    if (readNote(notes, name, ::geteuid(), text) != NoteRead::Read) return;
    if (text.compare(0, sizeof(kHeader) - 1, kHeader) == 0) {
        const Listed listed = listedFiles(text);
        // The note stays while a file it lists does: gone, nothing would
        // ever name that file again.
        bool fileLeft = false;
        for (const auto& [identity, file] : listed.made)
            fileLeft = !removeListed(folder, file, &identity) || fileLeft;
        // Killed between making a file and noting it made, the writer left
        // only the name it meant: one of its own names (a side file's, a
        // temporary of its mark) is no one else's, whatever stands there.
        // Any other name meant may be a file that stood there before.
        const uint64_t hash = writerMarkHash(markOf(name).c_str());
        for (const auto& [file, times] : listed.meant)
            if (isWritersOwnName(file, hash)) fileLeft = !removeListed(folder, file, nullptr) || fileLeft;
        bool setLeft = false;
        for (const auto& [identity, file] : listed.kept) {
            if (!oneEntryName(file) || !ownSetNoteName(file)) continue;
            struct stat named;
            if (::fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
            putBackSetOfNote(folderPath / file);
            setLeft = setLeft || ::fstatat(folder, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
        }
        if (setLeft || fileLeft) return;
    } else if (!text.empty()) {
        return;
    }
    // An empty note's writer died before its first line: it lists nothing.
    ::unlinkat(notes, name.c_str(), 0);
}

std::vector<std::string> namesIn(DIR* listing) {
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    return names;
}

using Listing = std::unique_ptr<DIR, int (*)(DIR*)>;

// The notes' folder of `owner` beside `folder`, listed; null when there is
// none. `trusted`: false when one stands there that cannot be read or
// believed.
Listing openNotes(const std::filesystem::path& folder, uid_t owner, bool& trusted) {
    const std::filesystem::path notes = folder / notesFolderName(owner);
    const int fd = openAboveStandardStreams(
        [&] { return ::open(notes.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    trusted = fd >= 0 || errno == ENOENT;
    if (fd < 0) return Listing(nullptr, ::closedir);
    Listing listing(trustedFolder(fd, owner) ? ::fdopendir(fd) : nullptr, ::closedir);
    if (!listing) {
        ::close(fd);
        trusted = false;
    }
    return listing;
}

}  // namespace

std::string notesFolderName(uid_t user) { return kFolderPrefix + std::to_string(user); }

void makeWriterNote(const std::filesystem::path& folder, WriterNote& note) {
    note.fd = -1;
    char mark[kWriterMarkBytes];
    if (!thisWritersMark(mark)) return;
    const std::filesystem::path notes = folder / notesFolderName(::geteuid());
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (::mkdir(notes.c_str(), 0755) != 0 && errno != EEXIST) return;
        struct stat made;
        if (::lstat(notes.c_str(), &made) != 0) continue;
        if (!S_ISDIR(made.st_mode) || made.st_uid != ::geteuid() || (made.st_mode & 022) != 0) return;
        const uint64_t number = lastNote.fetch_add(1, std::memory_order_relaxed) + 1;
        char unique[kWriterMarkBytes + 32];
        std::snprintf(unique, sizeof unique, "%s-%llu", mark, static_cast<unsigned long long>(number));
        // Every way out without a note takes the folder back: an empty one
        // would stay for good (refused while another writer's note stands
        // in it).
        std::filesystem::path path, folderKept;
        try {
            path = notes / unique;
            folderKept = notes;
        } catch (...) {
            ::rmdir(notes.c_str());
            throw;
        }
        // Readable by others: a writer of another user's name looks whose
        // file stands there.
        const int fd = openAboveStandardStreams(
            [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, 0644); });
        if (fd < 0) {
            // ENOENT: the folder went with another writer's last note.
            if (errno == EEXIST || errno == EINTR || errno == ENOENT) continue;
            ::rmdir(notes.c_str());
            return;
        }
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !writeAll(fd, kHeader, sizeof(kHeader) - 1)) {
            ::unlink(path.c_str());
            ::close(fd);
            ::rmdir(notes.c_str());
            return;
        }
        // Nothing from here on allocates: a shortage would leave the note
        // of a live process.
        note.place = enterInFlight(path, opened, true);
        note.fd = fd;
        note.path = std::move(path);
        note.folder = std::move(folderKept);
        return;
    }
}

namespace {

// A name line ("? 5:a.tmp") made on the stack: a shortage between two
// steps of a write would leave the file made and unnoted. Each line goes in
// one write, so that two threads' lines never interleave.
void noteNameLine(WriterNote& note, char kind, const std::string& name) {
    if (note.fd < 0 || name.size() > NAME_MAX) return;
    char line[32 + NAME_MAX + 2];
    const int head = std::snprintf(line, sizeof line, "%c %zu:", kind, name.size());
    if (head < 0) return;
    std::memcpy(line + head, name.data(), name.size());
    line[static_cast<std::size_t>(head) + name.size()] = '\n';
    writeAll(note.fd, line, static_cast<std::size_t>(head) + name.size() + 1);
}

}  // namespace

void noteFileMeant(WriterNote& note, const std::string& name) { noteNameLine(note, '?', name); }

void noteFileNotMade(WriterNote& note, const std::string& name) { noteNameLine(note, 'x', name); }

void noteFileMade(WriterNote& note, const std::string& name, const struct stat& opened, bool swept) {
    if (note.fd < 0) return;
    char line[64 + NAME_MAX + 2];
    const int head = std::snprintf(line, sizeof line, "%c %llu %llu %zu:", swept ? '+' : '*',
                                   static_cast<unsigned long long>(opened.st_dev),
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
    ::close(note.fd);
    note.fd = -1;
    // Refused while another writer's note stands in it.
    ::rmdir(note.folder.c_str());
}

namespace {
// A set put back during a sweep sweeps its folders too: that sweep would
// meet the very note being swept.
thread_local bool sweeping = false;
}  // namespace

void removeDeadWritersFiles(const std::filesystem::path& folder) noexcept {
    if (sweeping) return;
    struct Sweeping {
        Sweeping() { sweeping = true; }
        ~Sweeping() { sweeping = false; }
    } during;
    try {
        bool trusted = false;
        const Listing notes = openNotes(folder, ::geteuid(), trusted);
        if (!notes) return;
        // Only passed through, never listed: a folder that may be written
        // into but not read (a drop box) is swept too.
        const int files = openAboveStandardStreams(
            [&] { return ::open(folder.c_str(), kPassThrough | O_DIRECTORY | O_CLOEXEC); });
        if (files < 0) return;
        for (const std::string& name : namesIn(notes.get())) {
            if (lifeOfWriter(markOf(name)) == WriterLife::Gone) sweepNote(folder, files, ::dirfd(notes.get()), name);
        }
        ::close(files);
        // Emptied of the dead writers' notes, with none of a live one's.
        ::rmdir((folder / notesFolderName(::geteuid())).c_str());
    } catch (...) {
        // Out of memory: the leftovers wait for the next writer.
    }
}

WriterLife lifeOfFilesWriter(const std::filesystem::path& path, const struct stat& opened) noexcept {
    try {
        std::filesystem::path folder = path.parent_path();
        if (folder.empty()) folder = ".";
        bool trusted = false;
        const Listing notes = openNotes(folder, opened.st_uid, trusted);
        if (!notes) return trusted ? WriterLife::Gone : WriterLife::Unknown;
        const std::string name = path.filename().native();
        const std::pair<uint64_t, uint64_t> identity{static_cast<uint64_t>(opened.st_dev),
                                                     static_cast<uint64_t>(opened.st_ino)};
        // A writer known to live answers at once; one that may live is
        // remembered while the other notes are read, as a live one may list
        // the same name.
        WriterLife found = WriterLife::Gone;
        for (const std::string& note : namesIn(notes.get())) {
            // What a gone writer meant or made is no live writer's.
            const WriterLife life = lifeOfWriter(markOf(note));
            if (life == WriterLife::Gone) continue;
            std::string text;
            const NoteRead read = readNote(::dirfd(notes.get()), note, opened.st_uid, text);
            // Gone since it was listed: its writer is done with it.
            if (read == NoteRead::Missing) continue;
            if (text.empty() && read == NoteRead::Read) continue;  // made this moment: it lists nothing yet
            // A note that cannot be read, or is of no form known here, may
            // name it: its writer may live, but is not known to hold it.
            if (read != NoteRead::Read || text.compare(0, sizeof(kHeader) - 1, kHeader) != 0) {
                found = WriterLife::Unknown;
                continue;
            }
            const Listed listed = listedFiles(text);
            if (!listed.made.count(identity) && !listed.kept.count(identity) && !listed.meant.count(name)) continue;
            if (life == WriterLife::Alive) return WriterLife::Alive;
            found = WriterLife::Unknown;
        }
        return found;
    } catch (...) {
        // Out of memory: nothing is taken that may be a live writer's.
        return WriterLife::Unknown;
    }
}

WriterLife lifeOfLockedFilesWriter(const std::filesystem::path& path, const struct stat& opened) noexcept {
    return lifeOfFilesWriter(path, opened) == WriterLife::Unknown ? WriterLife::Unknown : WriterLife::Alive;
}

bool madeByAWriterThatMayLive(const std::filesystem::path& path, const struct stat& opened) noexcept {
    return lifeOfFilesWriter(path, opened) != WriterLife::Gone;
}

bool madeByAWriterKnownAlive(const std::filesystem::path& path, const struct stat& opened) noexcept {
    return lifeOfFilesWriter(path, opened) == WriterLife::Alive;
}

}  // namespace quorvane::detail
