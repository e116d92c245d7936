#pragma once

// quorvaneCameraSolve: a pinhole camera (position, rotation, focal length)
// from photo pixels paired with world points, optionally starting from a
// Maya camera. It reads the scene and changes nothing, so it is not undoable.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class CameraSolveCmd : public MPxCommand {
public:
    static const char* const commandName;
    ~CameraSolveCmd() override = default;
    static void* creator();
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
};

}  // namespace quorvane::maya
