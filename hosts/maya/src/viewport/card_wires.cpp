// The cards' outlines in Maya's wireframe colour, so a selected groom's
// cards show their quads; the card surfaces then draw only when shaded.

#include "groom_subscene_override.h"
#include "item_catalogue.h"

#include <maya/MSubSceneContainer.h>

namespace quorvane::maya {

// Keeps the item that draws the cards' outlines in step with the cards item. Outlines are rebuilt
// only when the cards were, and cardWireGeometry_ keeps them between calls, so the cards item and
// its state must be up to date before this runs. With outlines and an enabled cards item, the
// wires are drawn and the cards item gives up wireframe; otherwise the wires are emptied or
// hidden.
void GroomSubSceneOverride::updateCardWires(MHWRender::MSubSceneContainer& container, bool cardsRebuilt,
                                            const std::shared_ptr<const DisplayGeometry>& cardGeometry) {
    using MHWRender::MGeometry;
    if (cardsRebuilt) {
        cardWireGeometry_ = cardGeometry && !cardGeometry->empty()
                                ? std::make_shared<const DisplayGeometry>(cardWireframe(*cardGeometry))
                                : std::make_shared<const DisplayGeometry>();
    }
    const auto cards = itemStates_.find(kCardsItem.asChar());
    MHWRender::MRenderItem* cardsItem = container.find(kCardsItem);
    const bool cardsEnabled = cards != itemStates_.end() && cards->second.enabled;
    const bool haveWires = cardWireGeometry_ && !cardWireGeometry_->empty();
    if (haveWires && cardsItem && cardsEnabled) {
        cardWiresShown_ = true;
        cardWireColor_ = shapeWireframeColor();
        const auto wires = itemStates_.find(kCardWiresItem.asChar());
        // A hidden item fails the enabled test and takes the full update, as rebuilt cards do;
        // otherwise only the colour can differ.
        if (!cardsRebuilt && container.find(kCardWiresItem) && wires != itemStates_.end() && wires->second.enabled) {
            restyleItem(container, kCardWiresItem, cardWireColor_.data(), 1.0f);
        } else {
            updateItem(container, kCardWiresItem, cardWireColor_.data(), MHWRender::MRenderItem::sDormantWireDepthPriority,
                       cardWireGeometry_, 1.0f, nullptr);
        }
        if (MHWRender::MRenderItem* wiresItem = container.find(kCardWiresItem)) {
            wiresItem->setDrawMode(MGeometry::kWireframe);
            wiresItem->enable(true);
        }
        cardsItem->setDrawMode(static_cast<MGeometry::DrawMode>(MGeometry::kShaded | MGeometry::kTextured));
        return;
    }
    cardWiresShown_ = false;
    // Without outlines the item gets null geometry; with them it is only hidden, and the outlines
    // stay for when the cards are enabled again.
    if (!haveWires) {
        const float zero[4] = {0, 0, 0, 0};
        updateItem(container, kCardWiresItem, zero, 0, nullptr, 1.0f, nullptr);
    } else if (container.find(kCardWiresItem)) {
        hideItem(container, kCardWiresItem);
    }
}

}  // namespace quorvane::maya
