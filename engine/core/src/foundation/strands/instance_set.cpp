/*
 * Holds instances that refer to prototypes and materials by index into name lists, merges two such
 * sets and hashes their content. Because the indices mean something only within their own set,
 * append() first enters the other set's names through prototypeIndex() and materialIndex(), then
 * rewrites each copied instance through the resulting tables. contentHash() passes one running
 * value through the names, the hideStrands flag and hashInstance() for each instance. The queries
 * scan the instances for flags, and splitNameList() stands apart from the rest.
 */
#include <quorvane/foundation/instance_set.h>

#include <quorvane/foundation/hash.h>

namespace quorvane {

namespace {

// Linear search, with the name added at the end when it is not found. Indices handed out earlier
// stay valid as long as the list only grows; with duplicate names the first one wins.
template <typename Index>
Index indexOf(std::vector<std::string>& names, const std::string& name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<Index>(i);
    }
    names.push_back(name);
    return static_cast<Index>(names.size() - 1);
}

}  // namespace

uint32_t InstanceSet::prototypeIndex(const std::string& name) { return indexOf<uint32_t>(prototypes, name); }

int32_t InstanceSet::materialIndex(const std::string& name) { return indexOf<int32_t>(materials, name); }

// With own prototypes {a, b} and the other's {b, c} the table becomes {1, 2}, and c is added. An
// index past the other's list turns into prototype 0 or material -1; a negative material is copied
// as it stands.
void InstanceSet::append(const InstanceSet& other) {
    if (&other == this) {
        // Appending to itself: work from a snapshot, since the lists grow.
        const InstanceSet copy(other);
        // The copy is a different object, so this second call does not take the branch again.
        append(copy);
        return;
    }
    std::vector<uint32_t> prototypeRemap;
    prototypeRemap.reserve(other.prototypes.size());
    for (const std::string& name : other.prototypes) prototypeRemap.push_back(prototypeIndex(name));
    std::vector<int32_t> materialRemap;
    materialRemap.reserve(other.materials.size());
    for (const std::string& name : other.materials) materialRemap.push_back(materialIndex(name));

    hideStrands = hideStrands || other.hideStrands;

    instances.reserve(instances.size() + other.instances.size());
    for (const Instance& source : other.instances) {
        Instance copy = source;
        copy.prototype = source.prototype < prototypeRemap.size() ? prototypeRemap[source.prototype] : 0;
        if (source.material >= 0) {
            const std::size_t m = static_cast<std::size_t>(source.material);
            copy.material = m < materialRemap.size() ? materialRemap[m] : -1;
        }
        instances.push_back(copy);
    }
}

uint64_t InstanceSet::contentHash() const {
    uint64_t h = 0x98386D9F19AB7470ull;
    // The cast to signed char gives the same hash where plain char is unsigned: byte 0xE9 enters
    // as -23.
    for (const std::string& name : prototypes) {
        // Prototype bytes enter as signed chars, sign-extended; the length is not mixed in.
        for (const char c : name)
            h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c))));
    }
    for (const std::string& name : materials) h = hashCombineString(h, name);
    // Mixed in only when set, so a set without the flag and without content hashes to the bare
    // seed.
    if (hideStrands) h = hashCombine(h, 0x41DE);
    for (const Instance& instance : instances) h = hashInstance(h, instance);
    return h;
}

uint64_t hashInstance(uint64_t seed, const InstanceSet::Instance& i) {
    uint64_t h = seed;
    h = hashCombine(h, i.prototype);
    h = hashCombine(h, i.strand);
    h = hashCombine(h, i.id);
    // orient sits below the three switches in bits 8 to 10, so values under 256 do not run into
    // them: orient 2 with pinToRest gives 0x202.
    const uint64_t flags = static_cast<uint64_t>(i.orient) + (i.scaleByWidth ? 0x100u : 0u) +
                           (i.pinToRest ? 0x200u : 0u) + (i.fitStrand ? 0x400u : 0u);
    h = hashCombine(h, flags);
    for (const float f : {i.t, i.direction.x, i.direction.y, i.direction.z, i.spin, i.scale, i.offset, i.restDistance,
                          i.aspect, i.restLength}) {
        h = hashCombineFloat(h, f);
    }
    // Without deform the axis has no effect on the hash, so instances differing only there hash
    // alike.
    if (i.deform) h = hashCombine(h, 0xDEF0u + i.deformAxis);
    if (i.onSkin) {
        // Scale fields count only for scales.
        const uint64_t v = static_cast<uint64_t>(i.variant) + (static_cast<uint64_t>(i.preview) << 16) +
                           (i.conform ? (1ull << 24) : 0) + (i.aimRoot ? (1ull << 25) : 0) +
                           (i.followStrand ? (1ull << 26) : 0) +
                           (static_cast<uint64_t>(static_cast<uint32_t>(i.material)) << 32);
        // v holds variant from bit 0, preview from bit 16, three switches in bits 24 to 26 and
        // material in the upper half, where -1 becomes 0xFFFFFFFF.
        h = hashCombine(h, v);
        h = hashCombineFloat(h, i.lift);
        h = hashCombineFloat(h, i.tile);
        h = hashCombineFloat(h, i.stack);
    }
    return h;
}

bool InstanceSet::hasMeshedInstances() const {
    for (const Instance& i : instances) {
        if (i.onSkin || i.deform) return true;
    }
    return false;
}

bool InstanceSet::hasScales() const {
    for (const Instance& i : instances) {
        if (i.onSkin) return true;
    }
    return false;
}

// deform alone does not ask for the rest state, unlike in hasMeshedInstances().
bool InstanceSet::needsRest() const {
    for (const Instance& i : instances) {
        if (i.pinToRest || i.fitStrand || i.onSkin) return true;
    }
    return false;
}

// Commas count as blanks and runs of separators give no empty names: "a, b  c" yields a, b and c.
// A text with no name in it comes back whole as the single entry, so the result has at least one
// element.
std::vector<std::string> splitNameList(const std::string& text) {
    std::string spaced = text;
    for (char& c : spaced) {
        if (c == ',') c = ' ';
    }
    std::vector<std::string> names;
    std::string current;
    for (const char c : spaced) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) names.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // name is collected.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) names.push_back(std::move(current));
    if (names.empty()) names.push_back(text);
    return names;
}

}  // namespace quorvane
