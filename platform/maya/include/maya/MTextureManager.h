#pragma once

// Viewport 2.0's textures as the plug-in makes them: acquired under a name
// from a description and initial data (volumes included), released once.
// Strict as Maya: an empty name, a zero size or data missing for a new
// texture fail; releasing a texture twice fails.

#include <maya/MStatus.h>
#include <maya/MString.h>

#include <vector>

namespace MHWRender {

enum MRasterFormat { kR8G8B8A8_UNORM = 0, kR32_FLOAT, kR32G32_FLOAT, kR32G32B32A32_FLOAT };
enum MTextureType { kImage1D = 0, kImage2D, kVolumeTexture, kCubeMap };
enum MEnvironmentMapType { kEnvNone = 0 };

class MTextureDescription {
public:
    void setToDefault2DTexture() { *this = MTextureDescription(); }

    unsigned int fWidth = 0;
    unsigned int fHeight = 0;
    unsigned int fDepth = 1;
    unsigned int fBytesPerRow = 0;
    unsigned int fBytesPerSlice = 0;
    unsigned int fMipmaps = 1;
    unsigned int fArraySlices = 1;
    MRasterFormat fFormat = kR8G8B8A8_UNORM;
    MTextureType fTextureType = kImage2D;
    MEnvironmentMapType fEnvMapType = kEnvNone;
};

// The texels an update writes: x and y in texels (rows as stored), z in
// slices; each maximum is one past the last texel.
struct MTextureUpdateRegion {
    unsigned int fXRangeMin = 0, fXRangeMax = 0;
    unsigned int fYRangeMin = 0, fYRangeMax = 0;
    unsigned int fZRangeMin = 0, fZRangeMax = 0;
};

class MTexture {
public:
    const MString& name() const { return name_; }
    // Updates and read-back (vp2_texture_update.cpp). Without a region the
    // whole first level is written; with one, pixelData points at the
    // region's first texel and rowPitch is the bytes from one of its rows to
    // the next (0: the region's width packed). A region outside the texture
    // or empty fails.
    MStatus update(const void* pixelData, bool generateMipMaps, unsigned int rowPitch = 0,
                   MTextureUpdateRegion* region = nullptr);
    // A copy of the first level the caller frees with freeRawData; null for
    // a texture without data.
    void* rawData(int& rowPitch, int& slicePitch);
    static void freeRawData(void* pData);
    // The generated levels below the first, largest first (stand-in only).
    const std::vector<std::vector<unsigned char>>& standinMipLevels() const { return mips_; }
    void textureDescription(MTextureDescription& desc) const { desc = desc_; }
    // On OpenGL (the stand-in backed by it) the address of the volume's
    // texture name; otherwise the texture itself.
    void* resourceHandle() const {
        return glName_ ? static_cast<void*>(const_cast<unsigned int*>(&glName_)) : const_cast<MTexture*>(this);
    }
    const std::vector<unsigned char>& standinData() const { return data_; }
    unsigned int standinGlName() const { return glName_; }

private:
    friend class MTextureManager;
    MTexture(MString name, const MTextureDescription& desc, std::vector<unsigned char> data)
        : name_(name), desc_(desc), data_(std::move(data)) {}
    ~MTexture() = default;
    // Fills the mip chain below the first level (vp2_texture_update.cpp).
    void standinMakeMips(bool generate);
    std::vector<std::vector<unsigned char>> mips_;
    MString name_;
    MTextureDescription desc_;
    std::vector<unsigned char> data_;
    unsigned int glName_ = 0;
};

// A texture bound to a shader parameter.
struct MTextureAssignment {
    MTexture* texture = nullptr;
};

class MTextureManager {
public:
    MTexture* acquireTexture(const MString& textureName, const MTextureDescription& textureDesc, const void* pixelData,
                             bool generateMipMaps = true);
    void releaseTexture(MTexture* texture) const;
};

}  // namespace MHWRender
