#pragma once

// Script node files: the template a new one starts from, the test whether a
// text is one, and the report of what is wrong with one.

#include <string>

namespace quorvane {

// A complete working script node file (two-space indented JSON) that pushes
// each point out along its root's normal, more toward the tip.
std::string scriptNodeTemplate(const std::string& label = "My Script", const std::string& author = std::string());

// A JSON object with a top-level "script" key. Never fails.
bool isScriptNodeFile(const std::string& text);

// Compact {"errors": [...]}: empty when the file checks, else one entry
// {"part": "json"|"header"|"script", "message", "line", "column"}. The
// script's own parts and the script are judged before the header.
std::string scriptNodeErrors(const std::string& text);

}  // namespace quorvane
