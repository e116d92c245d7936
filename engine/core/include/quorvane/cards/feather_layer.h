#pragma once

// Geometry that is not drawn as hair curves: centre lines sampled as rows of
// frames with a radius, from which polygon tubes or flat ribbons are built.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;
struct Frame;
struct StrandMeshSettings;

// One framed point of a centre line; value-initialised, all zeros.
struct FrameSample {
    Vec3f position;
    Vec3f tangent;
    Vec3f normal;
    Vec3f binormal;       // tangent x normal
    float radius = 0.0f;  // half the width
    float v = 0.0f;       // arc-length fraction, 0 at the root and 1 at the tip
};

// Layer strand k owns samples offsets[k] .. offsets[k + 1] - 1; ids has one
// entry fewer than offsets. A strand of fewer than two samples has no geometry.
struct FeatherLayer {
    std::string node;  // the node that made the layer
    int32_t groupId = 0;
    std::string groupName;
    int32_t sides = 6;  // 3 or more a closed tube, below 3 a flat ribbon
    std::vector<uint64_t> offsets{0};
    std::vector<FrameSample> samples;
    std::vector<int32_t> ids;  // feather id of a shaft, or strand index of a strand mesh

    std::size_t strandCount() const { return ids.size(); }
};

// One sample per point of strand `strand` (of two or more points) at out:
// rotation-minimising frames seeded from the scalp's normal at the root when
// the root lies on the scalp, radii 0.5 max(minWidth, width x widthScale) and
// arc-length v. frames and lengths are the caller's scratch, resized only.
void sampleStrandFrames(const StrandSet& strands, std::size_t strand, const ScalpMesh* scalp,
                        const StrandMeshSettings& settings, std::vector<Frame>& frames, std::vector<float>& lengths,
                        FrameSample* out);

// Group id to group name of every layer in a group (groupId above 0) that
// names it; the first layer naming an id wins. Group 0 is the ungrouped
// rest, which takes no layer's name.
std::map<int32_t, std::string> layerGroupNames(const std::vector<std::shared_ptr<const FeatherLayer>>& layers);

}  // namespace quorvane
