/*
 * Decides whether the scalp mesh hides a point from the camera, and wraps that test around point
 * projectors. Space is cut into cubic cells, and a ray cast to a cell's centre answers for the
 * whole cell. Answers are cached in shards, each with its own mutex, so threads can share one
 * ScalpVisibility. The scalp, camera and cell size are set in the constructor, which keeps cached
 * answers valid for the object's life. A null ScalpVisibility stands for no hiding at all.
 */
#include <quorvane/tools/scalp_visibility.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/tools/tool_view.h>

#include <cfloat>
#include <cmath>

namespace quorvane {
namespace {

// Shifts signed cell numbers to be non-negative: cell -1 becomes 1048575. With kCellMax each index
// fits 21 bits, which the packed key in hidden() relies on.
constexpr int64_t kCellBias = int64_t(1) << 20;
constexpr int64_t kCellMax = (int64_t(1) << 21) - 1;

// Clamped in double before the cast, so huge coordinates stay defined.
int64_t cellIndex(float c, float cellSize) {
    const double i = static_cast<double>(std::floor(c / cellSize)) + static_cast<double>(kCellBias);
    if (i <= 0.0) return 0;
    if (i >= static_cast<double>(kCellMax)) return kCellMax;
    return static_cast<int64_t>(i);
}

// Undoes the bias of cellIndex and adds half a cell, so index kCellBias with cell size 2 gives 1.
float cellCentre(int64_t i, float cellSize) { return (static_cast<float>(i - kCellBias) + 0.5f) * cellSize; }

}  // namespace

uint64_t scalpVisibilityKey(const ScalpMesh& scalp, const Vec3f& eye, const Vec3f& direction, bool orthographic) {
    uint64_t h = 0x1085ec6b33eb2716ull;
    h = hashCombine(h, scalp.shapeHash);
    for (float v : {eye.x, eye.y, eye.z, direction.x, direction.y, direction.z}) h = hashCombineFloat(h, v);
    return hashCombine(h, orthographic ? 1u : 0u);
}

ScalpVisibility::ScalpVisibility(std::shared_ptr<const ScalpMesh> scalp, const Vec3f& eye, const Vec3f& direction,
                                 bool orthographic)
    : scalp_(std::move(scalp)), eye_(eye), direction_(direction), orthographic_(orthographic) {
    // Without a scalp the key and cell size keep their defaults, and hidden() returns before it
    // would use the mesh.
    if (!scalp_) return;
    float diag = 1.0f;
    if (!scalp_->points.empty()) {
        Vec3f lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
        for (const Vec3f& p : scalp_->points) {
            lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
            hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
        }
        diag = (hi - lo).length();
    }
    // Cells scale with the scalp's bounding diagonal; the floor keeps the division in cellIndex
    // away from zero when all points coincide.
    cellSize_ = std::max(diag / 150.0f, 1e-6f);
    key_ = scalpVisibilityKey(*scalp_, eye_, direction_, orthographic_);
}

bool ScalpVisibility::castHidden(const Vec3f& centre) const {
    Vec3f origin, dir;
    float h;
    if (orthographic_) {
        // An orthographic view has no single eye, so the ray starts far back along the view
        // direction and h is that same distance.
        origin = centre - direction_ * 10000.0f;
        dir = direction_;
        h = 10000.0f;
    } else {
        const Vec3f v = centre - eye_;
        h = v.length();
        if (h < 1e-6f) return false;
        origin = eye_;
        dir = v / h;
    }
    float t = 0.0f;
    if (!scalp_->intersectRay(origin, dir, nullptr, &t)) return false;
    // The hit must lie clearly before the centre, or points on the surface would hide themselves.
    // The margin is a relative term plus two cell diagonals (2·√3 cells), because the centre may
    // lie off the queried point. In orthographic views h is 10000, so the relative term alone is
    // one unit.
    return t < h - std::max(h * 1e-4f, 1e-4f) - 3.4641016f * cellSize_;
}

bool ScalpVisibility::hidden(const Vec3f& point) const {
    if (!scalp_) return false;
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return false;
    const int64_t ix = cellIndex(point.x, cellSize_);
    const int64_t iy = cellIndex(point.y, cellSize_);
    const int64_t iz = cellIndex(point.z, cellSize_);
    // Three 21-bit indices fill bits 0 to 62 without overlap, so different cells never share a
    // key.
    const uint64_t key =
        static_cast<uint64_t>(ix) | (static_cast<uint64_t>(iy) << 21) | (static_cast<uint64_t>(iz) << 42);
    Shard& shard = shards_[hash64(key) & 63u];
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        auto found = shard.cells.find(key);
        if (found != shard.cells.end()) return found->second;
    }
    const Vec3f centre(cellCentre(ix, cellSize_), cellCentre(iy, cellSize_), cellCentre(iz, cellSize_));
    // The cast runs without the lock, so two threads may work out the same cell. Both start from
    // the cell centre and reach the same answer, and emplace keeps whichever came first.
    const bool answer = castHidden(centre);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.cells.emplace(key, answer);
    return answer;
}

std::size_t ScalpVisibility::cachedCells() const {
    std::size_t total = 0;
    for (Shard& shard : shards_) {
        // Shards are locked one after another, so the total is no snapshot while other threads are
        // querying.
        std::lock_guard<std::mutex> lock(shard.mutex);
        total += shard.cells.size();
    }
    return total;
}

std::shared_ptr<const ScalpVisibility> makeScalpVisibility(std::shared_ptr<const ScalpMesh> scalp,
                                                           const ToolView& view) {
    if (!scalp || scalp->triangles.empty()) return nullptr;
    Vec3f eye, direction;
    bool ortho = false;
    if (!view.camera(eye, direction, ortho)) return nullptr;
    return std::make_shared<const ScalpVisibility>(std::move(scalp), eye, direction, ortho);
}

Projector pixelProjector(const ViewProjection& projection) {
    // The projection is captured by value, so the projector may outlive the view it came from.
    return [projection](const Vec3f& point, float pixel[2]) {
        int ix = 0, iy = 0;
        if (!projection.pixel(point, ix, iy)) return false;
        pixel[0] = static_cast<float>(ix);
        pixel[1] = static_cast<float>(iy);
        return true;
    };
}

Projector visibleProjector(Projector projector, std::shared_ptr<const ScalpVisibility> visibility) {
    if (!visibility) return projector;
    return [inner = std::move(projector), visibility = std::move(visibility)](const Vec3f& point, float pixel[2]) {
        // Projecting first spares a ray cast for points outside the view. The pixel is already
        // written when a hidden point returns false.
        if (!inner(point, pixel)) return false;
        return !visibility->hidden(point);
    };
}

}  // namespace quorvane
