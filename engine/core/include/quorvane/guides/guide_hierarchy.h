#pragma once

// The authored guide structure of a groom: named groups forming a forest,
// primary guides rooted on the scalp and children that follow their parents
// through offsets in the parents' frames and tubes.

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/guides/tube.h>
#include <quorvane/guides/tube_edit.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/foundation/id_hash.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane {

class ScalpMesh;
class ScalpMapping;
struct ScalpFit;

namespace detail {

// An atomic that copies by value, so the hierarchy stays a plain value while
// its change-hash cache may be filled from several readers at once.
template <typename T>
class CopyableAtomic {
public:
    CopyableAtomic(T value = T()) : value_(value) {}
    CopyableAtomic(const CopyableAtomic& other) : value_(other.load()) {}
    CopyableAtomic& operator=(const CopyableAtomic& other) {
        store(other.load());
        return *this;
    }
    CopyableAtomic& operator=(T value) {
        store(value);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return value_.load(std::memory_order_acquire); }
    void store(T value) const { value_.store(value, std::memory_order_release); }

private:
    mutable std::atomic<T> value_;
};

}  // namespace detail

struct GuideGroup {
    int32_t id = 0;  // positive; 0 names no group
    std::string name;
    int32_t parent = 0;  // 0 for a root group
    bool hasColor = false;
    Vec3f color{0.0f, 0.0f, 0.0f};
    int32_t segments = 0;  // 0 to 256; 0 leaves the count to the tool
};

struct HierarchyGuide {
    uint64_t id = 0;
    int32_t group = 0;
    uint64_t parent = 0;  // 0 for a primary guide
    bool locked = false;  // a child keeping its own world shape
    bool ownSegments = false;
    StrandRoot root;
    TubeProfile tube;
    // True for a plain guide taken in as it was, without a tube: it sweeps
    // none (a tube filling passes it by) until a tube is set on it.
    bool tubeless = false;
    // True for a primary guide taken in as a plain guide without a root: it
    // keeps its points where they are and is given no root, as such a guide
    // evaluates outside a hierarchy, until a root is set on it.
    bool unrooted = false;
    Vec3f frameUp{1.0f, 0.0f, 0.0f};
    std::map<std::string, float> attributes;
    std::map<std::string, std::vector<float>> pointAttributes;
    std::vector<Vec3f> points;     // world, root first
    std::vector<Vec3f> rootLocal;  // in the scalp frame at the root, divided by the groom scale
    Vec3f frameUpLocal{1.0f, 0.0f, 0.0f};
    bool alignFrameUp = false;  // the next evaluation lays frameUp on the scalp
    Vec3f rootNormal{0.0f, 0.0f, 0.0f};
    std::vector<Vec3f> offsets;  // a following child's shape in its parent's frames
    uint32_t pointCount = 0;     // a child's own point count; 0: the parent's

    bool follows() const { return parent != 0 && !locked; }

    // Resamples every per-point layer whose length differs from the point count.
    void fitPointAttributes();
    // Rotation-minimising frames of the points from frameUp.
    std::vector<Frame> frames() const;

    // Root-local form against the scalp frame at the root (the root must lie on
    // the scalp).
    void applyRootLocal(const ScalpMesh& scalp, float scale);
    void bindRootLocal(const ScalpMesh& scalp, float scale);

    // 1, -1, or 0 on the plane, judged by the first point.
    int32_t sideOfPlane(int32_t axis, float center) const;
};

// The bend children of a shaped tube get near a scalp whose normal leans
// away from the parent's first tangent.
struct RootBend {
    bool applies = false;
    Rotation toBent;
    Rotation fromBent;
    float reach = 1.0f;

    float weightAt(float t) const {
        if (!applies) return 0.0f;
        float g = 1.0f - t / reach;
        if (g < 0.0f) g = 0.0f;
        return g * g;
    }
};

struct ChildGenerationParams {
    uint64_t count = 5;
    float root_spread = 0.8f;
    float tip_spread = 1.0f;
    float twist = 0.0f;
    float jitter = 0.1f;
    float child_tube_scale = 0.35f;
    uint64_t seed = 0;
};

// The scalp frame at a root: b = t x n, the tangent t and the normal n.
struct ScalpRootFrame {
    Vec3f b;
    Vec3f t;
    Vec3f n;
};

class GuideHierarchy {
public:
    // Cleared before any change of a member the change hash reads.
    detail::CopyableAtomic<bool> changeHashValid{false};
    detail::CopyableAtomic<uint64_t> cachedChangeHash{0};
    std::vector<GuideGroup> groups;
    std::vector<HierarchyGuide> guides;
    std::unordered_map<uint64_t, std::size_t, IdHash> index;  // guide id to position
    int32_t nextGroupId = 1;
    uint64_t nextGuideId = 1;
    uint64_t scalpTopology = 0;
    float groomScale = 1.0f;
    TubeShapeLibrary tubeShapes;
    std::vector<std::string> loadWarnings;

