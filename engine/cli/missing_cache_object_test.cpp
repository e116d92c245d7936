// A groom file whose bake or guide cache names an object its file does not
// hold: the groom opens and evaluates, the bake is not attached (it would
// stand for every time with no frame), the guides go unposed, and the
// notes name each file and object, as the Maya node names them.

#include "commands.h"
#include "foundation/text/test_files.h"
#include "cli_test_support.h"
#include "simulated_patch_groom.h"
#include "alembic_io/curves_archive_test_support.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;

class MissingCacheObject : public testing::CliScratch {};

TEST_F(MissingCacheObject, TheGroomOpensWithANoteNamingEachFileAndObject) {
    const std::string archive = path("whole.abc");
    quorvane::testing::writeSimCurvesArchive(archive);
    const struct {
        const char* what;
        json bake, guides;
        const char* noteOf;  // the name the note is under
    } cases[] = {
        {"a bake", {{"file", archive}, {"object", "nosuch"}}, nullptr, "sim"},
        {"a guide cache", nullptr, {{"file", archive}, {"object", "nosuch"}}, "guideCache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string groom = path("missing.groom");
        quorvane::testing::writeTestFile(groom, testing::simulatedPatchGroom(c.bake, c.guides));
        std::ostringstream out, err;
        const int status = runCli({"eval", groom, "-o", path("out.abc"), "-f", "1", "--stats"}, out, err);
        ASSERT_EQ(status, 0) << err.str();
        const std::string said = out.str() + err.str();
        const std::size_t at = said.find("stats: ");
        ASSERT_NE(at, std::string::npos) << said;
        const json stats = json::parse(said.substr(at + 7, said.find('\n', at) - at - 7));
        const std::string missing = "'" + archive + "' holds no object named 'nosuch'";
        ASSERT_TRUE(stats["notes"].contains(c.noteOf)) << stats["notes"].dump();
        EXPECT_NE(stats["notes"][c.noteOf].get<std::string>().find(missing), std::string::npos)
            << stats["notes"].dump();
        EXPECT_NE(said.find("note: " + std::string(c.noteOf) + ": "), std::string::npos) << said;
        // Not attached: the node simulates as if no bake were given.
        EXPECT_FALSE(stats["simulations"]["sim"]["baked"].get<bool>()) << stats["simulations"].dump();
    }
}

// The scale maps' bake says it too: its scales stand on the strands made
// without the bake or the guide cache.
TEST_F(MissingCacheObject, TheScaleBakeSaysEachFileAndObject) {
    const std::string archive = path("whole.abc");
    quorvane::testing::writeSimCurvesArchive(archive);
    for (const char* cache : {"simCaches", "guideCache"}) {
        SCOPED_TRACE(cache);
        const json missing = {{"file", archive}, {"object", "nosuch"}};
        const bool bake = std::string(cache) == "simCaches";
        json groom = json::parse(testing::simulatedPatchGroom(bake ? missing : json(), bake ? json() : missing));
        json& graph = groom["graph"];
        const std::string shown = graph["output"];
        graph["nodes"].push_back({{"name", "scales"}, {"type", "Scales"}, {"params", {{"size", 0.05}}}});
        graph["connections"].push_back({{"from", shown}, {"input", "strands"}, {"to", "scales"}});
        graph["output"] = "scales";
        const std::string file = path("scaled.groom");
        quorvane::testing::writeTestFile(file, groom.dump());
        std::ostringstream out, err;
        const int status = runCli({"bake-scales", file, "-o", path("maps_"), "--resolution", "16"}, out, err);
        ASSERT_EQ(status, 0) << err.str();
        const std::string note = std::string("note: ") + (bake ? "sim" : "guideCache") + ": ";
        const std::size_t at = out.str().find(note);
        ASSERT_NE(at, std::string::npos) << out.str();
        EXPECT_NE(out.str().find("'" + archive + "' holds no object named 'nosuch'", at), std::string::npos)
            << out.str();
    }
}

}  // namespace
}  // namespace quorvane::cli
