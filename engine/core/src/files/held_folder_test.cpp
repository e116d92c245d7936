// A held folder reaches what it held: names below it are walked from its
// descriptor without following links, and paths through it stay in it when
// its own name is swapped for a link.
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/held_folder.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class HeldFolders : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) /
                  ("held_folder_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "root" / "real");
        fs::create_directories(folder_ / "outside");
        write(folder_ / "root" / "real" / "f.txt", "inside");
        write(folder_ / "outside" / "f.txt", "outside");
        fs::create_directory_symlink(folder_ / "outside", folder_ / "root" / "link");
        fs::create_symlink(folder_ / "outside" / "f.txt", folder_ / "root" / "real" / "to_outside.txt");
        root_ = HeldFolder::open(folder_ / "root");
        ASSERT_TRUE(root_.isOpen());
    }
    void TearDown() override { fs::remove_all(folder_); }

    static void write(const fs::path& path, const std::string& text) {
        ReplacingWrite fixture(path);
        fixture.open() << text;
        fixture.commit();
    }
    static std::string readAll(int fd) {
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }

    fs::path folder_;
    HeldFolder root_;
};

TEST_F(HeldFolders, NamesBelowAreWalkedWithoutFollowingLinks) {
    const struct Case {
        std::string relative;
        int error;  // 0: opens and reads "inside"
    } files[] = {
        {"real/f.txt", 0},
        {"./real/f.txt", 0},
        {"link/f.txt", ELOOP},
        {"real/to_outside.txt", ELOOP},
        {"real/../link/f.txt", EINVAL},
        {"real/none.txt", ENOENT},
        {"real/f.txt/x", ENOTDIR},
    };
    // The kernel's walk and the walk by hand answer alike.
    for (const bool kernel : {true, false}) {
        detail::setKernelWalk(kernel);
        for (const Case& c : files) {
            errno = 0;
            const int fd = root_.openBelow(c.relative, O_RDONLY);
            if (c.error == 0) {
                ASSERT_GE(fd, 0) << c.relative << " " << std::strerror(errno);
                EXPECT_EQ(readAll(fd), "inside") << c.relative;
                continue;
            }
            EXPECT_LT(fd, 0) << c.relative;
            EXPECT_EQ(errno, c.error) << c.relative << " " << std::strerror(errno) << (kernel ? "" : " (by hand)");
            if (fd >= 0) ::close(fd);
        }
    }
    detail::setKernelWalk(true);
    EXPECT_LT(root_.openBelow(folder_ / "root" / "real" / "f.txt", O_RDONLY), 0) << "an absolute path";
    EXPECT_EQ(errno, EINVAL);

    EXPECT_TRUE(root_.folderBelow("real", false).isOpen());
    EXPECT_TRUE(root_.folderBelow("", false).isOpen());
    EXPECT_FALSE(root_.folderBelow("link", false).isOpen());
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(root_.folderBelow("link/made", true).isOpen());
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "made"));
    EXPECT_FALSE(root_.folderBelow("new/deeper", false).isOpen());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(root_.folderBelow("new/deeper", true).isOpen());
    EXPECT_TRUE(fs::is_directory(folder_ / "root" / "new" / "deeper"));
}

// The name is swapped for a link to another folder after the folder was
// opened: a replacing write through the anchored path lands in the folder
// that was opened, and nothing appears where the link points.
// Only the anchors the engine made are named as the user knows the folder:
// a user's own text that quotes the descriptor's path (a node's name, a path
// given) is shown as given, whatever folder that descriptor holds.
TEST_F(HeldFolders, OnlyTheEnginesAnchorsAreShownByTheFolderTheyHold) {
    const AnchorShownAs shown(root_, "/studio/hero");
    const std::string fd = std::to_string(root_.descriptor());
    const std::string anchor = root_.anchoredPath().string();
    const struct {
        std::string given, expected;
    } cases[] = {
        {"cannot read '" + anchor + "/tex.png'", "cannot read '/studio/hero/tex.png'"},
        {"'" + anchor + "'", "'/studio/hero'"},
        {"node '/proc/self/fd/" + fd + "': cannot read '" + anchor + "/a'",
         "node '/proc/self/fd/" + fd + "': cannot read '/studio/hero/a'"},
        {"cannot read '/proc/self/fd/" + fd + "/tex.png'", "cannot read '/proc/self/fd/" + fd + "/tex.png'"},
        {"cannot read '/dev/fd/" + fd + "/tex.png'", "cannot read '/dev/fd/" + fd + "/tex.png'"},
        {"'" + anchor + "0/x'", "'" + anchor + "0/x'"},  // another descriptor's
    };
    for (const auto& c : cases) EXPECT_EQ(anchorsShown(c.given), c.expected) << c.given;
    // The anchor still reaches the folder it holds.
    EXPECT_TRUE(root_.anchorReaches());
    EXPECT_EQ(readAll(::open((anchor + "/real/f.txt").c_str(), O_RDONLY)), "inside");
}

