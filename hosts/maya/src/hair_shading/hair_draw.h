#pragma once

// The hair effect's draw callbacks: the lights of each colour-pass draw,
// written to the instance only when they changed, and the statistics the
// statistics command reports for -hairShading.

#include "viewport_lights.h"

#include <atomic>
#include <string>

namespace MHWRender {
class MDrawContext;
class MRenderItemList;
class MShaderInstance;
}  // namespace MHWRender

namespace quorvane::maya {

struct HairShadingStats {
    LightSet last;
    uint64_t draws = 0;
    uint64_t lightUpdates = 0;
    uint64_t ignoredLights = 0;
    // The last light linking computation: objects, ignore entries, link
    // entries, default light set members, ignored lights.
    uint64_t linking[5] = {0, 0, 0, 0, 0};
};
HairShadingStats& hairShadingStats();
// Draws of hair instances missing from the registry.
std::atomic<uint64_t>& hairDrawsUnknown();

// The render states the strand coverage and the card pass change around a
// draw belong to the shader selection; it points these at its own work.
struct HairDrawHooks {
    void (*coveragePreDraw)(MHWRender::MDrawContext&, const MHWRender::MRenderItemList&) = nullptr;
    void (*coveragePostDraw)(MHWRender::MDrawContext&, const MHWRender::MRenderItemList&) = nullptr;
    void (*cardPreDraw)(MHWRender::MDrawContext&, MHWRender::MShaderInstance*) = nullptr;
    bool (*isColorPass)(const MHWRender::MDrawContext&) = nullptr;
};
HairDrawHooks& hairDrawHooks();

void hairPreDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                 MHWRender::MShaderInstance* instance);
void hairPostDraw(MHWRender::MDrawContext& context, const MHWRender::MRenderItemList& items,
                  MHWRender::MShaderInstance* instance);

// The hair shading report (JSON).
std::string hairShadingReport();

}  // namespace quorvane::maya
