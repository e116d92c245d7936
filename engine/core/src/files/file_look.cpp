#include "quorvane/foundation/file_look.h"

#include "file_times.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/path_nul.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

#ifdef O_PATH
// Only looked at, never read: no read permission is needed, and opening a
// device or a pipe this way does nothing to it.
constexpr int kLookFlags = O_PATH;
#else
constexpr int kLookFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#endif

uint64_t nanoseconds(const struct timespec& time) {
    return static_cast<uint64_t>(time.tv_sec) * 1000000000ull + static_cast<uint64_t>(time.tv_nsec);
}

// The seconds a file's times are cut down to; 0 while they are taken as read.
std::atomic<int64_t> gCoarseTimesTick{0};

// A clock of whole seconds, when the times show none finer: FAT's ticks
// once in two.
constexpr int64_t kCoarseTick = 2;
// A clock that stamps in nanoseconds moves on at least every jiffy; a second
// covers that and a file server stamping by its own clock.
constexpr int64_t kFineTick = 1;
// How far the clock that stamps the files may lag ours.
constexpr int64_t kClockLag = 1;

bool notBefore(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Where tests stood the clock the looks read, in nanoseconds since the
// epoch; 0 while it runs as this machine's.
std::atomic<int64_t> gClockStoodAt{0};

bool clockNow(struct timespec& now) {
    const int64_t stood = gClockStoodAt.load(std::memory_order_relaxed);
    if (stood == 0) return ::clock_gettime(CLOCK_REALTIME, &now) == 0;
    now.tv_sec = static_cast<time_t>(stood / 1000000000);
    now.tv_nsec = static_cast<long>(stood % 1000000000);
    return true;
}

}  // namespace

namespace detail {

void setCoarseFileTimes(int64_t seconds) {
    gCoarseTimesTick.store(seconds > 0 ? std::min<int64_t>(seconds, int64_t(1) << 40) : 0);
}

void takeTimesAsStored(struct stat& info) {
    const int64_t tick = gCoarseTimesTick.load();
    if (tick <= 0) return;
    for (struct timespec* time : {&info.st_mtim, &info.st_ctim}) {
        const int64_t seconds = static_cast<int64_t>(time->tv_sec);
        const int64_t past = ((seconds % tick) + tick) % tick;
        time->tv_sec = static_cast<time_t>(seconds - past);
        time->tv_nsec = 0;
    }
}

void standFileClockForTests(int64_t nanoseconds) { gClockStoodAt.store(nanoseconds > 0 ? nanoseconds : 0); }

TimesAgainstClock timesAgainstClock(const struct stat& info, bool withChangeTime) {
    TimesAgainstClock against;
    struct timespec now;
    if (!clockNow(now)) return against;
    const bool fine = info.st_mtim.tv_nsec != 0 || info.st_ctim.tv_nsec != 0;
    const int64_t named = gCoarseTimesTick.load();
    const int64_t tick = fine ? kFineTick : named > 0 ? named : kCoarseTick;
    struct timespec since = now;
    since.tv_sec -= static_cast<time_t>(fine ? tick : tick + kClockLag);
    const bool written = notBefore(info.st_mtim, since);
    const bool changed = withChangeTime && notBefore(info.st_ctim, since);
    against.settled = !written && !changed;
    // Unsettled only by times ahead of now: a clock that stamps ahead of
    // ours (a publisher's on a shared mount) leaves them so for as long as
    // the clocks disagree, and the tick they are told by is this clock's.
    const auto ahead = [&](const struct timespec& time) { return !notBefore(now, time); };
    if (!against.settled && now.tv_sec >= 0 && (!written || ahead(info.st_mtim)) && (!changed || ahead(info.st_ctim)))
        against.aheadInTick = static_cast<uint64_t>(now.tv_sec) / static_cast<uint64_t>(tick) + 1;
    return against;
}

bool changedWithinClockTick(const struct stat& info, bool withChangeTime) {
    return !timesAgainstClock(info, withChangeTime).settled;
}

uint64_t stampOfStatus(const struct stat& info, bool withChangeTime) {
    uint64_t h = hash64(static_cast<uint64_t>(info.st_size));
    h = hashCombine(h, nanoseconds(info.st_mtim));
    if (withChangeTime) h = hashCombine(h, nanoseconds(info.st_ctim));
    h = hashCombine(h, static_cast<uint64_t>(info.st_ino));
    h = hashCombine(h, static_cast<uint64_t>(info.st_dev));
    return h == 0 ? 1 : h;
}

}  // namespace detail

// Not ENOTDIR: a walk that refuses links meets a folder swapped for one as
// "not a folder", and by the time it asks the folder may be back.
bool FileLook::absent() const { return error == ENOENT; }

FileLook lookAtFile(const std::string& path) {
    detail::TimesAgainstClock times;
    return detail::lookAtFileTimed(path, times);
}

