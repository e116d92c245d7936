#pragma once

// The render item names of the groom's drawing: the seventeen fed by display
// building, indexed by the display item's kind, and the ones other drawing
// stages own. The names key the item states, the timing report and the
// container's look-ups.

#include <maya/MString.h>

#include <array>
#include <cstdint>
#include <string>

namespace quorvane::maya {

constexpr int kDisplayItemKinds = 17;

// The display-fed names in kind order (0 is the dimmed strands).
const std::array<MString, kDisplayItemKinds>& displayItemNames();
const MString& displayItemRenderName(int kind);

extern const MString kStrandsDimItem;
extern const MString kStrandsItem;
extern const MString kStrandsColoredItem;
extern const MString kRibbonsItem;
extern const MString kCardsItem;
extern const MString kScalpMapItem;
extern const MString kCardWiresItem;
extern const MString kRibbonsThinItem;
extern const MString kStrandsLodBlendItem;
extern const MString kStrandsLodBlendOpaqueItem;
extern const MString kStrandsLodImpostorsItem;

// "quorvaneStrandsLod" and the slot number in decimal, no leading zeros.
MString strandsLodItemName(int slot);

// Maya's depth priority of a display layer (0 dormant wire, 1 dormant filled,
// 2 active wire, 3 selection; others dormant wire).
unsigned int depthPriorityOfLayer(int32_t layer);

}  // namespace quorvane::maya
