#pragma once

// Two schemes of level of detail of strands.
//
// planLod/applyLod: per camera, which strands a renderer or a view keeps
// (frustum, backface, distance thinning by a draw per strand id) and how much
// wider the survivors are drawn. A plan made on one motion key is applied
// unchanged to every key, so the same strands survive in all.
//
// ClumpLod: the viewport's screen-space thinning of strand lines. Strands
// group into clumps, each clump draws at a level 0 to 31 (level L keeps
// round(size / 2^(L/4)) members in a fixed hash order) or as one impostor
// strand, and a plan turns that into 33 line index buffers over the full set.

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <quorvane/foundation/vec.h>

namespace quorvane {

class ScalpMesh;
class StrandSet;
struct StrandColors;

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

// Reads only; the scalp may be null. A setting that is not finite counts as
// its default.
LodPlan planLod(const StrandSet& strands, const LodCamera& camera, const LodSettings& settings,
                const ScalpMesh* scalp);

// The kept strands in plan order with their widths scaled. Throws
// std::invalid_argument "applyLod: the plan does not fit these strands" for
// a plan with an index past the strands or fewer scales than kept strands.
StrandSet applyLod(const StrandSet& strands, const LodPlan& plan);

// One camera's view of a groom as pixels-per-unit levels on a grid of eighth
// stops: level = round(8 log2 s) at the near and far end of the groom
// centre's depth range. Compared field by field (a NaN never equal).
struct LodViewKey {
    int32_t level = INT32_MIN;  // INT32_MIN: no level of detail
    int32_t farLevel = INT32_MIN;
    float focalPixels = 0.0f;  // perspective: focal length in pixels; orthographic: pixels per unit
    bool orthographic = false;

    // Pixels per unit at nearDistance - max(0, offset) (infinity once that
    // reaches the camera) and at farDistance + max(0, offset).
    float nearScale(float offset) const;
    float farScale(float offset) const;
};

bool operator==(const LodViewKey& a, const LodViewKey& b);
inline bool operator!=(const LodViewKey& a, const LodViewKey& b) { return !(a == b); }

// The pixel-scale bounds a key gives a point at distance r from the centre.
struct LodViewScale {
    float focalPixels = 0.0f;
    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    float scale = 0.0f;       // 2^(level/8); infinity without a level
    bool fixedScale = true;  // orthographic or no level: every point has `scale`

    explicit LodViewScale(const LodViewKey& key);
    // Inline: the plan asks for them at every point of the groom.
    float maxScale(float r) const {
        if (fixedScale) return scale;
        const float d = nearDistance - (r > 0.0f ? r : 0.0f);
        return d > 0.0f ? focalPixels / d : std::numeric_limits<float>::infinity();
    }
    float minScale(float r) const {
        if (fixedScale) return scale;
        return focalPixels / ((r > 0.0f ? r : 0.0f) + farDistance);
    }
};

// round(8 log2 value), halfway away from zero, holding `previous` while the
// value stays within 0.75 of it; INT32_MIN for a value not above 0 or not finite.
int32_t quantizeLodScale(float value, int32_t previous);

// The key of one camera orbiting `orbitPoint`; the previous levels are those
// this camera got last (INT32_MIN for none).
LodViewKey lodViewKey(const Vec3f& cameraPosition, const Vec3f& viewDirection, float focalPixels, bool orthographic,
                      const Vec3f& groomCenter, const Vec3f& orbitPoint, int32_t previousLevel,
                      int32_t previousFarLevel);

// 2^(c/4), c the level clamped to 0..31: the strands one drawn strand of that
// level stands for (the lines' lineLod).
float lodLevelFactor(int level);

struct ClumpLodSettings {
    std::string clumpChannel = "clumpId";
    float coverageError = 0.175f;
    float widthScale = 1.0f;  // not above 0: 1
    float density = 1.0f;     // share of the full groom's strands; outside (0, 1): 1
    bool impostors = true;
    bool blend = true;
};

bool operator==(const ClumpLodSettings& a, const ClumpLodSettings& b);
inline bool operator!=(const ClumpLodSettings& a, const ClumpLodSettings& b) { return !(a == b); }

// The clumps of one strand topology with their representative polylines.
struct ClumpTable {
    uint64_t fingerprint = 0;
    std::vector<uint32_t> clumpOffsets;  // clumps + 1 (empty when no clumps)
    std::vector<uint32_t> members;       // by clump, each ordered by (hash64(id), index)
    std::vector<uint64_t> clumpIds;
    std::vector<uint32_t> repOffsets;
    std::vector<Vec3f> repPositions;
    std::vector<float> repSpread;
    std::vector<float> repWidth;
    std::vector<float> repReach;  // distance from the groom centre + 2 spread
    std::vector<uint8_t> lastLevel;    // 255: none
    std::vector<uint8_t> wasImpostor;
    std::vector<uint8_t> state;        // level, or 255 for an impostor
    std::vector<uint32_t> kept;

