#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/image/png.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/image/texture_cache.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quorvane {
namespace {

using testing::ScratchDir;
using testing::writeBytes;

void writeGreyPng(const std::string& path, int size, uint8_t value) {
    writePngFile(path, size, size, 1, std::vector<uint8_t>(static_cast<std::size_t>(size * size), value));
}

std::shared_ptr<const Texture> textureOfBytes(uint64_t bytes) {
    const int pixels = static_cast<int>(bytes / 16);
    return std::make_shared<const Texture>(pixels, 1, std::vector<float>(static_cast<std::size_t>(pixels) * 4));
}

TEST(TextureLoadTest, AnAbsentPathIsNotFoundAndCachesNothing) {
    ScratchDir dir;
    const std::string path = dir.file("none.png");
    const uint64_t before = textureCache().bytes();
    try {
        loadTexture(path);
        FAIL() << "loaded an absent file";
    } catch (const TextureError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read '" + path + "': file not found");
    }
    EXPECT_EQ(textureCache().bytes(), before);
    EXPECT_EQ(imageFileStamp(path), 0u);
    EXPECT_EQ(fileStamp(path), 0u);
    EXPECT_EQ(cachedTexture(path), nullptr);
}

// A text holding a NUL names no file: its stamp is none, whatever the text
// before the NUL, or its folder looked at tile by tile, would find.
TEST(TextureLoadTest, APathHoldingANulIsStampedAsNoFile) {
    ScratchDir dir;
    writeGreyPng(dir.file("t.1001.png"), 2, 255);
    writeGreyPng(dir.file("t.1002.png"), 2, 255);
    for (const std::string& path : {dir.file("t.1001.png") + '\0' + "x", dir.file("x") + '\0' + "/../t.<UDIM>.png"}) {
        EXPECT_EQ(imageFileStamp(path), 0u);
        EXPECT_EQ(cachedTexture(path), nullptr);
    }
}

TEST(TextureLoadTest, AnUnchangedFileIsSharedAndARewrittenOneDecodedAgain) {
    ScratchDir dir;
    const std::string path = dir.file("a.png");
    writeGreyPng(path, 2, 10);
    const auto first = loadTexture(path);
    EXPECT_EQ(loadTexture(path), first);
    EXPECT_EQ(cachedTexture(path), first);
    EXPECT_EQ(first->width(), 2);
    EXPECT_NE(imageFileStamp(path), 0u);

    writeGreyPng(path, 4, 20);
    EXPECT_EQ(cachedTexture(path), nullptr) << "a stale entry is dropped";
    const auto second = loadTexture(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->width(), 4);
    EXPECT_EQ(loadTexture(path), second);

    // A corrupt file fails and leaves the cache as it was.
    const std::string bad = dir.file("bad.png");
    writeBytes(bad, {1, 2, 3});
    EXPECT_THROW(loadTexture(bad), TextureError);
    EXPECT_EQ(cachedTexture(bad), nullptr);
}

TEST(TextureLoadTest, OneTileBesideOthersNamesItsSet) {
    ScratchDir dir;
    writeGreyPng(dir.file("skin.1001.png"), 1, 50);
    EXPECT_EQ(udimPatternOf(dir.file("skin.1001.png")), "") << "a tile alone is one image";
    EXPECT_FALSE(loadTexture(dir.file("skin.1001.png"))->isUdim());

    writeGreyPng(dir.file("skin.1002.png"), 1, 100);
    const std::string pattern = dir.file("skin.<UDIM>.png");
    EXPECT_EQ(udimPatternOf(dir.file("skin.1001.png")), pattern);
    const auto set = loadTexture(dir.file("skin.1001.png"));
    ASSERT_TRUE(set->isUdim());
    EXPECT_EQ(set->pattern(), pattern);
    EXPECT_EQ(loadTexture(dir.file("skin.1002.png")), set);
    EXPECT_EQ(loadTexture(pattern), set);
    EXPECT_FLOAT_EQ(set->sample(1.5f, 0.5f).r, 100.0f / 255.0f);

    // Digit groups out of range or without a separator before them are names.
    for (const char* name : {"skin_2001.png", "skin_2002.png", "skin1001.png", "skin1002.png"})
        writeGreyPng(dir.file(name), 1, 0);
    EXPECT_EQ(udimPatternOf(dir.file("skin_2001.png")), "");
    EXPECT_EQ(udimPatternOf(dir.file("skin1001.png")), "");
    EXPECT_FALSE(loadTexture(dir.file("skin1001.png"))->isUdim());

    // The listing folds letter case.
    ScratchDir upper;
    writeGreyPng(upper.file("SKIN.1001.PNG"), 1, 0);
    writeGreyPng(upper.file("SKIN.1003.PNG"), 1, 0);
    const auto flags = udimTiles(upper.file("skin.<UDIM>.png"));
    EXPECT_TRUE(flags[0]);
    EXPECT_FALSE(flags[1]);
    EXPECT_TRUE(flags[2]);
    EXPECT_EQ(udimPatternOf(upper.file("skin.1001.png")), upper.file("skin.<UDIM>.png"));
}

TEST(TextureLoadTest, PatternTokensAndTheirPlace) {
    EXPECT_EQ(udimPatternOf("d/tex.<udim>.png"), "d/tex.<UDIM>.png");
    EXPECT_EQ(udimPatternOf("d/tex.%(UDIM)d.png"), "d/tex.<UDIM>.png");
    EXPECT_EQ(udimPatternOf("d\\tex.<UDIM>.png"), "d\\tex.<UDIM>.png");
    EXPECT_EQ(udimPatternOf("maps_<UDIM>/tex.png"), "");
    ScratchDir dir;
    std::filesystem::create_directories(dir.path() / "maps_1001");
    writeGreyPng(dir.file("maps_1001/tex.png"), 1, 0);
    // A token in the folder part is probed tile by tile.
    EXPECT_TRUE(udimTiles(dir.file("maps_<UDIM>/tex.png"))[0]);
    EXPECT_EQ(contentStamp(dir.file("maps_<UDIM>/tex.png")), 0u) << "no pattern: stamped as one (absent) file";
}

// A pattern whose path is too long for the system names no tile anyone
// could read: it is refused as a pattern with no tile is, never loaded as a
// set of tiles that sample zeros.
TEST(TextureLoadTest, APatternNoTileOfWhichCanBeLookedAtIsNotFound) {
    ScratchDir dir;
    std::string folder = dir.path().string();
    while (folder.size() < 5000) folder += "/" + std::string(200, 'f');
    for (const std::string& pattern : {folder + "/skin.<UDIM>.png", folder + "/maps_<UDIM>/skin.png",
                                       dir.file(std::string(300, 'n') + ".<UDIM>.png")}) {
        const auto flags = udimTiles(pattern);
        EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 0) << pattern.substr(pattern.size() - 20);
        try {
            const auto texture = loadTexture(pattern);
            ADD_FAILURE() << "loaded a set of " << texture->width() << " x " << texture->height();
        } catch (const TextureError& error) {
            EXPECT_EQ(std::string(error.what()), "cannot read '" + pattern + "': file not found");
        }
    }
}

