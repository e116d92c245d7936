// The game bakes make their maps of one evaluation of the groom, and say, as
// every export does, each input it went on without: a simulation bake or a
// guide cache that cannot be read or does not hold its object, by its file.
// The maps are written all the same.

#include "asset_fixture.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/text/test_files.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

namespace fs = std::filesystem;
class BakeUnreadInputsTest : public AssetCommandTest {
protected:
    void SetUp() override {
        AssetCommandTest::SetUp();
        insertBeforeOutput({{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}});
    }
};

void writeGuideCache(const fs::path& file) {
    AlembicCurvesWriter writer(file.string(), "guides", 0.0, 1.0 / 24.0);
    StrandSet poses;
    poses.addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    writer.writeFrame(poses);
    writer.close();
}

struct UnreadableInput {
    const char* what;
    const char* attribute;  // "simCaches" or "guideCache"
    std::function<void(const fs::path& file)> make;
    const char* object = "sim";  // the object the bake or guide cache names
};

TEST_F(BakeUnreadInputsTest, EveryBakeSaysOnceEachInputItCouldNotReadByItsFile) {
    const UnreadableInput inputs[] = {
        {"a missing bake", "simCaches", [](const fs::path&) {}},
        {"a bake cut to 0 bytes", "simCaches", [](const fs::path& f) { quorvane::testing::writeTestFile(f, ""); }},
        {"a whole bake without its object", "simCaches", writeGuideCache, "nosuch"},
        {"a missing guide cache", "guideCache", [](const fs::path&) {}},
        {"a guide cache without its object", "guideCache", writeGuideCache, "no_such_object"},
    };
    const std::string preset = " -pre \"" + builtinCardMapPresets()->front().name + "\"";
    const std::string modes[] = {"", " -sc true", preset};
    const fs::path folder = scratchFolder("bake_unread_inputs");
    const std::string command = "quorvaneBakeCards";
    for (const UnreadableInput& input : inputs) {
        for (const std::string& mode : modes) {
            SCOPED_TRACE(std::string(input.what) + " through " + command + mode);
            fs::remove_all(folder);
            fs::create_directories(folder);
            const fs::path file = folder / "input.abc";
            input.make(file);
            const bool bake = std::string(input.attribute) == "simCaches";
            setText(groom.shape, "simCaches",
                    bake ? R"({"sim":{"file":")" + file.string() + R"(","object":")" + input.object + R"("}})" : "");
            setText(groom.shape, "guideCache", bake ? "" : file.string());
            setText(groom.shape, "guideCacheObject", bake ? "" : input.object);
            mayastandin::clearLogs();
            const fs::path maps = folder / "maps";
            ASSERT_TRUE(run(command + " -d \"" + maps.string() + "\" -n hair -r 16 -nst" + mode + " groom1"))
                << lastError();
            EXPECT_FALSE(fs::is_empty(maps));
            const std::vector<std::string> said = warnings();
            const std::string head = command + ": exported without " + input.attribute + ": ";
            const auto saying = std::count_if(said.begin(), said.end(), [&](const std::string& w) {
                return w.rfind(head, 0) == 0 && w.find(file.string()) != std::string::npos;
            });
            EXPECT_EQ(saying, 1) << "once, naming the file; the warnings: "
                                 << (said.empty() ? std::string("none") : said.front());
        }
    }
    setText(groom.shape, "simCaches", "");
    setText(groom.shape, "guideCache", "");
}

}  // namespace
}  // namespace quorvane::maya::testing
