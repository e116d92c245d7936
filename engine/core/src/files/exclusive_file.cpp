#include "quorvane/foundation/exclusive_file.h"
#include "quorvane/foundation/standard_streams.h"

#include "files_in_flight.h"
#include "held_temporaries.h"
#include "writer_mark.h"
#include "writer_notes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <locale>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane {

namespace detail {
class ExclusiveFileMaker {
public:
    static ExclusiveFile made(int fd, uint64_t holding) { return ExclusiveFile(fd, holding); }
};
}  // namespace detail

void startWriteBack(int fd, uint64_t offset, uint64_t bytes) {
#ifdef __linux__
    // Only a hint: the flush that makes the file durable still follows.
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
    (void)offset;
    (void)bytes;
#endif
}

namespace {
int waitForWriteBack(int fd, uint64_t offset, uint64_t bytes) noexcept {
#ifdef __linux__
    if (::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(bytes),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return errno;
#else
    (void)fd;
    (void)offset;
    (void)bytes;
#endif
    return 0;
}

std::atomic<detail::WriteBackWait> writeBackWait{waitForWriteBack};
}  // namespace

void WriteBackAsWritten::wrote(int fd, uint64_t end) noexcept {
    if (!due(end)) return;
    startWriteBack(fd, handedOn_, end - handedOn_);
    // The step before is waited for only now, with this one on its way: the
    // disk always has the next run while the writer waits.
    if (handedOn_ > previous_ && error_ == 0) {
        const int error = writeBackWait.load(std::memory_order_relaxed)(fd, previous_, handedOn_ - previous_);
        // A pipe, a terminal or a kernel without the call has no write-back
        // to wait for; anything else is the disk's refusal of the bytes.
        if (error != 0 && error != ESPIPE && error != EINVAL && error != ENOSYS && error != EINTR) error_ = error;
    }
    previous_ = handedOn_;
    handedOn_ = end;
}

namespace detail {
WriteBackWait replaceWriteBackWaitForTesting(WriteBackWait wait) noexcept {
    return writeBackWait.exchange(wait != nullptr ? wait : waitForWriteBack);
}

int64_t unwrittenFileBytes(int fd) noexcept {
#ifdef __linux__
    // The call's number is the same on every architecture; older headers
    // do not name it.
    struct {
        uint64_t offset, length;  // a length of 0: to the file's end
    } range{0, 0};
    struct {
        uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } pages{};
    if (::syscall(451, fd, &range, &pages, 0) != 0) return -1;
    return static_cast<int64_t>((pages.dirty + pages.writeback) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
#else
    (void)fd;
    return -1;
#endif
}
}  // namespace detail

namespace {

// How long a writer waits for another live writer of the same name.
std::atomic<int64_t> waitMilliseconds{120000};

bool sameEntry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

int createNew(const std::filesystem::path& path, unsigned mode) {
    for (;;) {
        const int fd = openAboveStandardStreams([&] {
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
        });
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

std::atomic<int (*)(int, int)> lockCall{nullptr};

int lockOrUnlock(int fd, int operation) {
    int (*const call)(int, int) = lockCall.load(std::memory_order_acquire);
    return call != nullptr ? call(fd, operation) : ::flock(fd, operation);
}

// What stands at a name a writer wants: nothing any more (Gone), a file now
// removed (Taken: its writer is known gone, no writer's note names it, or it
// is a planted link or special file), a file of a writer known to live
// (Live: locked where locks show, or named in the note of a writer alive on
// this machine), one of a writer whose fate this machine cannot tell
// (Elsewhere: named in the note of a writer on another machine or in another
// pid namespace, or in notes that cannot be read, whether its lock shows
// here or not), or an entry that cannot be looked at (Unseen).
enum class Held { Gone, Taken, Live, Elsewhere, Unseen };

// Removes the name while it is still the file `opened`.
Held takeName(const std::filesystem::path& path, const struct stat& opened) {
    struct stat now;
    if (::lstat(path.c_str(), &now) != 0 || !sameEntry(opened, now)) return Held::Gone;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Held::Taken : Held::Unseen;
}

// As the notes tell of the file `opened` at `path`.
Held heldByItsWriter(const std::filesystem::path& path, const struct stat& opened) {
    switch (detail::lifeOfFilesWriter(path, opened)) {
        case detail::WriterLife::Alive:
            return Held::Live;
        case detail::WriterLife::Unknown:
            return Held::Elsewhere;
        default:
            return takeName(path, opened);
    }
}

// A free lock proves no writer gone: where each client of a file system
// keeps its locks to itself, a live writer on another machine holds none
// that shows here.
Held lookAt(const std::filesystem::path& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? Held::Gone : Held::Unseen;
    if (S_ISDIR(named.st_mode)) return Held::Unseen;
    // A link or a special file is no writer's: the name goes, never what it
    // points to.
    if (!S_ISREG(named.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT ? Held::Taken : Held::Unseen;
    const int fd =
        openAboveStandardStreams([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ENOENT) return Held::Gone;
        // Not readable by us: the notes still tell whether a writer lives.
        return heldByItsWriter(path, named);
    }
    Held held = Held::Live;
    const detail::LockTry lock = detail::tryLockNow(fd);
    struct stat opened;
    // Removed while locked where locks hold, and only when the name is
    // still that file. A lock held by a writer whose note says no more than
    // that its fate cannot be told here (one in a container beside this
    // one) is no writer to wait for either.
    if (::fstat(fd, &opened) == 0) {
        if (lock != detail::LockTry::Held)
            held = heldByItsWriter(path, opened);
        else if (detail::lifeOfLockedFilesWriter(path, opened) == detail::WriterLife::Unknown)
            held = Held::Elsewhere;
    }
    if (lock == detail::LockTry::Locked) detail::unlockBeforeClose(fd);
    ::close(fd);
    return held;
}

// createExclusiveFile, saying in `found` what stood at the name when no
// file could be made: a live writer's file is waited for when `waitForLive`.
ExclusiveFile createOrSay(const std::filesystem::path& path, unsigned mode, bool waitForLive, Held& found);

}  // namespace

namespace {

// This process's mark, hashed: writers of different processes (on other
// machines too) never make the same names.
uint64_t writerHash() {
    char mark[detail::kWriterMarkBytes];
    // Without a mark (no /proc), the process and the time tell writers apart.
    if (detail::thisWritersMark(mark)) return detail::writerMarkHash(mark);
    const std::string stand = std::to_string(::getpid()) + "/" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return detail::writerMarkHash(stand.c_str());
}

std::atomic<uint64_t> lastOwn{0};

// `name` in the folder of `path`, made from one text: the library's
// replace_filename frees a pointer it never had when an allocation fails
// part-way, and a shortage there would end the process.
std::filesystem::path besideIn(const std::filesystem::path& path, const std::string& name) {
    const std::string& whole = path.native();
    const std::size_t slash = whole.rfind('/');
    return std::filesystem::path(slash == std::string::npos ? name : whole.substr(0, slash + 1) + name);
}

constexpr const char kSidePrefix[] = ".qv";
constexpr const char kSideSuffix[] = ".side";

}  // namespace

// Put before the last extension ("a.abc.tmp" -> "a.abc.<mark>-<n>.tmp"), so
// that a sweep, a reader or a later writer knows it for the same kind of file.
std::filesystem::path detail::ownFileName(const std::filesystem::path& preferred) {
    char unique[48];
    std::snprintf(unique, sizeof unique, ".%016llx-%llu", static_cast<unsigned long long>(writerHash()),
                  static_cast<unsigned long long>(lastOwn.fetch_add(1, std::memory_order_relaxed) + 1));
    const std::filesystem::path name = preferred.filename();
    return besideIn(preferred, name.stem().native() + unique + name.extension().native());
}

// Nothing of the target's name: a side file's name is as short for a name
// the file system barely takes as for any other.
std::filesystem::path detail::sideFileName(const std::filesystem::path& target) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%016llx-%llu%s", kSidePrefix, static_cast<unsigned long long>(writerHash()),
                  static_cast<unsigned long long>(lastOwn.fetch_add(1, std::memory_order_relaxed) + 1), kSideSuffix);
    return besideIn(target, name);
}

namespace {

// Whether `name` holds, at `at`, the writer's part of its own names
// ("<16 hex digits>-<number>") for `hash`, ended by the name's end or a '.'.
bool writersPartAt(const std::string& name, std::size_t at, uint64_t hash) {
    char part[24];
    std::snprintf(part, sizeof part, "%016llx-", static_cast<unsigned long long>(hash));
    const std::size_t length = std::strlen(part);
    if (name.compare(at, length, part) != 0) return false;
    std::size_t end = at + length;
    const std::size_t digits = end;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    return end > digits && (end == name.size() || name[end] == '.');
}

}  // namespace

bool detail::isWritersOwnName(const std::string& name, uint64_t hash) {
    const std::size_t prefix = sizeof kSidePrefix - 1;
    if (isSideFileName(name) && writersPartAt(name, prefix, hash)) return true;
    // ownFileName's: "<stem>.<hash>-<n><extension>".
    for (std::size_t dot = name.find('.', 1); dot != std::string::npos; dot = name.find('.', dot + 1))
        if (writersPartAt(name, dot + 1, hash)) return true;
    return false;
}

bool isSideFileName(const std::string& name) {
    const std::size_t prefix = sizeof kSidePrefix - 1, suffix = sizeof kSideSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kSidePrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kSideSuffix) == 0;
}

bool releaseFileBytes(int fd, uint64_t from, uint64_t to) noexcept {
    if (fd < 0 || to <= from) return true;
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                        static_cast<off_t>(to - from)) == 0)
            return true;
        if (errno != EINTR) return false;
    }
}

