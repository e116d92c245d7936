#include "thread_settings.h"

#include <quorvane/foundation/parallel.h>

namespace quorvane::detail {

namespace {

// The chunks TBB's blocked_range makes, cut the same way (halves, the lower
// first, until a piece holds no more than `grain`), run in ascending order:
// a body sees the chunks a loop on one thread would hand it.
void runInOrder(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    if (end - begin <= grain) {
        fn(ctx, begin, end);
        return;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    runInOrder(begin, middle, grain, fn, ctx);
    runInOrder(middle, end, grain, fn, ctx);
}

}  // namespace

void runInForkedChild(std::size_t begin, std::size_t end, std::size_t grain, LoopFunction fn, const void* ctx) {
    if (begin >= end) return;
    // As a chunk on a worker would.
    enterEngineThread();
    runInOrder(begin, end, grain == 0 ? 1 : grain, fn, ctx);
}

}  // namespace quorvane::detail
