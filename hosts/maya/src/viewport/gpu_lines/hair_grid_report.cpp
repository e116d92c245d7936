// The density grid's statistics for the statistics command, and the redraw
// that gives the frame where playback stopped a fresh grid.

#include "groom_subscene_override.h"
#include "hair_grid.h"
#include "line_frames_holder.h"

#include "groom_shape.h"
#include "hair_shader_registry.h"

#include <maya/MRenderer.h>

#include <quorvane/platform/json.h>
#include <quorvane/platform/ordered_json_index.h>

namespace quorvane::maya {

// The answer grows in stages: "{}" for a shape with no override, hairShading alone while there is
// no groom state, the full set of members otherwise. A reader has to expect absent keys.
std::string hairGridReport(GroomShape& shape) {
    using Json = nlohmann::ordered_json;
    const auto found = overrideRegistry().find(&shape);
    if (found == overrideRegistry().end()) return "{}";
    GroomSubSceneOverride& o = *found->second;
    const std::shared_ptr<HairGroomState>& state = o.hairGroomState();
    Json answer = Json::object();
    answer["hairShading"] = o.hairShadingOn();
    if (!state) return answer.dump();
    const HairGridRecord& grid = state->grid;
    gpu::LineFrames* engine = o.lineFramesHolder().held();
    answer["valid"] = state->gridValid;
    answer["why"] = grid.why;
    answer["size"] = {state->cells[0], state->cells[1], state->cells[2]};
    // gridOrigin packs four floats: the corner in the first three and the cell's edge length in
    // the last.
    answer["cell"] = state->gridOrigin[3];
    answer["origin"] = {state->gridOrigin[0], state->gridOrigin[1], state->gridOrigin[2]};
    answer["serial"] = state->gridIdentity;
    Json ignored = Json::array();
    for (const MDagPath& light : state->ignoredLights) ignored.push_back(light.fullPathName().asChar());
    answer["ignoredLights"] = ignored;
    answer["pieceWeight"] = grid.pieceWeight;
    answer["density"] = grid.density;
    answer["points"] = grid.points;
    answer["strandsVersion"] = grid.strandsVersion;
    answer["settle"] = grid.settle;
    // Without an engine the time reads -1, which can't be mistaken for a measured 0, while the sum
    // and the splatted count read 0.
    answer["gpuMs"] = engine ? engine->lastGpuMilliseconds(true) : -1.0;
    answer["sum"] = engine && state->gridValid ? engine->densityTotal() : 0.0;
    answer["splatted"] = engine ? engine->densityPoints : 0;
    answer["volumeSerial"] = state->texturesCreated;
    answer["textureSum"] = grid.textureSum;
    answer["ownSum"] = grid.ownSum;
    answer["texelsDiffering"] = grid.texelsDiffering;
    answer["checkedSerial"] = grid.checkedSerial;
    answer["reuploads"] = grid.reuploads;
    answer["handleSwaps"] = grid.handleSwaps;
    Json given = Json::object();
    quorvane::platform::OrderedMembers<Json> givenMembers(given);
    uint64_t stale = 0;
    const auto record = [&](const std::string& name, const MHWRender::MShaderInstance* shader) {
        uint64_t texture = 0, gridIdentity = 0;
        if (!hairShaderGridBinding(shader, texture, gridIdentity)) return;
        givenMembers[name] = {texture, gridIdentity};
        // A texture of 0 means the shader was told there is no grid, so it can't be stale. With
        // the state at texture 5 and grid 4, a shader last given {5, 3} counts as stale.
        if (state->gridValid && texture != 0 &&
            (texture != state->textureIdentity || gridIdentity != state->gridIdentity))
            ++stale;
    };
    for (const auto& [name, item] : o.itemStates()) {
        if (item.shader && item.hairEffect) record(name, item.shader);
    }
    // Level slots have no name in itemStates, so their index makes the key: slot 2 is listed as
    // "lod2".
    const auto& slots = o.lodItems().slots;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot].shader) record("lod" + std::to_string(slot), slots[slot].shader);
    }
    answer["shadersGiven"] = given;
    answer["staleShaders"] = stale;
    return answer.dump();
}

void redrawDeferredGrids() {
    for (const auto& entry : overrideRegistry()) {
        // The deferred flag isn't cleared here. It stays set until updateHairGrid rebuilds, and
        // there it also stops an unchanged key from keeping the old grid once playback has ended.
        if (entry.second->gridDeferred()) MHWRender::MRenderer::setGeometryDrawDirty(entry.second->shapeNode(), false);
    }
}

}  // namespace quorvane::maya
