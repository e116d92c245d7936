#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>

#include "foundation/address_sanitizer.h"
#include "groom_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

class GroomDescriptors : public testing::ScratchFolder {
protected:
    // A groom at `folder`/g.groom, the folder made; its scalp lifted by
    // `lift`, which tells one folder's groom from another's.
    std::string groomIn(const std::string& folder, float lift = 0.0f) {
        std::filesystem::create_directories(path(folder));
        const std::string file = path(folder + "/g.groom");
        GroomFile groom;
        groom.data.scalp = testing::sharedMesh(testing::squareMesh(lift));
        writeGroomFile(file, groom);
        return file;
    }
};

// The folders the process holds open: only these, since other descriptors
// come and go of their own (the large-block gate keeps its records' open).
int openDescriptors() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode)) ++count;
    }
    return count;
}

// Runs the checks in a child process whose descriptors are few (the
// engine's threads do not cross fork(), and the limit must not reach the
// test program): its exit code, 0 when every check held, or the number of
// the first that failed.
template <class F>
int withFewDescriptors(rlim_t limit, F&& checks) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
        const struct rlimit few { limit, limit };
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(200);
        int code = 201;
        try {
            code = checks();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "escaped: %s\n", error.what());
        }
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

#define CHECK_OR_EXIT(condition, code, ...)    \
    do {                                       \
        if (!(condition)) {                    \
            std::fprintf(stderr, __VA_ARGS__); \
            std::fputc('\n', stderr);          \
            return code;                       \
        }                                      \
    } while (0)

// Two hundred grooms of one folder open at once under a limit of 64
// descriptors hold that folder once, each read through it whole.
TEST_F(GroomDescriptors, GroomsOfOneFolderShareOneHeldFolder) {
    const std::string file = groomIn("one");
    EXPECT_EQ(withFewDescriptors(
                  64,
                  [&] {
                      const int before = openDescriptors();
                      std::vector<GroomFile> grooms;
                      for (int i = 0; i < 200; ++i) {
                          grooms.push_back(readGroomFile(file));
                          CHECK_OR_EXIT(grooms.back().heldFolder, 1, "groom %d holds no folder", i);
                          CHECK_OR_EXIT(grooms.back().heldFolder == grooms.front().heldFolder, 2,
                                        "groom %d holds a folder of its own", i);
                          CHECK_OR_EXIT(grooms.back().heldFolderNote.empty(), 3, "groom %d: %s", i,
                                        grooms.back().heldFolderNote.c_str());
                      }
                      CHECK_OR_EXIT(openDescriptors() == before + 1, 4, "%d descriptors for the grooms",
                                    openDescriptors() - before);
                      // Opened through the scene and the working folder too.
                      std::vector<std::unique_ptr<GroomScene>> scenes;
                      for (int i = 0; i < 50; ++i) scenes.push_back(std::make_unique<GroomScene>(file));
                      CHECK_OR_EXIT(openDescriptors() == before + 1, 5, "%d descriptors with the scenes",
                                    openDescriptors() - before);
                      grooms.clear();
                      scenes.clear();
                      // Let go with the last groom holding it.
                      CHECK_OR_EXIT(openDescriptors() == before, 6, "%d descriptors left", openDescriptors() - before);
                      const GroomFile again = readGroomFile(file);
                      CHECK_OR_EXIT(again.heldFolder && openDescriptors() == before + 1, 7, "held again");
                      return 0;
                  }),
              0);
}

