#pragma once

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

class ScalpMesh;

// One marker pair of a transfer by markers. A side whose root is off its mesh
// is read at its stored point.
struct TransferMarker {
    StrandRoot oldRoot;
    Vec3f oldPoint;
    StrandRoot newRoot;
    Vec3f newPoint;
};

// The position at the root when the root is on the mesh, else the point.
Vec3f markerSidePosition(const StrandRoot& root, const Vec3f& point, const ScalpMesh& mesh);

// Throws std::invalid_argument naming the first two positions (counted from 1)
// that lie within 1e-4 of the side's largest pairwise distance of each other.
// `side` is "old" or "new".
void checkMarkersApart(const std::vector<Vec3f>& positions, std::string_view side);

// Both sides put on their meshes: roots from points where off the mesh,
// points from roots. Keeps length and order.
std::vector<TransferMarker> snapTransferMarkers(const std::vector<TransferMarker>& markers, const ScalpMesh& oldMesh,
                                                const ScalpMesh& newMesh);

// Compact JSON array of {"new": side, "old": side}; never fails.
std::string transferMarkersToJson(const std::vector<TransferMarker>& markers);

// Empty or blank text reads as no markers. Throws std::invalid_argument
// beginning "transfer markers: " on anything that is not a list of pairs.
std::vector<TransferMarker> transferMarkersFromJson(std::string_view text);

}  // namespace quorvane
