// What a writer has in flight when its process ends: removed by the process
// itself on an ending signal, and, when it was killed outright, by the next
// writer into the folder; never a file that was not that writer's.
#include <quorvane/foundation/ending_signals.h>
#include <quorvane/foundation/exclusive_file.h>

#include "files_in_flight.h"
#include "writer_mark.h"
#include "writer_notes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class WritesInFlight : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) /
                  ("in_flight_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The user's own files that only look like a writer's.
        for (const char* mine : {"notes.tmp", "x.usda.tmp", "x.usda.spool0"}) put(mine, "mine");
    }
    void TearDown() override { fs::remove_all(folder_); }

    void put(const std::string& name, const std::string& text) const { std::ofstream(folder_ / name) << text; }
    std::string read(const std::string& name) const {
        std::ifstream in(folder_ / name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
        return names;
    }
    std::string at(const std::string& name) const { return (folder_ / name).native(); }

    fs::path folder_;
};

// A child that writes `open` files and leaves them open, after writing and
// closing `finished`, then tells the parent through `ready` and waits.
pid_t startWriter(const std::vector<std::string>& open, const std::string& finished, int ready) {
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<ExclusiveFile> held;
        for (const std::string& path : open) {
            held.push_back(createExclusiveFile(path));
            if (!held.back().isOpen() || ::write(held.back().descriptor(), "partial", 7) != 7) ::_exit(2);
        }
        {
            ExclusiveFileStream done;
            if (!done.open(finished) || !(done << "kept by its writer") || !done.close()) ::_exit(3);
        }
        if (::write(ready, "r", 1) != 1) ::_exit(4);
        for (;;) ::pause();
    }
    return child;
}

TEST_F(WritesInFlight, AKilledWritersFilesGoWithTheNextWriterIntoTheFolderAndNothingElse) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = startWriter({at("out.usda.tmp"), at("out.usda.spool0"), at("out.usda.spool1")},
                                    at("kept.tmp"), ready[1]);
    char signalled = 0;
    ASSERT_EQ(::read(ready[0], &signalled, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);

    // While the writer lives its files are its own.
    {
        ExclusiveFile other = createExclusiveFile(at("other.tmp"));
        ASSERT_TRUE(other.isOpen());
    }
    ::remove(at("other.tmp").c_str());
    for (const char* name : {"out.usda.tmp", "out.usda.spool0", "out.usda.spool1"}) EXPECT_TRUE(entries().count(name));

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::set<std::string> left = entries();
    EXPECT_TRUE(left.count("out.usda.spool1"));

    // The next writer, of another name.
    ExclusiveFile next = createExclusiveFile(at("next.abc.tmp"));
    ASSERT_TRUE(next.isOpen());
    next.close();
    ::remove(at("next.abc.tmp").c_str());
    // What the killed writer had finished is its document's, not a leftover.
    EXPECT_EQ(entries(), (std::set<std::string>{"kept.tmp", "notes.tmp", "x.usda.spool0", "x.usda.tmp"}));
    EXPECT_EQ(read("kept.tmp"), "kept by its writer");
    for (const char* mine : {"notes.tmp", "x.usda.tmp", "x.usda.spool0"}) EXPECT_EQ(read(mine), "mine");
}

// The note of a writer that is gone, but another user's, in this user's
// notes' folder of a folder both write into, naming a file of ours as
// though a writer had left it there, is never acted on.
TEST_F(WritesInFlight, AnotherUsersNoteNamesNoFileOfOurs) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    put("victim.txt", "precious");
    struct stat victim;
    ASSERT_EQ(::stat(at("victim.txt").c_str(), &victim), 0);
    // This process's own mark with a start it never had: gone.
    char mark[detail::kWriterMarkBytes];
    ASSERT_TRUE(detail::thisWritersMark(mark));
    std::string gone(mark);
    gone = gone.substr(0, gone.rfind('-')) + "-1-1";
    ASSERT_EQ(detail::lifeOfWriter(gone.substr(0, gone.rfind('-'))), detail::WriterLife::Gone);
    const fs::path notes = folder_ / detail::notesFolderName(::geteuid());
    fs::create_directory(notes);
    const std::string note = (notes / gone).native();
    std::ofstream(note) << "quorvane writes in flight 2\n+ " + std::to_string(victim.st_dev) + " " +
                               std::to_string(victim.st_ino) + " 10:victim.txt\n";
    ASSERT_EQ(::chmod(note.c_str(), 0600), 0);
    ASSERT_EQ(::chown(note.c_str(), 12345, 12345), 0);
    {
        ExclusiveFile next = createExclusiveFile(at("next.tmp"));
        ASSERT_TRUE(next.isOpen());
    }
    EXPECT_EQ(read("victim.txt"), "precious");
    EXPECT_TRUE(fs::exists(note));
}

