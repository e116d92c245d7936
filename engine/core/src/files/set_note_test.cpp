// A note left beside a target is read by the next writer of that target, so
// a note someone else put there must not make that writer move, overwrite or
// remove any file but the target's own set's.
#include "set_note.h"

#include "replacing_set.h"
#include "foundation/text/test_files.h"

#include <quorvane/foundation/file_replace.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::detail {
namespace {

namespace fs = std::filesystem;

void putText(const fs::path& path, const std::string& text) { quorvane::testing::writeTestFile(path, text); }

// What a file holds, or nothing where there is none.
std::string textOf(const fs::path& path) {
    return fs::exists(fs::symlink_status(path)) ? quorvane::testing::readTestFile(path) : std::string();
}

std::string identityText(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return "0 0 0 0 0 0 ";
    return "1 " + std::to_string(info.st_dev) + ' ' + std::to_string(info.st_ino) + ' ' + std::to_string(info.st_size) +
           ' ' + std::to_string(info.st_mtim.tv_sec) + ' ' + std::to_string(info.st_mtim.tv_nsec) + ' ';
}

std::string pathText(const fs::path& path) { return std::to_string(path.native().size()) + ':' + path.native() + ' '; }

// One entry in the note's own form; `made` and `kept` are the files whose
// identities the entry claims for the set's new file and kept copy.
std::string entryText(bool hadNothing, const fs::path& kept, const fs::path& made, const fs::path& target,
                      const fs::path& aside, const fs::path& temporary) {
    return std::string(hadNothing ? "1 " : "0 ") + identityText(target) + identityText(kept) + identityText(made) +
           pathText(target) + pathText(aside) + pathText(temporary) + '\n';
}

struct HostileNote {
    const char* name;
    // The note's entries, given the target beside which it stands and a
    // file of the user's elsewhere that it must leave alone.
    std::string (*entries)(const fs::path& target, const fs::path& victim, const fs::path& planted);
};

const HostileNote kHostileNotes[] = {
    {"a file elsewhere named as a target that held nothing",
     [](const fs::path&, const fs::path& victim, const fs::path&) {
         return entryText(true, {}, victim, victim, {}, temporaryPath(victim));
     }},
    {"a file elsewhere named as a target whose kept copy is a planted file",
     [](const fs::path&, const fs::path& victim, const fs::path& planted) {
         return entryText(false, planted, victim, victim, planted, temporaryPath(victim));
     }},
    {"a file elsewhere named as the target's temporary",
     [](const fs::path& target, const fs::path& victim, const fs::path&) {
         return entryText(false, {}, victim, target, {}, victim);
     }},
    {"a file elsewhere named as the target's kept copy",
     [](const fs::path& target, const fs::path& victim, const fs::path&) {
         return entryText(false, victim, target, target, victim, temporaryPath(target));
     }},
    {"the target's own entry beside one for a file elsewhere",
     [](const fs::path& target, const fs::path& victim, const fs::path&) {
         return entryText(false, {}, {}, target, {}, temporaryPath(target)) +
                entryText(true, {}, victim, victim, {}, temporaryPath(victim));
     }},
    {"a file elsewhere named by a relative path",
     [](const fs::path& target, const fs::path& victim, const fs::path&) {
         const fs::path relative = fs::relative(victim, fs::current_path());
         return entryText(false, {}, {}, target, {}, temporaryPath(target)) +
                entryText(true, {}, victim, relative, {}, temporaryPath(relative));
     }},
};

class HostileSetNotes : public ::testing::TestWithParam<HostileNote> {
protected:
    void SetUp() override {
        root_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) / ("hostile_set_notes_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "work");
        fs::create_directories(root_ / "elsewhere");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_P(HostileSetNotes, LeaveEveryFileOutsideTheTargetsSetAlone) {
    const fs::path target = root_ / "work" / "groom.bin";
    const fs::path victim = root_ / "elsewhere" / "precious.bin";
    const fs::path planted = root_ / "work" / "planted.bin";
    putText(target, "old target");
    putText(victim, "precious");
    putText(planted, "planted");
    putText(setNotePath(target), std::string("set 1\n") + GetParam().entries(target, victim, planted));

    ReplacingWrite write(target);
    write.open() << "new target";
    write.commit();

    EXPECT_EQ(textOf(victim), "precious") << GetParam().name;
    EXPECT_EQ(textOf(target), "new target") << GetParam().name;

    // A set of the target is refused, naming the note, and still leaves
    // the file elsewhere alone.
    ReplacingWrite again(target);
    again.open() << "newer target";
    try {
        commitAllOrNone({&again});
        ADD_FAILURE() << GetParam().name << ": a set went through a note it cannot put back";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(setNotePath(target).string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(textOf(victim), "precious") << GetParam().name;
    EXPECT_EQ(textOf(target), "new target") << GetParam().name;
}

// Notes are private to the user whose writer made them: another user's
// notes beside two targets of a folder they can write into, naming only
// those targets, still move nothing of this user's.
TEST_F(HostileSetNotes, AnotherUsersNotesAreNeverActedOn) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to stand in for two users";
    const fs::path target = root_ / "work" / "groom.bin";
    const fs::path other = root_ / "work" / "other.bin";
    putText(target, "old target");
    putText(other, "other");
    const std::string note = std::string("set 1\n") + entryText(false, {}, {}, target, {}, temporaryPath(target)) +
                             entryText(true, {}, other, other, {}, temporaryPath(other));
    for (const fs::path& beside : {target, other}) {
        putText(setNotePath(beside), note);
        ASSERT_EQ(::chown(setNotePath(beside).c_str(), 4321, 4321), 0);
    }
    ReplacingWrite write(target);
    write.open() << "new target";
    write.commit();
    EXPECT_EQ(textOf(other), "other");
    EXPECT_EQ(textOf(target), "new target");
}

INSTANTIATE_TEST_SUITE_P(EachForm, HostileSetNotes, ::testing::ValuesIn(kHostileNotes),
                         [](const ::testing::TestParamInfo<HostileNote>& info) {
                             return "Form" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace quorvane::detail
