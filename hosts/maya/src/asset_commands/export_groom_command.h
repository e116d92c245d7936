#pragma once

// quorvaneExportGroom: one groom shape as a .groom file, with what the file
// needs beyond the node's own data (caches, scene rate and axis, folders,
// prototype meshes, markers, simulation bakes and a copy of the card bake).

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class ExportGroomCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

MSyntax exportGroomSyntax();

}  // namespace quorvane::maya
