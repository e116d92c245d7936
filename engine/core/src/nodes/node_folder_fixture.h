#pragma once

// Tests' own node folder: a fresh folder set as the host's shipped folder
// for the fixture's life, so that a test sees the node files it writes.

#include <quorvane/node_folders.h>
#include <quorvane/node_library.h>

#include <atomic>
#include <filesystem>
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

// A small valid compound node file: one Output node passing its strands on.
inline std::string compoundNodeFile(const std::string& id, int version = 1, const std::string& more = std::string()) {
    return R"({"qvnode": 1, "id": ")" + id + R"(", "version": )" + std::to_string(version) +
           R"(, "label": ")" + id + R"(")" + more +
           R"(, "inputs": [{"name": "strands"}], "graph": {"nodes": [{"name": "in", "type": "Input",
           "params": {"name": "strands"}}, {"name": "out", "type": "Output"}], "connections": [{"from": "in",
           "to": "out", "input": "strands"}], "output": "out"}})";
}

}  // namespace quorvane::testing
