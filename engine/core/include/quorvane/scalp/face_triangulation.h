#pragma once

// Polygon faces split into triangles that stay inside them.

#include <quorvane/foundation/path_nul.h>

#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quorvane {

// Corners of one triangle of a face, as positions 0 .. n - 1 in the face's
// corner list.
using FaceCorners = std::array<int32_t, 3>;

// A face whose split would cost more than a reader spends on one face; its
// message says how many corners and how many steps.
class FaceTriangulationError : public std::runtime_error {
public:
    explicit FaceTriangulationError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
    explicit FaceTriangulationError(const char* message) : std::runtime_error(message) {}
};

// The n - 2 triangles of a face of n corners (corners[k] the point of corner
// k), each in the face's own winding. The fan from corner 0, (0, k, k + 1),
// wherever it stays inside the face, as it does for every convex face; a face
// the fan leaves is split by clipping ears in the face's plane, whatever its
// size, so no triangle reaches outside it. A face that touches itself, as a
// hole written through a bridge (two corners repeated) does, is clipped the
// same way and its hole left bare; the bridge's triangles have no area. A
// face without an area (its corners on one line) and one that crosses itself
// keep the fan, having no inside to keep to. FaceTriangulationError for a
// face tangled past what one face may cost (thousands of corners heaped on
// one place).
std::vector<FaceCorners> triangulateFace(const std::vector<Vec3f>& corners);

}  // namespace quorvane
