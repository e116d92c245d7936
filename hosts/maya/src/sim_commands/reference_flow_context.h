#pragma once

// The reference flow tool: looking through a reference camera, the artist
// drags along the hair in its photo from root to tip; the drag becomes a
// stroke of photo pixels handed by name to the Python package, which stores
// it on the groom (Ctrl erases instead). The stored strokes and the one under
// way are drawn on the photo's image plane.

#include "reference_view.h"

#include <maya/MPxContext.h>
#include <maya/MPxContextCommand.h>
#include <maya/MString.h>

#include <string>
#include <vector>

class M3dView;

namespace quorvane::maya {

class ReferenceFlowContext : public MPxContext {
public:
    ReferenceFlowContext();

    void toolOnSetup(MEvent& event) override;
    MStatus doPress(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                    const MHWRender::MFrameContext& context) override;
    MStatus doRelease(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                      const MHWRender::MFrameContext& context) override;
    MStatus doDrag(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                   const MHWRender::MFrameContext& context) override;
    MStatus drawFeedback(MHWRender::MUIDrawManager& drawManager, const MHWRender::MFrameContext& context) override;
    void getClassName(MString& name) const override;

    // The stroke's steps, shared by the events and the context command's
    // played stroke. beginStroke is false when no stroke could start.
    bool beginStroke(M3dView& view, short x, short y, bool erasing);
    void addPoint(M3dView& view, short x, short y);
    void finishStroke();
    // The strokes stored for the camera; 0 when it is no reference camera.
    int strokeCount() const;

    MString camera;
    MString groom;
    bool active = false;
    bool erase = false;
    std::vector<PhotoPoint> points;
};

class ReferenceFlowContextCmd : public MPxContextCommand {
public:
    static const char* const commandName;
    static void* creator() { return new ReferenceFlowContextCmd; }

    MStatus doEditFlags() override;
    MStatus doQueryFlags() override;
    MPxContext* makeObj() override;
    MStatus appendSyntax() override;

private:
    ReferenceFlowContext* context = nullptr;
};

// The Python call handing a stroke over: the groom and camera as quoted
// literals (backslashes and single quotes escaped), the points "(u, v)"
// with three decimals.
std::string referenceStrokeCall(bool erasing, const std::string& groom, const std::string& camera,
                                const std::vector<PhotoPoint>& points);

}  // namespace quorvane::maya
