#pragma once

// The texture of the scalp map item. While a map is painted its source is
// the live painting preview, an RGBA8 image that changes many times a
// second: only its changed rectangle is uploaded, in the partial-update
// form this process found to work. Otherwise the source is the map's image
// file, decoded by the engine's texture cache or by Maya's reader,
// whichever gives the pixels the file really holds.

#include <maya/MTextureManager.h>

#include <quorvane/paint/paint_map.h>
#include <quorvane/session/scalp_map_view.h>
#include <quorvane/paint/texture_preview.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvane::maya {

// A live painting preview as the scalp map texture reads it.
struct ScalpMapPreview {
    const void* object = nullptr;  // the preview object, known by address
    int32_t width = 0, height = 0;
    const uint8_t* pixels = nullptr;  // RGBA8, rows of 4 x width bytes, bottom row first
    uint64_t stamp = 0;               // moves with every change
    uint64_t identity = 0;            // moves when the image is remade
    // The rectangle (rows from the top) changed since a stamp and identity.
    std::function<PixelRect(uint64_t stamp, uint64_t identity)> changedSince;
};
// The engine's painting preview; empty (no size) for null.
ScalpMapPreview scalpMapPreviewOf(const TexturePreview* preview);

// Updates the texture from the preview's rectangle (x0, y0, x1, y1 in
// preview pixels, rows from the top; the texture's rows count from the
// bottom). A rectangle covering the image is uploaded whole.
bool updateScalpMapRegion(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& region);
// The texture's texels in the rectangle read back equal the preview's.
bool verifyScalpMapRegion(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& region);

class ScalpMapTexture {
public:
    ScalpMapTexture() = default;
    ~ScalpMapTexture() { release(); }
    ScalpMapTexture(const ScalpMapTexture&) = delete;
    ScalpMapTexture& operator=(const ScalpMapTexture&) = delete;

    // The texture for the view: the live preview when there is one with a
    // size, else the view's image file. None without a renderer or a
    // texture manager, or when no decoder reads the file.
    MHWRender::MTexture* textureFor(const ScalpMapView& view, const ScalpMapPreview& preview);
    // Replaces the texture by a new one of the pixels, named
    // "quorvaneScalpMap:" + key; counts the upload.
    void createScalpMapTexture(const std::string& key, int width, int height, const std::vector<uint8_t>& pixels);
    void release();

    MHWRender::MTexture* texture() const { return texture_; }
    const std::string& key() const { return key_; }
    // Scalp map textures made so far (the display's texture generation).
    uint64_t uploads() const { return uploads_; }

private:
    MHWRender::MTexture* previewTexture(const ScalpMapPreview& preview);
    MHWRender::MTexture* fileTexture(const ScalpMapView& view, int channel);

    MHWRender::MTexture* texture_ = nullptr;
    std::string key_;
    uint64_t uploads_ = 0;
    const void* preview_ = nullptr;
    uint64_t previewStamp_ = 0;
    uint64_t previewIdentity_ = 0;
};

}  // namespace quorvane::maya
