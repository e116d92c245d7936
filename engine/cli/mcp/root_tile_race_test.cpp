// UDIM tiles under the server's held folders while another process swaps
// the tiles' folder for a link to a folder outside and back: the tiles are
// listed, stamped, looked at and read through the held folders only, so
// nothing outside is ever opened or listed, and a tile is either read from
// inside or reported unreadable, never taken for missing without a word.

#include "cli_test_support.h"
#include "root_files.h"

#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A child that exchanges the two names, again and again, for at most
// `seconds`: the link stands a short while each time. Only system calls
// after the fork; -1 when the file system cannot exchange in one step.
pid_t startSwapping(const fs::path& a, const fs::path& b, int seconds) {
#if defined(SYS_renameat2)
    const auto exchange = [&a, &b] { return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), 2u); };
    if (exchange() != 0 || exchange() != 0) return -1;
    const pid_t child = ::fork();
    if (child != 0) return child;
    struct timespec start {
    }, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const struct timespec stands = {0, 20000}, between = {0, 100000};
    for (;;) {
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds) ::_exit(0);
        exchange();
        ::nanosleep(&stands, nullptr);
        exchange();
        ::nanosleep(&between, nullptr);
    }
#else
    (void)a;
    (void)b;
    (void)seconds;
    return -1;
#endif
}

// Every open or read of the folder itself or of a file in it, as names.
class WatchedFolder {
public:
    explicit WatchedFolder(const fs::path& folder) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~WatchedFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    std::vector<std::string> events() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string("(the folder)");
                seen.push_back(((event->mask & IN_OPEN) ? "opened " : "read ") + name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

private:
    int fd_ = -1;
};

class TilesUnderARace : public testing::CliScratch {};

TEST_F(TilesUnderARace, TilesAreReadFromInsideOrReportedNeverTakenFromOutside) {
    const fs::path root = folder_ / "root", outside = folder_ / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    // Inside: two bright tiles. Outside: the same names dark, and one more.
    for (const int tile : {1001, 1002})
        writePngFile((root / "sub" / ("t." + std::to_string(tile) + ".png")).string(), 4, 4, 1,
                     std::vector<uint8_t>(16, 255));
    for (const int tile : {1001, 1002, 1003})
        writePngFile((outside / ("t." + std::to_string(tile) + ".png")).string(), 4, 4, 1,
                     std::vector<uint8_t>(16, 40));
    fs::create_directory_symlink(outside, root / "swap");
    const std::string pattern = (root / "sub" / "t.<UDIM>.png").string();

    HeldFolders folders;
    folders.add(root.string());
    const ReadsThroughFolders reads(folders);
    // Before the race: the two tiles inside, bright.
    releaseProcessCaches();
    const std::array<bool, Texture::kTileCount> calm = udimTiles(pattern);
    ASSERT_TRUE(calm[0] && calm[1] && !calm[2]);
    ASSERT_EQ(loadTexture(pattern)->sample(0.5f, 0.5f).r, 1.0f);

    WatchedFolder watched(outside);
    ASSERT_TRUE(watched.watching());
    const pid_t swapper = startSwapping(root / "sub", root / "swap", 20);
    if (swapper < 0) GTEST_SKIP() << "this file system cannot exchange two names in one step";

    int rounds = 0, whole = 0, reported = 0;
    // The kernel's walk below the root, and the walk name by name that
    // kernels without it get.
    for (const bool kernelWalk : {true, false}) {
        detail::setKernelWalk(kernelWalk);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < 3s) {
            ++rounds;
            releaseProcessCaches();
            const std::array<bool, Texture::kTileCount> tiles = udimTiles(pattern);
            EXPECT_TRUE(tiles[0] && tiles[1]) << "a tile inside was taken for missing";
            contentStamp(pattern);
            std::shared_ptr<const Texture> texture;
            try {
                texture = loadTexture(pattern);
            } catch (const TextureError& refused) {
                // Every tile refused at once: the set is refused, by name.
                EXPECT_NE(std::string(refused.what()).find(pattern), std::string::npos) << refused.what();
                ++reported;
                continue;
            }
            bool allRead = true;
            for (const float u : {0.5f, 1.5f}) {
                const float r = texture->sample(u, 0.5f).r;
                if (r == 1.0f) continue;
                allRead = false;
                // Not read: then it says why, and never reads as outside.
                EXPECT_NE(r, 40.0f / 255.0f) << "a tile was read from outside";
                EXPECT_NE(texture->error(), "") << "tile at u " << u << " silently missing (" << r << ")";
            }
            whole += allRead;
            reported += !allRead;
        }
    }
    detail::setKernelWalk(true);
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);

    const std::vector<std::string> events = watched.events();
    EXPECT_TRUE(events.empty()) << events.size() << " opens and reads outside, the first: " << events.front();
    // The race was run, not dodged: the tiles came through whole now and then.
    EXPECT_GT(whole, 0) << "in " << rounds << " rounds";
    RecordProperty("rounds", rounds);
    RecordProperty("reported", reported);
}

}  // namespace
}  // namespace quorvane::cli
