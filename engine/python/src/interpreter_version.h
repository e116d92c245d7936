#pragma once

#include <string_view>

namespace quorvane::py_bind {

// Whether an interpreter whose full version text is `runtime` ("3.11.2 (main,
// ...") is the one a module built for `build` ("3.11") may run in: the text
// starts with the build's, and no digit follows it (so "3.1" is not "3.10").
bool interpreterFitsBuild(std::string_view build, std::string_view runtime);

}  // namespace quorvane::py_bind
