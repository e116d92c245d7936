// The CPU forms this build holds; the kernel table starts from them.

#include "kernels.h"

#include <quorvane/look_engine.h>

namespace quorvane::gpu::kernel {

KernelRange builtinCpuKernel(int index) {
    switch (index) {
        case kWidth:
            return &widthRange;
        case kWidthPoints:
            return &widthPointsRange;
        case kAffect:
            return &affectRange;
        case kLength:
            return &lengthRange;
        case kRestoreLength:
            return &restoreLengthRange;
        case kLongest:
            return &longestRange;
        default:
            return nullptr;
    }
}

}  // namespace quorvane::gpu::kernel
