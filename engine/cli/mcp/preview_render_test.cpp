/*
 * Renders small scenes and checks the decoded pixels together with the counts and sizes reported
 * in PreviewImage. Picture writes the PNG to a scratch file and reads it back, so encoding is
 * covered too. The tests compare regions with the background or with each other and avoid fixed
 * strand colours, which leaves the shading constants free to change within the relations tested.
 * Option errors, view directions and Base64 are checked without a picture.
 */
#include "cli_test_support.h"
#include "preview_render.h"

#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::cli {
namespace {

using Rgb = std::array<int, 3>;
// The renderer's linear background after sRGB encoding. Changing kBackground there means changing
// these bytes, as most picture tests tell drawn pixels from empty ones by them.
const Rgb kBackgroundBytes{53, 54, 58};

// The PNG decoded back to bytes through the engine's image reader.
class Picture {
public:
    // The inner block closes the stream, so the bytes are on disk before decodeImage opens the
    // file.
    Picture(const std::vector<uint8_t>& png, const std::string& scratch) {
        {
            std::ofstream out(scratch, std::ios::binary);
            out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        image_ = decodeImage(scratch);
    }
    int width() const { return image_->width; }
    int height() const { return image_->height; }
    // The reader holds four floats per pixel; scaling by 255 and rounding recovers the stored
    // byte, so colours can be compared exactly. x and y must lie inside the image.
    Rgb at(int x, int y) const {
        const float* p = &image_->pixels[(static_cast<std::size_t>(y) * image_->width + x) * 4];
        return {static_cast<int>(std::lround(p[0] * 255)), static_cast<int>(std::lround(p[1] * 255)),
                static_cast<int>(std::lround(p[2] * 255))};
    }
    // left and top are pixels, not cell numbers, and one differing pixel is enough for false.
    bool cellIs(int left, int top, int tile, const Rgb& color) const {
        for (int y = top; y < top + tile; ++y)
            for (int x = left; x < left + tile; ++x)
                if (at(x, y) != color) return false;
        return true;
    }
    // Compares two tiles of the top row, since y starts at 0 for both.
    bool cellsEqual(int leftA, int leftB, int tile) const {
        for (int y = 0; y < tile; ++y)
            for (int x = 0; x < tile; ++x)
                if (at(leftA + x, y) != at(leftB + x, y)) return false;
        return true;
    }
    // The plain sum of the three bytes, 0 to 765, used just to rank pixels.
    int brightness(int x, int y) const {
        const Rgb c = at(x, y);
        return c[0] + c[1] + c[2];
    }

private:
    std::unique_ptr<Texture::Image> image_;
};

class Preview : public testing::CliScratch {
protected:
    // Each call writes a new file name, so a test can decode several images without overwriting
    // one.
    Picture decode(const PreviewImage& image) { return Picture(image.png, path("p" + std::to_string(++n_) + ".png")); }
    int n_ = 0;
};

// Evenly spaced points with the root at from and the tip at to. It needs at least 2 points,
// because the spacing divides by points - 1.
StrandSet lineStrands(const Vec3f& from, const Vec3f& to, int points) {
    StrandSet set;
    std::vector<Vec3f> p;
    for (int i = 0; i < points; ++i) p.push_back(from + (to - from) * (static_cast<float>(i) / (points - 1)));
    set.addStrand(1, p, std::vector<float>(p.size(), 0.1f), StrandRoot{});
    return set;
}

// Null inputs are enough here: valid options draw an empty picture, and bad ones throw before the
// inputs matter.
std::string errorOf(const PreviewOptions& options) {
    try {
        renderPreview(nullptr, nullptr, options);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(drawn)";
}

TEST(PreviewOptionsCheck, SizeViewsAndNamesInThatOrder) {
    struct Case {
        int32_t size;
        std::vector<std::string> views;
        std::string message;
    };
    const std::string sizeMessage = "size must be between 64 and 1024 pixels";
    // The row with size 63 and no views fixes the order of the checks: size is reported first. In
    // the last row "Side" is named and "Top" is not, as lookup stops at the first unknown name.
    const std::vector<Case> cases{
        {63, {"front"}, sizeMessage},
        {1025, {"front"}, sizeMessage},
        {63, {}, sizeMessage},
        {64, {"front"}, "(drawn)"},
        {1024, {"front"}, "(drawn)"},
        {512, {}, "no views"},
        {512, std::vector<std::string>(7, "front"), "at most 6 views in one image"},
        {512, {"Front"}, "unknown view 'Front' (front, side, back, three_quarter, top)"},
        {512, {"front", "Side", "Top"}, "unknown view 'Side' (front, side, back, three_quarter, top)"},
    };
    for (const Case& c : cases) {
        PreviewOptions options;
        options.size = c.size;
        options.views = c.views;
        EXPECT_EQ(errorOf(options), c.message) << c.size << " " << c.views.size();
    }
}

TEST(PreviewViews, NamesAndDirections) {
    EXPECT_EQ(previewViewNames(), (std::vector<std::string>{"front", "side", "back", "three_quarter", "top"}));
    // The addresses match, so repeated calls return the same vector and not a copy.
    EXPECT_EQ(&previewViewNames(), &previewViewNames());
    const PreviewView q = parsePreviewView("three_quarter");
    // sin 35 * cos 15 = 0.5540, sin 15 = 0.2588 and cos 35 * cos 15 = 0.7912, in degrees.
    EXPECT_NEAR(q.direction.x, 0.5540, 1e-4);
    EXPECT_NEAR(q.direction.y, 0.2588, 1e-4);
    EXPECT_NEAR(q.direction.z, 0.7912, 1e-4);
    EXPECT_EQ(parsePreviewView("top").up, Vec3f(0, 0, -1));
    EXPECT_EQ(parsePreviewView("back").direction, Vec3f(0, 0, -1));
    EXPECT_EQ(parsePreviewView("side").direction, Vec3f(1, 0, 0));
}

TEST_F(Preview, GridOfSquareTiles) {
    struct Case {
        int32_t size;
        int views;
        int32_t width, height, columns;
    };
    // Shows the rounding: 512 over three columns gives tiles of 170, so the image is 510 wide, and
    // five views need two rows, 340 high.
    for (const Case& c : std::vector<Case>{{512, 1, 512, 512, 1},
                                           {512, 2, 512, 256, 2},
                                           {512, 3, 510, 170, 3},
                                           {512, 4, 512, 512, 2},
                                           {512, 5, 510, 340, 3},
                                           {512, 6, 510, 340, 3},
                                           {1024, 1, 1024, 1024, 1},
                                           {1024, 2, 1024, 512, 2}}) {
        PreviewOptions options;
        options.size = c.size;
        options.views = std::vector<std::string>(c.views, "front");
        const PreviewImage image = renderPreview(nullptr, nullptr, options);
        EXPECT_EQ(image.width, c.width) << c.size << "/" << c.views;
        EXPECT_EQ(image.height, c.height) << c.size << "/" << c.views;
        EXPECT_EQ(image.columns, c.columns) << c.size << "/" << c.views;
        const Picture picture = decode(image);
        EXPECT_EQ(picture.width(), c.width);
        EXPECT_EQ(picture.height(), c.height);
    }
}

TEST_F(Preview, NothingToDrawGivesBackgroundOnly) {
    PreviewOptions options;
    options.size = 64;
    const PreviewImage image = renderPreview(nullptr, nullptr, options);
    EXPECT_EQ(image.strandCount, 0u);
    EXPECT_EQ(image.drawnStrands, 0u);
    EXPECT_EQ(image.stride, 1u);
    // With nothing drawn, averaging four equal samples must give the background bytes back
    // exactly.
    EXPECT_TRUE(decode(image).cellIs(0, 0, 64, kBackgroundBytes));
}

TEST_F(Preview, TheCellWithoutAViewIsBackground) {
    const StrandSet strands = lineStrands(Vec3f(0, 0, 0), Vec3f(0, 1, 0), 5);
    // The triangle lies flat at y = 0, so front, side and back see it edge-on and show the strand
    // instead. From the top the strand shrinks to a dot and the triangle fills the view.
    const ScalpMesh scalp({{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}}, {{0, 1, 2}});
    PreviewOptions options;
    options.size = 300;
    options.views = {"front", "side", "back", "three_quarter", "top"};
    const PreviewImage image = renderPreview(&scalp, &strands, options);
    ASSERT_EQ(image.columns, 3);
    const Picture picture = decode(image);
    // Five views at size 300 make tiles of 100 in a 3 by 2 grid, so the spare sixth cell starts at
    // (200, 100).
    EXPECT_TRUE(picture.cellIs(200, 100, 100, kBackgroundBytes));
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(picture.cellIs((k % 3) * 100, (k / 3) * 100, 100, kBackgroundBytes)) << "view " << k;
}

TEST_F(Preview, TheSameViewTwiceGivesTwoEqualTiles) {
    const StrandSet strands = lineStrands(Vec3f(0, 0, 0), Vec3f(0.3f, 1, 0.2f), 6);
    PreviewOptions options;
    options.size = 256;
    options.views = {"three_quarter", "three_quarter"};
    const Picture picture = decode(renderPreview(nullptr, &strands, options));
    // Equal tiles show that no depth or colour carries over from one view to the next. The check
    // after it rules out two blank tiles.
    EXPECT_TRUE(picture.cellsEqual(0, 128, 128));
    EXPECT_FALSE(picture.cellIs(0, 0, 128, kBackgroundBytes));
}

TEST_F(Preview, StrideCapsTheDrawnStrands) {
    StrandSet strands;
    for (int i = 0; i < 100; ++i)
        strands.addStrand(i + 1, {Vec3f(i * 0.1f, 0, 0), Vec3f(i * 0.1f, 1, 0)}, {0.1f, 0.1f}, StrandRoot{});
    struct Case {
        uint64_t maxStrands, stride, drawn;
    };
    // The stride is 100 divided by the cap, rounded up: 30 gives 4 and draws strands 0, 4 ... 96,
    // which is 25. A cap of 99 already halves the count to 50, and 0 means no cap.
    for (const Case& c : std::vector<Case>{{30, 4, 25}, {100, 1, 100}, {0, 1, 100}, {99, 2, 50}, {1, 100, 1}}) {
        PreviewOptions options;
        options.size = 64;
        options.maxStrands = c.maxStrands;
        const PreviewImage image = renderPreview(nullptr, &strands, options);
        EXPECT_EQ(image.strandCount, 100u);
        EXPECT_EQ(image.stride, c.stride) << c.maxStrands;
        EXPECT_EQ(image.drawnStrands, c.drawn) << c.maxStrands;
    }
}

// A two-point horizontal strand has one colour along it; supersampled, its
// pixels mix it with the background.
TEST_F(Preview, TilesUpTo512AreSupersampled) {
    const StrandSet strands = lineStrands(Vec3f(-1, 0, 0), Vec3f(1, 0, 0), 2);
    // Returns the brightest pixel in the middle column of the first tile, where the horizontal
    // strand must cross.
    const auto brightestOnLine = [&](int size, int views) {
        PreviewOptions options;
        options.size = size;
        options.views = std::vector<std::string>(views, "front");
        const PreviewImage image = renderPreview(nullptr, &strands, options);
        const Picture picture = decode(image);
        const int tile = image.width / image.columns;
        int best = 0;
        for (int y = 0; y < tile; ++y) best = std::max(best, picture.brightness(tile / 2, y));
        return best;
    };
    // A single view at 1024 has a tile above 512, so the strand's pixels keep their full colour.
    const int plain = brightestOnLine(1024, 1);
    const int background = kBackgroundBytes[0] + kBackgroundBytes[1] + kBackgroundBytes[2];
    // These give tiles of 512, 170 and 512, which are drawn at double size. The line covers one of
    // the two sample rows in a pixel, so the result falls between background and plain.
    for (const auto& [size, views] : std::vector<std::pair<int, int>>{{1024, 2}, {512, 3}, {512, 1}}) {
        const int mixed = brightestOnLine(size, views);
        EXPECT_GT(mixed, background) << size << "/" << views;
        EXPECT_LT(mixed, plain) << size << "/" << views;
    }
}

TEST_F(Preview, ZUpFrontShowsZUpwardAndXToTheRight) {
    // Strands darken toward the root: the brighter end is the tip.
    const auto ends = [&](const Vec3f& tip, bool zUp) {
        // The root is at the origin, and 12 points give enough segments for the darkening to show.
        StrandSet strands = lineStrands(Vec3f(0, 0, 0), tip, 12);
        PreviewOptions options;
        options.size = 128;
        options.views = {"front"};
        options.zUp = zUp;
        const Picture picture = decode(renderPreview(nullptr, &strands, options));
        // The lit pixels nearest each end of the drawn line.
        int firstX = -1, firstY = -1, lastX = -1, lastY = -1;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                if (picture.at(x, y) != kBackgroundBytes) {
                    if (firstX < 0) firstX = x, firstY = y;
                    lastX = x, lastY = y;
                }
        return std::array<int, 5>{firstX, firstY, lastX, lastY,
                                  picture.brightness(firstX, firstY) - picture.brightness(lastX, lastY)};
    };
    // Up the screen: the topmost lit pixel (found first) is the brighter tip.
    std::array<int, 5> up = ends(Vec3f(0, 0, 1), true);
    // Equal columns mean the line is vertical. The brightness sign then tells which end is up,
    // which the shape alone cannot.
    EXPECT_EQ(up[0], up[2]) << "a vertical line";
    EXPECT_GT(up[4], 0) << "the tip is on top";
    // The same picture with Y up and a strand along +Y, so the two conventions are checked against
    // each other.
    up = ends(Vec3f(0, 1, 0), false);
    EXPECT_EQ(up[0], up[2]);
    EXPECT_GT(up[4], 0);
    // +X: a horizontal line whose tip, on the right, is found last.
    const std::array<int, 5> right = ends(Vec3f(1, 0, 0), true);
    EXPECT_EQ(right[1], right[3]) << "a horizontal line";
    EXPECT_LT(right[4], 0) << "the tip is on the right";
}

TEST_F(Preview, ColoursPerPointPerStrandOrTheHairBrown) {
    // Returns the channel that rises most above the background, summed over the lit pixels: 0 red,
    // 1 green, 2 blue. Subtracting the background matters because its own blue is the highest.
    const auto dominant = [&](const StrandSet& strands) {
        PreviewOptions options;
        options.size = 128;
        options.views = {"front"};
        const Picture picture = decode(renderPreview(nullptr, &strands, options));
        Rgb sum{0, 0, 0};
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                if (picture.at(x, y) != kBackgroundBytes)
                    for (int c = 0; c < 3; ++c) sum[c] += picture.at(x, y)[c] - kBackgroundBytes[c];
        return static_cast<int>(std::max_element(sum.begin(), sum.end()) - sum.begin());
    };
    StrandSet plain = lineStrands(Vec3f(-1, -1, 0), Vec3f(1, 1, 0), 8);
    EXPECT_EQ(dominant(plain), 0) << "brown is red first";

    StrandSet perStrand = plain;
    perStrand.addStrandChannel("colorR", 0.0f);
    perStrand.addStrandChannel("colorG", 0.0f);
    perStrand.addStrandChannel("colorB", 1.0f);
    EXPECT_EQ(dominant(perStrand), 2);

    // Copied from perStrand, so it carries both kinds of colour, and green winning over blue
    // proves the precedence.
    StrandSet perPoint = perStrand;
    perPoint.addPointChannel("colorR", 0.0f);
    perPoint.addPointChannel("colorG", 1.0f);
    perPoint.addPointChannel("colorB", 0.0f);
    EXPECT_EQ(dominant(perPoint), 1) << "point colours come before strand colours";
}

TEST_F(Preview, AOnePointStrandFramesButDrawsNothing) {
    StrandSet strands = lineStrands(Vec3f(0, 0, 0), Vec3f(0, 1, 0), 4);
    PreviewOptions options;
    options.size = 128;
    options.views = {"front"};
    const Picture alone = decode(renderPreview(nullptr, &strands, options));
    // One point gives no segment, but it stretches the framed box from 1 unit to 3, so the line
    // shrinks to about a third, from roughly 115 pixels to 38.
    strands.addStrand(2, {Vec3f(3, 3, 0)}, {0.1f}, StrandRoot{});
    const PreviewImage image = renderPreview(nullptr, &strands, options);
    // The count includes the one-point strand, since it is taken before short strands are passed
    // over.
    EXPECT_EQ(image.drawnStrands, 2u);
    const Picture framed = decode(image);
    int litAlone = 0, litFramed = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            litAlone += alone.at(x, y) != kBackgroundBytes;
            litFramed += framed.at(x, y) != kBackgroundBytes;
        }
    EXPECT_GT(litFramed, 0);
    EXPECT_LT(litFramed, litAlone) << "the line shrinks to make room for the far point";
    // Where the point projects: the scale is 0.9 * 256 / 3 = 76.8, so it falls at (243.2, 12.8) on
    // the doubled canvas and in pixel (121, 6) of the tile.
    EXPECT_EQ(framed.at(121, 6), kBackgroundBytes) << "nothing drawn at the far point";
}

TEST(Base64, TheRfcVectors) {
    const auto encode = [](const std::string& text) {
        return base64Encode(std::vector<uint8_t>(text.begin(), text.end()));
    };
    // Lengths 0 to 6 cover each remainder of three twice or more, with and without a full group
    // before the padding.
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode("f"), "Zg==");
    EXPECT_EQ(encode("fo"), "Zm8=");
    EXPECT_EQ(encode("foo"), "Zm9v");
    EXPECT_EQ(encode("foob"), "Zm9vYg==");
    EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
    // Bytes above 127 must not be sign-extended. The bits split into 63, 63, 56 and 0, which also
    // reaches the last letter of the alphabet.
    EXPECT_EQ(base64Encode({0xff, 0xfe, 0x00}), "//4A");
}

}  // namespace
}  // namespace quorvane::cli
