// Every writer of a set of files (card maps, the card bake's maps, atlas and
// preview, scale maps over UDIM tiles, a glTF with its buffer and images, the
// game layouts' compressed PNGs, any files written as one set: a hair cap's
// TGAs, reference fields with their crops),
// walked under a disk that fills part way and under a kill between two
// moves: a reader finds the whole old set or the whole new one, and the
// next write of a killed set first puts its old files back. The limits and
// the kills are those of child processes the test starts.
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cardmaps/card_image.h>
#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/cardmaps/card_map_write.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/game_export/gltf_document.h>
#include <quorvane/image/png.h>
#include <quorvane/scales/scale_maps.h>

#include "cards/card_test_cards.h"
#include "files/replacing_set.h"
#include "foundation/text/test_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

namespace fs = std::filesystem;

CardMaps flatMaps(int size, float value) {
    CardMaps maps;
    maps.size = size;
    const std::size_t n = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    for (std::vector<float>* a : {&maps.coverage, &maps.depth, &maps.occlusion, &maps.root_u, &maps.root_v, &maps.seed,
                                  &maps.root_to_tip, &maps.clump_id, &maps.iridescence, &maps.thickness})
        a->assign(n, value);
    maps.tangent.assign(3 * n, value);
    maps.normal.assign(3 * n, value);
    maps.color.assign(3 * n, value);
    return maps;
}

CardMapPreset threeMaps() {
    return parseCardMapPreset(R"({"name": "Three", "files": [
        {"map": "Color", "channels": ["color.r", "color.g", "color.b"]},
        {"map": "Depth", "channels": ["depth"]},
        {"map": "Mask", "channels": ["coverage", "occlusion"]}]})");
}

// Two UDIM tiles, each texel of a version's own values: the first tile's
// flat (small files), the second's varied (large ones), so that a disk can
// hold the first tile's maps and not the second's.
ScaleMapsResult twoTiles(uint8_t value) {
    const int R = 16;
    const std::size_t n = R * R;
    ScaleMapsResult result;
    result.resolution = R;
    result.udim = true;
    for (const int32_t udim : {1001, 1002}) {
        ScaleMapTile tile;
        tile.udim = udim;
        const auto texel = [&](std::size_t i) {
            return static_cast<uint8_t>(udim == 1001 ? value : value + (i * 2654435761u >> 13));
        };
        for (std::size_t i = 0; i < 3 * n; ++i) tile.normal.push_back(texel(i));
        for (std::size_t i = 0; i < n; ++i) tile.height.push_back(static_cast<uint16_t>(texel(i) * 257));
        for (std::size_t i = 0; i < 4 * n; ++i) tile.color.push_back(texel(i + 7));
        result.tiles.push_back(std::move(tile));
    }
    return result;
}