    // Change hash, cached; safe to call on a shared value from many threads.
    uint64_t changeHash() const;
    uint64_t computeChangeHash() const;
    void markChanged() { changeHashValid.store(false); }

    std::vector<uint64_t> childrenOf(uint64_t id) const;
    std::vector<std::string> attributeNames() const;

    // Building.
    int32_t addGroup(const std::string& name, int32_t parent);
    uint64_t addGuide(int32_t group, std::vector<Vec3f> points, TubeProfile tube, uint64_t id = 0);
    uint64_t addChildGuide(int32_t group, uint64_t parent, std::vector<Vec3f> points,
                           std::optional<TubeProfile> tube = std::nullopt);
    std::vector<uint64_t> addGuides(int32_t group, const GuideSet& set, TubeProfile tube);
    void internTubeShape(TubeProfile& tube);
    uint64_t newGuideId();
    // The guide index and the group index; call it after changing `guides` or
    // `groups` directly.
    void rebuildIndex();

    // Queries.
    int32_t findGroup(const std::string& name) const;
    const GuideGroup* group(int32_t id) const;
    int32_t groupDepth(int32_t id) const;
    // groupDepth of every group id, computed at once.
    std::unordered_map<int32_t, int32_t, IdHash> groupDepths() const;
    int32_t maxDepth() const;
    const HierarchyGuide* findGuide(uint64_t id) const;
    std::vector<uint64_t> guidesInGroup(int32_t group) const;
    bool hasAttributes() const;
    bool hasPointAttributes() const;
    std::set<int32_t> deepestGroups() const;
    std::vector<uint64_t> guidesByDepth(const std::vector<uint64_t>& positions) const;
    bool effectiveAttribute(const HierarchyGuide* guide, const std::string& name, float* value) const;
    std::map<std::string, float> effectiveAttributes(const HierarchyGuide& guide) const;
    bool effectivePointAttribute(const HierarchyGuide* guide, const std::string& name,
                                 std::vector<float>* values) const;
    std::map<std::string, std::vector<float>> effectivePointAttributes(const HierarchyGuide& guide) const;
    GuideSet flatten(int32_t level) const;
    GuideSet flattenGroup(int32_t group) const;

    // Group restructuring.
    void demoteGroup(int32_t group, int32_t newParent);
    int32_t promoteGroup(int32_t group);
    void reparent(const std::vector<uint64_t>& ids, uint64_t newParent);
    void removeGroup(int32_t id);
    void renameGroup(int32_t id, const std::string& name);
    void setGroupColor(int32_t id, const Vec3f& color);
    void setGroupSegments(int32_t id, uint32_t segments);
    int32_t resetGroupSegments(int32_t id);

    // Guide edits and attributes.
    HierarchyGuide* mutableGuide(uint64_t id);
    void setPoints(uint64_t id, std::vector<Vec3f> points);
    void replacePoints(uint64_t id, std::vector<Vec3f> points);
    void setPointsAndFrameUp(uint64_t id, std::vector<Vec3f> points, const Vec3f& frameUp);
    void removeGuides(const std::vector<uint64_t>& ids);
    void lock(uint64_t id);
    void unlock(uint64_t id);
    uint32_t resample(const std::vector<uint64_t>& ids, uint32_t segments, bool groupWide);
    std::vector<Vec3f> resampledToGroup(int32_t group, std::vector<Vec3f> points) const;
    void setTube(uint64_t id, TubeProfile tube);
    void setAttribute(uint64_t id, const std::string& name, float value);
    void setPointAttribute(uint64_t id, const std::string& name, std::vector<float> values);
    void removeAttribute(const std::string& name);
    void renameAttribute(const std::string& oldName, const std::string& newName);
    std::vector<std::string> pointAttributeNames() const;
    void setGroomScale(float scale);
    // "freeze" of 0.5 or more, own value first, else inherited.
    bool isFrozen(const HierarchyGuide& guide) const;

    // The tube-shape library.
    std::shared_ptr<const CustomTubeShape> setTubeShape(const std::string& name, std::vector<Vec2f> points,
                                                        int32_t smooth);
    int64_t removeTubeShape(const std::string& name);
    void renameTubeShape(const std::string& oldName, const std::string& newName);
    std::shared_ptr<const CustomTubeShape> tubeShape(const std::string& name) const;
    int64_t tubeShapeUseCount(const std::string& name) const;

