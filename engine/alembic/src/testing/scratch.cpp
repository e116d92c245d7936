#include "testing/scratch.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace quorvane::alembic::testing {
namespace {

struct ScratchFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / "quorvane_alembic_tests" /
                                 std::to_string(::getpid());
    ScratchFolder() { std::filesystem::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string scratchPath(const std::string& name) {
    static ScratchFolder folder;
    return (folder.path / name).string();
}

}  // namespace quorvane::alembic::testing
