#pragma once

// What the viewport draws strands from, computed on the graphics device from
// points already there: per-point frames, the width half of the (u, width)
// stream, camera-facing ribbons and their index buffers with a level-of-
// detail split into quads and thin lines, strands at rest carried onto the
// deforming scalp, and a hair density grid with self-shadowing.
//
// LineFrames holds the strand layout and the keys of the inputs it uploaded,
// checks every request and shapes the dispatches; a back end per device
// (OpenGL here) owns the buffers and runs the kernels. Every refusal is a
// std::runtime_error thrown before any device work.

#include <quorvane/look/look_kernel.h>
#include <quorvane/cards/surface_frame.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quorvane::gpu {

// A kernel the device's compiler would not build ("GPU frames: <kernel> did
// not compile: <log>"): unlike a missing device, worth telling the user.
class LineKernelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A device buffer or texture: an ID3D11 pointer, or an OpenGL name carried
// in the pointer; null is absent.
using NativeBuffer = void*;
inline NativeBuffer glName(uint32_t name) { return reinterpret_cast<NativeBuffer>(static_cast<uintptr_t>(name)); }
inline uint32_t glNameOf(NativeBuffer buffer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)); }

// The buffers of one request and the bytes each output must hold.
struct LineTargets {
    NativeBuffer in = nullptr;   // points, 3 floats each
    NativeBuffer aux = nullptr;  // (u, width) per point
    NativeBuffer out = nullptr;
    NativeBuffer out2 = nullptr;
    NativeBuffer out3 = nullptr;
    std::size_t outBytes = 0;
    std::size_t out2Bytes = 0;
    std::size_t out3Bytes = 0;
};

// The camera ribbons face and the split measures pixels against.
struct RibbonView {
    float eye[3] = {0.0f, 0.0f, 0.0f};  // eye position, or towards the viewer when orthographic
    bool orthographic = false;
    float pixelSize = 0.0f;  // world size of one pixel at distance 1
    float minPixels = 0.0f;  // narrowest ribbon in pixels
    bool unshaded = false;   // colours are not shaded
};

// The buffers computeRibbons fills: two vertices per point.
struct RibbonStreams {
    NativeBuffer positions = nullptr;
    NativeBuffer normals = nullptr;   // lit
    NativeBuffer tangents = nullptr;  // lit
    NativeBuffer colors = nullptr;    // not lit
};

struct DensityGridParams {
    float origin[3] = {0.0f, 0.0f, 0.0f};  // the grid's minimum corner
    float cellSize = 1.0f;
    uint32_t cells[3] = {0, 0, 0};
    float splatScale = 1.0f;     // amount per unit of width
    float defaultWidth = 0.01f;  // for a negative or NaN width
    float marchSteps = 6.0f;     // cells marched each way for the visibility
};

enum LineKernel : int {
    kFramesKernel = 0,
    kWidthsKernel,
    kRibbonsKernel,
    kRibbonLayoutKernel,
    kRibbonColorsKernel,
    kFollowKernel
};
inline constexpr int kLineKernelCount = 6;

enum LineEntry : int {
    kLayoutEntry = 0,
    kRootNormalsEntry,
    kWidthsEntry,
    kColorsEntry,
    kRestStrandsEntry,
    kRootsEntry,
    kRestScalpEntry,
    kCurrentScalpEntry
};
inline constexpr int kLineEntryCount = 8;

// The groups of one dispatch over `count` threads, 256 a group.
struct DispatchShape {
    uint32_t groupsX = 0;
    uint32_t groupsY = 0;
};

class LineFrames {
public:
    virtual ~LineFrames() = default;

    virtual int backend() const = 0;  // 0 Direct3D 11, 1 OpenGL
    virtual void* nativeHandle() const = 0;
    virtual bool usableInCurrentContext() const { return true; }
    virtual void writeBuffer(NativeBuffer target, const void* data, std::size_t offset, std::size_t bytes) = 0;
    virtual void* mapForWrite(NativeBuffer target, std::size_t offset, std::size_t bytes) = 0;
    virtual void commitMapped() = 0;
    // GPU time of the last timed work, or -1 (not ready without wait, or none).
    virtual double lastGpuMilliseconds(bool wait) = 0;
    virtual std::vector<uint32_t> readBuffer(NativeBuffer buffer, std::size_t words) = 0;
    virtual std::vector<float> readDensityVolume(NativeBuffer /*texture*/) { return {}; }
    virtual bool writeDensityVolume(NativeBuffer /*texture*/, const std::vector<float>& /*values*/) { return false; }

