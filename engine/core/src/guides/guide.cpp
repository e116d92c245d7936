/*
 * Adds guides to a set, counts the heap memory a set holds and folds its contents into a hash. The
 * set functions walk the guides and leave each one to the matching per-guide function. The hash is
 * a chain in which each value is mixed into the result so far, so the order of fields and guides
 * is part of the result.
 */
#include <quorvane/guides/guide.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>

namespace quorvane {

// The id is not checked against those already in the set. The returned reference lasts until the
// next add, which may move the whole vector.
Guide& GuideSet::addGuide(uint64_t id, std::vector<Vec3f> points) {
    Guide& guide = guides.emplace_back();
    guide.id = id;
    guide.points = std::move(points);
    return guide;
}

namespace {

template <class T>
uint64_t arrayBytes(const std::vector<T>& values) {
    // Counts the capacity, not the size, since reserved room takes memory too.
    return heapBlockBytes(static_cast<uint64_t>(values.capacity()) * sizeof(T));
}

// A name longer than the string keeps in itself has a block of its own.
uint64_t nameBytes(const std::string& name) {
    // A short string keeps its characters inside the object, so a data pointer within the object's
    // own bytes means there is no separate block.
    const char* inside = reinterpret_cast<const char*>(&name);
    const bool own = name.data() >= inside && name.data() < inside + sizeof(name);
    return own ? 0 : heapBlockBytes(static_cast<uint64_t>(name.capacity()) + 1);
}

}  // namespace

uint64_t guideHeapBytes(const Guide& guide) {
    uint64_t total = arrayBytes(guide.points);
    // Each map entry is a tree node of its own, and a long name adds a further block.
    for (const auto& attribute : guide.attributes)
        total += heapBlockBytes(treeNodeBytes(sizeof(attribute))) + nameBytes(attribute.first);
    for (const auto& layer : guide.pointAttributes)
        total += heapBlockBytes(treeNodeBytes(sizeof(layer))) + nameBytes(layer.first) + arrayBytes(layer.second);
    const TubeProfile& tube = guide.tube;
    return total + arrayBytes(tube.width) + arrayBytes(tube.aspect) + arrayBytes(tube.twist) + arrayBytes(tube.roll);
}

uint64_t guideSetHeapBytes(const GuideSet& set) {
    // This block already contains the Guide objects themselves, so the loop adds only what each
    // one points to.
    uint64_t total = arrayBytes(set.guides);
    for (const Guide& guide : set.guides) total += guideHeapBytes(guide);
    return total;
}

uint64_t hashGuide(uint64_t h, const Guide& g) {
    h = hashCombine(h, g.id);
    // Widening through a signed type keeps a face of -1 distinct and gives the same bits whatever
    // the width of the field.
    h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(g.root.face)));
    h = hashCombine(h, floatBits(g.root.u));
    h = hashCombine(h, floatBits(g.root.v));
    for (const auto& [name, value] : g.attributes) {
        h = hashCombineString(h, name);
        h = hashCombine(h, floatBits(value));
    }
    for (const auto& [name, values] : g.pointAttributes) {
        h = hashCombineString(h, name);
        h = hashCombine(h, values.size());
        for (float value : values) h = hashCombine(h, floatBits(value));
    }
    h = hashCombine(h, g.points.size());
    for (const Vec3f& p : g.points) {
        h = hashCombine(h, floatBits(p.x));
        h = hashCombine(h, floatBits(p.y));
        h = hashCombine(h, floatBits(p.z));
    }
    // Tube data is mixed in only when the guide has a tube, so leftover values in a guide without
    // one do not affect the hash.
    if (g.hasTube) {
        h = hashCombine(h, floatBits(g.frameUp.x));
        h = hashCombine(h, floatBits(g.frameUp.y));
        h = hashCombine(h, floatBits(g.frameUp.z));
        h = g.tube.hash(h);
        h = hashCombine(h, g.tube.roll.size() + 0x7011);
        for (float r : g.tube.roll) h = hashCombine(h, floatBits(r));
    }
    // Level 0 adds nothing, so a guide at that level hashes as if the field did not exist.
    if (g.level != 0) h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(g.level) + 0xDE7));
    return h;
}

uint64_t guideSetHash(const GuideSet& set) {
    uint64_t h = hash64(set.guides.size());
    for (const Guide& g : set.guides) h = hashGuide(h, g);
    if (set.relatedGuides) {
        // The count is mixed in even when it is zero, so an empty list of related guides hashes
        // differently from having no list.
        h = hashCombine(h, set.relatedGuides->size() + 0x7B5);
        for (const Guide& g : *set.relatedGuides) h = hashGuide(h, g);
    }
    return h;
}

}  // namespace quorvane
