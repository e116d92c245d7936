#pragma once

// The pieces of the asset binding unit that need no header of their own.

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

// frame_to_seconds, seconds_to_frame and the path functions.
void bindTimePathFunctions(pybind11::module_& module);
// LodCamera, LodSettings, LodPlan, plan_lod and apply_lod.
void bindLod(pybind11::module_& module);
// valid_map_name .. renamed_map_texture.
void bindMapNameFunctions(pybind11::module_& module);
// PtexError: the engine's Ptex errors raise it.
void bindPtexError(pybind11::module_& module);
// ptex_info, ptex_sample, ptex_to_png and ptex_vertex_values.
void bindPtexFunctions(pybind11::module_& module);
// card_map_names .. strands_reaching.
void bindCardBakeFileFunctions(pybind11::module_& module);
// card_map_presets .. write_card_maps.
void bindCardMapPresetFunctions(pybind11::module_& module);
// CardBakeSettings, CardTextures and bake_card_textures.
void bindCardTextureBake(pybind11::module_& module);
// ScalpBakeSettings, ScalpTextures, bake_scalp_textures and write_tga.
void bindScalpBake(pybind11::module_& module);
// UsdOptions, UsdCurvesWriter, usd_identifier, VrsceneOptions, VrsceneWriter.
void bindSceneWriters(pybind11::module_& module);

}  // namespace quorvane::py_bind
