#include "writer_mark.h"

#include "quorvane/foundation/standard_streams.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

// What names this machine and its boot, read once as the library loads
// (before any thread of the host can fork) and without an allocation.
struct ThisMachine {
    // A hash of the machine's id and host name, 16 hex digits; "0" when the
    // machine has no id, and a note of it is never taken for one from
    // before a restart.
    char machine[17] = "0";
    char boot[33] = {};  // the kernel's boot id, its hex digits
    unsigned long long pidNamespace = 0;
    bool known = false;
};

// Up to `size` - 1 bytes of a small regular file (the kernel's files under
// /proc are), zero-ended; the count, or -1 with errno set. A pipe or device
// put at the name is refused, never waited on. Opened above the standard
// streams: one the caller closed would otherwise take the file for the
// moment of the read, and what another thread prints to it meanwhile.
long readSmall(const char* path, char* out, std::size_t size) {
    const int fd = openAboveStandardStreams([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    std::size_t got = 0;
    while (got + 1 < size) {
        const ssize_t r = ::read(fd, out + got, size - 1 - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    out[got] = '\0';
    return static_cast<long>(got);
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The hex digits of `text` into `out` (room for `size` - 1), lower case.
std::size_t hexDigits(const char* text, char* out, std::size_t size) {
    std::size_t n = 0;
    for (const char* c = text; *c != '\0' && n + 1 < size; ++c) {
        if (!isHex(*c)) continue;
        out[n++] = static_cast<char>(*c >= 'A' && *c <= 'F' ? *c - 'A' + 'a' : *c);
    }
    out[n] = '\0';
    return n;
}

ThisMachine readThisMachine() {
    ThisMachine m;
    char text[256];
    if (readSmall("/proc/sys/kernel/random/boot_id", text, sizeof text) <= 0 ||
        hexDigits(text, m.boot, sizeof m.boot) != 32)
        return m;
    struct stat ns;
    if (::stat("/proc/self/ns/pid", &ns) != 0) return m;
    m.pidNamespace = static_cast<unsigned long long>(ns.st_ino);
    char id[64];
    if ((readSmall("/etc/machine-id", text, sizeof text) > 0 ||
         readSmall("/var/lib/dbus/machine-id", text, sizeof text) > 0) &&
        hexDigits(text, id, sizeof id) >= 16) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
        // FNV-1a over the id and the host name: a cloned machine's copied
        // id alone would name two machines alike.
        uint64_t hash = 1469598103934665603ull;
        for (const char* part : {static_cast<const char*>(id), "/", static_cast<const char*>(host)})
            for (const char* c = part; *c != '\0'; ++c)
                hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
        std::snprintf(m.machine, sizeof m.machine, "%016llx", static_cast<unsigned long long>(hash | 1));
    }
    m.known = true;
    return m;
}

const ThisMachine& thisMachine() {
    // Made as the library loads (gMachineRead, below), where nothing may
    // allocate: its guard is never taken again after.
    static const ThisMachine machine = readThisMachine();
    return machine;
}

const bool gMachineRead = (thisMachine(), true);

enum class Process { Running, Gone, Unknown };

// Whether process `pid` started at `start` (clock ticks after boot) runs.
Process processState(unsigned long long pid, unsigned long long start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%llu/stat", pid);
    char text[1024];
    if (readSmall(path, text, sizeof text) < 0)
        return errno == ENOENT || errno == ESRCH ? Process::Gone : Process::Unknown;
    // The name in parentheses may hold anything: the fields follow the last ')'.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) return Process::Unknown;
    char state = 0;
    unsigned long long started = 0;
    // Fields 3 (the state) and 22 (the start).
    if (std::sscanf(at + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu", &state,
                    &started) != 2)
        return Process::Unknown;
    if (state == 'Z' || state == 'X' || started != start) return Process::Gone;
    return Process::Running;
}

bool thisStart(unsigned long long& start) {
    char text[1024];
    if (readSmall("/proc/self/stat", text, sizeof text) <= 0) return false;
    const char* at = std::strrchr(text, ')');
    return at != nullptr &&
           std::sscanf(at + 1, " %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                       &start) == 1;
}

struct Mark {
    char machine[17] = {};
    char boot[33] = {};
    unsigned long long pidNamespace = 0, pid = 0, start = 0;
};

bool readMark(const std::string& text, Mark& mark) {
    char machine[64], boot[64];
    char end = 0;
    if (text.size() >= kWriterMarkBytes ||
        std::sscanf(text.c_str(), "%63[0-9a-f]-%63[0-9a-f]-%llu-%llu-%llu%c", machine, boot, &mark.pidNamespace,
                    &mark.pid, &mark.start, &end) != 5 ||
        std::strlen(machine) >= sizeof mark.machine || std::strlen(boot) != 32 || mark.pid == 0)
        return false;
    std::memcpy(mark.machine, machine, std::strlen(machine) + 1);
    std::memcpy(mark.boot, boot, sizeof mark.boot);
    return true;
}

}  // namespace

bool thisWritersMark(char* out) noexcept {
    const ThisMachine& m = thisMachine();
    unsigned long long start = 0;
    if (!m.known || !thisStart(start)) return false;
    const int n = std::snprintf(out, kWriterMarkBytes, "%s-%s-%llu-%llu-%llu", m.machine, m.boot, m.pidNamespace,
                                static_cast<unsigned long long>(::getpid()), start);
    return n > 0 && static_cast<std::size_t>(n) < kWriterMarkBytes;
}

WriterLife lifeOfWriter(const std::string& text) noexcept {
    const ThisMachine& m = thisMachine();
    Mark mark;
    if (!m.known || !readMark(text, mark)) return WriterLife::Unknown;
    if (std::strcmp(mark.boot, m.boot) != 0) {
        // Every process of a machine ends when it starts again.
        const bool thisMachineBefore = std::strcmp(m.machine, "0") != 0 && std::strcmp(mark.machine, m.machine) == 0;
        return thisMachineBefore ? WriterLife::Gone : WriterLife::Unknown;
    }
    if (mark.pidNamespace != m.pidNamespace) return WriterLife::Unknown;
    switch (processState(mark.pid, mark.start)) {
        case Process::Running:
            return WriterLife::Alive;
        case Process::Gone:
            return WriterLife::Gone;
        default:
            return WriterLife::Unknown;
    }
}

uint64_t writerMarkHash(const char* mark) noexcept {
    uint64_t hash = 1469598103934665603ull;
    for (const char* c = mark; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    return hash;
}

}  // namespace quorvane::detail
