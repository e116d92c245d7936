#pragma once

// Adding guides by hand: one at a scalp point, many along a path, one drawn
// like a stroke, a plain straight one. New guides copy their neighbours'
// shape, segment count, tube and attributes, and stay off the scalp.

#include <quorvane/guides/tube.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class GuideHierarchy;
class ScalpMesh;
struct SurfacePoint;

struct PlaceSettings {
    std::string group = "primary";  // empty means "primary"
    float length = 0.5f;
    int32_t segments = 12;  // when the group sets none; below 1 counts as 1
    TubeProfile tube;
    std::string tube_shape;  // a library shape new guides take; empty: the built-in shape of `tube`
    bool match_neighbors = true;
    float spacing = 0.1f;
    bool solo_new_guides = false;
};

// Throws std::invalid_argument "placeGuide: not a point on the scalp" or "no
// parent guides to attach a child to in the parent group"; a group it made
// stays.
uint64_t placeGuide(GuideHierarchy& hierarchy, const ScalpMesh* scalp, const PlaceSettings& settings,
                    const SurfacePoint& at);
// A guide at each path point at least `spacing` from every root of the group.
std::vector<uint64_t> placeGuides(GuideHierarchy& hierarchy, const ScalpMesh& scalp, const PlaceSettings& settings,
                                  const std::vector<Vec3f>& path);
// Throws std::invalid_argument "drawGuide: draw a longer stroke" or
// "drawGuide: the stroke does not start on the scalp".
uint64_t drawGuide(GuideHierarchy& hierarchy, const ScalpMesh& scalp, const PlaceSettings& settings,
                   const std::vector<Vec3f>& path);
uint64_t placeStraightGuide(GuideHierarchy& hierarchy, const ScalpMesh* scalp, const std::string& group,
                            const SurfacePoint& at, float length, int32_t segments, const TubeProfile& tube);
// The points pushed to at least `offset` above the scalp, each segment keeping
// its length; the first point never moves.
std::vector<Vec3f> keepOffScalp(const std::vector<Vec3f>& points, const ScalpMesh* scalp, float offset);

// The placement tube as a JSON object text: tube edits plus "shape" (a
// built-in or library shape name). Throws std::invalid_argument starting
// "placement tube: " (or the tube edit's own message); nothing changes then.
void parsePlacementTube(PlaceSettings& settings, const std::string& text);
std::string placementTubeText(const PlaceSettings& settings);

}  // namespace quorvane
