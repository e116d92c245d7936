// Texture updates and read-back with the driver's region forms, mip chains,
// and MImage's TGA reading (rows from the bottom, always 4 channels).

#include <maya/MImage.h>
#include <maya/MTextureManager.h>
#include <mayastandin/scene.h>
#include <mayastandin/texture_updates.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace MHWRender;

namespace {

class TextureUpdates : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
    void TearDown() override {
        // Resetting leaves live textures with their holders, so the fixture has to release its
        // own; the pointer is null if make was not called or failed.
        if (texture) manager.releaseTexture(texture);
        mayastandin::reset();
    }
    // A 4 x 2 RGBA8 texture whose texel i holds bytes 4i .. 4i + 3.
    void make(bool mips = false) {
        MTextureDescription desc;
        desc.fWidth = 4;
        desc.fHeight = 2;
        desc.fBytesPerRow = 16;
        desc.fBytesPerSlice = 32;
        // 0 asks for the full chain and 1 for level 0 alone, in which case later updates build no
        // mips either.
        desc.fMipmaps = mips ? 0 : 1;
        std::vector<unsigned char> data(32);
        for (int i = 0; i < 32; ++i) data[i] = static_cast<unsigned char>(i);
        texture = manager.acquireTexture("t", desc, data.data(), mips);
        ASSERT_NE(texture, nullptr);
    }
    MTextureUpdateRegion region(unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
        MTextureUpdateRegion r;
        // fZRangeMin keeps its default; update accepts only the slice range 0 to 1.
        r.fXRangeMin = x0, r.fXRangeMax = x1, r.fYRangeMin = y0, r.fYRangeMax = y1, r.fZRangeMax = 1;
        return r;
    }
    MTextureManager manager;
    MTexture* texture = nullptr;
};

TEST_F(TextureUpdates, FullChainIsGeneratedDownToOneTexel) {
    make(true);
    MTextureDescription desc;
    texture->textureDescription(desc);
    // The description now reports the levels made, 4 x 2, 2 x 1 and 1 x 1, while standinMipLevels
    // leaves out level 0.
    EXPECT_EQ(desc.fMipmaps, 3u);
    ASSERT_EQ(texture->standinMipLevels().size(), 2u);
    // Level 1 (2 x 1): texel 0 averages texels 0, 1, 4, 5.
    EXPECT_EQ(texture->standinMipLevels()[0][0], (0 + 4 + 16 + 20 + 2) / 4);
    EXPECT_EQ(texture->standinMipLevels()[1].size(), 4u);
}

TEST_F(TextureUpdates, RegionFormsWriteTheirTexels) {
    make();
    // Packed: two texels of row 1.
    const unsigned char packed[8] = {200, 201, 202, 203, 210, 211, 212, 213};
    // Texels 1 and 2 of row 1 fill bytes 20 to 27: row 1 starts at 16 and each texel takes 4. Byte
    // 28 begins texel 3 and has to keep its value.
    MTextureUpdateRegion r = region(1, 3, 1, 2);
    ASSERT_EQ(texture->update(packed, false, 0, &r), MStatus::kSuccess);
    EXPECT_EQ(texture->standinData()[16 + 4], 200);
    EXPECT_EQ(texture->standinData()[16 + 12], 28) << "texel 3 is left";
    EXPECT_EQ(texture->standinData()[16 + 11], 213);
    // In an image of pitch 16: texel 3 of both rows.
    std::vector<unsigned char> image(32, 99);
    r = region(3, 4, 0, 2);
    // The pointer is moved to texel 3 of the source image, 12 bytes in. With pitch 16 the second
    // row is read from bytes 28 to 31, the last four of the image.
    ASSERT_EQ(texture->update(image.data() + 12, false, 16, &r), MStatus::kSuccess);
    EXPECT_EQ(texture->standinData()[12], 99);
    EXPECT_EQ(texture->standinData()[28], 99);
    EXPECT_EQ(texture->standinData()[8], 8);
    EXPECT_EQ(mayastandin::textureUpdates(), 2);
}

TEST_F(TextureUpdates, DriverAnswersAndBadRegions) {
    make();
    const std::vector<unsigned char> zeros(32, 0);
    MTextureUpdateRegion r = region(0, 2, 0, 1);
    mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, mayastandin::RegionAnswer::refused);
    EXPECT_EQ(texture->update(zeros.data(), false, 0, &r), MStatus::kFailure);
    mayastandin::setRegionAnswer(mayastandin::RegionForm::packed, mayastandin::RegionAnswer::ignored);
    // A pitch of 8 equals the region's row of 2 texels, so this is the packed form just as 0 is.
    EXPECT_EQ(texture->update(zeros.data(), false, 8, &r), MStatus::kSuccess);
    EXPECT_EQ(texture->standinData()[4], 4) << "an ignoring driver writes nothing";
    // Only the packed form was told to ignore updates; pitch 16 selects the other answer, which is
    // still honoured.
    EXPECT_EQ(texture->update(zeros.data(), false, 16, &r), MStatus::kSuccess) << "the in-image form";
    EXPECT_EQ(texture->standinData()[4], 0);
    // The whole texture is always written.
    EXPECT_EQ(texture->update(zeros.data(), false), MStatus::kSuccess);
    EXPECT_EQ(texture->standinData()[31], 0);
    // An empty X range, a right edge beyond width 4 and a bottom edge beyond height 2. Ranges are
    // checked before the driver's answer, so the ignoring setting does not turn these into
    // successes.
    for (MTextureUpdateRegion bad : {region(2, 2, 0, 1), region(0, 5, 0, 1), region(0, 1, 1, 3)})
        EXPECT_EQ(texture->update(zeros.data(), false, 0, &bad), MStatus::kInvalidParameter);
    r = region(0, 2, 0, 1);
    EXPECT_EQ(texture->update(zeros.data(), false, 4, &r), MStatus::kInvalidParameter) << "pitch below the row";
    EXPECT_EQ(texture->update(nullptr, false), MStatus::kInvalidParameter);
}

