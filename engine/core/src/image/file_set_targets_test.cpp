// A set of files given targets that cannot all be written: two names of one
// file (spelled apart, or through a linked folder), a folder, a pipe or a
// device at one of them, a path naming no file. Each is refused before any
// file of the set is made or changed, in words naming the offending path,
// and never waits on itself. Every case runs in a child the test bounds in
// time, so a set that waits on its own temporary fails rather than hangs.
#include <quorvane/image/png.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readBytes;
using testing::ScratchDir;
using testing::textBytes;
using testing::writeBytes;

struct TargetCase {
    const char* name;
    // Makes what stands in the folder and returns the set's paths.
    std::function<std::vector<std::string>(const ScratchDir&)> targets;
    // The path the refusal names (an index into the set's paths).
    std::size_t offending;
    // The refusal, from the offending path.
    std::function<std::string(const std::string&)> message;
};

std::function<std::string(const std::string&)> cannotWrite(const std::string& reason) {
    return [reason](const std::string& path) { return "can't write " + path + ": " + reason; };
}

std::vector<TargetCase> everyTargetCase() {
    return {
        {"OneNameTwice",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a.bin"), d.file("b.bin"), d.file("a.bin")};
         },
         2, cannotWrite("two files of the set have this name")},
        {"OneNameSpelledApart",
         [](const ScratchDir& d) {
             fs::create_directory(d.path() / "sub");
             return std::vector<std::string>{d.file("a.bin"), d.file("sub/../a.bin")};
         },
         1, cannotWrite("two files of the set have this name")},
        {"OneNameThroughALinkedFolder",
         [](const ScratchDir& d) {
             fs::create_directory(d.path() / "real");
             fs::create_directory_symlink(d.path() / "real", d.path() / "link");
             return std::vector<std::string>{d.file("real/a.bin"), d.file("link/a.bin")};
         },
         1, cannotWrite("two files of the set have this name")},
        {"OneNameThroughALinkedFolderAndDots",
         [](const ScratchDir& d) {
             // "deep/../a.bin" through a link goes up from the link's target,
             // not from the folder that holds the link.
             fs::create_directories(d.path() / "real" / "deep");
             fs::create_directory_symlink(d.path() / "real" / "deep", d.path() / "up");
             return std::vector<std::string>{d.file("real/a.bin"), d.file("up/../a.bin")};
         },
         1, cannotWrite("two files of the set have this name")},
        {"AFolderAtTheSecondTarget",
         [](const ScratchDir& d) {
             fs::create_directory(d.path() / "b.bin");
             return std::vector<std::string>{d.file("a.bin"), d.file("b.bin")};
         },
         1, cannotWrite("Is a directory")},
        {"APipeAtTheSecondTarget",
         [](const ScratchDir& d) {
             ::mkfifo(d.file("b.bin").c_str(), 0600);
             return std::vector<std::string>{d.file("a.bin"), d.file("b.bin")};
         },
         1, cannotWrite("not a regular file")},
        {"ADeviceAtTheSecondTarget",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a.bin"), "/dev/null"};
         },
         1, cannotWrite("not a regular file")},
        {"AFolderPathAtTheSecondTarget",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a.bin"), d.file("sub/")};
         },
         1, [](const std::string& path) { return "'" + path + "' is not a file"; }},
        {"AnEmptyPath",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a.bin"), ""};
         },
         1, [](const std::string&) { return std::string("no path given"); }},
        {"ANulInTheSecondTarget",
         [](const ScratchDir& d) {
             // Cut at the NUL, the name would be a.bin's.
             return std::vector<std::string>{d.file("b.bin"), d.file("a.bin") + std::string(1, '\0') + "x"};
         },
         1, [](const std::string& path) { return "'" + path.substr(0, path.size() - 2) + "\\0x' holds a NUL character"; }},
        {"AMissingFolder",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a.bin"), d.file("missing/b.bin")};
         },
         1, cannotWrite("No such file or directory")},
    };
}

// What the folder holds, each regular file with its bytes (links and
// special files by their kind).
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink())
            out[name] = "link";
        else if (entry.is_regular_file()) {
            const std::vector<uint8_t> bytes = readBytes(entry.path().string());
            out[name] = std::string(bytes.begin(), bytes.end());
        } else
            out[name] = entry.is_directory() ? "folder" : "special";
    }
    return out;
}

