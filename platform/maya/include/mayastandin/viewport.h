#pragma once

// Test controls of the Viewport 2.0 stand-in: failing acquires, the shader
// manager's presence, wireframe colours and the live shader count.

#include <maya/MColor.h>
#include <maya/MHWGeometry.h>

#include <string>

namespace mayastandin {

// Acquires of vertex buffers of this semantic answer null while set
// (kInvalidSemantic: index buffers).
void setNullAcquire(MHWRender::MGeometry::Semantic semantic, bool fail);
void setShaderManagerAvailable(bool available);
// The wireframe colour Maya shows for the node's paths (selected, say).
void setWireframeColor(const std::string& nodeName, const MColor& color);
// Stock shader instances handed out and not yet released.
int liveShaderCount();
void resetViewport();

}  // namespace mayastandin
