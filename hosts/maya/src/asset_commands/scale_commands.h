#pragma once

// quorvaneBakeScaleMaps and quorvaneScaleMesh: the scales a groom's Scales
// nodes place on the skin, as normal, height and colour images on the
// scalp's UVs, or as one undoable Maya mesh with per-scale UV and colour
// sets for shading.

#include <maya/MMatrix.h>
#include <maya/MObject.h>
#include <maya/MPxCommand.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <memory>

namespace quorvane {
struct ScaleMesh;
}

namespace quorvane::maya {

class BakeScaleMapsCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    bool isUndoable() const override { return false; }
};

class ScaleMeshCmd : public MPxCommand {
public:
    static const char* const commandName;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
    // Rebuilds the mesh from what doIt kept: a redo shows the groom as it
    // was then, not as it is now.
    MStatus redoIt() override;
    MStatus undoIt() override;
    bool isUndoable() const override { return true; }

private:
    MStatus makeMesh();

    std::shared_ptr<const ScaleMesh> mesh_;
    MMatrix matrix_;
    MString name_;
    MObject transform_;
};

MSyntax bakeScaleMapsSyntax();
MSyntax scaleMeshSyntax();

}  // namespace quorvane::maya
