#include "foundation/threads/system_memory_room.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

std::atomic<const char*> standInRoot{nullptr};

// A group's path is a few hundred bytes at most, even under systemd's
// nested slices; a longer one is passed over.
constexpr std::size_t kPathBytes = 1024;

// `head`, `middle` and `tail` one after the other in `out`; false when they
// do not fit.
bool joined(char (&out)[kPathBytes], const char* head, const char* middle, std::size_t middleLength,
            const char* tail) noexcept {
    const std::size_t a = std::strlen(head), c = std::strlen(tail);
    if (a + middleLength + c >= kPathBytes) return false;
    std::memcpy(out, head, a);
    std::memcpy(out + a, middle, middleLength);
    std::memcpy(out + a + middleLength, tail, c + 1);
    return true;
}

// The decimal number that starts at `at` (blanks before it skipped),
// saturating at UINT64_MAX; false without a digit.
bool numberAt(const char* at, uint64_t& value) noexcept {
    while (*at == ' ' || *at == '\t') ++at;
    if (*at < '0' || *at > '9') return false;
    value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) value = sizeSum(sizeProduct(value, 10), uint64_t(*at - '0'));
    return true;
}

// The number after `key` at the start of a line of a listing ("MemAvailable:
// 123 kB", "inactive_file 123"); false when no line has it.
bool fieldOf(const char* text, const char* key, uint64_t& value) noexcept {
    const std::size_t length = std::strlen(key);
    for (const char* line = text; *line;) {
        if (std::strncmp(line, key, length) == 0 && (line[length] == ':' || line[length] == ' '))
            return numberAt(line + length + 1, value);
        const char* end = std::strchr(line, '\n');
        if (!end) break;
        line = end + 1;
    }
    return false;
}

// The number a group's file holds; false for "max" (no limit), a missing or
// an unreadable file.
bool numberIn(const char* path, uint64_t& value) noexcept {
    char text[64];
    const std::size_t length = kernelRecordText(path, text, sizeof text);
    if (length == 0) return false;
    std::size_t digits = std::strspn(text, "0123456789");
    if (digits == 0) return false;
    for (std::size_t i = digits; i < length; ++i)
        if (text[i] != '\n' && text[i] != ' ') return false;
    return numberAt(text, value);
}

struct GroupFiles {
    const char* mount;  // under the root
    const char* limit;  // the limit's file
    const char* usage;  // the group's use, its descendants' with it
    // In memory.stat, of the group and its descendants: the file pages on
    // either list (those not yet written back among them).
    const char* active;
    const char* inactive;
};

constexpr GroupFiles kVersion2{"/sys/fs/cgroup", "/memory.max", "/memory.current", "active_file", "inactive_file"};
constexpr GroupFiles kVersion1{"/sys/fs/cgroup/memory", "/memory.limit_in_bytes", "/memory.usage_in_bytes",
                               "total_active_file", "total_inactive_file"};

// What of a group's use the kernel takes back before it would end a process
// of the group: its file pages, active as well as inactive (a file read
// twice is active, and still given up at once), as MemAvailable counts the
// machine's page cache. Pages still to be written back are room too: the
// group's reclaim writes them and waits for them before its memory killer
// is called, so an export just written leaves its group the room a plain
// allocation finds. Shared memory is on the anonymous lists, never here.
uint64_t filePages(const char* stat, const GroupFiles& files) noexcept {
    uint64_t active = 0, inactive = 0;
    if (!fieldOf(stat, files.active, active)) active = 0;
    if (!fieldOf(stat, files.inactive, inactive)) inactive = 0;
    return sizeSum(active, inactive);
}

