// The write-then-replace rule: one rename onto the target after the data is
// on the disk, the old target whole on every failure, no temporary left by an
// abandoned write.
#include <quorvane/foundation/file_replace.h>

#include "file_copy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("quorvane_file_replace_" + std::to_string(::getpid()) + "_" +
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

// An empty path would make the temporary ".tmp" in the working folder, a
// folder's path one named ".tmp" inside it, and a path holding a NUL would
// write the file its first part names: each is refused before a file is
// made, by every entry of the file layer.
TEST(TargetPath, APathThatNamesNoFileIsRefused) {
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"", "no path given"},
        {"out/", "'out/' is not a file"},
        {".", "'.' is not a file"},
        {"shots/..", "'shots/..' is not a file"},
        // Read up to its NUL, the name would be another file's, "a.groom".
        {std::string("a.groom\0.png", 12), "'a.groom\\0.png' holds a NUL character"},
    };
    const auto messageOf = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { temporaryPath(c.path); }), c.message) << c.path;
        EXPECT_EQ(messageOf([&] { ReplacingWrite write(c.path); }), c.message) << c.path;
        EXPECT_EQ(messageOf([&] { replaceFromTemporary("a.tmp", c.path); }), c.message) << c.path;
        EXPECT_EQ(messageOf([&] { replaceHeldTemporary(ExclusiveFile(), "a.tmp", c.path); }), c.message) << c.path;
    }
    EXPECT_NO_THROW(requireTargetPath("a/b.groom"));
    EXPECT_NO_THROW(requireTargetPath("b.groom"));
}

