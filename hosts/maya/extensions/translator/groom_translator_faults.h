#pragma once

// Lets a test make the groom translator's mode export throw, to check that
// the rest of the export still runs.

#include <string>

namespace quorvane::maya {

// A non-empty text makes every following mode export throw
// std::runtime_error with it; an empty text turns that off.
void setModeExportFault(std::string text);
const std::string& modeExportFault();

}  // namespace quorvane::maya
