#pragma once

// What the GPU preview asks of the viewport's device before and after its
// work: the OpenGL kernel builds and the end of every submitted command.

namespace quorvane::maya {

// Advances the current OpenGL context's kernel builds; nothing on any other
// interface or without a context. The viewport calls it every update.
void pollGpuKernels();

// Whether the kernels are built for the current context: true at once off
// OpenGL, false without a context; with `wait`, polls every 10 ms for up to
// 300 seconds.
bool waitForGpuKernels(bool wait);

// Waits until the device finished every command submitted so far; false
// without a device.
bool syncGpu();

}  // namespace quorvane::maya
