#include <quorvane/cardmaps/card_map_write.h>

#include <quorvane/cardmaps/card_map_preset.h>

#include "foundation/text/test_files.h"
#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace quorvane {
namespace {

using testing::readBytes;
using testing::ScratchDir;

CardMaps flatMaps(int size, float coverage) {
    CardMaps maps;
    maps.size = size;
    const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    for (std::vector<float>* a : {&maps.coverage, &maps.depth, &maps.occlusion, &maps.root_u, &maps.root_v, &maps.seed,
                                  &maps.root_to_tip, &maps.clump_id, &maps.iridescence, &maps.thickness})
        a->assign(n, 0.5f);
    maps.coverage.assign(n, coverage);
    maps.tangent.assign(3 * n, 0.0f);
    maps.normal.assign(3 * n, 0.0f);
    maps.color.assign(3 * n, 0.25f);
    return maps;
}

// The working directory changed for a scope and put back at its end, also
// when the scope is left by an exception.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(before_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path before_;
};

std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

TEST(CardMapWrite, SupersampleAndBakeSettings) {
    const std::vector<std::array<int, 3>> cases = {{2048, 4, 4}, {3000, 4, 2}, {4096, 4, 2}, {8192, 2, 1},
                                                   {2048, 3, 2}, {2048, 1, 1}, {2048, 0, 1}, {16, 9, 4}};
    for (const auto& c : cases) EXPECT_EQ(cardMapSupersample(c[0], c[1]), c[2]) << c[0] << " x" << c[1];
    EXPECT_EQ(cardBakeSize(5), 16);
    EXPECT_EQ(cardBakeSize(10000), 8192);
    CardBakeSettings settings;
    settings.min_strand_texels = 1.5f;
    settings.occlusion = 0.3f;
    CardMapWriteOptions options;
    options.supersample = 4;
    CardBakeSettings bake = cardMapBakeSettings(settings, options, 4096);
    EXPECT_EQ(bake.size, 8192);
    EXPECT_EQ(bake.dilate, 32);  // auto padding 16 at 4096, times 2
    EXPECT_EQ(bake.min_strand_texels, 3.0f);
    EXPECT_EQ(bake.occlusion, 0.3f);
    options.padding = 3;
    EXPECT_EQ(cardMapBakeSettings(settings, options, 1024).dilate, 12);
    // A padding whose product with the supersample passes an int is held
    // there, not wrapped to no padding.
    options.supersample = 4;
    for (const int32_t padding : {1073741824, 2147483647}) {
        options.padding = padding;
        EXPECT_EQ(cardMapBakeSettings(settings, options, 16).dilate, 2147483647) << padding;
    }
    EXPECT_EQ(cardMapFileExtension("tiff"), ".tif");
    EXPECT_EQ(cardMapFileExtension("exr"), ".exr");
}

TEST(CardMapWrite, DownsampleWeighsByCoverage) {
    CardMaps maps = flatMaps(4, 0.0f);
    // The top-left block: two texels covered, one red and one blue.
    maps.coverage[0] = 1.0f;
    maps.coverage[1] = 1.0f;
    maps.color[0] = 1.0f;
    maps.color[3 + 2] = 1.0f;
    maps.tangent[0] = 1.0f;  // opposite tangents cancel out
    maps.tangent[3] = -1.0f;
    maps.thickness[0] = 4.0f;
    const CardMaps out = downsampleCardMaps(maps, 2);
    ASSERT_EQ(out.size, 2);
    EXPECT_EQ(out.coverage[0], 0.5f);
    EXPECT_EQ(out.color[0], 0.625f);  // (1 + 0.25) / 2
    EXPECT_EQ(out.color[2], 0.625f);
    EXPECT_EQ(out.color[1], 0.25f);
    EXPECT_EQ(out.thickness[0], (4.0f + 0.5f * 3) / 4.0f);
    EXPECT_EQ((std::vector<float>(out.tangent.begin(), out.tangent.begin() + 3)), (std::vector<float>{0, 1, 0}));
    EXPECT_EQ((std::vector<float>(out.normal.begin(), out.normal.begin() + 3)), (std::vector<float>{0, 0, 1}));
    // An uncovered block averages every texel equally.
    EXPECT_EQ(out.coverage[3], 0.0f);
    EXPECT_EQ(out.depth[3], 0.5f);

    EXPECT_EQ(downsampleCardMaps(maps, 1).coverage, maps.coverage);
    CardMaps odd = flatMaps(2049, 1.0f);
    odd.depth.back() = 100.0f;  // the last row and column are never read
    const CardMaps halved = downsampleCardMaps(odd, 2);
    EXPECT_EQ(halved.size, 1024);
    EXPECT_EQ(halved.depth.back(), 0.5f);
    EXPECT_EQ(downsampleCardMaps(flatMaps(2050, 1.0f), 2).size, 1025);
}

