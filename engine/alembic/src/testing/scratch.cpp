/*
 * Hands tests paths in a folder named by process id, and moves whole files to and from memory; the
 * first scratchPath call creates the folder and normal process exit deletes it.
 */
#include "testing/scratch.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace quorvane::alembic::testing {
namespace {

struct ScratchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / "quorvane_alembic_tests" / std::to_string(::getpid());
    ScratchFolder() { std::filesystem::create_directories(path); }
    // Only the process's own folder goes; the shared parent stays for test processes running
    // alongside.
    ~ScratchFolder() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, since an exception leaving a
        // destructor would terminate the process.
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string scratchPath(const std::string& name) {
    static ScratchFolder folder;
    return (folder.path / name).string();
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quorvane::alembic::testing