mode_t modeOf(const fs::path& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

// While an old file is at the target the temporary is private from its
// first byte (another user who opened it then could read it all later);
// the move gives it the old file's bits. A new document is made as any new
// file is.
TEST_F(FileReplace, AnOldFilesTemporaryIsPrivateUntilTheMove) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const fs::path fresh = at("new.groom");
    {
        ReplacingWrite write(fresh);
        write.open() << "new";
        EXPECT_EQ(modeOf(write.temporary()), 0666 & ~mask);
        write.commit();
    }
    EXPECT_EQ(modeOf(fresh), 0666 & ~mask);

    const fs::path target = at("shared.groom");
    writeText(target, "old");
    for (const mode_t mode : {0644, 0600, 0664}) {
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ReplacingWrite write(target);
        write.open() << "new";
        EXPECT_EQ(modeOf(write.temporary()), 0600 & ~mask);
        write.commit();
        EXPECT_EQ(modeOf(target), mode) << std::oct << mode;
    }

    // Through a link, the file it points to is what the owner set.
    writeText(at("pointed.groom"), "old");
    ASSERT_EQ(::chmod(at("pointed.groom").c_str(), 0640), 0);
    fs::create_symlink(at("pointed.groom"), at("link.groom"));
    ReplacingWrite linked(at("link.groom"));
    linked.open() << "new";
    linked.commit();
    EXPECT_EQ(modeOf(at("link.groom")), 0640);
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

TEST_F(FileReplace, AFailedMoveLeavesTheTargetAndRemovesTheTemporary) {
    // A target that is a folder with something in it cannot be replaced; the
    // old target is whole, so the temporary goes.
    const fs::path folderTarget = at("folder.abc");
    fs::create_directories(folderTarget / "inside");
    writeText(folderTarget / "inside" / "keep.txt", "kept");
    writeText(temporaryPath(folderTarget), "new content");
    const std::string message = replaceError(temporaryPath(folderTarget), folderTarget);
    EXPECT_EQ(message.rfind("cannot replace '" + folderTarget.string() + "': ", 0), 0u) << message;
    EXPECT_EQ(readText(folderTarget / "inside" / "keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(temporaryPath(folderTarget)));

    // A temporary that was never written.
    const fs::path target = at("x.usda");
    writeText(target, "old content");
    EXPECT_EQ(replaceError(at("missing.tmp"), target),
              "cannot replace '" + target.string() + "': No such file or directory");
    EXPECT_EQ(readText(target), "old content");

    // With no old target the temporary is the only copy and stays.
    writeText(at("lone.abc.tmp"), "only copy");
    const std::string lone = replaceError(at("lone.abc.tmp"), at("gone") / "lone.abc");
    EXPECT_EQ(lone.rfind("cannot replace '", 0), 0u) << lone;
    EXPECT_EQ(readText(at("lone.abc.tmp")), "only copy");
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

TEST_F(FileReplace, AFailedCommitOverAnOldTargetLeavesNoTemporary) {
    const fs::path target = at("busy.abc");
    {
        ReplacingWrite write(target);
        write.open() << "complete";
        // Made while the document is written: a folder there beforehand is
        // refused before anything is made.
        fs::create_directories(target / "inside");
        EXPECT_THROW(write.commit(), std::runtime_error);
    }
    EXPECT_FALSE(fs::exists(temporaryPath(target)));
    EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// Anyone who can write into the target's folder knows the temporary's name:
// a link planted there is removed, never written through, and never becomes
// the target.
TEST_F(FileReplace, APlantedLinkAtTheTemporaryIsNeverFollowed) {
    const fs::path victim = at("victim.txt");
    const fs::path target = at("out.abc");
    writeText(victim, "precious");
    for (const bool dangling : {false, true}) {
        fs::remove(target);
        fs::create_symlink(dangling ? at("nowhere") : victim, temporaryPath(target));
        ReplacingWrite write(target);
        write.open() << "new content";
        write.commit();
        EXPECT_EQ(readText(victim), "precious");
        EXPECT_FALSE(fs::exists(at("nowhere")));
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(readText(target), "new content");
    }

    // A link swapped in after the write is refused at the move.
    writeText(target, "old content");
    fs::create_symlink(victim, temporaryPath(target));
    EXPECT_EQ(replaceError(temporaryPath(target), target),
              "cannot replace '" + target.string() + "': Too many levels of symbolic links");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readText(target), "old content");
    EXPECT_EQ(readText(victim), "precious");
}

// A pipe or a device at the target stays what it is: the write is refused
// before anything is made, and a move onto one that appeared since the write
// began is refused too, its temporary gone. A link is replaced.
TEST_F(FileReplace, APipeOrADeviceIsNeverReplaced) {
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
    for (const fs::path& target : {at("pipe"), fs::path("/dev/null")}) {
        ReplacingWrite write(target);
        std::string message;
        try {
            write.open();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "'" + target.u8string() + "' is not a file");
        EXPECT_FALSE(fs::exists(fs::symlink_status(write.temporary()))) << target;
    }
    EXPECT_TRUE(fs::is_fifo(at("pipe")));

    const fs::path late = at("late.txt");
    ReplacingWrite write(late);
    write.open() << "new";
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    std::string message;
    try {
        write.commit();
    } catch (const std::runtime_error& e) {
        message = e.what();
    }
    EXPECT_EQ(message, "'" + late.u8string() + "' is not a file");
    EXPECT_TRUE(fs::is_fifo(late));
    EXPECT_FALSE(fs::exists(fs::symlink_status(write.temporary())));

    writeText(at("pointed.txt"), "old");
    fs::create_symlink(at("pointed.txt"), at("link.txt"));
    ReplacingWrite linked(at("link.txt"));
    linked.open() << "new";
    linked.commit();
    EXPECT_EQ(readText(at("link.txt")), "new");
    EXPECT_FALSE(fs::is_symlink(at("link.txt")));
    EXPECT_EQ(readText(at("pointed.txt")), "old");
}

// Something put at the temporary's name after the writer made its file (a
// pipe, another user's file, a link) is never moved onto the target: the move
// checks that the name still holds the file the writer wrote.
TEST_F(FileReplace, WhatWasSwappedInAtTheTemporarysNameIsNeverMoved) {
    const fs::path target = at("doc.groom");
    const fs::path bait = at("bait");
    const std::string noLonger = "cannot replace '" + target.string() + "': '" + temporaryPath(target).string() +
                                 "' is no longer the file that was written";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(bait.c_str(), 0600), 0); }, noLonger},
        {"a file", [&] { writeText(bait, "planted"); }, noLonger},
        {"a link", [&] { fs::create_symlink(at("victim.txt"), bait); },
         "cannot replace '" + target.string() + "': Too many levels of symbolic links"},
    };
    writeText(at("victim.txt"), "precious");
    for (const auto& c : cases) {
        writeText(target, "old content");
        ReplacingWrite write(target);
        write.open() << "new content";
        c.make();
        ASSERT_EQ(std::rename(bait.c_str(), write.temporary().c_str()), 0);
        std::string message;
        try {
            write.commit();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << c.what;
        EXPECT_EQ(readText(target), "old content") << c.what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(write.temporary()))) << c.what;
    }
    EXPECT_EQ(readText(at("victim.txt")), "precious");
}

