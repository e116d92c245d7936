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

class MTexture {
public:
    const MString& name() const { return name_; }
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
