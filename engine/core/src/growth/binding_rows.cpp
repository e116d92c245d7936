/*
 * Reads and rebuilds the chunked form of a Binding, where strand s lives in chunk s /
 * bindingChunkSize() at position s % bindingChunkSize(). Within a chunk, rowStart delimits each
 * strand's rows of guide and weight, and turns are sparse, with turnRows naming the rows that have
 * one. flattenBindingRows copies a range of strands into plain arrays, while restrictState builds
 * a new chunked binding for selected strands. Both treat a strand that its chunk does not cover as
 * having no rows.
 */
#include <quorvane/growth/guide_binding.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

// The pointers are borrowed and stay valid while the binding holds its chunks. A null chunk keeps
// its place as a null pointer, so the index still gives the chunk number.
std::vector<const BindingChunk*> bindingChunks(const Binding* binding) {
    std::vector<const BindingChunk*> out;
    if (!binding) return out;
    out.reserve(binding->chunks.size());
    for (const auto& chunk : binding->chunks) out.push_back(chunk.get());
    return out;
}

std::vector<const BindingChunk*> bindingChunks(const std::shared_ptr<const Binding>& binding) {
    return bindingChunks(binding.get());
}

// Works in two passes: row counts are summed in order to fix where each strand's rows begin, then
// the strands are filled in parallel. The range is cut at strandCount, so with 300 strands, first
// 295 and count 10 give 5. A null binding or a first past the end leaves rowStart as a single 0
// and the other arrays empty.
void flattenBindingRows(const Binding* binding, std::size_t first, std::size_t count, BindingRows& rows) {
    std::size_t n = 0;
    if (binding && first < binding->strandCount) n = std::min<std::size_t>(binding->strandCount - first, count);
    const std::size_t size = bindingChunkSize();
    rows.rowStart.assign(n + 1, 0);
    rows.nearestSq.assign(n, 0.0f);
    rows.bound.assign(n, 0);
    // Called from the loops over n alone, and n is 0 for a null binding, so the dereference is
    // reached with a binding present.
    auto chunkOf = [&](std::size_t s) -> const BindingChunk* {
        const std::size_t c = s / size;
        return c < binding->chunks.size() ? binding->chunks[c].get() : nullptr;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t s = first + i;
        const BindingChunk* chunk = chunkOf(s);
        const std::size_t local = s % size;
        uint32_t rowsOf = 0;
        if (chunk && local + 1 < chunk->rowStart.size()) rowsOf = chunk->rowStart[local + 1] - chunk->rowStart[local];
        rows.rowStart[i + 1] = rows.rowStart[i] + rowsOf;
    }
    const std::size_t total = rows.rowStart[n];
    rows.guides.assign(total, 0);
    rows.weights.assign(total, 0);
    rows.turns.assign(total, 0.0f);
    // Each strand writes between its own rowStart entries, and these ranges do not overlap. The
    // defaults assigned above remain wherever a chunk has no value.
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = first + i;
            const BindingChunk* chunk = chunkOf(s);
            if (!chunk) return;
            const std::size_t local = s % size;
            if (local < chunk->nearestSq.size()) rows.nearestSq[i] = chunk->nearestSq[local];
            // Any nonzero flag becomes 1 in the flat form.
            if (local < chunk->bound.size()) rows.bound[i] = chunk->bound[local] != 0 ? 1 : 0;
            if (local + 1 >= chunk->rowStart.size()) return;
            const uint32_t begin = chunk->rowStart[local];
            const uint32_t end = chunk->rowStart[local + 1];
            uint32_t out = rows.rowStart[i];
            for (uint32_t r = begin; r < end; ++r, ++out) {
                rows.guides[out] = chunk->wideGuides ? chunk->guides32[r] : chunk->guides16[r];
                rows.weights[out] = chunk->weights[r];
            }
            // turnRows holds row numbers within the chunk, in ascending order as the search
            // requires. For a strand whose rows are 3 to 5, a turn on row 4 lands at offset 1 from
            // the strand's first flat row.
            auto it = std::lower_bound(chunk->turnRows.begin(), chunk->turnRows.end(), begin);
            for (; it != chunk->turnRows.end() && *it < end; ++it) {
                const std::size_t k = static_cast<std::size_t>(it - chunk->turnRows.begin());
                if (k < chunk->turns.size()) rows.turns[rows.rowStart[i] + (*it - begin)] = chunk->turns[k];
            }
        },
        4096);
}

