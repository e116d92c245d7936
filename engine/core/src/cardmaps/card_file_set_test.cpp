#include "card_file_set.h"

#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;
using testing::writeBytes;

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// In a sticky shared folder a map of another user cannot be replaced; the
// maps moved before it go back, so the bake's set stays whole. Run by root, a
// child that drops to an unprivileged user meets it.
TEST(CardFileSet, AMoveRefusedPartWayLeavesTheOldSet) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const uid_t other = 65534;
    ScratchDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
    const std::vector<std::string> paths = {dir.file("hair_Color.tga"), dir.file("hair_AO.tga"),
                                            dir.file("hair_Data.tga")};
    for (const std::string& path : paths) writeBytes(path, bytesOf("old " + path));
    // The child owns all but the last map.
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) ASSERT_EQ(::chown(paths[i].c_str(), other, other), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(10);
        detail::CardFileSet set;
        try {
            for (const std::string& path : paths)
                set.add(path, bytesOf("new " + path), detail::CardFileSet::Words::Quoted);
        } catch (const std::exception&) {
            ::_exit(11);
        }
        try {
            set.commit();
        } catch (const std::runtime_error& error) {
            ::_exit(std::string(error.what()) == "cannot write '" + paths[2] + "': Operation not permitted" ? 0 : 12);
        }
        ::_exit(13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string& path : paths) EXPECT_EQ(readBytes(path), bytesOf("old " + path)) << path;
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, paths.size());
}

}  // namespace
}  // namespace quorvane
