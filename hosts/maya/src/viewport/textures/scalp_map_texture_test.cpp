// The scalp map texture: map files through the texture cache or Maya's
// reader with the image mode settled once, and the live painting preview
// uploaded by its changed rectangle in the partial-update form the driver
// really carries out.

#include "scalp_map_texture.h"
#include "texture_modes.h"
#include "texture_test_support.h"
#include "texture_uploads.h"

#include <mayastandin/scene.h>
#include <mayastandin/texture_updates.h>
#include <mayastandin/textures.h>

#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

namespace quorvane::maya::testing {
namespace {

// The settled modes outlive a ScalpMapTexture, so they are reset around each test; otherwise one
// test's driver answers would decide the next one's uploads. TearDown releases the texture before
// it counts the live ones, so a count above zero means a replaced texture was not freed.
class ScalpMapTextures : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        resetScalpMapModesForTest();
    }
    void TearDown() override {
        scalp.release();
        EXPECT_EQ(mayastandin::liveTextures(), 0);
        resetScalpMapModesForTest();
        mayastandin::reset();
    }
    // The kind argument goes into view.channels, while view.kind is fixed to "texture". Preview
    // tests pass an empty path, which works because a preview with pixels is used before the file
    // is looked at.
    static ScalpMapView mapView(const std::string& path, int kind = 1, const std::string& channel = "rgb") {
        ScalpMapView view;
        view.name = "paint";
        view.kind = "texture";
        view.channels = kind;
        view.channel = channel;
        view.texture = path;
        return view;
    }
    ScalpMapTexture scalp;
};

// With four channels the chosen one is spread over red, green and blue: channel 1 of {10, 200, 30,
// 40} gives 200 three times. One channel, or channel -1, keeps the colours. Alpha becomes 255 in
// every case.
TEST_F(ScalpMapTextures, MayaReadPixelsShowOneChannelInModeFour) {
    const std::string path = writeUniformTga("one_pixel.tga", 1, 1, {10, 200, 30, 40});
    struct Case {
        int mode, channel;
        std::vector<uint8_t> pixel;
    };
    for (const Case& c : {Case{4, 1, {200, 200, 200, 255}}, Case{4, 3, {40, 40, 40, 255}},
                          Case{1, 1, {10, 200, 30, 255}}, Case{4, -1, {10, 200, 30, 255}}}) {
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(loadScalpMapImage(path, width, height, pixels, c.mode, c.channel));
        EXPECT_EQ(width, 1);
        EXPECT_EQ(height, 1);
        EXPECT_EQ(pixels, c.pixel) << "mode " << c.mode << " channel " << c.channel;
    }
    int width = 0, height = 0;
    std::vector<uint8_t> pixels{7};
    EXPECT_FALSE(loadScalpMapImage("", width, height, pixels, 1, -1));
    EXPECT_FALSE(loadScalpMapImage(path + ".missing", width, height, pixels, 1, -1));
    EXPECT_EQ(pixels, std::vector<uint8_t>{7}) << "a failed read leaves the pixels";
}

// Follows one file through three keys, ending in #gray, #g and #b. A request whose key matches
// must return the held texture without acquiring another.
TEST_F(ScalpMapTextures, MapFileIsKeyedByItsStampAndChannel) {
    const std::string path = writeUniformTga("paint_map.tga", 2, 2, {10, 200, 30, 40});
    const std::string stamp = std::to_string(imageFileStamp(path));
    MHWRender::MTexture* first = scalp.textureFor(mapView(path), {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->name().asChar()), "quorvaneScalpMap:" + path + "@" + stamp + "#gray");
    EXPECT_EQ(lastMapImageSource(), "cache") << "both decoders agree on a TGA";
    EXPECT_EQ(std::vector<uint8_t>(first->standinData().begin(), first->standinData().begin() + 4),
              (std::vector<uint8_t>{10, 200, 30, 255}));
    const int acquired = mayastandin::texturesAcquired();
    EXPECT_EQ(scalp.textureFor(mapView(path, 1, "g"), {}), first) << "other kinds keep the suffix gray";
    EXPECT_EQ(mayastandin::texturesAcquired(), acquired);

    MHWRender::MTexture* green = scalp.textureFor(mapView(path, 4, "g"), {});
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(std::string(green->name().asChar()), "quorvaneScalpMap:" + path + "@" + stamp + "#g");
    EXPECT_EQ(green->standinData()[0], 200);
    EXPECT_NE(scalp.textureFor(mapView(path, 4, "b"), {}), nullptr);
    EXPECT_EQ(scalp.textureFor(mapView(path, 4, "b"), {})->standinData()[0], 30);
    // The three are gray, g and b. Asking for g on a map of one channel and asking for b a second
    // time both matched the held key.
    EXPECT_EQ(scalp.uploads(), 3u);
    EXPECT_EQ(mayastandin::liveTextures(), 1);

    MHWRender::MTextureDescription desc;
    scalp.texture()->textureDescription(desc);
    EXPECT_EQ(desc.fMipmaps, 1u);
    // Two pixels of four bytes each, with no padding.
    EXPECT_EQ(desc.fBytesPerRow, 8u);
}

