/*
 * Overwrites chosen strands of one set in place: strand i of `changed` replaces strand indices[i]
 * of `target`. The whole request is checked before the first write, then positions and widths are
 * copied, then the channels both sets have. Each channel is compared first and opened for writing
 * only when a value differs. Strand and point counts stay the same, so the offsets used for the
 * copies hold throughout.
 */
#include <quorvane/look/look_stage_run.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane {

void writeStrandsAt(StrandSet& target, const StrandSet& changed, const std::vector<uint32_t>& indices) {
    // An empty list is accepted whatever `changed` holds, since the count check comes after it.
    if (indices.empty()) return;
    if (indices.size() != changed.strandCount())
        throw std::invalid_argument("writeStrandsAt: " + std::to_string(indices.size()) + " indices for " +
                                    std::to_string(changed.strandCount()) + " changed strands");
    // Every check first: a bad index or layout writes nothing.
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] >= target.strandCount())
            throw std::invalid_argument("writeStrandsAt: strand " + std::to_string(indices[i]) +
                                        " is past the target's " + std::to_string(target.strandCount()));
        // Equal point counts let a strand be copied over its old range without moving its
        // neighbours.
        if (target.strandPointCount(indices[i]) != changed.strandPointCount(i))
            throw std::invalid_argument("writeStrandsAt: strand " + std::to_string(indices[i]) + " has " +
                                        std::to_string(target.strandPointCount(indices[i])) + " points, its new one " +
                                        std::to_string(changed.strandPointCount(i)));
    }
    const std::size_t n = indices.size();
    // n is at least 1 here, so the grain is never zero: 40 strands give 40, 1000 give 128.
    const std::size_t grain = n > 128 ? 128 : n;
    target.invalidateCaches();
    // Widths are copied only when both sets have one per point; otherwise the target's stay as
    // they are.
    const bool widths =
        target.widths().size() == target.pointCount() && changed.widths().size() == changed.pointCount();
    // The writable pointers are taken once, before the parallel loop, so its iterations call no
    // mutable accessor.
    std::vector<Vec3f>& positions = target.mutablePositions();
    float* targetWidths = widths ? target.mutableWidths().data() : nullptr;
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t c = target.strandBegin(indices[i]);
            const std::size_t d = changed.strandBegin(i);
            const std::size_t count = changed.strandPointCount(i);
            if (count == 0) return;
            std::memcpy(positions.data() + c, changed.positions().data() + d, count * sizeof(Vec3f));
            if (targetWidths) std::memcpy(targetWidths + c, changed.widths().data() + d, count * sizeof(float));
        },
        grain);

    for (const std::string& name : changed.strandChannelNames()) {
        const std::vector<float>* from = changed.strandChannel(name);
        const std::vector<float>* to = target.strandChannel(name);
        // A channel the target lacks is skipped, not created.
        if (!from || !to) continue;
        bool same = true;
        for (std::size_t i = 0; i < n && same; ++i) {
            // A value past the end of a short channel compares as 0; the write loop below skips
            // it.
            const float a = i < from->size() ? (*from)[i] : 0.0f;
            const float b = indices[i] < to->size() ? (*to)[indices[i]] : 0.0f;
            // Bits are compared, so 0.0 and -0.0 differ, while a NaN matches one of the same bits.
            same = std::memcmp(&a, &b, sizeof(float)) == 0;
        }
        if (same) continue;
        std::vector<float>& values = *target.mutableStrandChannel(name);
        for (std::size_t i = 0; i < n; ++i)
            if (i < from->size() && indices[i] < values.size()) values[indices[i]] = (*from)[i];
    }
    for (const std::string& name : changed.pointChannelNames()) {
        const std::vector<float>* from = changed.pointChannel(name);
        const std::vector<float>* to = target.pointChannel(name);
        if (!from || !to || from->size() != changed.pointCount() || to->size() != target.pointCount()) continue;
        // Several iterations may set the flag at once, so it is atomic; relaxed order is enough
        // because it guards no other data.
        std::atomic<bool> differs{false};
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const std::size_t count = changed.strandPointCount(i);
                if (count && std::memcmp(from->data() + changed.strandBegin(i),
                                         to->data() + target.strandBegin(indices[i]), count * sizeof(float)) != 0)
                    differs.store(true, std::memory_order_relaxed);
            },
            grain);
        if (!differs.load()) continue;
        float* values = target.mutablePointChannel(name)->data();
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const std::size_t count = changed.strandPointCount(i);
                if (count)
                    std::memcpy(values + target.strandBegin(indices[i]), from->data() + changed.strandBegin(i),
                                count * sizeof(float));
            },
            grain);
    }
}

}  // namespace quorvane
