#pragma once

// The look engine: numbered buffers of 32-bit words, 256-byte constant
// blocks and 62 kernels addressed by index, on which a planned look runs.
// The base class holds the uploaded strands and the bookkeeping of a run and
// is written once against the virtual slots; back ends supply buffers,
// copies and dispatches. The CPU form runs the kernels as host threads.

#include <quorvane/look/look_kernel.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/graph/operator.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

struct Binding;
class ScalpMesh;
class StrandSet;

namespace gpu {

enum class Backend : int32_t { DirectX11 = 0, OpenGL = 1, Cpu = 2 };

// "DirectX11" for 0, "CPU" for 2, "OpenGL" for every other id.
const char* backendName(int32_t id);
// "Interpolate" ... "Layout" for 0-61, "?" for every other index.
const char* kernelName(int32_t index);

enum Kernel : int32_t {
    kInterpolate = 0,
    kClearance,
    kLength,
    kCenters,
    kClump,
    kNoise,
    kNoisePoints,
    kCurl,
    kWidth,
    kLines,
    kLinesPoints,
    kPointsTexture,
    kPointsTexturePoints,
    kGather,
    kUvWidths,
    kPointStrands,
    kWidthPoints,
    kShare,
    kCurlAxes,
    kPart,
    kLongest,
    kField,
    kGravity,
    kFlyaway,
    kCollide,
    kWind,
    kBlend,
    kBlendPoints,
    kGridClear,
    kGridBounds,
    kGridLay,
    kGridMark,
    kGridDilate,
    kGridCompact,
    kGridZero,
    kGridSplat,
    kGridUnknowns,
    kGridSor,
    kGridWalk,
    kSelfCollideNode,
    kSelfCollideGradient,
    kSelfCollidePush,
    kStaticReach,
    kStaticMoments,
    kStaticNode,
    kStaticField,
    kStaticPush,
    kBend,
    kDirection,
    kTransform,
    kDisplace,
    kTwist,
    kTwistAxes,
    kSmooth,
    kRestoreLength,
    kBlendNeighbors,
    kTangle,
    kFlow,
    kAffect,
    kJiggle,
    kMeshCut,
    kLayout,
    // Never dispatched: marks a copy record.
    kCopyRecord = 62,
};

// Fixed buffer ids shared by every engine.
enum BufferId : int32_t {
    kOffsetsBuffer = 0,
    kStageRowsBuffer = 1,
    kInputPointsBuffer = 2,
    kRampBuffer = 3,
    kMappedBuffer = 4,
    kWidthsResult = 7,
    kInputWidths = 8,
    kPointsResult = 9,
    kShownPointsBuffer = 13,
    kAllPointsResult = 14,
    kUvWidthsBuffer = 18,
    kPointStrandsBuffer = 19,
    kFieldPrograms = 20,
    kStrandWords = 21,
    kLongestBuffer = 22,
};
inline constexpr int32_t scratchId(std::size_t stage, int k) { return 24 + 8 * static_cast<int32_t>(stage) + k; }

// A set of kernels by index.
using KernelSet = uint64_t;
inline constexpr KernelSet kernelBit(int32_t k) { return KernelSet(1) << k; }
inline constexpr KernelSet kAllKernels = (KernelSet(1) << kKernelCount) - 1;

struct KernelBindings {
    int32_t in0 = -1;
    int32_t out1 = -1;
    int32_t out2 = -1;
    int32_t out3 = -1;
    int32_t in4 = -1;
    int32_t in5 = -1;
    int32_t in6 = -1;
    bool writesTexture = false;
    int32_t offsets = -1;  // -1: buffer 0
};

struct DispatchRecord {
    int32_t kernel = 0;
    KernelBindings bindings;
    uint64_t groups = 0;
    uint8_t copy = 0;
    int32_t label = 0;  // stage kind, or -1 frames, -2 output, -4 texture, -5 walk, -6 point strands, -3 none
    uint64_t repeat = 0;
    int32_t copySource = 2;
    int32_t copyDestination = 9;
    uint64_t copyBytes = 0;  // 0: pointCount * 12
    uint64_t destinationOffset = 0;
    int64_t sourceOffset = -1;  // -1: the destination offset
    int32_t counterId = -1;
    int32_t counterMinimum = 0;
    int32_t indirectId = -1;
    int32_t indirectWord = 0;
    uint64_t itemsPerGroup = 1;
};

// One engine buffer handed out and back; moving it keeps its contents.
struct BufferHandle {
    std::shared_ptr<void> buffer;
    // The bytes the buffer holds in the process's memory; 0 for one held
    // elsewhere (a device) or borrowed.
    uint64_t bytes = 0;
    explicit operator bool() const { return buffer != nullptr; }
};

// The caller's targets of a run.
struct LookOutputs {
    float* points = nullptr;
    float* frames[3] = {nullptr, nullptr, nullptr};
    void* pointTexture = nullptr;
    int32_t pointTextureWidth = 0;
    float* uvWidths = nullptr;
    float* widths = nullptr;
    bool inPlace = false;
};

struct LookTimings {
    bool valid = false;
    double kinds[26] = {};
    double layout = 0.0;  // cull, split and mirror
    double frames = 0.0;
    double output = 0.0;
    double pointTexture = 0.0;
    double walk = 0.0;
    double total = 0.0;
};

// The strands whose points changed; with `all` false exactly those.
struct UploadHint {
    bool all = false;
    std::vector<uint32_t> changed;
};

// What a stage index keeps between runs.
struct StageState {
    int32_t kind = -1;
    // Identities of the inputs last uploaded into each scratch buffer, with
    // owners that keep them alive, so that a key never names a freed array
    // whose address a new one has taken.
    const void* keys[8] = {};
    std::shared_ptr<const void> owners[8];
    int32_t wordOffsets[4] = {};
    bool centresDone = false;
    uint64_t rootsGeneration = 0;
    // Interpolate's binding upload.
    std::vector<uint64_t> chunkKeys;
    std::vector<uint32_t> chunkBase;
    std::vector<uint32_t> chunkCapacity;
    std::vector<std::shared_ptr<const void>> chunkOwners;
    uint64_t wordsUsed = 0;
    uint64_t wordsReserved = 0;
    std::shared_ptr<const void> walkInputs;
    uint64_t walkHash = 0;
    uint64_t walkPoints = 0;
    bool walked = false;
    bool partialWalk = false;
    // The hair grid: padded dimensions, cells held and the second float part.
    uint32_t gridX = 0;
    uint32_t gridY = 0;
    uint32_t gridZ = 0;
    uint32_t gridCells = 0;
    int32_t gridSecondPart = -1;
};

// A binding chunk flattened into the kernel's words.
struct FlatChunk {
    std::vector<uint32_t> headers;  // 2 per strand
    std::vector<uint32_t> data;
};

// The stage's ramp record: keys, first key, straight, samples (-1 when the
// ramp is not sampled, which no strand's point count matches), first sample.
struct RampRecord {
    int32_t keyCount = 0;
    int32_t keyOffset = 0;
    int32_t straight = 0;
    int32_t sampleCount = -1;
    int32_t sampleOffset = 0;
};

// A mapped slot's field program as the run records it.
struct MappedParamRecord {
    uint8_t hasProgram = 0;
    int32_t codeOffset = 0;
    int32_t instructionCount = 0;
    int32_t dataOffset = 0;
    int32_t valuesPerStrand = 0;
    int32_t tableOffset = 0;
    int32_t tableCount = 0;
    int32_t setting = 0;
    uint8_t settings[3] = {};
    uint8_t usesOpcode14 = 0;
    int32_t trailing[2] = {};
};

// One 256-byte constant block as 64 words.
using Block = std::array<uint32_t, 64>;

class LookEngine {
public:
    LookEngine();
    LookEngine(const LookEngine&) = delete;
    LookEngine& operator=(const LookEngine&) = delete;
    virtual ~LookEngine();