TEST(CardMapWrite, WritesEachFileOfThePreset) {
    ScratchDir dir;
    const CardMaps maps = flatMaps(16, 1.0f);
    CardMapPreset preset = parseCardMapPreset(R"({"name": "P", "files": [
        {"map": "Color", "channels": ["color.r", "color.g", "color.b", "iridescence?"]},
        {"map": "Iri", "channels": ["iridescence?"]},
        {"map": "Data", "channels": ["depth", "root"]}]})");
    CardMapWriteOptions options;
    const std::string folder = dir.file("out") + "\\sub";
    const std::vector<std::string> paths = writeCardMaps(maps, preset, options, folder, "hair");
    const std::string base = dir.file("out") + "/sub/";
    EXPECT_EQ(paths, (std::vector<std::string>{base + "hair_Color.tga", base + "hair_Data.tga"}));
    EXPECT_EQ(readBytes(paths[0]).size(), 18u + 16 * 16 * 3);
    EXPECT_EQ(readBytes(paths[1]).size(), 18u + 16 * 16 * 3);  // two channels written as three
    EXPECT_FALSE(std::filesystem::exists(base + "hair_Iri.tga"));

    options.format = "TIF";
    options.nameTemplate = "{map}-{res}";
    {
        // No folder names the files bare, in the working directory: the
        // scratch folder for this call, never the folder the test runs in.
        const WorkingDirectory inScratch(dir.path());
        EXPECT_EQ(writeCardMaps(maps, preset, options, "", "x"),
                  (std::vector<std::string>{"Color-16.tif", "Data-16.tif"}));
    }
    EXPECT_EQ(readBytes(dir.file("Color-16.tif")).size(), readBytes(dir.file("Data-16.tif")).size());
    EXPECT_GT(readBytes(dir.file("Color-16.tif")).size(), 0u);
    options.format = "exr";
    options.nameTemplate = "";
    const std::vector<std::string> exr = writeCardMaps(maps, preset, options, dir.file("e"), "h");
    const std::vector<uint8_t> bytes = readBytes(exr[0]);
    ASSERT_GT(bytes.size(), 31u);
    EXPECT_EQ(bytes[28], 'B');  // the first channel of the list
    EXPECT_EQ(bytes[30], 1);    // half: bit depth 0 with an 8-bit preset
}

TEST(CardMapWrite, RefusalsWriteNothing) {
    ScratchDir dir;
    const CardMaps maps = flatMaps(16, 1.0f);
    const CardMapPreset preset = parseCardMapPreset(R"({"name": "P", "files": [{"map": "AO", "channels": "ao"}]})");
    struct Case {
        std::string format;
        int bits;
        std::string pattern;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"exr", 8, "", "exr has no 8-bit form"},
        {"bmp", 0, "", "unknown format 'bmp': tga, png, tiff or exr"},
        {"", 0, "{name}/{map}", "'x/AO' can't be a file name"},
        {"", 0, "{name}:{map}", "'x:AO' can't be a file name"},
    };
    for (const Case& c : cases) {
        CardMapWriteOptions options;
        options.format = c.format;
        options.bitDepth = c.bits;
        options.nameTemplate = c.pattern;
        EXPECT_EQ(errorOf([&] { writeCardMaps(maps, preset, options, dir.file("w"), "x"); }), c.message);
    }
    CardMapPreset bad = preset;
    bad.files[0].channels = {"normal"};
    EXPECT_EQ(errorOf([&] { writeCardMaps(maps, bad, CardMapWriteOptions(), dir.file("w"), "x"); }),
              "AO: 'normal': normal has 3 channels: name one (normal.x)");
    if (std::filesystem::exists(dir.file("w"))) {
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("w")));
    }
}

