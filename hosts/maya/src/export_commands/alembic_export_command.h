#pragma once

// quorvaneExportAlembic: a groom shape's strands over a span of frames as
// Alembic curves, its guides instead, or the layouts of Unreal Engine and
// Unity.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class ExportAlembicCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

MSyntax exportAlembicSyntax();

}  // namespace quorvane::maya