    // The slots back ends implement, in their table order.
    virtual int32_t backend() const = 0;
    virtual void* nativeHandle() const { return nullptr; }
    virtual bool usable() const { return true; }
    virtual bool allKernelsReady() const { return false; }
    virtual void resetRun() = 0;
    virtual void finish() {}
    virtual uint64_t bytesHeld() const { return 0; }
    // The bytes of the buffer `id` the engine owns in the process's memory;
    // 0 where it has none or holds it elsewhere (a device).
    virtual uint64_t hostBufferBytes(int32_t) const { return 0; }
    // What reserving `bytes` for a buffer of which the engine holds `held`
    // bytes takes afresh: nothing where those are enough, else the new block
    // (made larger where the engine grows one of its own).
    virtual uint64_t reserveTakeBytes(uint64_t held, uint64_t bytes) const;
    virtual bool kernelReady(int32_t kernel, bool wait);
    virtual std::unique_ptr<LookEngine> makeSibling() = 0;
    virtual void borrowBuffer(int32_t id, LookEngine& sibling, int32_t siblingId) = 0;
    virtual void upload(int32_t id, const void* data, uint64_t bytes, bool writable) = 0;
    virtual void write(int32_t id, uint64_t offset, const void* data, uint64_t bytes) = 0;
    virtual void reserve(int32_t id, uint64_t bytes) = 0;
    // The caller's memory as buffer id; `owner` keeps it alive while the
    // engine may read it (may be empty when the caller guarantees that).
    virtual void wrapHost(int32_t id, const void* data, uint64_t bytes, std::shared_ptr<const void> owner);
    virtual bool runsOnHost() const { return false; }
    virtual uint32_t* mapForWrite(int32_t id, uint64_t bytes);
    virtual bool hasBuffer(int32_t id) const = 0;
    virtual void dropBuffer(int32_t id) = 0;
    virtual BufferHandle takeBuffer(int32_t id);
    virtual void putBuffer(int32_t id, BufferHandle handle);
    virtual bool bindOutputs(const LookOutputs& outputs, bool frames, uint64_t pointBytes, uint64_t uvBytes) = 0;
    virtual void copyOutputs(bool frames, uint64_t pointBytes) = 0;
    virtual void copy(int32_t sourceId, int32_t destinationId, uint64_t bytes, uint64_t sourceOffset,
                      uint64_t destinationOffset) = 0;
    virtual void setConstants(const void* data, std::size_t count, std::size_t stride) = 0;
    virtual void dispatch(int32_t kernel, uint32_t block, const KernelBindings& bindings, uint32_t groupsX,
                          uint32_t groupsY) = 0;
    virtual bool counterAtLeast(int32_t id, uint32_t value);
    virtual uint64_t groupsFromCounter(int32_t id, int32_t word, uint64_t itemsPerGroup, uint64_t maxGroups);
    virtual void dispatchRepeated(int32_t kernel, uint32_t firstBlock, const KernelBindings& bindings, uint32_t groupsX,
                                  uint32_t groupsY, uint64_t count);
    // Two dispatches of the same groups whose group g of the second reads
    // only what group g of the first wrote, run group by group while that is
    // still in cache; false where the engine runs them one after the other.
    // The engine stamps `between` with the first's share of the time. Both
    // must be per-strand kernels whose threads write only their own strand's
    // output: the CPU engine may run many strands' first whole, then the
    // second with its strands in another order.
    virtual bool dispatchPair(int32_t first, uint32_t firstBlock, const KernelBindings& firstBindings, int32_t second,
                              uint32_t secondBlock, const KernelBindings& secondBindings, uint32_t groupsX,
                              uint32_t groupsY, uint64_t between);
    virtual void beginTiming() = 0;
    virtual void timestamp(uint64_t index) = 0;
    virtual void endTiming(uint64_t count) = 0;
    virtual bool readTimings(bool wait, std::vector<uint64_t>& out, double& ticksPerSecond) = 0;
    virtual std::vector<uint8_t> readBack(int32_t id, uint64_t bytes) = 0;

