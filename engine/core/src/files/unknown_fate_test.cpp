// A writer whose fate this machine cannot tell (one on another machine or in
// another pid namespace, or another user's whose notes cannot be read)
// holds a name a writer here wants: a render node that died mid-write left
// its temporary, listed in its note, and no machine but its own can ever
// say it is gone; a job in a container beside this one on the host holds
// its temporary locked, and its lock shows here, but no wait here could see
// it gone should its lock stop showing. The write here goes on at once
// through a file of its own beside it, and leaves the other writer's file
// as it was.
#include <quorvane/foundation/ending_signals.h>
#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/file_replace.h>

#include "other_users_way.h"
#include "replacing_set.h"
#include "unknown_fate_test_fixture.h"
#include "writer_notes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::unknown_fate {
namespace {

namespace fs = std::filesystem;
using testing::fileText;
using testing::plantedText;

// Far past any write here: a write that waits for the other writer is
// caught by the alarm, which ends the test's process.
constexpr int64_t kNoEnd = int64_t(1) << 40;
constexpr unsigned kAlarmSeconds = 120;

class UnknownFate : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) /
                  ("unknown_fate_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        detail::setWriterWaitMilliseconds(kNoEnd);
        ::alarm(kAlarmSeconds);
    }
    void TearDown() override {
        ::alarm(0);
        detail::setWriterWaitMilliseconds(120000);
        fs::remove_all(folder_);
    }

    fs::path at(const std::string& name) const { return folder_ / name; }
    std::set<std::string> entries(const fs::path& in) const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(in)) names.insert(entry.path().filename());
        return names;
    }
    std::set<std::string> entries() const { return entries(folder_); }
    std::string notesFolder() const { return detail::notesFolderName(::geteuid()); }

    fs::path folder_;
};

void writeWhole(const fs::path& target, const std::string& text) {
    ReplacingWrite write(target);
    write.open() << text;
    write.commit();
}

struct Write {
    const char* what;
    std::vector<std::string> planted;
    // The targets and what each holds after the write.
    std::vector<std::pair<std::string, std::string>> targets;
    std::function<void(const fs::path& folder)> write;
};