    // Evaluation on a scalp (null: no rooting).
    void evaluate(const ScalpMesh* scalp);
    void evaluateSubtrees(const ScalpMesh* scalp, const std::vector<uint64_t>& ids);
    void evaluateDescendants(const ScalpMesh* scalp, const std::vector<uint64_t>& ids);
    std::vector<uint64_t> subtreeIndices(const std::vector<uint64_t>& ids, bool withGiven) const;
    void evaluateGuides(const std::vector<uint64_t>& positions, const ScalpMesh* scalp);
    // These two write only the guide, never the hierarchy, so evaluation may
    // run them on many guides at once.
    void refreshGuide(HierarchyGuide& guide, const ScalpMesh* scalp, const std::vector<Frame>* parentFrames) const;
    void deriveGuide(HierarchyGuide& guide, const ScalpMesh* scalp, const std::vector<Frame>* parentFrames) const;

    // Following children.
    void deriveChild(HierarchyGuide& child, const HierarchyGuide& parent, const ScalpMesh* scalp,
                     const std::vector<Frame>* parentFrames);
    // deriveChild without touching the change-hash flag, for parallel workers.
    void deriveChildPoints(HierarchyGuide& child, const HierarchyGuide& parent, const ScalpMesh* scalp,
                           const std::vector<Frame>* parentFrames) const;
    static RootBend rootBend(const HierarchyGuide& guide, const Vec3f& firstTangent, float scale);
    std::vector<Vec3f> childOffsets(const HierarchyGuide& child, const HierarchyGuide& parent) const;
    void updateChildOffsets(HierarchyGuide& child, const HierarchyGuide& parent) const;
    // The guide's parent becomes `parent`; a following guide's offsets are
    // measured again from its present points.
    void attachToParent(HierarchyGuide& guide, const HierarchyGuide& parent) const;

    int32_t generateChildren(int32_t parentGroup, const std::string& childGroupName,
                             const ChildGenerationParams& params, const std::vector<uint64_t>* parents = nullptr);

    std::vector<uint64_t> mirrorAll(int32_t axis, float center, bool fromPositive);
    std::vector<uint64_t> mirrorGroup(int32_t group, int32_t axis, float center, bool fromPositive);

    void transfer(const ScalpMapping& mapping);
    void transfer(const ScalpMesh& from, const ScalpMesh& to, const ScalpFit& fit);

    // JSON form. fromJson throws std::runtime_error "invalid guide data: ..."
    // for bad data; toJson throws std::invalid_argument for values JSON cannot
    // hold (NaN, infinity).
    static GuideHierarchy fromJson(const std::string& text);
    std::string toJson() const;
    static bool splitGuideRecords(const std::string& text, std::vector<std::pair<std::size_t, std::size_t>>& records,
                                  std::ptrdiff_t& arrayOpen, std::ptrdiff_t& arrayEnd);

private:
    // generateChildren's work once its inputs are checked.
    int32_t generateChildrenInto(int32_t parentGroup, const std::string& childGroupName,
                                 const ChildGenerationParams& params, const std::vector<uint64_t>& listed);
    void mirrorSubtree(uint64_t id, uint64_t newParent, int32_t axis, float center,
                       const std::unordered_map<uint64_t, std::vector<uint64_t>, IdHash>& children,
                       std::vector<uint64_t>& result);

private:
    // Group id to the position of the first group with it, kept by the
    // members that add and remove groups; while `groups` holds another count
    // than was indexed, lookups search the vector instead.
    std::unordered_map<int32_t, std::size_t, IdHash> groupIndex_;
    std::size_t indexedGroups_ = 0;
};

// A per-point layer read evenly at n points (by index, not arc length).
std::vector<float> resampleLayer(const std::vector<float>& layer, std::size_t n);

ScalpRootFrame scalpRootFrame(const ScalpMesh& scalp, const StrandRoot& root);
// A unit vector across the guide on the scalp's tangent plane, or the fallback.
Vec3f scalpAlignedFrameUp(const std::vector<Vec3f>& points, const Vec3f& normal, const Vec3f& fallback);
// Per-point roll that lays a shaped tube along the scalp; empty when none is needed.
std::vector<float> tubeScalpRoll(const std::vector<Vec3f>& points, const std::vector<Frame>& frames,
                                 const TubeProfile& tube, const ScalpMesh& scalp, float scale);
float smoothStep(float x);
// The unit first segment; (0, 1, 0) for fewer than two points.
Vec3f firstSegmentDirection(const std::vector<Vec3f>& points);
std::vector<Vec3f> mirroredPoints(const HierarchyGuide& guide, int32_t axis, float center);

}  // namespace quorvane
