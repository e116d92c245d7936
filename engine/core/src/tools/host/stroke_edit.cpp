/*
 * Names the kinds of stroke edit and tells how much data an edit carries and whether it would
 * change anything.
 */
#include <quorvane/tools/stroke_edit.h>

namespace quorvane {

const char* strokeEditKindName(int32_t kind) {
    static const char* const kNames[StrokeEdit::kKindCount] = {"guideData", "partData",  "flowData", "correctiveData",
                                                               "scalpMaps", "shotLayer", "graph",    "sculptData"};
    if (kind < 0 || kind >= StrokeEdit::kKindCount) return "";
    return kNames[kind];
}

// Text sizes count whatever their flags say; tile indices and values count four bytes each.
uint64_t StrokeEdit::bytes() const {
    uint64_t total = 0;
    for (const Text& text : texts) total += text.after.size() + text.before.size();
    total += 4u * (textureTiles.tiles.size() + textureTiles.before.size() + textureTiles.after.size());
    return total;
}

bool StrokeEdit::empty() const {
    // The flag decides, so setting a text to empty is still a change.
    for (const Text& text : texts)
        if (text.hasAfter) return false;
    return textureMap.empty();
}

}  // namespace quorvane
