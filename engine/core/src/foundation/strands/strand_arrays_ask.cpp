/*
 * Adds up the heap bytes that the arrays of a strand set would take at the given strand and point
 * counts. The example set supplies no counts for the result, just which optional arrays and how
 * many channels to include. Every array goes through heapBlockBytes as a block of its own before
 * it joins the total.
 */
#include <quorvane/foundation/strand_arrays_ask.h>

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/vec.h>

namespace quorvane {

uint64_t strandArraysBytes(const StrandSet& like, uint64_t strands, uint64_t points, uint64_t addedStrandChannels,
                           uint64_t addedPointChannels) {
    const auto block = [](uint64_t count, uint64_t bytes) { return heapBlockBytes(sizeProduct(count, bytes)); };
    // Offsets hold one entry more than there are strands: 3 strands give 3 and 4 values here.
    uint64_t total = sizeSum(block(strands, sizeof(uint64_t)), block(sizeSum(strands, 1), sizeof(uint64_t)));
    if (!like.roots().empty()) total = sizeSum(total, block(strands, sizeof(StrandRoot)));
    total = sizeSum(total, block(points, sizeof(Vec3f)));
    if (!like.widths().empty()) {
        // An example with as many strands as points counts as per point.
        const bool perPoint = like.widths().size() == like.pointCount();
        total = sizeSum(total, block(perPoint ? points : strands, sizeof(float)));
    }
    const uint64_t strandChannels = sizeSum(like.strandChannelNames().size(), addedStrandChannels);
    const uint64_t pointChannels = sizeSum(like.pointChannelNames().size(), addedPointChannels);
    total = sizeSum(total, sizeProduct(strandChannels, block(strands, sizeof(float))));
    return sizeSum(total, sizeProduct(pointChannels, block(points, sizeof(float))));
}

}  // namespace quorvane
