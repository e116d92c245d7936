#pragma once

// The guide selection tool: click or lasso guides of the tools' groom; the
// pick becomes one quorvaneGuides command run with undo. Shift toggles,
// Ctrl deselects, both add.

#include "guide_pick.h"

#include <maya/MPxContext.h>
#include <maya/MPxContextCommand.h>

#include <string>
#include <vector>

namespace quorvane::maya {

class GuideSelectContext : public MPxContext {
public:
    GuideSelectContext();

    void toolOnSetup(MEvent& event) override;
    MStatus doPress(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                    const MHWRender::MFrameContext& context) override;
    MStatus doRelease(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                      const MHWRender::MFrameContext& context) override;
    MStatus doDrag(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                   const MHWRender::MFrameContext& context) override;
    void getClassName(MString& name) const override;

    GuidePickRequest request;
    std::vector<ScreenPoint> lasso;  // port pixels, as the events give them
    std::string mode = "replace";
};

class GuideSelectContextCmd : public MPxContextCommand {
public:
    static void* creator() { return new GuideSelectContextCmd; }

    MStatus doEditFlags() override;
    MStatus doQueryFlags() override;
    MPxContext* makeObj() override;
    MStatus appendSyntax() override;

private:
    GuideSelectContext* context = nullptr;
};

}  // namespace quorvane::maya
