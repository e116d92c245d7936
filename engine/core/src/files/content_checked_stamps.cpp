// Stamps that a rewrite within one tick of the file system's clock cannot
// leave as they were: while a file's times may still stand for another
// version of it (ext2 and FAT-like mounts keep whole seconds, many network
// mounts too), its stamp is told by the bytes it holds, as version control
// checks an entry its clock cannot vouch for.

#include "quorvane/foundation/file_look.h"

#include "file_times.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/platform/keyed_hash.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace {

// What the bytes of each version of a file hashed to, by the version's plain
// stamp: the stamp a version was given while unsettled stays its stamp once
// its tick has passed, so that what was kept by it is not made again.
struct Hashed {
    uint64_t content = 0;
    // Hashed after the tick: no rewrite since can have kept the stamp.
    bool settled = false;
    // Hashed while the version's times lay ahead of the clock: the clock's
    // tick it was hashed in (TimesAgainstClock::aheadInTick), through which
    // the hash stands for the version; 0 for none.
    uint64_t aheadInTick = 0;
};

struct ContentMemo {
    std::mutex mutex;
    std::unordered_map<uint64_t, Hashed, platform::KeyedIdHash> entries;
    std::atomic<bool> empty{true};
};

// Versions of files written within the last few seconds: begun again when
// full, which costs each only its hash once more.
constexpr std::size_t kMostRemembered = 4096;

ContentMemo& contentMemo() {
    // In static storage, never destroyed: made as the library loads.
    alignas(ContentMemo) static unsigned char storage[sizeof(ContentMemo)];
    static ContentMemo* const memo = new (storage) ContentMemo();
    return *memo;
}

// A child forked while another thread held the lock has no such thread: the
// memo is begun afresh there, what it held left unread.
void remakeMemoInChild() { new (&contentMemo()) ContentMemo(); }

const int gMemoForgotten = (contentMemo(), pthread_atfork(nullptr, nullptr, remakeMemoInChild));

std::atomic<uint64_t> gHashesTaken{0};

uint64_t mixed(uint64_t plain, uint64_t content) {
    const uint64_t h = hashCombine(plain, content);
    return h == 0 ? 1 : h;
}

// A stamp no other look gives: for a file that changed while its bytes were
// hashed, which no cache may take for any version.
uint64_t unmatched() {
    static std::atomic<uint64_t> count{0};
    return mixed(0x5eed0f7e11ull, count.fetch_add(1) + 1);
}

