#pragma once

// The OpenGL 4.5 look engine: the look engine's kernels as compute programs
// on the rendering context current when it is made, its buffers as buffer
// objects, outputs written straight into the caller's vertex buffers. No
// OpenGL header is needed to use it: targets are buffer and texture names
// carried in the pointer slots of LookOutputs (points, frames, pointTexture,
// uvWidths).

#include <quorvane/look/look_engine.h>

#include <memory>
#include <string>

namespace quorvane {
namespace gpu {

// An engine on the current context; throws "GPU preview: ..." when there is
// no context, the context is older than 4.5 or lacks compute functions.
std::unique_ptr<LookEngine> makeGLLookEngine();

// Advances the current context's kernel builds (starting them the first time);
// true once all are finished. Never throws.
bool pollKernelPrograms();

// Whether every kernel the plan needs is built on the current context; when
// not, `why` (if given) says which are compiling or the first failure.
bool kernelProgramsReady(const StagePlan& plan, std::string* why);

// A GL buffer or texture name as the pointer slot of LookOutputs carries it.
inline float* glTarget(uint32_t name) { return reinterpret_cast<float*>(static_cast<uintptr_t>(name)); }

}  // namespace gpu
}  // namespace quorvane
