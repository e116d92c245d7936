#pragma once

// quorvaneExportUsd and quorvaneExportVrscene: a groom shape's strands over
// a span of frames as a USD text layer, or with their hair shader as a
// V-Ray scene.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class ExportUsdCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

class ExportVrsceneCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

MSyntax exportUsdSyntax();
MSyntax exportVrsceneSyntax();

}  // namespace quorvane::maya
