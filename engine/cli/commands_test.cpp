#include "commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

struct CliRun {
    int status;
    std::string out, err;
};

CliRun runArgs(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runCli(args, out, err);
    return {status, out.str(), err.str()};
}

TEST(CliDispatch, UsageTextIsElevenLinesWithTheirIndents) {
    const std::string usage = kUsageText;
    std::vector<std::string> lines;
    std::istringstream in(usage);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(usage.back(), '\n');
    EXPECT_EQ(lines[0], "usage: quorvane-cli --version");
    EXPECT_EQ(lines[10], "       quorvane-cli mcp [--root <dir>]   (an MCP server on stdin/stdout for AI agents)");
    for (std::size_t i : {1, 2, 3, 6, 8, 9, 10}) {
        EXPECT_EQ(lines[i].find_first_not_of(' '), 7u) << i;
    }
    for (std::size_t i : {4, 5, 7}) EXPECT_EQ(lines[i].find_first_not_of(' '), 20u) << i;
}

TEST(CliDispatch, VersionUsageAndUnknownCommands) {
    CliRun r = runArgs({"--version", "extra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quorvane-cli 0.35.2 (TBB on, Alembic on)\n");

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"info"}, {"abc-info"}, {"hash"}, {"EVAL"}, {"--Version"}, {"evalx"}, {"--versionx"}}) {
        r = runArgs(args);
        EXPECT_EQ(r.status, 1) << (args.empty() ? "" : args[0]);
        EXPECT_EQ(r.out, kUsageText);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliDispatch, ListsOperatorsSortedWithImportCurves) {
    const CliRun r = runArgs({"--list-operators"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "ImportCurves"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Scalp"), names.end());
}

TEST(CliEval, ArgumentFailuresGiveTheirMessagesAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string usage = kUsageText;
    const Case cases[] = {
        {{"eval"}, 2, "eval needs a groom file and -o <output>"},
        {{"eval", "a.groom"}, 2, "eval needs a groom file and -o <output>"},
        {{"eval", "a.groom", "-o"}, 2, "-o needs a value"},
        {{"eval", "a.groom", "-o", "x.abc", "--step"}, 2, "--step needs a value"},
        {{"eval", "a.groom", "-o", "x.abc", "--step", "1e999"}, 1, "stod argument out of range"},
        {{"eval", "a.groom", "-o", "x.abc", "--step", "x"}, 2, "invalid stod argument"},
        {{"eval", "a.groom", "-o", "x.abc", "--density", "1e39"}, 1, "stof argument out of range"},
        // The checks after the last argument: an option error comes first.
        {{"eval", "a.groom", "-o", "x.abc", "--density", "2", "-q"}, 2, "unknown option -q"},
        {{"eval", "a.groom", "-o", "x.abc", "-f", "1-2x"}, 2, "bad frame range"},
        {{"eval", "a.groom", "-o", "x.abc", "-f", "1-inf"}, 2, "bad frame range"},
        {{"eval", "a.groom", "-o", "x.abc", "-x"}, 2, "unknown option -x"},
        {{"eval", "a.groom", "b.groom", "-o", "x.abc"}, 2, "unexpected argument b.groom"},
        {{"eval", "a.groom", "-o", "x.abc", "--step", "0"}, 2, "--step must be positive"},
        {{"eval", "a.groom", "-o", "x.abc", "-f", "5-1"}, 2, "the end frame is before the start frame"},
        {{"eval", "a.groom", "-o", "x.abc", "--density", "1.5"}, 2, "--density must be between 0 and 1"},
        {{"eval", "a.groom", "-o", "out.USD"}, 2, "the output must be .abc, .usda or .vrscene"},
        {{"eval", "a.groom", "-o", "x.abc", "--scales", "instancer"}, 2, "an instancer goes to USD"},
        {{"eval", "a.groom", "-o", "x.vrscene", "--scales", "both"}, 2, "an instancer goes to USD"},
        {{"eval", "a.groom", "-o", "x.abc", "--scales", "all"}, 2, "--scales must be mesh, instancer, both or none"},
        {{"eval", "a.groom", "-o", "x.abc", "-f", "1-24", "--step", "1e-9"},
         2,
         "the frame range makes more than 1000000 frames: use a larger step"},
        {{"eval", "/nonexistent/a.groom", "-o", "x.abc"}, 1, ""},
    };
    for (const Case& c : cases) {
        const CliRun r = runArgs(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.message.empty()) {
            EXPECT_EQ(r.err, "error: " + c.message + "\n");
        } else {
            EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
        }
        EXPECT_EQ(r.out, c.status == 2 ? usage : std::string()) << r.err;
    }
}

TEST(CliEval, OutputKinds) {
    EXPECT_TRUE(isUsdOutput("a.usda"));
    EXPECT_TRUE(isUsdOutput("a.usd"));
    EXPECT_FALSE(isUsdOutput("a.USD"));
    EXPECT_TRUE(isVrsceneOutput("a.vrscene"));
    EXPECT_FALSE(isVrsceneOutput("a.vrscene.bak"));
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

TEST(CliBakeScales, CommandLine) {
    BakeScalesArguments a = parseBakeScalesArguments({"bake-scales", "g.groom", "-o", "out/"});
    EXPECT_EQ(a.groomPath, "g.groom");
    EXPECT_EQ(a.prefix, "out/");
    EXPECT_EQ(a.frame, 1.0);
    EXPECT_EQ(a.resolution, 2048);
    EXPECT_EQ(a.padding, 8);
    EXPECT_EQ(a.maxHeight, 0.0f);
    EXPECT_EQ(a.background[0], 0.0f);
    const BakeScalesArguments commas =
        parseBakeScalesArguments({"bake-scales", "g.groom", "-o", "p", "--background", "0.5,0.25,1"});
    const BakeScalesArguments spaces =
        parseBakeScalesArguments({"bake-scales", "g.groom", "-o", "p", "--background", "0.5 0.25 1x"});
    for (int c = 0; c < 3; ++c) EXPECT_EQ(commas.background[c], spaces.background[c]);
    EXPECT_EQ(commas.background[1], 0.25f);
    a = parseBakeScalesArguments(
        {"bake-scales", "-f", "12.5", "--resolution", "8", "--padding", "2", "--max-height", "0.3", "g", "-o", "p"});
    EXPECT_EQ(a.frame, 12.5);
    EXPECT_EQ(a.resolution, 8);
    EXPECT_EQ(a.padding, 2);
    EXPECT_EQ(a.maxHeight, 0.3f);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"bake-scales"}, 2, "bake-scales needs a groom file and -o <prefix>"},
        {{"bake-scales", "g.groom"}, 2, "bake-scales needs a groom file and -o <prefix>"},
        {{"bake-scales", "g.groom", "-o", "p", "--background", "1,2"}, 2, "--background needs r,g,b"},
        {{"bake-scales", "g.groom", "-o", "p", "--resolution", "x"}, 2, "invalid stoi argument"},
        {{"bake-scales", "g.groom", "-o", "p", "--padding", "99999999999"}, 1, "stoi argument out of range"},
        {{"bake-scales", "g.groom", "-o", "p", "--frame"}, 2, "--frame needs a value"},
        {{"bake-scales", "g.groom", "-o", "p", "-q"}, 2, "unknown option -q"},
    };
    for (const Case& c : cases) {
        const CliRun r = runArgs(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.err, "error: " + c.message + "\n");
        EXPECT_EQ(r.out, c.status == 2 ? std::string(kUsageText) : std::string());
    }
}

}  // namespace
}  // namespace quorvane::cli
