#pragma once

// Texts from files and graphs as the console program prints them.

#include <string>

namespace quorvane::cli {

// Control characters (C0, DEL and C1) escaped, so no name or note can
// retitle the terminal, move the cursor or forge a line of the report.
std::string shown(const std::string& text);

}  // namespace quorvane::cli
