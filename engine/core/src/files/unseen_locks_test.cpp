// Writers on file systems whose locks do not show from one writer to the
// next: a client of NFS mounted nolock or local_lock (or of many FUSE
// mounts) keeps its locks to itself, and NFS without a lock daemon refuses
// them. Stood in for by a lock call that keeps each process's locks within
// it, or refuses every one. No live writer's file is taken for a dead
// writer's, and a refused lock is written without, at once.
#include <quorvane/foundation/exclusive_file.h>
#include "foundation/text/test_files.h"
#include <quorvane/foundation/file_replace.h>

#include "replacing_set.h"
#include "writer_notes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A namespace of its own: the tests of this folder are built as one unit.
namespace quorvane::unseen_locks {
namespace {

namespace fs = std::filesystem;

// Locks as one client of a nolock mount sees them: an open file holds its
// lock against the process's other opens, and no other process sees it.
struct LocksOfThisProcess {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, int> holders;
};

LocksOfThisProcess& processLocks() {
    static LocksOfThisProcess* const locks = new LocksOfThisProcess;
    return *locks;
}

int lockWithinTheProcess(int fd, int operation) {
    struct stat opened;
    if (::fstat(fd, &opened) != 0) return -1;
    LocksOfThisProcess& locks = processLocks();
    const std::lock_guard<std::mutex> lock(locks.mutex);
    const std::pair<dev_t, ino_t> file{opened.st_dev, opened.st_ino};
    const auto holder = locks.holders.find(file);
    if ((operation & LOCK_UN) != 0) {
        if (holder != locks.holders.end() && holder->second == fd) locks.holders.erase(holder);
        return 0;
    }
    if (holder != locks.holders.end() && holder->second != fd) {
        // Held still, unless its descriptor has been closed since.
        struct stat held;
        if (::fstat(holder->second, &held) == 0 && held.st_dev == opened.st_dev && held.st_ino == opened.st_ino) {
            errno = EWOULDBLOCK;
            return -1;
        }
    }
    locks.holders[file] = fd;
    return 0;
}

int refuseEveryLock(int, int) {
    errno = ENOLCK;
    return -1;
}

// A forked child is another machine: it sees none of its parent's locks.
void becomeAnotherMachine() {
    LocksOfThisProcess& locks = processLocks();
    new (&locks.mutex) std::mutex();
    locks.holders.clear();
}

class UnseenLocks : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) /
                  ("unseen_locks_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        detail::setLockCallForTests(nullptr);
        detail::setWriterWaitMilliseconds(120000);
        detail::setSetMoveHook(nullptr);
        fs::remove_all(folder_);
    }

    fs::path at(const std::string& name) const { return folder_ / name; }
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
        return names;
    }

    fs::path folder_;
};

// In place, as another machine's writer leaves its files: a write of ours
// would take part in the notes the test plants.
void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string readText(const fs::path& path) { return quorvane::testing::readTestFile(path); }

void writeWhole(const fs::path& target, const std::string& text) {
    ReplacingWrite write(target);
    write.open() << text;
    write.commit();
}

// The pipes between the live writer and the test: the writer says when it
// stands in the middle of its set, and goes on when told.
int gReady = -1;
int gGoOn = -1;

void pauseAfterFirstMove(std::size_t moved) {
    if (moved != 1) return;
    char c = 'r';
    if (::write(gReady, &c, 1) != 1) ::_exit(20);
    while (::read(gGoOn, &c, 1) < 0 && errno == EINTR) {
    }
}

// Another machine's writer with everything a writer keeps in flight: an
// export's temporary and its numbered side files, and a set half moved. It
// finishes them when told, and ends 0 when all went through.
pid_t startLiveWriter(const fs::path& folder, int ready, int goOn) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    becomeAnotherMachine();
    gReady = ready;
    gGoOn = goOn;
    try {
        ReplacingWrite exported(folder / "a.abc");
        exported.open() << "the live writer's export";
        std::vector<ExclusiveFile> sides;
        for (const char* name : {"b.usda.spool0", "b.usda.spool1"}) {
            sides.push_back(createExclusiveFile(folder / name));
            if (!sides.back().isOpen() || ::write(sides.back().descriptor(), "side", 4) != 4) ::_exit(2);
        }
        detail::setSetMoveHook(pauseAfterFirstMove);
        ReplacingWrite first(folder / "s1.png"), second(folder / "s2.png");
        first.open() << "new s1";
        second.open() << "new s2";
        detail::commitAllOrNone({&first, &second});
        exported.commit();
        for (ExclusiveFile& side : sides)
            if (side.close() != 0) ::_exit(3);
        ::_exit(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "live writer: %s\n", e.what());
        ::_exit(1);
    }
}