// Forces the image mode by hand to show that each decoder can serve alone, and that a file the
// permitted one cannot read gives no texture.
TEST_F(ScalpMapTextures, FileModeAndUnreadableMaps) {
    // A PNG only the engine decodes: its pixels are kept, the mode unsettled.
    const std::string png = scratchPath("paint_map.png");
    writeImageFile(png, "png", 8, 1, 1, 4, {1.0f, 0.0f, 0.0f, 1.0f});
    MHWRender::MTexture* cached = scalp.textureFor(mapView(png), {});
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->standinData()[0], 255);
    EXPECT_EQ(lastMapImageSource(), "unknown");

    // Decoding with Maya's reader only: the PNG is then unreadable.
    scalpMapImageMode() = -1;
    EXPECT_EQ(lastMapImageSource(), "file");
    // Without this the held texture's key would still match, and it would be returned without the
    // file being read.
    scalp.release();
    EXPECT_EQ(scalp.textureFor(mapView(png), {}), nullptr);
    const std::string tga = writeUniformTga("paint_file.tga", 1, 1, {5, 6, 7, 8});
    ASSERT_NE(scalp.textureFor(mapView(tga), {}), nullptr);
    EXPECT_EQ(scalp.texture()->standinData()[0], 5);
    EXPECT_EQ(scalp.textureFor(mapView(tga + ".missing"), {}), nullptr);
}

// Calls the creating method directly, without the key that previewTexture or fileTexture would
// store after it.
TEST_F(ScalpMapTextures, EachMadeTextureReplacesTheLastAndCounts) {
    const std::vector<uint8_t> pixels(16, 9);
    scalp.createScalpMapTexture("a", 2, 2, pixels);
    scalp.createScalpMapTexture("b", 2, 2, pixels);
    EXPECT_EQ(scalp.uploads(), 2u);
    EXPECT_EQ(mayastandin::liveTextures(), 1);
    ASSERT_NE(scalp.texture(), nullptr);
    EXPECT_EQ(std::string(scalp.texture()->name().asChar()), "quorvaneScalpMap:b");
    EXPECT_EQ(scalp.key(), "") << "the caller stores its key after the upload";
    // A refused texture leaves none, and still counts.
    mayastandin::refuseTextures("quorvaneScalpMap:c");
    scalp.createScalpMapTexture("c", 2, 2, pixels);
    EXPECT_EQ(scalp.texture(), nullptr);
    EXPECT_EQ(scalp.uploads(), 3u);
    EXPECT_EQ(mayastandin::liveTextures(), 0);
}

// A 4 x 4 preview whose changed rectangle the test sets.
struct FakePreview {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64, 0);
    uint64_t stamp = 1, identity = 9;
    PixelRect changed;
    // The stamp and identity of each question, in order. They show which stamp the texture had
    // stored by then.
    std::vector<std::pair<uint64_t, uint64_t>> asked;

    // Stamp and identity are copied, so a test that changes them has to ask for a new view. The
    // pixels and the lambda refer to this object, which must outlive the view.
    ScalpMapPreview view() {
        ScalpMapPreview p;
        p.object = this;
        p.width = p.height = 4;
        p.pixels = pixels.data();
        p.stamp = stamp;
        p.identity = identity;
        p.changedSince = [this](uint64_t s, uint64_t i) {
            asked.emplace_back(s, i);
            return changed;
        };
        return p;
    }
    // Paints the rectangle (rows from the top) and reports it changed.
    void paint(const PixelRect& rect, uint8_t value) {
        // Pixels are stored bottom row first, so row y from the top lands in row 3 - y. For x 1, y
        // 0 the first byte is (3 x 4 + 1) x 4 = 52.
        for (int y = rect.y0; y < rect.y1; ++y)
            for (int x = rect.x0; x < rect.x1; ++x)
                for (int c = 0; c < 4; ++c) pixels[((3 - y) * 4 + x) * 4 + c] = value;
        changed = rect;
        ++stamp;
    }
};

// Nothing is painted, so the reported rectangle stays empty while the stamp goes from 1 to 5. The
// call that makes the texture asks nothing; the next two ask from 1 and then from 5.
TEST_F(ScalpMapTextures, EmptyStrokeRegionUploadsNothingAndAdvancesTheStamp) {
    FakePreview preview;
    const ScalpMapView view = mapView("");
    MHWRender::MTexture* texture = scalp.textureFor(view, preview.view());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(std::string(texture->name().asChar()),
              "quorvaneScalpMap:preview:" + std::to_string(reinterpret_cast<uintptr_t>(&preview)) + ":9#0");
    // Counted after the first full upload, so any later change comes from the empty rectangle.
    const int acquired = mayastandin::texturesAcquired(), updates = mayastandin::textureUpdates();
    preview.stamp = 5;
    EXPECT_EQ(scalp.textureFor(view, preview.view()), texture);
    EXPECT_EQ(mayastandin::texturesAcquired(), acquired);
    EXPECT_EQ(mayastandin::textureUpdates(), updates);
    EXPECT_EQ(scalp.textureFor(view, preview.view()), texture);
    ASSERT_EQ(preview.asked.size(), 2u);
    EXPECT_EQ(preview.asked[0], (std::pair<uint64_t, uint64_t>{1, 9}));
    EXPECT_EQ(preview.asked[1], (std::pair<uint64_t, uint64_t>{5, 9})) << "the stored stamp moved on";

    // A new identity is a new image: uploaded whole under the next count.
    preview.identity = 10;
    MHWRender::MTexture* remade = scalp.textureFor(view, preview.view());
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(std::string(remade->name().asChar()).find(":10#1"), std::string::npos);
}

