// The write-then-replace rule: one rename onto the target after the data is
// on the disk, the old target whole on every failure, no temporary left by an
// abandoned write.
#include <quorvane/file_replace.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quorvane_file_replace_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path at(const std::string& name) const { return folder_ / name; }

    fs::path folder_;
};

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string replaceError(const fs::path& temporary, const fs::path& target) {
    try {
        replaceFromTemporary(temporary, target);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

TEST(TemporaryPath, AppendsToTheLastComponent) {
    EXPECT_EQ(temporaryPath("out.usda"), fs::path("out.usda.tmp"));
    EXPECT_EQ(temporaryPath("a.b/c"), fs::path("a.b/c.tmp"));
    EXPECT_EQ(temporaryPath("/x/y.groom"), fs::path("/x/y.groom.tmp"));
}

TEST_F(FileReplace, MovesAFlushedFileOntoANewOrAnExistingTarget) {
    for (const bool targetExists : {false, true}) {
        const fs::path target = at(targetExists ? "old.abc" : "new.abc");
        if (targetExists) writeText(target, "old content");
        writeText(temporaryPath(target), "new content");
        const std::uint64_t before = detail::diskFlushCount();
        replaceFromTemporary(temporaryPath(target), target);
        EXPECT_EQ(readText(target), "new content");
        EXPECT_FALSE(fs::exists(temporaryPath(target)));
        // The file's data, then the folder holding the rename.
        EXPECT_EQ(detail::diskFlushCount() - before, 2u);
    }
}

TEST_F(FileReplace, AFailedMoveLeavesTheTargetAndKeepsTheTemporary) {
    // A target that is a folder with something in it cannot be replaced.
    const fs::path folderTarget = at("folder.abc");
    fs::create_directories(folderTarget / "inside");
    writeText(folderTarget / "inside" / "keep.txt", "kept");
    writeText(temporaryPath(folderTarget), "new content");
    const std::string message = replaceError(temporaryPath(folderTarget), folderTarget);
    EXPECT_EQ(message.rfind("cannot replace '" + folderTarget.string() + "': ", 0), 0u) << message;
    EXPECT_EQ(readText(folderTarget / "inside" / "keep.txt"), "kept");
    EXPECT_EQ(readText(temporaryPath(folderTarget)), "new content");

    // A temporary that was never written.
    const fs::path target = at("x.usda");
    writeText(target, "old content");
    EXPECT_EQ(replaceError(at("missing.tmp"), target),
              "cannot replace '" + target.string() + "': No such file or directory");
    EXPECT_EQ(readText(target), "old content");
}

TEST_F(FileReplace, AnAbandonedWriteRemovesItsTemporary) {
    const fs::path target = at("doc.groom");
    writeText(target, "old content");
    {
        ReplacingWrite write(target);
        EXPECT_EQ(write.temporary(), temporaryPath(target));
        writeText(write.temporary(), "half a docu");
    }
    EXPECT_FALSE(fs::exists(temporaryPath(target)));
    EXPECT_EQ(readText(target), "old content");

    ReplacingWrite write(target);
    writeText(write.temporary(), "new content");
    write.commit();
    EXPECT_EQ(readText(target), "new content");
}

TEST_F(FileReplace, AFailedCommitKeepsTheOnlyCompleteCopy) {
    const fs::path target = at("busy.abc");
    fs::create_directories(target / "inside");
    {
        ReplacingWrite write(target);
        writeText(write.temporary(), "complete");
        EXPECT_THROW(write.commit(), std::runtime_error);
    }
    EXPECT_EQ(readText(temporaryPath(target)), "complete");
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// A device that fills up part-way through, made with a file-size limit in a
// child process: the writer abandons, the old target keeps every byte.
TEST_F(FileReplace, AWriteThatRunsOutOfSpaceLeavesTheOldTarget) {
    const fs::path target = at("full.bin");
    writeText(target, "old content");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const int code = [&] {
            ReplacingWrite write(target);
            std::ofstream out(write.temporary(), std::ios::binary);
            const std::string block(1024, 'x');
            for (int i = 0; i < 64 && out; ++i) out << block;
            out.close();
            if (!out) return 0;  // the write failed; leaving the scope abandons it
            write.commit();
            return 3;  // the limit did not stop the write
        }();
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(target), "old content");
    EXPECT_FALSE(fs::exists(temporaryPath(target)));
}

}  // namespace
}  // namespace quorvane
