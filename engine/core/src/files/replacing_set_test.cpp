// A set of files replaced together: all new after a commit, all old (and no
// stray files) after a move that fails part way.
#include "replacing_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

namespace fs = std::filesystem;

class ReplacingSet : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quorvane_replacing_set_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path at(const std::string& name) const { return folder_ / name; }

    // The names in the folder, sorted, so a stray temporary or kept copy shows.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills the temporaries of `names` with "new <name>".
std::vector<std::unique_ptr<ReplacingWrite>> filled(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<std::unique_ptr<ReplacingWrite>> writes;
    for (const std::string& name : names) {
        writes.push_back(std::make_unique<ReplacingWrite>(folder / name));
        writes.back()->open() << "new " << name;
    }
    return writes;
}

std::vector<ReplacingWrite*> pointers(const std::vector<std::unique_ptr<ReplacingWrite>>& writes) {
    std::vector<ReplacingWrite*> out;
    for (const auto& w : writes) out.push_back(w.get());
    return out;
}

TEST_F(ReplacingSet, CommitsEveryFileAndLeavesNothingElse) {
    writeText(at("a.bin"), "old a.bin");
    auto writes = filled(folder_, {"a.bin", "b.png"});
    commitAllOrNone(pointers(writes));
    EXPECT_EQ(readText(at("a.bin")), "new a.bin");
    EXPECT_EQ(readText(at("b.png")), "new b.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "b.png"}));
}

TEST_F(ReplacingSet, AFailedMovePutsTheMovedFilesBack) {
    writeText(at("a.bin"), "old a.bin");
    writeText(at("c.gltf"), "old c.gltf");
    auto writes = filled(folder_, {"a.bin", "b.png", "c.gltf", "d.png"});
    fs::create_directory(at("d.png"));  // made since the files were written: the last move fails
    std::size_t failed = 99;
    try {
        commitAllOrNone(pointers(writes), &failed);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot replace '" + at("d.png").u8string() + "': Is a directory");
    }
    EXPECT_EQ(failed, 3u);
    writes.clear();
    EXPECT_EQ(readText(at("a.bin")), "old a.bin");
    EXPECT_EQ(readText(at("c.gltf")), "old c.gltf");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bin", "c.gltf", "d.png"}));
}

// Two writes of one set at one file (however its name is spelled) would
// leave one of them, answered twice: refused before anything moves.
TEST_F(ReplacingSet, OneFileNamedTwiceIsRefusedBeforeAnythingMoves) {
    fs::create_directory(at("sub"));
    // A linked folder, and a link whose ".." climbs from where it leads.
    fs::create_directory_symlink(folder_, at("link"));
    fs::create_directory_symlink(at("sub"), at("sub/up"));
    for (const std::string second : {"a.png", "./a.png", "sub/../a.png", "link/a.png", "sub/up/../a.png"}) {
        SCOPED_TRACE(second);
        writeText(at("a.png"), "old a.png");
        writeText(at("b.png"), "old b.png");
        auto writes = filled(folder_, {"b.png", "a.png"});
        // The second's temporary is the first's: it is not made again.
        writes.push_back(std::make_unique<ReplacingWrite>(folder_ / second));
        std::size_t failed = 99;
        try {
            commitAllOrNone(pointers(writes), &failed);
            ADD_FAILURE() << "committed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot replace '" + (folder_ / second).u8string() +
                                                 "': two files of the set have this name");
        }
        EXPECT_EQ(failed, 2u);
        writes.clear();
        EXPECT_EQ(readText(at("a.png")), "old a.png");
        EXPECT_EQ(readText(at("b.png")), "old b.png");
        EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png", "link", "sub"}));
    }
}

// Killed between two moves, a set is half new; the next write of any of its
// files puts the whole set back first: the old files (a link as the link),
// and no file where there was none.
TEST_F(ReplacingSet, ASetKilledBetweenTwoMovesIsPutBackByTheNextWriteOfAnyOfItsFiles) {
    writeText(at("shared.png"), "shared texture");
    const std::vector<std::string> set = {"a.png", "b.png", "c.png"};
    for (std::size_t moves = 1; moves <= set.size(); ++moves) {
        SCOPED_TRACE(moves);
        writeText(at("a.png"), "old a.png");
        fs::remove(at("b.png"));
        fs::remove(at("c.png"));
        fs::create_symlink("shared.png", at("c.png"));
        static std::size_t killAt;
        killAt = moves;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setSetMoveHook([](std::size_t moved) {
                if (moved == killAt) ::raise(SIGKILL);
            });
            auto writes = filled(folder_, set);
            commitAllOrNone(pointers(writes));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(readText(at("a.png")), "new a.png");
        // Any write of one of its files, a single one too.
        { ReplacingWrite next(at(set[moves - 1])); }
        EXPECT_EQ(readText(at("a.png")), "old a.png");
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("b.png"))));
        ASSERT_TRUE(fs::is_symlink(at("c.png")));
        EXPECT_EQ(fs::read_symlink(at("c.png")), fs::path("shared.png"));
        EXPECT_EQ(readText(at("shared.png")), "shared texture");
        EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "c.png", "shared.png"}));
    }
}