// Two hundred grooms of as many folders: whole while a folder can be held,
// then read by name with their sessions told why; refused, with the
// system's reason, only when the groom itself cannot be opened.
TEST_F(GroomDescriptors, GroomsPastTheDescriptorsAreReadByNameWithANote) {
#ifdef QV_UNDER_ASAN
    // The sanitizer's runtime takes descriptors of its own as it reports and
    // symbolizes, so the count this test leaves free is not the engine's.
    GTEST_SKIP() << "the sanitizers' own checks need descriptors the bound on open files takes";
#endif
    std::vector<std::string> files;
    for (int i = 0; i < 200; ++i) files.push_back(groomIn("d" + std::to_string(i)));
    const std::string noted = std::string("read by its name, its folder's version not held (") + std::strerror(EMFILE) +
                              "): a publish during its reads may mix versions";
    EXPECT_EQ(withFewDescriptors(
                  64,
                  [&] {
                      std::vector<GroomFile> grooms;
                      int whole = 0, byName = 0;
                      for (const std::string& file : files) {
                          grooms.push_back(readGroomFile(file));
                          if (grooms.back().heldFolder) {
                              CHECK_OR_EXIT(byName == 0, 1, "%s held after one was read by name", file.c_str());
                              CHECK_OR_EXIT(grooms.back().heldFolderNote.empty(), 2, "%s", file.c_str());
                              ++whole;
                          } else {
                              CHECK_OR_EXIT(grooms.back().heldFolderNote == noted, 3, "%s: '%s'", file.c_str(),
                                            grooms.back().heldFolderNote.c_str());
                              ++byName;
                          }
                      }
                      CHECK_OR_EXIT(whole >= 40 && byName > 0, 4, "%d whole, %d by name", whole, byName);
                      // The session of such a groom says so.
                      GroomScene scene(files.back());
                      bool told = false;
                      for (const auto& [name, note] : scene.session->inputNotes())
                          told = told || (name == kHeldFolderNote && note == noted);
                      CHECK_OR_EXIT(told, 5, "the session was not told");
                      // With not one descriptor left, the groom is refused by why.
                      std::vector<int> taken;
                      for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
                      std::string refusal;
                      try {
                          readGroomFile(files.front());
                      } catch (const GroomFileError& error) {
                          refusal = error.what();
                      }
                      for (const int fd : taken) ::close(fd);
                      const std::string expected = "cannot read '" + files.front() + "': " + std::strerror(EMFILE);
                      CHECK_OR_EXIT(refusal == expected, 6, "'%s'", refusal.c_str());
                      return 0;
                  }),
              0);
}