TEST(TextureLoadTest, StampsFollowTheirFormulas) {
    ScratchDir dir;
    writeGreyPng(dir.file("t.1001.png"), 1, 0);
    writeGreyPng(dir.file("t.1004.png"), 1, 0);
    const std::string pattern = dir.file("t.<UDIM>.png");
    uint64_t h = 0;
    for (int n : {1001, 1004})
        h = hashCombine(hashCombine(h, static_cast<uint64_t>(n)), fileStamp(udimTilePath(pattern, n)));
    EXPECT_EQ(contentStamp(pattern), h);
    uint64_t expected = hashCombine(h, pattern.size());
    for (unsigned char b : pattern) expected = hashCombine(expected, b);
    EXPECT_EQ(imageFileStamp(pattern), expected);
    EXPECT_EQ(imageFileStamp(dir.file("t.1004.png")), expected) << "a tile stamps as its set";
}

TEST(TextureLoadTest, AStampScopeKeepsTheFirstStamp) {
    ScratchDir dir;
    const std::string path = dir.file("s.png");
    writeGreyPng(path, 1, 0);
    uint64_t first = 0;
    {
        ImageStampMemoScope scope;
        EXPECT_TRUE(scope.opened());
        first = imageFileStamp(path);
        writeBytes(path, std::vector<uint8_t>(100, 1));  // another size, whatever the clock's grain
        {
            ImageStampMemoScope nested;
            EXPECT_FALSE(nested.opened());
            EXPECT_EQ(imageFileStamp(path), first);
        }
        EXPECT_EQ(imageFileStamp(path), first);
    }
    EXPECT_NE(imageFileStamp(path), first);
}

