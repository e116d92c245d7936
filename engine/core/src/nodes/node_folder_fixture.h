#pragma once

// Tests' own node folder: a fresh folder set as the host's shipped folder
// for the fixture's life, so that a test sees the node files it writes.

#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace quorvane::testing {

class ShippedNodeFolder {
public:
    ShippedNodeFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("qv-nodes-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        setShippedNodeDir(path_.string());
    }
    ~ShippedNodeFolder() {
        setShippedNodeDir(std::string());
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShippedNodeFolder(const ShippedNodeFolder&) = delete;
    ShippedNodeFolder& operator=(const ShippedNodeFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return path_.string(); }

    // Writes the file and marks the library stale, so the next look reads it.
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary) << content;
        refreshNodeLibrary();
        return file;
    }

    // Node files in the other search folders (the environment's, the
    // account's) would mix into what a test expects.
    static bool othersHoldNodeFiles() {
        const std::string shipped = shippedNodeDir();
        for (const std::string& dir : nodeSearchDirs()) {
            if (dir == shipped) continue;
            std::error_code ec;
            for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
                if (it->path().extension() == ".qvnode") return true;
        }
        return false;
    }

private:
    std::filesystem::path path_;
};

// A small valid compound node file: one Input passing its strands on
// through an Output node. The label defaults to the id.
inline std::string compoundNodeFile(const std::string& id, long long version = 1, const std::string& label = "",
                                    const std::string& format = "1") {
    return R"({"qvnode": )" + format + R"(, "id": ")" + id + R"(", "version": )" + std::to_string(version) +
           R"(, "label": ")" + (label.empty() ? id : label) +
           R"(", "inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "in", "type": "Input",
           "params": {"name": "strands"}}, {"name": "out", "type": "Output"}], "connections": [{"from": "in",
           "to": "out", "input": "strands"}], "output": "out"}})";
}

// Runs a check in a child process of its own (a death test re-running this
// program), where it may set the environment; the check answers "" when all
// is well, else what went wrong, which the child prints.
[[noreturn]] inline void runChildCheck(const std::function<std::string()>& check) {
    std::string problem;
    try {
        problem = check();
    } catch (const std::exception& error) {
        problem = std::string("threw: ") + error.what();
    }
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(stderr);
    std::_Exit(problem.empty() ? 0 : 1);
}

#define QV_EXPECT_IN_CHILD(...)                                                         \
    do {                                                                                  \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                   \
        EXPECT_EXIT(::quorvane::testing::runChildCheck(__VA_ARGS__), ::testing::ExitedWithCode(0), ""); \
    } while (false)

// Ends the program with a message when a stretch of work outlives its time:
// a test of a lock that could deadlock fails instead of hanging.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, limit, [this] { return disarmed_; })) {
                std::fprintf(stderr, "watchdog: %s did not finish\n", what_.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

}  // namespace quorvane::testing
