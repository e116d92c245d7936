#include "set_note.h"

#include "held_temporaries.h"
#include "writer_notes.h"

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

// A note holds a few paths per file of the set; anything past this is no
// note of ours.
constexpr off_t kLargestNote = 4 << 20;

constexpr const char* kNoteHeader = "set 1\n";

void putNumber(std::string& out, int64_t value) {
    out += std::to_string(value);
    out += ' ';
}

void putIdentity(std::string& out, const FileIdentity& id) {
    putNumber(out, id.known ? 1 : 0);
    out += std::to_string(id.device) + ' ' + std::to_string(id.inode) + ' ';
    putNumber(out, id.size);
    putNumber(out, id.modifiedSeconds);
    putNumber(out, id.modifiedNanoseconds);
}

// A path as its length and its bytes, so that no byte of a name (a space, a
// line feed) can end it early.
void putPath(std::string& out, const std::filesystem::path& path) {
    out += std::to_string(path.native().size()) + ':' + path.native() + ' ';
}

std::string noteText(const std::vector<SetEntry>& entries) {
    std::string out = kNoteHeader;
    for (const SetEntry& e : entries) {
        putNumber(out, e.hadNothing ? 1 : 0);
        putIdentity(out, e.old);
        putIdentity(out, e.keptCopy);
        putIdentity(out, e.made);
        putPath(out, e.target);
        putPath(out, e.aside);
        putPath(out, e.temporary);
        out += '\n';
    }
    return out;
}

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }
    bool expect(const std::string& word) {
        if (text_.compare(at_, word.size(), word) != 0) return false;
        at_ += word.size();
        return true;
    }
    template <class Number>
    bool number(Number& value) {
        const char* first = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end == last || *end != ' ') return false;
        at_ += static_cast<std::size_t>(end - first) + 1;
        return true;
    }
    bool identity(FileIdentity& id) {
        int known = 0;
        if (!number(known) || !number(id.device) || !number(id.inode) || !number(id.size) ||
            !number(id.modifiedSeconds) || !number(id.modifiedNanoseconds))
            return false;
        id.known = known == 1;
        return true;
    }
    bool path(std::filesystem::path& out) {
        std::size_t length = 0;
        const char* first = text_.data() + at_;
        const char* last = text_.data() + text_.size();
        const auto [end, error] = std::from_chars(first, last, length);
        if (error != std::errc() || end == last || *end != ':') return false;
        const std::size_t from = static_cast<std::size_t>(end - text_.data()) + 1;
        if (length > text_.size() - from || from + length >= text_.size() || text_[from + length] != ' ') return false;
        out = text_.substr(from, length);
        at_ = from + length + 1;
        return true;
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

// The entries of a note; false for one cut short (its writer died while
// writing it, before any move) or not of this form.
bool readNote(const std::string& text, std::vector<SetEntry>& entries) {
    Reader in(text);
    if (!in.expect(kNoteHeader)) return false;
    while (!in.atEnd()) {
        SetEntry e;
        int hadNothing = 0;
        if (!in.number(hadNothing) || !in.identity(e.old) || !in.identity(e.keptCopy) || !in.identity(e.made) ||
            !in.path(e.target) || !in.path(e.aside) || !in.path(e.temporary) || !in.expect("\n"))
            return false;
        e.hadNothing = hadNothing == 1;
        entries.push_back(std::move(e));
    }
    return !entries.empty();
}

bool readAll(int fd, off_t size, std::string& text) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::read(fd, &text[done], text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

bool holds(const std::filesystem::path& path, const FileIdentity& id) {
    struct stat info;
    return id.known && ::lstat(path.c_str(), &info) == 0 && sameIdentity(identityOf(info), id);
}

// Puts one target of a killed set back; false when a step failed.
bool putBackEntry(const SetEntry& e) {
    bool ok = true;
    const bool moved = holdsMade(e);
    if (!e.aside.empty() && holds(e.aside, e.keptCopy)) {
        // A target that holds anything but the set's new file is the old
        // file still, or a later writer's: only the kept file goes.
        if (moved)
            ok = std::rename(e.aside.c_str(), e.target.c_str()) == 0;
        else
            ::unlink(e.aside.c_str());
    } else if (e.hadNothing && moved) {
        ok = ::unlink(e.target.c_str()) == 0 || errno == ENOENT;
    }
    // The set's own temporary that never moved (its writer is gone).
    if (holds(e.temporary, e.made)) removeUnheldFile(e.temporary);
    return ok;
}

}  // namespace

FileIdentity identityOf(const struct stat& info) {
    FileIdentity id;
    id.known = true;
    id.device = static_cast<uint64_t>(info.st_dev);
    id.inode = static_cast<uint64_t>(info.st_ino);
    id.size = static_cast<int64_t>(info.st_size);
    id.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
    id.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return id;
}

bool sameIdentity(const FileIdentity& a, const FileIdentity& b) {
    if (!a.known || !b.known || a.device != b.device || a.inode != b.inode) return false;
    if (a.size < 0 || b.size < 0) return true;
    return a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
           a.modifiedNanoseconds == b.modifiedNanoseconds;
}

std::filesystem::path setNotePath(const std::filesystem::path& target) {
    std::filesystem::path path = temporaryPath(target);
    path += ".set";
    return path;
}

std::filesystem::path keptAsideOfNote(const std::filesystem::path& note) {
    std::filesystem::path aside = note;
    aside.replace_extension(".old");
    return aside;
}

std::filesystem::path keptAsidePath(const std::filesystem::path& target) { return keptAsideOfNote(setNotePath(target)); }

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `path` is a name of a writer's own for `preferred` (see
// ownFileName): "<stem>.<something>.<extension>" beside it.
bool ownNameOf(const std::filesystem::path& path, const std::filesystem::path& preferred) {
    if (path.parent_path() != preferred.parent_path()) return false;
    const std::string name = path.filename().native();
    const std::string stem = preferred.stem().native() + ".";
    const std::string extension = preferred.extension().native();
    return name.size() > stem.size() + extension.size() && name.compare(0, stem.size(), stem) == 0 &&
           endsWith(name, extension);
}

}  // namespace