TEST(TextureLoadTest, WhatAStampScopeKeepsEndsWithItsOutermostScope) {
    EXPECT_FALSE(atImageStampMemoClose([] {})) << "no scope open";
    std::vector<std::string> ran;
    {
        ImageStampMemoScope scope;
        EXPECT_TRUE(atImageStampMemoClose([&] { ran.push_back("first"); }));
        {
            ImageStampMemoScope nested;
            EXPECT_TRUE(atImageStampMemoClose([&] {
                // Run with the memo closed: what a closer releases may open its own.
                ImageStampMemoScope again;
                ran.push_back(again.opened() ? "second, closed" : "second, open");
            }));
        }
        EXPECT_TRUE(ran.empty()) << "a nested scope closes nothing";
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"second, closed", "first"}));
}

// A tile its set's listing had, gone when it is read (a publisher deletes it
// and writes it again): read again with its set, or named as a tile that
// cannot be read. One the listing never had samples as zeros without a word.
TEST(TextureLoadTest, ATileTheListingHadAndTheReadDidNotFindIsReadAgainOrNamed) {
    struct Case {
        const char* name;
        bool listed;       // the tile is there when the set is loaded
        bool writtenBack;  // and written again when the set is listed again
        float value;       // what the tile samples as
        bool named;        // the set's error names the tile
    };
    for (const Case& c :
         {Case{"gone for good", true, false, 0.0f, true}, Case{"written again", true, true, 1.0f, false},
          Case{"never listed", false, false, 0.0f, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeGreyPng(dir.file("t.1001.png"), 2, 255);
        const std::string tile = dir.file("t.1002.png");
        if (c.listed) writeGreyPng(tile, 2, 255);
        const TileSetReads reads;
        const std::shared_ptr<const Texture> set = loadTexture(dir.file("t.<UDIM>.png"));
        std::filesystem::remove(tile);
        int listings = 0;
        setFolderListHook([&](const std::string&) {
            ++listings;
            if (c.writtenBack && listings == 1) writeGreyPng(tile, 2, 255);
        });
        const float sampled = set->sample(1.5f, 0.5f).r;
        setFolderListHook(nullptr);
        EXPECT_FLOAT_EQ(sampled, c.value);
        EXPECT_EQ(listings > 0, c.listed) << "only a listed tile's set is listed again";
        if (c.named) {
            EXPECT_EQ(set->error(), "cannot read '" + tile + "': the tile set listed it, but it is gone");
            EXPECT_EQ(reads.failures(), std::vector<std::string>{set->error() + kUnreadTileTail});
        } else {
            EXPECT_EQ(set->error(), "");
            EXPECT_TRUE(reads.failures().empty());
        }
    }
}

// A publisher deletes a tile just after the load's first listing of its
// folder (at the load's next listing, else as the load returns): the set the
// load makes is the one its stamp was made of, so the tile is read again
// with its set or named, never taken for one the set never had. By the
// set's pattern and by one tile's name, whose listing tells it is a set.
TEST(TextureLoadTest, ATileLostAfterTheLoadsFirstListingIsStillOneOfItsSet) {
    struct Case {
        const char* name;
        const char* path;
        bool writtenBack;  // written again when the set is listed again
        float value;       // what the tile samples as
        bool named;        // the set's error names the tile
    };
    for (const Case& c : {Case{"gone for good, by pattern", "t.<UDIM>.png", false, 0.0f, true},
                          Case{"written again, by pattern", "t.<UDIM>.png", true, 1.0f, false},
                          Case{"gone for good, by a tile's name", "t.1001.png", false, 0.0f, true},
                          Case{"written again, by a tile's name", "t.1001.png", true, 1.0f, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        writeGreyPng(dir.file("t.1001.png"), 2, 255);
        const std::string tile = dir.file("t.1002.png");
        writeGreyPng(tile, 2, 255);
        int listings = 0;
        bool deleted = false, written = false;
        const auto deleteTile = [&] {
            std::filesystem::remove(tile);
            deleted = true;
        };
        setFolderListHook([&](const std::string&) {
            if (++listings == 2 && !deleted) {
                deleteTile();
            } else if (deleted && c.writtenBack && !written) {
                writeGreyPng(tile, 2, 255);
                written = true;
            }
        });
        const TileSetReads reads;
        const std::shared_ptr<const Texture> set = loadTexture(dir.file(c.path));
        if (!deleted) deleteTile();
        const float sampled = set->sample(1.5f, 0.5f).r;
        setFolderListHook(nullptr);
        EXPECT_FLOAT_EQ(sampled, c.value);
        if (c.named) {
            EXPECT_EQ(set->error(), "cannot read '" + tile + "': the tile set listed it, but it is gone");
            EXPECT_EQ(reads.failures(), std::vector<std::string>{set->error() + kUnreadTileTail});
        } else {
            EXPECT_EQ(set->error(), "");
        }
    }
}

// A set's failed tile is told from the cache by one look at its folder: a
// publisher deleting another tile between two looks would make the pattern
// of one and the version of the other, a set the cache never held.
TEST(TextureLoadTest, ASetsFailedTileIsToldFromOneLookAtItsFolder) {
    ScratchDir dir;
    const std::string damaged = dir.file("t.1001.png");
    writeBytes(damaged, std::vector<uint8_t>{0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20, 0x70, 0x6e, 0x67});
    const std::string tile = dir.file("t.1002.png");
    writeGreyPng(tile, 2, 255);
    const TileSetReads reads;
    const std::shared_ptr<const Texture> set = loadTexture(damaged);
    set->sample(0.5f, 0.5f);
    ASSERT_FALSE(set->error().empty());
    EXPECT_EQ(cachedTileSetError(damaged), set->error());
    int listings = 0;
    setFolderListHook([&](const std::string&) {
        if (++listings == 2) std::filesystem::remove(tile);
    });
    const std::string told = cachedTileSetError(damaged);
    setFolderListHook(nullptr);
    EXPECT_EQ(told, set->error());
    EXPECT_EQ(listings, 1);
}

TEST(TextureCacheTest, EvictsTheLeastRecentlyUsedToTheBudget) {
    constexpr uint64_t kMiB = 1048576;
    TextureCache small(kMiB);
    const auto a = textureOfBytes(2 * kMiB), b = textureOfBytes(2 * kMiB);
    small.put("a", 1, a);
    small.put("b", 1, b);
    EXPECT_EQ(small.get("a", 1), nullptr);
    EXPECT_EQ(small.get("b", 1), b) << "the newest stays even over the budget";
    EXPECT_EQ(small.bytes(), 2 * kMiB);

    TextureCache two(2 * kMiB);
    const auto x = textureOfBytes(kMiB), y = textureOfBytes(kMiB), z = textureOfBytes(kMiB);
    two.put("x", 1, x);
    two.put("y", 1, y);
    EXPECT_EQ(two.get("x", 1), x);
    two.put("z", 1, z);
    EXPECT_EQ(two.get("y", 1), nullptr);
    EXPECT_EQ(two.get("x", 1), x);
    EXPECT_EQ(two.get("z", 1), z);
    // Another stamp drops the entry.
    EXPECT_EQ(two.get("x", 2), nullptr);
    EXPECT_EQ(two.get("x", 1), nullptr);
    two.clear();
    EXPECT_EQ(two.bytes(), 0u);
}

// Giving way to a block that does not fit, the cache lets go of the textures
// it alone holds and keeps handing out one a user holds, never decoding it a
// second time, in its order of use; a full clear lets every one go.
TEST(TextureCacheTest, GivingWayKeepsTheTexturesUsersHold) {
    constexpr uint64_t kMiB = 1048576;
    TextureCache cache(8 * kMiB);
    const std::shared_ptr<const Texture> held = textureOfBytes(kMiB);
    cache.put("held", 1, held);
    cache.put("alone", 1, textureOfBytes(kMiB));
    cache.put("also held", 1, textureOfBytes(kMiB));
    const std::shared_ptr<const Texture> alsoHeld = cache.get("also held", 1);
    EXPECT_TRUE(cache.clear(false));
    EXPECT_EQ(cache.get("alone", 1), nullptr);
    EXPECT_EQ(cache.get("held", 1), held);
    EXPECT_EQ(cache.get("also held", 1), alsoHeld);
    EXPECT_EQ(cache.bytes(), 2 * kMiB);
    // The least recently used of those left goes first, as before.
    cache.put("new", 1, textureOfBytes(7 * kMiB));
    EXPECT_EQ(cache.get("held", 1), nullptr);
    EXPECT_EQ(cache.get("also held", 1), alsoHeld);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_EQ(cache.get("also held", 1), nullptr);
}

TEST(TextureCacheTest, StoreTakesOnlySingleImagesUnderSingleImagePaths) {
    ScratchDir dir;
    const std::string path = dir.file("painted.png");
    writeGreyPng(path, 1, 0);
    const uint64_t stamp = imageFileStamp(path);
    const auto picture = textureOfBytes(16);
    EXPECT_FALSE(storeTexture(path, stamp, nullptr));
    EXPECT_FALSE(storeTexture(path, 0, picture));
    EXPECT_FALSE(storeTexture(path, stamp, std::make_shared<const Texture>(dir.file("p.<UDIM>.png"))));
    EXPECT_FALSE(storeTexture(dir.file("p.<UDIM>.png"), stamp, picture));
    EXPECT_EQ(cachedTexture(path), nullptr);
    EXPECT_TRUE(storeTexture(path, stamp, picture));
    EXPECT_EQ(cachedTexture(path), picture);
    EXPECT_EQ(loadTexture(path), picture);
    EXPECT_EQ(cachedTexture(dir.file("p.<UDIM>.png")), nullptr);
}

TEST(TextureCacheTest, IsRegisteredAsANamedCache) {
    ScratchDir dir;
    const std::string path = dir.file("r.png");
    writeGreyPng(path, 2, 0);
    loadTexture(path);
    EXPECT_GE(processCacheBytes(), 64u);
    releaseProcessCaches();
    EXPECT_EQ(textureCache().bytes(), 0u);
    EXPECT_EQ(cachedTexture(path), nullptr);
}

TEST(TextureCacheTest, BudgetComesFromTheEnvironmentOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint64_t kMiB = 1048576;
    struct Case {
        const char* value;
        uint64_t bytes;
    };
    // A count past what 64 bits of bytes hold saturates instead of wrapping.
    constexpr uint64_t kMost = UINT64_MAX / kMiB * kMiB;
    for (const Case& c :
         {Case{"0", kMiB}, Case{"-5", kMiB}, Case{"lots", kMiB}, Case{"2048", 2048 * kMiB}, Case{nullptr, 1024 * kMiB},
          Case{" 12mb", 12 * kMiB}, Case{"17592186044416", kMost}, Case{"17592186044415", kMost},
          Case{"99999999999999999999999", kMost}, Case{"-99999999999999999999999", kMiB}}) {
        EXPECT_EXIT(
            {
                if (c.value) {
                    setenv("QUORVANE_TEXTURE_CACHE_MB", c.value, 1);
                } else {
                    unsetenv("QUORVANE_TEXTURE_CACHE_MB");
                }
                const bool right = textureCache().budget() == c.bytes;
                setenv("QUORVANE_TEXTURE_CACHE_MB", "7", 1);
                std::exit(right && textureCache().budget() == c.bytes ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << (c.value ? c.value : "unset");
    }
}

TEST(TextureLoadTest, KnownExtensionsAndPatternsAreTexturePaths) {
    for (const char* yes : {"a/B.PNG", "x.<UDIM>.exr", "c.jpeg", "d.Pgm", "e.hdr", "f.pic", "g.tga"})
        EXPECT_TRUE(isTexturePath(yes)) << yes;
    for (const char* no : {"a.exr", "dir.png/file", "noextension", "x.<udim>.exr", "png"})
        EXPECT_FALSE(isTexturePath(no)) << no;
}

}  // namespace
}  // namespace quorvane