    // Strand upload and read-back.
    bool uploadStrands(std::shared_ptr<const StrandSet> strands, const ScalpMesh* scalp,
                       const UploadHint* hint = nullptr);
    void setStrandsView(std::shared_ptr<const StrandSet> strands, const ScalpMesh* scalp,
                        std::shared_ptr<const std::vector<uint32_t>> view);
    void updateVisiblePoints();
    static StrandChanges changedStrands(const StrandSet& old, const StrandSet& now);
    void computeRoots(const StrandSet& strands, const ScalpMesh* scalp);
    void forgetStrands();
    std::vector<Vec3f> readPoints();
    int readFrames(std::vector<Vec3f>* out0, std::vector<Vec3f>* out1, std::vector<Vec3f>* out2);
    std::vector<float> readWidths();
    uint64_t strandLimitOf(const Stage& stage) const;
    uint64_t pointLimitOf(const Stage& stage) const;

    // Preparation (rows, mapped values, per-stage inputs).
    double uploadStageRows(const StagePlan& plan, bool frames);
    // What uploadStageRows lays out for `plan` over `strands` strands.
    static uint64_t stageRowsBytes(const StagePlan& plan, uint64_t strands);
    void uploadMappedValues(const std::vector<StageMappedValues>& mapped, const StagePlan& plan);
    void packFieldPrograms(const std::vector<StageMappedValues>& mapped, const StagePlan& plan);
    double prepareRun(const StagePlan& plan, bool frames);
    void checkPlan(const StagePlan& plan);
    void uploadBinding(std::size_t stageIndex, const InterpolateInputs* inputs, const Stage& stage);
    // Refuses, as the upload of a run of the plan over `runStrands` strands
    // would, an Interpolate binding past what scratch 0 holds, in the
    // upload's words and for exactly the bindings it refuses (a partial
    // update that fits the words reserved stays accepted). Asked before a
    // run takes its strands and its output, so that a run the limit refuses
    // takes no memory for them.
    void refuseBindingsPastLimit(const StagePlan& plan, uint64_t runStrands) const;
    std::vector<FlatChunk> flattenBindingChunks(const Binding& binding, const std::vector<std::size_t>& chunks,
                                                uint32_t packing) const;