bool ownSetNoteName(const std::string& name) {
    const std::size_t cut = name.rfind(".tmp.");
    return endsWith(name, ".set") && cut != std::string::npos && cut + 5 + 4 < name.size();
}

bool holdsMade(const SetEntry& entry) { return holds(entry.target, entry.made); }

namespace {

bool namesOpened(const std::filesystem::path& path, int fd) {
    struct stat opened, named;
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

void closeHeld(int fd) {
    detail::unlockBeforeClose(fd);
    ::close(fd);
}

std::string wholeName(const std::filesystem::path& path) {
    std::error_code ignored;
    const std::filesystem::path whole = std::filesystem::absolute(path, ignored);
    return (whole.empty() ? path : whole).lexically_normal().native();
}

// Whether `note` is the note of `target`'s set: at its name, or at one of a
// writer's own for it.
bool noteOfTarget(const std::filesystem::path& note, const std::filesystem::path& target) {
    const std::filesystem::path whole(wholeName(note)), usual(wholeName(setNotePath(target)));
    return whole == usual || ownNameOf(whole, usual);
}

// Whether a note's entry names only its own target's files: the kept file
// and the temporary at the names a set gives them, and a note of this
// process's user beside that target. A note is a file in the target's
// folder, and anyone who could put one there must not make the next writer
// move, overwrite or remove a file anywhere else.
bool confinedEntry(const SetEntry& e, const std::filesystem::path& note) {
    if (e.target.empty() || !e.target.is_absolute()) return false;
    const std::filesystem::path name = e.target.filename();
    if (name.empty() || name == "." || name == "..") return false;
    // A name of a writer's own is one of those names with its mark put in.
    const auto ofTarget = [](const std::filesystem::path& path, const std::filesystem::path& usual) {
        return path == usual || ownNameOf(path, usual);
    };
    if (!e.aside.empty() && !ofTarget(e.aside, keptAsidePath(e.target))) return false;
    if (!ofTarget(e.temporary, temporaryPath(e.target))) return false;
    if (noteOfTarget(note, e.target)) return true;
    // This user's own file beside the target: its note, or, where the set
    // took a note of its own name there, the old file it kept.
    struct stat info;
    const auto ours = [&](const std::filesystem::path& path) {
        return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    };
    return ours(setNotePath(e.target)) || (!e.aside.empty() && e.aside != keptAsidePath(e.target) && ours(e.aside));
}

// Whether a note is the set of the target it stands beside, every entry of
// it confined to its own target's names.
bool confinedNote(const std::vector<SetEntry>& entries, const std::filesystem::path& note) {
    bool namesItsTarget = false;
    for (const SetEntry& e : entries) {
        if (!confinedEntry(e, note)) return false;
        if (noteOfTarget(note, e.target)) namesItsTarget = true;
    }
    return namesItsTarget;
}

// Puts back the set of a note this process now holds locked.
NoteFound putBackHeldNote(const std::filesystem::path& note, int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size > kLargestNote) return NoteFound::Stuck;
    // Another user's file at a note's name is no note this user's writer
    // made (notes are private): it is named, never acted on.
    if (info.st_uid != ::geteuid()) return NoteFound::Stuck;
    std::string text;
    std::vector<SetEntry> entries;
    // A note cut short was being written when its writer died, before any
    // move: nothing to put back.
    if (!readAll(fd, info.st_size, text) || !readNote(text, entries))
        return ::unlink(note.c_str()) == 0 ? NoteFound::None : NoteFound::Stuck;
    if (!confinedNote(entries, note)) return NoteFound::Stuck;
    bool ok = true;
    for (const SetEntry& e : entries) ok = putBackEntry(e) && ok;
    if (!ok) return NoteFound::Stuck;
    for (const SetEntry& e : entries)
        if (wholeName(setNotePath(e.target)) != wholeName(note)) removeUnheldFile(setNotePath(e.target));
    // The killed writer's other files in those folders, and its notes of
    // them, go with its set.
    std::set<std::filesystem::path> folders;
    for (const SetEntry& e : entries) folders.insert(e.target.parent_path());
    for (const std::filesystem::path& folder : folders) removeDeadWritersFiles(folder);
    return ::unlink(note.c_str()) == 0 ? NoteFound::None : NoteFound::Stuck;
}

}  // namespace

