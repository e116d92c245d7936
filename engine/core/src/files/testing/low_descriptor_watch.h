#pragma once

// Tests: every open(2) of the test program (the engine's, its libraries',
// the test's own) is seen here as it makes its descriptor, so that a test
// run with a standard stream closed learns of any file that took the
// stream's number, however briefly. Only the null device may stand there:
// the engine holds it on a closed stream while it opens a file of its own.

#include <string>

namespace quorvane::testing {

// From now on in this process, notes the first open that makes a
// descriptor below 3 for anything but the null device.
void watchLowDescriptors();

// What was noted: empty for nothing, else "<path> took descriptor <n>".
std::string lowDescriptorTaken();

}  // namespace quorvane::testing
