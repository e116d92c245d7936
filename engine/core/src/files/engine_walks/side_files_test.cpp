// The writers that spool a groom's frames into side files (USD layers,
// V-Ray scenes): the side files' names and the disk they take are the
// writer's own business, so a target that fits where its temporary fits is
// written, whatever stands beside it, on a disk that holds little more than
// the finished file.
#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include "files/writer_test_disk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Strands whose points wander (a deflated list stays near its size), the
// same at every call.
StrandSet wanderingStrands(std::size_t strands, std::size_t points, float lift) {
    StrandSet set;
    set.resizeUniform(strands, points);
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    for (Vec3f& p : set.mutablePositions()) p = Vec3f(next(), next() + lift, next());
    return set;
}

struct SpoolingWriter {
    const char* name;
    const char* extension;
    // Writes `frames` frames of `strands` (each lifted a little more) to the target.
    std::function<void(const fs::path& target, const StrandSet& strands, int frames)> write;
};

template <typename W>
void writeFrames(W& writer, const StrandSet& strands, int frames) {
    for (int f = 0; f < frames; ++f) {
        StrandSet lifted = strands;
        for (Vec3f& p : lifted.mutablePositions()) p.y += 0.5f * float(f);
        writer.writeFrame(f + 1.0, lifted);
    }
    writer.close();
}

std::vector<SpoolingWriter> spoolingWriters() {
    return {{"UsdCurvesWriter", ".usda",
             [](const fs::path& p, const StrandSet& s, int frames) {
                 UsdCurvesWriter writer(p.string(), "groom");
                 writeFrames(writer, s, frames);
             }},
            {"VrsceneWriter", ".vrscene", [](const fs::path& p, const StrandSet& s, int frames) {
                 VrsceneWriter writer(p.string(), "groom");
                 writeFrames(writer, s, frames);
             }}};
}

std::string wholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> namesStandingIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// What `writer` writes of `frames` frames of `strands` at a name of no
// account in `folder`, which it leaves as it was.
std::string referenceBytes(const SpoolingWriter& writer, const fs::path& folder, const StrandSet& strands, int frames) {
    const fs::path reference = folder / (std::string("reference") + writer.extension);
    writer.write(reference, strands, frames);
    const std::string bytes = wholeFile(reference);
    fs::remove(reference);
    return bytes;
}

fs::path freshSideFolder(const std::string& name) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "side_files" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

template <typename W>
void twoFramesThenKilled(const fs::path& target, const StrandSet& strands) {
    W w(target.string(), "groom");
    w.writeFrame(1, strands);
    w.writeFrame(2, strands);
    ::raise(SIGKILL);
}

