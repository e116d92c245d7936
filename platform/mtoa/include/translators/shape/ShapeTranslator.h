#pragma once

// A translator of a renderable shape: the common shape attributes, the
// shading group and whether shaders are exported with it.

#include "attributes/AttrHelper.h"
#include "translators/DagTranslator.h"

class CShapeTranslator : public CDagTranslator {
public:
    virtual void ExportShaders() {}

    // Adds the shape attributes every Arnold shape reads: aiOpaque, aiMatte
    // and aiSelfShadows.
    static void MakeCommonAttributes(CBaseAttrHelper& helper);
    // False when the session exports no shaders.
    bool RequiresShaderExport() const;
    // The shading group plug the instance is a member of, or a null plug.
    static MPlug GetNodeShadingGroup(MObject dagNode, int instanceNum);
};
