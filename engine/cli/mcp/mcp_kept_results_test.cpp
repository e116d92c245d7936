// A server with many open grooms keeps their node results within the share
// of the machine kept results may hold: those of grooms no call is on give
// way, least recently worked on first, and are made again, equal, when their
// groom is next asked. No groom is closed for it.

#include "mcp_test_support.h"

#include "foundation/threads/machine_memory.h"

#include <quorvane/foundation/kept_results.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorvane::cli::testing {
namespace {

using nlohmann::json;

class KeptResultsOfOpenGrooms : public ToolScratch {
protected:
    uint64_t keptBy(const std::string& name) { return groom(name).scene->session->evaluationCacheBytes(); }
    std::string fileBytes(const std::string& relative) {
        std::ifstream in(folder_ / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(KeptResultsOfOpenGrooms, OtherGroomsResultsGiveWayAndAreMadeAgainEqual) {
    const std::vector<std::string> names = {"g0", "g1", "g2", "g3", "g4"};
    std::string before;
    for (const std::string& name : names) {
        newGroom(name);
        ASSERT_FALSE(call("evaluate", {{"groom", name}}).contains("error"));
        if (name != "g0") continue;
        ASSERT_FALSE(call("export", {{"groom", "g0"}, {"path", "before.abc"}}).contains("error"));
        before = fileBytes("before.abc");
        ASSERT_FALSE(before.empty());
    }
    // With room enough, every groom keeps its results (the same for each).
    const uint64_t nodeResults = keptBy("g4");
    ASSERT_GT(nodeResults, 0u);
    for (const std::string& name : names) EXPECT_EQ(keptBy(name), nodeResults) << name;
    const uint64_t each = parkedResultBytes() / names.size();
    ASSERT_GE(each, nodeResults);

    // A machine whose share for kept results holds two and a half grooms'.
    const detail::MachineMemoryForTesting machine(each * 10);
    const uint64_t room = keptResultsRoom();
    ASSERT_LT(room, each * names.size());
    ASSERT_FALSE(call("evaluate", {{"groom", "g4"}}).contains("error"));
    EXPECT_LE(parkedResultBytes(), room);
    // The grooms least recently worked on gave way; the one just worked on keeps its results.
    for (const char* gone : {"g0", "g1", "g2"}) EXPECT_EQ(keptBy(gone), 0u) << gone;
    for (const char* kept : {"g3", "g4"}) EXPECT_EQ(keptBy(kept), nodeResults) << kept;

    // A new groom, an export and an edit of the first: each is done, every groom still open.
    newGroom("fresh");
    EXPECT_LE(parkedResultBytes(), room);
    ASSERT_FALSE(call("export", {{"groom", "g0"}, {"path", "after.abc"}}).contains("error"));
    EXPECT_EQ(fileBytes("after.abc"), before);
    EXPECT_LE(parkedResultBytes(), room);
    const json added = call("add_node", {{"groom", "g0"}, {"type", "Curl"}, {"after", "noise"}});
    ASSERT_FALSE(added.contains("error")) << added.dump();
    ASSERT_FALSE(call("evaluate", {{"groom", "g0"}}).contains("error"));
    EXPECT_LE(parkedResultBytes(), room);
    EXPECT_GT(keptBy("g0"), 0u);
    EXPECT_EQ(tools_->impl().grooms.size(), names.size() + 1);
}

}  // namespace
}  // namespace quorvane::cli::testing
