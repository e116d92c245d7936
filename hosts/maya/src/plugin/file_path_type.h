#pragma once

// The file node's file plug in Maya's file path editor, so that Maya's own
// file tools list the files a groom depends on.

namespace quorvane::maya {

extern const char* const filePathEditorType;  // "quorvaneFile.fileName"

// Takes off the types an earlier build of the plug-in left in the editor
// (saved ones included), then adds ours for this session only, unless the
// editor lists it already. Fire-and-forget: what the editor refuses is its
// own message.
void registerFilePathType();
// Takes our session type off again, if the editor lists it.
void deregisterFilePathType();

}  // namespace quorvane::maya
