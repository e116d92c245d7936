/*
 * Exercises brush alphas from raw pixels up to the folders they are found in: values and halved
 * levels are built and sampled, stamps turn and invert them, loads share them through the process
 * caches, and imports copy files into the library. The library tests steer the folder search
 * through environment variables and the shipped folder setting, which belong to the whole process.
 * ScopedVariable puts the variables back when its scope ends, while the shipped folder is reset by
 * hand. The last test works in a forked child, since the file-size limit it sets would otherwise
 * stay on the test process.
 */
#include <quorvane/image/brush_alpha.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>

#include "image/image_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane {
namespace {

using testing::ScratchDir;
using testing::writeBytes;

// Sets (or unsets, for nullopt) a variable for one test and puts it back.
class ScopedVariable {
public:
    // The old value is copied into a string before the variable changes, because setenv and
    // unsetenv may invalidate the pointer getenv returned.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects for the same variable may nest: they are destroyed in reverse order, so the inner
    // one restores the outer one's value and the outer one then restores the original.
    ~ScopedVariable() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Kept as a pointer, not copied, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set, which the destructor must tell apart from one set to an
    // empty value.
    std::optional<std::string> old_;
};

std::vector<uint8_t> rgbaPixels(int n, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> px;
    for (int i = 0; i < n; ++i) px.insert(px.end(), {r, g, b, a});
    return px;
}

TEST(BrushAlphaTest, ValuesComeFromAlphaOrLuminance) {
    const auto white = textureFromPixels(2, 1, 4, rgbaPixels(2, 255, 255, 255, 255).data(), 8);
    EXPECT_EQ(BrushAlpha(*white, "w").levels()[0].values, (std::vector<float>{1.0f, 1.0f}));
    // Three channels carry no alpha, so the values come from the colour: black gives 0.
    const auto black = textureFromPixels(2, 1, 3, std::vector<uint8_t>(6, 0).data(), 6);
    EXPECT_EQ(BrushAlpha(*black, "b").levels()[0].values, (std::vector<float>{0.0f, 0.0f}));
    std::vector<uint8_t> mixed = rgbaPixels(2, 0, 0, 0, 255);
    // Byte 7 is the second pixel's alpha (4 * 1 + 3). Both pixels are black, so luminance would
    // give 0 and 0; the expected 1 and 128/255 can only come from alpha.
    mixed[7] = 128;
    const auto shaped = textureFromPixels(2, 1, 4, mixed.data(), mixed.size());
    EXPECT_EQ(BrushAlpha(*shaped, "s").levels()[0].values, (std::vector<float>{1.0f, 128 / 255.0f}));
    const BrushAlpha clamped(2, 1, {-1.0f, 3.0f}, "c");
    EXPECT_EQ(clamped.levels()[0].values, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(clamped.name(), "c");

    const auto set = std::make_shared<const Texture>("x.<UDIM>.png");
    EXPECT_THROW(BrushAlpha(*set, "u"), std::invalid_argument);
    try {
        // 2 x 2 needs four values and gets three.
        BrushAlpha(2, 2, std::vector<float>(3), "n");
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "a brush alpha needs width x height values");
    }
}

TEST(BrushAlphaTest, LevelsHalveDownToOnePixel) {
    const BrushAlpha wide(256, 64, std::vector<float>(256 * 64, 0.5f), "w");
    // The longer side sets the count: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes nine levels. The
    // height reaches 1 at level 6 and stays there while the width goes on halving.
    ASSERT_EQ(wide.levels().size(), 9u);
    EXPECT_EQ(wide.levels()[2].width, 64);
    EXPECT_EQ(wide.levels()[2].height, 16);
    EXPECT_EQ(wide.levels().back().width, 1);
    EXPECT_EQ(wide.levels().back().height, 1);
    // An odd last column is dropped; a one-row level repeats its row.
    const BrushAlpha odd(3, 1, {0.2f, 0.6f, 1.0f}, "o");
    ASSERT_EQ(odd.levels().size(), 2u);
    // Three columns halve to one, built from 0.2 and 0.6 with the single row counted twice: 0.25 *
    // 1.6 = 0.4. The 1.0 in the last column plays no part.
    EXPECT_FLOAT_EQ(odd.levels()[1].values[0], 0.25f * (0.2f + 0.6f + 0.2f + 0.6f));

    const BrushAlpha square(1024, 1024, std::vector<float>(1024 * 1024, 1.0f), "s");
    // The argument is a radius, so the level is matched to twice its size: 512 spans 1024 pixels
    // and takes level 0, 256 spans 512 and takes level 1, 0.5 spans one pixel and takes level 10.
    // Larger or smaller radii stay at the first or last level.
    EXPECT_EQ(square.levelFor(512.0f), 0);
    EXPECT_EQ(square.levelFor(2000.0f), 0);
    EXPECT_EQ(square.levelFor(256.0f), 1);
    EXPECT_EQ(square.levelFor(0.5f), 10);
    EXPECT_EQ(square.levelFor(0.01f), 10);
}

TEST(BrushAlphaTest, SamplesAcrossTheImageAndNothingOutside) {
    // Rows top-down: 0.1 0.2 / 0.3 0.4.
    const BrushAlpha a(2, 2, {0.1f, 0.2f, 0.3f, 0.4f}, "a");
    // Coordinates run from -1 to 1 with y upwards, though rows are stored top-down. Pixel centres
    // of a 2 x 2 image lie at -0.5 and 0.5, so the corner holds the value of its nearest centre,
    // and the middle blends all four to 0.25.
    EXPECT_FLOAT_EQ(a.sample(-1.0f, 1.0f, 100.0f), 0.1f) << "top-left";
    EXPECT_FLOAT_EQ(a.sample(-0.5f, 0.5f, 100.0f), 0.1f);
    EXPECT_FLOAT_EQ(a.sample(0.5f, -0.5f, 100.0f), 0.4f);
    EXPECT_FLOAT_EQ(a.sample(0.0f, 0.0f, 100.0f), 0.25f);
    EXPECT_EQ(a.sample(1.01f, 0.0f, 100.0f), 0.0f);
    // Each ordered comparison with NaN is false, so a bounds check that only looks for coordinates
    // beyond the edge would let it through to the pixel lookup.
    EXPECT_EQ(a.sample(0.0f, NAN, 100.0f), 0.0f);
    EXPECT_FLOAT_EQ(a.sample(0.3f, 0.3f, 0.1f), 0.25f) << "a small radius reads the 1 x 1 level";
    const BrushAlpha one(1, 1, {0.7f}, "1");
    for (float r : {0.0f, 1.0f, 1000.0f}) EXPECT_FLOAT_EQ(one.sample(0.9f, -0.9f, r), 0.7f);
    EXPECT_EQ(one.sample(-1.5f, 0.0f, 1.0f), 0.0f);

    // A size of zero still yields one pixel, not an empty image.
    EXPECT_EQ(a.thumbnail(0).size(), 1u);
    // 8193 is the first size past the limit; for the other two, size * size would overflow an int.
    for (int size : {8193, 1 << 30, 2147483647}) {
        try {
            a.thumbnail(size);
            ADD_FAILURE() << size;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "a thumbnail is at most 8192 pixels across, not " + std::to_string(size));
        }
    }
    std::vector<float> values(64 * 64);
    // Values step from 0 to 1 in sixtieths. The cycle of 61 does not divide the row length of 64,
    // so neighbouring rows differ and a shifted or flipped row shows up. At i = 30 the value is
    // 0.5, or 127.5 of 255, which must round to 128 rather than truncate to 127.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i % 61) / 60.0f;
    const BrushAlpha big(64, 64, values, "b");
    const std::vector<uint8_t> thumb = big.thumbnail(64);
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(thumb[i], static_cast<uint8_t>(std::lround(values[i] * 255.0f))) << i;
}

