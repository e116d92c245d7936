#pragma once

// Moving a groom from one scalp to another: where each point of the old scalp
// lands on the new one, how directions turn there and how lengths scale.

#include <quorvane/scalp/marker_fit.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer_markers.h>
#include <quorvane/foundation/transfer_matrix.h>
#include <quorvane/scalp/uv_grid.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Stored values: they are written into settings and seen by scripts.
enum class TransferMethod : int32_t {
    closest = 0,
    bounds = 1,
    markersAlign = 2,
    markersWarp = 3,
    uv = 4,
};

// "closest", "bounds", "markersAlign", "markersWarp" or "uv"; any other value
// reads as "closest".
std::string transferMethodName(TransferMethod method);
// Exact, case-sensitive; throws std::invalid_argument on an unknown name.
TransferMethod parseTransferMethod(std::string_view name);

struct TransferSettings {
    TransferMethod method = TransferMethod::closest;
    std::vector<TransferMarker> markers;  // read by the marker methods only
    bool keepLengths = false;             // for callers: move guide offsets by the rotation only
};

// Where an old point lands before the closest-point search: the identity, or
// the old bounding box's centre moved onto the new one's and scaled by the
// ratio of the diagonals.
struct ScalpFit {
    Vec3f fromCenter;
    Vec3f toCenter;
    float scale = 1.0f;

    static ScalpFit identity() { return ScalpFit(); }
    static ScalpFit boundingBoxes(const ScalpMesh& oldMesh, const ScalpMesh& newMesh);

    Vec3f apply(const Vec3f& p) const { return (p - fromCenter) * scale + toCenter; }
    // A scale of exactly 0 counts as 1.
    Vec3f unapply(const Vec3f& p) const { return (p - toCenter) / (scale == 0.0f ? 1.0f : scale) + fromCenter; }
    // Compared exactly.
    bool isIdentity() const { return scale == 1.0f && fromCenter == toCenter; }
};

// The answer for one old root: the point on the new scalp (face -1 when the
// root was not carried), where it landed before the search, the turn of
// directions and the growth of lengths.
struct MappedPoint {
    SurfacePoint target;
    Vec3f mapped;
    Mat3f rotation;
    float scale = 1.0f;
};

// Built once from two meshes; read-only afterwards (only the UV miss counter
// changes), so every query may run on many threads at once. The mapping keeps
// both meshes alive.
class ScalpMapping {
public:
    using MeshPtr = std::shared_ptr<const ScalpMesh>;

    // What the methods need, derived at build time.
    struct Lookups {
        Similarity similarity;
        Similarity inverse;
        SplineWarp forwardWarp;
        SplineWarp backwardWarp;
        std::unique_ptr<UvGrid> toGrid;
        std::unique_ptr<UvGrid> fromGrid;
        std::atomic<uint64_t> uvMisses{0};
    };

    // Validates and derives; throws std::invalid_argument with a message that
    // says what to do. A warp that cannot be built falls back to markersAlign
    // and, when `warnings` is given, appends a warning to it. A null mesh
    // counts as a mesh without faces.
    ScalpMapping(MeshPtr oldMesh, MeshPtr newMesh, TransferSettings settings,
                 std::vector<std::string>* warnings = nullptr);
    // `bounds` when the fit moves or scales, else `closest`; never throws.
    ScalpMapping(MeshPtr oldMesh, MeshPtr newMesh, const ScalpFit& fit);
    // Own lookups (UV grids built anew) and a miss counter at 0.
    ScalpMapping(const ScalpMapping& other);
    ScalpMapping& operator=(const ScalpMapping&) = delete;
    ~ScalpMapping();

    // The same settings on other meshes. Marker and UV mappings are built
    // afresh (a warp that fell back is tried again); closest and bounds keep
    // their method and fit.
    ScalpMapping withMeshes(MeshPtr oldMesh, MeshPtr newMesh) const;

    // An old root off the old mesh gives the default MappedPoint.
    MappedPoint map(const StrandRoot& oldRoot) const;
    // map() of the old scalp's closest root to a position near it.
    MappedPoint mapPoint(const Vec3f& oldPosition) const;
    // A point of the old scalp for a point of the new one.
    SurfacePoint back(const Vec3f& newPosition, const StrandRoot& newRoot = StrandRoot()) const;
    // Positions moved old to new and back, without any search.
    Vec3f apply(const Vec3f& p) const;
    Vec3f unapply(const Vec3f& p) const;

    // UV lookups that found no triangle so far.
    uint64_t uvMisses() const { return lookups_->uvMisses.load(std::memory_order_relaxed); }

    const MeshPtr& fromMesh() const { return fromMesh_; }
    const MeshPtr& toMesh() const { return toMesh_; }
    const TransferSettings& settings() const { return settings_; }
    // The requested method, or markersAlign after a warp fell back.
    TransferMethod method() const { return method_; }
    const ScalpFit& fit() const { return fit_; }
    // What guide offsets scale by: 1 when lengths are kept, else the fit's scale.
    float lengthScale() const { return settings_.keepLengths ? 1.0f : fit_.scale; }
    const Lookups& lookups() const { return *lookups_; }

private:
    void build(std::vector<std::string>* warnings);

    MeshPtr fromMesh_;
    MeshPtr toMesh_;
    TransferSettings settings_;
    TransferMethod method_ = TransferMethod::closest;
    ScalpFit fit_;
    std::unique_ptr<Lookups> lookups_;
};

}  // namespace quorvane