// Up to `want` bytes from `at` on, fewer only at the file's end; -1 when
// the read fails.
ssize_t readFully(int fd, unsigned char* into, std::size_t want, uint64_t at) {
    std::size_t done = 0;
    while (done < want) {
        const ssize_t got = ::pread(fd, into + done, want - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// A file up to this size is hashed whole. A larger one, by blocks spread over
// it: rewriting that much takes longer than a tick of any clock, which then
// tells the rewrite by itself, and a sparse file of any size is hashed in a
// bounded time.
constexpr uint64_t kMostHashedWhole = uint64_t(1) << 30;
constexpr uint64_t kBlock = uint64_t(1) << 20;
constexpr uint64_t kBlocksOfALargeFile = 64;

// The hash of the bytes the open file holds, or none when its stamp moved
// from `plain` before or while they were read (or they cannot be read).
std::optional<uint64_t> hashOfBytes(int fd, uint64_t plain, bool withChangeTime) {
    struct stat info;
    const auto stampNow = [&]() -> uint64_t {
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
        detail::takeTimesAsStored(info);
        return detail::stampOfStatus(info, withChangeTime);
    };
    if (stampNow() != plain) return std::nullopt;
    gHashesTaken.fetch_add(1, std::memory_order_relaxed);
    const uint64_t size = static_cast<uint64_t>(info.st_size < 0 ? 0 : info.st_size);
    const bool whole = size <= kMostHashedWhole;
    const uint64_t step = whole ? kBlock : (size - kBlock) / (kBlocksOfALargeFile - 1);
    uint64_t words[kBlock / sizeof(uint64_t) / 16];
    uint64_t h = hash64(size);
    for (uint64_t block = 0; whole || block < kBlocksOfALargeFile; ++block) {
        // The last block ends with the file.
        const uint64_t from = !whole && block + 1 == kBlocksOfALargeFile ? size - kBlock : block * step;
        if (whole && from >= size) break;
        for (uint64_t at = from; at < from + kBlock;) {
            const ssize_t got = readFully(fd, reinterpret_cast<unsigned char*>(words), sizeof words, at);
            if (got < 0) return std::nullopt;
            const std::size_t n = static_cast<std::size_t>(got);
            // The last word of a file whose size is no whole number of words
            // is filled with zeros: the size is mixed in.
            const std::size_t tail = n % sizeof(uint64_t);
            if (tail != 0) std::memset(reinterpret_cast<unsigned char*>(words) + n, 0, sizeof(uint64_t) - tail);
            for (std::size_t i = 0; i < (n + sizeof(uint64_t) - 1) / sizeof(uint64_t); ++i)
                h = hashCombine(h, words[i]);
            if (n < sizeof words) break;
            at += n;
        }
    }
    if (stampNow() != plain) return std::nullopt;
    return h;
}

// The stamp a cache keeps a version by: `plain` itself for a settled version
// never hashed, else `plain` mixed with its bytes' hash (`hash` reads them
// now). A version's hash taken while unsettled is taken once more after its
// tick: a rewrite may have followed it within the tick. One whose times lie
// ahead of the clock keeps its hash through the tick it was taken in, and
// is hashed again in the next: its times may stay ahead for as long as two
// clocks disagree, and a hash at every look would read the whole file at
// each.
template <class Hash>
uint64_t checkedStamp(uint64_t plain, const detail::TimesAgainstClock& times, const Hash& hash) {
    ContentMemo& memo = contentMemo();
    if (times.settled || times.aheadInTick != 0) {
        if (memo.empty.load()) {
            if (times.settled) return plain;
        } else {
            const std::lock_guard<std::mutex> lock(memo.mutex);
            const auto found = memo.entries.find(plain);
            if (found == memo.entries.end()) {
                if (times.settled) return plain;
            } else if (times.settled ? found->second.settled : found->second.aheadInTick == times.aheadInTick) {
                return mixed(plain, found->second.content);
            }
        }
    }
    const std::optional<uint64_t> content = hash();
    if (!content) return unmatched();
    try {
        const std::lock_guard<std::mutex> lock(memo.mutex);
        if (memo.entries.size() >= kMostRemembered) memo.entries.clear();
        memo.entries[plain] = Hashed{*content, times.settled, times.settled ? 0 : times.aheadInTick};
        memo.empty.store(false);
    } catch (const std::bad_alloc&) {
        // Not remembered: the stamp is still this version's, and only changes
        // once its tick has passed.
    }
    return mixed(plain, *content);
}

}  // namespace

FileLook lookAtFileContent(const std::string& path) {
    detail::TimesAgainstClock times;
    FileLook look = detail::lookAtFileTimed(path, times);
    if (!look.regular) return look;
    const uint64_t plain = look.stamp;
    look.stamp = checkedStamp(plain, times, [&]() -> std::optional<uint64_t> {
        const int fd = openForReading(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            // A file whose bytes may not be read keeps one stamp: its read
            // says why, wherever it is made.
            const int error = errno == 0 ? EIO : errno;
            return hashCombine(0x7e11ull, static_cast<uint64_t>(error));
        }
        const std::optional<uint64_t> content = hashOfBytes(fd, plain, true);
        ::close(fd);
        return content;
    });
    return look;
}

uint64_t openFileContentStamp(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    detail::takeTimesAsStored(info);
    const uint64_t plain = detail::stampOfStatus(info, false);
    return checkedStamp(plain, detail::timesAgainstClock(info, false), [&] { return hashOfBytes(fd, plain, false); });
}

uint64_t detail::contentHashesTaken() { return gHashesTaken.load(std::memory_order_relaxed); }

}  // namespace quorvane