// Runs `write` in a child given 30 seconds, and answers the message of what
// it threw, "(no failure)", or "(did not end)" for a child that waited on
// itself until it was ended.
std::string inBoundedChild(const std::function<void()>& write) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "(no pipe)";
    const pid_t child = ::fork();
    if (child < 0) return "(no child)";
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::alarm(30);
        std::string message = "(no failure)";
        try {
            write();
        } catch (const std::exception& error) {
            message = error.what();
        }
        const ssize_t ignored = ::write(pipeEnds[1], message.data(), message.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string message;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return "(did not end)";
    return message;
}

TEST(FileSetTargetsTest, EveryTargetThatCannotBeWrittenIsRefusedBeforeAnyFileChanges) {
    for (const TargetCase& c : everyTargetCase()) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<std::string> paths = c.targets(dir);
        // An old a.bin: a refused set leaves it as it was.
        writeBytes(dir.file("a.bin"), textBytes("old"));
        const std::map<std::string, std::string> before = contents(dir.path());
        const std::string expected = c.message(paths[c.offending]);

        const std::string message = inBoundedChild([&] {
            std::vector<std::vector<uint8_t>> files;
            for (std::size_t i = 0; i < paths.size(); ++i) files.push_back(textBytes("new " + std::to_string(i)));
            writeBinaryFiles(paths, files);
        });
        EXPECT_EQ(message, expected);
        EXPECT_EQ(contents(dir.path()), before);
    }
}

// From a working folder whose whole name is longer than the system takes,
// short names still reach their files: one file under two of them is
// refused as such, not written twice at one temporary.
TEST(FileSetTargetsTest, OneFileNamedTwiceFromADeepWorkingFolderIsRefused) {
    ScratchDir dir;
    const std::string step(200, 'd');
    const std::string message = inBoundedChild([&] {
        if (::chdir(dir.path().c_str()) != 0) throw std::runtime_error("(no scratch folder)");
        std::size_t depth = 0;
        for (; depth * (step.size() + 1) <= PATH_MAX; ++depth)
            if (::mkdir(step.c_str(), 0700) != 0 || ::chdir(step.c_str()) != 0)
                throw std::runtime_error("(no deep folder)");
        if (::symlink(".", "link") != 0) throw std::runtime_error("(no link)");
        std::string failure = "(no failure)";
        try {
            writeBinaryFiles({"a.bin", "link/a.bin"}, {textBytes("first"), textBytes("second")});
        } catch (const std::exception& error) {
            failure = error.what();
        }
        // Taken down here, where the names are short enough to reach.
        ::unlink("a.bin");
        ::unlink("link");
        for (; depth > 0; --depth)
            if (::chdir("..") != 0 || ::rmdir(step.c_str()) != 0) break;
        throw std::runtime_error(failure);
    });
    EXPECT_EQ(message, "can't write link/a.bin: two files of the set have this name");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Names that are two files however alike they read: each is written.
TEST(FileSetTargetsTest, TwoFilesThatOnlyReadAlikeAreBothWritten) {
    struct TwoFiles {
        const char* name;
        // Makes what stands in the folder; answers the set's two paths and
        // where the second one's bytes are read back.
        std::function<std::vector<std::string>(const ScratchDir&)> paths;
    };
    const std::vector<TwoFiles> cases = {
        // A ".." after a linked folder climbs from where the link leads.
        {"ALinkedFolderAndDots",
         [](const ScratchDir& d) {
             fs::create_directories(d.path() / "real" / "deep");
             fs::create_directory_symlink(d.path() / "real" / "deep", d.path() / "up");
             return std::vector<std::string>{d.file("a.bin"), d.file("up/../a.bin"), d.file("real/a.bin")};
         }},
        // Two names of one inode are two entries: each is replaced by its
        // own file, as a replacing write parts any hard link.
        {"TwoHardLinksOfOneFile",
         [](const ScratchDir& d) {
             writeBytes(d.file("a.bin"), textBytes("shared"));
             fs::create_hard_link(d.path() / "a.bin", d.path() / "h.bin");
             return std::vector<std::string>{d.file("a.bin"), d.file("h.bin"), d.file("h.bin")};
         }},
        // Bytes that are no UTF-8 are names like any other.
        {"NamesThatAreNoUtf8",
         [](const ScratchDir& d) {
             return std::vector<std::string>{d.file("a\xff.bin"), d.file("a\xfe.bin"), d.file("a\xfe.bin")};
         }},
    };
    for (const TwoFiles& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::vector<std::string> paths = c.paths(dir);
        writeBinaryFiles({paths[0], paths[1]}, {textBytes("first"), textBytes("second")});
        EXPECT_EQ(readBytes(paths[0]), textBytes("first"));
        EXPECT_EQ(readBytes(paths[2]), textBytes("second"));
    }
}

}  // namespace
}  // namespace quorvane
