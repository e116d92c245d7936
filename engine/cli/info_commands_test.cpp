#include "cli_test_support.h"
#include "commands.h"
#include "info_commands.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

StrandSet twoStrands(float width) {
    StrandSet set;
    set.addStrand(7, {{0, 0, 0}, {0, 1, 0}}, {0.1f, width});
    set.addStrand(9, {{1, 0, -2}, {1, 2, 0}, {1, 3, 0.5f}}, {0.2f, 0.2f, 0.2f});
    return set;
}

class Inspect : public testing::CliScratch {
protected:
    std::string writeCurves(const std::string& name, float width) {
        const std::string target = path(name);
        AlembicCurvesWriter writer(target, "groom", 1.0 / 24.0, 1.0 / 24.0);
        writer.writeFrame(twoStrands(0.5f));
        writer.writeFrame(twoStrands(width));
        writer.close();
        return target;
    }
    struct Outcome {
        int status;
        std::string out, err;
    };
    static Outcome cli(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int status = runCli(args, out, err);
        return {status, out.str(), err.str()};
    }
};

TEST(HashReport, EmptyObjectHasOnlyTheAllLine) { EXPECT_EQ(hashReport({}), "all=e220a8397b1dcdaf\n"); }

TEST_F(Inspect, HashFollowsEveryWidth) {
    const Outcome a = cli({"hash", writeCurves("a.abc", 0.5f)});
    const Outcome b = cli({"hash", writeCurves("b.abc", 0.25f), "groom"});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    std::vector<std::string> la, lb;
    std::istringstream ia(a.out), ib(b.out);
    for (std::string line; std::getline(ia, line);) la.push_back(line);
    for (std::string line; std::getline(ib, line);) lb.push_back(line);
    ASSERT_EQ(la.size(), 3u);
    ASSERT_EQ(lb.size(), 3u);
    EXPECT_EQ(la[0].substr(0, la[0].find(" hash=")), "t=0.0416667s strands=2 points=5 uvs=0");
    EXPECT_EQ(la[0], lb[0]);
    EXPECT_NE(la[1], lb[1]);
    EXPECT_NE(la[2], lb[2]);
    EXPECT_EQ(la[2].rfind("all=", 0), 0u);
    EXPECT_EQ(la[2].size(), 20u);
    // The same content hashes the same in another file.
    EXPECT_EQ(cli({"hash", writeCurves("c.abc", 0.5f)}).out, a.out);
}

TEST_F(Inspect, AbcInfoListsSamplesWithBounds) {
    const Outcome r = cli({"abc-info", writeCurves("a.abc", 0.5f)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2 frame(s)\n"
              "  t=0.0416667s strands=2 points=5 bbox=(0,0,-2)-(1,3,0.5)\n"
              "  t=0.0833333s strands=2 points=5 bbox=(0,0,-2)-(1,3,0.5)\n");
}

TEST_F(Inspect, AlembicFailuresAreReported) {
    for (const char* command : {"hash", "abc-info"}) {
        const Outcome r = cli({command, path("missing.abc")});
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
        EXPECT_NE(r.err.find("missing.abc"), std::string::npos) << r.err;
    }
}

TEST_F(Inspect, InfoDescribesTheGroomFile) {
    GroomFile groom;
    auto scalp =
        std::make_shared<ScalpMesh>(ScalpMesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}));
    scalp->setRestPoints(scalp->points);
    scalp->setCornerUvs(std::vector<ScalpMesh::Uv>(6, ScalpMesh::Uv{0.5f, 0.5f}));
    scalp->setColorSet("zeta", std::vector<Rgba>(6));
    scalp->setColorSet("alpha", std::vector<Rgba>(6));
    groom.data.scalp = scalp;
    auto guides = std::make_shared<GuideSet>();
    guides->addGuide(1, {{0, 0, 0}, {0, 1, 0}});
    groom.data.guides = guides;
    groom.data.graphJson = testing::sourceGraph(3);
    groom.framesPerSecond = 23.976;
    groom.upAxis = "Z";
    groom.scalpCache = {"head.abc", ""};
    groom.guideCache = {"guides.abc", "curves"};
    groom.cardBake.prefix = "bake/cards_";
    const std::string target = path("full.groom");
    writeGroomFile(target, groom);

    const Outcome r = cli({"info", target});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string folder = folder_.string() + "/";
    EXPECT_EQ(r.out,
              "source:      -\n"
              "fps:         23.976\n"
              "units:       cm, Z up\n"
              "scalp:       4 points, 2 triangles, rest pose, UVs, color set alpha, color set zeta\n"
              "flat guides: 1\n"
              "graph:       1 nodes, output src\n"
              "scalp cache: " +
                  folder +
                  "head.abc\n"
                  "guide cache: " +
                  folder +
                  "guides.abc (curves)\n"
                  "card bake:   " +
                  folder + "bake/cards_*\n");

    GroomFile bare;
    bare.source = "maya";
    writeGroomFile(path("bare.groom"), bare);
    const Outcome b = cli({"info", path("bare.groom")});
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.out.find("source:      maya\nfps:         24\n"), std::string::npos) << b.out;
    EXPECT_NE(b.out.find("scalp:       none\nflat guides: 0\n"), std::string::npos) << b.out;

    const Outcome missing = cli({"info", path("missing.groom")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("error: ", 0), 0u);
}

// Texts from the file reach a terminal: their control characters are shown
// escaped, so a groom cannot retitle the terminal or forge report lines.
TEST_F(Inspect, InfoShowsControlCharactersEscaped) {
    GroomFile groom;
    groom.source = "maya\x1b]0;owned\x07\nfps:         999";
    groom.units =
        "cm\r\tmm\x7f\xc2\x9b"
        "2J";
    groom.scalpCache = {"/caches/a\nb.abc", "ob\x1bj"};
    writeGroomFile(path("forged.groom"), groom);
    const Outcome r = cli({"info", path("forged.groom")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("source:      maya\\x1b]0;owned\\x07\\nfps:         999\nfps:         24\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("units:       cm\\r\\tmm\\x7f\\u009b2J, Y up\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("scalp cache: /caches/a\\nb.abc (ob\\x1bj)\n"), std::string::npos) << r.out;
    for (const char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_EQ(r.out.find('\x7f'), std::string::npos);
}

}  // namespace
}  // namespace quorvane::cli
