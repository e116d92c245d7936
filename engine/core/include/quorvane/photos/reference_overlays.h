#pragma once

// A photo's camera lined up from an editor's landmark pairs, and the line
// geometry the Reference windows draw over a photo, in its pixels (origin
// top-left, u right, v down).

#include <quorvane/photos/camera_solve.h>
#include <quorvane/photos/reference_image.h>
#include <quorvane/photos/reference_photo_editor.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct LandmarkLineUp {
    bool ok = false;
    std::string why;
    uint64_t pairs = 0;
    bool focalSolved = false;
    ReferenceCamera camera;
    double rms = 0.0;
    std::vector<double> errors;
    // Each pair's mesh point under the solved camera; (-1, -1) behind it.
    std::vector<std::pair<double, double>> projected;
    std::vector<bool> bad;
};

// Never throws for bad input: a failure is ok false with why. With findBad,
// pairs that fit clearly worse when left out are marked bad, one per round.
LandmarkLineUp lineUpCamera(const ReferencePhotoEditor& editor, double width, double height, double focalPx,
                            bool keepFocal, const std::optional<CameraPose>& initial, bool findBad);
// Flags errors above the largest of 3, width / 200 and 2.5 × the median.
std::vector<bool> outlierFlags(const std::vector<double>& errors, double width);

// Segments (x0, y0, x1, y1), sorted: the mesh's outline toward the camera,
// or the wireframe of its faces toward it without polygon diagonals. A
// camera checkCameraNumbers refuses is refused first ("meshOverlay: camera
// ..."); a point whose pixel is not a finite float draws no segment.
std::vector<std::array<float, 4>> meshOverlay(const ScalpMesh& mesh, const ReferenceCamera& camera, bool silhouette);

struct FlowArrowShape {
    std::vector<std::array<float, 2>> line;
    // Side, tip, side.
    std::array<std::array<float, 2>, 3> head{};
    bool hasHead = false;
};
// The stroke smoothed with a chevron head of headSize at its tip.
FlowArrowShape flowArrowShape(const std::vector<std::array<float, 2>>& points, float headSize);

}  // namespace quorvane