// Every way a writer takes another's files for a dead writer's, each met
// while the other lives on another machine: none of its files goes, nor is
// its set put back under it.
TEST_F(UnseenLocks, ALiveWriterOnAnotherMachineKeepsEveryFileItHasInFlight) {
    detail::setLockCallForTests(lockWithinTheProcess);
    struct Member {
        const char* name;
        std::function<void()> meet;
    };
    const Member members[] = {
        // The first write into the folder, of another target, sweeps it.
        {"a write of another target", [&] { writeWhole(at("c.abc"), "another job"); }},
        // The side files beyond those of a writer of the same target.
        {"a sweep of the numbered side files", [&] { removeDeadNumberedFiles(at("b.usda"), ".spool", 0); }},
        // Every write of a set's target first puts back a killed set.
        {"a write of one of the set's targets", [&] { ReplacingWrite next(at("s1.png")); }},
        // A writer of the same name waits for the live one, then says so.
        {"a writer of the same name",
         [&] {
             detail::setWriterWaitMilliseconds(100);
             ExclusiveFile same = createExclusiveFile(at("a.abc.tmp"));
             EXPECT_FALSE(same.isOpen());
             EXPECT_EQ(errno, EBUSY);
         }},
    };
    const std::vector<std::string> inFlight = {"a.abc.tmp", "b.usda.spool0", "b.usda.spool1", "s1.png.tmp.set",
                                               "s2.png.tmp.set", "s2.png.tmp"};
    for (const Member& member : members) {
        SCOPED_TRACE(member.name);
        writeText(at("s1.png"), "old s1");
        writeText(at("s2.png"), "old s2");
        int ready[2], goOn[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(goOn), 0);
        const pid_t writer = startLiveWriter(folder_, ready[1], goOn[0]);
        ASSERT_GE(writer, 0);
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);

        member.meet();
        for (const std::string& name : inFlight) EXPECT_TRUE(fs::exists(at(name))) << name << " gone";
        EXPECT_EQ(readText(at("s1.png")), "new s1");

        ASSERT_EQ(::write(goOn[1], "g", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(readText(at("a.abc")), "the live writer's export");
        EXPECT_EQ(readText(at("s2.png")), "new s2");
        for (int fd : {ready[0], ready[1], goOn[0], goOn[1]}) ::close(fd);
        detail::setWriterWaitMilliseconds(120000);
    }
}

// Sixteen jobs at a time in one output folder, each on a machine of its
// own: every job's output is there, whole.
TEST_F(UnseenLocks, EveryJobOfWorkersSharingAnOutputFolderKeepsItsOutput) {
    detail::setLockCallForTests(lockWithinTheProcess);
    constexpr int kWorkers = 16;
    constexpr int kJobs = 6;
    const std::string frame(256 << 10, 'f');
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> workers;
    for (int w = 0; w < kWorkers; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            becomeAnotherMachine();
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
            }
            int failed = 0;
            for (int job = 0; job < kJobs; ++job) {
                try {
                    ReplacingWrite write(folder_ / ("job" + std::to_string(w) + "_" + std::to_string(job) + ".abc"));
                    std::ostream& out = write.open();
                    for (int piece = 0; piece < 4; ++piece) out << frame << std::flush;
                    write.commit();
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "worker %d job %d: %s\n", w, job, e.what());
                    ++failed;
                }
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        workers.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    int failedWorkers = 0;
    for (pid_t child : workers) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedWorkers;
    }
    EXPECT_EQ(failedWorkers, 0);
    std::set<std::string> expected;
    for (int w = 0; w < kWorkers; ++w)
        for (int job = 0; job < kJobs; ++job) expected.insert("job" + std::to_string(w) + "_" + std::to_string(job) + ".abc");
    EXPECT_EQ(entries(), expected);
    for (const std::string& name : expected) EXPECT_EQ(fs::file_size(at(name)), 4 * frame.size()) << name;
}

// A writer of another machine killed outright (SIGKILL) while it holds
// `path`: the file and its note stay.
bool killWhileItWrites(const fs::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        becomeAnotherMachine();
        ExclusiveFile held = createExclusiveFile(path);
        if (!held.isOpen() || ::write(ready[1], "r", 1) != 1) ::_exit(2);
        for (;;) ::pause();
    }
    char c = 0;
    const bool holding = child > 0 && ::read(ready[0], &c, 1) == 1;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    return holding;
}