// Every group from the process's own up to the mount's root, each limit
// measured against that group's use. A group the mount does not show (a
// container that sees its own group as the root) is passed over; the root
// is read in every case.
// `limited`, when given, is the path of the outermost group with a limit
// (its version's mount before it), the one its processes share.
void measureGroups(const char* root, const GroupFiles& files, const char* path, std::size_t pathLength,
                   SystemRoom& room, char (*limited)[kPathBytes] = nullptr) noexcept {
    char base[kPathBytes];
    if (!joined(base, root, files.mount, std::strlen(files.mount), "")) return;
    while (pathLength > 0 && path[pathLength - 1] == '/') --pathLength;
    for (;;) {
        char file[kPathBytes];
        uint64_t limit = 0;
        if (joined(file, base, path, pathLength, files.limit) && numberIn(file, limit)) {
            uint64_t usage = 0;
            if (!joined(file, base, path, pathLength, files.usage) || !numberIn(file, usage)) usage = 0;
            char stat[8192];
            if (joined(file, base, path, pathLength, "/memory.stat") && kernelRecordText(file, stat, sizeof stat) != 0)
                usage -= std::min(usage, filePages(stat, files));
            room.group = std::min(room.group, limit > usage ? limit - usage : 0);
            room.groupLimit = std::min(room.groupLimit, limit);
            // cgroup v1 writes "no limit" as the largest count of pages it
            // holds (9223372036854771712 with 4 KB pages): no group shares it.
            constexpr uint64_t kNoLimit = uint64_t(1) << 62;
            if (limited && limit < kNoLimit) (void)joined(*limited, files.mount, path, pathLength, "");
        }
        if (pathLength == 0) return;
        while (pathLength > 0 && path[pathLength - 1] != '/') --pathLength;
        while (pathLength > 0 && path[pathLength - 1] == '/') --pathLength;
    }
}

// The groups /proc/self/cgroup names: "0::<path>" for cgroup v2, and
// "<id>:<controllers>:<path>" with "memory" among the controllers for v1.
void measureGroupsOf(const char* root, SystemRoom& room, char (*limited)[kPathBytes] = nullptr) noexcept {
    char list[kPathBytes], text[4096];
    if (!joined(list, root, "/proc/self/cgroup", 17, "") || kernelRecordText(list, text, sizeof text) == 0) return;
    for (char* line = text; *line;) {
        char* end = std::strchr(line, '\n');
        if (end) *end = '\0';
        char* first = std::strchr(line, ':');
        char* second = first ? std::strchr(first + 1, ':') : nullptr;
        if (second && second[1] == '/') {
            const char* path = second + 1;
            const std::size_t controllers = static_cast<std::size_t>(second - first - 1);
            if (controllers == 0 && first - line == 1 && line[0] == '0') {
                measureGroups(root, kVersion2, path, std::strlen(path), room, limited);
            } else {
                for (const char* c = first + 1; c < second;) {
                    const char* comma = std::find(c, static_cast<const char*>(second), ',');
                    if (comma - c == 6 && std::strncmp(c, "memory", 6) == 0)
                        measureGroups(root, kVersion1, path, std::strlen(path), room, limited);
                    c = comma + 1;
                }
            }
        }
        if (!end) break;
        line = end + 1;
    }
}

// MemAvailable and SwapFree; UINT64_MAX when unread (a kernel before 3.14
// has no MemAvailable).
uint64_t machineRoom(const char* root) noexcept {
    char path[kPathBytes], text[4096];
    uint64_t available = 0, swapFree = 0;
    if (!joined(path, root, "/proc/meminfo", 13, "") || kernelRecordText(path, text, sizeof text) == 0 ||
        !fieldOf(text, "MemAvailable", available))
        return UINT64_MAX;
    if (!fieldOf(text, "SwapFree", swapFree)) swapFree = 0;
    return sizeSum(sizeProduct(available, 1024), sizeProduct(swapFree, 1024));
}

}  // namespace

namespace {

// One descriptor kept from the start for the records' reading: a process
// that has used up its descriptors (a host holding thousands of files, a
// leak) could otherwise read no room at all, and a block the group cannot
// hold would be granted and ended by the kernel.
// A file of its own (an anonymous one; /dev/null where the system makes
// none), so that a spare the host closed and gave to a file of its own (a
// daemon's start, a sandbox's) is told from this one and never closed.
int openSpare() noexcept {
    const int own = openAboveStandardStreams([] { return ::memfd_create("quorvane-spare", MFD_CLOEXEC); });
    if (own >= 0) return own;
    return openAboveStandardStreams([] { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); });
}

