#pragma once

// An order of a dispatch's strands by the cells their roots lie in, for
// per-strand kernels that read what lies around a strand (guide rows, a
// clearance field's cells): on a coarse scalp a triangle's strands are
// placed in random order, so neighbours in index order lie anywhere on it
// and each strand reads another place's data. Which thread runs a strand
// never changes what it writes.

#include <quorvane/look/look_kernel.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <vector>

namespace quorvane::gpu {

class StrandCellOrder {
public:
    // Fewer strands than this keep their own order: their data stays in cache.
    static constexpr uint32_t kFewestStrands = 1u << 14;

    // The strands of a's block ordered by their roots' cells (a Morton order
    // of cubes 1/256 of the roots' widest extent), equal cells in index
    // order; null where the block has too few strands, or where fewer than
    // three in four of them lie in another cell than the strand before them.
    // Valid until the next call.
    const uint32_t* orderFor(const KernelArgs& a);
    // What its arrays hold between calls.
    uint64_t heldBytes() const {
        return roots_.capacity() * sizeof(Vec3f) + (keyed_.capacity() + pass_.capacity()) * sizeof(uint64_t) +
               (order_.capacity() + counts_.capacity()) * sizeof(uint32_t);
    }

private:
    std::vector<Vec3f> roots_;
    std::vector<uint64_t> keyed_, pass_;  // cell key above, strand below
    std::vector<uint32_t> order_;
    std::vector<uint32_t> counts_;  // per block, per digit
};

}  // namespace quorvane::gpu
