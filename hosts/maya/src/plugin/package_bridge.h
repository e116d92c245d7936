#pragma once

// Calls into the system's Python package, which lies outside the plug-in and
// may be missing: a missing package is silent, a failing function becomes
// one Maya warning "Quorvane: <error>".

#include <string>

namespace quorvane::maya {

// The Python text that calls quorvane.<function>().
std::string packageCallText(const std::string& function);
// Runs that text through Maya's Python, display and undo off; fire and forget.
void callPackageFunction(const std::string& function);

}  // namespace quorvane::maya
