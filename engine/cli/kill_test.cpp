// Random SIGKILLs during an export or a groom file write: whenever the
// process dies, the target is the old file or the new one, never a broken
// one, and a link planted beside it is never followed.
#include "cli_test_support.h"
#include "console_child.h"

#include <quorvane/groom/groom_file.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

const std::string kExample = std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom";
constexpr int kKills = 100;

class KillDuringWrite : public testing::CliScratch {
protected:
    // Plants links to the victim where the writers put their temporary and
    // side files.
    void plantLinks(const std::string& target) {
        // create_symlink fails on a name that exists, so a leftover is removed first.
        for (const std::string& name : names(target)) {
            fs::remove(name);
            fs::create_symlink(victim(), name);
        }
    }
    // The target's ".tmp" and ".spool0" to ".spool11", 13 names in all.
    static std::vector<std::string> names(const std::string& target) {
        std::vector<std::string> out{target + ".tmp"};
        for (int i = 0; i < 12; ++i) out.push_back(target + ".spool" + std::to_string(i));
        return out;
    }
    std::string victim() const { return path("victim.txt"); }
    // Writing through a planted link would change the victim's text; renaming one into place would
    // leave the target itself a link. The two checks cover one case each.
    void checkNoLinkFollowed(const std::string& target) {
        EXPECT_EQ(readText(victim()), "precious");
        EXPECT_FALSE(fs::is_symlink(target));
    }
    void killEvalsWritingTo(const std::string& target);
};

// Two complete runs first record the new and the old bytes. Then each round restores the old file,
// starts the new run, kills it after a random delay and compares the target with both records.
// This relies on the same arguments giving the same bytes every time.
void KillDuringWrite::killEvalsWritingTo(const std::string& target) {
    const std::vector<std::string> oldRun{"eval", kExample, "-o", target, "-f", "1-2", "--density", "0.2"};
    const std::vector<std::string> newRun{"eval", kExample, "-o", target, "-f", "1-4", "--density", "0.3"};
    writeText(victim(), "precious");
    ASSERT_EQ(testing::statusOnceEnded(testing::startConsole(newRun)), 0);
    const std::string fresh = readText(target);
    // The clock covers just the old run, which is shorter: 2 frames at density 0.2 against 4 at
    // 0.3.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(testing::statusOnceEnded(testing::startConsole(oldRun)), 0);
    const std::string old = readText(target);
    const double runMicros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    // With equal contents a round could not tell a killed run from a finished one.
    ASSERT_NE(old, fresh);

    std::mt19937 random(20261227);
    // Delays reach 2.5 times the old run's time, to leave room for the longer new run to finish in
    // some rounds. The fixed seed repeats the same fractions, though the measured time still
    // scales them.
    std::uniform_real_distribution<double> when(0.0, 2.5 * runMicros);
    int killedOld = 0, finished = 0;
    for (int k = 0; k < kKills; ++k) {
        writeText(target, old);
        plantLinks(target);
        const pid_t child = testing::startConsole(newRun);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(when(random))));
        ::kill(child, SIGKILL);
        // The child has to be gone before the target is read, or it could still be changing the
        // file.
        testing::statusOnceEnded(child);
        const std::string now = readText(target);
        ASSERT_TRUE(now == old || now == fresh) << "kill " << k << ": a broken target of " << now.size() << " bytes";
        (now == old ? killedOld : finished)++;
        checkNoLinkFollowed(target);
        for (const std::string& name : names(target)) fs::remove(name);
    }
    // Both outcomes occurred: the kills landed during the runs.
    EXPECT_GT(killedOld, 0);
    EXPECT_GT(finished, 0);
}

TEST_F(KillDuringWrite, EvalToAlembic) { killEvalsWritingTo(path("out.abc")); }
TEST_F(KillDuringWrite, EvalToUsd) { killEvalsWritingTo(path("out.usda")); }
TEST_F(KillDuringWrite, EvalToVrayScene) { killEvalsWritingTo(path("out.vrscene")); }

// A child writes two grooms in turn for ever; each kill lands somewhere in
// a write.
TEST_F(KillDuringWrite, WriteGroomFile) {
    writeText(victim(), "precious");
    std::vector<GroomFile> grooms(2);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    // 60000 random points in 20000 separate triangles make each file large, so a write lasts long
    // enough for kills to land inside it.
    for (GroomFile& groom : grooms) {
        std::vector<Vec3f> points(60000);
        for (Vec3f& p : points) p = Vec3f(coordinate(random), coordinate(random), coordinate(random));
        std::vector<ScalpMesh::Triangle> triangles;
        for (int32_t i = 0; i + 2 < static_cast<int32_t>(points.size()); i += 3) triangles.push_back({i, i + 1, i + 2});
        groom.data.scalp = std::make_shared<const ScalpMesh>(ScalpMesh(points, triangles));
    }
    const std::string target = path("shot.groom");
    // The comparison is by bytes, so writeGroomFile has to put exactly this text in the file.
    const std::string texts[2] = {groomFileToJson(grooms[0]), groomFileToJson(grooms[1])};
    const std::string old = "{\"format\":\"quorvane.groom\",\"source\":\"old\"}";
    const auto t0 = std::chrono::steady_clock::now();
    writeGroomFile(target, grooms[0]);
    const double writeMicros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();

    // The child starts on its first write at once, so delays of up to three write times can fall
    // within that write or after it.
    std::uniform_real_distribution<double> when(0.0, 3.0 * writeMicros);
    int killedOld = 0, finished = 0;
    for (int k = 0; k < kKills; ++k) {
        writeText(target, old);
        plantLinks(target);
        const pid_t child = ::fork();
        if (child == 0) {
            // i goes 0, 1, 0, 1 and the loop has no exit, so the child does not run on into the
            // parent's checks below.
            for (int i = 0;; i ^= 1) writeGroomFile(target, grooms[i]);
        }
        // A failed fork gives -1, and kill(-1, SIGKILL) would signal every process this user may
        // signal, so the test has to stop here.
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(when(random))));
        ::kill(child, SIGKILL);
        testing::statusOnceEnded(child);
        const std::string now = readText(target);
        // Either new text is valid, since any number of writes may have completed before the kill.
        ASSERT_TRUE(now == old || now == texts[0] || now == texts[1])
            << "kill " << k << ": a broken target of " << now.size() << " bytes";
        (now == old ? killedOld : finished)++;
        checkNoLinkFollowed(target);
        for (const std::string& name : names(target)) fs::remove(name);
    }
    // The old text survives only a kill before the first write completes, so these two counts show
    // that kills fell on both sides of that moment.
    EXPECT_GT(killedOld, 0);
    EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace quorvane::cli