// Strand k of the result is strand selection[k] of the source, so the selection sets the order and
// may repeat a strand. The given state is not changed. Without a source binding, the result still
// gets a binding, in which each strand has no rows.
std::shared_ptr<const InterpolateState> restrictState(const InterpolateState& state,
                                                      const std::vector<uint32_t>& selection) {
    const std::size_t m = selection.size();
    const std::size_t size = bindingChunkSize();
    auto sub = std::make_shared<Binding>();
    const Binding* source = state.binding.get();
    if (source) {
        sub->key = source->key;
        sub->guidePositions = source->guidePositions;
        sub->guideReach = source->guideReach;
        sub->guideWeights = source->guideWeights;
    }
    sub->strandCount = m;
    // Rounds up to whole chunks: with 256 strands to a chunk, 300 selected strands need (300 +
    // 255) / 256 = 2.
    sub->chunks.resize((m + size - 1) / size);
    parallelRange(
        0, sub->chunks.size(),
        [&](std::size_t c) {
            auto chunk = std::make_shared<BindingChunk>();
            // Rows may come from source chunks of either guide width, so the new chunk uses the
            // 32-bit form for all of them.
            chunk->wideGuides = true;
            chunk->rowStart.push_back(0);
            const std::size_t end = std::min(m, (c + 1) * size);
            // Kept per thread to reuse its memory; the assign below clears it for each strand.
            thread_local std::vector<float> scratch;
            for (std::size_t k = c * size; k < end; ++k) {
                const std::size_t i = selection[k];
                const BindingChunk* src = source && i < source->strandCount && i / size < source->chunks.size()
                                              ? source->chunks[i / size].get()
                                              : nullptr;
                const std::size_t local = i % size;
                if (!src || local + 1 >= src->rowStart.size()) {
                    // A strand the source does not bind keeps an empty row range.
                    chunk->rowStart.push_back(chunk->rowStart.back());
                    chunk->nearestSq.push_back(0.0f);
                    chunk->bound.push_back(0);
                    continue;
                }
                const uint32_t b = src->rowStart[local], e = src->rowStart[local + 1];
                const uint32_t first = static_cast<uint32_t>(chunk->weights.size());
                for (uint32_t r = b; r < e; ++r) {
                    chunk->guides32.push_back(src->wideGuides ? src->guides32[r] : src->guides16[r]);
                    chunk->weights.push_back(src->weights[r]);
                }
                // Turns are spread out to one per row, then gathered again under the new row
                // numbers. Zeros are dropped, since a missing turn reads as 0, and NaN is kept.
                // Rows are visited in ascending order, which keeps turnRows sorted for the binary
                // searches.
                scratch.assign(e - b, 0.0f);
                for (auto t = std::lower_bound(src->turnRows.begin(), src->turnRows.end(), b);
                     t != src->turnRows.end() && *t < e; ++t)
                    scratch[*t - b] = src->turns[static_cast<std::size_t>(t - src->turnRows.begin())];
                for (uint32_t r = 0; r < e - b; ++r)
                    if (scratch[r] != 0.0f || std::isnan(scratch[r])) {
                        chunk->turnRows.push_back(first + r);
                        chunk->turns.push_back(scratch[r]);
                    }
                chunk->rowStart.push_back(static_cast<uint32_t>(chunk->weights.size()));
                chunk->nearestSq.push_back(local < src->nearestSq.size() ? src->nearestSq[local] : 0.0f);
                chunk->bound.push_back(local < src->bound.size() && src->bound[local] ? 1 : 0);
            }
            sub->chunks[c] = std::move(chunk);
        },
        1);
    // Copies the other fields of the state, then replaces the two that depend on the selection.
    auto restricted = std::make_shared<InterpolateState>(state);
    restricted->binding = std::move(sub);
    restricted->strandCount = m;
    return restricted;
}

// Counts the elements in the chunks' arrays, not their spare capacity. The per-guide data held by
// the binding itself is not included.
std::size_t bindingByteSize(const std::shared_ptr<const Binding>& binding) {
    if (!binding) return 0;
    std::size_t bytes = 0;
    for (const auto& chunk : binding->chunks) {
        if (!chunk) continue;
        bytes += chunk->rowStart.size() * sizeof(uint32_t) + chunk->guides16.size() * sizeof(uint16_t) +
                 chunk->guides32.size() * sizeof(uint32_t) + chunk->weights.size() * sizeof(uint16_t) +
                 chunk->turnRows.size() * sizeof(uint32_t) + chunk->turns.size() * sizeof(float) +
                 chunk->nearestSq.size() * sizeof(float) + chunk->bound.size();
    }
    return bytes;
}

void flattenAllBindingRows(const std::shared_ptr<const Binding>& binding, BindingRows& rows) {
    flattenBindingRows(binding.get(), 0, binding ? static_cast<std::size_t>(binding->strandCount) : 0, rows);
}

}  // namespace quorvane
