#pragma once
// What the peak-memory benchmarks share: a folder of the process's own for
// their files, and a child forked for each measured piece of work, whose peak
// resident set (VmHWM) is reset at its start so that what it grew by is that
// work's alone. What the parent holds is shared with the child and counts
// only where the child writes to it.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::bench {

// A folder of this process's own, so that runs side by side (other
// worktrees' included) never write over each other's files; removed at exit,
// since its files may be hundreds of megabytes.
struct ProcessFolder {
    std::filesystem::path path;
    explicit ProcessFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~ProcessFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when absent.
inline double statusBytes(const char* field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) return -1;
    char line[256];
    double bytes = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            bytes = std::strtod(line + length + 1, nullptr) * 1024.0;
            break;
        }
    }
    std::fclose(file);
    return bytes;
}

// Makes the peak resident set the present one (Linux 4.0 on).
inline bool resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    const bool good = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0) ::close(fd);
    return good;
}

// What the peak resident set grew by over the resident set while `work`
// ran; -1, and `work` not run, when the peak cannot be reset.
inline double peakGrowth(const std::function<void()>& work) {
    if (!resetPeak()) return -1;
    const double base = statusBytes("VmRSS");
    work();
    const double peak = statusBytes("VmHWM");
    return base >= 0 && peak >= 0 ? peak - base : -1;
}

// Two figures `child` sets in a child forked for it and sends back; both -1
// when the fork, the pipe or the child failed (or the child left them so).
inline std::array<double, 2> forkedFigures(const std::function<void(double (&figures)[2])>& child) {
    int ends[2];
    if (::pipe(ends) != 0) return {-1, -1};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        double figures[2] = {-1, -1};
        child(figures);
        const bool sent = ::write(ends[1], figures, sizeof figures) == sizeof figures;
        std::_Exit(sent ? 0 : 1);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return {-1, -1};
    }
    double figures[2] = {-1, -1};
    const bool got = ::read(ends[0], figures, sizeof figures) == sizeof figures;
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, -1};
    return {figures[0], figures[1]};
}

}  // namespace quorvane::bench
