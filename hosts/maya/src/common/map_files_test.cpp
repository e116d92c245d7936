#include "common/map_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quorvane::maya {
namespace {

TEST(MapFiles, FileSafeNodeNames) {
    const struct {
        const char *name, *safe;
    } cases[] = {
        {"|a:b|c.", "a_b_c"}, {"|ns:groom|groomShape", "ns_groom_groomShape"},
        {"...", "groom"},     {"|||", "groom"},
        {"", "groom"},        {"a.b.", "a.b"},
        {"x-1.2", "x-1.2"},   {"caf\xc3\xa9 hair", "caf___hair"},
        {"a/b\\c", "a_b_c"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileSafeNodeName(c.name), c.safe) << c.name;
}

TEST(MapFiles, SamePathIgnoresCaseAndSeparatorDirection) {
    EXPECT_TRUE(samePath("Bakes/Groom1_Color.TGA", "bakes\\groom1_color.tga"));
    EXPECT_TRUE(samePath("bakes/./sub/../groom1_Color.tga", "bakes/groom1_Color.tga"));
    EXPECT_TRUE(samePath("bakes//groom1_Color.tga", "bakes/groom1_Color.tga"));
    EXPECT_FALSE(samePath("bakes/groom1_Color.tga", "bakes/groom2_Color.tga"));
    EXPECT_FALSE(samePath("", ""));
    EXPECT_FALSE(samePath("", "bakes/a.tga"));
    EXPECT_FALSE(samePath("bakes/a.tga", ""));
    EXPECT_EQ(pathKey(""), "");
    EXPECT_EQ(pathKey("NoSuchFolder\\Sub/A.PNG"), "nosuchfolder/sub/a.png");
}

TEST(MapFiles, SamePathResolvesWhatExists) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "map_files_scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch / "real");
    std::ofstream(scratch / "real" / "m.png") << "x";
    std::error_code error;
    fs::create_directory_symlink(scratch / "real", scratch / "link", error);
    if (error) GTEST_SKIP() << "no symbolic links here";
    EXPECT_TRUE(samePath((scratch / "link" / "m.png").string(), (scratch / "real" / "M.png").string()));
    EXPECT_TRUE(samePath((scratch / "link" / "new.png").string(), (scratch / "real" / "new.png").string()));
    fs::remove_all(scratch);
}

TEST(MapFiles, CardBakeFilesLieDirectlyInTheBakesFolder) {
    const std::string prefix = "bakes/groom1_x";
    EXPECT_TRUE(isCardBakeFile("bakes/groom1_Coverage.tga", prefix));
    EXPECT_TRUE(isCardBakeFile("BAKES\\groom1_Atlas.json", prefix));
    EXPECT_FALSE(isCardBakeFile("bakes/groom1_/old/x.tga", prefix));
    EXPECT_FALSE(isCardBakeFile("bakes/groom2_Color.tga", prefix));
    EXPECT_FALSE(isCardBakeFile("bakes/groom1_", prefix));
    EXPECT_FALSE(isCardBakeFile("bakes/groom1_Color.tga", ""));
    // A prefix that is a folder keeps its separator through the "x".
    EXPECT_TRUE(isCardBakeFile("bakes/cards/Color.tga", "bakes/cards/x"));
    EXPECT_FALSE(isCardBakeFile("bakes/cardsColor.tga", "bakes/cards/x"));
}

TEST(MapFiles, TheWriteCountOnlyGrows) {
    const uint64_t before = mapFileWriteCount();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 1000; ++i) countMapFileWrite();
        });
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(mapFileWriteCount(), before + 4000);
}

}  // namespace
}  // namespace quorvane::maya
