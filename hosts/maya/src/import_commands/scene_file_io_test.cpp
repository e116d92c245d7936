// Whole-file reads and writes and free names beside a file.

#include "common/map_files.h"
#include "scene_file_io.h"

#include <quorvane/foundation/file_look.h>

#include "foundation/text/test_files.h"
#include "foundation/threads/machine_memory.h"

#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;

class SceneFileIo : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "scene_file_io" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder / "m");
    }
    void TearDown() override { mayastandin::reset(); }
    std::string at(const std::string& relative) const { return (folder / relative).generic_string(); }
    void touch(const std::string& relative, const std::string& bytes = "x") const {
        std::ofstream(folder / relative, std::ios::binary) << bytes;
    }
    fs::path folder;
};

TEST_F(SceneFileIo, UniqueFilePathTakesTheFirstFreeNumber) {
    EXPECT_EQ(uniqueFilePath(at("m/roots.png")), at("m/roots.png"));
    touch("m/roots_2.png");
    EXPECT_EQ(uniqueFilePath(at("m/roots.png")), at("m/roots.png"));
    touch("m/roots.png");
    EXPECT_EQ(uniqueFilePath(at("m/roots.png")), at("m/roots_3.png"));
    touch("m/roots");
    EXPECT_EQ(uniqueFilePath(at("m/roots")), at("m/roots_2"));
    // A folder in the way counts as taken.
    fs::create_directories(folder / "m/tips.png");
    EXPECT_EQ(uniqueFilePath(at("m/tips.png")), at("m/tips_2.png"));
}

TEST_F(SceneFileIo, ReadFileBytes) {
    EXPECT_EQ(readFileBytes(at("m/missing.png")), "");
    touch("m/empty.png", "");
    EXPECT_EQ(readFileBytes(at("m/empty.png")), "");
    const std::string bytes("a\0b\xff\n", 5);
    touch("m/data.png", bytes);
    EXPECT_EQ(readFileBytes(at("m/data.png")), bytes);
    EXPECT_EQ(readRegularFileBytes(at("m/data.png"), 3), bytes.substr(0, 3));
    EXPECT_EQ(readRegularFileBytes(at("m/data.png"), 50), bytes);
    // Cut at its NUL, the text would name data.png.
    EXPECT_EQ(readRegularFileBytes(at("m/data.png") + '\0' + "/../other.png"), std::nullopt);
    // A sparse file claims more than the process can hold: no file, before
    // anything is allocated.
    quorvane::testing::writeTestFile(folder / "m/sparse.png", "");
    fs::resize_file(folder / "m/sparse.png", uintmax_t(64) << 20);
    const quorvane::detail::MachineMemoryForTesting small(16u << 20);
    EXPECT_EQ(readRegularFileBytes(at("m/sparse.png")), std::nullopt);
    EXPECT_EQ(readRegularFileBytes(at("m/sparse.png"), 4), std::string(4, '\0'));
}

// Another program saving the file while it is read: it is read again, and
// a file that changes on every read reads as no file.
TEST_F(SceneFileIo, AFileRewrittenWhileItIsReadIsReadAgainWhole) {
    touch("m/map.png", "first");
    const fs::path file = folder / "m/map.png";
    int saves = 0;
    bool always = false;
    quorvane::setWholeReadHook([&](const std::string& read) {
        if (fs::path(read) != file || (!always && saves > 0)) return;
        ++saves;
        // In place, its inode kept, with a time of its own.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << (saves % 2 ? "other" : "first");
        const struct timespec times[2] = {{1000000 + saves, 0}, {1000000 + saves, 0}};
        ::utimensat(AT_FDCWD, file.c_str(), times, 0);
    });
    EXPECT_EQ(readRegularFileBytes(at("m/map.png")), "other");
    EXPECT_EQ(saves, 1);
    always = true;
    EXPECT_EQ(readRegularFileBytes(at("m/map.png")), std::nullopt);
    quorvane::setWholeReadHook(nullptr);
    EXPECT_EQ(saves, 1 + quorvane::kWholeReadAttempts);
}