    // Uploads, skipped while the key is non-zero and unchanged. Each array is
    // given with its length in values (floats; records for the roots) and a
    // short one is refused before anything is written.
    std::size_t setLayout(const uint64_t* offsets, std::size_t strandCount, uint64_t key);
    std::size_t setRootNormals(const float* normals, std::size_t values, uint64_t key);
    std::size_t setColors(const float* colors, std::size_t colorCount, std::size_t values, uint64_t key);
    std::size_t setRestStrands(const float* points, std::size_t values, uint64_t key);
    std::size_t setRoots(const RootBinding* roots, std::size_t records, uint64_t key);
    std::size_t setScalp(int which, const float* positions, const float* normals, std::size_t vertexCount,
                         std::size_t positionValues, std::size_t normalValues, uint64_t key);

    void computeFrames(NativeBuffer in, NativeBuffer normals, NativeBuffer tangents);
    std::size_t computeWidths(NativeBuffer uvWidths, const float* widths, std::size_t values);
    void computeRibbons(NativeBuffer in, NativeBuffer aux, float widthScale, bool lit, const RibbonStreams& streams,
                        const float light[3], const RibbonView* view);
    void splitRibbons(NativeBuffer triangles, NativeBuffer lines, NativeBuffer in, NativeBuffer aux, float widthScale,
                      const RibbonView& view, float thresholdPixels);
    void ribbonIndices(NativeBuffer triangles, NativeBuffer uvs, NativeBuffer aux);
    void ribbonUvs(NativeBuffer uvs, NativeBuffer aux);
    void ribbonColors(NativeBuffer colors);
    void follow(NativeBuffer points);

    void computeDensity(NativeBuffer points, NativeBuffer aux, std::size_t pointCount, const DensityGridParams& params,
                        NativeBuffer target);
    double densityTotal();

    // The groups for `count` threads: 65535 at most along x, then rows; the
    // text is thrown when the rows exceed 65535 too.
    static DispatchShape dispatchShape(uint64_t count, const char* tooMany);
    // The bytes an entry holding `current` bytes is remade with to take
    // `bytes`, or 0 when it is kept.
    static std::size_t entryBytes(std::size_t current, std::size_t bytes);

    std::size_t densityCells = 0;
    std::size_t densityPoints = 0;
    std::size_t strandCount = 0;
    std::size_t pointCount = 0;
    std::size_t uniformCount = 0;
    uint64_t layoutKey = 0;
    uint64_t rootNormalsKey = 0;
    uint64_t colorsKey = 0;
    bool layoutSet = false;
    bool rootNormalsSet = false;
    uint64_t restStrandsKey = 0;
    uint64_t rootsKey = 0;
    std::array<uint64_t, 2> scalpKeys{{0, 0}};
    std::array<uint64_t, 2> scalpVertexCounts{{0, 0}};

protected:
    virtual void setEntry(int entry, const void* data, std::size_t bytes) = 0;
    virtual void dispatchLines(int kernel, const Look& block, std::size_t size, const LineTargets& targets,
                               uint32_t groupsX, uint32_t groupsY) = 0;
    virtual void dispatchDensity(const Look& block, NativeBuffer points, NativeBuffer aux, std::size_t pointCount,
                                 std::size_t cellCount, const std::array<DispatchShape, 3>& groups,
                                 NativeBuffer target) = 0;
    virtual std::vector<uint32_t> readDensityGrid(std::size_t cellCount) = 0;

    // The checks every back end makes before a line dispatch, given which
    // entries it holds.
    void checkLineDispatch(int kernel, const LineTargets& targets, const std::array<bool, kLineEntryCount>& held) const;

private:
    void runLineKernel(int kernel, const LineTargets& targets, uint32_t mode, uint32_t mode2, const float value[4],
                       const float value2[4]);
};

}  // namespace quorvane::gpu
