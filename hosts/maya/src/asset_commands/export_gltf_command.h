#pragma once

// quorvaneExportGltf: a groom shape's baked hair cards, one mesh per level
// of detail, and its scalp cap, as binary glTF or JSON glTF with a buffer
// and PNG images beside it.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class ExportGltfCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    ~ExportGltfCmd() override = default;
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

MSyntax exportGltfSyntax();

}  // namespace quorvane::maya
