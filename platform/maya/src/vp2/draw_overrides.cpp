// The default virtuals of the two draw override bases, as Maya's.

#include <maya/MPxDrawOverride.h>
#include <maya/MPxSubSceneOverride.h>

namespace MHWRender {

// Supplies the behaviour a draw override gets when its subclass overrides nothing: OpenGL as the
// only supported API, no UI drawables and no further update. The constructors just keep their
// arguments for later queries.
MPxSubSceneOverride::MPxSubSceneOverride(const MObject& obj) : object_(obj) {}
MPxSubSceneOverride::~MPxSubSceneOverride() = default;
DrawAPI MPxSubSceneOverride::supportedDrawAPIs() const { return kOpenGL; }
bool MPxSubSceneOverride::furtherUpdateRequired(const MFrameContext&) { return false; }
bool MPxSubSceneOverride::areUIDrawablesDirty() const { return true; }
bool MPxSubSceneOverride::hasUIDrawables() const { return false; }
void MPxSubSceneOverride::addUIDrawables(MUIDrawManager&, const MFrameContext&) {}

MPxDrawOverride::MPxDrawOverride(const MObject& obj, GeometryDrawOverrideCb callback, bool isAlwaysDirty)
    : object_(obj), callback_(callback), alwaysDirty_(isAlwaysDirty) {}
MPxDrawOverride::~MPxDrawOverride() = default;
DrawAPI MPxDrawOverride::supportedDrawAPIs() const { return kOpenGL; }
// False means that no bounds are offered, so the empty box from boundingBox carries no extent. A
// subclass that wants to be culled by its bounds has to override both.
bool MPxDrawOverride::isBounded(const MDagPath&, const MDagPath&) const { return false; }
MBoundingBox MPxDrawOverride::boundingBox(const MDagPath&, const MDagPath&) const { return MBoundingBox(); }
bool MPxDrawOverride::disableInternalBoundingBoxDraw() const { return false; }
bool MPxDrawOverride::hasUIDrawables() const { return false; }
void MPxDrawOverride::addUIDrawables(const MDagPath&, MUIDrawManager&, const MFrameContext&, const MUserData*) {}

}  // namespace MHWRender
