#pragma once

// The texture building blocks of the groom's items: 2-D RGBA8 textures made
// through the texture manager, whole and partial uploads, and map images
// read with Maya's image reader.

#include <maya/MImage.h>
#include <maya/MTextureManager.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::maya {

// A width x height texture of 4-byte texels (rows of 4 x width bytes), depth
// 1, one array slice; with mips the whole chain is generated, else one level.
// Null when the manager refuses or the pixels are too few.
MHWRender::MTexture* acquireRgbaTexture(MHWRender::MTextureManager& manager, const std::string& name, int width,
                                        int height, const std::vector<uint8_t>& pixels, bool mips);
// Releases through the renderer's texture manager when there is one; the
// pointer is cleared either way.
void releaseTexture(MHWRender::MTexture*& texture);
// The renderer's texture manager, or null.
MHWRender::MTextureManager* textureManager();

// The whole first level from packed pixels; true when the update succeeded.
bool uploadWholeTexture(MHWRender::MTexture& texture, const uint8_t* pixels);
// The region from an image of rowLength texels a row: pixels from the
// region's first row and the x offset, row pitch rowLength x 4.
bool uploadTextureRegion(MHWRender::MTexture& texture, const uint8_t* pixels, uint32_t rowLength, uint32_t xOffset,
                         MHWRender::MTextureUpdateRegion& region);
// The region's rows (rowBytes each, taken at row x stride + xOffset) copied
// one after another into a scratch buffer kept for the process, then
// updated from it with row pitch rowBytes.
bool uploadTextureRows(MHWRender::MTexture& texture, const uint8_t* pixels, uint32_t rowBytes, uint32_t stride,
                       uint32_t xOffset, MHWRender::MTextureUpdateRegion& region);

// Maya's reading of an 8-bit image: true with a positive size, 4 bytes a
// pixel and pixels. The image keeps them (rows from the bottom).
bool readRgbaImage(const std::string& path, MImage& image, int& width, int& height);

// A map file read by Maya as scalp map display pixels: display mode 4 with
// a channel of 0 or more shows that channel as grey, every other mode
// keeps the colours; alpha is 255. False (pixels untouched) when unreadable.
bool loadScalpMapImage(const std::string& path, int& width, int& height, std::vector<uint8_t>& pixels, int displayMode,
                       int channel);

}  // namespace quorvane::maya
