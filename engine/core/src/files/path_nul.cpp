#include "quorvane/foundation/path_nul.h"

namespace quorvane {

std::string quotedPath(std::string_view path) { return "'" + withNulShown(path) + "'"; }

bool holdsNul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

std::string nulInPathMessage(std::string_view path) { return quotedPath(path) + " holds a NUL character"; }

}  // namespace quorvane
