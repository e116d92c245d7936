#pragma once

// Shared by the display's part steps: key folding and the lit strand frame.

#include <quorvane/display/display.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// bufferDigest of blocks of 262144 floats, then of the blocks' digests.
uint64_t blockedFloatDigest(const float* values, std::size_t count);

inline uint64_t keyStart(uint64_t version) { return hash64(version); }
inline uint64_t keyBool(uint64_t h, bool b) { return hashCombine(h, b ? 1 : 0); }
inline uint64_t keyFloat(uint64_t h, float f) { return hashCombine(h, floatBits(f)); }
inline uint64_t keyText(uint64_t h, const std::string& text) { return hashCombineBytes(h, text); }

// The per-strand inputs of the lit frame, looked up once per pass.
struct LitFrameSource {
    const StrandSet* strands = nullptr;
    const ScalpMesh* scalp = nullptr;
    std::array<const std::vector<float>*, 3> vane{};

    LitFrameSource(const StrandSet& s, const ScalpMesh* scalpMesh);
    Vec3f rootNormal(std::size_t strand) const;
};

struct LitFrame {
    Vec3f tangent;
    Vec3f binormal;
    Vec3f normal;
};

// The frame at point j of a strand of n points whose root normal is r; the
// binormal only when asked for (lines need none).
LitFrame litFrameAt(const Vec3f* points, std::size_t n, std::size_t j, const Vec3f& r, bool binormal);


// Sizes an empty buffer, with a kept one of exactly that size when there is
// one (its contents then unspecified), so that large rebuilds reuse pages.
void sizeDisplayBuffer(DisplayBuffer<float>& buffer, std::size_t n);
void sizeDisplayBuffer(DisplayBuffer<uint32_t>& buffer, std::size_t n);
// Gives the geometry's large buffers to the pool, leaving them empty.
void recycleDisplayBuffers(DisplayGeometry& geometry);
// A shared geometry whose buffers go back to the pool with its last holder.
std::shared_ptr<const DisplayGeometry> shareDisplayGeometry(DisplayGeometry&& geometry);
// Ribbon buffers: lit ones with frames, u and the look colours (when given),
// unlit ones shaded in their strand colour (the default colour without).
DisplayGeometry buildRibbons(const StrandSet& strands, const ScalpMesh* scalp, bool lit, float widthScale,
                             const StrandColors* lookColors, const std::vector<Vec3f>* strandColours);

// 2 x (the id hash AND 1023): the per-strand offset added to lit u values.
inline float strandUOffset(uint64_t id) { return 2.0f * static_cast<float>(hash64(id) & 1023u); }

}  // namespace quorvane
