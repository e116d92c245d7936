#pragma once

// The per-curve view of one strand set that every curve writer builds for a
// frame: point counts, root UVs, colours, channel names and a padded extent.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

struct CurveExportData {
    enum Flags : int {
        PointColors = 1,    // fill pointColors
        PaddedExtent = 2,   // compute extent
        DisplayColors = 4,  // colours through displayHairColor
    };

    // Not owned: the set must outlive the data and stay unchanged.
    const StrandSet* strands = nullptr;
    std::vector<int32_t> vertexCounts;
    std::vector<Vec2f> rootUvs;  // one per strand with a scalp that has UVs, else empty
    std::vector<Vec3f> colors;
    std::vector<Vec3f> pointColors;
    std::vector<std::string> curveAttributeNames;
    std::vector<std::string> pointAttributeNames;
    Vec3f extentMin{0.0f, 0.0f, 0.0f};
    Vec3f extentMax{0.0f, 0.0f, 0.0f};

    CurveExportData() = default;
    CurveExportData(const StrandSet& set, const ScalpMesh* scalp, int flags);
    CurveExportData(CurveExportData&&) noexcept = default;
    CurveExportData& operator=(CurveExportData&&) noexcept = default;

    // The point channel when it holds exactly one value per point, else null.
    const std::vector<float>* pointAttribute(const std::string& name) const;
    // The strand channel when it holds exactly one value per curve, else null.
    const std::vector<float>* curveAttribute(const std::string& name) const;
};

}  // namespace quorvane