FileLook detail::lookAtFileTimed(const std::string& path, TimesAgainstClock& times) {
    FileLook look;
    struct stat info;
    if (!readsThroughOpener()) {
        // By name, as the reads go: one stat follows every link as their
        // open would, without a descriptor to make and close.
        if (::stat(path.c_str(), &info) != 0) {
            look.error = errno == 0 ? EIO : errno;
            return look;
        }
    } else {
        const int fd = openForReading(path, kLookFlags);
        if (fd < 0) {
            look.error = errno == 0 ? EIO : errno;
            return look;
        }
        const bool stated = ::fstat(fd, &info) == 0;
        const int statError = errno;
        ::close(fd);
        if (!stated) {
            look.error = statError == 0 ? EIO : statError;
            return look;
        }
        // A confined open that does not follow the last link gives the link.
        if (S_ISLNK(info.st_mode)) {
            look.error = ELOOP;
            return look;
        }
    }
    detail::takeTimesAsStored(info);
    look.regular = S_ISREG(info.st_mode);
    look.folder = S_ISDIR(info.st_mode);
    if (look.regular) {
        look.stamp = detail::stampOfStatus(info, true);
        times = detail::timesAgainstClock(info, true);
        look.settled = times.settled;
    }
    return look;
}

bool fileBeginsWithBytes(int fd, const void* bytes, std::size_t size) {
    const auto* expected = static_cast<const unsigned char*>(bytes);
    unsigned char chunk[1 << 16];
    std::size_t done = 0;
    while (done < size) {
        const std::size_t want = std::min<std::size_t>(sizeof chunk, size - done);
        const ssize_t got = ::pread(fd, chunk, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const std::size_t n = static_cast<std::size_t>(got);
        if (std::memcmp(chunk, expected + done, n) != 0) return false;
        done += n;
    }
    return true;
}

bool fileChangedRecently(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return true;
    detail::takeTimesAsStored(info);
    return detail::changedWithinClockTick(info, true);
}

uint64_t openFileStamp(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    detail::takeTimesAsStored(info);
    return detail::stampOfStatus(info, true);
}

namespace {

std::function<void(const std::string&)>& wholeReadHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

std::function<void(const std::string&)>& keptOpenReadHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

}  // namespace

void setWholeReadHook(std::function<void(const std::string& path)> hook) { wholeReadHook() = std::move(hook); }

void wholeReadDone(const std::string& path) {
    if (const auto& hook = wholeReadHook()) hook(path);
}

namespace {

std::function<void(const std::string&)>& wholeReadOpeningHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

std::function<void(const std::string&)>& wholeReadFailedHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

}  // namespace

void setWholeReadOpeningHook(std::function<void(const std::string& path)> hook) {
    wholeReadOpeningHook() = std::move(hook);
}

void wholeReadOpening(const std::string& path) {
    if (const auto& hook = wholeReadOpeningHook()) hook(path);
}

void setWholeReadFailedHook(std::function<void(const std::string& path)> hook) {
    wholeReadFailedHook() = std::move(hook);
}

void wholeReadFailed(const std::string& path) {
    if (const auto& hook = wholeReadFailedHook()) hook(path);
}

void setKeptOpenReadHook(std::function<void(const std::string& path)> hook) { keptOpenReadHook() = std::move(hook); }

void keptOpenReadDone(const std::string& path) {
    if (const auto& hook = keptOpenReadHook()) hook(path);
}

namespace {

std::function<void(const std::string&)>& folderListHook() {
    static BuiltOnce<std::function<void(const std::string&)>> hook;
    return hook.get([] { return std::function<void(const std::string&)>(); });
}

}  // namespace

void setFolderListHook(std::function<void(const std::string& folder)> hook) { folderListHook() = std::move(hook); }

int listFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    if (const auto& hook = folderListHook()) hook(folder);
    std::string opened = folder.empty() ? std::string(".") : folder;
    // "a/b/" names the folder "a/b": a held folder is reached by its names.
    while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
    const int fd = openForReading(opened, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (fd < 0) return errno == 0 ? EIO : errno;
    // Closed however the listing ends: a name that finds no room throws.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(fd), ::closedir);
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return error == 0 ? EIO : error;
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(listing.get());
        if (!entry) return errno;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

std::vector<std::string> namesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    const int error = listFolder(folder, names);
    if (error != 0 && !names.empty())
        throw std::filesystem::filesystem_error("cannot list the folder", std::filesystem::path(folder),
                                                std::error_code(error, std::generic_category()));
    return names;
}

std::string nameShownAs(const std::string& folder, const std::string& shown) {
    // Only a name that is not UTF-8 is shown otherwise, and always with an
    // escaped byte: any other text is looked up without a listing.
    if (shown.find("\\x") == std::string::npos) return std::string();
    std::vector<std::string> names;
    listFolder(folder, names);
    for (const std::string& name : names) {
        // Every path text takes a backslash for a separator: a name holding
        // one is read as another path ("..\\" the folder above), never as
        // this entry, so it is no name a listing offers.
        if (name.find('\\') != std::string::npos) continue;
        if (shownName(name) == shown) return name;
    }
    return std::string();
}

}  // namespace quorvane
