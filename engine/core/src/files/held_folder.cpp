#include "quorvane/foundation/held_folder.h"
#include "quorvane/foundation/path_nul.h"
#include "quorvane/foundation/standard_streams.h"

#include <atomic>
#include <map>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace quorvane {
namespace {

#ifdef O_PATH
// A folder is only passed through: no read permission is needed to hold it.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

int closeKeepingErrno(int fd) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

// The descriptor when it is a folder; closed otherwise, with ELOOP for a
// link (an O_PATH open that does not follow it gives the link itself) and
// ENOTDIR for anything else.
int folderOnly(int fd) {
    if (fd < 0) return fd;
    struct stat info;
    if (::fstat(fd, &info) != 0) return closeKeepingErrno(fd);
    if (!S_ISDIR(info.st_mode)) {
        ::close(fd);
        errno = S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR;
        return -1;
    }
    return fd;
}

// A refused folder open says ELOOP when the name is a link, whichever way
// the kernel worded it.
int linkSaysLoop(int at, const char* name) {
    struct stat info;
    if (errno == ENOTDIR && ::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        errno = ELOOP;
    return -1;
}

int openNoInterrupt(int at, const char* name, int flags, mode_t mode = 0) {
    for (;;) {
        const int fd = openAboveStandardStreams([&] { return ::openat(at, name, flags, mode); });
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// The plain names of the path; false (errno EINVAL) when a component could
// step out of the folder or start from elsewhere.
bool plainNames(const std::filesystem::path& relative, std::vector<std::string>& names) {
    if (relative.has_root_path()) {
        errno = EINVAL;
        return false;
    }
    for (const std::filesystem::path& part : relative) {
        const std::string name = part.native();
        if (name == ".") continue;
        if (name.empty() || name == "..") {
            errno = EINVAL;
            return false;
        }
        names.push_back(name);
    }
    return true;
}

int walkFolders(int at, const std::vector<std::string>& names, std::size_t count, bool create);

// Whether `fd` is still the folder the first `count` names reach from `base`
// now: one moved away while the walk held it (out of the base's tree, say)
// is not, nor one that another took the place of.
bool stillReached(int base, int fd, const std::vector<std::string>& names, std::size_t count) {
    const int again = walkFolders(base, names, count, false);
    if (again < 0) return false;
    struct stat reached, held;
    const bool same = ::fstat(again, &reached) == 0 && ::fstat(fd, &held) == 0 && reached.st_dev == held.st_dev &&
                      reached.st_ino == held.st_ino;
    ::close(again);
    return same;
}

// Folder `depth` of a walk from `base`, made first when asked and missing.
// A folder is made only in one still reached from the base by its names,
// so none is made where a folder of the way was moved to meanwhile.
int folderStep(int base, int at, const std::vector<std::string>& names, std::size_t depth, bool create) {
    const std::string& name = names[depth];
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = folderOnly(openNoInterrupt(at, name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (fd >= 0) return fd;
        if (errno != ENOENT || !create) return linkSaysLoop(at, name.c_str());
        if (!stillReached(base, at, names, depth)) {
            errno = ELOOP;
            return -1;
        }
        // Made by someone else meanwhile is as good: the open decides.
        if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
    }
    errno = ENOENT;
    return -1;
}

// The folder the names lead to from `at` (a new descriptor), or -1. One
// walk that may make folders ends where the names still lead (ELOOP else).
int walkFolders(int at, const std::vector<std::string>& names, std::size_t count, bool create) {
    int current = ::fcntl(at, F_DUPFD_CLOEXEC, kFirstOwnDescriptor);
    for (std::size_t i = 0; i < count && current >= 0; ++i) {
        const int next = folderStep(at, current, names, i, create);
        closeKeepingErrno(current);
        current = next;
    }
    if (create && current >= 0 && !stillReached(at, current, names, count)) {
        ::close(current);
        errno = ELOOP;
        return -1;
    }
    return current;
}

#if defined(__linux__) && defined(SYS_openat2) && __has_include(<linux/openat2.h>)
// The kernel's own walk below a folder, refusing every link and every way
// out in one step; -2 when this kernel (or a sandbox) does not offer it.
std::atomic<bool> noOpenat2{false};
std::atomic<bool> kernelWalk{true};

int openat2Below(int at, const std::string& relative, int flags) {
    if (!kernelWalk.load(std::memory_order_relaxed) || noOpenat2.load(std::memory_order_relaxed)) return -2;
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const int fd = openAboveStandardStreams(
            [&] { return static_cast<int>(::syscall(SYS_openat2, at, relative.c_str(), &how, sizeof how)); });
        if (fd >= 0) return fd;
        if (errno == EINTR) continue;
        if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
            noOpenat2.store(true, std::memory_order_relaxed);
            return -2;
        }
        // A rename elsewhere during the walk: the walk by hand decides.
        if (errno == EAGAIN || errno == EINVAL) return -2;
        return -1;
    }
}
#else
std::atomic<bool> kernelWalk{true};
int openat2Below(int, const std::string&, int) { return -2; }
#endif

std::mutex gOpenerMutex;
std::shared_ptr<const ReadOpener> gOpener;
// The scopes' openers, oldest first, each under its scope's token.
std::vector<std::pair<uint64_t, std::shared_ptr<const ReadOpener>>> gScopedOpeners;
uint64_t gNextScopeToken = 1;

// Across fork() (this library sits below the engine's own fork handling):
// every read of the process takes the lock, so a fork would often find it
// held by another thread, and the child would wait at its first read for a
// thread it does not have. The forking thread takes it first; the child
// keeps the openers (its reads stay confined as the parent's were) and
// builds the lock afresh, since it names the parent's thread. The lock is a
// leaf, held only over the pointers.
// The texts anchors are shown by, by descriptor (AnchorShownAs), made at
// the first; never destroyed: a folder may be let go while the process
// exits. Its lock is a leaf too, held only over the map, and crosses fork()
// as the openers' does.
std::mutex gShownMutex;
std::map<int, std::string>* gShownAnchors = nullptr;

void lockOpenersBeforeFork() {
    gOpenerMutex.lock();
    gShownMutex.lock();
}
void unlockOpenersInParent() {
    gShownMutex.unlock();
    gOpenerMutex.unlock();
}
void remakeOpenersLockInChild() {
    new (&gOpenerMutex) std::mutex();
    new (&gShownMutex) std::mutex();
}
const int gOpenersKept = pthread_atfork(lockOpenersBeforeFork, unlockOpenersInParent, remakeOpenersLockInChild);

}  // namespace

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

HeldFolder HeldFolder::open(const std::filesystem::path& folder) {
    return HeldFolder(folderOnly(openNoInterrupt(AT_FDCWD, folder.c_str(), kFolderFlags)));
}

HeldFolder HeldFolder::folderBelow(const std::filesystem::path& relative, bool create) const {
    std::vector<std::string> names;
    if (fd_ < 0) {
        errno = EBADF;
        return HeldFolder();
    }
    if (!plainNames(relative, names)) return HeldFolder();
    return HeldFolder(walkFolders(fd_, names, names.size(), create));
}

int HeldFolder::openBelow(const std::filesystem::path& relative, int flags) const {
    std::vector<std::string> names;
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (!plainNames(relative, names)) return -1;
    flags |= O_CLOEXEC;
    if (names.empty()) return openNoInterrupt(fd_, ".", flags);
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : "/") + name;
    const int direct = openat2Below(fd_, joined, flags);
    if (direct != -2) return direct;
    const int parent = walkFolders(fd_, names, names.size() - 1, false);
    if (parent < 0) return -1;
    const int fd = openNoInterrupt(parent, names.back().c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0) return closeKeepingErrno(parent);
    ::close(parent);
    return fd;
}

std::filesystem::path HeldFolder::anchoredPath() const {
    if (fd_ < 0) return std::filesystem::path();
#ifdef __linux__
    // Spelled through the process's root: the same folder, by a text a
    // user's own "/proc/self/fd/7" (a node's name, a path given) is not, so
    // anchorsShown rewrites only the anchors made here.
    return std::filesystem::path("/proc/self/root/proc/self/fd") / std::to_string(fd_);
#else
    return std::filesystem::path("/dev/fd") / std::to_string(fd_);
#endif
}

bool HeldFolder::anchorReaches() const {
    if (fd_ < 0) return false;
    struct stat held, anchored;
    return ::fstat(fd_, &held) == 0 && ::stat(anchoredPath().c_str(), &anchored) == 0 &&
           held.st_dev == anchored.st_dev && held.st_ino == anchored.st_ino;
}

namespace {

#ifdef __linux__
constexpr std::string_view kAnchorPrefix = "/proc/self/root/proc/self/fd/";
#else
constexpr std::string_view kAnchorPrefix = "/dev/fd/";
#endif

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int anchoredDescriptor(const std::string& path, std::string* below) {
    if (path.compare(0, kAnchorPrefix.size(), kAnchorPrefix) != 0) return -1;
    std::size_t end = kAnchorPrefix.size();
    long fd = 0;
    while (end < path.size() && isDigit(path[end]) && fd < 1000000000L) fd = fd * 10 + (path[end++] - '0');
    if (end == kAnchorPrefix.size() || fd >= 1000000000L) return -1;
    if (end < path.size() && path[end] != '/') return -1;
    if (below) {
        std::size_t rest = end;
        while (rest < path.size() && path[rest] == '/') ++rest;
        *below = path.substr(rest);
    }
    return static_cast<int>(fd);
}

namespace {

// No path text starts so: a key of a folder's identity never equals a path.
std::string identityKey(const struct stat& folder, const std::string& name) {
    return "//held/" + std::to_string(static_cast<uint64_t>(folder.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(folder.st_ino)) + "/" + name;
}

}  // namespace

std::string heldPathIdentity(const std::string& path) {
    if (path.empty() || holdsNul(path)) return path;
    const std::filesystem::path given(path);
    const std::filesystem::path parent = given.has_parent_path() ? given.parent_path() : std::filesystem::path(".");
    const std::string name = given.filename().string();
    struct stat info;
    if (name.empty() || name == "." || name == ".." || ::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return path;
    return identityKey(info, name);
}

std::string heldPathIdentity(const HeldFolder& folder, const std::string& name) {
    struct stat info;
    if (!folder.isOpen() || ::fstat(folder.descriptor(), &info) != 0) return std::string();
    return identityKey(info, name);
}

namespace {

std::string anchorShown(int fd) {
    const std::lock_guard<std::mutex> lock(gShownMutex);
    if (!gShownAnchors) return std::string();
    const auto found = gShownAnchors->find(fd);
    return found == gShownAnchors->end() ? std::string() : found->second;
}

}  // namespace

bool shownAnchor(int fd) { return fd >= 0 && !anchorShown(fd).empty(); }

AnchorShownAs::AnchorShownAs(const HeldFolder& folder, const std::string& shown) : fd_(folder.descriptor()) {
    if (fd_ < 0 || shown.empty()) {
        fd_ = -1;
        return;
    }
    // A folder named through another held one (a referenced groom's) is
    // shown by what that one is shown by.
    std::string text = anchorsShown(shown);
    const std::lock_guard<std::mutex> lock(gShownMutex);
    if (!gShownAnchors) gShownAnchors = new std::map<int, std::string>();
    (*gShownAnchors)[fd_] = std::move(text);
}

AnchorShownAs::~AnchorShownAs() {
    if (fd_ < 0) return;
    const std::lock_guard<std::mutex> lock(gShownMutex);
    if (gShownAnchors) gShownAnchors->erase(fd_);
}

bool holdsAnchor(const char* message) noexcept {
    return message && std::strstr(message, kAnchorPrefix.data()) != nullptr;
}

std::string anchorsShown(std::string message) {
    for (std::size_t at = message.find(kAnchorPrefix); at != std::string::npos; at = message.find(kAnchorPrefix, at)) {
        std::size_t end = at + kAnchorPrefix.size();
        long fd = 0;
        while (end < message.size() && isDigit(message[end]) && fd < 1000000000L) fd = fd * 10 + (message[end++] - '0');
        if (end == at + kAnchorPrefix.size() || (end < message.size() && isDigit(message[end]))) {
            at = end;
            continue;
        }
        const std::string shown = anchorShown(static_cast<int>(fd));
        if (shown.empty()) {
            at = end;
            continue;
        }
        message.replace(at, end - at, shown);
        at += shown.size();
    }
    return message;
}

int openForReading(const std::string& path, int flags) {
    // The system reads a name only up to a NUL: the file opened would be
    // another one, whose name the path merely begins with.
    if (holdsNul(path)) {
        errno = EINVAL;
        return -1;
    }
    std::shared_ptr<const ReadOpener> opener;
    {
        const std::lock_guard<std::mutex> lock(gOpenerMutex);
        opener = gScopedOpeners.empty() ? gOpener : gScopedOpeners.back().second;
    }
    if (opener) return openAboveStandardStreams([&] { return (*opener)(path, flags | O_CLOEXEC); });
    return openNoInterrupt(AT_FDCWD, path.c_str(), flags | O_CLOEXEC);
}

bool readsThroughOpener() {
    const std::lock_guard<std::mutex> lock(gOpenerMutex);
    return static_cast<bool>(gScopedOpeners.empty() ? gOpener : gScopedOpeners.back().second);
}

ReadOpener setReadOpener(ReadOpener opener) {
    std::shared_ptr<const ReadOpener> next;
    if (opener) next = std::make_shared<const ReadOpener>(std::move(opener));
    std::shared_ptr<const ReadOpener> previous;
    {
        const std::lock_guard<std::mutex> lock(gOpenerMutex);
        previous = std::exchange(gOpener, std::move(next));
    }
    return previous ? *previous : ReadOpener();
}

ReadOpenerScope::ReadOpenerScope(ReadOpener opener) {
    std::shared_ptr<const ReadOpener> held;
    if (opener) held = std::make_shared<const ReadOpener>(std::move(opener));
    const std::lock_guard<std::mutex> lock(gOpenerMutex);
    token_ = gNextScopeToken++;
    gScopedOpeners.emplace_back(token_, std::move(held));
}

ReadOpenerScope::~ReadOpenerScope() {
    std::shared_ptr<const ReadOpener> ending;  // released outside the lock
    const std::lock_guard<std::mutex> lock(gOpenerMutex);
    for (auto it = gScopedOpeners.begin(); it != gScopedOpeners.end(); ++it) {
        if (it->first != token_) continue;
        ending = std::move(it->second);
        gScopedOpeners.erase(it);
        break;
    }
}

namespace detail {
void setKernelWalk(bool on) { kernelWalk.store(on, std::memory_order_relaxed); }
}  // namespace detail

}  // namespace quorvane
