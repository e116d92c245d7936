/*
 * Reduces a guide hierarchy to one 64-bit value and answers two small queries over its guides.
 * changeHash returns the cached value while changeHashValid is set; otherwise computeChangeHash
 * passes a running hash through groups, tube shapes and guides in stored order. Code that alters a
 * hashed field must therefore clear that flag, or readers keep getting the old value.
 */
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/foundation/hash.h>

#include <algorithm>

namespace quorvane {

namespace {

uint64_t mixVec(uint64_t h, const Vec3f& v) {
    h = hashCombineFloat(h, v.x);
    h = hashCombineFloat(h, v.y);
    return hashCombineFloat(h, v.z);
}

// The length goes in first so that the border between neighbouring lists counts: points {p, q}
// with no offsets feeds other input than points {p} with offsets {q}.
uint64_t mixPoints(uint64_t h, const std::vector<Vec3f>& points) {
    h = hashCombine(h, points.size());
    for (const Vec3f& p : points) h = mixVec(h, p);
    return h;
}

uint64_t mixGuide(uint64_t h, const HierarchyGuide& g) {
    h = hashCombine(h, g.id);
    h = hashCombine(h, static_cast<uint64_t>(static_cast<uint32_t>(g.group)));
    h = hashCombine(h, g.parent);
    h = hashCombine(h, g.locked ? 1 : 0);
    // These flags add a term only when set, so a guide with all three unset hashes as if the
    // fields did not exist.
    if (g.ownSegments) h = hashCombine(h, 1510);
    if (g.tubeless) h = hashCombine(h, 1511);
    if (g.unrooted) h = hashCombine(h, 1512);
    h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(g.root.face)));
    h = hashCombineFloat(h, g.root.u);
    h = hashCombineFloat(h, g.root.v);
    h = mixVec(h, g.frameUp);
    h = g.tube.hash(h);
    for (const auto& [name, value] : g.attributes) {
        h = hashCombineString(h, name);
        h = hashCombineFloat(h, value);
    }
    for (const auto& [name, values] : g.pointAttributes) {
        h = hashCombineString(h, name);
        h = hashCombine(h, values.size());
        for (float v : values) h = hashCombineFloat(h, v);
    }
    h = mixPoints(h, g.points);
    h = mixPoints(h, g.offsets);
    // A zero count adds nothing; a count of 4 is mixed in as 2500.
    if (g.pointCount != 0) h = hashCombine(h, static_cast<uint64_t>(g.pointCount) + 2496);
    h = mixPoints(h, g.rootLocal);
    return mixVec(h, g.frameUpLocal);
}

}  // namespace

uint64_t GuideHierarchy::computeChangeHash() const {
    uint64_t h = hash64(groups.size());
    h = hashCombine(h, scalpTopology);
    // The default scale of 1 is left out. A NaN also fails this comparison and is mixed in.
    if (!(groomScale == 1.0f)) h = hashCombineFloat(h, groomScale);
    for (const GuideGroup& g : groups) {
        h = hashCombine(h, static_cast<uint64_t>(static_cast<uint32_t>(g.id)));
        h = hashCombine(h, static_cast<uint64_t>(static_cast<uint32_t>(g.parent)));
        h = hashCombineString(h, g.name);
        if (g.segments > 0) h = hashCombine(h, static_cast<uint64_t>(g.segments));
    }
    if (!tubeShapes.empty()) {
        h = hashCombine(h, tubeShapes.size());
        for (const auto& [name, shape] : tubeShapes) {
            h = hashCombineString(h, name);
            // A null shape entry still counts through its name, with 0 for its content.
            h = hashCombine(h, shape ? shape->contentHash : 0);
        }
    }
    h = hashCombine(h, guides.size());
    for (const HierarchyGuide& g : guides) h = mixGuide(h, g);
    return h;
}

uint64_t GuideHierarchy::changeHash() const {
    if (changeHashValid.load()) return cachedChangeHash.load();
    // Concurrent fills compute the same value, so the last store wins harmlessly;
    // the value is published before the flag.
    const uint64_t h = computeChangeHash();
    cachedChangeHash.store(h);
    changeHashValid.store(true);
    return h;
}

// Scans all guides and returns direct children only, in stored order. Id 0 yields the primary
// guides, whose parent is 0.
std::vector<uint64_t> GuideHierarchy::childrenOf(uint64_t id) const {
    std::vector<uint64_t> out;
    for (const HierarchyGuide& g : guides) {
        if (g.parent == id) out.push_back(g.id);
    }
    return out;
}

// The set merges both kinds of attribute, drops duplicates and returns the names sorted.
std::vector<std::string> GuideHierarchy::attributeNames() const {
    std::set<std::string> names;
    for (const HierarchyGuide& g : guides) {
        for (const auto& entry : g.attributes) names.insert(entry.first);
        for (const auto& entry : g.pointAttributes) names.insert(entry.first);
    }
    return std::vector<std::string>(names.begin(), names.end());
}

}  // namespace quorvane