TEST(BrushAlphaTest, StampsTurnAndInvert) {
    AlphaStamp none;
    // A stamp without an alpha weighs 1 everywhere, even at a point well outside the radius.
    EXPECT_EQ(none.weight(5.0f, 5.0f, 1.0f), 1.0f);
    // Bottom row 0.3 0.4: the middle of the bottom edge reads 0.35.
    auto a = std::make_shared<const BrushAlpha>(2, 2, std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}, "a");
    // A quarter turn carries the stamp's right edge (1, 0) to the image's bottom edge (0, -1). The
    // comparison allows a tolerance because the cosine of a float half pi is not exactly zero.
    AlphaStamp turned{a, float(M_PI / 2), false};
    EXPECT_NEAR(turned.weight(1.0f, 0.0f, 1.0f), a->sample(0.0f, -1.0f, 1.0f), 1e-6f);
    EXPECT_NEAR(a->sample(0.0f, -1.0f, 1.0f), 0.35f, 1e-6f);
    AlphaStamp inverted{a, float(M_PI / 2), true};
    EXPECT_NEAR(inverted.weight(1.0f, 0.0f, 1.0f), 1.0f - 0.35f, 1e-6f);
    EXPECT_EQ((AlphaStamp{a, 0.0f, false}.weight(3.0f, 0.0f, 1.0f)), 0.0f);
    // Inversion also applies outside the image: the sample there is 0, so the inverted weight is 1
    // - 0 = 1.
    EXPECT_EQ((AlphaStamp{a, 0.0f, true}.weight(3.0f, 0.0f, 1.0f)), 1.0f);
}

