#pragma once

// The marker-set locator: numbered scene points (each with an optional
// normal) that tools place, drawn by its override as screen-space circles
// with their numbers, in Viewport 2.0 UI drawables only.

#include <maya/MDagPath.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxLocatorNode.h>
#include <maya/MString.h>

namespace quorvane::maya {

class MarkerSet final : public MPxLocatorNode {
public:
    static constexpr unsigned int typeIdValue = 0x7F102;
    static const char* const typeName;
    static const char* const classification;

    static MObject points, normals, matched, hover, color, size, camera;

    static void* creator() { return new MarkerSet; }
    // Creates and adds the attributes in order; the first failed add is
    // reported and returned, later ones are not added.
    static MStatus initialize();
};

class MarkerSetDrawOverride final : public MHWRender::MPxDrawOverride {
public:
    explicit MarkerSetDrawOverride(const MObject& obj) : MPxDrawOverride(obj, nullptr, true) {}
    static MHWRender::MPxDrawOverride* creator(const MObject& obj) { return new MarkerSetDrawOverride(obj); }

    MHWRender::DrawAPI supportedDrawAPIs() const override { return MHWRender::kAllDevices; }
    bool hasUIDrawables() const override { return true; }
    bool isBounded(const MDagPath&, const MDagPath&) const override { return false; }
    bool disableInternalBoundingBoxDraw() const override { return true; }
    MHWRender::MUserData* prepareForDraw(const MDagPath& objPath, const MDagPath& cameraPath,
                                         const MHWRender::MFrameContext& frameContext,
                                         MHWRender::MUserData* oldData) override;
    void addUIDrawables(const MDagPath& objPath, MHWRender::MUIDrawManager& drawManager,
                        const MHWRender::MFrameContext& frameContext, const MHWRender::MUserData* data) override;
};

// True when the text is the camera path's partial or full name, or that of
// its transform when the path ends at a camera shape.
bool cameraMatches(const MString& text, const MDagPath& cameraPath);

}  // namespace quorvane::maya
