#pragma once

// The one container of strands: a structure of copy-on-write arrays. Strand i
// owns the points offsets[i] .. offsets[i + 1] - 1. Copies share every array;
// the mutable accessors copy an array on its first write.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/cow_array.h>
#include <quorvane/cards/feather_layer.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

namespace quorvane {

// Defined by the tests only: reaches state that no accessor may change.
struct StrandSetTestAccess;

class StrandSet {
public:
    // Bounding box of all points, the longest strand's polyline length, and
    // whether every coordinate is finite. The default is the empty extent.
    struct Extent {
        Vec3f min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
        Vec3f max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
        float maxLength = 0.0f;
        bool finite = true;
    };

    // A named float attribute; the default fills places it has no data for.
    struct Channel {
        CowArray<float> values;
        float defaultValue = 0.0f;
    };

    // Flags of resize and resizeUniform for callers that overwrite every element.
    enum ResizeFlags : unsigned {
        SkipPositionFill = 1,
        SkipWidthFill = 2,
    };

    // Ordered by the bytes of the names (unsigned), the order of every walk.
    using ChannelMap = std::map<std::string, Channel>;

    StrandSet();
    StrandSet(const StrandSet& other);
    StrandSet(StrandSet&& other) noexcept;
    StrandSet& operator=(const StrandSet& other);
    StrandSet& operator=(StrandSet&& other) noexcept;
    ~StrandSet();

    // Sizes and reads: none copies or locks, none checks an index.
    std::size_t strandCount() const { return ids_.get().size(); }
    std::size_t pointCount() const { return positions_.get().size(); }
    std::size_t strandPointCount(std::size_t i) const {
        const std::vector<uint64_t>& o = offsets_.get();
        return static_cast<std::size_t>(o[i + 1] - o[i]);
    }
    std::size_t strandBegin(std::size_t i) const { return static_cast<std::size_t>(offsets_.get()[i]); }
    const Vec3f* strandPoints(std::size_t i) const { return positions_.get().data() + offsets_.get()[i]; }
    std::size_t maxPointCount() const;
    // The point count shared by every strand, or 0 when they differ or there are none.
    std::size_t uniformPointCount() const;

    const std::vector<uint64_t>& ids() const { return ids_.get(); }
    const std::vector<StrandRoot>& roots() const { return roots_.get(); }
    const std::vector<uint64_t>& offsets() const { return offsets_.get(); }
    const std::vector<Vec3f>& positions() const { return positions_.get(); }
    const std::vector<float>& widths() const { return widths_.get(); }
    const std::shared_ptr<const InstanceSet>& instances() const { return instances_; }
    const std::vector<std::shared_ptr<const CardMesh>>& cardLayers() const { return cardLayers_; }
    const std::vector<std::shared_ptr<const FeatherLayer>>& featherLayers() const { return featherLayers_; }

    // Shares of the arrays as they are now: they stay readable after the set
    // replaces or detaches them. A missing channel gives null.
    std::shared_ptr<const std::vector<uint64_t>> idsStorage() const { return ids_.shared(); }
    std::shared_ptr<const std::vector<StrandRoot>> rootsStorage() const { return roots_.shared(); }
    std::shared_ptr<const std::vector<uint64_t>> offsetsStorage() const { return offsets_.shared(); }
    std::shared_ptr<const std::vector<Vec3f>> positionsStorage() const { return positions_.shared(); }
    std::shared_ptr<const std::vector<float>> widthsStorage() const { return widths_.shared(); }
    std::shared_ptr<const std::vector<float>> strandChannelStorage(const std::string& name) const;
    std::shared_ptr<const std::vector<float>> pointChannelStorage(const std::string& name) const;
    // Gives every array that a holder of such a share still sees an own copy,
    // before an edit that may grow the arrays in place.
    void detachSharedArrays();

    // Write access; each may copy its array once. Only position writes drop
    // the cached extent. Threads of one loop may call these at once.
    std::vector<uint64_t>& mutableIds() { return ids_.mutableVector(detachMutex_); }
    std::vector<StrandRoot>& mutableRoots() { return roots_.mutableVector(detachMutex_); }
    std::vector<Vec3f>& mutablePositions();
    std::vector<float>& mutableWidths() { return widths_.mutableVector(detachMutex_); }
    Vec3f* mutableStrandPoints(std::size_t i);
    // Positions for a caller that writes every point: drops the caches and
    // detaches without copying (the contents are then unspecified).
    std::vector<Vec3f>& positionsForOverwrite();
    // Widths for a caller that writes every point's width: one a point,
    // detached without copying (the contents are then unspecified).
    std::vector<float>& widthsForOverwrite();

    // Whole-array transfers; the caller guarantees the arrays fit this set's offsets.
    std::vector<Vec3f>& copyPositionsFrom(const StrandSet& other);
    std::vector<float>& copyWidthsFrom(const StrandSet& other);
    // Moves other's positions when it is their only holder (other keeps its
    // offsets and is left without points: a temporary about to be dropped).
    std::vector<Vec3f>& takePositionsFrom(StrandSet& other);
    std::vector<float>& takeWidthsFrom(StrandSet& other);
    // Shares other's positions and cached extent; both sets must have the same offsets.
    void assignPositions(const StrandSet& other);

    // Structural edits; they need exclusive access to the set.
    std::size_t addStrand(uint64_t id, const std::vector<Vec3f>& points, const std::vector<float>& widths = {},
                          StrandRoot root = StrandRoot());
    void append(const StrandSet& other);
    void reserve(std::size_t strands, std::size_t points);
    void resize(const std::vector<std::size_t>& counts, unsigned flags = 0);
    void resizeUniform(std::size_t strands, std::size_t pointsPerStrand, unsigned flags = 0);
    void clear();
    StrandSet subset(const std::vector<std::size_t>& indices) const;
    StrandSet withDensity(float density) const;