// A set given paths relative to its writer's working folder and killed
// part way is put back by a writer working from another folder.
TEST_F(ReplacingSet, ASetOfRelativePathsKilledPartWayIsPutBackFromAnotherFolder) {
    writeText(at("a.png"), "old a.png");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(folder_.c_str()) != 0) ::_exit(2);
        setSetMoveHook([](std::size_t moved) {
            if (moved == 1) ::raise(SIGKILL);
        });
        auto writes = filled(".", {"a.png", "b.png"});
        commitAllOrNone(pointers(writes));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_NE(fs::current_path(), folder_);
    { ReplacingWrite next(at("b.png")); }
    EXPECT_EQ(readText(at("a.png")), "old a.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png"}));
}

// A target that is a link (a card map pointing at a shared texture) is put
// back as that link when a later move fails; what it points to is untouched.
TEST_F(ReplacingSet, AFailedMovePutsALinkBackAsTheLink) {
    writeText(at("shared.png"), "shared texture");
    fs::create_symlink("shared.png", at("a.png"));
    auto writes = filled(folder_, {"a.png", "b.png"});
    fs::create_directory(at("b.png"));
    fs::create_directory(at("b.png") / "inside");  // made since the files were written: the move fails
    EXPECT_THROW(commitAllOrNone(pointers(writes)), std::runtime_error);
    writes.clear();
    ASSERT_TRUE(fs::is_symlink(at("a.png")));
    EXPECT_EQ(fs::read_symlink(at("a.png")), fs::path("shared.png"));
    EXPECT_EQ(readText(at("shared.png")), "shared texture");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png", "shared.png"}));
}

// The case met in the field: in a sticky shared folder a file of another
// user cannot be replaced. Run by root, a child that drops to an unprivileged
// user meets it.
TEST_F(ReplacingSet, AFileOfAnotherUserInAStickyFolderLeavesTheSetOld) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const uid_t other = 65534;
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    writeText(at("a.png"), "old a.png");
    ASSERT_EQ(::chown(at("a.png").c_str(), other, other), 0);
    writeText(at("b.png"), "old b.png");  // root's: the child may not replace it
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(10);
        try {
            auto writes = filled(folder_, {"a.png", "b.png"});
            commitAllOrNone(pointers(writes));
        } catch (const std::runtime_error&) {
            ::_exit(0);
        }
        ::_exit(11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readText(at("a.png")), "old a.png");
    EXPECT_EQ(readText(at("b.png")), "old b.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
}

// The superuser's set in a sticky folder of another user's: a file of that
// user's cannot be kept aside by a link, so a copy of it is, and a failed
// set puts the copy back. It is the user's file again, set-user bit and
// all, never the superuser's with the user's set-user bit (a program anyone
// could run as the superuser).
TEST_F(ReplacingSet, AKeptCopyPutBackIsTheOwnersFileAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const uid_t other = 65534;
    ASSERT_EQ(::chown(folder_.c_str(), other, other), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    writeText(at("a.png"), "old a.png");
    ASSERT_EQ(::chown(at("a.png").c_str(), other, other), 0);
    ASSERT_EQ(::chmod(at("a.png").c_str(), 06755), 0);
    auto writes = filled(folder_, {"a.png", "b.png"});
    fs::create_directory(at("b.png"));  // made since the files were written: the set's second move fails
    EXPECT_THROW(commitAllOrNone(pointers(writes)), std::runtime_error);
    EXPECT_EQ(readText(at("a.png")), "old a.png");
    struct stat info;
    ASSERT_EQ(::lstat(at("a.png").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, other);
    EXPECT_EQ(info.st_mode & 07777, 06755u);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
}

// Two users, one sticky folder. A file of root's that the other user may
// write but not replace is kept aside as a copy of that user's own, so the
// failed set leaves no ".tmp.old" behind; one left by an earlier run that
// cannot be removed is named, not met as "File exists".
TEST_F(ReplacingSet, ASetInAStickyFolderLeavesNoKeptCopyAndNamesAStaleOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const uid_t other = 65534;
    ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
    const auto asOther = [&](const std::vector<std::string>& files) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(other) != 0 || ::setuid(other) != 0) ::_exit(10);
            std::string message;
            try {
                auto writes = filled(folder_, files);
                commitAllOrNone(pointers(writes));
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
            // The message goes back through a file the parent reads.
            std::ofstream(folder_ / "said.txt") << message;
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string said = readText(folder_ / "said.txt");
        fs::remove(folder_ / "said.txt");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : "child failed";
    };
    writeText(at("a.png"), "old a.png");
    ASSERT_EQ(::chown(at("a.png").c_str(), other, other), 0);
    writeText(at("b.png"), "old b.png");
    ASSERT_EQ(::chmod(at("b.png").c_str(), 0666), 0);  // root's, writable by all
    EXPECT_EQ(asOther({"a.png", "b.png"}), "cannot replace '" + at("b.png").u8string() + "': Operation not permitted");
    EXPECT_EQ(readText(at("a.png")), "old a.png");
    EXPECT_EQ(readText(at("b.png")), "old b.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));

    writeText(at("a.png.tmp.old"), "left by root");
    EXPECT_EQ(asOther({"a.png"}), "cannot replace '" + at("a.png").u8string() + "': cannot remove '" +
                                      at("a.png.tmp.old").u8string() +
                                      "' left by an earlier write: Operation not permitted");
    EXPECT_EQ(readText(at("a.png")), "old a.png");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "a.png.tmp.old", "b.png"}));
}

}  // namespace
}  // namespace quorvane::detail
