// The groom reader on files no tool writes: each ends in a GroomFileError
// naming the file, never in a crash, an escaped library error or a read that
// never ends.
#include <quorvane/groom/groom_file.h>

#include "foundation/address_sanitizer.h"
#include "foundation/threads/machine_memory.h"
#include "groom_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


namespace quorvane {
namespace {

class GroomReadHostile : public testing::ScratchFolder {};

std::string readError(const std::string& path) {
    try {
        readGroomFile(path);
    } catch (const GroomFileError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("escaped: ") + e.what();
    }
    return "(read)";
}

// Runs the call in a child process (with a few seconds to finish) and gives
// its exit code, or 100 + the signal that ended it.
template <class F>
int inChild(F&& call) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(20);
        ::_exit(call());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(GroomReadHostile, NumbersOutOfRangeAreInvalidJson) {
    const std::string file = path("overflow.groom");
    writeText(file, R"({"format": "quorvane.groom", "framesPerSecond": 1e999})");
    const std::string message = readError(file);
    EXPECT_EQ(message.rfind(file + ": groom file: invalid JSON: ", 0), 0u) << message;
    EXPECT_NE(message.find("number overflow parsing '1e999'"), std::string::npos) << message;
    try {
        groomFileFromJson(R"({"format": "quorvane.groom", "scalp": {"points": [-1e400]}})", "");
        ADD_FAILURE() << "an overflowing number was read";
    } catch (const GroomFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("groom file: invalid JSON: ", 0), 0u) << e.what();
    }
}

TEST_F(GroomReadHostile, AHugeVersionIsNewerAsWritten) {
    const std::string file = path("future.groom");
    writeText(file, R"({"format": "quorvane.groom", "version": 18446744073709551615})");
    EXPECT_EQ(readError(file), file +
                                   ": groom file version 18446744073709551615 is newer than this Quorvane supports "
                                   "(1); update Quorvane to open it");
}

TEST_F(GroomReadHostile, FilesThatAreNotRegularAreRefusedAtOnce) {
    const std::string fifo = path("pipe.groom");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& special : {std::string("/dev/zero"), fifo}) {
        if (!std::filesystem::exists(special)) continue;
        // A read that blocks or runs to no end is stopped by the alarm.
        EXPECT_EQ(inChild([&] { return readError(special) == "cannot read '" + special + "': not a regular file" ? 0 : 1; }), 0) << special;
    }
}

// A groom of 1 GiB (sparse: no disk used) under a 4 GB address limit: the
// parse would run out of memory inside the JSON library, which ends the
// process, so the file is refused before it is read.
TEST_F(GroomReadHostile, AFileLargerThanTheMemoryIsRefusedBeforeParsing) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    const std::string file = path("huge.groom");
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(1) << 30), 0);
        ::close(fd);
    }
    // The room left is what the limit leaves beside the test's own pages.
    const std::string head = "groom file: " + file + " of 1.0 GB needs 8.0 GB of memory, more than the ";
    const std::string tail = " GB this process can take";
    EXPECT_EQ(inChild([&] {
                  const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
                  if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
                  const std::string message = readError(file);
                  std::fprintf(stderr, "%s\n", message.c_str());
                  return message.rfind(head, 0) == 0 && message.size() > head.size() + tail.size() &&
                                 message.compare(message.size() - tail.size(), tail.size(), tail) == 0
                             ? 0
                             : 1;
              }),
              0);
}

// Under a shortage a small file is refused in words that fit it: its size
// and the room left, each in its own unit, never "0.0 GB".
TEST_F(GroomReadHostile, ASmallFileRefusedUnderAShortageNamesItsSizeAndTheRoom) {
    const std::string file = path("small.groom");
    std::string text = R"({"format": "quorvane.groom"})";
    text.resize(24 * 1024, '\n');
    writeText(file, text);
    const struct {
        uint64_t room;
        const char* said;
    } cases[] = {
        {100 * 1024, " of 24576 bytes needs 0.2 MB of memory, more than the 102400 bytes this process can take"},
        {1024, " of 24576 bytes needs 0.2 MB of memory, more than the 1024 bytes this process can take"},
    };
    for (const auto& c : cases) {
        const detail::MachineMemoryForTesting stand(c.room);
        EXPECT_EQ(readError(file), "groom file: " + file + c.said) << c.room;
    }
    // With the room there, the same file reads.
    EXPECT_EQ(readError(file), "(read)");
}

// A groom the size test lets through, under address limits from just above
// that test to a full parse: the document tree of small numbers is many
// times the text, so memory runs out inside the parse or the reading after
// it. Each limit ends in an error naming the file, never in the end of the
// process. Each read runs in a fresh process (memory earlier tests freed
// would move the limit).
TEST_F(GroomReadHostile, RunningOutOfMemoryWhileParsingIsAnError) {
#ifdef QV_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address limit";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string file = path("dense.groom");
    std::string text = R"({"format":"quorvane.groom","guides":[)";
    while (text.size() < (std::size_t(2) << 20)) text += R"({"points":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},)";
    text += R"({"points":[]}],"scalp":{"points":[)";
    while (text.size() < (std::size_t(4) << 20)) text += "0,0,0,0,0,0,0,0,";
    text += "0]}}";
    writeText(file, text);
    const uint64_t size = text.size();
    text = std::string();
    const std::string outOfMemory = file + ": groom file: not enough memory to read the document";
    const auto readUnder = [&](uint64_t extra) {
        ::alarm(20);
        unsigned long long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t used = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE));
        const rlimit limit{used + 8 * size + extra, used + 8 * size + extra};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return 2;
        const std::string message = readError(file);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        if (message == outOfMemory) return 0;
        // With room to parse, the reading goes on to the members.
        if (message.rfind(file + ": groom file: ", 0) == 0) return 3;
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    };
    std::set<int> codes;
    for (uint64_t extra = 0; extra <= 12 * size; extra += size) {
        const auto ended = [&](int status) {
            if (!WIFEXITED(status)) return false;
            codes.insert(WEXITSTATUS(status));
            return WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3;
        };
        EXPECT_EXIT(::_exit(readUnder(extra)), ended, "") << "limit of the size test plus " << extra << " bytes";
    }
    EXPECT_EQ(codes.count(0), 1u);
    EXPECT_EQ(codes.count(3), 1u);
}

}  // namespace
}  // namespace quorvane
