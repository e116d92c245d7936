/*
 * Gives the CPU kernels one common calling form and a lookup that turns an integer index into one
 * of them. An entry receives its arguments and the range of groups to cover by const reference and
 * returns nothing, so its results can reach the caller only through memory that the arguments lead
 * to, not through a return value. The lookup can come back null, so a caller has to test the
 * result before calling through it.
 */
#pragma once

// The range entries of the CPU look kernels built into the engine, and the
// table that the engine's kernel table starts from.

#include <quorvane/look/look_kernel.h>

namespace quorvane::gpu::kernel {

// The declarations keep exactly the same parameter list and return type, which lets a single
// function pointer type hold whichever one is picked. An entry whose signature differed could no
// longer be stored beside the others without a wrapper. The range is a separate parameter, so the
// same arguments can be passed again with another range without being rebuilt.
void widthRange(const KernelArgs& args, const GroupRange& range);
void widthPointsRange(const KernelArgs& args, const GroupRange& range);
void affectRange(const KernelArgs& args, const GroupRange& range);
void lengthRange(const KernelArgs& args, const GroupRange& range);
void restoreLengthRange(const KernelArgs& args, const GroupRange& range);
void longestRange(const KernelArgs& args, const GroupRange& range);
void pointStrandsRange(const KernelArgs& args, const GroupRange& range);
void layoutRange(const KernelArgs& args, const GroupRange& range);
void linesRange(const KernelArgs& args, const GroupRange& range);
void linesPointsRange(const KernelArgs& args, const GroupRange& range);
void gatherRange(const KernelArgs& args, const GroupRange& range);
void uvWidthsRange(const KernelArgs& args, const GroupRange& range);
void pointsTextureRange(const KernelArgs& args, const GroupRange& range);
void pointsTexturePointsRange(const KernelArgs& args, const GroupRange& range);
void blendRange(const KernelArgs& args, const GroupRange& range);
void blendPointsRange(const KernelArgs& args, const GroupRange& range);
void partRange(const KernelArgs& args, const GroupRange& range);
void tangleRange(const KernelArgs& args, const GroupRange& range);
void bendRange(const KernelArgs& args, const GroupRange& range);
void directionRange(const KernelArgs& args, const GroupRange& range);
void transformRange(const KernelArgs& args, const GroupRange& range);
void displaceRange(const KernelArgs& args, const GroupRange& range);
void gravityRange(const KernelArgs& args, const GroupRange& range);
void smoothRange(const KernelArgs& args, const GroupRange& range);
void blendNeighborsRange(const KernelArgs& args, const GroupRange& range);
void jiggleRange(const KernelArgs& args, const GroupRange& range);
void fieldRange(const KernelArgs& args, const GroupRange& range);
void meshCutRange(const KernelArgs& args, const GroupRange& range);
void collideRange(const KernelArgs& args, const GroupRange& range);
void flowRange(const KernelArgs& args, const GroupRange& range);
// The order of these declarations has no effect on the index builtinCpuKernel takes. Moving a line
// here changes nothing for callers, and adding a line does not by itself make the kernel reachable
// by index.
void gridClearRange(const KernelArgs& args, const GroupRange& range);
void gridBoundsRange(const KernelArgs& args, const GroupRange& range);
void gridLayRange(const KernelArgs& args, const GroupRange& range);
void gridMarkRange(const KernelArgs& args, const GroupRange& range);
void gridDilateRange(const KernelArgs& args, const GroupRange& range);
void gridCompactRange(const KernelArgs& args, const GroupRange& range);
void gridZeroRange(const KernelArgs& args, const GroupRange& range);
void gridSplatRange(const KernelArgs& args, const GroupRange& range);
void gridUnknownsRange(const KernelArgs& args, const GroupRange& range);
void gridSorRange(const KernelArgs& args, const GroupRange& range);
void gridWalkRange(const KernelArgs& args, const GroupRange& range);
void selfCollideNodeRange(const KernelArgs& args, const GroupRange& range);
void selfCollideGradientRange(const KernelArgs& args, const GroupRange& range);
void selfCollidePushRange(const KernelArgs& args, const GroupRange& range);
void staticReachRange(const KernelArgs& args, const GroupRange& range);
void staticMomentsRange(const KernelArgs& args, const GroupRange& range);
void staticNodeRange(const KernelArgs& args, const GroupRange& range);
void staticFieldRange(const KernelArgs& args, const GroupRange& range);
void staticPushRange(const KernelArgs& args, const GroupRange& range);
void twistRange(const KernelArgs& args, const GroupRange& range);
void twistAxesRange(const KernelArgs& args, const GroupRange& range);
void windRange(const KernelArgs& args, const GroupRange& range);
void noiseRange(const KernelArgs& args, const GroupRange& range);
void noisePointsRange(const KernelArgs& args, const GroupRange& range);
void flyawayRange(const KernelArgs& args, const GroupRange& range);
void centersRange(const KernelArgs& args, const GroupRange& range);
void clumpRange(const KernelArgs& args, const GroupRange& range);
void shareRange(const KernelArgs& args, const GroupRange& range);
void interpolateRange(const KernelArgs& args, const GroupRange& range);
void clearanceRange(const KernelArgs& args, const GroupRange& range);
void curlRange(const KernelArgs& args, const GroupRange& range);
// A declaration alone links as long as nothing refers to it. Once code calls an entry or takes its
// address, a definition with this exact signature has to exist in this namespace, since a
// definition with other parameters would be a separate overload and leave this one unresolved.
void curlAxesRange(const KernelArgs& args, const GroupRange& range);

// The built-in CPU form of a kernel, or null when this build has none.
KernelRange builtinCpuKernel(int index);

}  // namespace quorvane::gpu::kernel
