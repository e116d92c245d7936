// Texture updates, read-back and mip chains: the texels of a texture as the
// driver holds them, with the partial-update forms a test's driver carries
// out.

#include <maya/MTextureManager.h>
#include <mayastandin/texture_updates.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Keeps a texture's texels as plain bytes and applies updates to them the way a test's driver is
// told to. MTexture::update copies rows into data_ and can rebuild the smaller levels from it,
// while rawData hands out padded copies that go back through freeRawData. Updates and read-back
// share one process-wide UpdateState, which the mayastandin functions set, read and reset. Region
// updates first pass their range and pitch checks and only then meet the driver's answer.
struct UpdateState {
    // Applies to regions whose source rows lie back to back; inImage applies when the source pitch
    // is larger than the region's row.
    mayastandin::RegionAnswer packed = mayastandin::RegionAnswer::honoured;
    mayastandin::RegionAnswer inImage = mayastandin::RegionAnswer::honoured;
    unsigned int rawPadding = 0;
    // Counts updates that wrote texels; refused, ignored and invalid ones are left out.
    int updates = 0;
    // Addresses handed out by rawData and not yet freed, which is how freeRawData tells its own
    // copies from other pointers.
    std::set<void*> rawCopies;
};

UpdateState& updateState() {
    static UpdateState state;
    return state;
}

// One level of 4-byte texels halved by a 2 x 2 box (a lone row or column
// averages its pair).
std::vector<unsigned char> halve(const std::vector<unsigned char>& level, unsigned int width, unsigned int height,
                                 unsigned int& outWidth, unsigned int& outHeight) {
    // Odd sizes round down, so a width of 5 becomes 2, and a side of 1 stays 1.
    outWidth = width > 1 ? width / 2 : 1;
    outHeight = height > 1 ? height / 2 : 1;
    std::vector<unsigned char> out(std::size_t(outWidth) * outHeight * 4);
    for (unsigned int y = 0; y < outHeight; ++y)
        for (unsigned int x = 0; x < outWidth; ++x)
            for (unsigned int c = 0; c < 4; ++c) {
                // The clamp makes a side of 1 read its single row or column twice, which turns the
                // four-texel box into a plain pair average. With an odd width above 1 the last
                // column is not read: width 3 gives one texel from columns 0 and 1.
                const unsigned int x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
                const unsigned int y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
                const unsigned int sum =
                    level[(std::size_t(y0) * width + x0) * 4 + c] + level[(std::size_t(y0) * width + x1) * 4 + c] +
                    level[(std::size_t(y1) * width + x0) * 4 + c] + level[(std::size_t(y1) * width + x1) * 4 + c];
                // Adding 2 before dividing rounds to nearest: bytes 0, 4, 16 and 20 sum to 40 and
                // give 42 / 4 = 10.
                out[(std::size_t(y) * outWidth + x) * 4 + c] = static_cast<unsigned char>((sum + 2) / 4);
            }
    return out;
}

}  // namespace

