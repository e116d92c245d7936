/*
 * Splits a node's custom drawing into a preparation step and a draw step. prepareForDraw reads the
 * scene and returns a user data object, and the callback given to the constructor then draws from
 * that object. The override keeps the node, the callback and the always-dirty flag, which the
 * standin accessors expose to the code that drives the drawing.
 */
#pragma once

// The base of a node's Viewport 2.0 drawing through a draw callback fed with
// the data prepareForDraw makes.

#include <maya/MBoundingBox.h>
#include <maya/MDagPath.h>
#include <maya/MObject.h>
#include <maya/MRenderer.h>

namespace MHWRender {

class MDrawContext;
class MFrameContext;
class MUIDrawManager;
class MUserData;

class MPxDrawOverride {
public:
    // A plain function pointer has no access to the override, so whatever the draw needs must
    // travel in the user data, which it gets as const.
    typedef void (*GeometryDrawOverrideCb)(const MDrawContext& context, const MUserData* data);

    MPxDrawOverride(const MObject& obj, GeometryDrawOverrideCb callback, bool isAlwaysDirty = true);
    virtual ~MPxDrawOverride();

    virtual DrawAPI supportedDrawAPIs() const;
    virtual bool isBounded(const MDagPath& objPath, const MDagPath& cameraPath) const;
    virtual MBoundingBox boundingBox(const MDagPath& objPath, const MDagPath& cameraPath) const;
    virtual bool disableInternalBoundingBoxDraw() const;
    // oldData is the object from an earlier call, or null at first, so an override can refill it
    // instead of allocating again.
    virtual MUserData* prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath,
                                      const MFrameContext& frameContext, MUserData* oldData) = 0;
    virtual bool hasUIDrawables() const;
    virtual void addUIDrawables(const MDagPath& objPath, MUIDrawManager& drawManager,
                                const MFrameContext& frameContext, const MUserData* data);

    GeometryDrawOverrideCb standinCallback() const { return callback_; }
    bool standinAlwaysDirty() const { return alwaysDirty_; }
    const MObject& standinObject() const { return object_; }

private:
    MObject object_;
    GeometryDrawOverrideCb callback_;
    bool alwaysDirty_;
};

}  // namespace MHWRender