TEST(BrushAlphaTest, LoadingSharesAnAlphaUntilItsFileChanges) {
    ScratchDir dir;
    const std::string path = dir.file("dots.png");
    writePngFile(path, 2, 2, 1, {0, 255, 255, 0});
    const auto first = loadBrushAlpha(path);
    EXPECT_EQ(loadBrushAlpha(path), first);
    EXPECT_EQ(first->name(), path);
    writePngFile(path, 4, 4, 1, std::vector<uint8_t>(16, 9));
    const auto second = loadBrushAlpha(path);
    // The first alpha is still held here, so its address cannot have been reused and unequal
    // pointers do mean two objects.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->levels()[0].width, 4);
    // The single byte is no image, yet the message expected below is about the tile set: the name
    // must be refused before a tile is decoded.
    writeBytes(dir.file("p.1001.png"), {1});
    try {
        loadBrushAlpha(dir.file("p.<UDIM>.png"));
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "a brush alpha needs one image (not a tile set)");
    }
    EXPECT_THROW(loadBrushAlpha(dir.file("absent.png")), TextureError);
}

// Giving way to a block that does not fit, an alpha a brush still holds is
// handed out again rather than built a second time; one the cache alone held
// goes, and a full release lets every one go.
TEST(BrushAlphaTest, GivingWayKeepsTheAlphasBrushesHold) {
    releaseProcessCaches();
    ScratchDir dir;
    const std::string heldPath = dir.file("held.png"), alonePath = dir.file("alone.png");
    writePngFile(heldPath, 2, 2, 1, {0, 255, 255, 0});
    writePngFile(alonePath, 2, 2, 1, {9, 9, 9, 9});
    const auto held = loadBrushAlpha(heldPath);
    // The shared pointer returned by the load dies at the end of this statement, leaving the cache
    // as the sole owner; the weak pointer then shows when the cache lets go.
    const std::weak_ptr<const BrushAlpha> alone = loadBrushAlpha(alonePath);
    EXPECT_GE(releaseNamedCachesUnlessBusy(), 1u);
    EXPECT_TRUE(alone.expired());
    EXPECT_EQ(loadBrushAlpha(heldPath), held);
    releaseProcessCaches();
    EXPECT_NE(loadBrushAlpha(heldPath), held);
}