GltfDocument meshWithTwoImages(float x, uint8_t red) {
    GltfPrimitive triangle;
    triangle.positions = {{x, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    triangle.indices = {0, 1, 2};
    GltfDocument document;
    document.meshes.push_back({"m", {std::move(triangle)}});
    document.images.push_back({"skin", encodePng(1, 1, 4, {red, 0, 0, 255})});
    document.images.push_back({"fur", encodePng(2, 1, 4, {red, 1, 2, 255, 3, 4, 5, 255})});
    return document;
}

// Pixels of a version's own values, of a size that differs from file to file
// and that compression cannot fold away, so that a disk can hold one file
// and not the next.
std::vector<uint8_t> noise(std::size_t count, int version, std::size_t file) {
    std::vector<uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(((i + 131 * file) * 2654435761u >> (version == 1 ? 11 : 13)) + version);
    return bytes;
}

struct SetWriter {
    const char* name;
    // Writes the set into the folder, in one of two versions whose every
    // file differs.
    std::function<void(const fs::path& folder, int version)> write;
};

void PrintTo(const SetWriter& writer, std::ostream* out) { *out << writer.name; }

std::vector<SetWriter> everySetWriter() {
    return {
        {"CardMaps",
         [](const fs::path& folder, int version) {
             writeCardMaps(flatMaps(16, version == 1 ? 0.25f : 0.75f), threeMaps(), CardMapWriteOptions(),
                           folder.string(), "hair");
         }},
        {"CardBake",
         [](const fs::path& folder, int version) {
             exportCardBake(CardExport(testing::cardedStrands(version == 1 ? 0.0f : 0.1f), nullptr, version == 1 ? 16 : 32,
                                       1.0f),
                            (folder / "hero_").string(), true);
         }},
        {"ScaleMapTiles",
         [](const fs::path& folder, int version) {
             writeScaleMaps(twoTiles(version == 1 ? 10 : 200), (folder / "scales_").string());
         }},
        {"GltfWithBufferAndImages",
         [](const fs::path& folder, int version) {
             writeGltf((folder / "prop.gltf").string(), meshWithTwoImages(version == 1 ? 0.0f : 0.5f,
                                                                          version == 1 ? 10 : 200),
                       false);
         }},
        {"CompressedPngs",
         [](const fs::path& folder, int version) {
             const int channels[] = {4, 4, 1, 3, 1, 4, 3};
             std::vector<std::vector<uint8_t>> pixels;
             std::vector<std::string> paths;
             for (std::size_t k = 0; k < 7; ++k) {
                 const int side = 4 + 3 * static_cast<int>(k);
                 pixels.push_back(noise(static_cast<std::size_t>(side * side * channels[k]), version, k));
                 paths.push_back((folder / ("card_" + std::to_string(k) + ".png")).string());
             }
             std::vector<PngImage> images;
             for (std::size_t k = 0; k < 7; ++k) {
                 const int side = 4 + 3 * static_cast<int>(k);
                 images.push_back({side, side, channels[k], &pixels[k]});
             }
             writeCompressedPngs(paths, images);
         }},
        {"BinaryFiles",
         [](const fs::path& folder, int version) {
             const std::string crops = version == 1 ? "[[0, 0, 16, 16]]\n" : "[[0, 0, 160, 160], [1, 1, 9, 9]]\n";
             writeBinaryFiles({(folder / "cap_ScalpColor.tga").string(), (folder / "cap_ScalpCoverage.tga").string(),
                               (folder / "crops.json").string()},
                              {encodeTga(8, 8, 3, noise(8 * 8 * 3, version, 0)), encodeTga(5, 5, 1, noise(25, version, 1)),
                               std::vector<uint8_t>(crops.begin(), crops.end())});
         }},
    };
}

using Files = std::map<std::string, std::string>;

Files filesIn(const fs::path& folder) {
    Files files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = testing::readTestFile(entry.path());
    return files;
}

std::string namesOf(const Files& files) {
    std::string out;
    for (const auto& [name, bytes] : files) out += name + " ";
    return out;
}

// Runs the body in a child process and returns its wait status.
int inChild(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// A write under a file-size limit: the disk, as far as that write goes, is
// full after `bytes` bytes of any one file.
int writeWithin(const SetWriter& writer, const fs::path& folder, int version, rlim_t bytes) {
    return inChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {bytes, bytes};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        writer.write(folder, version);
    });
}

std::size_t killAfterMoves = 0;

void killHere(std::size_t moved) {
    if (moved == killAfterMoves) ::raise(SIGKILL);
}

class FileSets : public ::testing::TestWithParam<SetWriter> {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folder_ = fs::path(QUORVANE_TEST_OUTPUT_DIR) / "file_sets" / test.substr(0, test.find('/')) / GetParam().name;
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // Each version once, from an empty folder: what a whole set is.
        GetParam().write(folder_, 2);
        newer_ = filesIn(folder_);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        GetParam().write(folder_, 1);
        older_ = filesIn(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The folder holds exactly one whole version of the set.
    ::testing::AssertionResult wholeSet() const {
        const Files now = filesIn(folder_);
        if (now == older_) return ::testing::AssertionSuccess() << "old";
        if (now == newer_) return ::testing::AssertionSuccess() << "new";
        std::string mixed;
        for (const auto& [name, bytes] : now) {
            const auto old = older_.find(name);
            const auto young = newer_.find(name);
            mixed += name + (old != older_.end() && old->second == bytes       ? " (old) "
                             : young != newer_.end() && young->second == bytes ? " (new) "
                                                                               : " (neither) ");
        }
        return ::testing::AssertionFailure() << "a mix: " << mixed;
    }

    fs::path folder_;
    Files older_;
    Files newer_;
};

TEST_P(FileSets, AWriteThatFillsTheDiskPartWayLeavesTheOldSet) {
    const SetWriter& writer = GetParam();
    ASSERT_EQ(namesOf(older_), namesOf(newer_));
    // Each file's size less one byte, and past the largest: every file of
    // the set in turn is the first one the disk has no room for.
    std::set<rlim_t> limits = {0};
    for (const auto& [name, bytes] : newer_) {
        limits.insert(bytes.size() - 1);
        limits.insert(bytes.size() + 1);
    }
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("a file-size limit of " + std::to_string(limit));
        const int status = writeWithin(writer, folder_, 2, limit);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_TRUE(wholeSet());
        if (WEXITSTATUS(status) == 0) {
            EXPECT_EQ(filesIn(folder_), newer_);
            writer.write(folder_, 1);
        } else {
            EXPECT_EQ(filesIn(folder_), older_);
        }
    }
}

TEST_P(FileSets, AWriteKilledBetweenTwoMovesIsPutBackByTheNextWrite) {
    const SetWriter& writer = GetParam();
    const std::size_t files = older_.size();
    for (std::size_t moves = 1; moves <= files; ++moves) {
        SCOPED_TRACE("killed after " + std::to_string(moves) + " of " + std::to_string(files) + " moves");
        const int killed = inChild([&] {
            killAfterMoves = moves;
            detail::setSetMoveHook(killHere);
            writer.write(folder_, 2);
        });
        ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << killed;
        // The next write finds the killed set before it writes anything:
        // even one that then fails at its first byte leaves the whole old
        // set, and no kept file or note of the killed one.
        const int failed = writeWithin(writer, folder_, 2, 0);
        ASSERT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 1) << failed;
        EXPECT_EQ(filesIn(folder_), older_) << namesOf(filesIn(folder_));
        // Killed again, then written whole.
        const int again = inChild([&] {
            killAfterMoves = moves;
            detail::setSetMoveHook(killHere);
            writer.write(folder_, 2);
        });
        ASSERT_TRUE(WIFSIGNALED(again)) << again;
        writer.write(folder_, 2);
        EXPECT_EQ(filesIn(folder_), newer_) << namesOf(filesIn(folder_));
        writer.write(folder_, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EachSetWriter, FileSets, ::testing::ValuesIn(everySetWriter()),
                         [](const ::testing::TestParamInfo<SetWriter>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
