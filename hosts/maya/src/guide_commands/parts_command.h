#pragma once

// quorvaneParts: turns nurbsCurves into a groom's parting lines, removes,
// clears or lists them. A change is one write of partData through a
// modifier, so undo gives back the previous text exactly.

#include "scene_changes.h"

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

#include <string>
#include <vector>

namespace quorvane {
struct Part;
}

namespace quorvane::maya {

class PartsCmd final : public MPxCommand {
public:
    static void* creator() { return new PartsCmd; }
    static MSyntax newSyntax();

    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    bool isUndoable() const override { return undoable; }

private:
    MStatus body(const MArgList& args);

    SceneChanges changes;
    bool undoable = false;
};

// The base when no part has that name, else the first free base1, base2, ...
std::string uniquePartName(const std::vector<Part>& parts, const std::string& base);

}  // namespace quorvane::maya