// The spare's number and the low half of its file's inode in one word, read
// and changed at once: the number -1 where none is kept.
constexpr uint64_t kNoSpare = 0xFFFFFFFFull;

int spareNumber(uint64_t spare) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(spare)); }

uint64_t keptSpare(int fd) noexcept {
    if (fd < 0) return kNoSpare;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return kNoSpare;
    }
    return (uint64_t(static_cast<uint32_t>(status.st_ino)) << 32) | static_cast<uint32_t>(fd);
}

// Whether the spare's number still holds the spare's file.
bool spareIsOurs(uint64_t spare) noexcept {
    struct stat status {};
    return ::fstat(spareNumber(spare), &status) == 0 &&
           static_cast<uint32_t>(status.st_ino) == static_cast<uint32_t>(spare >> 32);
}

std::atomic<uint64_t> spareDescriptor{keptSpare(openSpare())};

int openRecord(const char* path) noexcept {
    // Not blocking at the open: a pipe left at the name answers nothing
    // rather than waiting for a writer.
    const auto open = [&] { return openAboveStandardStreams([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }); };
    int fd = open();
    if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
    // The spare's number is given to the record, and taken again after.
    // A number the host took over is its file's now: not closed.
    const uint64_t spare = spareDescriptor.exchange(kNoSpare);
    if (spareNumber(spare) < 0 || !spareIsOurs(spare)) return fd;
    ::close(spareNumber(spare));
    fd = open();
    return fd;
}

void keepSpare() noexcept {
    if (spareNumber(spareDescriptor.load(std::memory_order_relaxed)) >= 0) return;
    const uint64_t spare = keptSpare(openSpare());
    uint64_t expected = kNoSpare;
    if (spareNumber(spare) >= 0 && !spareDescriptor.compare_exchange_strong(expected, spare))
        ::close(spareNumber(spare));
}

// The kernel's records, read at every large block, are kept open and read
// again from their start: the kernel makes their text afresh at each read
// from offset 0, and an open, a check of the standard streams and a close
// for each of a dozen records cost a block more than its pages. Only the
// kernel's own (/proc and /sys), whose files are not replaced under their
// names; a test's stand-ins are opened at each reading. A forked child
// opens its own (/proc/self is the process that opened it), and a record
// whose descriptor the host closed or reused is opened again.
constexpr int kKeptRecords = 24;

struct KeptRecord {
    int fd;
    dev_t device;
    ino_t inode;
    char path[kPathBytes];
};

KeptRecord keptRecords[kKeptRecords];
// Taken alone, never with another lock awaited under it; begun afresh in a
// forked child, whose copies of the descriptors it closes.
std::mutex keptMutex;
pid_t keptOwner = 0;

void forgetKeptRecords() noexcept {
    for (KeptRecord& kept : keptRecords) {
        if (kept.path[0] != '\0' && kept.fd >= 0) ::close(kept.fd);
        kept.fd = -1;
        kept.path[0] = '\0';
    }
}

struct KeptAcrossFork {
    KeptAcrossFork() {
        detail::forgetInForkedChild(
            [](void*) {
                remakeInPlace(keptMutex);
                forgetKeptRecords();
                keptOwner = 0;
            },
            nullptr);
    }
} keptAcrossFork;

bool kernelsOwn(const char* path) noexcept {
    return std::strncmp(path, "/proc/", 6) == 0 || std::strncmp(path, "/sys/", 5) == 0;
}