// Watches the folder and, at the first write to or close of `name`, renames a
// pipe onto it, as someone who can write into the folder could. The pipe is
// held open for both ends so that nothing that opens it waits.
class PipeSwapper {
public:
    PipeSwapper(const fs::path& folder, const std::string& name) : name_(name), pipe_(folder / "swap.fifo") {
        target_ = folder / name;
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
        if (::mkfifo(pipe_.c_str(), 0600) == 0) held_ = ::open(pipe_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~PipeSwapper() {
        thread_.join();
        if (held_ >= 0) ::close(held_);
        if (fd_ >= 0) ::close(fd_);
        ::unlink(pipe_.c_str());
    }
    bool ready() const { return fd_ >= 0 && held_ >= 0; }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        alignas(inotify_event) char buffer[4096];
        while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name) {
                    std::rename(pipe_.c_str(), target_.c_str());
                    return;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    std::string name_;
    fs::path pipe_, target_;
    int fd_ = -1, held_ = -1;
    std::thread thread_;
};

// The race met in the field: the pipe goes in between the writer's last
// write and the rename. A write may fail then, but it never reports success
// with the pipe as its target; both the writer's own move and the move of a
// temporary another writer closed are tried.
TEST_F(FileReplace, APipeSwappedInDuringTheMoveNeverBecomesTheTarget) {
    const fs::path target = at("map.png");
    for (const bool byName : {false, true}) {
        for (int attempt = 0; attempt < 60; ++attempt) {
            writeText(target, "old content");
            bool ok = true;
            {
                PipeSwapper swapper(folder_, temporaryPath(target).filename().string());
                ASSERT_TRUE(swapper.ready()) << std::strerror(errno);
                try {
                    if (byName) {
                        ExclusiveFileStream out;
                        ASSERT_TRUE(out.open(temporaryPath(target)));
                        out << "new content";
                        ASSERT_TRUE(out.close());
                        replaceFromTemporary(temporaryPath(target), target);
                    } else {
                        ReplacingWrite write(target);
                        write.open() << "new content";
                        write.commit();
                    }
                } catch (const std::runtime_error&) {
                    ok = false;
                }
            }
            const bool isFile = fs::is_regular_file(fs::symlink_status(target));
            ASSERT_TRUE(isFile) << (byName ? "by name" : "own move") << ", attempt " << attempt
                                << (ok ? ", reported done" : ", reported failed");
            EXPECT_EQ(readText(target), ok ? "new content" : "old content");
            fs::remove(temporaryPath(target));
        }
    }
}

TEST_F(FileReplace, ATemporaryThatCannotBeMadeNamesTheReason) {
    const fs::path target = at("out.usda");
    fs::create_directories(temporaryPath(target) / "inside");
    ReplacingWrite write(target);
    try {
        write.open();
        FAIL() << "opened a folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '" + target.string() + "': File exists");
    }
    EXPECT_TRUE(fs::is_directory(temporaryPath(target) / "inside"));
}

TEST_F(FileReplace, AnExclusiveStreamReadsBackWhatItWrote) {
    const fs::path path = at("side.spool0");
    fs::create_symlink(at("victim"), path);
    ExclusiveFileStream stream;
    ASSERT_TRUE(stream.open(path));
    const std::string big(200000, 'q');
    stream << "head:" << big << ":tail";
    ASSERT_TRUE(stream.rewind());
    const std::string back((std::istreambuf_iterator<char>(stream)), {});
    EXPECT_EQ(back, "head:" + big + ":tail");
    EXPECT_TRUE(stream.close());
    EXPECT_FALSE(fs::exists(at("victim")));
    EXPECT_FALSE(fs::is_symlink(path));
}

// Handing the file to the disk as it is written is only a hint: a stream
// written past several steps, in pieces that straddle them, keeps every byte
// in order and still reads back.
TEST_F(FileReplace, AStreamHandedToTheDiskAsWrittenKeepsEveryByte) {
    const fs::path path = at("layer.tmp");
    ExclusiveFileStream stream;
    ASSERT_TRUE(stream.open(path));
    stream.writeBackAsWritten();
    std::string expected;
    for (std::size_t i = 0; expected.size() < 3 * kWriteBackStepBytes + 12345; ++i) {
        const std::string piece(1 + (i * 7919) % 700000, static_cast<char>('a' + i % 26));
        stream.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        expected += piece;
    }
    ASSERT_TRUE(stream.rewind());
    const std::string back((std::istreambuf_iterator<char>(stream)), {});
    EXPECT_TRUE(back == expected) << back.size() << " bytes read back of " << expected.size();
    EXPECT_TRUE(stream.close());
    EXPECT_TRUE(readText(path) == expected);
}

// A disk that takes the bytes into memory and refuses them on the way out
// (full, over quota, broken): the kernel tells that once, to the wait for a
// step, and never again to the flush or the close after. Every writer that
// waits so reports the refusal as its own failure, never a success; a file
// with no write-back to wait for (a pipe, a terminal) is written whole.
int stepRefusal = 0;

TEST_F(FileReplace, ADiskRefusingAWrittenStepFailsTheWriterNotLater) {
    const std::string piece(1 << 20, 'q');
    const auto fill = [&](std::ostream& out) {
        for (uint64_t put = 0; put < 4 * kWriteBackStepBytes; put += piece.size())
            out.write(piece.data(), piece.size());
        out.flush();
    };
    for (const int refusal : {ENOSPC, EIO, EDQUOT, ESPIPE}) {
        stepRefusal = refusal;
        const auto previous =
            detail::replaceWriteBackWaitForTesting([](int, uint64_t, uint64_t) noexcept { return stepRefusal; });
        const bool refused = refusal != ESPIPE;
        const std::string name = std::strerror(refusal);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        writeText(at("document.bin"), "old");
        {
            std::string error;
            try {
                ReplacingWrite write(at("document.bin"));
                fill(write.open());
                write.commit();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            if (refused) {
                EXPECT_NE(error.find(name), std::string::npos) << name << ": " << error;
                EXPECT_EQ(readText(at("document.bin")), "old") << name;
            } else {
                EXPECT_EQ(error, "") << name;
                EXPECT_EQ(fs::file_size(at("document.bin")), 4 * kWriteBackStepBytes) << name;
            }
        }
        {
            ExclusiveFileStream side;
            fs::path made;
            ASSERT_TRUE(side.openSideFile(at("frames.usda"), 0600, made));
            fill(side);
            EXPECT_EQ(side.close(), !refused) << name;
            EXPECT_EQ(side.error(), refused ? refusal : 0) << name;
            fs::remove(made);
        }
        {
            writeText(at("source.bin"), std::string(4 * kWriteBackStepBytes, 'c'));
            const int from = ::open(at("source.bin").c_str(), O_RDONLY | O_CLOEXEC);
            const int to = ::open(at("copy.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(from, 0);
            ASSERT_GE(to, 0);
            EXPECT_EQ(detail::copyDescriptorBytes(from, to), refused ? refusal : 0) << name;
            ::close(from);
            ::close(to);
        }
        detail::replaceWriteBackWaitForTesting(previous);
    }
}

// Every file a writer fills hands its pages to the disk as it goes and
// waits for the step before: however large the file, about two steps of it
// are left unwritten in memory, where a group short of room would otherwise
// find the whole file. The document of a ReplacingWrite, a writer's side
// file and a copy of a file, each of 64 MB.
TEST_F(FileReplace, AWritersUnwrittenPagesStayWithinTwoSteps) {
    {
        ExclusiveFileStream probe;
        ASSERT_TRUE(probe.open(at("probe")));
        if (detail::unwrittenFileBytes(probe.descriptor()) < 0) GTEST_SKIP() << "the kernel tells no file's unwritten pages";
    }
    constexpr uint64_t kBytes = 64 << 20, kBound = 3 * kWriteBackStepBytes;
    const std::string piece(1 << 20, 'q');
    const auto fill = [&](std::ostream& out) {
        for (uint64_t put = 0; put < kBytes; put += piece.size()) out.write(piece.data(), piece.size());
        out.flush();
    };
    {
        ReplacingWrite write(at("document.bin"));
        std::ostream& out = write.open();
        fill(out);
        const int fd = ::open(write.temporary().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_LE(detail::unwrittenFileBytes(fd), static_cast<int64_t>(kBound)) << "document";
        ::close(fd);
        write.commit();
    }
    {
        ExclusiveFileStream side;
        fs::path made;
        ASSERT_TRUE(side.openSideFile(at("frames.usda"), 0600, made));
        fill(side);
        EXPECT_LE(detail::unwrittenFileBytes(side.descriptor()), static_cast<int64_t>(kBound)) << "side file";
        EXPECT_TRUE(side.close());
        fs::remove(made);
    }
    const int from = ::open(at("document.bin").c_str(), O_RDONLY | O_CLOEXEC);
    const int to = ::open(at("copy.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    EXPECT_EQ(detail::copyDescriptorBytes(from, to), 0);
    EXPECT_LE(detail::unwrittenFileBytes(to), static_cast<int64_t>(kBound)) << "copy";
    ::close(from);
    ::close(to);
    EXPECT_EQ(fs::file_size(at("copy.bin")), kBytes);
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
            std::ostream& out = write.open();
            const std::string block(1024, 'x');
            for (int i = 0; i < 64 && out; ++i) out << block;
            try {
                write.commit();
            } catch (const std::runtime_error& e) {
                // The write failed and was abandoned, with the system's reason.
                return std::string(e.what()) == "cannot write '" + target.string() + "': File too large" ? 0 : 4;
            }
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

// From a working folder whose whole name is longer than the system takes, a
// second writer of a file this thread is writing, reached by another short
// name, fails at once instead of waiting for the first, which cannot finish
// while it waits. In a child: the test's own time limit turns a wait into a
// failure rather than a hang.
TEST_F(FileReplace, ASecondWriterOfAFileUnderAnotherNameFromADeepFolderFailsAtOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(30);
        const std::string step(200, 'd');
        if (::chdir(folder_.c_str()) != 0) ::_exit(3);
        std::size_t depth = 0;
        for (; depth * (step.size() + 1) <= PATH_MAX; ++depth)
            if (::mkdir(step.c_str(), 0700) != 0 || ::chdir(step.c_str()) != 0) ::_exit(3);
        if (::symlink(".", "link") != 0) ::_exit(3);
        int code = 1;
        {
            ReplacingWrite first("a.bin");
            first.open() << "first";
            try {
                ReplacingWrite second("link/a.bin");
                second.open() << "second";
            } catch (const std::runtime_error&) {
                code = 0;
            }
        }
        // Taken down here, where the names are short enough to reach.
        ::unlink("link");
        for (; depth > 0; --depth)
            if (::chdir("..") != 0 || ::rmdir(step.c_str()) != 0) break;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the second writer waited on the first (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the second writer opened; 3: no deep folder";
    EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace quorvane
