#pragma once

// A tool context: its strings, its tool command and the Viewport 2.0
// mouse handlers the scene driver calls.

#include <maya/MArgParser.h>
#include <maya/MEvent.h>
#include <maya/MFrameContext.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>
#include <maya/MUIDrawManager.h>

#include <memory>

class MPxToolCommand;

class MPxContext {
public:
    MPxContext() = default;
    virtual ~MPxContext() = default;

    virtual void toolOnSetup(MEvent& event) { (void)event; }
    virtual void toolOffCleanup() {}
    virtual MStatus doPress(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                            const MHWRender::MFrameContext& context);
    virtual MStatus doDrag(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                           const MHWRender::MFrameContext& context);
    virtual MStatus doRelease(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                              const MHWRender::MFrameContext& context);
    virtual MStatus doPtrMoved(MEvent& event, MHWRender::MUIDrawManager& drawManager,
                               const MHWRender::MFrameContext& context);
    virtual MStatus drawFeedback(MHWRender::MUIDrawManager& drawManager, const MHWRender::MFrameContext& context);
    virtual void getClassName(MString& name) const { name = "standinContext"; }

    MStatus setHelpString(const MString& text);
    MStatus setTitleString(const MString& text);
    MString standinHelp, standinTitle;
    // The registered tool command, made fresh (owned by the caller).
    MPxToolCommand* newToolCommand();
    std::string standinToolCommand;  // set by the registration of its context command
};

// Makes a tool context; the same object later handles the context's edit
// (-e) and query (-q) flags, which appendSyntax adds to syntax().
class MPxContextCommand {
public:
    MPxContextCommand() = default;
    virtual ~MPxContextCommand() = default;
    virtual MPxContext* makeObj() = 0;
    virtual MStatus doEditFlags() { return MStatus::kSuccess; }
    virtual MStatus doQueryFlags() { return MStatus::kSuccess; }
    virtual MStatus appendSyntax() { return MStatus::kSuccess; }
    MSyntax syntax() const { return syntax_; }
    MArgParser* parser() { return parser_.get(); }
    void setResult(int value);
    void setResult(double value);
    void setResult(bool value) { setResult(value ? 1 : 0); }
    void setResult(const MString& value);

    // Parses a run's words by the syntax appendSyntax builds.
    MStatus standinParse(const MArgList& args);

private:
    MSyntax syntax_;
    std::unique_ptr<MArgParser> parser_;
};

class MToolsInfo {
public:
    static void setDirtyFlag(const MPxContext& context);
    static void resetDirtyFlag(const MPxContext& context);
    static bool isDirty(const MPxContext& context);
};
