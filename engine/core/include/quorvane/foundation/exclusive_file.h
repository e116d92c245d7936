#pragma once

// Files a writer creates beside its target (the ".tmp" document, the side
// files of a long run). Their names are known in advance, so anyone who can
// write into the folder could plant a link there: these files are always
// created afresh and never opened through a link.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace quorvane {

namespace detail {
class ExclusiveFileMaker;
}

// The descriptor of a file made by createExclusiveFile, owned: the process
// counts the file as its own until it is closed here, so that a writer of
// the same name in the thread that holds it fails at once instead of
// waiting for itself.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ~ExclusiveFile();
    ExclusiveFile(ExclusiveFile&& other) noexcept;
    ExclusiveFile& operator=(ExclusiveFile&& other) noexcept;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // The descriptor, still owned here; -1 when closed.
    int descriptor() const { return fd_; }
    // Closes the file; 0 or the errno of the close.
    int close();
    // The descriptor was handed to a stream that closed it itself (fclose
    // of an fdopen): the file is no longer this process's, nothing is closed.
    void markClosed();

private:
    friend class detail::ExclusiveFileMaker;
    ExclusiveFile(int fd, uint64_t holding) : fd_(fd), holding_(holding) {}

    int fd_ = -1;
    uint64_t holding_ = 0;
};

// Creates `path` for reading and writing, exclusively and never through a
// link (O_CREAT | O_EXCL | O_NOFOLLOW), and holds an advisory lock (flock)
// on it until it is closed here (a copy of the descriptor a forked child
// keeps holds nothing after that): the name marks a write under way. What
// already stands at the name: a file the calling thread holds itself fails
// at once with errno EBUSY (waiting could never end, the holder being this
// very thread); a live writer's file (locked, by another process or another
// thread, or named in the note of a writer alive on this machine) is waited
// for, up to two minutes, then errno EBUSY; a file of a writer whose fate
// this machine cannot tell (named in the note of a writer on another machine
// or in another pid namespace, or in notes that cannot be read, locked or
// not) fails at once with errno EBUSY and stays, as no wait here could ever
// see that writer gone; a file whose writer is known gone, or that no writer's note
// names, a link or a special file is unlinked (the name only, so what a
// planted link points to stays) and the create tried again. A free lock
// proves no writer gone (another machine's may not show), and a lock the
// file system refuses is written without. Returns the open
// file, or a closed one with errno set (EEXIST when the entry cannot be
// removed or looked at). The file is made with mode 0666, less the umask.
ExclusiveFile createExclusiveFile(const std::filesystem::path& path);
// The same with the file's mode at creation (less the umask, as open's):
// 0600 keeps a private document's new bytes from anyone else from the first
// byte, before the move gives them the old file's own bits.
ExclusiveFile createExclusiveFile(const std::filesystem::path& path, unsigned mode);

// A file of the writer's own made for `preferred` (a temporary, a side
// file): at `preferred` as createExclusiveFile makes it, or, when a writer
// whose fate this machine cannot tell holds that name, at once at a name of
// the writer's own beside it, in the same folder ("a.abc.tmp" ->
// "a.abc.<mark>-<n>.tmp"), which the writer's note lists and its end
// removes as it does every file of its. The other writer's file stays.
// `made` is set to the path the file was made at (left as it was when
// none could be made: a closed file, errno set as createExclusiveFile's).
ExclusiveFile createOwnFile(const std::filesystem::path& preferred, unsigned mode, std::filesystem::path& made);

// Gives the disk back bytes [from, to) of the file open as `fd`, which its
// writer never reads again (a side file as it is copied into its document);
// the file keeps its size and reads zeros there. False where the file
// system cannot (the bytes then stay until the file goes).
bool releaseFileBytes(int fd, uint64_t from, uint64_t to) noexcept;

// A file's bytes given back from its start as its writer reads them for the
// last time, through releaseFileBytes; where the file system cannot, none
// are asked again.
class ReleasedFileStart {
public:
    // Gives back the bytes up to `end` not given back yet.
    void upTo(int fd, uint64_t end) noexcept {
        if (!releases_ || end <= released_) return;
        releases_ = releaseFileBytes(fd, released_, end);
        released_ = end;
    }

private:
    uint64_t released_ = 0;
    bool releases_ = true;
};

