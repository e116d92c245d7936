// The CPU forms this build holds; the kernel table starts from them.

#include "kernels.h"

#include <quorvane/look/look_engine.h>

#include <utility>

namespace quorvane::gpu::kernel {

namespace {

// Pairs each kernel's index with its range entry. The lookup compares indices instead of using
// them as positions, so the order of the rows is free and the indices may have gaps. If an index
// were listed twice, the earlier row would win. A new range function can be reached through the
// lookup only once it has a row here.
const std::pair<int, KernelRange> kBuiltins[] = {
    {kLength, &lengthRange},
    {kWidth, &widthRange},
    {kLines, &linesRange},
    {kLinesPoints, &linesPointsRange},
    {kPointsTexture, &pointsTextureRange},
    {kPointsTexturePoints, &pointsTexturePointsRange},
    {kGather, &gatherRange},
    {kUvWidths, &uvWidthsRange},
    {kPointStrands, &pointStrandsRange},
    {kWidthPoints, &widthPointsRange},
    {kPart, &partRange},
    {kLongest, &longestRange},
    {kBlend, &blendRange},
    {kBlendPoints, &blendPointsRange},
    {kRestoreLength, &restoreLengthRange},
    {kTangle, &tangleRange},
    {kAffect, &affectRange},
    {kLayout, &layoutRange},
    {kGravity, &gravityRange},
    {kBend, &bendRange},
    {kDirection, &directionRange},
    {kTransform, &transformRange},
    {kDisplace, &displaceRange},
    {kSmooth, &smoothRange},
    {kBlendNeighbors, &blendNeighborsRange},
    {kJiggle, &jiggleRange},
    {kField, &fieldRange},
    {kMeshCut, &meshCutRange},
    {kCollide, &collideRange},
    {kFlow, &flowRange},
    {kGridClear, &gridClearRange},
    {kGridBounds, &gridBoundsRange},
    {kGridLay, &gridLayRange},
    {kGridMark, &gridMarkRange},
    {kGridDilate, &gridDilateRange},
    {kGridCompact, &gridCompactRange},
    {kGridZero, &gridZeroRange},
    {kGridSplat, &gridSplatRange},
    {kGridUnknowns, &gridUnknownsRange},
    {kGridSor, &gridSorRange},
    {kGridWalk, &gridWalkRange},
    {kSelfCollideNode, &selfCollideNodeRange},
    {kSelfCollideGradient, &selfCollideGradientRange},
    {kSelfCollidePush, &selfCollidePushRange},
    {kStaticReach, &staticReachRange},
    {kStaticMoments, &staticMomentsRange},
    {kStaticNode, &staticNodeRange},
    {kStaticField, &staticFieldRange},
    {kStaticPush, &staticPushRange},
    {kTwist, &twistRange},
    {kTwistAxes, &twistAxesRange},
    {kWind, &windRange},
    {kNoise, &noiseRange},
    {kNoisePoints, &noisePointsRange},
    {kFlyaway, &flyawayRange},
    {kCenters, &centersRange},
    {kClump, &clumpRange},
    {kShare, &shareRange},
    {kInterpolate, &interpolateRange},
    {kClearance, &clearanceRange},
    {kCurl, &curlRange},
    {kCurlAxes, &curlAxesRange},
};

}  // namespace

// Finds the CPU form by a linear scan, which costs at most one pass over the table per call, so a
// caller that runs a kernel often does better to keep the returned pointer.
KernelRange builtinCpuKernel(int index) {
    for (const auto& entry : kBuiltins)
        if (entry.first == index) return entry.second;
    // An index with no row yields null rather than a default kernel, so a caller that cannot be
    // sure of the index has to test the result before calling it.
    return nullptr;
}

}  // namespace quorvane::gpu::kernel
