#pragma once

// Geometric services of the card code: scalp-seeded frames along a centre
// line, the mean scalp normal under a group, a uniform point grid for nearby
// roots, card-space coordinates of a point, and distances to a card.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/id_hash.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

// Rotation-minimising frames whose first normal is the scalp's normal
// nearest the first point ((0, 1, 0) without a scalp) made perpendicular to
// the first segment.
std::vector<Frame> scalpSeededFrames(const std::vector<Vec3f>& points, const ScalpMesh* scalp);

// The unit sum of the scalp normals at the members' roots on the scalp, or
// the fallback.
Vec3f meanRootNormal(const std::vector<uint64_t>& members, const StrandSet& strands, const ScalpMesh* scalp,
                     const Vec3f& fallback);

// The unit tangent at point a: from point max(a - 1, 0) to min(a, last) + 1,
// last being the index of the next-to-last point.
Vec3f polylineTangentAt(const Vec3f* points, std::size_t last, std::size_t a);

// ((x << 21) ^ y) << 21 ^ z in 64 bits, y and z as unsigned 32-bit values.
uint64_t cellKey(int32_t x, int32_t y, int32_t z);

// The card builder's spatial hash (its own cell keys and visiting order,
// unlike the growth PointGrid) over the caller's points, which must outlive it
// unchanged. Read-only once built, so any number of threads may query it.
class CardPointGrid {
public:
    CardPointGrid(const std::vector<Vec3f>& points, float cell);

    // The nearest point strictly within the radius (the first met of equally
    // near ones) and its distance; (-1, radius) for none.
    std::pair<int64_t, float> nearest(const Vec3f& position, float radius) const;
    // Every point at most the radius away, in visiting order.
    std::vector<uint64_t> within(const Vec3f& position, float radius) const;

    float cell() const { return cell_; }

private:
    template <class Visit>
    void visit(const Vec3f& position, float radius, Visit&& fn) const;

    const std::vector<Vec3f>& points_;
    float cell_;
    std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash> cells_;
};

// Where a point lies against a card's line.
struct CardPoint {
    float u = 0.0f;  // across / texture width + 0.5
    float v = 0.0f;  // along, 0 at the root and 1 at the tip
    float depth = 0.0f;
    float across = 0.0f;
    float width = 0.0f;
    float textureWidth = 0.0f;
    Vec3f side;
    Vec3f normal;
    Vec3f tangent;
};

// hint: the segment found last for a nearby point (negative: none), updated.
// The card's line needs two centres or more.
CardPoint cardCoordinates(const CardMesh::Card& card, const Vec3f& point, int32_t& hint);

// To the card's bowed surface, beyond its edges and ends; length is the
// card line's length.
float distanceToCard(const CardMesh::Card& card, float length, const Vec3f& point, int32_t& hint);

// The mean distance of the strand, resampled to 8 points, to the card.
float strandDistanceToCard(const StrandSet& strands, std::size_t strand, const CardMesh::Card& card);

struct SpineFold {
    Vec3f side;
    Vec3f normal;
    float fold = 0.0f;  // as read from the half's list, before its sign
};

// The folded frame of the half of a spine card that `across` lies in.
SpineFold spineFold(const CardMesh::Curves& line, float spineOffset, float across, std::size_t segment, float parameter,
                    const Vec3f& side, const Vec3f& normal);

// Every sample's distance to its nearest card (the strand's own cards, or
// every card), all strands' distances sorted ascending.
std::vector<float> cardFitDistances(const StrandSet& strands, const std::vector<CardMesh::Card>& cards,
                                    std::size_t samples, bool everyCard);

}  // namespace quorvane
