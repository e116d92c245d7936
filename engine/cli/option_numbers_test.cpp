// Every number option of every command is read by one rule, the standard
// conversions' (trailing text ignored, their own failure texts), with the
// statuses the program gives: a bad number 2 and the usage text, a number
// out of its type's range 1 and no usage text.

#include "cli_test_support.h"
#include "commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

class OptionNumbers : public testing::CliScratch {
protected:
    std::vector<std::string> argsWith(const std::string& command, const std::string& groom, const std::string& option,
                                      const std::string& text) {
        if (command == "eval") return {"eval", groom, "-o", path("out.abc"), option, text};
        return {"bake-scales", groom, "-o", path("maps_"), option, text};
    }

    // What the command line made of the option's text.
    double readValue(const std::vector<std::string>& args, const std::string& option) {
        if (args[0] == "eval") {
            std::string groom;
            const ExportOptions o = parseEvalArguments(args, &groom);
            return option == "--step" ? o.step : static_cast<double>(o.density);
        }
        const BakeScalesArguments b = parseBakeScalesArguments(args);
        if (option == "-f" || option == "--frame") return b.frame;
        if (option == "--resolution") return b.resolution;
        if (option == "--padding") return b.padding;
        if (option == "--max-height") return static_cast<double>(b.maxHeight);
        return static_cast<double>(b.background[0]);
    }
};

bool readsFloat(const std::string& option) {
    return option == "--density" || option == "--max-height" || option == "--background";
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST_F(OptionNumbers, EveryNumberOfEveryCommandReadsByOneRule) {
    const std::string groom = writeGroom("still.groom", testing::sourceGraph(2));
    struct Row {
        const char* command;
        const char* option;
        const char* text;
        int status;           // 0: read, with the value below
        const char* message;  // the error line's text otherwise
        double value;
    };
    const Row rows[] = {
        // eval --step: a 64-bit float.
        {"eval", "--step", "0.5x", 0, "", 0.5},
        {"eval", "--step", " +2.5e0frames", 0, "", 2.5},
        {"eval", "--step", "0x1p-1", 0, "", 0.5},
        {"eval", "--step", "x", 2, "invalid stod argument", 0},
        {"eval", "--step", "", 2, "invalid stod argument", 0},
        {"eval", "--step", "1e999", 1, "stod argument out of range", 0},
        {"eval", "--step", "-1e999", 1, "stod argument out of range", 0},
        {"eval", "--step", "0", 2, "--step must be positive", 0},
        {"eval", "--step", "-inf", 2, "--step must be positive", 0},
        {"eval", "--step", "inf", 2, "--step must be a finite number", 0},
        // NaN passes the command's step check and fails in the run.
        {"eval", "--step", "nan", 2, "the frame step must be positive", 0},
        // eval --density: a 32-bit float.
        {"eval", "--density", "0.5abc", 0, "", 0.5},
        {"eval", "--density", " .25", 0, "", 0.25},
        {"eval", "--density", "abc", 2, "invalid stof argument", 0},
        {"eval", "--density", "1e39", 1, "stof argument out of range", 0},
        {"eval", "--density", "1e300", 1, "stof argument out of range", 0},
        {"eval", "--density", "1.5", 2, "--density must be between 0 and 1", 0},
        {"eval", "--density", "inf", 2, "--density must be between 0 and 1", 0},
        {"eval", "--density", "nan", 2, "the density must be between 0 and 1", 0},
        // eval -f keeps its frame range grammar: the text ends with the number.
        {"eval", "-f", "12x", 2, "bad frame range", 0},
        // bake-scales -f / --frame: a 64-bit float that names a frame.
        {"bake-scales", "-f", "12.5x", 0, "", 12.5},
        {"bake-scales", "--frame", " -3", 0, "", -3},
        {"bake-scales", "-f", ".", 2, "invalid stod argument", 0},
        {"bake-scales", "--frame", "1e999", 1, "stod argument out of range", 0},
        {"bake-scales", "-f", "nan", 2, "-f must be a finite number", 0},
        {"bake-scales", "--frame", "-inf", 2, "--frame must be a finite number", 0},
        // bake-scales --resolution and --padding: 32-bit whole numbers in base 10.
        {"bake-scales", "--resolution", "64x", 0, "", 64},
        {"bake-scales", "--resolution", "  +512", 0, "", 512},
        {"bake-scales", "--resolution", "0x10", 0, "", 0},
        {"bake-scales", "--resolution", "1.9", 0, "", 1},
        {"bake-scales", "--resolution", "-2147483648", 0, "", -2147483648.0},
        {"bake-scales", "--resolution", "x", 2, "invalid stoi argument", 0},
        {"bake-scales", "--resolution", "2147483648", 1, "stoi argument out of range", 0},
        {"bake-scales", "--resolution", "-2147483649", 1, "stoi argument out of range", 0},
        {"bake-scales", "--padding", "4px", 0, "", 4},
        {"bake-scales", "--padding", "-", 2, "invalid stoi argument", 0},
        {"bake-scales", "--padding", "99999999999", 1, "stoi argument out of range", 0},
        // bake-scales --max-height: a 32-bit float; NaN and a height not
        // above 0 ask the bake to measure it, an infinite one maps no height.
        {"bake-scales", "--max-height", "0.3mm", 0, "", 0.3},
        {"bake-scales", "--max-height", "nan", 0, "", kNan},
        {"bake-scales", "--max-height", "-inf", 0, "", -kInf},
        {"bake-scales", "--max-height", "inf", 2, "--max-height must be a finite number", 0},
        {"bake-scales", "--max-height", "", 2, "invalid stof argument", 0},
        {"bake-scales", "--max-height", "1e39", 1, "stof argument out of range", 0},
        // bake-scales --background: three floats as a stream reads them.
        {"bake-scales", "--background", "0.5,0.25,1", 0, "", 0.5},
        {"bake-scales", "--background", "0.5 0.25 1x", 0, "", 0.5},
        {"bake-scales", "--background", "1,2", 2, "--background needs r,g,b", 0},
        {"bake-scales", "--background", "nan,0,0", 2, "--background needs r,g,b", 0},
        {"bake-scales", "--background", "1e999,0,0", 2, "--background needs r,g,b", 0},
    };
    const std::string usage = kUsageText;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " " + row.option + " '" + row.text + "'");
        const std::vector<std::string> args = argsWith(row.command, groom, row.option, row.text);
        if (row.status == 0) {
            const double read = readValue(args, row.option);
            const double expected = readsFloat(row.option) ? static_cast<float>(row.value) : row.value;
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(read)) << read;
            else
                EXPECT_EQ(read, expected);
            continue;
        }
        std::ostringstream out, err;
        EXPECT_EQ(runCli(args, out, err), row.status);
        EXPECT_EQ(err.str(), std::string("error: ") + row.message + "\n");
        EXPECT_EQ(out.str(), row.status == 2 ? usage : std::string());
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.abc")));
}

// The run refuses a NaN step once the groom file is open: a file that cannot
// be read is said first.
TEST_F(OptionNumbers, ANanStepIsJudgedOnlyOnceTheGroomIsOpen) {
    std::ostringstream out, err;
    EXPECT_EQ(runCli({"eval", path("missing.groom"), "-o", path("out.abc"), "--step", "nan"}, out, err), 1);
    EXPECT_EQ(err.str().rfind("error: ", 0), 0u) << err.str();
    EXPECT_NE(err.str().find("missing.groom"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quorvane::cli