// Threads opening and letting go grooms of two folders at once: none waits
// for ever, every groom of a folder open at once shares its one held
// folder, and once all are let go no folder is held.
TEST_F(GroomDescriptors, ThreadsOpeningAndClosingGroomsOfOneFolderShareItAndLetItGo) {
    const std::vector<std::string> files = {groomIn("a"), groomIn("b")};
    const int before = openDescriptors();
    std::atomic<int> unshared{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                try {
                    const std::string& file = files[static_cast<std::size_t>((t + i) % 2)];
                    const GroomFile first = readGroomFile(file);
                    const GroomFile second = readGroomFile(file);
                    if (!first.heldFolder || first.heldFolder != second.heldFolder) ++unshared;
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(unshared.load(), 0);
    EXPECT_EQ(openDescriptors(), before);
    const GroomFile again = readGroomFile(files.front());
    EXPECT_TRUE(again.heldFolder);
    EXPECT_EQ(openDescriptors(), before + 1);
}

// A script closing descriptors under the engine (os.closerange) may see the
// number of a shared held folder taken by another folder: a groom opened
// after is still of the folder its name finds, never of the one that now
// wears the number, in every way a shared folder is found.
TEST_F(GroomDescriptors, AHeldFolderWhoseNumberAnotherFolderTookIsNotShared) {
    const std::string a = groomIn("a", 1.0f);
    groomIn("b", 2.0f);
    const GroomFile first = readGroomFile(a);
    ASSERT_TRUE(first.heldFolder);
    const int number = first.heldFolder->folder.descriptor();
    const int other = ::open(path("b").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::dup2(other, number), number);
    ::close(other);

    const GroomFile second = readGroomFile(a);
    ASSERT_TRUE(second.data.scalp);
    EXPECT_EQ(second.data.scalp->points.front().y, 1.0f);
    ASSERT_TRUE(second.heldFolder);
    EXPECT_NE(second.heldFolder, first.heldFolder);
    struct stat held {};
    struct stat named {};
    ASSERT_EQ(::fstat(second.heldFolder->folder.descriptor(), &held), 0);
    ASSERT_EQ(::stat(path("a").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);

    // Asked for by a descriptor of its own (a scene's working folder).
    const std::shared_ptr<const HeldGroomFolder> made =
        sharedGroomFolder(HeldFolder::open(path("a")), first.heldFolder->directory);
    ASSERT_TRUE(made);
    EXPECT_NE(made, first.heldFolder);
}

// A groom named relative to a working folder another thread keeps changing,
// while a groom of each folder is open: each open is of one folder whole,
// holding that folder or told that it holds none, never read through one
// folder and then left to read its files by name.
TEST_F(GroomDescriptors, AGroomNamedInAChangingWorkingFolderHoldsTheFolderItWasReadFrom) {
    const std::filesystem::path one = std::filesystem::canonical(std::filesystem::path(groomIn("w1/sub", 1.0f)));
    const std::filesystem::path two = std::filesystem::canonical(std::filesystem::path(groomIn("w2/sub", 2.0f)));
    struct rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(withFewDescriptors(limit.rlim_cur,
                                 [&] {
                                     const GroomFile keptOne = readGroomFile(one.string());
                                     const GroomFile keptTwo = readGroomFile(two.string());
                                     const std::string first = one.parent_path().parent_path().string();
                                     const std::string second = two.parent_path().parent_path().string();
                                     CHECK_OR_EXIT(::chdir(first.c_str()) == 0, 1, "chdir");
                                     std::atomic<bool> stop{false};
                                     std::thread mover([&] {
                                         for (bool at = false; !stop; at = !at)
                                             if (::chdir((at ? first : second).c_str()) != 0) break;
                                     });
                                     struct stat folderOne {};
                                     struct stat folderTwo {};
                                     ::stat(one.parent_path().c_str(), &folderOne);
                                     ::stat(two.parent_path().c_str(), &folderTwo);
                                     int code = 0;
                                     for (int i = 0; i < 2000 && code == 0; ++i) {
                                         const GroomFile groom = readGroomFile("sub/g.groom");
                                         const float lift =
                                             groom.data.scalp ? groom.data.scalp->points.front().y : 0.0f;
                                         struct stat held {};
                                         if (!groom.heldFolder) {
                                             if (groom.heldFolderNote.empty()) code = 2;
                                         } else if (::fstat(groom.heldFolder->folder.descriptor(), &held) != 0) {
                                             code = 3;
                                         } else if (held.st_ino != (lift == 1.0f ? folderOne : folderTwo).st_ino) {
                                             code = 4;
                                         }
                                         if (code) std::fprintf(stderr, "open %d: %d (lift %g)\n", i, code, lift);
                                     }
                                     stop = true;
                                     mover.join();
                                     return code;
                                 }),
              0);
}

// A groom named through a descriptor of the caller's own, in the spelling the
// engine gives its held folders, counts its files from the caller's text: a
// number of the engine's own, dead once the groom is let go, is never what
// its paths (and a file saved from it) name.
TEST_F(GroomDescriptors, AGroomReadThroughTheCallersOwnDescriptorNamesItsFilesByTheCallersText) {
    std::filesystem::create_directories(path("own"));
    GroomFile written;
    written.data.scalp = testing::sharedMesh(testing::squareMesh());
    written.scalpCache.file = "scalp.abc";
    written.scalpCache.object = "scalp";
    writeGroomFile(path("own/g.groom"), written);
    const int own = ::open(path("own").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    const std::string given = "/proc/self/root/proc/self/fd/" + std::to_string(own);
    const GroomFile read = readGroomFile(given + "/g.groom");
    EXPECT_EQ(read.directory, given);
    EXPECT_EQ(read.scalpCache.file, given + "/scalp.abc");
    EXPECT_TRUE(read.heldFolder);
    ::close(own);
}

}  // namespace
}  // namespace quorvane
