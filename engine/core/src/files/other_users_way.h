#pragma once

// Tests run by root that stand in for an unprivileged user in a child: the
// run's scratch folders on the way to a test's folder are made enterable by
// that user, up to the run's own folder, which holds this process's.

#include <sys/stat.h>

#include <filesystem>

namespace quorvane::testing {

// False when a folder on the way could not be looked at or opened up.
inline bool openTheWayForOtherUsers(const std::filesystem::path& folder) {
    const std::filesystem::path runFolder = std::filesystem::path(QUORVANE_TEST_OUTPUT_DIR).parent_path();
    for (std::filesystem::path up = folder.parent_path(); !up.empty() && up != up.root_path(); up = up.parent_path()) {
        struct stat info;
        if (::stat(up.c_str(), &info) != 0 || ::chmod(up.c_str(), (info.st_mode & 07777) | 0111) != 0) return false;
        if (up == runFolder) break;
    }
    return true;
}

}  // namespace quorvane::testing