// A killed writer on another machine: its files stay, as no one here can
// tell that it is gone; a killed writer on this machine has its files go
// with the next write into the folder, as before.
TEST_F(UnseenLocks, OnlyAWriterKnownGoneOnThisMachineHasItsFilesRemoved) {
    detail::setLockCallForTests(lockWithinTheProcess);
    ASSERT_TRUE(killWhileItWrites(at("killed.abc.tmp")));
    // Its note, as another machine would have made it: the same machine
    // and boot under another pid namespace, which this one cannot look in.
    const fs::path notes = at(detail::notesFolderName(::geteuid()));
    fs::path note;
    for (const fs::directory_entry& entry : fs::directory_iterator(notes)) note = entry.path();
    ASSERT_FALSE(note.empty());
    std::string name = note.filename();
    std::vector<std::size_t> dashes;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == '-') dashes.push_back(i);
    ASSERT_EQ(dashes.size(), 5u) << name;
    const std::string elsewhere = name.substr(0, dashes[1] + 1) + "1" + name.substr(dashes[2]);
    fs::rename(note, notes / elsewhere);

    writeWhole(at("next.abc"), "next");
    EXPECT_TRUE(fs::exists(at("killed.abc.tmp")));
    EXPECT_TRUE(fs::exists(notes / elsewhere));

    // Named again as this machine's: its process is gone.
    fs::rename(notes / elsewhere, note);
    writeWhole(at("next.abc"), "next again");
    EXPECT_EQ(entries(), (std::set<std::string>{"next.abc"}));
}

// A file system that refuses every lock: each kind of write goes through at
// once (the wait is far longer than any of them takes), and leaves nothing
// behind but its targets.
TEST_F(UnseenLocks, ALockTheFileSystemRefusesIsWrittenWithout) {
    detail::setLockCallForTests(refuseEveryLock);
    detail::setWriterWaitMilliseconds(5000);
    const auto failure = [](const std::function<void()>& write) -> std::string {
        try {
            write();
            return std::string();
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    EXPECT_EQ(failure([&] { writeWhole(at("one.abc"), "one"); }), "");
    EXPECT_EQ(failure([&] {
                  ExclusiveFileStream stream;
                  if (!stream.open(temporaryPath(at("named.abc"))) || !(stream << "named") || !stream.close())
                      throw std::runtime_error("the temporary could not be written");
                  replaceFromTemporary(temporaryPath(at("named.abc")), at("named.abc"));
              }),
              "");
    EXPECT_EQ(failure([&] {
                  ReplacingWrite first(at("m1.png")), second(at("m2.png"));
                  first.open() << "m1";
                  second.open() << "m2";
                  detail::commitAllOrNone({&first, &second});
              }),
              "");
    // What an interrupted run left at the temporary's name.
    writeText(temporaryPath(at("left.abc")), "an empty run's");
    EXPECT_EQ(failure([&] { writeWhole(at("left.abc"), "left"); }), "");
    // Two writers of one name at once, in two processes: both go through,
    // one after the other.
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
        children[k] = ::fork();
        ASSERT_GE(children[k], 0);
        if (children[k] == 0) {
            try {
                for (int round = 0; round < 20; ++round) writeWhole(at("s.abc"), std::string(4096, k ? 'b' : 'a'));
                ::_exit(0);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "writer %d: %s\n", k, e.what());
                ::_exit(1);
            }
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(readText(at("one.abc")), "one");
    EXPECT_EQ(readText(at("named.abc")), "named");
    EXPECT_EQ(readText(at("m2.png")), "m2");
    EXPECT_EQ(readText(at("left.abc")), "left");
    EXPECT_EQ(fs::file_size(at("s.abc")), 4096u);
    EXPECT_EQ(entries(),
              (std::set<std::string>{"left.abc", "m1.png", "m2.png", "named.abc", "one.abc", "s.abc"}));

    // A writer killed with its files in flight still has them removed by
    // the next writer into the folder.
    ASSERT_TRUE(killWhileItWrites(at("k.abc.tmp")));
    writeWhole(at("one.abc"), "one again");
    EXPECT_FALSE(fs::exists(at("k.abc.tmp")));
}

}  // namespace
}  // namespace quorvane::unseen_locks