// A naming template that gives two files of the set one name would write
// every map onto one file and answer its path once per map: refused before
// anything is written, naming the template and the first two maps that
// meet; the old files stay as they were.
TEST(CardMapWrite, ATemplateThatGivesTwoMapsOneFileIsRefused) {
    ScratchDir dir;
    const CardMaps maps = flatMaps(16, 1.0f);
    const CardMapPreset hdrp = *findCardMapPreset("Unity HDRP Hair");
    const std::string folder = dir.file("maps");
    std::filesystem::create_directories(folder);
    testing::writeTestFile(folder + "/x.png", "old x");
    testing::writeTestFile(folder + "/hair.png", "old hair");
    struct Case {
        std::string pattern;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"x", "x.png"}, {"{name}", "hair.png"}, {"{{", "{{.png"}, {"{nosuch}", "{nosuch}.png"}, {"{res}", "16.png"},
        {"{name}_{res}", "hair_16.png"},
    };
    for (const Case& c : cases) {
        CardMapWriteOptions options;
        options.nameTemplate = c.pattern;
        EXPECT_EQ(errorOf([&] { writeCardMaps(maps, hdrp, options, folder, "hair"); }),
                  "the naming template '" + c.pattern + "' gives the maps 'BaseColor' and 'Normal' one file, " +
                      folder + "/" + c.file);
    }
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"hair.png", "x.png"}));
    EXPECT_EQ(testing::readTestFile(folder + "/x.png"), "old x");
    EXPECT_EQ(testing::readTestFile(folder + "/hair.png"), "old hair");

    // A file the bake leaves out (its one channel optional and absent) is
    // no file of the set: the one written keeps the template's name.
    const CardMapPreset optional = parseCardMapPreset(R"({"name": "P", "format": "tga", "files": [
        {"map": "Color", "channels": ["color.r"]}, {"map": "Irid", "channels": ["iridescence?"]}]})");
    CardMaps plain = flatMaps(16, 1.0f);
    plain.has_iridescence = false;
    CardMapWriteOptions one;
    one.nameTemplate = "x";
    EXPECT_EQ(writeCardMaps(plain, optional, one, folder, "hair"), std::vector<std::string>{folder + "/x.tga"});
}

// A write that fails on a later file of the preset moves none: every file
// still holds the earlier bake, and no temporary stays.
TEST(CardMapWrite, AFailedWriteLeavesTheEarlierSetWhole) {
    ScratchDir dir;
    const CardMapPreset preset = parseCardMapPreset(R"({"name": "P", "files": [
        {"map": "Color", "channels": ["color.r", "color.g", "color.b"]},
        {"map": "AO", "channels": "ao"},
        {"map": "Data", "channels": ["depth", "root"]}]})");
    CardMaps later = flatMaps(16, 1.0f);
    for (std::vector<float>* values : {&later.color, &later.occlusion, &later.depth})
        std::fill(values->begin(), values->end(), 0.75f);
    for (const char* format : {"tga", "png"}) {
        CardMapWriteOptions options;
        options.format = format;
        const std::string folder = dir.file(format);
        const std::vector<std::string> paths = writeCardMaps(flatMaps(16, 1.0f), preset, options, folder, "hair");
        ASSERT_EQ(paths.size(), 3u);
        std::vector<std::vector<uint8_t>> before;
        for (const std::string& path : paths) before.push_back(readBytes(path));
        // The last file's place is taken by a folder.
        std::filesystem::remove(paths[2]);
        std::filesystem::create_directories(paths[2] + "/inside");
        const std::string quoted = std::string(format) == "png" ? "can't write " + paths[2] + ": Is a directory"
                                                                : "cannot write '" + paths[2] + "': Is a directory";
        EXPECT_EQ(errorOf([&] { writeCardMaps(later, preset, options, folder, "hair"); }), quoted);
        EXPECT_EQ(readBytes(paths[0]), before[0]) << format;
        EXPECT_EQ(readBytes(paths[1]), before[1]) << format;
        const std::vector<std::string> fresh = writeCardMaps(later, preset, options, dir.file("new"), "hair");
        EXPECT_NE(readBytes(fresh[0]), before[0]) << format;
        EXPECT_NE(readBytes(fresh[1]), before[1]) << format;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

}  // namespace
}  // namespace quorvane
