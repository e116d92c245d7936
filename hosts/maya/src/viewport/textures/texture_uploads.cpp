/*
 * Creates, refreshes and releases textures, and reads map images into display pixels. Creation
 * reports failure by null, uploads and image reads by false. A texture from acquireRgbaTexture is
 * handed back through releaseTexture. The partial uploads differ in how source rows reach update:
 * straight from the wider image by row pitch, or packed into a buffer first.
 */
#include "texture_uploads.h"

#include <maya/MRenderer.h>

#include <cstring>

namespace quorvane::maya {

MHWRender::MTextureManager* textureManager() {
    MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer();
    return renderer ? renderer->getTextureManager() : nullptr;
}

MHWRender::MTexture* acquireRgbaTexture(MHWRender::MTextureManager& manager, const std::string& name, int width,
                                        int height, const std::vector<uint8_t>& pixels, bool mips) {
    // The sizes are widened before multiplying, so a large image does not overflow int. A 2 x 2
    // texture needs 16 bytes; a longer buffer is accepted and its surplus ignored.
    if (width <= 0 || height <= 0 || pixels.size() < std::size_t(width) * std::size_t(height) * 4) return nullptr;
    MHWRender::MTextureDescription desc;
    desc.setToDefault2DTexture();
    desc.fWidth = static_cast<unsigned int>(width);
    desc.fHeight = static_cast<unsigned int>(height);
    desc.fDepth = 1;
    desc.fBytesPerRow = 4 * desc.fWidth;
    desc.fBytesPerSlice = desc.fBytesPerRow * desc.fHeight;
    desc.fMipmaps = mips ? 0 : 1;  // 0: the whole chain
    desc.fArraySlices = 1;
    desc.fFormat = MHWRender::kR8G8B8A8_UNORM;
    desc.fTextureType = MHWRender::kImage2D;
    return manager.acquireTexture(name.c_str(), desc, pixels.data(), mips);
}

void releaseTexture(MHWRender::MTexture*& texture) {
    if (!texture) return;
    if (MHWRender::MTextureManager* manager = textureManager()) manager->releaseTexture(texture);
    texture = nullptr;
}

bool uploadWholeTexture(MHWRender::MTexture& texture, const uint8_t* pixels) {
    return texture.update(pixels, false, 0, nullptr) == MStatus::kSuccess;
}

bool uploadTextureRegion(MHWRender::MTexture& texture, const uint8_t* pixels, uint32_t rowLength, uint32_t xOffset,
                         MHWRender::MTextureUpdateRegion& region) {
    // Here xOffset counts texels, whereas uploadTextureRows takes bytes. With first row 2,
    // rowLength 100 and xOffset 10 the upload starts at byte (200 + 10) x 4 = 840.
    const std::size_t first = (std::size_t(region.fYRangeMin) * rowLength + xOffset) * 4;
    return texture.update(pixels + first, false, rowLength * 4, &region) == MStatus::kSuccess;
}

bool uploadTextureRows(MHWRender::MTexture& texture, const uint8_t* pixels, uint32_t rowBytes, uint32_t stride,
                       uint32_t xOffset, MHWRender::MTextureUpdateRegion& region) {
    // Kept for the process so each stroke's dab does not allocate.
    static std::vector<uint8_t> scratch;
    // The range is unsigned, so an inverted one must become zero rows here; a plain subtraction
    // would wrap to a huge count.
    const uint32_t rows = region.fYRangeMax > region.fYRangeMin ? region.fYRangeMax - region.fYRangeMin : 0;
    scratch.resize(std::size_t(rows) * rowBytes);
    for (uint32_t i = 0; i < rows; ++i)
        std::memcpy(scratch.data() + std::size_t(i) * rowBytes,
                    pixels + std::size_t(region.fYRangeMin + i) * stride + xOffset, rowBytes);
    // No rows or zero rowBytes: false, with the texture left alone.
    if (scratch.empty()) return false;
    return texture.update(scratch.data(), false, rowBytes, &region) == MStatus::kSuccess;
}

bool readRgbaImage(const std::string& path, MImage& image, int& width, int& height) {
    if (path.empty() || !image.readFromFile(path.c_str(), MImage::kByte)) return false;
    unsigned int w = 0, h = 0;
    image.getSize(w, h);
    if (w == 0 || h == 0 || image.depth() != 4 || !image.pixels()) return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

bool loadScalpMapImage(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels, int displayMode,
                       int channel) {
    MImage image;
    int w = 0, h = 0;
    if (!readRgbaImage(path, image, w, h)) return false;
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    // Copied, because the image's own buffer goes when this function returns.
    pixels.assign(image.pixels(), image.pixels() + bytes);
    const bool grey = displayMode == 4 && channel >= 0 && channel < 4;
    for (std::size_t i = 0; i < bytes; i += 4) {
        // The chosen channel is read before any of the three are written. Channel 3 works too,
        // because alpha is replaced only afterwards.
        if (grey) pixels[i] = pixels[i + 1] = pixels[i + 2] = pixels[i + channel];
        pixels[i + 3] = 255;
    }
    width = w;
    height = h;
    return true;
}

}  // namespace quorvane::maya