// The text from offset 0 of `fd`: its length, or -1 where the read failed
// (a group removed since its file was opened).
long readFromStart(int fd, char* text, std::size_t size) noexcept {
    std::size_t length = 0;
    while (length + 1 < size) {
        const ssize_t got = ::pread(fd, text + length, size - 1 - length, off_t(length));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return length == 0 ? -1 : long(length);
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    return long(length);
}

// A kept record's text: its length, or -1 where none is kept for `path`
// (or it could not be read), the record then to be opened afresh.
long keptRecordText(const char* path, char* text, std::size_t size) noexcept {
    const pid_t self = ::getpid();
    if (keptOwner != self) {
        // A child made without the fork's handlers (a raw clone) holds its
        // parent's: not this process's records.
        for (KeptRecord& kept : keptRecords) kept.path[0] = '\0';
        keptOwner = self;
    }
    for (KeptRecord& kept : keptRecords) {
        if (kept.path[0] == '\0' || std::strcmp(kept.path, path) != 0) continue;
        struct stat status {};
        if (::fstat(kept.fd, &status) != 0 || status.st_dev != kept.device || status.st_ino != kept.inode) {
            // Closed or reused by the host: no longer ours to read or close.
            kept.path[0] = '\0';
            return -1;
        }
        const long length = readFromStart(kept.fd, text, size);
        if (length < 0) {
            ::close(kept.fd);
            kept.path[0] = '\0';
        }
        return length;
    }
    return -1;
}

// Keeps `fd`, open on `path`, where a place is free; false when it is not.
bool keepRecord(const char* path, int fd, const struct stat& status) noexcept {
    const std::size_t length = std::strlen(path);
    if (length >= kPathBytes) return false;
    for (KeptRecord& kept : keptRecords) {
        if (kept.path[0] != '\0') continue;
        kept.fd = fd;
        kept.device = status.st_dev;
        kept.inode = status.st_ino;
        std::memcpy(kept.path, path, length + 1);
        return true;
    }
    return false;
}

}  // namespace

std::size_t kernelRecordText(const char* path, char* text, std::size_t size) noexcept {
    if (size == 0) return 0;
    text[0] = '\0';
    const bool keeps = kernelsOwn(path);
    std::unique_lock<std::mutex> kept(keptMutex, std::defer_lock);
    if (keeps) {
        kept.lock();
        const long length = keptRecordText(path, text, size);
        if (length >= 0) {
            text[length] = '\0';
            return static_cast<std::size_t>(length);
        }
    }
    const int fd = openRecord(path);
    if (fd < 0) {
        keepSpare();
        return 0;
    }
    // The kernel's records say they are regular files of no size: their
    // text is made as they are read.
    struct stat status {};
    long length = 0;
    bool regular = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        regular = true;
        length = readFromStart(fd, text, size);
        if (length < 0) length = 0;
    }
    // Not kept where the record took the spare's number: the spare is made
    // again in it, for the next record of a process out of descriptors.
    const bool spareKept = spareNumber(spareDescriptor.load(std::memory_order_relaxed)) >= 0;
    if (!(keeps && regular && spareKept && keepRecord(path, fd, status))) ::close(fd);
    keepSpare();
    text[length] = '\0';
    return static_cast<std::size_t>(length);
}

SystemRoom systemRoom() noexcept {
    const char* given = standInRoot.load(std::memory_order_acquire);
    const char* root = given ? given : "";
    SystemRoom room;
    room.machine = machineRoom(root);
    measureGroupsOf(root, room);
    return room;
}

const char* systemRecordsRoot() noexcept {
    const char* given = standInRoot.load(std::memory_order_acquire);
    return given ? given : "";
}

std::size_t sharedMemoryGroup(char* out, std::size_t size) noexcept {
    if (size == 0) return 0;
    out[0] = '\0';
    const char* given = standInRoot.load(std::memory_order_acquire);
    char limited[kPathBytes] = {};
    SystemRoom room;
    measureGroupsOf(given ? given : "", room, &limited);
    const std::size_t length = std::strlen(limited);
    if (length == 0 || length >= size) return 0;
    std::memcpy(out, limited, length + 1);
    return length;
}

SystemRecordsForTesting::SystemRecordsForTesting(const char* root) : previous_(standInRoot.exchange(root)) {}

SystemRecordsForTesting::~SystemRecordsForTesting() { standInRoot.store(previous_); }

}  // namespace quorvane::detail