TEST(BrushAlphaLibraryTest, FoldersComeInSearchOrder) {
    EXPECT_EQ(splitSearchPath("X:/a; ;X:/b;"), (std::vector<std::string>{"X:/a", "X:/b"}));
    // Blank pieces are dropped, but spaces around a real name are kept, since a folder name may
    // contain them.
    EXPECT_EQ(splitSearchPath(" a ;\t;;b"), (std::vector<std::string>{" a ", "b"}));
    ScopedVariable path("QUORVANE_ALPHA_PATH", "X:/a; ;X:/b;");
    ScopedVariable user("QUORVANE_USER_ALPHAS", "U:\\mine");
    setShippedBrushAlphaDir("S:/shipped");
    // The order is the search path first, then the user folder, then the shipped one. The user
    // folder keeps its backslashes as given.
    EXPECT_EQ(brushAlphaDirs(), (std::vector<std::string>{"X:/a", "X:/b", "U:\\mine", "S:/shipped"}));
    setShippedBrushAlphaDir("");
    EXPECT_EQ(shippedBrushAlphaDir(), "");
    {
        ScopedVariable empty("QUORVANE_ALPHA_PATH", "");
        EXPECT_EQ(brushAlphaDirs(), (std::vector<std::string>{"U:\\mine"}));
    }
    ScopedVariable noUser("QUORVANE_USER_ALPHAS", std::nullopt);
    ScopedVariable home("HOME", "C:\\Users\\me");
    // With no user folder set, one is derived from HOME, and here backslashes do become forward
    // slashes.
    EXPECT_EQ(brushAlphaUserDir(), "C:/Users/me/Documents/Quorvane/alphas");
    ScopedVariable noHome("HOME", "");
    EXPECT_EQ(brushAlphaUserDir(), "");
}

TEST(BrushAlphaLibraryTest, ListsUniqueNamesWithShippedOnesLast) {
    ScratchDir first, second, shipped;
    writePngFile(first.file("Dots.PNG"), 1, 1, 1, {255});
    writePngFile(first.file("zebra.png"), 1, 1, 1, {255});
    writeBytes(first.file("notes.txt"), {1});
    // A folder whose name ends like an image must not be listed as an alpha.
    std::filesystem::create_directories(first.path() / "folder.png");
    writePngFile(second.file("dots.jpg"), 1, 1, 1, {255});  // hidden by Dots.PNG
    writePngFile(second.file("Apple.tga"), 1, 1, 1, {255});
    writePngFile(shipped.file("basic.png"), 1, 1, 1, {255});
    // The shipped folder is also on the search path, with a trailing slash: its alpha must still
    // be listed once and counted as shipped. The last entry names a folder that is not there.
    ScopedVariable path("QUORVANE_ALPHA_PATH", first.path().string() + ";" + second.path().string() + ";" +
                                                   shipped.path().string() + "/;none");
    ScopedVariable user("QUORVANE_USER_ALPHAS", std::nullopt);
    ScopedVariable home("HOME", std::nullopt);
    setShippedBrushAlphaDir(shipped.path().string());
    const std::vector<BrushAlphaEntry> entries = listBrushAlphas();
    setShippedBrushAlphaDir("");
    std::vector<std::string> names;
    for (const BrushAlphaEntry& e : entries) names.push_back(e.name + (e.shipped ? "*" : ""));
    // By name alone "basic" would come before "zebra"; it stands last because it is shipped.
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "Dots", "zebra", "basic*"}));
    EXPECT_EQ(entries[1].path, first.file("Dots.PNG"));
}