TEST_F(TextureUpdates, RawDataCarriesThePitchAndIsFreedOnce) {
    make();
    mayastandin::setRawDataRowPadding(8);
    int rowPitch = 0, slicePitch = 0;
    auto* raw = static_cast<unsigned char*>(texture->rawData(rowPitch, slicePitch));
    ASSERT_NE(raw, nullptr);
    // 16 bytes of texels and 8 of padding make a row of 24, and two rows make 48. Row 1 therefore
    // starts at raw[24] and holds the texture's byte 16.
    EXPECT_EQ(rowPitch, 24);
    EXPECT_EQ(slicePitch, 48);
    EXPECT_EQ(raw[24], 16);
    EXPECT_EQ(mayastandin::liveRawData(), 1);
    MTexture::freeRawData(raw);
    // The second call finds the address no longer recorded and does nothing.
    MTexture::freeRawData(raw);
    EXPECT_EQ(mayastandin::liveRawData(), 0);
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // test reads them. Binary mode keeps byte values such as 10 from being translated as line
    // ends.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An uncompressed TGA header of a 2 x 2 image.
std::vector<unsigned char> tgaHeader(unsigned char type, unsigned char bits, bool topFirst) {
    // Sizes are little-endian 16-bit fields at bytes 12 and 14, so for a 2 x 2 image the low bytes
    // are enough. Bit 0x20 of byte 17 marks rows stored from the top.
    std::vector<unsigned char> h(18, 0);
    h[2] = type;
    h[12] = 2;
    h[14] = 2;
    h[16] = bits;
    h[17] = topFirst ? 0x20 : 0;
    return h;
}

TEST(ImageFiles, TgaReadsAsRgbaRowsFromTheBottom) {
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/image_rgb.tga";
    std::vector<unsigned char> file = tgaHeader(2, 24, true);
    // Top row: blue-green-red (10, 20, 30), (40, 50, 60); bottom row 70.., 100...
    for (unsigned char v : {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}) file.push_back(v);
    writeFile(path, file);
    MImage image;
    ASSERT_EQ(image.readFromFile(path.c_str()), MStatus::kSuccess);
    unsigned int width = 0, height = 0;
    ASSERT_TRUE(image.getSize(width, height));
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(image.depth(), 4u);
    const unsigned char* p = image.pixels();
    // The first pixel read is the bottom row's first, stored as 70, 80, 90 in blue-green-red order
    // and so returned as 90, 80, 70. The file has no alpha, and 255 fills it in. Byte 8 starts the
    // second row, which is the file's top one.
    EXPECT_EQ(std::vector<unsigned char>(p, p + 4), (std::vector<unsigned char>{90, 80, 70, 255}));
    EXPECT_EQ(std::vector<unsigned char>(p + 8, p + 12), (std::vector<unsigned char>{30, 20, 10, 255}));

    std::vector<unsigned char> rgba = tgaHeader(2, 32, false);
    for (int i = 0; i < 16; ++i) rgba.push_back(static_cast<unsigned char>(i));
    writeFile(path, rgba);
    // The same MImage is read into again, and the new file replaces the earlier pixels.
    ASSERT_TRUE(image.readFromFile(path.c_str()));
    EXPECT_EQ(image.pixels()[3], 3) << "a bottom-first file keeps its rows";
    // The first texel is stored as 0, 1, 2, 3 in blue-green-red-alpha order, so red is 2 and alpha
    // is 3.
    EXPECT_EQ(image.pixels()[0], 2);
}

TEST(ImageFiles, UnreadableFilesFail) {
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/image_bad.tga";
    MImage image;
    EXPECT_FALSE(image.readFromFile((path + ".missing").c_str()));
    EXPECT_EQ(image.pixels(), nullptr);
    EXPECT_EQ(image.depth(), 0u);
    std::vector<unsigned char> shortFile = tgaHeader(2, 32, false);
    // Leaves 2 pixel bytes after the 18-byte header, where four 32-bit texels need 16.
    shortFile.resize(20);
    writeFile(path, shortFile);
    EXPECT_FALSE(image.readFromFile(path.c_str()));
    writeFile(path, tgaHeader(10, 32, false));  // run-length encoded
    EXPECT_FALSE(image.readFromFile(path.c_str()));
    std::vector<unsigned char> grey = tgaHeader(3, 8, false);
    for (unsigned char v : {1, 2, 3, 4}) grey.push_back(v);
    writeFile(path, grey);
    // The file itself is readable, as the next read shows; it is the float pixel type that is
    // refused.
    EXPECT_EQ(image.readFromFile(path.c_str(), MImage::kFloat), MStatus::kNotImplemented);
    ASSERT_TRUE(image.readFromFile(path.c_str()));
    // One grey byte is spread over red, green and blue, with full alpha added.
    EXPECT_EQ(std::vector<unsigned char>(image.pixels(), image.pixels() + 4),
              (std::vector<unsigned char>{1, 1, 1, 255}));
}

}  // namespace
