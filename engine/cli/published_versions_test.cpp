// Studios publish a groom by moving folders: two version folders exchanged
// in one step, or a new "current" link renamed over the old one. The
// console's eval and the MCP server's open_groom read the groom and the
// files it names from one version, however often a version is published
// during the open. Version a's groom widens by one.pgm, b's by two.pgm, and
// each version holds both pictures in four greys, so the width says which
// version's groom read which version's picture.

#include "commands.h"
#include "foundation/text/publishing_versions.h"
#include "mcp/mcp_test_support.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::Publish;

class PublishedVersions : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        releaseProcessCaches();
        for (const char* version : {"a", "b"}) {
            fs::create_directories(folder_ / version);
            GroomFile groom =
                quorvane::testing::textureWidenedGroom(std::string(version) == "a" ? "one.pgm" : "two.pgm");
            // A long read, so that versions are published inside it.
            groom.source = std::string(1 << 21, version[0]);
            writeGroomFile(path(std::string(version) + "/look.groom"), groom);
        }
        for (const auto& [name, grey] :
             {std::pair<const char*, int>{"a/one.pgm", 200}, {"a/two.pgm", 150}, {"b/one.pgm", 100}, {"b/two.pgm", 50}})
            writeText(path(name), "P5\n4 4\n255\n" + std::string(16, static_cast<char>(grey)));
    }
    void TearDown() override {
        releaseProcessCaches();
        ToolScratch::TearDown();
    }

    // Each entry's root width over rounds of every publish at each rate:
    // none may be of one version's groom and the other's picture.
    void expectOneVersionEach(const char* entry, const std::function<float(const std::string& relative)>& width) {
        for (const Publish publish : {Publish::exchanging, Publish::relinking}) {
            for (const auto& [micros, rounds] : quorvane::testing::publishRates()) {
                const std::string relative =
                    std::string(publish == Publish::exchanging ? "a" : "current") + "/look.groom";
                quorvane::testing::PublishingVersions publishing(
                    publish, folder_ / "a", folder_ / "b", folder_ / "current", std::chrono::microseconds(micros));
                int mixed = 0, whole = 0, refused = 0;
                for (int round = 0; round < rounds; ++round) {
                    releaseProcessCaches();
                    const float root = width(relative) * 255.0f;
                    if (root < 0.0f)
                        ++refused;
                    else
                        ++(std::fabs(root - 200.0f) < 1e-3f || std::fabs(root - 50.0f) < 1e-3f ? whole : mixed);
                }
                publishing.stop();
                std::cout << entry << ", " << publishName(publish) << " every " << micros << " us: " << mixed
                          << " mixed, " << whole << " whole, " << refused << " refused\n";
                EXPECT_EQ(mixed, 0) << entry << ", " << publishName(publish) << ": " << mixed << " of " << rounds
                                    << " read one version's groom with the other's picture";
                EXPECT_EQ(refused, 0) << entry;
            }
        }
    }
};

TEST_F(PublishedVersions, TheConsoleEvaluatesOneVersionEachRun) {
    expectOneVersionEach("console", [this](const std::string& relative) {
        std::ostringstream out, err;
        const std::string target = path("out.abc");
        if (runCli({"eval", path(relative), "-o", target, "-f", "1"}, out, err) != 0) {
            ADD_FAILURE() << err.str();
            return -1.0f;
        }
        const std::vector<AlembicCurvesFrame> frames = readAlembicCurves(target, "groom");
        return frames.empty() || frames[0].strands.widths().empty() ? -1.0f : frames[0].strands.widths().front();
    });
}

TEST_F(PublishedVersions, TheServerOpensOneVersionEachCall) {
    int opened = 0;
    expectOneVersionEach("MCP", [this, &opened](const std::string& relative) {
        const std::string name = "g" + std::to_string(opened++);
        const nlohmann::json answer = call("open_groom", {{"path", relative}, {"name", name}});
        if (answer.contains("error")) {
            ADD_FAILURE() << answer.dump();
            return -1.0f;
        }
        const std::shared_ptr<const StrandSet> strands = groom(name).scene->session->lastView().strands();
        return strands && !strands->widths().empty() ? strands->widths().front() : -1.0f;
    });
}

}  // namespace
}  // namespace quorvane::cli