TEST(BrushAlphaLibraryTest, ImportsCopyUnderAFreeName) {
    ScratchDir library, user, outside;
    writePngFile(library.file("dots.png"), 1, 1, 1, {255});
    writePngFile(outside.file("Dots.png"), 2, 1, 1, {255, 0});
    ScopedVariable path("QUORVANE_ALPHA_PATH", library.path().string());
    ScopedVariable mine("QUORVANE_USER_ALPHAS", user.file("alphas"));
    // The library's "dots.png" already takes the name, case ignored, so the first copy is numbered
    // 2. The target folder does not exist yet and is made by the import. Importing the same file
    // again makes another copy, numbered 3.
    EXPECT_EQ(addBrushAlpha(outside.file("Dots.png")), user.file("alphas/Dots 2.png"));
    EXPECT_EQ(addBrushAlpha(outside.file("Dots.png")), user.file("alphas/Dots 3.png"));
    EXPECT_TRUE(std::filesystem::exists(user.file("alphas/Dots 3.png")));
    // Already in a library folder: its own path, nothing copied.
    EXPECT_EQ(addBrushAlpha(library.file("dots.png")), library.file("dots.png"));
    EXPECT_EQ(addBrushAlpha(user.file("alphas/Dots 2.png")), user.file("alphas/Dots 2.png"));
    // A dangling link takes its name: the copy goes to the next, not through it.
    writePngFile(outside.file("Rings.png"), 1, 1, 1, {255});
    // The link's target does not exist, and std::filesystem::exists follows links, so a check by
    // it alone would call the name free.
    std::filesystem::create_symlink(outside.file("planted.png"), user.file("alphas/Rings.png"));
    EXPECT_EQ(addBrushAlpha(outside.file("Rings.png")), user.file("alphas/Rings 2.png"));
    EXPECT_FALSE(std::filesystem::exists(outside.file("planted.png")));

    const auto message = [](const std::string& source) {
        try {
            addBrushAlpha(source);
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    // This file was never created, so the answer shows that the extension is judged before the
    // file is looked for.
    EXPECT_EQ(message(outside.file("x.exr")), "not an image Quorvane reads: " + outside.file("x.exr"));
    EXPECT_EQ(message(outside.file("gone.png")), "cannot read '" + outside.file("gone.png") + "': file not found");
    ScopedVariable noUser("QUORVANE_USER_ALPHAS", std::nullopt);
    ScopedVariable noHome("HOME", std::nullopt);
    EXPECT_EQ(message(outside.file("Dots.png")), "no folder for alphas (set QUORVANE_USER_ALPHAS)");
}

// An import cut short by the file-size limit leaves no alpha under the name
// (the next listing would show a broken image) and no temporary beside it.
TEST(BrushAlphaLibraryTest, AnImportCutShortLeavesNoAlpha) {
    ScratchDir user, outside;
    std::vector<uint8_t> noise(128 * 128);
    uint32_t state = 12345;
    // The top byte of a linear congruential generator gives repeatable noise that hardly
    // compresses, keeping the PNG near its 16384 pixel bytes.
    for (uint8_t& v : noise) v = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    writePngFile(outside.file("Big.png"), 128, 128, 1, noise);
    // A file within the child's 4096-byte limit would copy whole and the test would prove nothing.
    ASSERT_GT(std::filesystem::file_size(outside.file("Big.png")), 8192u);
    ScopedVariable path("QUORVANE_ALPHA_PATH", std::nullopt);
    ScopedVariable mine("QUORVANE_USER_ALPHAS", user.file("alphas"));
    std::filesystem::create_directories(user.file("alphas"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with
        // EFBIG, whose text is the "File too large" expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code carries the result to the parent: 1 if the import did not throw, 0 for the
        // expected message, 2 for another one.
        int code = 1;
        try {
            addBrushAlpha(outside.file("Big.png"));
        } catch (const std::runtime_error& error) {
            code = std::string(error.what()) ==
                           "cannot copy " + outside.file("Big.png") + " to " + user.file("alphas") + ": File too large"
                       ? 0
                       : 2;
        }
        // Leaves without unwinding or flushing, so the child neither runs the destructors of the
        // parent's objects nor goes on into the rest of the test run.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::is_empty(user.file("alphas")));
}

}  // namespace
}  // namespace quorvane
