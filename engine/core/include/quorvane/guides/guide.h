#pragma once

#include <quorvane/foundation/strand_root.h>
#include <quorvane/guides/tube.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;

// One guide curve in flat form, as it travels on graph connections.
struct Guide {
    uint64_t id = 0;
    StrandRoot root;            // face -1: not rooted
    std::vector<Vec3f> points;  // world space, root first
    std::map<std::string, float> attributes;
    std::map<std::string, std::vector<float>> pointAttributes;  // one value per point
    bool hasTube = false;                                       // tube, frameUp and roll mean something only when set
    TubeProfile tube;
    Vec3f frameUp{1.0f, 0.0f, 0.0f};  // start of the rotation-minimising frames of the sweep
    int32_t level = 0;                // depth of the hierarchy group it came from
};

// The guides of a groom. Published as a shared pointer to const; editors copy.
class GuideSet {
public:
    std::vector<Guide> guides;
    // Guides of the hierarchy that belong with the set without being in it;
    // shared, not copied, by copies of the set.
    std::shared_ptr<const std::vector<Guide>> relatedGuides;
    Vec3f color{0.0f, 0.0f, 0.0f};
    bool hasColor = false;

    // Appends a default guide with these points; the reference stays valid
    // until the guide vector next grows.
    Guide& addGuide(uint64_t id, std::vector<Vec3f> points);
};

// What a guide's own heap blocks take (its points, attributes, per-point
// layers and tube arrays), beside the Guide itself; a custom tube shape is
// shared, not counted.
uint64_t guideHeapBytes(const Guide& guide);
// What a set's guides take of the heap: their array and each one's own
// blocks, beside the set itself; its related guides are shared, not counted.
uint64_t guideSetHeapBytes(const GuideSet& set);

// Folds one guide into a running hash.
uint64_t hashGuide(uint64_t seed, const Guide& guide);

// The content hash by which changes of guides or guide poses are noticed;
// the colour does not count.
uint64_t guideSetHash(const GuideSet& set);

// Guides against the scalp; every closest-point search is unlimited.
// Moves the polyline rigidly so its first point lies on the scalp (points must
// not be empty) and returns that root.
StrandRoot rootPolyline(std::vector<Vec3f>& points, const ScalpMesh& mesh);
// The root end lies farther from the scalp than the tip by over 2 % of the length.
bool isTipFirst(const std::vector<Vec3f>& points, const ScalpMesh& mesh);
// Roots every guide that has points; a mesh without triangles changes nothing.
void rootOnMesh(GuideSet& set, const ScalpMesh& mesh);
// Reverses tip-first guides, then roots every guide.
void orientAndRoot(GuideSet& set, const ScalpMesh& mesh);

}  // namespace quorvane
