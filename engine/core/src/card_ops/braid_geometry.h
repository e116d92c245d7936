#pragma once

// The geometric model of a braid: a path with rotation-minimising frames,
// the weave's turn along it, each section's lobe across it by style, where a
// braided strand lies, which section a strand takes and the draws it makes.
// Pure functions of one evaluation's settings, safe to call in parallel.

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

namespace braid {

inline constexpr int32_t kThree = 0;
inline constexpr int32_t kFishtail = 1;
inline constexpr int32_t kRope = 2;
inline constexpr int32_t kCornrow = 3;

struct BraidPath {
    std::vector<Vec3f> points;  // the path resampled evenly by arc length
    std::vector<Frame> frames;
    float length = 0.0f;
    Vec3f rootPosition;
    uint64_t id = 0;
    StrandRoot root{-1, 0.0f, 0.0f};
    std::vector<float> crossingIntegral;  // empty while the profile is 1 everywhere
    float totalRepeats = 0.0f;
    std::vector<float> growth;  // feed growth's width factor per point; empty otherwise

    // Weave repeats from the path's start to arc length x.
    float weaveAt(float x, const Ramp& crossingsProfile, float crossings) const;
};

struct BraidSettings {
    int32_t style = kThree;
    int32_t sections = 0;
    float over = 0.0f;
    float depth = 0.0f;
    float phase = 0.0f;
    float sectionTwist = 0.0f;
    Ramp crossingsProfile;
    float width = 0.0f;
    Ramp widthProfile;
    float crossings = 0.0f;
    float lobeFill = 0.0f;
    float regionSquared = 0.0f;
    float gather = 0.0f;
    float tail = 0.0f;
    float strays = 0.0f;
    float fuzz = 0.0f;
    int64_t seed = 0;
    float pointsPerRepeat = 0.0f;
    int64_t maxSegments = 512;
    const ScalpMesh* sweepScalp = nullptr;
    float sweepLift = 0.0f;
    float feedDistanceSquared = 0.0f;
    float feedUntil = 0.0f;
    bool endAtPath = true;
    std::vector<BraidPath> paths;
    // Path roots by cell of the region's size, once indexPathRoots has run;
    // empty: every root is tried.
    float rootCell = 0.0f;
    std::unordered_map<uint64_t, std::vector<int32_t>, IdHash> rootCells;

    // Builds the root cells over paths (nothing for a region that is not
    // finite and above 0, or roots too far out for integer cells).
    void indexPathRoots();
    // The strand's point count once braided.
    std::size_t pointCountFor(const StrandSet& strands, std::size_t strand) const;
};

struct StrandDraws {
    bool stray = false;
    int32_t section = 0;
    std::array<float, 2> lobeOffset{0.0f, 0.0f};
    float fanAngle = 0.0f;
    float wanderPhase = 0.0f;
    float endJitter = 0.0f;
    float fanReach = 0.9f;
    float fuzz = 0.0f;
};

struct BraidChannels {
    std::vector<float>* braidId = nullptr;
    std::vector<float>* braidFlat = nullptr;
    int32_t idBase = 0;
    const std::vector<float>* pathNumbers = nullptr;
};

int32_t braidSectionCount(int32_t style, int64_t sections);
float styleRepeatFactor(int32_t style);

// None for fewer than two points or a path of no length.
std::optional<BraidPath> prepareBraidPath(const Vec3f* points, std::size_t count, uint64_t id, const StrandRoot& root,
                                          const ScalpMesh* scalp, const Ramp& crossingsProfile, float crossings);

// (lateral, vertical) in units of the braid width.
std::array<float, 2> lobePosition(int32_t style, int32_t section, int32_t sections, float angle, float over);

Vec3f braidPosition(const BraidSettings& settings, const BraidPath& path, float x, int32_t section,
                    const StrandDraws& draws);

int32_t sectionByRank(const BraidSettings& settings, float share, float weave);
int32_t sectionFromOffset(const BraidSettings& settings, const Vec3f& offset, const Frame& firstFrame, float weave,
                          int32_t fallback);

StrandDraws strandDraws(uint64_t id, int64_t seed, float strays, int32_t sections, float lobeFill, float fuzz);

// The path whose root lies nearest within the region (ties: the later one), or -1.
int32_t nearestPathRoot(const BraidSettings& settings, const Vec3f& point);

std::size_t braidPointCount(const BraidSettings& settings, std::size_t count, float repeats, float braidedShare);

void writeBraidIds(const BraidSettings& settings, const BraidChannels& channels, std::size_t strand, int32_t path);

// Keeps a point leaving the scalp at least the sweep's lift above it.
void sweepOverScalp(const BraidSettings& settings, Vec3f& point, float blend);

}  // namespace braid
}  // namespace quorvane
