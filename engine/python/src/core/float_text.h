#pragma once

#include <string>

namespace quorvane::py_bind {

// A float as a default-formatted standard stream writes it (six significant
// digits, %g style): the number form of every text representation.
std::string floatText(float value);

}  // namespace quorvane::py_bind