ExclusiveFile::~ExclusiveFile() {
    if (fd_ >= 0) close();
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : fd_(other.fd_), holding_(other.holding_) {
    other.fd_ = -1;
    other.holding_ = 0;
}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close();
        fd_ = other.fd_;
        holding_ = other.holding_;
        other.fd_ = -1;
        other.holding_ = 0;
    }
    return *this;
}

int ExclusiveFile::close() {
    if (fd_ < 0) return 0;
    detail::unlockBeforeClose(fd_);
    const int error = ::close(fd_) == 0 ? 0 : errno;
    markClosed();
    return error;
}

void ExclusiveFile::markClosed() {
    fd_ = -1;
    detail::leaveHeld(holding_);
    holding_ = 0;
}

ExclusiveFile createExclusiveFile(const std::filesystem::path& path) { return createExclusiveFile(path, 0666); }

ExclusiveFile createExclusiveFile(const std::filesystem::path& path, unsigned mode) {
    Held found = Held::Gone;
    return createOrSay(path, mode, true, found);
}

namespace {

ExclusiveFile createOrSay(const std::filesystem::path& path, unsigned mode, bool waitForLive, Held& found) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(detail::writerWaitMilliseconds());
    std::chrono::milliseconds pause(1);
    // The name this process knows its own temporaries by.
    const std::string name = detail::heldName(path);
    bool askedOwnHold = false;
    for (;;) {
        // Until the file is counted in flight, a signal ending the process
        // waits (another thread's handler finds it counted, or it removes
        // itself).
        std::optional<detail::EndingSignalsHeldOff> heldOff(std::in_place);
        // Named in this process's note before it is made: a writer that
        // finds it in the moment before it is held sees whose it is.
        const uint64_t meant = detail::meanToMake(name, path);
        const int fd = createNew(path, mode);
        if (fd >= 0) {
            // Held while this writer lives, where the file system keeps
            // locks: another writer of the name waits for it. A lock the
            // file system refuses is no other writer's: written without.
            const detail::LockTry lock = detail::tryLockNow(fd);
            struct stat opened, named;
            if (lock != detail::LockTry::Held && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                sameEntry(opened, named)) {
                detail::enterHeld(meant, path, opened);
                return detail::ExclusiveFileMaker::made(fd, meant);
            }
            // Taken over in the moment before the lock: made again.
            if (lock == detail::LockTry::Locked) detail::unlockBeforeClose(fd);
            ::close(fd);
            detail::notMade(meant);
            continue;
        }
        const int error = errno;
        detail::notMade(meant);
        heldOff.reset();
        if (error != EEXIST) {
            errno = error;
            return ExclusiveFile();
        }
        found = lookAt(path);
        if (found == Held::Unseen) {
            errno = EEXIST;
            return ExclusiveFile();
        }
        if (found == Held::Gone || found == Held::Taken) continue;
        // A writer that may have died elsewhere is never waited for: no
        // machine but its own could ever tell, and every later write of the
        // name would wait the whole bound for it.
        if (found == Held::Elsewhere || !waitForLive) {
            errno = EBUSY;
            return ExclusiveFile();
        }
        // This thread's own file could only be closed by this thread, which
        // would be waiting here: once is enough to ask, as this thread takes
        // no new hold while it waits.
        if (!askedOwnHold) {
            askedOwnHold = true;
            if (detail::heldByThisThread(name)) {
                errno = EBUSY;
                return ExclusiveFile();
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EBUSY;
            return ExclusiveFile();
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

}  // namespace

ExclusiveFile createOwnFile(const std::filesystem::path& preferred, unsigned mode, std::filesystem::path& made) {
    // Every name is made before its file: once a file stands, nothing may
    // fail for want of memory and leave it unnamed to the caller.
    std::filesystem::path at = preferred;
    Held found = Held::Gone;
    ExclusiveFile file = createOrSay(at, mode, true, found);
    // The other writer's file stays as it is: it may live on another
    // machine, and it is swept there (or by the next writer that can tell).
    // A few names of its own, in case one is another writer's by chance.
    for (int attempt = 0; !file.isOpen() && found == Held::Elsewhere && attempt < 8; ++attempt) {
        at = detail::ownFileName(preferred);
        found = Held::Gone;
        file = createOrSay(at, mode, false, found);
        if (!file.isOpen() && found != Held::Gone && found != Held::Unseen) found = Held::Elsewhere;
    }
    if (file.isOpen()) made.swap(at);
    return file;
}

bool removeOwnFile(const std::filesystem::path& path, int fd) { return removeOwnFile(path.c_str(), fd); }

bool removeOwnFile(const char* path, int fd) noexcept {
    struct stat opened, named;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || ::lstat(path, &named) != 0 || !sameEntry(opened, named)) return false;
    return ::unlink(path) == 0;
}

bool removeUnheldFile(const std::filesystem::path& path) {
    struct stat named;
    if (::lstat(path.c_str(), &named) != 0) return false;
    if (!S_ISREG(named.st_mode)) return ::unlink(path.c_str()) == 0;
    return lookAt(path) == Held::Taken;
}

void removeDeadNumberedFiles(const std::filesystem::path& target, const char* suffix, std::size_t first) noexcept {
    // Called as a writer finishes, between its file and its move: out of
    // memory, the sweep stops there and the next writer of the target goes on.
    try {
        const std::string stem = target.native() + suffix;
        for (std::size_t number = first;; ++number) {
            const std::filesystem::path path(stem + std::to_string(number));
            struct stat named;
            if (::lstat(path.c_str(), &named) != 0) return;
            removeUnheldFile(path);
        }
    } catch (...) {
    }
}

namespace detail {
void unlockBeforeClose(int fd) {
    const int error = errno;
    while (lockOrUnlock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
    errno = error;
}

LockTry tryLockNow(int fd) {
    for (;;) {
        if (lockOrUnlock(fd, LOCK_EX | LOCK_NB) == 0) return LockTry::Locked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? LockTry::Held : LockTry::Refused;
    }
}

void setLockCallForTests(int (*call)(int fd, int operation)) { lockCall.store(call, std::memory_order_release); }

void setWriterWaitMilliseconds(int64_t milliseconds) { waitMilliseconds.store(milliseconds); }
int64_t writerWaitMilliseconds() { return waitMilliseconds.load(std::memory_order_relaxed); }
}  // namespace detail

class ExclusiveFileStream::Buffer : public std::streambuf {
public:
    // Takes the file only once the buffer's own memory is there: a shortage
    // before leaves it with the caller, which removes it.
    explicit Buffer(ExclusiveFile& file) : fd_(-1), data_(kSize) {
        file_ = std::move(file);
        fd_ = file_.descriptor();
        setp(data_.data(), data_.data() + data_.size());
    }
    ~Buffer() override { closeFile(); }

    int error() const { return error_; }
    int descriptor() const { return fd_; }
    void writeBackAsWritten() { writeBack_ = true; }

    bool rewind() {
        if (!flushPut()) return false;
        setp(nullptr, nullptr);
        if (::lseek(fd_, 0, SEEK_SET) < 0) return fail(errno);
        reading_ = true;
        setg(data_.data(), data_.data(), data_.data());
        return true;
    }

    // Flushes and gives up the file without closing it.
    ExclusiveFile releaseFile() {
        if (fd_ < 0) return ExclusiveFile();
        if (!reading_ && !flushPut()) {
            closeFile();
            return ExclusiveFile();
        }
        fd_ = -1;
        return std::move(file_);
    }

    bool closeFile() {
        if (fd_ < 0) return error_ == 0;
        const bool flushed = reading_ || flushPut();
        const int closeError = file_.close();
        if (closeError != 0 && flushed) fail(closeError);
        fd_ = -1;
        return error_ == 0;
    }

protected:
    int_type overflow(int_type c) override {
        if (reading_ || fd_ < 0 || !flushPut()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (reading_ || fd_ < 0) return 0;
        // Large pieces go straight to the file.
        if (n >= static_cast<std::streamsize>(data_.size())) {
            if (!flushPut() || !writeAll(s, static_cast<std::size_t>(n))) return 0;
            return n;
        }
        return std::streambuf::xsputn(s, n);
    }

    int sync() override { return reading_ || flushPut() ? 0 : -1; }

    // Large reads with nothing buffered go straight into the caller's memory.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        if (!reading_ || fd_ < 0 || gptr() != egptr() || n < static_cast<std::streamsize>(data_.size()))
            return std::streambuf::xsgetn(s, n);
        std::streamsize got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd_, s + got, static_cast<std::size_t>(n - got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) fail(errno);
            if (r <= 0) break;
            got += r;
        }
        return got;
    }

    int_type underflow() override {
        if (!reading_ || fd_ < 0) return traits_type::eof();
        for (;;) {
            const ssize_t got = ::read(fd_, data_.data(), data_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail(errno);
            if (got <= 0) return traits_type::eof();
            setg(data_.data(), data_.data(), data_.data() + got);
            return traits_type::to_int_type(*gptr());
        }
    }

private:
    static constexpr std::size_t kSize = 1 << 16;

    bool fail(int error) {
        if (error_ == 0) error_ = error;
        return false;
    }

    bool writeAll(const char* s, std::size_t n) {
        while (n > 0) {
            const ssize_t put = ::write(fd_, s, n);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return fail(put < 0 ? errno : EIO);
            s += put;
            n -= static_cast<std::size_t>(put);
            written_ += static_cast<uint64_t>(put);
        }
        if (writeBack_) {
            writtenBack_.wrote(fd_, written_);
            if (writtenBack_.error() != 0) return fail(writtenBack_.error());
        }
        return true;
    }

    bool flushPut() {
        if (error_ != 0) return false;
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        setp(data_.data(), data_.data() + data_.size());
        return writeAll(data_.data(), n);
    }

    ExclusiveFile file_;
    int fd_;  // file_'s descriptor while the buffer has it, else -1
    std::vector<char> data_;
    bool reading_ = false;
    int error_ = 0;
    bool writeBack_ = false;
    uint64_t written_ = 0;
    WriteBackAsWritten writtenBack_;
};

// Numbers written into a file read the same on every machine: never in a
// locale the host made the program's global one.
ExclusiveFileStream::ExclusiveFileStream() : std::iostream(nullptr) { imbue(std::locale::classic()); }

ExclusiveFileStream::~ExclusiveFileStream() = default;

bool ExclusiveFileStream::open(const std::filesystem::path& path) { return open(path, 0666); }

bool ExclusiveFileStream::open(const std::filesystem::path& path, unsigned mode) {
    close();
    return take(createExclusiveFile(path, mode), path);
}

bool ExclusiveFileStream::openOwnFile(const std::filesystem::path& preferred, unsigned mode,
                                      std::filesystem::path& made) {
    close();
    std::filesystem::path at;
    ExclusiveFile file = createOwnFile(preferred, mode, at);
    if (!take(std::move(file), at)) return false;
    made.swap(at);
    return true;
}

bool ExclusiveFileStream::openSideFile(const std::filesystem::path& target, unsigned mode,
                                       std::filesystem::path& made) {
    close();
    // A name of this process's own is another's only by a writer of this
    // very mark that died, or by something put there to stop it: a few more
    // names are tried past what stands at one.
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path at = detail::sideFileName(target);
        ExclusiveFile file = createExclusiveFile(at, mode);
        const int error = errno;
        if (file.isOpen() || attempt == 7 || (error != EEXIST && error != EBUSY)) {
            errno = error;
            if (!take(std::move(file), at)) return false;
            made.swap(at);
            writeBackAsWritten();
            return true;
        }
    }
}

bool ExclusiveFileStream::take(ExclusiveFile file, const std::filesystem::path& path) {
    if (!file.isOpen()) {
        error_ = errno;
        setstate(std::ios::failbit);
        return false;
    }
    error_ = 0;
    try {
        buffer_ = std::make_unique<Buffer>(file);
    } catch (...) {
        // Out of memory before anything was written: the file goes.
        removeOwnFile(path, file.descriptor());
        throw;
    }
    rdbuf(buffer_.get());
    clear();
    return true;
}

bool ExclusiveFileStream::is_open() const { return buffer_ != nullptr; }

bool ExclusiveFileStream::rewind() {
    if (!buffer_ || bad() || !buffer_->rewind()) {
        setstate(std::ios::badbit);
        return false;
    }
    clear();
    return true;
}

bool ExclusiveFileStream::close() {
    if (!buffer_) return !bad();
    const bool ok = buffer_->closeFile() && !bad();
    error_ = buffer_->error();
    // Detaching the buffer marks the stream bad; it keeps the close's verdict.
    rdbuf(nullptr);
    buffer_.reset();
    clear(ok ? std::ios::goodbit : std::ios::badbit);
    return ok;
}

ExclusiveFile ExclusiveFileStream::release() {
    if (!buffer_) return ExclusiveFile();
    ExclusiveFile file = bad() ? ExclusiveFile() : buffer_->releaseFile();
    if (!file.isOpen()) buffer_->closeFile();
    error_ = buffer_->error();
    rdbuf(nullptr);
    buffer_.reset();
    clear(file.isOpen() ? std::ios::goodbit : std::ios::badbit);
    return file;
}

void ExclusiveFileStream::writeBackAsWritten() {
    if (buffer_) buffer_->writeBackAsWritten();
}

int ExclusiveFileStream::descriptor() const { return buffer_ ? buffer_->descriptor() : -1; }

int ExclusiveFileStream::error() const { return buffer_ ? buffer_->error() : error_; }

std::string ExclusiveFileStream::reason() const {
    const int e = error();
    return e != 0 ? std::string(std::strerror(e)) : std::string("the write failed");
}

}  // namespace quorvane
