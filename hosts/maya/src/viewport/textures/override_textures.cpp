// The override's item textures in its update: the scalp map texture and the
// card maps before the build, the card item's textures after it.

#include "groom_subscene_override.h"

#include "groom_shape.h"
#include "item_catalogue.h"

#include <maya/MPlug.h>
#include <maya/MSubSceneContainer.h>

namespace quorvane::maya {

void GroomSubSceneOverride::updateItemTextures(DisplayInputs& inputs, DisplaySettings& settings) {
    const ScalpMapView& view = inputs.scalp_map;
    MHWRender::MTexture* scalpTexture = nullptr;
    if (!view.name.empty() && inputs.scalp) {
        // While a stroke paints the map shown, its painting preview is the source.
        const std::shared_ptr<const TexturePreview> painting = shape_ ? shape_->paintingPreview(view.name) : nullptr;
        if (view.kind == "texture") scalpTexture = scalpMapTexture_.textureFor(view, scalpMapPreviewOf(painting.get()));
    } else {
        scalpMapTexture_.release();
    }
    inputs.scalp_map_texture = scalpTexture != nullptr;
    inputs.scalp_map_texture_generation = scalpMapTexture_.uploads();

    // A failed load keeps what it had; only unwanted maps are released.
    if (settings.draw_cards && readBoolPlug(GroomShape::displayCardTextures)) {
        const std::string bake = MPlug(shapeObject_, GroomShape::cardMaps).asString().asChar();
        cardTexturesOn_ = cardMaps_.loadCardMaps(shapeObject_, bake);
    } else {
        cardMaps_.releaseCardMaps();
        cardTexturesOn_ = false;
    }
    settings.card_textures = cardTexturesOn_;
}

void GroomSubSceneOverride::bindCardItemTextures(MHWRender::MSubSceneContainer& container) {
    ItemState& cards = itemStates_[kCardsItem.asChar()];
    if (cardTexturesOn_ && cards.kind == 6) cardMaps_.bindCardTextures(cards);
    if (!cards.shader || cards.kind != 6) return;
    const float solid = cardTexturesOn_ ? 0.0f : 1.0f;
    cards.shader->setParameter("solid", solid);
    if (!cards.hairEffect) cards.shader->setParameter("coverageSolid", solid);
    MHWRender::MRenderItem* item = container.find(kCardsItem);
    if (item && item->excludedFromPostEffects() != cardTexturesOn_) item->setExcludedFromPostEffects(cardTexturesOn_);
}

}  // namespace quorvane::maya
