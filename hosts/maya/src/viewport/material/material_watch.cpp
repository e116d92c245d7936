// Watching the assigned material so an edit of the shading group or the
// shader redraws the groom with the new colour.

#include "groom_subscene_override.h"

#include <maya/MNodeMessage.h>
#include <maya/MRenderer.h>

namespace quorvane::maya {

void GroomSubSceneOverride::watchMaterialNodes(const MObject& group, const MObject& shader) {
    if (group == watchedGroup_ && shader == watchedShader_) return;
    unwatchMaterial();
    watchedGroup_ = group;
    watchedShader_ = shader;
    for (MObject node : {group, shader}) {
        if (node.isNull()) continue;
        MStatus status;
        const MCallbackId id = MNodeMessage::addNodeDirtyCallback(node, markMaterialChanged, this, &status);
        if (status) materialWatch_.push_back(id);
    }
}

void GroomSubSceneOverride::unwatchMaterial() {
    for (MCallbackId id : materialWatch_) MMessage::removeCallback(id);
    materialWatch_.clear();
}

void GroomSubSceneOverride::markMaterialChanged(MObject&, void* clientData) {
    auto* self = static_cast<GroomSubSceneOverride*>(clientData);
    self->materialPending_ = true;
    MHWRender::MRenderer::setGeometryDrawDirty(self->shapeObject_, true);
}

}  // namespace quorvane::maya
