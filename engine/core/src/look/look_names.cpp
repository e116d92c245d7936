/*
 * Turns stage and kernel numbers into names, works out which kernels a plan needs and whether an
 * engine has them ready, and builds small tables and random values for stages. Names, kernel sets
 * and the CPU kernel table share one kernel numbering, so a change to that order has to be made in
 * all of them together. planKernels recurses through branches and nested runs to make a bit set,
 * which planKernelsReady checks against the engine and kernelListText turns into text. The CPU
 * kernel table is the one piece of mutable shared state; it is built on first use and its entries
 * are read and replaced atomically.
 */
#include "kernels.h"

#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_engine.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

namespace quorvane {
namespace gpu {

namespace {

// Indexed by the stage kind's number, so the order must match StageKind; a name out of place
// mislabels stages without any error.
const char* const kStageNames[kStageKindCount] = {
    "interpolate", "length",   "clump", "noise",  "curl",          "width",          "part",   "gravity",
    "flyaway",     "collide",  "wind",  "blend",  "selfCollide",   "static",         "bend",   "direction",
    "transform",   "displace", "twist", "smooth", "restoreLength", "blendNeighbors", "tangle", "flow",
    "jiggle",      "meshCut",  "merge", "cull",   "split",         "mirror",
};

// Indexed by kernel number. Because the array is declared with kKernelCount entries, a name left
// out at the end would compile and leave a null pointer that kernelName then returns.
const char* const kKernelNames[kKernelCount] = {
    "Interpolate",
    "Clearance",
    "Length",
    "Centers",
    "Clump",
    "Noise",
    "NoisePoints",
    "Curl",
    "Width",
    "Lines",
    "LinesPoints",
    "PointsTexture",
    "PointsTexturePoints",
    "Gather",
    "UvWidths",
    "PointStrands",
    "WidthPoints",
    "Share",
    "CurlAxes",
    "Part",
    "Longest",
    "Field",
    "Gravity",
    "Flyaway",
    "Collide",
    "Wind",
    "Blend",
    "BlendPoints",
    "GridClear",
    "GridBounds",
    "GridLay",
    "GridMark",
    "GridDilate",
    "GridCompact",
    "GridZero",
    "GridSplat",
    "GridUnknowns",
    "GridSor",
    "GridWalk",
    "SelfCollideNode",
    "SelfCollideGradient",
    "SelfCollidePush",
    "StaticReach",
    "StaticMoments",
    "StaticNode",
    "StaticField",
    "StaticPush",
    "Bend",
    "Direction",
    "Transform",
    "Displace",
    "Twist",
    "TwistAxes",
    "Smooth",
    "RestoreLength",
    "BlendNeighbors",
    "Tangle",
    "Flow",
    "Affect",
    "Jiggle",
    "MeshCut",
    "Layout",
};

// The CPU forms present in this build; tests may swap entries for their life.
struct KernelTable {
    KernelTable() {
        // Relaxed stores are enough while the table is being built, since no other thread has it
        // yet.
        for (int i = 0; i < kKernelCount; ++i) entries[i].store(kernel::builtinCpuKernel(i), std::memory_order_relaxed);
    }
    std::atomic<KernelRange> entries[kKernelCount];
};

KernelTable& kernelTable() {
    static BuiltOnce<KernelTable> table;
    // The atomics make KernelTable neither copyable nor movable, so the lambda returns a fresh
    // temporary that can be constructed in place.
    return table.get([] { return KernelTable(); });
}

}  // namespace

const char* stageKindName(int32_t kind) {
    // The cast turns a negative kind into a very large number, -1 into 4294967295, so one
    // comparison rejects both ends of the range.
    const uint32_t k = static_cast<uint32_t>(kind);
    return k < static_cast<uint32_t>(kStageKindCount) ? kStageNames[k] : "?";
}

const char* kernelName(int32_t index) { return index >= 0 && index < kKernelCount ? kKernelNames[index] : "?"; }

const char* backendName(int32_t id) {
    if (id == 0) return "DirectX11";
    if (id == 2) return "CPU";
    return "OpenGL";
}

namespace detail {

KernelRange cpuKernel(int index) {
    if (index < 0 || index >= kKernelCount) return nullptr;
    // The acquire pairs with the release in setCpuKernel: a thread that sees a swapped-in kernel
    // also sees what was written before the swap.
    return kernelTable().entries[index].load(std::memory_order_acquire);
}

void setCpuKernel(int index, KernelRange kernel) {
    if (index < 0 || index >= kKernelCount) return;
    kernelTable().entries[index].store(kernel, std::memory_order_release);
}

}  // namespace detail

float Stage::floatWord(int k) const {
    float f;
    std::memcpy(&f, &constants[k], 4);
    return f;
}

void Stage::setFloat(int k, float value) { std::memcpy(&constants[k], &value, 4); }

// A double takes two words, k and k + 1, low half first, so k + 1 must still lie within the
// constants. Copying the bits with memcpy keeps the value exact.
void Stage::setDouble(int k, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    setUint64(k, bits);
}

void Stage::setUint64(int k, uint64_t value) {
    constants[k] = static_cast<uint32_t>(value);
    constants[k + 1] = static_cast<uint32_t>(value >> 32);
}

// Searches depth first and stops at the first Width stage. A branch must not lead back to its own
// plan, since nothing here would end the recursion.
bool StagePlan::writesWidths() const {
    for (const Stage& stage : stages) {
        if (stage.kind == StageKind::Width) return true;
        if (stage.branch && stage.branch->plan && stage.branch->plan->writesWidths()) return true;
    }
    return false;
}

// The shift grows with x and stops at 2a once x reaches 1: with a = 8, x = 0.25 gives 4 and x =
// 1.5 gives 16. There is no lower bound, so a negative x gives a negative shift.
double smoothingShift(float x, uint32_t a) { return std::min(2.0 * a, 2.0 * static_cast<double>(x) * a); }

std::vector<SmoothingEntry> smoothingTable(float x, uint32_t a) {
    const uint32_t n = 2 * a;
    const double b = static_cast<double>(n);
    const double c = smoothingShift(x, a) / 2.0;
    // Two halves of n entries each: the first looks up positions shifted by +c, the second by -c.
    // With a of zero both are empty.
    std::vector<SmoothingEntry> table(static_cast<std::size_t>(n) * 2);
    auto split = [&](double y) {
        SmoothingEntry e;
        // Splits a position into whole turns of length b, a cell and the fraction within it. For x
        // = 0.5 and a = 2, b is 4 and c is 1: entry 0 sits at 1.5, giving cell 1 and fraction 0.5,
        // while entry 4 sits at -0.5, giving wraps -1, cell 3 and fraction 0.5. floor, unlike
        // truncation, is what makes the negative side wrap.
        e.wraps = std::floor(y / b);
        const double f = y - e.wraps * b;
        const double truncated = f > 0.0 ? std::floor(f) : 0.0;
        // Rounding could bring f up to b itself, so the cell is held to the last valid index.
        e.index = static_cast<uint32_t>(std::min(b - 1.0, truncated));
        e.fraction = f - e.index;
        return e;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const double d = i + 0.5;
        table[i] = split(d + c);
        table[n + i] = split(d - c);
    }
    return table;
}

KernelSet planKernels(const StagePlan& plan) {
    KernelSet set = kernelBit(kWidth) | kernelBit(kLines) | kernelBit(kLinesPoints) | kernelBit(kPointsTexture) |
                    kernelBit(kPointsTexturePoints) | kernelBit(kGather) | kernelBit(kUvWidths) |
                    kernelBit(kPointStrands) | kernelBit(kWidthPoints) | kernelBit(kLongest) | kernelBit(kField);
    // Both ends are included. This relies on related kernels having consecutive numbers: a kernel
    // inserted between the two ends joins the set of every stage that uses the range.
    auto range = [](int32_t a, int32_t b) {
        KernelSet s = 0;
        for (int32_t k = a; k <= b; ++k) s |= kernelBit(k);
        return s;
    };
    for (std::size_t i = 0; i < plan.stages.size(); ++i) {
        const Stage& stage = plan.stages[i];
        // The inputs list may be shorter than the stages, so a stage without an entry gets null
        // and the optional kernels below are left out.
        const StageInputs* inputs = i < plan.inputs.size() ? &plan.inputs[i] : nullptr;
        const uint32_t kind = static_cast<uint32_t>(stage.kind);
        switch (stage.kind) {
            case StageKind::Interpolate:
                set |= kernelBit(kInterpolate);
                if (inputs && inputs->interpolate && inputs->interpolate->clearance) set |= kernelBit(kClearance);
                break;
            case StageKind::Length:
                set |= kernelBit(kLength);
                break;
            case StageKind::Clump:
                set |= kernelBit(kCenters) | kernelBit(kClump) | kernelBit(kShare);
                // The centres come from a run with a plan of its own, whose kernels have to be
                // ready as well.
                if (inputs && inputs->clump && inputs->clump->centresRun)
                    set |= planKernels(inputs->clump->centresRun->plan);
                break;
            case StageKind::Noise:
                set |= kernelBit(kNoise) | kernelBit(kNoisePoints);
                break;
            case StageKind::Curl:
                set |= kernelBit(kCurl) | kernelBit(kCurlAxes);
                break;
            // kWidth is already in the starting set.
            case StageKind::Width:
                break;
            case StageKind::Part:
            case StageKind::Gravity:
            case StageKind::Flyaway:
            case StageKind::Collide:
            case StageKind::Wind:
                // A plan with any one of these five stages asks for all five kernels. Their
                // numbers are not consecutive, with Longest and Field between Part and Gravity.
                set |= kernelBit(kPart) | kernelBit(kGravity) | kernelBit(kFlyaway) | kernelBit(kCollide) |
                       kernelBit(kWind);
                break;
            case StageKind::Blend:
                set |= kernelBit(kBlend) | kernelBit(kBlendPoints);
                break;
            case StageKind::SelfCollide:
                set |= range(kGridClear, kGridWalk) | range(kSelfCollideNode, kSelfCollidePush);
                break;
            case StageKind::Static:
                set |= range(kGridClear, kGridWalk) | range(kStaticReach, kStaticPush);
                break;
            case StageKind::Bend:
            case StageKind::Direction:
            case StageKind::Transform:
            case StageKind::Displace:
                set |= range(kBend, kDisplace);
                break;
            case StageKind::Twist:
                set |= kernelBit(kTwist) | kernelBit(kTwistAxes);
                break;
            case StageKind::Smooth:
            case StageKind::RestoreLength:
            case StageKind::BlendNeighbors:
            case StageKind::Tangle:
            case StageKind::Flow:
                set |= range(kSmooth, kFlow);
                break;
            case StageKind::Jiggle:
                set |= kernelBit(kJiggle);
                break;
            case StageKind::MeshCut:
                set |= kernelBit(kMeshCut);
                break;
            case StageKind::Cull:
            case StageKind::Split:
            case StageKind::Mirror:
                set |= kernelBit(kLayout);
                if (stage.branch && stage.branch->plan) set |= planKernels(*stage.branch->plan);
                break;
            case StageKind::Merge:
                if (stage.branch && stage.branch->plan) set |= planKernels(*stage.branch->plan);
                break;
            default:
                // All thirty known kinds have a case above, so this is reached for a number
                // outside the enum; asking for every kernel then errs on the side of waiting too
                // long.
                if (kind > 29) set |= kAllKernels;
                break;
        }
        if (stage.keepResult) set |= kernelBit(kAffect);
    }
    return set;
}

std::string kernelListText(KernelSet set) {
    std::string text;
    for (int32_t k = 0; k < kKernelCount; ++k) {
        if (!(set & kernelBit(k))) continue;
        if (!text.empty()) text += ", ";
        text += kKernelNames[k];
    }
    return text;
}

bool planKernelsReady(LookEngine& engine, const StagePlan& plan, std::string* reason) {
    const KernelSet need = planKernels(plan);
    // The loop does not stop at the first kernel that isn't ready, so the reason can name all of
    // them. When everything is ready, reason is left as it was.
    KernelSet waiting = 0;
    for (int32_t k = 0; k < kKernelCount; ++k)
        if ((need & kernelBit(k)) && !engine.kernelReady(k, false)) waiting |= kernelBit(k);
    if (waiting == 0) return true;
    if (reason) *reason = "the GPU's kernels are compiling (" + kernelListText(waiting) + ")";
    return false;
}

std::array<float, 3> randomTriple(uint64_t& state) {
    // SplitMix64's mixing without its final xor-shift, top 24 bits.
    auto f = [](uint64_t v) {
        uint64_t z = v;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        // The top 24 bits fit a float's precision exactly, and scaling gives values from 0 up to
        // just under 1000.
        return static_cast<float>(z >> 40) * 0x1p-24f * 1000.0f;
    };
    const uint64_t s = state;
    const uint64_t g = kHashGoldenIncrement;
    // Draws from offsets 4, 3 and 2 while the state moves on by 3, so the next call draws from 7,
    // 6 and 5 and no two consecutive triples share an input. Reordering the three would change the
    // result for every existing seed.
    std::array<float, 3> out = {f(s + 4 * g), f(s + 3 * g), f(s + 2 * g)};
    state = s + 3 * g;
    return out;
}

}  // namespace gpu
}  // namespace quorvane
