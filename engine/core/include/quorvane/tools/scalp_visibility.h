#pragma once

// Whether the scalp hides a world point from the camera, memoised on small
// cubic cells so the many points of a stroke share their ray casts; and the
// screen projectors of the selection tools.

#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvane {

class ScalpMesh;
struct ToolView;
struct ViewProjection;

class ScalpVisibility {
public:
    ScalpVisibility(std::shared_ptr<const ScalpMesh> scalp, const Vec3f& eye, const Vec3f& direction,
                    bool orthographic);
    ScalpVisibility(const ScalpVisibility&) = delete;
    ScalpVisibility& operator=(const ScalpVisibility&) = delete;

    // Safe from many threads. A point with a non-finite coordinate is visible
    // and is not memoised.
    bool hidden(const Vec3f& point) const;
    uint64_t key() const { return key_; }
    float cellSize() const { return cellSize_; }
    std::size_t cachedCells() const;

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<uint64_t, bool, IdHash> cells;
    };

    bool castHidden(const Vec3f& centre) const;

    std::shared_ptr<const ScalpMesh> scalp_;
    Vec3f eye_;
    Vec3f direction_;
    bool orthographic_ = false;
    float cellSize_ = 1.0f;
    uint64_t key_ = 0;
    mutable std::array<Shard, 64> shards_;
};

// The key a visibility built from these would have; the scalp must not be
// null.
uint64_t scalpVisibilityKey(const ScalpMesh& scalp, const Vec3f& eye, const Vec3f& direction, bool orthographic);

// Null without a scalp, triangles or camera: every point is then visible.
std::shared_ptr<const ScalpVisibility> makeScalpVisibility(std::shared_ptr<const ScalpMesh> scalp,
                                                           const ToolView& view);

// A world point's port pixels, or false when it has no place on screen.
using Projector = std::function<bool(const Vec3f&, float pixel[2])>;

// Whole pixels of points inside the view volume.
Projector pixelProjector(const ViewProjection& projection);
// The projector less the points the scalp hides; the projector itself for a
// null visibility.
Projector visibleProjector(Projector projector, std::shared_ptr<const ScalpVisibility> visibility);

}  // namespace quorvane
