// Simulation bakes and guide caches the node cannot read: each is named with
// its file, and a bake is read again once its file changes (a copy in flight
// cut short, then whole), with the text as it was.

#include "groom_fixture.h"
#include "node_evaluator.h"
#include "node_scene.h"
#include "sim_cache_inputs.h"

#include <quorvane/foundation/paths.h>
#include <quorvane/groom/simulation_bake.h>
#include <quorvane/guides/guide.h>
#include <quorvane/session/groom_session.h>

#include "foundation/text/test_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quorvane::maya {
namespace {

namespace fs = std::filesystem;
using UnreadBakesTest = testing::GroomShapeTest;

std::shared_ptr<const GuideSet> bakedFrame(int32_t frame) {
    auto set = std::make_shared<GuideSet>();
    set->addGuide(1, {Vec3f(0, 0, 0), Vec3f(0, static_cast<float>(frame), 0)});
    return set;
}

// Each way a bake's file may be unreadable when the scene first reads it,
// made at `path`, which a whole bake is then renamed over.
struct Unreadable {
    const char* what;
    std::function<void(const fs::path& path)> make;
};

const Unreadable kUnreadable[] = {
    {"missing", [](const fs::path&) {}},
    {"cut to 0 bytes by a copy in flight", [](const fs::path& p) { quorvane::testing::writeTestFile(p, ""); }},
    {"half copied", [](const fs::path& p) { quorvane::testing::writeTestFile(p, std::string("Ogawa\xff\xe8\x00", 8)); }},
    {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"text that is not JSON", [](const fs::path& p) { quorvane::testing::writeTestFile(p, "not a bake {"); }},
};

// Puts a whole bake at the path as a publisher does: written beside it,
// renamed over whatever stands there.
void publishBake(const fs::path& path) {
    const fs::path beside = path.string() + ".new.abc";
    writeSimulationCache(bakedFrame, 24.0, "sim", beside.string(), 1, 3);
    if (fs::is_directory(fs::symlink_status(path))) fs::remove_all(path);
    fs::rename(beside, path);
}

TEST_F(UnreadBakesTest, ABakeThatCouldNotBeReadIsNamedAndReadAgainOnceItsFileChanges) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "unread_bakes";
    for (const Unreadable& kind : kUnreadable) {
        SCOPED_TRACE(kind.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const fs::path bake = folder / "sim.abc";
        kind.make(bake);
        const auto resolver = std::make_shared<const PathResolver>(searchPathResolver({folder.string()}));
        const std::string text = R"({"sim":{"file":"sim.abc","object":"sim"}})";
        GroomSession session;
        SimCacheInputs state;
        attachSimulationCaches(resolver, text, session, state);
        EXPECT_EQ(session.bakedSimulation("sim"), nullptr);
        EXPECT_EQ(state.error.rfind("simCaches: sim: ", 0), 0u) << state.error;
        EXPECT_NE(state.error.find("sim.abc"), std::string::npos) << "names the file: " << state.error;
        ASSERT_EQ(state.failed.size(), 1u);

        // Nothing changed: not read again, the failure stands.
        attachSimulationCaches(resolver, text, session, state);
        EXPECT_EQ(session.bakedSimulation("sim"), nullptr);
        EXPECT_EQ(state.failed.size(), 1u);

        publishBake(bake);
        attachSimulationCaches(resolver, text, session, state);
        EXPECT_NE(session.bakedSimulation("sim"), nullptr) << state.error;
        EXPECT_EQ(state.error, "");
        EXPECT_TRUE(state.failed.empty());
        EXPECT_EQ(state.attachedNodes, std::vector<std::string>{"sim"});
    }
    fs::remove_all(folder);
}

// Of two failed entries only the one whose file changed is read again; the
// error is then the failure still standing.
TEST_F(UnreadBakesTest, OnlyTheEntriesWhoseFilesChangedAreReadAgain) {
    const fs::path folder = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "unread_bakes_two";
    fs::remove_all(folder);
    fs::create_directories(folder);
    quorvane::testing::writeTestFile(folder / "a.abc", "");
    quorvane::testing::writeTestFile(folder / "b.abc", "");
    const auto resolver = std::make_shared<const PathResolver>(searchPathResolver({folder.string()}));
    const std::string text = R"({"a":{"file":"a.abc","object":"sim"},"b":{"file":"b.abc","object":"sim"}})";
    GroomSession session;
    SimCacheInputs state;
    attachSimulationCaches(resolver, text, session, state);
    ASSERT_EQ(state.failed.size(), 2u);
    EXPECT_EQ(state.error.rfind("simCaches: b: ", 0), 0u) << "the last failure: " << state.error;
    publishBake(folder / "b.abc");
    attachSimulationCaches(resolver, text, session, state);
    EXPECT_NE(session.bakedSimulation("b"), nullptr);
    EXPECT_EQ(session.bakedSimulation("a"), nullptr);
    ASSERT_EQ(state.failed.size(), 1u);
    EXPECT_EQ(state.failed.front().node, "a");
    EXPECT_EQ(state.error.rfind("simCaches: a: ", 0), 0u) << state.error;
    // A text that changes drops the failures of the old one with its bakes.
    attachSimulationCaches(resolver, "", session, state);
    EXPECT_TRUE(state.failed.empty());
    EXPECT_EQ(session.bakedSimulation("b"), nullptr);
    fs::remove_all(folder);
}

// The evaluator a render or export uses lists what it went without: each
// bake not attached and a guide cache it could not read, naming their files.
TEST_F(UnreadBakesTest, TheEvaluatorListsTheBakesAndTheGuideCacheItWentWithout) {
    const std::string missing = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/unread_missing_bake.abc";
    testing::setText(groom.shape, "simCaches", R"({"sim":{"file":")" + missing + R"(","object":"sim"}})");
    testing::setText(groom.shape, "guideCache", "/no/such/guide_cache.abc");
    NodeEvaluator evaluator(groom.shape, 0);
    std::string error;
    EXPECT_NE(evaluator.strandsAt(1.0f, &error, nullptr, false), nullptr) << error;
    const std::vector<std::string> unread = evaluator.unreadInputs();
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[0].rfind("guideCache: ", 0), 0u) << unread[0];
    EXPECT_NE(unread[0].find("/no/such/guide_cache.abc"), std::string::npos) << unread[0];
    EXPECT_EQ(unread[1].rfind("simCaches: sim: ", 0), 0u) << unread[1];
    EXPECT_NE(unread[1].find(missing), std::string::npos) << unread[1];

    testing::setText(groom.shape, "simCaches", "[1]");
    testing::setText(groom.shape, "guideCache", "");
    EXPECT_NE(evaluator.strandsAt(1.0f, &error, nullptr, false), nullptr) << error;
    EXPECT_EQ(evaluator.unreadInputs(), std::vector<std::string>{"simCaches: not an object of Simulate nodes' bakes"});
}

}  // namespace
}  // namespace quorvane::maya