// Whether `name` is a side file's (see ExclusiveFileStream::openSideFile).
bool isSideFileName(const std::string& name);

// Removes `path` only when it is still the file open as `fd` (same device
// and inode): a writer removes its own file, never one another writer has
// made at that name since. False when nothing was removed.
bool removeOwnFile(const std::filesystem::path& path, int fd);
// The same for a path kept as text: it makes no path, so that a writer given
// up while a shortage unwinds removes its file all the same.
bool removeOwnFile(const char* path, int fd) noexcept;
// Removes `path` unless a writer that may live holds it (see createExclusiveFile),
// for a writer that closed its file before removing it by name.
bool removeUnheldFile(const std::filesystem::path& path);

// Removes the numbered files `target` + `suffix` + "0", "1", ... from `first` on, up to
// the first number with nothing at its name, each unless a live writer
// holds it: the side files a writer that died left beyond those the writer
// of the same target now in its place took over. That writer calls it while
// it holds its temporary, so no other writer of the target makes side files
// meanwhile. Short of memory, it stops where it is.
void removeDeadNumberedFiles(const std::filesystem::path& target, const char* suffix, std::size_t first) noexcept;

namespace detail {
// Gives up the lock `fd` holds before the descriptor is closed. A lock goes
// with the last copy of a descriptor, and a child forked meanwhile (a pool
// of worker processes) keeps copies for as long as it lives: the writer's
// turn would outlast the writer, and every later writer of the name would
// wait for the child.
void unlockBeforeClose(int fd);
// A lock taken at once: held now by this descriptor, held by another open
// file (a writer that lives, where the file system shows its locks), or
// refused by the file system (NFS without a lock daemon, some SMB and FUSE
// mounts), which is no writer's hold: the write goes on without it.
enum class LockTry { Locked, Held, Refused };
LockTry tryLockNow(int fd);
// Puts `call` in the place of flock for every lock the writers take and
// give up (tests: locks kept within one process, as a client of a file
// system mounted nolock keeps them, or refused); null puts flock back.
void setLockCallForTests(int (*call)(int fd, int operation));
// A name of this writer's own beside `preferred` (see createOwnFile): its
// process's mark, hashed, and a number of the process's, put before the
// name's last extension. A new one at every call.
std::filesystem::path ownFileName(const std::filesystem::path& preferred);
// A side file's name for a writer of `target` (see openSideFile): a new one
// at every call.
std::filesystem::path sideFileName(const std::filesystem::path& target);
// Whether `name` is one of the names ownFileName and sideFileName make for
// the writer whose mark hashes to `hash` (writerMarkHash): no other writer,
// and no user, makes such a name.
bool isWritersOwnName(const std::string& name, uint64_t hash);
// How long createExclusiveFile waits for another live writer (tests).
void setWriterWaitMilliseconds(int64_t milliseconds);
// That wait as it is now set.
int64_t writerWaitMilliseconds();
}  // namespace detail

// Starts writing that range of the file to the disk and returns without
// waiting (Linux; elsewhere nothing): a flush to disk later has less to do.
void startWriteBack(int fd, uint64_t offset, uint64_t bytes);
// How much is written between two such starts: large enough that the disk
// gets long runs, small enough that little is left for the final flush.
inline constexpr uint64_t kWriteBackStepBytes = 8 << 20;

