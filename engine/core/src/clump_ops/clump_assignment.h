#pragma once

// Which centre each strand of a Clump follows: the nearest of its region's
// (a barb: of its own vane's), never one across a part; and what keys an
// assignment, so a run with the same roots, regions and parts reuses it.

#include <quorvane/session/part_lines.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/foundation/vec.h>

#include "clump_centers.h"
#include "feather_clump_centers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quorvane {

class ScalpMesh;

namespace clump_ops {

uint64_t regionHash(const std::vector<float>& values);

// Each kept centre's region and the centres of each region. A centre's
// region is its strand's (a picked centre), its own value, or else the
// nearest shown strand's.
struct CenterRegions {
    struct Group {
        std::vector<uint32_t> centers;
        std::unique_ptr<PointIndex> index;
    };
    std::vector<float> ofCenter;  // NaN: in no region
    bool nearest = false;         // some centre took the nearest strand's region
    std::map<float, Group> groups;
};

// regions: one value a strand; roots: the kept centres' rest roots.
CenterRegions groupCentersByRegion(const std::vector<float>& regions, const ClumpCenterList& list,
                                   const std::vector<uint64_t>& keptCenters, const std::vector<Vec3f>& roots,
                                   const StrandSet& strands, const std::vector<Vec3f>& rootPositions,
                                   const std::vector<float>* marks);

// The side of the parts each kept centre is on, at its rest root.
std::vector<PartLines::Side> centerSidesOf(const PartLines& parts, const ClumpCenterList& list,
                                           const std::vector<uint64_t>& keptCenters, const std::vector<Vec3f>& roots,
                                           const SubdividedScalp& sub, const ScalpMesh* scalp);

// What one strand's centre is found from; the optional parts are null when
// they do not apply.
struct ClumpAssigner {
    const StrandSet& strands;
    const std::vector<Vec3f>& rootPositions;  // rest roots, one a strand
    const PointIndex& centerIndex;            // the kept centres' roots
    const SubdividedScalp& sub;
    const ScalpMesh* scalp = nullptr;
    const FeatherCenterIndex* feathers = nullptr;  // barbs find their vane's
    const std::vector<float>* regions = nullptr;   // one a strand
    const CenterRegions* centerRegions = nullptr;
    const PartLines* parts = nullptr;
    const std::vector<PartLines::Side>* centerSides = nullptr;

    // kNone when strand i follows no centre.
    uint32_t centerOf(std::size_t i) const;
};

// What a clumped strand reads of its centre besides its own points: the
// axis (kAxis samples a centre), the scalp's normal at the centre's root,
// the centre's id (its clump's random variation follows it) and its clump
// number (null when no clump channel is written).
struct CenterReads {
    const std::vector<Vec3f>* axes = nullptr;
    const std::vector<Vec3f>* normals = nullptr;
    const std::vector<uint64_t>* ids = nullptr;
    const std::vector<float>* numbers = nullptr;
};

// The strands an incremental run redoes, in order: those listed and every
// strand whose centre reads differently now than before. False when the two
// cannot be compared (other counts, a field only one side has) or a listed
// strand is past previousAssignment's.
bool strandsToRedo(const std::vector<uint32_t>& listed, const CenterReads& now, const CenterReads& before,
                   const std::vector<uint32_t>& previousAssignment, std::vector<uint32_t>& changed);

}  // namespace clump_ops
}  // namespace quorvane
