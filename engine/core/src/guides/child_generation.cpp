#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/id_hash.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/id_hash.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <stdexcept>
#include <unordered_set>

namespace quorvane {

namespace {

constexpr const char* kTooManyChildren = "generateChildren: more children than a hierarchy can hold";

// What a copy of the hierarchy holds: its records with their points, frames,
// offsets and attributes, its groups and its id index.
uint64_t hierarchyBytes(const GuideHierarchy& h) {
    constexpr uint64_t kIndexEntry = 4 * sizeof(uint64_t);
    uint64_t bytes = sizeProduct(sizeSum(sizeof(HierarchyGuide), kIndexEntry), h.guides.size());
    bytes = sizeSum(bytes, sizeProduct(sizeof(GuideGroup), h.groups.size()));
    for (const HierarchyGuide& g : h.guides) {
        for (const std::vector<Vec3f>* list : {&g.points, &g.rootLocal, &g.offsets})
            bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(list->size(), sizeof(Vec3f))));
        bytes = sizeSum(bytes, sizeProduct(g.attributes.size(), treeNodeBytes(sizeof(std::string) + sizeof(float))));
        for (const auto& [name, values] : g.pointAttributes)
            bytes = sizeSum(bytes, sizeSum(treeNodeBytes(sizeof(std::string) + sizeof(values)),
                                           heapBlockBytes(sizeProduct(values.size(), sizeof(float)))));
    }
    return bytes;
}

uint64_t childId(const GuideHierarchy& h, uint64_t parent, uint64_t seed, uint64_t k) {
    uint64_t id = hashCombine(hashCombine(hash64(parent), seed), k);
    while (id == 0 || h.index.count(id) != 0) id = hash64(id);
    return id;
}

std::vector<Vec3f> childOffsetsFor(uint64_t id, const HierarchyGuide& parent, const ChildGenerationParams& params) {
    const std::size_t n = parent.points.size();
    const uint64_t r = hash64(id);
    const float u2 = unitFromHash(hash64(r + kHashGoldenIncrement));
    const float u3 = unitFromHash(hash64(r + 2 * kHashGoldenIncrement));
    const float u4 = unitFromHash(hash64(r + 3 * kHashGoldenIncrement));
    const float u5 = unitFromHash(hash64(r + 4 * kHashGoldenIncrement));
    const float radius = std::sqrt(u2);
    const double theta = static_cast<double>(u3 * 6.2831855f);
    const float a = 2.0f * u4 - 1.0f;
    const float b = 2.0f * u5 - 1.0f;
    Vec2f d;
    if (!parent.tube.isPlainRound()) {
        d = parent.tube.randomPoint(hashCombine(id, 31582));
    } else {
        d = Vec2f(radius * static_cast<float>(std::cos(theta)), radius * static_cast<float>(std::sin(theta)));
    }
    const float x0 = params.root_spread * d.x;
    const float y0 = params.root_spread * d.y;
    const float x1 = params.tip_spread * d.x + params.jitter * b;
    const float y1 = params.tip_spread * d.y + params.jitter * a;
    std::vector<Vec3f> offsets(n);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n - 1);
        const float phi = t * params.twist;
        const float x = (1.0f - t) * x0 + t * x1;
        const float y = (1.0f - t) * y0 + t * y1;
        const float c = cosOf(phi);
        const float s = sinOf(phi);
        offsets[i] = Vec3f(c * x - s * y, s * x + c * y, 0.0f);
    }
    return offsets;
}

}  // namespace

