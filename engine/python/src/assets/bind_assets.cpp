/*
 * Fills one Python module by passing it to each binding function in turn, from item views to scene
 * writers.
 */
#include "asset_units.h"
#include "card_mesh_binding.h"
#include "flow_set_binding.h"
#include "groom_file_binding.h"
#include "guides/hierarchy_binding.h"
#include "module_body.h"
#include "part_set_binding.h"

namespace quorvane::py_bind {

void bindAssets(pybind11::module_& module) {
    bindItemViews(module);
    bindPartSet(module);
    bindFlowSet(module);
    bindFlowAndPartBrushes(module);
    bindGroomFile(module);
    bindTimePathFunctions(module);
    bindLod(module);
    bindCardMesh(module);
    bindMapNameFunctions(module);
    bindPtexError(module);
    bindPtexFunctions(module);
    bindCardBakeFileFunctions(module);
    // Registers CardBakeSettings before write_card_maps is defined, since pybind11 writes a
    // signature's type names at definition.
    bindCardTextureBake(module);
    bindCardMapPresetFunctions(module);
    bindScalpBake(module);
    bindSceneWriters(module);
}

}  // namespace quorvane::py_bind
