#pragma once

// quorvaneBrushCtx: makes the brush context and edits and queries its
// settings for the tool settings window and scripts. Its debug flags run a
// whole stroke, a pick or a hover from port pixels and keep a timing report
// of every step, so automated checks can drive the interactive brush.

#include "debug_words.h"

#include <maya/MPxContextCommand.h>

namespace quorvane::maya {

class BrushContext;

class BrushContextCmd : public MPxContextCommand {
public:
    static constexpr const char* kName = "quorvaneBrushCtx";
    static void* creator() { return new BrushContextCmd; }

    MStatus doEditFlags() override;
    MStatus doQueryFlags() override;
    MPxContext* makeObj() override;
    MStatus appendSyntax() override;

private:
    MStatus editFlags();
    MStatus queryFlags();
    // 1 when the stroke changed something, else 0.
    int debugStroke(const DebugStrokeWords& words);
    // The guides selected afterwards.
    int debugSelection(const PixelPairs& pairs);

    BrushContext* context = nullptr;  // Maya owns it
};

}  // namespace quorvane::maya