// A writer's file handed to the disk as it is written: every
// kWriteBackStepBytes it starts writing what came since the last step and
// waits until the step before that is on the disk. What the writer leaves
// unwritten in memory is so never more than about two steps, however large
// the file: pages still to be written are ones the kernel must write before
// it can give them to anyone, and a group short of memory would otherwise
// find its writer's whole file in them.
class WriteBackAsWritten {
public:
    // `end` bytes of the file are written now (handed to the kernel, not
    // held in a buffer of the writer's): starts and waits as above once a
    // step has come.
    void wrote(int fd, uint64_t end) noexcept;
    // Whether `end` bytes written are a step past what was handed on (a
    // writer that buffers flushes its buffer first).
    bool due(uint64_t end) const noexcept { return end >= handedOn_ && end - handedOn_ >= kWriteBackStepBytes; }
    // The errno with which the disk refused a step (EIO, ENOSPC, EDQUOT...),
    // or 0. The kernel tells a failed write-back once to each open file: the
    // wait that hears it here takes it from the flush and close after, so
    // the writer must report it as its own failure.
    int error() const noexcept { return error_; }

private:
    uint64_t previous_ = 0;  // where the step now on its way to the disk begins
    uint64_t handedOn_ = 0;  // where the bytes not handed on yet begin
    int error_ = 0;
};

namespace detail {
// The bytes of the file open as `fd` that the page cache holds and the disk
// has not had yet (dirty or being written), from the kernel's cachestat
// (Linux 6.5); -1 where the kernel tells none. Tests read it to see that a
// writer keeps them bounded.
int64_t unwrittenFileBytes(int fd) noexcept;

// What waits for a step of a file's write-back (sync_file_range): 0 or the
// errno. Tests put one in its place that fails as a full or broken disk
// does; returns the one it replaces.
using WriteBackWait = int (*)(int fd, uint64_t offset, uint64_t bytes) noexcept;
WriteBackWait replaceWriteBackWaitForTesting(WriteBackWait wait) noexcept;
}  // namespace detail

// A buffered stream on a file made by createExclusiveFile: written first, then
// read back from its start after rewind(). The stream's state reports a
// failure; error() gives its reason.
class ExclusiveFileStream : public std::iostream {
public:
    ExclusiveFileStream();
    ~ExclusiveFileStream() override;
    ExclusiveFileStream(const ExclusiveFileStream&) = delete;
    ExclusiveFileStream& operator=(const ExclusiveFileStream&) = delete;

    // False (and failbit) when the file cannot be created.
    bool open(const std::filesystem::path& path);
    // The same with the file's mode at creation (see createExclusiveFile).
    bool open(const std::filesystem::path& path, unsigned mode);
    // Opens a file of the writer's own for `preferred` (see createOwnFile),
    // and sets `made` to where it was made; `made` is left as it was when
    // none could be.
    bool openOwnFile(const std::filesystem::path& preferred, unsigned mode, std::filesystem::path& made);
    // Opens a side file of a writer of `target` (a spool of its frames) in
    // the target's folder, at a short name of the writer's own
    // (".qv<mark>-<n>.side", 40 bytes at most whatever the target's name),
    // so that it fits wherever the target's temporary fits and never stands
    // at a name a user's file or folder has; the writer's note lists it, so
    // one killed outright leaves it to the next writer into the folder to
    // remove. Sets `made` to where it was made, left as it was when none
    // could be.
    bool openSideFile(const std::filesystem::path& target, unsigned mode, std::filesystem::path& made);
    bool is_open() const;
    // Flushes what was written and reads from the file's start from now on.
    bool rewind();
    // Flushes and closes; false (and badbit) when a write or the close failed.
    bool close();
    // Flushes and hands the open file to the caller: a file moved into
    // place by name can then be told from one put at that name since. A
    // closed file (badbit) when a write failed.
    ExclusiveFile release();
    // From now on hands what is written to the disk as it goes, every few
    // megabytes (see WriteBackAsWritten): for a file that is flushed to disk
    // once complete, so that the flush finds most of it written already, and
    // for a side file, whose unwritten pages would otherwise be as large as
    // it is.
    void writeBackAsWritten();
    // The open file's descriptor (still the stream's), -1 when closed.
    int descriptor() const;
    // The errno of the first failure, 0 when none.
    int error() const;
    // The failure as the system words it ("No space left on device").
    std::string reason() const;

private:
    class Buffer;
    bool take(ExclusiveFile file, const std::filesystem::path& path);

    std::unique_ptr<Buffer> buffer_;
    int error_ = 0;
};

}  // namespace quorvane
