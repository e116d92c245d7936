#pragma once

// quorvaneBrushStroke: the brush's tool command. Scripts run it with brush
// settings and world points (a scripted stroke); the brush context makes one
// per finished interactive stroke, fills it and puts it on the undo queue.
// Either way the groom changes only through the command's changes of
// string plugs and, for painted texture maps, the map's image file.

#include "paint_records.h"
#include "scene_changes.h"

#include <maya/MDagPath.h>
#include <maya/MPxToolCommand.h>
#include <maya/MSyntax.h>

#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/tools/stroke_edit.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya {

// The bytes every brush stroke on the undo queue holds, for the context
// command's query.
int64_t brushStrokeHeldBytes();

class BrushStrokeCmd : public MPxToolCommand {
public:
    static constexpr const char* kName = "quorvaneBrushStroke";

    BrushStrokeCmd();
    ~BrushStrokeCmd() override;
    static void* creator() { return new BrushStrokeCmd; }
    static MSyntax newSyntax();

    MStatus doIt(const MArgList& args) override;
    MStatus undoIt() override;
    MStatus redoIt() override;
    // The recorded stroke made, as redoIt makes it; a change the node refuses
    // is the failed status, shown by the caller.
    MStatus apply();
    bool isUndoable() const override { return true; }
    MStatus finalize() override;

    // What a stroke records: the edit's after texts as plug changes.
    void recordTexts(const StrokeEdit& edit);
    void recordPlugText(const char* plug, const std::string& text);
    void recordBrushTick();
    // A committed interactive paint stroke; counts toward the held bytes.
    void recordPaintUndo(const std::string& file, std::unique_ptr<TexturePaintUndo> undo);
    // A scripted paint: the whole file before and after (empty: no file).
    void recordFileChange(const std::string& file, FileBytes before, FileBytes after);

    MDagPath groom;
    BrushToolSettings settings;
    std::string mode;
    std::vector<Vec3f> points;
    bool interactive = false;

    const std::string& textureFile() const { return filePath; }
    int64_t heldBytes() const { return held; }

private:
    MStatus scriptedStroke(const MArgList& args);
    void hold(int64_t bytes);

    SceneChanges changes;
    std::string filePath;
    std::shared_ptr<const FileBytes> fileBefore, fileAfter;
    std::unique_ptr<TexturePaintUndo> paintUndo;
    bool fileHoldsAfter = false;
    int64_t held = 0;
};

}  // namespace quorvane::maya