// Every way a writer makes a file at a name another writer may hold, by
// every writer of unknown fate, its files locked or not: the write ends
// whole at once, the other's files stay untouched, and nothing of this
// writer's is left.
TEST_F(UnknownFate, EachWriteGoesOnAtOnceBesideTheOtherWritersFile) {
    const std::vector<Write> writes = {
        {"a replacing write", {"t.abc.tmp"}, {{"t.abc", "new t"}},
         [](const fs::path& f) { writeWhole(f / "t.abc", "new t"); }},
        {"a replacing write of a target that stands", {"old.abc.tmp"}, {{"old.abc", "new old"}},
         [](const fs::path& f) {
             testing::writeInPlace(f / "old.abc", "the old one");
             writeWhole(f / "old.abc", "new old");
         }},
        {"a held stream moved onto its target", {"h.abc.tmp"}, {{"h.abc", "held"}},
         [](const fs::path& f) {
             ExclusiveFileStream stream;
             fs::path made;
             if (!stream.openOwnFile(temporaryPath(f / "h.abc"), 0666, made) || !(stream << "held"))
                 throw std::runtime_error("the temporary could not be written");
             replaceHeldTemporary(stream.release(), made, f / "h.abc");
         }},
        {"a side file", {"b.usda.spool0"}, {{"b.usda.spool0.done", "side"}},
         [](const fs::path& f) {
             fs::path made;
             ExclusiveFile side = createOwnFile(f / "b.usda.spool0", 0600, made);
             if (!side.isOpen() || ::write(side.descriptor(), "side", 4) != 4)
                 throw std::runtime_error("the side file could not be made");
             if (made.parent_path() != f || made == f / "b.usda.spool0")
                 throw std::runtime_error("made at " + made.native());
             fs::rename(made, f / "b.usda.spool0.done");
         }},
        {"a set, one of whose temporaries' names is held", {"s1.png.tmp"}, {{"s1.png", "new s1"}, {"s2.png", "new s2"}},
         [](const fs::path& f) {
             ReplacingWrite first(f / "s1.png"), second(f / "s2.png");
             first.open() << "new s1";
             second.open() << "new s2";
             detail::commitAllOrNone({&first, &second});
         }},
        {"a set whose note's and kept file's names are held", {"s1.png.tmp.set", "s1.png.tmp.old"},
         {{"s1.png", "new s1"}, {"s2.png", "new s2"}},
         [](const fs::path& f) {
             testing::writeInPlace(f / "s1.png", "old s1");
             ReplacingWrite first(f / "s1.png"), second(f / "s2.png");
             first.open() << "new s1";
             second.open() << "new s2";
             detail::commitAllOrNone({&first, &second});
         }},
    };
    for (const testing::UnknownFate& fate : testing::everyUnknownFate()) {
        for (const Write& write : writes) {
            SCOPED_TRACE(write.what);
            SCOPED_TRACE(testing::nameOf(fate));
            fs::remove_all(folder_);
            fs::create_directories(folder_);
            testing::plantFilesOfAnotherWriter(folder_, write.planted, fate.writer);
            const std::set<std::string> notes = entries(at(notesFolder()));

            try {
                const testing::PlantedLocks held =
                    fate.locked ? testing::PlantedLocks(folder_, write.planted) : testing::PlantedLocks();
                write.write(folder_);
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
            std::set<std::string> expected = {notesFolder()};
            for (const auto& [name, text] : write.targets) {
                EXPECT_EQ(fileText(at(name)), text) << name;
                expected.insert(name);
            }
            for (const std::string& name : write.planted) {
                EXPECT_EQ(fileText(at(name)), plantedText(name)) << name;
                expected.insert(name);
            }
            EXPECT_EQ(entries(), expected);
            EXPECT_EQ(entries(at(notesFolder())), notes);
        }
    }
}

// The file of its own name is this writer's like any temporary: its end by
// a signal removes it, and so does the next writer into the folder once it
// was killed outright; the other writer's file stays through both.
TEST_F(UnknownFate, AFileOfItsOwnNameGoesWithItsWriter) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        testing::plantFilesOfAnotherMachine(folder_, {"k.abc.tmp"});
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            removeWritesInFlightOnEndingSignals();
            ReplacingWrite write(at("k.abc"));
            write.open() << "partial" << std::flush;
            if (write.temporary() == temporaryPath(at("k.abc")) || ::write(ready[1], "r", 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(entries().size(), 3u);  // the planted file, its own, the notes
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        writeWhole(at("next.abc"), "next");
        EXPECT_EQ(entries(), (std::set<std::string>{"k.abc.tmp", "next.abc", notesFolder()}));
        EXPECT_EQ(fileText(at("k.abc.tmp")), plantedText("k.abc.tmp"));
    }
}

int gReady = -1;

void stopAfterFirstMove(std::size_t moved) {
    if (moved != 1 || ::write(gReady, "r", 1) != 1) return;
    for (;;) ::pause();
}

// A set that took a note of its own name, killed between its moves: the
// next writer into the folder finds that note through the killed writer's
// and puts the whole set back, leaving the other writer's note as it was.
TEST_F(UnknownFate, ASetKilledWithANoteOfItsOwnNameIsPutBack) {
    testing::plantFilesOfAnotherMachine(folder_, {"s1.png.tmp.set"});
    testing::writeInPlace(at("s1.png"), "old s1");
    testing::writeInPlace(at("s2.png"), "old s2");
    const std::set<std::string> notes = entries(at(notesFolder()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        gReady = ready[1];
        detail::setSetMoveHook(stopAfterFirstMove);
        ReplacingWrite first(at("s1.png")), second(at("s2.png"));
        first.open() << "new s1";
        second.open() << "new s2";
        detail::commitAllOrNone({&first, &second});
        ::_exit(2);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(fileText(at("s1.png")), "new s1");
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    writeWhole(at("next.abc"), "next");
    EXPECT_EQ(fileText(at("s1.png")), "old s1");
    EXPECT_EQ(fileText(at("s2.png")), "old s2");
    EXPECT_EQ(fileText(at("s1.png.tmp.set")), plantedText("s1.png.tmp.set"));
    EXPECT_EQ(entries(), (std::set<std::string>{"next.abc", "s1.png", "s1.png.tmp.set", "s2.png", notesFolder()}));
    EXPECT_EQ(entries(at(notesFolder())), notes);
}

// Another user's file at the temporary's name, whose notes' folder this
// user may not read: whether its writer lives cannot be told, and the write
// goes on beside it at once. Run by root, a child that drops to an
// unprivileged user meets it.
TEST_F(UnknownFate, AnotherUsersFileWhoseNotesCannotBeReadIsWrittenBeside) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const uid_t writer = 65534, other = 65533;
    ASSERT_TRUE(testing::openTheWayForOtherUsers(folder_));
    ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
    const fs::path planted = temporaryPath(at("u.abc"));
    testing::writeInPlace(planted, plantedText("u.abc.tmp"));
    const fs::path notes = at(detail::notesFolderName(other));
    fs::create_directory(notes);
    for (const fs::path& p : {planted, notes}) ASSERT_EQ(::chown(p.c_str(), other, other), 0);
    ASSERT_EQ(::chmod(planted.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(notes.c_str(), 0700), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(writer) != 0 || ::setuid(writer) != 0) ::_exit(10);
        try {
            writeWhole(at("u.abc"), "new u");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fileText(at("u.abc")), "new u");
    EXPECT_EQ(fileText(planted), plantedText("u.abc.tmp"));
    EXPECT_EQ(entries(), (std::set<std::string>{"u.abc", "u.abc.tmp", notes.filename()}));
}

}  // namespace
}  // namespace quorvane::unknown_fate