    // Attachments; the set only shares them and never looks inside.
    void setInstances(std::shared_ptr<const InstanceSet> instances) { instances_ = std::move(instances); }
    void addCardLayer(std::shared_ptr<const CardMesh> layer) { cardLayers_.push_back(std::move(layer)); }
    void addFeatherLayer(std::shared_ptr<const FeatherLayer> layer) { featherLayers_.push_back(std::move(layer)); }
    // Take the list over, leaving the caller's empty, and drop the old one.
    void setCardLayers(std::vector<std::shared_ptr<const CardMesh>>&& layers) {
        cardLayers_ = std::move(layers);
        layers.clear();
    }
    void setFeatherLayers(std::vector<std::shared_ptr<const FeatherLayer>>&& layers) {
        featherLayers_ = std::move(layers);
        layers.clear();
    }
    // Nothing hangs on the strands that a carry onto a moving scalp must move
    // besides their points: no card layer with a card, no feather layer with
    // a sample, no meshed instance.
    bool hasNoDerivedGeometry() const;
    // The same, counting any instance at all.
    bool hasNoDerivedGeometryOrInstances() const;

    // Calls visitor(const void* data, std::size_t bytes) for every non-empty
    // array: ids, roots, offsets, positions, widths, then the strand and the
    // point channels in name order. Sets sharing an array report one pointer.
    template <typename Visitor>
    void forEachArray(Visitor&& visitor) const {
        visitArray(ids_.get(), visitor);
        visitArray(roots_.get(), visitor);
        visitArray(offsets_.get(), visitor);
        visitArray(positions_.get(), visitor);
        visitArray(widths_.get(), visitor);
        for (const auto& entry : strandChannels_) visitArray(entry.second.values.get(), visitor);
        for (const auto& entry : pointChannels_) visitArray(entry.second.values.get(), visitor);
    }

    // Channels. Adding an existing channel resets it to the new default.
    // Lookups of a missing name give null, an empty optional or 0 removed.
    std::vector<float>& addStrandChannel(const std::string& name, float defaultValue);
    std::vector<float>& addPointChannel(const std::string& name, float defaultValue);
    const std::vector<float>* strandChannel(const std::string& name) const;
    const std::vector<float>* pointChannel(const std::string& name) const;
    // Writing a channel keeps the cached extent.
    std::vector<float>* mutableStrandChannel(const std::string& name);
    std::vector<float>* mutablePointChannel(const std::string& name);
    std::optional<float> strandChannelDefault(const std::string& name) const;
    std::optional<float> pointChannelDefault(const std::string& name) const;
    std::vector<std::string> strandChannelNames() const;
    std::vector<std::string> pointChannelNames() const;
    std::size_t removeStrandChannel(const std::string& name);
    std::size_t removePointChannel(const std::string& name);
    // An own copy of other's channel; null (and nothing changed) when other
    // lacks it or its length does not fit this set.
    std::vector<float>* copyStrandChannelFrom(const std::string& name, const StrandSet& other);
    std::vector<float>* copyPointChannelFrom(const std::string& name, const StrandSet& other);

    // Extent of all points, cached on the set in blocks of 2048 strands.
    Extent extent() const;
    // The extent of this set when it differs from previous only in the listed
    // strands: recomputes only their blocks when previous has cached blocks.
    Extent extentReusing(const StrandSet& previous, const std::vector<uint32_t>& changedStrands) const;
    void invalidateCaches();
    void copyCachesFrom(const StrandSet& other);

    // Hash of everything that defines the strands (not channel defaults, card
    // or feather layers). Defined for sets that validate.
    uint64_t contentHash() const;
    // Consistency of the arrays; on failure writes the first fault to message.
    bool validate(std::string* message = nullptr) const;

private:
    friend struct StrandSetTestAccess;

    template <typename T, typename Visitor>
    static void visitArray(const std::vector<T>& array, Visitor& visitor) {
        if (!array.empty()) visitor(static_cast<const void*>(array.data()), array.size() * sizeof(T));
    }

    // Replaces offsets and every array sized by strands or points; throws
    // (the set as it was) when one cannot be made.
    void resetArrays(CowArray<uint64_t> offsets, std::size_t strands, std::size_t points, unsigned flags);
    void takeCachesAndDropSource(StrandSet& other);
    // The cached extent, or null when none is cached.
    std::shared_ptr<const Extent> cachedExtentIfAny() const;
    // Fills the listed blocks (every block when `dirty` is null), then caches
    // the blocks and their merged extent.
    Extent computeAndCacheExtent(std::shared_ptr<std::vector<Extent>> blocks,
                                 const std::vector<std::size_t>* dirty) const;

    mutable std::mutex cacheMutex_;
    // The cache is filled by const readers, under cacheMutex_.
    mutable std::shared_ptr<const Extent> cachedExtent_;
    mutable std::shared_ptr<const std::vector<Extent>> cachedBlocks_;
    mutable std::atomic<bool> cacheValid_{false};
    CowArray<uint64_t> ids_;
    CowArray<StrandRoot> roots_;
    CowArray<uint64_t> offsets_;
    CowArray<Vec3f> positions_;
    CowArray<float> widths_;
    ChannelMap strandChannels_;
    ChannelMap pointChannels_;
    std::shared_ptr<const InstanceSet> instances_;
    std::vector<std::shared_ptr<const CardMesh>> cardLayers_;
    std::vector<std::shared_ptr<const FeatherLayer>> featherLayers_;
    std::mutex detachMutex_;
};

}  // namespace quorvane