// A save that leaves the stamp as it was (bytes changed through a shared
// mapping of a page already written through it, as a save within one tick of
// the clock does): the file is read again all the same.
TEST_F(SceneFileIo, AFileChangedWithoutAChangeOfItsStampIsReadAgainWhole) {
    touch("m/map.png", "first");
    const fs::path file = folder / "m/map.png";
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* const mapped = ::mmap(nullptr, 5, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const bytes = static_cast<char*>(mapped);
    bytes[0] = 'f';  // the page written once: the times change now, and not at the next write
    int saves = 0;
    quorvane::setWholeReadHook([&](const std::string& read) {
        if (fs::path(read) == file && saves++ == 0) std::memcpy(bytes, "other", 5);
    });
    EXPECT_EQ(readRegularFileBytes(at("m/map.png")), "other");
    quorvane::setWholeReadHook(nullptr);
    EXPECT_GE(saves, 2);
    ::munmap(mapped, 5);
}

// A pipe or a device at a map's name reads as no file, at once: the reads
// run in a child whose alarm turns a wait into a failure.
TEST_F(SceneFileIo, APipeOrADeviceReadsAsNoFile) {
    ASSERT_EQ(::mkfifo(at("m/pipe.png").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "m/zero.png");
    touch("m/empty.png", "");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(20);
        const bool right = !readRegularFileBytes(at("m/pipe.png")) && !readRegularFileBytes(at("m/zero.png")) &&
                           readFileBytes(at("m/pipe.png")).empty() && readRegularFileBytes(at("m/empty.png")) == "";
        ::_exit(right ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "a read waited on a pipe";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SceneFileIo, WriteFileBytesMakesFoldersAndSaysWhetherItWrote) {
    const uint64_t before = mapFileWriteCount();
    EXPECT_TRUE(writeFileBytes(at("new/deep/a.png"), "abc", "label"));
    EXPECT_EQ(readFileBytes(at("new/deep/a.png")), "abc");
    EXPECT_TRUE(writeFileBytes(at("new/deep/a.png"), "z", "label"));
    EXPECT_EQ(readFileBytes(at("new/deep/a.png")), "z");
    EXPECT_EQ(mapFileWriteCount(), before + 2);
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());

    // Under a plain file no write can succeed, also for root.
    touch("plain");
    const std::string blocked = at("plain/a.png");
    EXPECT_FALSE(writeFileBytes(blocked, "abc", "quorvaneTransfer"));
    EXPECT_EQ(mapFileWriteCount(), before + 3);
    EXPECT_EQ(mayastandin::messagesOf("warning"), std::vector<std::string>{"quorvaneTransfer: can't write " + blocked});
    EXPECT_TRUE(fs::is_regular_file(folder / "plain"));
}

// A set that names one file again, however the name is spelled, writes that
// file once with its last bytes, as writing the files in turn would.
TEST_F(SceneFileIo, WriteFileSetBytesGivesAFileNamedAgainItsLastBytes) {
    fs::create_directories(folder / "sub");
    fs::create_directory_symlink(folder / "m", folder / "link");
    const std::vector<std::string> spellings = {"m/a.png", "m/./a.png", "sub/../m/a.png", "m//a.png", "link/a.png"};
    for (const std::string& again : spellings) {
        SCOPED_TRACE(again);
        fs::remove(folder / "m" / "a.png");
        EXPECT_TRUE(writeFileSetBytes({at("m/a.png"), at("m/b.png"), at(again)}, {"first", "b", "last"}, "label"));
        EXPECT_EQ(readFileBytes(at("m/a.png")), "last");
        EXPECT_EQ(readFileBytes(at("m/b.png")), "b");
    }
    EXPECT_TRUE(mayastandin::messagesOf("warning").empty());
}

// A set that cannot be written leaves no file of it, nor the folders it made
// for them; a folder that was there before stays.
TEST_F(SceneFileIo, WriteFileSetBytesThatFailsLeavesNoFolderItMade) {
    fs::create_directories(folder / "m" / "b.png");
    std::string failure;
    EXPECT_FALSE(writeFileSetBytes({at("new/deep/a.png"), at("m/b.png")}, {"a", "b"}, "label", &failure));
    EXPECT_NE(failure.find(at("m/b.png")), std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(folder / "new"));
    EXPECT_TRUE(fs::is_directory(folder / "m" / "b.png"));
}

}  // namespace
}  // namespace quorvane::maya