// This process's mark with a start it never had: a writer known gone.
bool goneWritersMark(std::string& gone) {
    char mark[detail::kWriterMarkBytes];
    if (!detail::thisWritersMark(mark)) return false;
    gone = std::string(mark);
    gone = gone.substr(0, gone.rfind('-')) + "-1";
    return detail::lifeOfWriter(gone) == detail::WriterLife::Gone;
}

// The part of a writer's own names its mark gives them.
std::string hashOfMark(const std::string& mark) {
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(detail::writerMarkHash(mark.c_str())));
    return hash;
}

// A writer killed between making a file and noting it made left only the
// name it meant: the next writer removes what stands at a name only that
// writer makes (its side files, its own temporaries), and nothing at a
// name anyone may have made (a temporary the user left).
TEST_F(WritesInFlight, AKilledWritersFileMeantButNotNotedMadeGoesWhenTheNameIsItsOwn) {
    std::string gone;
    ASSERT_TRUE(goneWritersMark(gone));
    const std::string hash = hashOfMark(gone);
    const std::string side = std::string(".qv") + hash + "-6.side";
    const std::string own = std::string("out.usda.") + hash + "-7.tmp";
    // Another writer's side file, of a hash that is not the dead writer's.
    const std::string others = ".qv0123456789abcdef-6.side";
    for (const std::string& name : {side, own, others}) put(name, "partial");
    const fs::path notes = folder_ / detail::notesFolderName(::geteuid());
    fs::create_directory(notes);
    std::string text = "quorvane writes in flight 2\n";
    for (const std::string& name : {side, own, others, std::string("x.usda.tmp")})
        text += "? " + std::to_string(name.size()) + ":" + name + "\n";
    std::ofstream((notes / (gone + "-1")).native()) << text;
    {
        ExclusiveFile next = createExclusiveFile(at("next.tmp"));
        ASSERT_TRUE(next.isOpen());
    }
    ::remove(at("next.tmp").c_str());
    EXPECT_EQ(entries(), (std::set<std::string>{others, "notes.tmp", "x.usda.spool0", "x.usda.tmp"}));
    for (const char* mine : {"notes.tmp", "x.usda.tmp", "x.usda.spool0"}) EXPECT_EQ(read(mine), "mine");
}

// A note's name holding a NUL names no file: the name before the NUL is
// another file (the user's), which no sweep removes, whether the name after
// it is one only the dead writer makes or the note lists it as made.
TEST_F(WritesInFlight, ANoteNameHoldingANulRemovesNoFileNamedByItsStart) {
    std::string gone;
    ASSERT_TRUE(goneWritersMark(gone));
    const std::string hash = hashOfMark(gone);
    put("keep.usda", "mine");
    struct stat kept;
    ASSERT_EQ(::stat(at("keep.usda").c_str(), &kept), 0);
    const std::string meant = std::string("keep.usda") + '\0' + "." + hash + "-7.tmp";
    const std::string made = std::string("keep.usda") + '\0' + "x";
    const fs::path notes = folder_ / detail::notesFolderName(::geteuid());
    fs::create_directory(notes);
    std::string text = "quorvane writes in flight 2\n";
    text += "? " + std::to_string(meant.size()) + ":" + meant + "\n";
    text += "+ " + std::to_string(kept.st_dev) + " " + std::to_string(kept.st_ino) + " " + std::to_string(made.size()) +
            ":" + made + "\n";
    std::ofstream((notes / (gone + "-1")).native(), std::ios::binary) << text;
    {
        ExclusiveFile next = createExclusiveFile(at("next.tmp"));
        ASSERT_TRUE(next.isOpen());
    }
    ::remove(at("next.tmp").c_str());
    EXPECT_EQ(read("keep.usda"), "mine");
}

