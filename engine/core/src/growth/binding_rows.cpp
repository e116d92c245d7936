#include <quorvane/interpolate_binding.h>
#include <quorvane/parallel.h>

#include <algorithm>

namespace quorvane {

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

void flattenBindingRows(const Binding* binding, std::size_t first, std::size_t count, BindingRows& rows) {
    std::size_t n = 0;
    if (binding && first < binding->strandCount) n = std::min<std::size_t>(binding->strandCount - first, count);
    const std::size_t size = bindingChunkSize();
    rows.rowStart.assign(n + 1, 0);
    rows.nearestSq.assign(n, 0.0f);
    rows.bound.assign(n, 0);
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
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t s = first + i;
            const BindingChunk* chunk = chunkOf(s);
            if (!chunk) return;
            const std::size_t local = s % size;
            if (local < chunk->nearestSq.size()) rows.nearestSq[i] = chunk->nearestSq[local];
            if (local < chunk->bound.size()) rows.bound[i] = chunk->bound[local] != 0 ? 1 : 0;
            if (local + 1 >= chunk->rowStart.size()) return;
            const uint32_t begin = chunk->rowStart[local];
            const uint32_t end = chunk->rowStart[local + 1];
            uint32_t out = rows.rowStart[i];
            for (uint32_t r = begin; r < end; ++r, ++out) {
                rows.guides[out] = chunk->wideGuides ? chunk->guides32[r] : chunk->guides16[r];
                rows.weights[out] = chunk->weights[r];
            }
            auto it = std::lower_bound(chunk->turnRows.begin(), chunk->turnRows.end(), begin);
            for (; it != chunk->turnRows.end() && *it < end; ++it) {
                const std::size_t k = static_cast<std::size_t>(it - chunk->turnRows.begin());
                if (k < chunk->turns.size()) rows.turns[rows.rowStart[i] + (*it - begin)] = chunk->turns[k];
            }
        },
        4096);
}

}  // namespace quorvane
