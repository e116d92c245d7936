// A groom's relative names mean its own files however the console program
// is given the groom, and from whichever folder it runs.

#include "cli_test_support.h"
#include "commands.h"

#include <quorvane/foundation/strand_set.h>
#include <quorvane/groom/groom_scene.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using nlohmann::json;
using quorvane::testing::InFolder;
namespace fs = std::filesystem;

class RelativeNames : public testing::CliScratch {
protected:
    // The example groom as p/hero.groom, its widths read from the image
    // `texture`, with the search path "assets".
    void writeHero(const std::string& texture) {
        GroomFile file = readGroomFile(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
        json graph = json::parse(file.data.graphJson);
        for (json& node : graph["nodes"])
            if (node["name"] == "width") node["params"]["width"] = {{"texture", texture}};
        file.data.graphJson = graph.dump();
        file.searchPaths = {"assets"};
        writeGroomFile(path("p/hero.groom"), file);
    }
    // A 4 by 4 gray image of one value.
    void writeGray(const std::string& name, unsigned char value) {
        writeText(path(name), "P5\n4 4\n255\n" + std::string(16, static_cast<char>(value)));
    }
    // What `hash` says of the curves `eval` writes for the groom.
    std::string hashOf(const std::string& groom) {
        std::ostringstream out, err;
        const std::string curves = path("out.abc");
        if (runCli({"eval", groom, "-o", curves}, out, err) != 0) return "eval failed: " + err.str();
        std::ostringstream hashed, hashErr;
        if (runCli({"hash", curves}, hashed, hashErr) != 0) return "hash failed: " + hashErr.str();
        return hashed.str();
    }
};

// p holds the groom and its images; o holds other images of the same names.
TEST_F(RelativeNames, EveryNameOfTheGroomFromEveryFolderReadsItsOwnImages) {
    for (const char* folder : {"p/textures", "p/assets", "o/textures", "o/assets"})
        fs::create_directories(path(folder));
    writeGray("p/textures/w.pgm", 200);
    writeGray("p/assets/w.pgm", 120);
    writeGray("o/textures/w.pgm", 40);
    writeGray("o/assets/w.pgm", 60);
    const struct {
        const char* workingFolder;
        std::string name;
    } reads[] = {{"p", "hero.groom"}, {"p", "./hero.groom"}, {"o", "../p/hero.groom"}, {"o", path("p/hero.groom")}};
    // From the groom's folder, then through its search path.
    for (const char* texture : {"textures/w.pgm", "w.pgm"}) {
        writeHero(texture);
        const std::string own = hashOf(path("p/hero.groom"));
        ASSERT_EQ(own.find("failed"), std::string::npos) << own;
        for (const auto& read : reads) {
            const InFolder working(path(read.workingFolder));
            EXPECT_EQ(hashOf(read.name), own) << texture << ": " << read.name << " from " << read.workingFolder;
        }
        // The images do matter: the same groom in o reads o's.
        fs::copy_file(path("p/hero.groom"), path("o/hero.groom"), fs::copy_options::overwrite_existing);
        EXPECT_NE(hashOf(path("o/hero.groom")), own) << texture;
    }
}

// Opened in p by a bare name, the groom evaluates from p's images after the
// process moves to o, whichever way the hosts build its scene.
TEST_F(RelativeNames, AGroomOpenedByABareNameReadsItsOwnImagesAfterTheWorkingFolderChanges) {
    for (const char* folder : {"p/textures", "o/textures"}) fs::create_directories(path(folder));
    writeGray("p/textures/w.pgm", 200);
    writeGray("o/textures/w.pgm", 40);
    writeHero("textures/w.pgm");
    const uint64_t own = GroomScene(path("p/hero.groom")).strandsAt(0.0, 1.0f)->contentHash();
    const struct {
        const char* name;
        std::unique_ptr<GroomScene> (*open)(const std::string&);
    } openers[] = {
        {"by its path", [](const std::string& name) { return std::make_unique<GroomScene>(name); }},
        {"from its file read", [](const std::string& name) { return std::make_unique<GroomScene>(readGroomFile(name)); }},
    };
    for (const auto& opener : openers) {
        std::unique_ptr<GroomScene> scene;
        {
            const InFolder groomFolder(path("p"));
            scene = opener.open("hero.groom");
        }
        const InFolder other(path("o"));
        EXPECT_EQ(scene->strandsAt(0.0, 1.0f)->contentHash(), own) << opener.name;
    }
}

}  // namespace
}  // namespace quorvane::cli
