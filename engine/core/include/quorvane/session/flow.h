#pragma once

// Flow marks on the scalp (pins: arrows bound to the surface; sinks: points
// hair turns around) and the field that resolves them on one scalp pose.

#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;
class ScalpMapping;
class SubdivisionPlan;
struct ScalpFit;
struct SurfacePoint;

struct FlowPin {
    StrandRoot root;
    Vec3f local;        // in the root triangle's frame: tangent, bitangent, normal
    int32_t line = -1;  // stroke line; -1 for none
    int32_t seq = 0;    // place along the line
};

struct FlowSink {
    StrandRoot root;
    float angle = 70.0f;  // degrees: 70 whorl, -70 clockwise whorl, 180 converge, 0 part
    float radius = 1.0f;
};

class FlowSet {
public:
    std::vector<FlowPin> pins;  // in the order laid
    std::vector<FlowSink> sinks;

    bool empty() const { return pins.empty() && sinks.empty(); }
    uint64_t contentHash() const;

    // Blank text gives an empty set; throws std::invalid_argument "flow: ...".
    static FlowSet fromJson(const std::string& text);
    std::string toJson() const;

    // On the mapping's new mesh; marks that find no place are dropped. Throws
    // std::invalid_argument "transfer: the new scalp has no faces".
    FlowSet transferred(const ScalpMapping& mapping) const;
    FlowSet transferred(const ScalpMesh& oldScalp, const ScalpMesh& newScalp, const ScalpFit& fit) const;

    // Carried between a render-subdivided scalp and its cage; nothing is dropped.
    FlowSet toCage(const SubdivisionPlan& plan, const ScalpMesh& refined, const ScalpMesh& cage) const;
    FlowSet toRefined(const SubdivisionPlan& plan, const ScalpMesh& cage, const ScalpMesh& refined) const;
};

struct TangentFrame {
    Vec3f tangent;
    Vec3f bitangent;
    Vec3f normal;
};

// The frame pins store their direction in; the root's face must be a triangle
// of the scalp.
TangentFrame tangentFrameAt(const ScalpMesh& scalp, const StrandRoot& root);

// A unit pin in the tangent plane; throws std::invalid_argument "flow pin:
// not a point on the scalp" or "flow pin: the direction is along the surface
// normal".
FlowPin makeFlowPin(const ScalpMesh& scalp, const SurfacePoint& at, const Vec3f& direction);

// "whorl", "whorlcw", "converge" or "part"; throws std::invalid_argument otherwise.
float flowSinkAngle(const std::string& kind);

// A flow set resolved on one scalp pose; keeps no reference to either.
struct FlowField {
    FlowField(const FlowSet& flow, const ScalpMesh& scalp);

    bool empty() const { return positions_.empty() && sinkPositions_.empty(); }

    // The unit direction hair lies in at a world point with the scalp normal
    // there; the zero vector where no mark acts.
    Vec3f directionAt(const Vec3f& position, const Vec3f& normal) const;
    // The same at a root, from the per-point cache when it fits the scalp.
    Vec3f directionAtRoot(const ScalpMesh& scalp, const StrandRoot& root, const Vec3f& normal) const;
    // The pins' part of directionAt.
    Vec3f baseDirectionAt(const Vec3f& position, const Vec3f& normal) const;
    // One sink's direction and weight; index below the kept sink count.
    std::pair<Vec3f, float> sinkDirection(std::size_t index, const Vec3f& position, const Vec3f& normal) const;

    const std::vector<Vec3f>& positions() const { return positions_; }
    const std::vector<Vec3f>& directions() const { return directions_; }
    const std::vector<int32_t>& lines() const { return lines_; }
    const std::vector<int32_t>& seqs() const { return seqs_; }
    const std::vector<Vec3f>& sinkPositions() const { return sinkPositions_; }
    const std::vector<Vec3f>& sinkNormals() const { return sinkNormals_; }
    const std::vector<float>& sinkAngles() const { return sinkAngles_; }  // radians
    const std::vector<float>& sinkRadii() const { return sinkRadii_; }
    const PointIndex& pointIndex() const { return index_; }
    const std::vector<Vec3f>& vertexDirections() const { return vertexDirections_; }
    uint64_t contentHash() const { return contentHash_; }

private:
    std::vector<Vec3f> positions_;
    std::vector<Vec3f> directions_;
    std::vector<int32_t> lines_;
    std::vector<int32_t> seqs_;
    std::vector<Vec3f> sinkPositions_;
    std::vector<Vec3f> sinkNormals_;
    std::vector<float> sinkAngles_;
    std::vector<float> sinkRadii_;
    PointIndex index_{std::vector<Vec3f>()};
    std::vector<Vec3f> vertexDirections_;
    uint64_t contentHash_ = 0;
};

}  // namespace quorvane