TEST_F(HeldFolders, AWriteThroughTheAnchorStaysInTheHeldFolder) {
    const HeldFolder real = root_.folderBelow("real", false);
    ASSERT_TRUE(real.isOpen());
    fs::rename(folder_ / "root" / "real", folder_ / "root" / "parked");
    fs::create_directory_symlink(folder_ / "outside", folder_ / "root" / "real");

    ReplacingWrite write(real.anchoredPath() / "x.txt");
    write.open() << "written";
    write.commit();
    EXPECT_EQ(readAll(::open((folder_ / "root" / "parked" / "x.txt").c_str(), O_RDONLY)), "written");
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "x.txt"));
    EXPECT_FALSE(fs::exists(folder_ / "outside" / "x.txt.tmp"));
    EXPECT_EQ(readAll(real.openBelow("f.txt", O_RDONLY)), "inside");
}

TEST_F(HeldFolders, ReadsGoThroughTheInstalledOpener) {
    const std::string file = (folder_ / "outside" / "f.txt").string();
    std::string asked;
    const ReadOpener before = setReadOpener([&asked](const std::string& path, int) {
        asked = path;
        errno = EACCES;
        return -1;
    });
    EXPECT_LT(openForReading(file, O_RDONLY), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(asked, file);
    setReadOpener(before);
    EXPECT_EQ(readAll(openForReading(file, O_RDONLY)), "outside");
}

// Read up to its NUL, the name would be another file's: refused, by name
// and through an opener alike, as an invalid name.
TEST_F(HeldFolders, APathHoldingANulOpensNothing) {
    const std::string file = (folder_ / "outside" / "f.txt").string();
    const std::string cut = file + std::string(1, '\0') + ".png";
    EXPECT_LT(openForReading(cut, O_RDONLY), 0);
    EXPECT_EQ(errno, EINVAL);
    const ReadOpener before = setReadOpener([](const std::string& path, int flags) { return ::open(path.c_str(), flags); });
    EXPECT_LT(openForReading(cut, O_RDONLY), 0);
    EXPECT_EQ(errno, EINVAL);
    setReadOpener(before);
}

// Scopes of two servers' calls ending in either order, and one ended by an
// exception: while a scope lives its opener answers (the newest of those
// alive), and once every scope has ended none is left installed, so no read
// goes through the folders of a call that is over.
TEST_F(HeldFolders, EveryScopedOpenerEndsWithItsScope) {
    const std::string file = (folder_ / "outside" / "f.txt").string();
    const auto refusing = [](std::string* asked) {
        return [asked](const std::string& path, int) {
            *asked = path;
            errno = EACCES;
            return -1;
        };
    };
    for (const bool firstEndsFirst : {true, false}) {
        SCOPED_TRACE(firstEndsFirst ? "the first scope ends first" : "the second scope ends first");
        std::string askedFirst, askedSecond;
        auto first = std::make_unique<ReadOpenerScope>(refusing(&askedFirst));
        auto second = std::make_unique<ReadOpenerScope>(refusing(&askedSecond));
        EXPECT_LT(openForReading(file, O_RDONLY), 0);
        EXPECT_EQ(askedSecond, file);
        (firstEndsFirst ? first : second).reset();
        askedFirst.clear();
        askedSecond.clear();
        EXPECT_LT(openForReading(file, O_RDONLY), 0) << "the scope still alive answers";
        EXPECT_EQ(firstEndsFirst ? askedSecond : askedFirst, file);
        first.reset();
        second.reset();
        EXPECT_EQ(readAll(openForReading(file, O_RDONLY)), "outside");
    }
    std::string asked;
    try {
        const ReadOpenerScope scope(refusing(&asked));
        throw std::runtime_error("a call that fails part way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readAll(openForReading(file, O_RDONLY)), "outside");
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace quorvane
