#pragma once

// The read of a preset or node file that a listing makes: a file that is not
// there when it is read is told apart from one that cannot be read, so that
// a listing leaves out a file gone since its folder was listed, even when
// another file has taken its name by the time anyone could look again.

#include <optional>
#include <string>

namespace quorvane::detail {

// The file's bytes, as readTextFile gives them; nothing when no file stood at
// the path as it was read. Any other failure throws as readTextFile does.
std::optional<std::string> readTextFileIfThere(const std::string& path);

}  // namespace quorvane::detail
