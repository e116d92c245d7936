#pragma once

// The base of a node's Viewport 2.0 drawing through render items that the
// override owns in its container.

#include <maya/MObject.h>
#include <maya/MRenderer.h>
#include <maya/MStatus.h>

class MBoundingBox;

namespace MHWRender {

class MFrameContext;
class MIndexBuffer;
class MRenderItem;
class MSubSceneContainer;
class MUIDrawManager;
class MVertexBufferArray;

class MPxSubSceneOverride {
public:
    explicit MPxSubSceneOverride(const MObject& obj);
    virtual ~MPxSubSceneOverride();

    virtual DrawAPI supportedDrawAPIs() const;
    virtual bool requiresUpdate(const MSubSceneContainer& container, const MFrameContext& frameContext) const = 0;
    virtual void update(MSubSceneContainer& container, const MFrameContext& frameContext) = 0;
    virtual bool furtherUpdateRequired(const MFrameContext& frameContext);
    virtual bool areUIDrawablesDirty() const;
    virtual bool hasUIDrawables() const;
    virtual void addUIDrawables(MUIDrawManager& drawManager, const MFrameContext& frameContext);

    // Hands the buffers to the item; the item must be in this override's
    // container and the index buffer must not be empty.
    MStatus setGeometryForRenderItem(MRenderItem& renderItem, const MVertexBufferArray& vertexBuffers,
                                     const MIndexBuffer& indexBuffer, const MBoundingBox* objectBox);

    const MObject& standinObject() const { return object_; }

private:
    MObject object_;
};

}  // namespace MHWRender