// A folder no one may list (a drop box: write and enter only): the next
// writer into it still finds a killed writer's note, and its files go.
TEST_F(WritesInFlight, AKilledWritersFilesGoFromAFolderNoOneMayList) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root may list any folder: the child becomes a user of its own,
        // working inside the folder (the test's folders above are root's).
        const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::fchdir(folder) != 0) ::_exit(10);
        if (::geteuid() == 0) {
            const auto id = static_cast<uid_t>(3100000u + static_cast<unsigned>(::getpid()));
            if (::fchown(folder, id, id) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(10);
        }
        if (::fchmod(folder, 0300) != 0) ::_exit(11);
        int ready[2];
        if (::pipe(ready) != 0) ::_exit(12);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ExclusiveFile held = createExclusiveFile("killed.abc.tmp");
            if (!held.isOpen() || ::write(ready[1], "r", 1) != 1) ::_exit(2);
            for (;;) ::pause();
        }
        char c = 0;
        if (writer < 0 || ::read(ready[0], &c, 1) != 1) ::_exit(13);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        {
            ExclusiveFile next = createExclusiveFile("next.tmp");
            if (!next.isOpen()) ::_exit(14);
        }
        ::unlink("next.tmp");
        struct stat left;
        const bool gone = ::lstat("killed.abc.tmp", &left) != 0 && errno == ENOENT;
        const bool notesGone = ::lstat(detail::notesFolderName(::geteuid()).c_str(), &left) != 0;
        ::_exit(gone && notesGone ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder_.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child ended by each signal: its files in flight go, but only those
// still at their names; one ignored before (nohup) ends nothing.
TEST_F(WritesInFlight, AnEndingSignalRemovesTheFilesStillAtTheirNames) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        put("other", "another writer's");
        const pid_t child = ::fork();
        if (child == 0) {
            ::signal(SIGHUP, signal == SIGHUP ? SIG_DFL : SIG_IGN);
            removeWritesInFlightOnEndingSignals();
            ExclusiveFile a = createExclusiveFile(at("a.tmp"));
            ExclusiveFileStream b;
            if (!a.isOpen() || !b.open(at("b.tmp")) || !(b << "in flight") || !b.rewind()) ::_exit(2);
            // Another file put at b's name since: it stays.
            if (::rename(at("other").c_str(), at("b.tmp").c_str()) != 0) ::_exit(3);
            ::raise(SIGHUP);
            ::raise(signal);
            ::_exit(4);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(entries(), (std::set<std::string>{"b.tmp", "notes.tmp", "x.usda.spool0", "x.usda.tmp"}));
        EXPECT_EQ(read("b.tmp"), "another writer's");
        fs::remove(folder_ / "b.tmp");
    }
    EXPECT_EQ(detail::inFlightCount(), 0u);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// The handler's sweep taken on one thread, a writer on another makes no
// file: one made then would come after the sweep and could outlive the
// process, which ends at once.
TEST_F(WritesInFlight, NoFileIsMadeOnceAnEndingSignalIsTaken) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder_.c_str(), IN_CREATE) < 0) ::_exit(100);
        detail::removeFilesInFlight();
        std::thread writer([&] { ExclusiveFile made = createExclusiveFile(at("late.tmp")); });
        writer.detach();
        // Long enough for a writer that goes on to make its file.
        ::usleep(300 * 1000);
        int created = 0;
        alignas(struct inotify_event) char events[4096];
        for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got; at += sizeof(struct inotify_event) +
                                                 reinterpret_cast<struct inotify_event*>(events + at)->len)
                ++created;
        ::_exit(created);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "files made after the ending signal";
}

}  // namespace
}  // namespace quorvane
