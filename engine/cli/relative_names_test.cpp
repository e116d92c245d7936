// A groom's relative names mean its own files however the console program
// is given the groom, and from whichever folder it runs.

#include "cli_test_support.h"
#include "commands.h"

#include "reference/loaded_groom.h"

#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/image/texture.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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

// p holds the groom, its image and its scalp cache; o holds another image
// and another cache of the same names. Read by a bare name, the file keeps
// no folder and its cache path as stored; opened in p by that name, every
// opener the engine has evaluates from p's files after the process moves
// to o, as it does opened by the groom's whole path.
TEST_F(RelativeNames, AGroomOpenedByABareNameReadsItsOwnFilesAfterTheWorkingFolderChanges) {
    for (const char* folder : {"p/textures", "p/caches", "o/textures", "o/caches"}) fs::create_directories(path(folder));
    writeGray("p/textures/w.pgm", 200);
    writeGray("o/textures/w.pgm", 40);
    writeHero("textures/w.pgm");
    GroomFile hero = readGroomFile(path("p/hero.groom"));
    for (const auto& [folder, lift] : {std::pair<const char*, float>{"p", 0.0f}, {"o", 3.0f}}) {
        std::vector<Vec3f> points = hero.data.scalp->points;
        for (Vec3f& point : points) point.y += lift;
        AlembicMeshWriter cache(path(std::string(folder) + "/caches/scalp.abc"), "scalp", 0.0, 1.0 / 24.0);
        cache.writeFrame(hero.data.scalp->withPoints(points));
        cache.writeFrame(hero.data.scalp->withPoints(std::move(points)));
        cache.close();
    }
    hero.scalpCache = CacheRef{"caches/scalp.abc", "scalp"};
    writeGroomFile(path("p/hero.groom"), hero);

    {
        const InFolder groomFolder(path("p"));
        const GroomFile bare = readGroomFile("hero.groom");
        EXPECT_EQ(bare.directory, "");
        EXPECT_EQ(bare.scalpCache.file, "caches/scalp.abc");
    }

    using Evaluation = std::function<uint64_t()>;
    const auto ofScene = [](std::shared_ptr<GroomScene> scene) -> Evaluation {
        return [scene] { return scene->strandsAt(1.0 / 24.0, 1.0f)->contentHash(); };
    };
    const struct {
        const char* name;
        std::function<Evaluation(const std::string&)> open;
    } openers[] = {
        {"a scene by its path", [&](const std::string& name) { return ofScene(std::make_shared<GroomScene>(name)); }},
        {"a scene of its file read",
         [&](const std::string& name) { return ofScene(std::make_shared<GroomScene>(readGroomFile(name))); }},
        {"a Reference node's load",
         [](const std::string& name) -> Evaluation {
             const std::shared_ptr<LoadedGroom> groom = loadedGroom(name, imageFileStamp(name), name);
             return [groom] { return groom->session->evaluate(1.0f, 1.0 / 24.0)->contentHash(); };
         }},
    };
    for (const auto& opener : openers) {
        const uint64_t own = opener.open(path("p/hero.groom"))();
        Evaluation evaluate;
        {
            const InFolder groomFolder(path("p"));
            evaluate = opener.open("hero.groom");
        }
        const InFolder other(path("o"));
        EXPECT_EQ(evaluate(), own) << opener.name;
        // o's files do matter: the groom opened there reads them.
        fs::copy_file(path("p/hero.groom"), path("o/hero.groom"), fs::copy_options::overwrite_existing);
        EXPECT_NE(opener.open("hero.groom")(), own) << opener.name;
        fs::remove(path("o/hero.groom"));
    }
}

}  // namespace
}  // namespace quorvane::cli
