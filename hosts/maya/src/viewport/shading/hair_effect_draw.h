#pragma once

// The hair effect's draw callbacks (lights, density grid, card pass and the
// coverage lines' states around each draw) and its registry of instances.

#include "hair_groom_state.h"

#include <maya/MShaderManager.h>

#include <memory>

namespace quorvane::maya {

void hairPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                 MHWRender::MShaderInstance* shader);
void hairPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance* shader);
// Creates or clears the instance's registry entry: the groom state (weakly),
// whether it draws width as coverage and whether it is a card.
void registerHairShader(MHWRender::MShaderInstance* shader, const std::shared_ptr<HairGroomState>& groom,
                        bool coverage, bool card);
void forgetHairShader(MHWRender::MShaderInstance* shader);

}  // namespace quorvane::maya