// Runs the trial of the partial forms against each pair of driver answers. The second case needs
// the read-back: the packed form is ignored, and only comparing texels moves the choice on to the
// in-image form. When neither form holds, whole uploads remain.
TEST_F(ScalpMapTextures, FirstPartialUploadSettlesTheFormTheDriverCarriesOut) {
    using mayastandin::RegionAnswer;
    struct Case {
        RegionAnswer packed, inImage;
        const char* mode;
    };
    for (const Case& c : {Case{RegionAnswer::honoured, RegionAnswer::honoured, "region"},
                          Case{RegionAnswer::ignored, RegionAnswer::honoured, "regionInImage"},
                          Case{RegionAnswer::refused, RegionAnswer::ignored, "whole"},
                          Case{RegionAnswer::refused, RegionAnswer::refused, "whole"}}) {
        resetScalpMapModesForTest();
        mayastandin::resetTextureUpdates();
        // Rows of 16 bytes then lie 28 apart, so a comparison that stepped by 4 x width would fail
        // from the second row on.
        mayastandin::setRawDataRowPadding(12);  // read-back follows the driver's pitch
        mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, c.packed);
        mayastandin::setRegionAnswer(mayastandin::RegionForm::inImage, c.inImage);
        FakePreview preview;
        const ScalpMapView view = mapView("");
        MHWRender::MTexture* texture = scalp.textureFor(view, preview.view());
        ASSERT_NE(texture, nullptr);
        // Columns 1 and 2 of the top two rows, away from the left edge and the bottom. A wrong
        // column offset or unflipped rows would put the paint elsewhere.
        preview.paint({1, 0, 3, 2}, 77);
        EXPECT_EQ(scalp.textureFor(view, preview.view()), texture);
        EXPECT_EQ(lastTextureUploadKind(), c.mode);
        // Compares the whole image, so texels written outside the rectangle would show as well.
        EXPECT_EQ(texture->standinData(), preview.pixels) << c.mode;
        EXPECT_EQ(mayastandin::liveRawData(), 0) << "read-backs are freed";
        // Settled for the process: a driver change later does not move it.
        mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, RegionAnswer::honoured);
        // One pixel in the bottom left corner, this time with the form already settled.
        preview.paint({0, 3, 1, 4}, 88);
        scalp.textureFor(view, preview.view());
        EXPECT_EQ(lastTextureUploadKind(), c.mode);
        EXPECT_EQ(texture->standinData(), preview.pixels) << c.mode;
        // The next case's preview can sit at the same address with the same identity. Its key
        // would then match, and the old texture would be reused instead of a new one being made.
        scalp.release();
    }
}

// The painted rectangle covers all of the 4 x 4 image, so it goes up whole before any partial form
// is tried. The refused packed form therefore plays no part.
TEST_F(ScalpMapTextures, WholeImageRegionLeavesTheModeUnknown) {
    mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, mayastandin::RegionAnswer::refused);
    FakePreview preview;
    const ScalpMapView view = mapView("");
    MHWRender::MTexture* texture = scalp.textureFor(view, preview.view());
    preview.paint({0, 0, 4, 4}, 33);
    scalp.textureFor(view, preview.view());
    EXPECT_EQ(lastTextureUploadKind(), "unknown");
    EXPECT_EQ(texture->standinData(), preview.pixels);
}

// The first call uploads everything at stamp 1 and painting raises the stamp to 2. The refused
// upload must leave 1 stored, so both later calls ask from 1. With the mode already set to 1 there
// is no trial and no fallback to a whole upload.
TEST_F(ScalpMapTextures, FailedRegionUploadKeepsTheStampForTheNextTry) {
    scalpMapRegionMode() = 1;  // settled on a form the driver now refuses
    mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, mayastandin::RegionAnswer::refused);
    FakePreview preview;
    const ScalpMapView view = mapView("");
    scalp.textureFor(view, preview.view());
    preview.paint({1, 1, 2, 2}, 50);
    scalp.textureFor(view, preview.view());
    scalp.textureFor(view, preview.view());
    ASSERT_EQ(preview.asked.size(), 2u);
    EXPECT_EQ(preview.asked[1].first, 1u) << "the region is asked for again";
}

}  // namespace
}  // namespace quorvane::maya::testing
