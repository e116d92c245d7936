#pragma once

// A development build is the plug-in loaded from a file of another name:
// Maya writes that name into a saved scene's requirements, and the scene
// would not open where only the released plug-in is installed.

#include <string>
#include <vector>

namespace quorvane::maya {

// After a save with the plug-in loaded as loadedName: a Maya binary scene
// (".mb" or ".MB") gives the warning to show; a Maya ASCII scene has the
// first quoted loadedName before its first "\ncreateNode " rewritten to
// "\"Quorvane\"", replacing the file only once the new text is wholly
// written; a scene reached through a link is rewritten where the link
// points, and the link stays. Paths of at most two characters, unreadable files and failed
// writes change nothing and give "", as does a scene without the name.
std::string rewriteDevelopmentSave(const std::string& scenePath, const std::string& loadedName);

// The selection key of the selected groom shapes' UUID texts: sorted by
// bytes, duplicates dropped, joined with single spaces; "" for none.
std::string selectionKey(std::vector<std::string> uuids);

}  // namespace quorvane::maya
