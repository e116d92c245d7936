/*
 * Uses the per-strand "_preview" channel to list, number or remove strands. A set without the
 * channel has nothing marked preview-only, and strands past the channel's end are treated as
 * unmarked. Input sets are never changed: stripping works on a copy.
 */
#include <quorvane/graph/preview_marks.h>

#include <quorvane/foundation/strand_set.h>

#include "foundation/threads/parallel_any.h"

namespace quorvane {

namespace {
// Null when the set has no such channel, which callers test before use.
const std::vector<float>* marksOf(const StrandSet& strands) { return strands.strandChannel("_preview"); }

// A block scanned without an early exit, which the compiler vectorises.
bool anyPreviewOnlyIn(const float* p, const float* end) {
    bool any = false;
    for (; p != end; ++p) any |= isPreviewOnly(*p);
    return any;
}

}  // namespace

bool anyPreviewOnly(const float* begin, const float* end) {
    // A million marks are scanned at every upload: in blocks on every core.
    return detail::anyBlockHolds(static_cast<std::size_t>(end - begin), 65536, [&](std::size_t from, std::size_t to) {
        return anyPreviewOnlyIn(begin + from, begin + to);
    });
}

// Returns ascending strand indices; without the channel, that is every strand.
std::vector<uint64_t> previewStrands(const StrandSet& strands) {
    const std::vector<float>* marks = marksOf(strands);
    std::vector<uint64_t> out;
    out.reserve(strands.strandCount());
    for (std::size_t i = 0; i < strands.strandCount(); ++i) {
        // A mark the channel does not reach counts as shown.
        if (!marks || i >= marks->size() || (*marks)[i] >= 0.5f) out.push_back(i);
    }
    return out;
}

bool hasPreviewOnly(const StrandSet& strands) {
    const std::vector<float>* marks = marksOf(strands);
    return marks && anyPreviewOnly(marks->data(), marks->data() + marks->size());
}

// Gives one entry per mark: -1 for a preview-only strand, and a running number for the others, so
// kept, preview, kept gives 0, -1, 1. The result is empty when nothing is preview-only.
std::vector<int> previewSelection(const StrandSet& strands) {
    const std::vector<float>* marks = marksOf(strands);
    if (!marks || !hasPreviewOnly(strands)) return {};
    std::vector<int> out(marks->size(), -1);
    int counter = 0;
    for (std::size_t i = 0; i < marks->size(); ++i) {
        if (!isPreviewOnly((*marks)[i])) out[i] = counter++;
    }
    return out;
}

std::shared_ptr<const StrandSet> stripPreview(const std::shared_ptr<const StrandSet>& strands) {
    // Nothing to strip, so the same pointer goes back without a copy.
    if (!strands || !marksOf(*strands)) return strands;
    std::shared_ptr<StrandSet> out;
    if (hasPreviewOnly(*strands)) {
        const std::vector<float>& marks = *marksOf(*strands);
        std::vector<std::size_t> kept;
        kept.reserve(strands->strandCount());
        for (std::size_t i = 0; i < strands->strandCount(); ++i) {
            if (i >= marks.size() || !isPreviewOnly(marks[i])) kept.push_back(i);
        }
        out = std::make_shared<StrandSet>(strands->subset(kept));
    } else {
        // No strand is dropped, but the channel still has to go, and the shared set is const.
        out = std::make_shared<StrandSet>(*strands);
    }
    out->removeStrandChannel("_preview");
    return out;
}

// Compares ids and positions by buffer address, not content, so equal data held in separate
// buffers gives false. Apart from identical pointers, the first set must carry the marks and the
// second must not.
bool samePreview(const std::shared_ptr<const StrandSet>& marked, const std::shared_ptr<const StrandSet>& candidate) {
    if (!marked || !candidate) return false;
    if (marked == candidate) return true;
    return marked->strandCount() == candidate->strandCount() && marked->pointCount() == candidate->pointCount() &&
           marked->ids().data() == candidate->ids().data() &&
           marked->positions().data() == candidate->positions().data() && marksOf(*marked) != nullptr &&
           marksOf(*candidate) == nullptr;
}

}  // namespace quorvane