    std::size_t clumpCount() const { return clumpOffsets.empty() ? 0 : clumpOffsets.size() - 1; }
};

inline constexpr int kLodLevels = 32;
inline constexpr int kLodBuffers = 33;  // one per level, then the blended level-0 segments

// What one view draws. Fingerprints have their low bit set; 0 means none.
struct ClumpLodPlan {
    bool on = false;  // false: every strand draws at full detail
    uint64_t levelsHash = 0;
    uint64_t impostorHash = 0;
    LodViewKey key;
    std::array<std::vector<uint32_t>, kLodLevels> levelStrands;  // ascending
    std::vector<uint32_t> impostorClumps;                        // ascending
    uint64_t drawnStrands = 0;
    uint64_t totalStrands = 0;
    uint64_t drawnSegments = 0;
    uint64_t thinnedGroups = 0;
    uint64_t blendSegments = 0;
    std::array<uint64_t, kLodBuffers> segmentCounts{};
    std::array<uint64_t, kLodBuffers> bufferHashes{};
};

// The clump-aware level of detail of one groom's strand lines. Used by one
// thread at a time; its loops fan out through parallelRange.
class ClumpLod {
public:
    ClumpLod();
    ~ClumpLod();
    ClumpLod(const ClumpLod&) = delete;
    ClumpLod& operator=(const ClumpLod&) = delete;

    // Cheap for the object already held. The clumps (with their last levels)
    // survive while the strand ids, point offsets and clump channel stay.
    void setStrands(std::shared_ptr<const StrandSet> strands, const std::string& clumpChannel);
    // The same object back while the key and the settings equal the last ones.
    const ClumpLodPlan& plan(const LodViewKey& key, const ClumpLodSettings& settings);
    // The point-index pairs of buffer `level` (blended false) or of buffer 32
    // (level 0, blended true): 2 x segmentCounts values. An invalid level or
    // combination writes nothing. Throws std::invalid_argument "writeSegmentIndices:
    // the output holds N values, the buffer needs M" with nothing written
    // when `capacity` is short.
    void writeSegmentIndices(int level, bool blended, uint32_t* out, std::size_t capacity) const;

    std::size_t clumpCount() const { return table_.clumpCount(); }
    bool clumped() const { return clumped_; }

    // One strand per impostor clump of the current plan, or null; the same
    // object while the plan's impostorHash stays.
    std::shared_ptr<const StrandSet> impostorStrands();
    // The impostors' colours averaged from `colors` of the held strands, or null.
    std::shared_ptr<const StrandColors> impostorColors(const StrandColors& colors);

    const ClumpTable& table() const { return table_; }
    const Vec3f& groomCenter() const { return center_; }
    uint64_t tableGeneration() const { return tableGeneration_; }
    uint64_t representativesGeneration() const { return repGeneration_; }

private:
    void rebuildTable(const std::vector<float>* channel);
    void buildRepresentatives();
    uint64_t markBlended(const LodViewScale& view, float w);

    std::shared_ptr<const StrandSet> strands_;
    ClumpTable table_;
    ClumpLodPlan plan_;
    ClumpLodSettings settings_;
    bool planValid_ = false;
    std::vector<uint8_t> blendMask_;
    Vec3f center_{0.0f, 0.0f, 0.0f};
    bool clumped_ = false;
    bool widths_ = false;
    uint64_t tableGeneration_ = 0;
    uint64_t repGeneration_ = 0;
    std::shared_ptr<const StrandSet> impostors_;
    uint64_t impostorsHash_ = 0;
    std::shared_ptr<const StrandColors> impostorColors_;
    uint64_t impostorColorsKey_ = 0;
};

}  // namespace quorvane
