/*
 * Folds a strand set's contents into one 64-bit value, and checks that its parallel arrays agree
 * in length. Hashing indexes ids, roots and offsets by strand without looking at their sizes, so
 * it relies on the layout that validation tests. Neither changes the set.
 */
#include <quorvane/foundation/strand_set.h>

#include <quorvane/foundation/hash.h>

namespace quorvane {

uint64_t StrandSet::contentHash() const {
    const std::size_t n = strandCount();
    const std::vector<uint64_t>& idValues = ids_.get();
    const std::vector<uint64_t>& offsetValues = offsets_.get();
    const std::vector<StrandRoot>& rootValues = roots_.get();
    uint64_t h = hash64(n);
    for (std::size_t i = 0; i < n; ++i) {
        const StrandRoot& root = rootValues[i];
        h = hashCombine(h, idValues[i]);
        // The end of each strand enters, so the split into strands counts: lengths 1, 2 hash 1, 3
        // while 2, 1 hash 2, 3.
        h = hashCombine(h, offsetValues[i + 1]);
        // A negative face enters sign-extended: -1 as 2^64 - 1.
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(root.face)));
        h = hashCombineFloat(h, root.u);
        h = hashCombineFloat(h, root.v);
    }
    for (const Vec3f& p : positions_.get()) {
        h = hashCombineFloat(h, p.x);
        h = hashCombineFloat(h, p.y);
        h = hashCombineFloat(h, p.z);
    }
    for (const float w : widths_.get()) h = hashCombineFloat(h, w);
    for (const ChannelMap* map : {&strandChannels_, &pointChannels_}) {
        // Names and values enter, default values do not.
        for (const auto& entry : *map) {
            h = hashCombineBytes(h, entry.first);
            for (const float value : entry.second.values.get()) h = hashCombineFloat(h, value);
        }
    }
    // Card and feather layers are left out of the hash.
    if (instances_) h = hashCombine(h, instances_->contentHash());
    return h;
}

bool StrandSet::validate(std::string* message) const {
    auto fail = [message](std::string text) {
        if (message) *message = std::move(text);
        return false;
    };
    const std::size_t n = strandCount();
    const std::size_t m = pointCount();
    const std::vector<uint64_t>& o = offsets_.get();
    // Has to come first: with n + 1 entries, o[0] and o[n] below exist even when n is 0.
    if (o.size() != n + 1) return fail("offsets size must be strandCount + 1");
    if (roots_.get().size() != n) return fail("roots size must equal strandCount");
    if (o[0] != 0) return fail("offsets must start at 0");
    if (o[n] != m) return fail("last offset must equal pointCount");
    for (std::size_t i = 1; i <= n; ++i) {
        // Equal neighbours pass, as a strand may have no points.
        if (o[i] < o[i - 1]) return fail("offsets must be non-decreasing");
    }
    if (widths_.get().size() != m) return fail("widths size must equal pointCount");
    for (const auto& entry : strandChannels_) {
        if (entry.second.values.get().size() != n) return fail("strand channel '" + entry.first + "' has wrong size");
    }
    for (const auto& entry : pointChannels_) {
        if (entry.second.values.get().size() != m) return fail("point channel '" + entry.first + "' has wrong size");
    }
    return true;
}

}  // namespace quorvane
