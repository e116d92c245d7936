#pragma once

// The GLSL 4.50 texts of the nine line-frame kernels, compiled into the
// plug-in: the six strand line kernels in dispatch order, then the density
// grid's clear, splat and resolve.

#include <string>

namespace quorvane::gpu {

inline constexpr int kGlLineProgramCount = 9;
enum GlDensityProgram : int { kDensityClearProgram = 6, kDensitySplatProgram = 7, kDensityResolveProgram = 8 };

// "FramesCS", ..., "DensityResolveCS".
const char* lineKernelName(int index);

// The whole source of kernel `index` as the compiler gets it.
std::string lineKernelSource(int index);

// Where GLLineFrames takes its sources from; tests stage broken ones. Null
// restores the built-in texts.
using LineKernelSourceHook = std::string (*)(int index);
void setLineKernelSourceHook(LineKernelSourceHook hook);
std::string lineKernelSourceForBuild(int index);

}  // namespace quorvane::gpu