namespace MHWRender {

// Rebuilds mips_ from data_, which itself is level 0 and is not stored again. Old levels are
// dropped even when no new ones are made. Only tightly packed 2D RGBA8 textures get a chain,
// because halve assumes 4 bytes per texel and no row padding.
void MTexture::standinMakeMips(bool generate) {
    mips_.clear();
    const bool rgba8 =
        desc_.fFormat == kR8G8B8A8_UNORM && desc_.fTextureType == kImage2D && desc_.fBytesPerRow == desc_.fWidth * 4;
    if (!generate || !rgba8 || desc_.fMipmaps == 1) return;
    // fMipmaps 0 asks for the whole chain down to 1 x 1.
    const unsigned int wanted = desc_.fMipmaps == 0 ? ~0u : desc_.fMipmaps;
    unsigned int width = desc_.fWidth, height = desc_.fHeight;
    const std::vector<unsigned char>* level = &data_;
    // The + 1 counts level 0. A 4 x 2 texture with no limit goes to 2 x 1 and 1 x 1, while a
    // wanted count of 2 stops after 2 x 1.
    while ((width > 1 || height > 1) && mips_.size() + 1 < wanted) {
        unsigned int w = 0, h = 0;
        // halve has finished reading *level before push_back can move the vector's elements; level
        // is then pointed at the new last element, so no stale pointer is read.
        mips_.push_back(halve(*level, width, height, w, h));
        level = &mips_.back();
        width = w;
        height = h;
    }
    // Records the real level count in place of the request, so 0 becomes 3 for a 4 x 2 texture and
    // a later rebuild makes the same chain.
    desc_.fMipmaps = static_cast<unsigned int>(mips_.size() + 1);
}

MStatus MTexture::update(const void* pixelData, bool generateMipMaps, unsigned int rowPitch,
                         MTextureUpdateRegion* region) {
    UpdateState& state = updateState();
    if (!pixelData || data_.empty()) return MStatus::kInvalidParameter;
    const auto* source = static_cast<const unsigned char*>(pixelData);
    // Other texture types take only whole replacements: the source must hold data_.size() bytes,
    // and rowPitch and generateMipMaps have no effect.
    if (desc_.fTextureType != kImage2D) {
        if (region) return MStatus::kNotImplemented;
        std::memcpy(data_.data(), source, data_.size());
        ++state.updates;
        return MStatus::kSuccess;
    }
    const unsigned int rowBytes = desc_.fBytesPerRow;
    const unsigned int texel = desc_.fWidth ? rowBytes / desc_.fWidth : 0;
    if (texel == 0) return MStatus::kFailure;
    unsigned int x0 = 0, x1 = desc_.fWidth, y0 = 0, y1 = desc_.fHeight;
    if (region) {
        x0 = region->fXRangeMin, x1 = region->fXRangeMax, y0 = region->fYRangeMin, y1 = region->fYRangeMax;
        // Maximums are exclusive, so equal bounds mean an empty region and are refused. An image
        // has one slice, hence the Z range of exactly 0 to 1.
        if (x0 >= x1 || y0 >= y1 || x1 > desc_.fWidth || y1 > desc_.fHeight || region->fZRangeMin != 0 ||
            region->fZRangeMax != 1)
            return MStatus::kInvalidParameter;
    }
    const unsigned int regionBytes = (x1 - x0) * texel;
    // A pitch of 0 means tightly packed rows. For 2 texels of 4 bytes both 0 and 8 give the packed
    // form, and 16 gives the in-image form.
    const unsigned int pitch = rowPitch == 0 ? regionBytes : rowPitch;
    if (pitch < regionBytes) return MStatus::kInvalidParameter;
    if (region) {
        const mayastandin::RegionAnswer answer = pitch == regionBytes ? state.packed : state.inImage;
        if (answer == mayastandin::RegionAnswer::refused) return MStatus::kFailure;
        // Reports success with the texels, the mips and the counter untouched, so a caller cannot
        // tell from the status that nothing was written.
        if (answer == mayastandin::RegionAnswer::ignored) return MStatus::kSuccess;
    }
    // The source points at the region's first texel, not at the image's origin, so its rows count
    // from y - y0 while the destination uses the full offset.
    for (unsigned int y = y0; y < y1; ++y)
        std::memcpy(data_.data() + std::size_t(y) * rowBytes + std::size_t(x0) * texel,
                    source + std::size_t(y - y0) * pitch, regionBytes);
    if (generateMipMaps) standinMakeMips(true);
    ++state.updates;
    return MStatus::kSuccess;
}

// Returns a copy that the caller gives back to freeRawData. On a null return the two pitches are
// left as they were. Callers have to step by rowPitch, since padding can make it larger than the
// texture's own row.
void* MTexture::rawData(int& rowPitch, int& slicePitch) {
    if (data_.empty() || desc_.fTextureType != kImage2D) return nullptr;
    UpdateState& state = updateState();
    const std::size_t pitch = std::size_t(desc_.fBytesPerRow) + state.rawPadding;
    // calloc leaves the padding bytes at zero, so they hold a known value.
    auto* copy = static_cast<unsigned char*>(std::calloc(pitch * desc_.fHeight, 1));
    if (!copy) return nullptr;
    for (unsigned int y = 0; y < desc_.fHeight; ++y)
        std::memcpy(copy + y * pitch, data_.data() + std::size_t(y) * desc_.fBytesPerRow, desc_.fBytesPerRow);
    rowPitch = static_cast<int>(pitch);
    slicePitch = static_cast<int>(pitch * desc_.fHeight);
    state.rawCopies.insert(copy);
    return copy;
}

void MTexture::freeRawData(void* pData) {
    // Only copies rawData handed out are freed, each once.
    if (pData && updateState().rawCopies.erase(pData)) std::free(pData);
}

}  // namespace MHWRender

namespace mayastandin {

// The conditional picks which field is assigned; a form other than packed sets inImage.
void setRegionAnswer(RegionForm form, RegionAnswer answer) {
    (form == RegionForm::packed ? updateState().packed : updateState().inImage) = answer;
}
void setRawDataRowPadding(unsigned int bytes) { updateState().rawPadding = bytes; }
int textureUpdates() { return updateState().updates; }
int liveRawData() { return static_cast<int>(updateState().rawCopies.size()); }
void resetTextureUpdates() {
    UpdateState& state = updateState();
    state.packed = state.inImage = RegionAnswer::honoured;
    state.rawPadding = 0;
    state.updates = 0;
    // Copies still held stay theirs to free.
}

}  // namespace mayastandin
