#pragma once

// Per-camera level of detail of strands: which strands a renderer or a view
// keeps (frustum, backface, distance thinning by a draw per strand id) and
// how much wider the survivors are drawn. A plan made on one motion key is
// applied unchanged to every key, so the same strands survive in all.

#include <array>
#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// The camera in groom space, rows of a row-vector matrix: x, y, z axes and
// position; it looks along its negative z axis.
struct LodCamera {
    std::array<float, 16> matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float tan_half_fov_x = 0.414f;
    float tan_half_fov_y = 0.311f;
    bool orthographic = false;
    float ortho_half_width = 1.0f;
    float ortho_half_height = 1.0f;
};

struct LodSettings {
    bool distance = false;
    float near_distance = 10.0f;
    float far_distance = 100.0f;
    float min_density = 0.1f;
    float width_compensation = 1.0f;
    bool frustum = false;
    float margin = 0.1f;
    bool backface = false;
    float backface_angle = 20.0f;  // degrees beyond the silhouette
};

struct LodPlan {
    std::vector<uint64_t> kept;     // ascending strand indices
    std::vector<float> width_scale;  // one per kept strand
    uint64_t culled = 0;
    uint64_t thinned = 0;
    uint64_t backfacing = 0;
};

// 0 kept, 1 culled, 2 thinned, 3 backfacing.
enum class LodStrandVerdict : uint8_t { Kept = 0, Culled = 1, Thinned = 2, Backfacing = 3 };

inline constexpr uint64_t lodThinningTag = 0x10D5EED;

// Reads only; the scalp may be null.
LodPlan planLod(const StrandSet& strands, const LodCamera& camera, const LodSettings& settings,
                const ScalpMesh* scalp);

// The kept strands in plan order with their widths scaled. Throws
// std::invalid_argument "applyLod: the plan does not fit these strands" for
// a plan with an index past the strands or fewer scales than kept strands.
StrandSet applyLod(const StrandSet& strands, const LodPlan& plan);

}  // namespace quorvane
