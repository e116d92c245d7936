/*
 * Supplies the strings that identify the viewport's render items and turns display layers into
 * Maya depth priorities. The named constants and the kind-indexed table spell out shared names
 * such as quorvaneStrands separately, so a rename has to change both, or a look-up by constant and
 * one by kind no longer meet.
 */
#include "item_catalogue.h"

#include <maya/MHWGeometry.h>

namespace quorvane::maya {

const MString kStrandsDimItem("quorvaneStrandsDim");
const MString kStrandsItem("quorvaneStrands");
const MString kStrandsColoredItem("quorvaneStrandsColored");
const MString kRibbonsItem("quorvaneRibbons");
const MString kCardsItem("quorvaneCards");
const MString kScalpMapItem("quorvaneScalpMap");
const MString kCardWiresItem("quorvaneCardWires");
const MString kRibbonsThinItem("quorvaneRibbonsThin");
const MString kStrandsLodBlendItem("quorvaneStrandsLodBlend");
const MString kStrandsLodBlendOpaqueItem("quorvaneStrandsLodBlendOpaque");
const MString kStrandsLodImpostorsItem("quorvaneStrandsLodImpostors");

const std::array<MString, kDisplayItemKinds>& displayItemNames() {
    // Built on the first call, so static initialisers in other files can use it whatever their
    // order. The position in the list is the kind: inserting a name in the middle shifts the kinds
    // after it.
    static const std::array<MString, kDisplayItemKinds> names = {
        MString("quorvaneStrandsDim"),      MString("quorvaneStrands"),
        MString("quorvaneStrandsColored"),  MString("quorvaneRibbons"),
        MString("quorvaneInstances"),       MString("quorvaneInstanceMeshes"),
        MString("quorvaneScales"),          MString("quorvaneGuides"),
        MString("quorvaneTubes"),           MString("quorvaneSelectedGuides"),
        MString("quorvaneSoftSelectedGuides"), MString("quorvaneParts"),
        MString("quorvaneFlowArrows"),      MString("quorvaneFlowField"),
        MString("quorvaneCards"),           MString("quorvaneScalpMap"),
        MString("quorvaneStrandMesh")};
    return names;
}

// at() checks the range: kind 17 throws std::out_of_range, and -1 does too because the cast turns
// it into a huge index.
const MString& displayItemRenderName(int kind) { return displayItemNames().at(static_cast<size_t>(kind)); }

MString strandsLodItemName(int slot) { return MString(("quorvaneStrandsLod" + std::to_string(slot)).c_str()); }

unsigned int depthPriorityOfLayer(int32_t layer) {
    using MHWRender::MRenderItem;
    switch (layer) {
        case 1: return MRenderItem::sDormantFilledDepthPriority;
        case 2: return MRenderItem::sActiveWireDepthPriority;
        case 3: return MRenderItem::sSelectionDepthPriority;
        default: return MRenderItem::sDormantWireDepthPriority;
    }
}

}  // namespace quorvane::maya
