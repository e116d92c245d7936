/*
 * Keeps one Maya texture in step with a live painting preview or, without one, an image file. Each
 * source builds a key; while it matches the stored key the texture is reused, and otherwise a new
 * one replaces it. A preview with a matching key has just its changed rectangle uploaded, and its
 * stored stamp moves on only when that succeeds. The partial upload form and the image decoder are
 * found by trial on first need and remembered in mode values that live outside the class.
 */
#include "scalp_map_texture.h"

#include "texture_modes.h"
#include "texture_uploads.h"

#include <quorvane/display/display.h>
#include <quorvane/image/texture.h>

#include <algorithm>
#include <cstring>

namespace quorvane::maya {

namespace {

// The preview's rectangle clipped to the image; the texture's size must be
// the preview's, else nothing may be written.
bool clipToPreview(MHWRender::MTexture& texture, const ScalpMapPreview& preview, PixelRect& rect) {
    MHWRender::MTextureDescription desc;
    texture.textureDescription(desc);
    const int w = preview.width, h = preview.height;
    if (w <= 0 || h <= 0 || !preview.pixels || int(desc.fWidth) != w || int(desc.fHeight) != h) return false;
    // On a 4 x 4 image {-2, 1, 3, 9} becomes {0, 1, 3, 4}. A rectangle with nothing left after
    // clipping gives false, so the callers upload and compare nothing.
    rect = {std::max(rect.x0, 0), std::max(rect.y0, 0), std::min(rect.x1, w), std::min(rect.y1, h)};
    return !rect.empty();
}

// Turns rows counted from the top into rows counted from the bottom, which swaps the two ends:
// with height 4, rows 0 to 2 become 2 to 4. Maxima lie one past the last texel, and Z spans the
// single slice.
MHWRender::MTextureUpdateRegion mayaRegion(const PixelRect& r, int height) {
    MHWRender::MTextureUpdateRegion region;
    region.fXRangeMin = uint32_t(r.x0);
    region.fXRangeMax = uint32_t(r.x1);
    region.fYRangeMin = uint32_t(height - r.y1);
    region.fYRangeMax = uint32_t(height - r.y0);
    region.fZRangeMin = 0;
    region.fZRangeMax = 1;
    return region;
}

// Sizes go over in bytes, four per pixel: the rectangle's row, the preview's row and the left
// edge. For x 1 to 3 in a preview 4 wide they are 8, 16 and 4.
bool uploadRows(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& r,
                MHWRender::MTextureUpdateRegion& region) {
    return uploadTextureRows(texture, preview.pixels, uint32_t(r.x1 - r.x0) * 4, uint32_t(preview.width) * 4,
                             uint32_t(r.x0) * 4, region);
}

// The other form describes the same region by the whole image's width and the left edge, both in
// pixels: 4 and 1 for x 1 to 3 in a preview 4 wide.
bool uploadInImage(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& r,
                   MHWRender::MTextureUpdateRegion& region) {
    return uploadTextureRegion(texture, preview.pixels, uint32_t(preview.width), uint32_t(r.x0), region);
}

}  // namespace

ScalpMapPreview scalpMapPreviewOf(const TexturePreview* preview) {
    ScalpMapPreview out;
    // Later reads trust width and height alone, so a buffer shorter than width x height x 4 bytes
    // is turned away here. The empty result makes textureFor use the map's file.
    if (!preview || preview->width() <= 0 || preview->height() <= 0 ||
        preview->pixels().size() < std::size_t(preview->width()) * std::size_t(preview->height()) * 4)
        return out;
    out.object = preview;
    out.width = preview->width();
    out.height = preview->height();
    out.pixels = preview->pixels().data();
    out.stamp = preview->generation();
    out.identity = preview->version();
    // The lambda and the pixel pointer both refer to the preview itself, so it must outlive the
    // returned value.
    out.changedSince = [preview](uint64_t stamp, uint64_t identity) { return preview->changedSince(stamp, identity); };
    return out;
}

bool updateScalpMapRegion(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& region) {
    PixelRect r = region;
    if (!clipToPreview(texture, preview, r)) return false;
    const int w = preview.width, h = preview.height;
    const uint8_t* pixels = preview.pixels;
    // Tested before the mode, so a change of the whole image neither depends on the partial form
    // nor settles it.
    if (r == PixelRect{0, 0, w, h}) return uploadWholeTexture(texture, pixels);
    MHWRender::MTextureUpdateRegion mr = mayaRegion(r, h);
    // A reference, so the assignments below settle the form for later calls: 1 for uploadRows, 2
    // for uploadInImage, -1 for whole uploads only. Other values start the trial.
    int& mode = scalpMapRegionMode();
    if (mode == 1) return uploadRows(texture, preview, r, mr);
    if (mode == 2) return uploadInImage(texture, preview, r, mr);
    if (mode == -1) return uploadWholeTexture(texture, pixels);
    // Unknown: each form must also read back as written, since some drivers
    // report success for a form they do not carry out.
    if (uploadRows(texture, preview, r, mr) && verifyScalpMapRegion(texture, preview, r)) {
        mode = 1;
        return true;
    }
    if (uploadInImage(texture, preview, r, mr) && verifyScalpMapRegion(texture, preview, r)) {
        mode = 2;
        return true;
    }
    // Neither form passed its read-back. The whole upload below also overwrites whatever the
    // trials may have left in the texture.
    mode = -1;
    return uploadWholeTexture(texture, pixels);
}

bool verifyScalpMapRegion(MHWRender::MTexture& texture, const ScalpMapPreview& preview, const PixelRect& region) {
    PixelRect r = region;
    if (!clipToPreview(texture, preview, r)) return false;
    const int w = preview.width, h = preview.height;
    int rowPitch = 0, slicePitch = 0;
    auto* raw = static_cast<const uint8_t*>(texture.rawData(rowPitch, slicePitch));
    if (!raw) return false;
    // A pitch shorter than a row of pixels cannot be compared. A longer one is fine, because the
    // loop steps the read-back by its own pitch and the preview by 4 x width.
    bool same = rowPitch >= 4 * w;
    const std::size_t bytes = std::size_t(r.x1 - r.x0) * 4, column = std::size_t(r.x0) * 4;
    // Both buffers hold the bottom row first. With height 4 and a rectangle of rows 0 to 2 from
    // the top, rows 2 and 3 are compared.
    for (int row = h - r.y1; same && row < h - r.y0; ++row)
        same = std::memcmp(raw + std::size_t(row) * std::size_t(rowPitch) + column,
                           preview.pixels + std::size_t(row) * std::size_t(w) * 4 + column, bytes) == 0;
    // The loop ends through its flag instead of returning, so the read-back is freed on a mismatch
    // too.
    MHWRender::MTexture::freeRawData(const_cast<uint8_t*>(raw));
    return same;
}

void ScalpMapTexture::createScalpMapTexture(const std::string& key, int width, int height,
                                            const std::vector<uint8_t>& pixels) {
    releaseTexture(texture_);
    // Cleared before the new texture is made, so a caller has to store its key and preview after
    // this call, not before.
    key_.clear();
    preview_ = nullptr;
    if (MHWRender::MTextureManager* manager = textureManager())
        texture_ = acquireRgbaTexture(*manager, "quorvaneScalpMap:" + key, width, height, pixels, false);
    // Counts even when no texture could be made.
    ++uploads_;
}

void ScalpMapTexture::release() {
    releaseTexture(texture_);
    key_.clear();
    preview_ = nullptr;
}

MHWRender::MTexture* ScalpMapTexture::textureFor(const ScalpMapView& view, const ScalpMapPreview& preview) {
    if (!textureManager()) return nullptr;
    const int channel = mapChannelIndex(view.channel);
    if (preview.pixels && preview.width > 0 && preview.height > 0) return previewTexture(preview);
    return fileTexture(view, channel);
}

MHWRender::MTexture* ScalpMapTexture::previewTexture(const ScalpMapPreview& preview) {
    // Address and identity together name the image. Another preview object or a remade image
    // changes the key and leads to a full upload below.
    const std::string key = "preview:" + std::to_string(reinterpret_cast<uintptr_t>(preview.object)) + ":" +
                            std::to_string(preview.identity);
    if (key == key_ && texture_ && preview_ == preview.object) {
        const PixelRect region = preview.changedSince ? preview.changedSince(previewStamp_, previewIdentity_)
                                                      : PixelRect{0, 0, preview.width, preview.height};
        // The stamp moves on when nothing changed or the upload succeeded. After a failure the
        // next call asks from the old stamp again, so the missed rectangle is not lost; the
        // texture is returned either way.
        if (region.empty() || updateScalpMapRegion(*texture_, preview, region)) previewStamp_ = preview.stamp;
        return texture_;
    }
    const std::vector<uint8_t> pixels(preview.pixels,
                                      preview.pixels + std::size_t(preview.width) * std::size_t(preview.height) * 4);
    // The upload count gives every remake its own texture name, ending in #0, then #1. The stored
    // key leaves it out, else the next call could not match.
    createScalpMapTexture(key + "#" + std::to_string(uploads_), preview.width, preview.height, pixels);
    key_ = key;
    preview_ = preview.object;
    previewStamp_ = preview.stamp;
    previewIdentity_ = preview.identity;
    return texture_;
}

MHWRender::MTexture* ScalpMapTexture::fileTexture(const ScalpMapView& view, int channel) {
    const std::string& path = view.texture;
    // Only a map of four channels is shown one channel at a time, so just there does the channel
    // belong in the key. For others a change of channel reuses the texture.
    const std::string suffix = view.channels == 4 ? view.channel : "gray";
    // Part of the key, so a changed stamp makes the file load again. A stamp of 0 skips the
    // texture cache below and leaves the file to Maya's reader.
    const uint64_t stamp = imageFileStamp(path);
    const std::string key = path + "@" + std::to_string(stamp) + "#" + suffix;
    if (key == key_ && texture_) return texture_;
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
    bool decoded = false;
    int& mode = scalpMapImageMode();
    if (mode != -1 && stamp != 0) {
        std::shared_ptr<const Texture> cached;
        try {
            cached = loadTexture(path);
        } catch (const TextureError&) {
            cached = nullptr;  // Maya's reader gets its turn below
        }
        const Texture::Image* image = cached && cached->image() ? cached->image().get() : nullptr;
        // High dynamic range images are Maya's reader's to convert.
        if (image && image->bits > 0 && image->bits <= 16) {
            pixels = scalpMapTextureImage(image->width, image->height, image->pixels, view.channels, channel);
            width = image->width;
            height = image->height;
            decoded = true;
            // Still unsettled, so the file is decoded by Maya's reader too. Equal pixels and size
            // settle on the cache (1), a difference on Maya's reader (-1), and Maya's pixels are
            // used in both cases. If Maya cannot read the file, the cached pixels stay and the
            // next file is tried again.
            if (mode == 0) {
                std::vector<uint8_t> maya;
                int mw = 0, mh = 0;
                if (loadScalpMapImage(path, mw, mh, maya, view.channels, channel)) {
                    mode = maya == pixels && mw == width && mh == height ? 1 : -1;
                    pixels = std::move(maya);
                    width = mw;
                    height = mh;
                }
            }
        }
    }
    // A file neither decoder reads returns before anything is replaced, so the texture held so far
    // and its key stay as they were.
    if (!decoded && !loadScalpMapImage(path, width, height, pixels, view.channels, channel)) return nullptr;
    createScalpMapTexture(key, width, height, pixels);
    key_ = key;
    return texture_;
}

}  // namespace quorvane::maya
