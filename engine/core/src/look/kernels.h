#pragma once

// The range entries of the CPU look kernels built into the engine, and the
// table that the engine's kernel table starts from.

#include <quorvane/look_kernel.h>

namespace quorvane::gpu::kernel {

void widthRange(const KernelArgs& args, const GroupRange& range);
void widthPointsRange(const KernelArgs& args, const GroupRange& range);
void affectRange(const KernelArgs& args, const GroupRange& range);
void lengthRange(const KernelArgs& args, const GroupRange& range);
void restoreLengthRange(const KernelArgs& args, const GroupRange& range);
void longestRange(const KernelArgs& args, const GroupRange& range);

// The built-in CPU form of a kernel, or null when this build has none.
KernelRange builtinCpuKernel(int index);

}  // namespace quorvane::gpu::kernel
