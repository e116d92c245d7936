#pragma once

// Test access to Maya's file path editor: the types it lists, as
// "<type> <label> temporary|saved" in registration order, and its edits as
// "registerType <type> <label>[ temporary]", "deregisterType <type>[ temporary]".

#include <string>
#include <vector>

namespace mayastandin {

std::vector<std::string> filePathEditorTypes();
const std::vector<std::string>& filePathEditorLog();
void resetFilePathEditor();

}  // namespace mayastandin
