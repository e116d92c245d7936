#pragma once

// Surroundings for the tests of writers that keep side files: a small file
// system of its own, the side files a writer has made in a folder, and a
// bound on open files that makes the next side file fail. Header only,
// for tests.

#include <quorvane/foundation/exclusive_file.h>

#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quorvane::testing {

// A tmpfs of `bytes` mounted at `folder` for the test's length (as root, or
// where the process may mount); `why` says what stopped it otherwise, for
// the test's skip message.
class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string why_;
};

// The side files standing in `folder`, in the order they were made.
inline std::vector<std::filesystem::path> sideFilesIn(const std::filesystem::path& folder) {
    std::vector<std::pair<uint64_t, std::filesystem::path>> found;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!isSideFileName(name)) continue;
        // ".qv<mark>-<n>.side": n counts this process's own names.
        found.emplace_back(std::strtoull(name.c_str() + name.rfind('-') + 1, nullptr, 10), e.path());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::filesystem::path> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

// Open files bounded to those open now and `more`, for the test's length.
class OpenFileLimit {
public:
    explicit OpenFileLimit(int more) {
        ::getrlimit(RLIMIT_NOFILE, &old_);
        std::size_t open = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/self/fd");
             it != std::filesystem::directory_iterator(); ++it)
            ++open;
        // The listing's own descriptor is closed again.
        rlimit bound = old_;
        bound.rlim_cur = static_cast<rlim_t>(open - 1 + static_cast<std::size_t>(more));
        ::setrlimit(RLIMIT_NOFILE, &bound);
    }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;

private:
    rlimit old_{};
};

}  // namespace quorvane::testing