int32_t GuideHierarchy::generateChildren(int32_t parentGroup, const std::string& childGroupName,
                                         const ChildGenerationParams& params, const std::vector<uint64_t>* parents) {
    if (group(parentGroup) == nullptr) throw std::invalid_argument("generateChildren: unknown parent group");
    const std::vector<uint64_t> listed = parents != nullptr ? *parents : guidesInGroup(parentGroup);
    std::size_t making = 0;
    // What the children take: a record, its id's entry, and its offsets and
    // points as many as its parent has.
    long double bytes = 0.0L;
    for (uint64_t id : listed) {
        const HierarchyGuide* g = findGuide(id);
        if (g == nullptr || g->group != parentGroup)
            throw std::invalid_argument("generateChildren: guide " + std::to_string(id) +
                                        " is not in the parent group");
        if (g->points.size() < 2) continue;
        if (params.count > (guides.max_size() - guides.size() - making)) throw std::length_error(kTooManyChildren);
        making += static_cast<std::size_t>(params.count);
        constexpr std::size_t kIndexEntry = 4 * sizeof(uint64_t);
        bytes += static_cast<long double>(params.count) *
                 static_cast<long double>(sizeof(HierarchyGuide) + kIndexEntry + g->points.size() * 2 * sizeof(Vec3f));
    }
    // Beside the children the step holds the hierarchy as it was, to put
    // back on a failure part way, and while the records' room is taken the
    // records' old room with the new.
    bytes += static_cast<long double>(hierarchyBytes(*this)) +
             static_cast<long double>(guides.size()) * static_cast<long double>(sizeof(HierarchyGuide));
    // The count is the caller's: children past what the process can take are
    // refused before the first is made, not left to the system's memory killer.
    const std::string what = "generateChildren: count " + std::to_string(params.count) + " for " +
                             std::to_string(listed.size()) + (listed.size() == 1 ? " parent" : " parents");
    const std::string refusal = stepMemoryRefusal(what, bytes < 1.8e19L ? static_cast<uint64_t>(bytes) : UINT64_MAX);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    // A failure part way (memory) leaves the hierarchy as it was, not with
    // the children made before it; room for every child is taken first, so
    // a count past memory fails before any is made.
    GuideHierarchy before(*this);
    try {
        // Memory counted that is blocks the process freed may leave an
        // address-space limit no room for the room taken first: said so.
        return sayingWhatRanOut("make " + what, [&] {
            guides.reserve(guides.size() + making);
            return generateChildrenInto(parentGroup, childGroupName, params, listed);
        });
    } catch (...) {
        *this = std::move(before);
        throw;
    }
}

int32_t GuideHierarchy::generateChildrenInto(int32_t parentGroup, const std::string& childGroupName,
                                             const ChildGenerationParams& params, const std::vector<uint64_t>& listed) {
    markChanged();
    int32_t c = findGroup(childGroupName);
    if (c != 0) {
        if (group(c)->parent != parentGroup)
            throw std::invalid_argument("generateChildren: group '" + childGroupName +
                                        "' belongs to another parent group");
        const std::unordered_set<uint64_t, IdHash> parentSet(listed.begin(), listed.end());
        std::vector<uint64_t> earlier;
        for (const HierarchyGuide& g : guides) {
            if (g.group == c && parentSet.count(g.parent) != 0) earlier.push_back(g.id);
        }
        removeGuides(earlier);
    } else {
        c = addGroup(childGroupName, parentGroup);
    }

    std::vector<uint64_t> made;
    for (uint64_t parentId : listed) {
        const HierarchyGuide* first = findGuide(parentId);
        if (first == nullptr) continue;
        const std::vector<Frame> frames = first->frames();
        for (uint64_t k = 0; k < params.count; ++k) {
            // Looked up again: the guide vector grows with every child.
            const HierarchyGuide& parent = guides[index.at(parentId)];
            if (parent.points.size() < 2) break;
            HierarchyGuide child;
            child.id = childId(*this, parentId, params.seed, k);
            child.group = c;
            child.parent = parentId;
            child.offsets = childOffsetsFor(child.id, parent, params);
            child.tube = parent.tube;
            child.tube.scaleWidth(params.child_tube_scale);
            deriveChildPoints(child, parent, nullptr, &frames);
            if (!parent.tube.isShaped()) {
                const Vec3f d = child.points.size() >= 2 ? (child.points[1] - child.points[0]).normalized()
                                                         : Vec3f(0.0f, 1.0f, 0.0f);
                child.frameUp = anyPerpendicular(d);
            }
            index[child.id] = guides.size();
            made.push_back(child.id);
            guides.push_back(std::move(child));
        }
    }
    const GuideGroup* childGroup = group(c);
    if (childGroup != nullptr && childGroup->segments > 0) {
        for (uint64_t id : made) setPoints(id, resampledToGroup(c, guides[index.at(id)].points));
    }
    return c;
}

}  // namespace quorvane