    // The run.
    void runPlan(const StagePlan& plan, bool frames, const LookOutputs& outputs);
    RampRecord appendRamp(const Ramp& ramp, bool sampled);
    Block stageConstants(std::size_t stageIndex);
    LookTimings timings(bool wait);

    // Settings.
    bool pointThreads() const { return pointThreads_; }
    void setPointThreads(bool on) { pointThreads_ = on; }
    // 1 below 2, at most 65535.
    void setMaxGroupsPerRow(uint64_t n);
    uint64_t maxGroupsPerRow() const { return maxGroupsPerRow_; }

    // State for hosts and tests.
    uint64_t strandCount() const { return strandCount_; }
    uint64_t pointCount() const { return pointCount_; }
    uint64_t uniformPoints() const { return uniformPoints_; }
    uint64_t generation() const { return generation_; }
    uint64_t uploads() const { return uploads_; }
    bool partialUpload() const { return partialUpload_; }
    uint64_t uploadedStrands() const { return uploadedStrands_; }
    double uploadMegabytes() const { return uploadMegabytes_; }
    // Bytes of mapped values and field programs the engine holds for its runs.
    uint64_t fieldBytes() const;
    double runMegabytes() const { return runMegabytes_; }
    const std::shared_ptr<const StrandSet>& strands() const { return strands_; }
    const std::vector<uint32_t>& shownPoints() const { return shownPoints_; }
    const std::vector<Vec3f>& rootNormals() const { return rootNormals_; }
    const std::vector<uint8_t>& rootValid() const { return rootValid_; }
    const std::vector<uint64_t>& stageRowSlots() const { return stageRowSlot_; }
    const std::vector<uint64_t>& stageDirectionSlots() const { return stageDirectionSlot_; }
    uint64_t rowWidth() const { return rowWidth_; }
    const std::vector<int32_t>& mappedSlots() const { return mappedSlots_; }
    const std::vector<MappedParamRecord>& mappedParams() const { return mappedParams_; }
    bool mappedValuesEmpty() const { return mappedValuesEmpty_; }
    const std::vector<StageState>& stageStates() const { return stageStates_; }
    std::size_t parkedStateCount() const { return parkedStates_.size(); }
    // Whether a Collide stage's state, running or parked, holds the two
    // fields' arrays side by side already: its next run on them copies
    // nothing.
    bool holdsCollideFields(const void* first, const void* second) const;
    // The bytes of scratch buffer `k` the engine holds for a stage of `kind`
    // at `s`, running or parked: a next run there reserves anew only past
    // them.
    uint64_t heldScratchBytes(std::size_t s, StageKind kind, int k) const;
    // Whether that stage's state, running or parked, holds the hair grid's
    // floor and scalp band floats of these arrays: its next run uploads none.
    bool holdsHairGridFloats(std::size_t s, StageKind kind, const void* floor, const void* band) const;
    const std::vector<float>& rampTable() const { return rampTable_; }
    int32_t resultId() const { return resultId_; }
    // The last run's compiled dispatch list, its blocks and result buffers.
    const std::vector<DispatchRecord>& dispatchList() const { return records_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    const std::vector<uint32_t>& resultOf() const { return resultOf_; }
    // The hair grid's overflow word (grid header word 16) of the last run's
    // grid stages, read back after the run; 0 when nothing overflowed.
    uint32_t hairGridOverflow() const { return hairGridOverflow_; }
    // The last preparation's walk: partial, changed guides, guides.
    bool walkPartial() const { return walkPartial_; }
    uint64_t walkChanged() const { return walkChanged_; }
    uint64_t walkGuides() const { return walkStrands_; }
    // Milliseconds of the last strand upload, of the last run's preparation,
    // and of its stage rows and mapped values.
    double uploadMilliseconds() const { return uploadMs_; }
    double prepareMilliseconds() const { return prepareMs_; }
    double rowsMilliseconds() const { return rowsMs_; }
    double mappedMilliseconds() const { return mappedMs_; }
    const HostTable& hostTable() const { return hosts_; }
    // Adds a host object for the kernels of this run (kernel tests; runs add their own).
    uint32_t addHost(HostKind kind, std::shared_ptr<const void> object) { return hosts_.add(kind, std::move(object)); }

protected:
    HostTable hosts_;

private:
    struct Parked {
        StageState state;
        BufferHandle buffers[8];
    };

    void writeStageRows(std::size_t p, float* rows) const;
    void checkStageInputs(std::size_t s, const Stage& stage, const StageInputs* inputs);
    LookEngine& runBranch(std::size_t s, const BranchRun& run);
    // Decides whether the clearance walk may be redone for changed guides only.
    void walkStep(std::size_t s, const Stage& stage, const InterpolateInputs& interp);
    void uploadHairGrid(std::size_t s, const Stage& stage, const StageInputs* inputs);
    // Uploads scratch k of stage s unless the same input is there already.
    void uploadIfNew(std::size_t s, int k, std::shared_ptr<const void> owner, const void* data, uint64_t bytes,
                     uint64_t minBytes, bool wrap);
    void appendMappedFields(std::size_t s, int32_t inputId);
    void appendKeep(std::size_t s, int32_t pointsResult, int32_t previousWidths);
    void appendHairGrid(std::size_t s, int32_t inputId, int32_t resultId, bool widthsStarted);
    void appendGridSor(std::size_t s, const Block& base, const KernelBindings& bindings, uint64_t iterations,
                       int32_t counterId, int32_t counterMinimum);
    int32_t stageKernel(std::size_t s, const Stage& stage, const StageInputs* inputs, int32_t secondInput,
                        KernelBindings& bindings, uint64_t& groups, Block& block);
    void appendRecord(DispatchRecord record, const Block& block);
    const StageInputs* inputsOf(std::size_t s) const;

    // Uploaded strands.
    std::shared_ptr<const StrandSet> strands_;
    std::weak_ptr<const StrandSet> lastStrands_;
    std::shared_ptr<const std::vector<uint32_t>> view_;
    uint64_t strandCount_ = 0;
    uint64_t pointCount_ = 0;
    uint64_t uniformPoints_ = 0;
    std::vector<uint32_t> shownPoints_;
    uint64_t runPoints_ = 0;
    bool outputsBound_ = false;
    bool uvWidthsWritten_ = false;
    uint64_t generation_ = 0;
    uint64_t shownPointsGeneration_ = 0;
    const ScalpMesh* frameScalp_ = nullptr;
    std::vector<Vec3f> rootNormals_;
    std::vector<uint8_t> rootValid_;
    std::vector<uint64_t> stageRowsKey_;
    std::vector<std::shared_ptr<const void>> stageRowsOwners_;
    std::vector<uint64_t> stageRowSlot_;
    std::vector<uint64_t> stageDirectionSlot_;
    uint64_t rowWidth_ = 0;
    const StagePlan* rowsPlan_ = nullptr;
    const void* mappedValuesKey_ = nullptr;
    std::vector<int32_t> mappedSlots_;
    bool mappedValuesEmpty_ = false;
    std::vector<MappedParamRecord> mappedParams_;
    std::vector<StageState> stageStates_;
    std::map<std::pair<uint64_t, int32_t>, Parked> parkedStates_;
    std::vector<std::unique_ptr<LookEngine>> siblings_;
    int32_t resultId_ = -1;
    std::vector<float> rampTable_;
    struct TimingLabel {
        int32_t label;
        uint64_t first;
        uint64_t last;
    };
    std::vector<TimingLabel> timingLabels_;
    uint64_t timestampCount_ = 0;
    bool timingsPending_ = false;
    LookTimings lastTimings_;
    int32_t outputPointsId_ = -1;
    bool framesWritten_ = false;
    bool widthsWritten_ = false;
    bool pointThreads_ = true;
    uint64_t maxGroupsPerRow_ = 65535;
    uint64_t pointStrandsGeneration_ = 0;
    double rowsMs_ = 0.0;
    double mappedMs_ = 0.0;
    double prepareMs_ = 0.0;
    double totalMs_ = 0.0;
    double uploadMs_ = 0.0;
    double runMegabytes_ = 0.0;
    double uploadMegabytes_ = 0.0;
    uint64_t mappedBytes_ = 0;
    uint64_t programBytes_ = 0;
    uint64_t uploadedStrands_ = 0;
    bool partialUpload_ = false;
    uint64_t uploads_ = 0;
    bool walkPartial_ = false;
    uint64_t walkChanged_ = 0;
    uint64_t walkStrands_ = 0;
    uint32_t hairGridOverflow_ = 0;

    // The run being compiled.
    const StagePlan* plan_ = nullptr;
    std::vector<DispatchRecord> records_;
    std::vector<Block> blocks_;
    std::vector<uint32_t> resultOf_;
    std::vector<uint64_t> groupStart_;
    std::vector<RampRecord> ramps_;
    std::vector<RampRecord> ramps2_;
    bool reservedStrandWords_ = false;
};

// The CPU form, with kernels run as host threads and the per-point forms off.
std::unique_ptr<LookEngine> makeCpuLookEngine();
// The calling thread's CPU engine, made on first use, destroyed with the
// thread. Outside a ThreadCpuLookEngineUse the engine may be let go of by
// another thread (an idle engine gives way to a shortage) and the next call
// makes it afresh: a pointer kept is good only inside one.
LookEngine* threadCpuLookEngine();
// Keeps the calling thread's CPU engine, and what it holds, while it lives:
// an ask that counts what the engine holds from a run before and the run
// that relies on it sit inside one. Nests on one thread.
class ThreadCpuLookEngineUse {
public:
    ThreadCpuLookEngineUse();
    ~ThreadCpuLookEngineUse();
    ThreadCpuLookEngineUse(const ThreadCpuLookEngineUse&) = delete;
    ThreadCpuLookEngineUse& operator=(const ThreadCpuLookEngineUse&) = delete;
};
// What the CPU engines of every thread keep between runs of their own (their
// buffers and cell orders, for the next run of that size).
uint64_t cpuLookEnginesHeldBytes();
// Lets go of the CPU engine of every thread not using its own now, with all
// it holds; such a thread makes a new one at its next run, which gives the
// same bytes. Also done by releaseIdleMemory and by the large-block gate
// before it refuses. The bytes let go of.
uint64_t releaseIdleCpuLookEngines() noexcept;

// Runs the plan on the engine, then resets the run and forgets the strands,
// also on failure; failures come back as GraphError named by the kind.
void runPlan(LookEngine& engine, StageKind kind, const StagePlan& plan, const LookOutputs& outputs);
// LookEngine::refuseBindingsPastLimit, its refusal a GraphError named by the
// kind as runPlan's are.
void refuseBindingsPastLimit(const LookEngine& engine, StageKind kind, const StagePlan& plan, uint64_t runStrands);

KernelSet planKernels(const StagePlan& plan);
std::string kernelListText(KernelSet set);
bool planKernelsReady(LookEngine& engine, const StagePlan& plan, std::string* reason);

// The words a whole binding upload reserves: headers, data and slack for
// chunks that grow; 0x4000000 or more is too large for the GPU.
uint64_t bindingReserveWords(uint64_t headerWords, uint64_t dataWords);

// The three-value draw of the stage rows; values in [0, 1000), state + 3G.
std::array<float, 3> randomTriple(uint64_t& state);

}  // namespace gpu
}  // namespace quorvane
