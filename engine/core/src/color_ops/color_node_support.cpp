/*
 * Finds the colour a strand set already has and prepares the arrays into which a colour node
 * writes its own. The reader settles once, in its constructor, which sources are usable, so that
 * lookups per point stay cheap. The preparation checks memory before it takes any array, then
 * fills the output's channels from a previous result or with defaults and hands back raw pointers.
 */
#include "color_node_support.h"

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/vec.h>
#include <quorvane/graph/graph_error.h>

#include <string>

namespace quorvane {
namespace color_ops {

// Keeps pointers into the channels of `strands`, so that set has to outlive the reader and keep
// its channels in place.
BaseColorReader::BaseColorReader(const StrandSet& strands) {
    const std::size_t n = strands.strandCount(), points = strands.pointCount();
    const char* names[3] = {"colorR", "colorG", "colorB"};
    bool strandOk = true, pointOk = true;
    for (int c = 0; c < 3; ++c) {
        strand_[c] = strands.strandChannel(names[c]);
        point_[c] = strands.pointChannel(names[c]);
        strandOk = strandOk && strand_[c] && strand_[c]->size() == n;
        pointOk = pointOk && point_[c] && point_[c]->size() == points;
    }
    // Colour is all three channels or none. Clearing the first pointer is enough, because the
    // lookups test only that one before they read all three.
    if (!strandOk) strand_[0] = nullptr;
    if (!pointOk) point_[0] = nullptr;
    melanin_ = strands.strandChannel("melanin");
    // A channel of the wrong length counts as absent, which keeps the unchecked indexing by strand
    // within bounds.
    if (melanin_ && melanin_->size() != n) melanin_ = nullptr;
    redness_ = strands.strandChannel("melaninRedness");
    if (redness_ && redness_->size() != n) redness_ = nullptr;
}

ColorChannels prepareColorChannels(StrandSet& out, const StrandSet& input, const StrandSet* previous,
                                   bool withStrandChannels, const char* step) {
    // Each colour channel it writes is an array of its own, three a point
    // and, with the strands' own, three a strand.
    uint64_t bytes = sizeProduct(3, heapBlockBytes(sizeProduct(input.pointCount(), sizeof(float))));
    // For 1000 points and 100 strands the arrays hold 3 * 4000 and 3 * 400 bytes, before
    // heapBlockBytes is applied to each.
    if (withStrandChannels)
        bytes = sizeSum(bytes, sizeProduct(3, heapBlockBytes(sizeProduct(input.strandCount(), sizeof(float)))));
    const std::string refusal = stepMemoryRefusal(std::string(step) + ": the colour channels of " +
                                                      std::to_string(input.pointCount()) + " points",
                                                  bytes);
    if (!refusal.empty()) throw GraphError(refusal);
    ColorChannels channels;
    const Vec3f base = defaultHairColor();
    const float defaults[3] = {base.x, base.y, base.z};
    const char* names[3] = {"colorR", "colorG", "colorB"};
    for (int c = 0; c < 3; ++c) {
        if (previous) {
            // Copying the previous values is what lets an incremental run write only the listed
            // strands and leave the rest as they were.
            std::vector<float>* p = out.copyPointChannelFrom(names[c], *previous);
            channels.point[c] = p ? p->data() : nullptr;
            if (withStrandChannels) {
                std::vector<float>* s = out.copyStrandChannelFrom(names[c], *previous);
                channels.strand[c] = s ? s->data() : nullptr;
            }
        } else {
            channels.point[c] = out.addPointChannel(names[c], defaults[c]).data();
            if (withStrandChannels) {
                // The strand channels of the input are kept when they have full length; a missing
                // or misfit one is replaced by the default colour.
                const std::vector<float>* own = input.strandChannel(names[c]);
                channels.strand[c] = own && own->size() == input.strandCount()
                                         ? out.mutableStrandChannel(names[c])->data()
                                         : out.addStrandChannel(names[c], defaults[c]).data();
            }
        }
        // One missing array marks the whole set incomplete, and the caller must then not write
        // through any of these pointers.
        if (!channels.point[c] || (withStrandChannels && !channels.strand[c])) channels.complete = false;
    }
    return channels;
}

}  // namespace color_ops
}  // namespace quorvane
