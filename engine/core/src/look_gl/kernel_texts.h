#pragma once

// The GLSL 4.50 compute texts of the look kernels (CR LF lines, embedded at
// build time) and how a kernel's source is assembled from its text.

#include <string>

namespace quorvane::gl {

// The embedded text of kernel `index`, or null when it has no OpenGL form yet.
const char* embeddedKernelText(int index);

// The vector helpers every look kernel includes (vdot, vcross, vlength,
// vnormalized, anyPerpendicular), for kernels assembled elsewhere.
const char* embeddedVectorsText();

// Where the program set takes its texts from; tests stage broken kernels.
using KernelTextSource = const char* (*)(int index);
void setKernelTextSource(KernelTextSource source);  // null: the embedded texts
const char* kernelText(int index);

// The kernel's program name: its kernel name and "CS" ("ClumpCS").
std::string kernelProgramName(int index);

// The text with, for a non-empty salt, the line
// "const uint kQuorvaneSalt<16 hex> = 1u;\n" after its first line break
// (at the start when it has none). The constant changes the text only.
std::string assembleKernelSource(const std::string& text, const std::string& salt);

}  // namespace quorvane::gl