NoteFound putBackKilledSet(const std::filesystem::path& target) { return putBackSetOfNote(setNotePath(target)); }

NoteFound putBackSetOfNote(const std::filesystem::path& note) {
    for (;;) {
        struct stat info;
        // A device at a note's name is never opened (opening some acts).
        if (::lstat(note.c_str(), &info) == 0 && (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)))
            return ::unlink(note.c_str()) == 0 || errno == ENOENT ? NoteFound::None : NoteFound::Stuck;
        const int fd = openAboveStandardStreams(
            [&] { return ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
        if (fd < 0) {
            if (errno == ENOENT) return NoteFound::None;
            if (errno == EINTR) continue;
            // A link at a note's name is no note of ours: the name goes.
            if (::lstat(note.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
                return ::unlink(note.c_str()) == 0 || errno == ENOENT ? NoteFound::None : NoteFound::Stuck;
            return NoteFound::Stuck;
        }
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            // Nor is a pipe or a device; a folder there cannot go.
            if (S_ISDIR(info.st_mode)) return NoteFound::Stuck;
            return ::unlink(note.c_str()) == 0 || errno == ENOENT ? NoteFound::None : NoteFound::Stuck;
        }
        // A set whose writer lives is waited for: held locked where the
        // file system shows locks, else (refused, or kept by each client to
        // itself) named in a note of a writer alive on this machine. One
        // whose writer may have died elsewhere stays, and is never waited
        // for, though its lock shows here (a container's beside this one):
        // no wait here could see that writer gone.
        const LockTry lock = tryLockNow(fd);
        const WriterLife life =
            lock == LockTry::Held ? lifeOfLockedFilesWriter(note, info) : lifeOfFilesWriter(note, info);
        if (life != WriterLife::Gone) {
            if (lock == LockTry::Locked) unlockBeforeClose(fd);
            ::close(fd);
            return life == WriterLife::Alive ? NoteFound::Live : NoteFound::Elsewhere;
        }
        // Removed by its writer, done, in the moment before the lock: what
        // stands at the name now (if anything) is looked at afresh.
        if (!namesOpened(note, fd)) {
            closeHeld(fd);
            continue;
        }
        const NoteFound found = putBackHeldNote(note, fd);
        closeHeld(fd);
        return found;
    }
}

int SetNotes::take(const std::vector<std::filesystem::path>& targets, std::size_t* failed) {
    remove();
    std::vector<std::size_t> order(targets.size());
    std::vector<std::filesystem::path> notes;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        order[i] = i;
        notes.push_back(setNotePath(targets[i]));
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return notes[a] < notes[b]; });
    paths_ = notes;
    descriptors_.assign(targets.size(), -1);
    holdings_.assign(targets.size(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(writerWaitMilliseconds());
    for (const std::size_t i : order) {
        std::chrono::milliseconds pause(1);
        int error = 0;
        for (;;) {
            // Named in this process's note before it is made, as a
            // temporary is: no writer takes the set for a killed one's in
            // the moment before its lock, or where locks do not show.
            const uint64_t meant = meanToMake(heldName(notes[i]), notes[i]);
            const int fd = openAboveStandardStreams(
                [&] { return ::open(notes[i].c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
            if (fd >= 0) {
                // Still at its name and held by no one else: a writer that
                // looked in the moment before the lock took it for a dead
                // one's. A lock the file system refuses holds nothing.
                struct stat opened;
                if (tryLockNow(fd) != LockTry::Held && namesOpened(notes[i], fd) && ::fstat(fd, &opened) == 0) {
                    // Left by a killed process for the next writer to put
                    // the set back from: never a leftover to sweep.
                    enterHeld(meant, notes[i], opened, true);
                    descriptors_[i] = fd;
                    holdings_[i] = meant;
                    break;
                }
                closeHeld(fd);
                notMade(meant);
                continue;
            }
            const int failure = errno;
            notMade(meant);
            if (failure == EINTR) continue;
            if (failure != EEXIST) {
                error = failure;
                break;
            }
            // A name of this set's own taken meanwhile: another of its own.
            if (notes[i] != setNotePath(targets[i])) {
                notes[i] = paths_[i] = ownFileName(setNotePath(targets[i]));
                continue;
            }
            const NoteFound found = putBackKilledSet(targets[i]);
            if (found == NoteFound::Elsewhere) {
                // The other set's note stays, and so does the old file it
                // kept: this set's are of its own names, which its writer's
                // note lists for a sweep to put the set back from.
                notes[i] = paths_[i] = ownFileName(setNotePath(targets[i]));
                continue;
            }
            if (found == NoteFound::Stuck) {
                error = ENOTRECOVERABLE;
                break;
            }
            if (found == NoteFound::Live) {
                if (std::chrono::steady_clock::now() >= deadline) {
                    error = EBUSY;
                    break;
                }
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::milliseconds(50));
            }
        }
        if (error != 0) {
            remove();
            if (failed) *failed = i;
            return error;
        }
    }
    return 0;
}

int SetNotes::write(const std::vector<SetEntry>& entries, std::size_t* failed) {
    const std::string text = noteText(entries);
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
        const int error = writeAll(descriptors_[i], text);
        if (error != 0) {
            remove();
            if (failed) *failed = i;
            return error;
        }
    }
    return 0;
}

void SetNotes::remove() {
    for (std::size_t i = 0; i < descriptors_.size(); ++i) {
        if (descriptors_[i] < 0) continue;
        // Removed while still locked: no one takes it for a killed set's.
        if (namesOpened(paths_[i], descriptors_[i])) ::unlink(paths_[i].c_str());
        closeHeld(descriptors_[i]);
        leaveHeld(holdings_[i]);
    }
    paths_.clear();
    descriptors_.clear();
    holdings_.clear();
}

}  // namespace quorvane::detail