// `writer`, in a child forked for it, killed outright once it has written
// two frames to `target`: it leaves its side files as they are.
void killedAfterTwoFrames(const SpoolingWriter& writer, const fs::path& target, const StrandSet& strands) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            if (writer.extension == std::string(".usda"))
                twoFramesThenKilled<UsdCurvesWriter>(target, strands);
            else
                twoFramesThenKilled<VrsceneWriter>(target, strands);
        } catch (...) {
        }
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// A target name of 251 bytes, whose temporary ("<name>.tmp") is as long as
// a name may be, and folders standing at the names the side files once had
// ("<target>.spool<n>"): the scene is written, byte for byte as at a short
// name, and nothing of the writer's is left.
TEST(SideFiles, FitWhereverTheTargetsTemporaryFits) {
    const StrandSet strands = wanderingStrands(300, 6, 0.0f);
    for (const SpoolingWriter& writer : spoolingWriters()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = freshSideFolder(writer.name);
        for (const int frames : {1, 3}) {
            SCOPED_TRACE(frames);
            const std::string expected = referenceBytes(writer, folder, strands, frames);

            const std::string longName = std::string(251 - std::strlen(writer.extension), 'n') + writer.extension;
            ASSERT_EQ(longName.size(), 251u);
            writer.write(folder / longName, strands, frames);
            EXPECT_EQ(wholeFile(folder / longName), expected);
            fs::remove(folder / longName);

            const fs::path crowded = folder / (std::string("crowded") + writer.extension);
            std::set<std::string> folders;
            for (int n = 0; n < 40; ++n) {
                const std::string name = crowded.filename().string() + ".spool" + std::to_string(n);
                folders.insert(name);
                fs::create_directory(folder / name);
            }
            writer.write(crowded, strands, frames);
            EXPECT_EQ(wholeFile(crowded), expected);
            std::set<std::string> left = namesStandingIn(folder);
            left.erase(crowded.filename());
            EXPECT_EQ(left, folders);
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
    }
}

// A one-frame export on a disk that holds the finished file and a little
// more (its copy buffer, the stream's, a few pages for the writers' notes):
// the side files give their disk back as they are copied into the file.
TEST(SideFiles, AOneFrameExportNeedsLittleMoreDiskThanItsFile) {
    const StrandSet strands = wanderingStrands(40000, 8, 0.0f);
    for (const SpoolingWriter& writer : spoolingWriters()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = freshSideFolder(writer.name);
        const std::string expected = referenceBytes(writer, folder, strands, 1);
        const testing::SmallDisk disk(folder / "small", expected.size() + (std::size_t(5) << 19));
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        const fs::path target = folder / "small" / (std::string("one") + writer.extension);
        std::string failure;
        try {
            writer.write(target, strands, 1);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(wholeFile(target) == expected) << fs::file_size(target) << " bytes beside " << expected.size();
        EXPECT_TRUE(testing::sideFilesIn(folder / "small").empty());
    }
}

// A writer killed outright leaves its side files, listed in its note: the
// next write into the folder removes them. Files a user keeps at the names
// side files once had are the user's and stay as they are.
TEST(SideFiles, ThoseOfAWriterKilledOutrightGoWithTheNextWriteIntoTheFolder) {
    const StrandSet strands = wanderingStrands(300, 6, 0.0f);
    for (const SpoolingWriter& writer : spoolingWriters()) {
        SCOPED_TRACE(writer.name);
        const fs::path folder = freshSideFolder(writer.name);
        const fs::path target = folder / (std::string("a") + writer.extension);
        std::set<std::string> users = {target.filename()};
        for (int n = 0; n < 12; ++n) {
            const std::string name = target.filename().string() + ".spool" + std::to_string(n);
            users.insert(name);
            std::ofstream(folder / name, std::ios::binary) << "mine";
        }
        ASSERT_NO_FATAL_FAILURE(killedAfterTwoFrames(writer, target, strands));
        EXPECT_FALSE(testing::sideFilesIn(folder).empty());
        writer.write(target, strands, 2);
        EXPECT_EQ(namesStandingIn(folder), users);
        for (const std::string& name : users) {
            if (name == target.filename()) continue;
            EXPECT_EQ(wholeFile(folder / name), "mine") << name;
        }
    }
}

// A killed writer's side file still locked as the next writer sweeps (its
// threads still ending, or a child forked from it holding its descriptors;
// here another descriptor's lock stands for them) stays, and so does the
// note that lists it: a later write into the folder removes it once the
// lock is gone.
TEST(SideFiles, OneStillLockedAtTheSweepGoesWithALaterWrite) {
    const StrandSet strands = wanderingStrands(300, 6, 0.0f);
    const SpoolingWriter writer = spoolingWriters()[1];
    const fs::path folder = freshSideFolder("still_locked");
    const fs::path target = folder / "a.vrscene";
    ASSERT_NO_FATAL_FAILURE(killedAfterTwoFrames(writer, target, strands));
    const std::vector<fs::path> left = testing::sideFilesIn(folder);
    ASSERT_FALSE(left.empty());
    const int holder = ::open(left.front().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    writer.write(folder / "b.vrscene", strands, 1);
    EXPECT_EQ(testing::sideFilesIn(folder), std::vector<fs::path>{left.front()});
    ::close(holder);
    writer.write(folder / "c.vrscene", strands, 1);
    EXPECT_TRUE(testing::sideFilesIn(folder).empty());
}

}  // namespace
}  // namespace quorvane
