#include "kernels.h"
#include "look_test_support.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace quorvane::gpu {
namespace {

using test::RecordingEngine;

TEST(LookNames, KernelBackendAndStageNames) {
    EXPECT_STREQ(kernelName(0), "Interpolate");
    // 0 and 61 are the two ends of the kernel table, so adding, removing or moving a kernel at
    // either end shows up here.
    EXPECT_STREQ(kernelName(61), "Layout");
    EXPECT_STREQ(kernelName(62), "?");
    EXPECT_STREQ(kernelName(-1), "?");
    EXPECT_STREQ(backendName(0), "DirectX11");
    EXPECT_STREQ(backendName(2), "CPU");
    // An unknown backend id falls back to OpenGL instead of the "?" that kernels and stages give,
    // so 1 and 7 get the same answer.
    EXPECT_STREQ(backendName(1), "OpenGL");
    EXPECT_STREQ(backendName(7), "OpenGL");
    EXPECT_STREQ(stageKindName(29), "mirror");
    EXPECT_STREQ(stageKindName(30), "?");
    EXPECT_STREQ(stageKindName(-1), "?");
    EXPECT_STREQ(stageKindName(1000), "?");
}

TEST(LookNames, PlanKernelsAndListText) {
    StagePlan empty;
    const KernelSet base = planKernels(empty);
    // Even a plan with no stages needs these eleven kernels; planKernels starts from them and adds
    // the rest stage by stage.
    EXPECT_EQ(kernelListText(base),
              "Width, Lines, LinesPoints, PointsTexture, PointsTexturePoints, Gather, UvWidths, PointStrands, "
              "WidthPoints, Longest, Field");
    // The text follows kernel index order, not the order in which the bits were combined:
    // Interpolate is 0 and Clearance 1.
    EXPECT_EQ(kernelListText(kernelBit(kClearance) | kernelBit(kInterpolate)), "Interpolate, Clearance");
    StagePlan interp;
    interp.stages.emplace_back();
    interp.stages[0].kind = StageKind::Interpolate;
    interp.stages[0].keepResult = 1;
    auto inputs = std::make_shared<InterpolateInputs>();
    inputs->clearance = std::make_shared<InterpolateClearance>();
    // Inputs pair with stages by index, so this entry belongs to stage 0. Its clearance pointer
    // brings in kClearance, and keepResult brings in kAffect.
    interp.inputs.emplace_back();
    interp.inputs[0].interpolate = inputs;
    EXPECT_EQ(planKernels(interp), base | kernelBit(kInterpolate) | kernelBit(kClearance) | kernelBit(kAffect));
}

TEST(LookNames, PlanWritesWidthsSearchesBranchesDepthFirst) {
    StagePlan plan;
    EXPECT_FALSE(plan.writesWidths());
    plan.stages.resize(2);
    plan.stages[0].kind = StageKind::Length;
    plan.stages[1].kind = StageKind::Cull;
    auto nested = std::make_shared<StagePlan>();
    nested->stages.resize(1);
    nested->stages[0].kind = StageKind::Width;
    plan.stages[1].branch = std::make_shared<StageBranch>();
    // The Cull stage has a branch here, but the branch has no plan yet; the search has to step
    // over that null pointer.
    EXPECT_FALSE(plan.writesWidths());
    plan.stages[1].branch->plan = nested;
    EXPECT_TRUE(plan.writesWidths());
    // Copying a plan copies the pointer to its branch, not the branch, so a change made through
    // one copy's branch is seen by the other.
    const StagePlan copy = plan;
    EXPECT_EQ(copy.stages[1].branch.get(), plan.stages[1].branch.get());
}

TEST(LookEngineBase, SettingsClamp) {
    RecordingEngine engine;
    EXPECT_EQ(engine.maxGroupsPerRow(), 65535u);
    EXPECT_TRUE(engine.pointThreads());
    engine.setMaxGroupsPerRow(0);
    // Zero is raised to 1, which keeps a row from having no groups; 70000 is lowered to 65535,
    // which is also the starting value.
    EXPECT_EQ(engine.maxGroupsPerRow(), 1u);
    engine.setMaxGroupsPerRow(70000);
    EXPECT_EQ(engine.maxGroupsPerRow(), 65535u);
    engine.setMaxGroupsPerRow(300);
    EXPECT_EQ(engine.maxGroupsPerRow(), 300u);
    EXPECT_EQ(engine.resultId(), -1);
    EXPECT_FALSE(makeCpuLookEngine()->pointThreads());
}

TEST(LookEngineBase, DefaultsOfTheBase) {
    RecordingEngine engine;
    // Buffer 3 was never made, so nothing can be counted. The answer is then the limit passed in,
    // 17, and the next check is simply true: work is done in full rather than skipped.
    EXPECT_EQ(engine.groupsFromCounter(3, 0, 1, 17), 17u);
    EXPECT_TRUE(engine.counterAtLeast(3, 100));
    EXPECT_FALSE(engine.takeBuffer(3));
    EXPECT_EQ(engine.mapForWrite(3, 16), nullptr);
    const uint32_t words[2] = {7, 8};
    engine.wrapHost(5, words, 8, nullptr);
    EXPECT_EQ(engine.uploadsOf[5], 1);  // a read-only upload: a copy
    // Reading an id that was never filled gives zero bytes of the length asked for, not an error
    // or a shorter result.
    EXPECT_EQ(engine.readBack(99, 6), std::vector<uint8_t>(6, 0));
}

TEST(LookEngineBase, DispatchRepeatedAlternatesTwoBlocks) {
    RecordingEngine engine;
    // Three repeats starting at block 4 use blocks 4, 5, 4, so a caller has to fill both the given
    // block and the one after it. A count of zero dispatches nothing.
    engine.dispatchRepeated(kGridSor, 4, KernelBindings{}, 1, 1, 3);
    ASSERT_EQ(engine.dispatches.size(), 3u);
    EXPECT_EQ(engine.dispatches[0].block, 4u);
    EXPECT_EQ(engine.dispatches[1].block, 5u);
    EXPECT_EQ(engine.dispatches[2].block, 4u);
    engine.dispatches.clear();
    engine.dispatchRepeated(kGridSor, 4, KernelBindings{}, 1, 1, 0);
    EXPECT_TRUE(engine.dispatches.empty());
}

// The CPU engine's buffers.
class CpuEngineTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with an engine that has no
    // buffers from another.
    std::unique_ptr<LookEngine> engine = makeCpuLookEngine();

    // Reads n words of a buffer. Since readBack pads with zeros past the end, asking for more
    // words than a buffer holds gives trailing zeros.
    std::vector<uint32_t> words(int32_t id, std::size_t n) {
        const std::vector<uint8_t> bytes = engine->readBack(id, n * 4);
        std::vector<uint32_t> out(n);
        std::memcpy(out.data(), bytes.data(), n * 4);
        return out;
    }
};

TEST_F(CpuEngineTest, UploadReserveAndReadBack) {
    // An upload of no bytes still makes the buffer, which is why hasBuffer is true and a later
    // read gives zeros.
    engine->upload(3, nullptr, 0, false);
    EXPECT_TRUE(engine->hasBuffer(3));
    EXPECT_EQ(engine->readBack(3, 8), std::vector<uint8_t>(8, 0));
    const uint32_t data[3] = {1, 2, 3};
    engine->upload(4, data, 12, true);
    engine->reserve(4, 8);  // smaller: kept with its contents
    EXPECT_EQ(words(4, 4), (std::vector<uint32_t>{1, 2, 3, 0}));
    engine->reserve(4, 64);  // larger: replaced
    EXPECT_EQ(engine->readBack(4, 64).size(), 64u);
    EXPECT_EQ(engine->readBack(77, 4), std::vector<uint8_t>(4, 0));
}

TEST_F(CpuEngineTest, WriteAndCopyPastABufferChangeNothing) {
    const uint32_t data[2] = {5, 6};
    engine->upload(4, data, 8, true);
    const uint32_t more[3] = {9, 9, 9};
    try {
        // Twelve bytes at offset 4 would end at byte 16 of an 8-byte buffer. The refusal has to
        // come before any byte is written, which the check after it confirms.
        engine->write(4, 4, more, 12);
        FAIL() << "expected a refusal";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests for a prefix: the message must start with this text, and the
        // rest of it is left open.
        EXPECT_EQ(std::string(e.what()).rfind("CPU look engine: ", 0), 0u);
    }
    EXPECT_EQ(words(4, 2), (std::vector<uint32_t>{5, 6}));
    engine->upload(5, more, 12, true);
    // The first copy overruns its target, 12 bytes into 8; the second overruns its source, bytes 4
    // to 12 of 8. The arguments are source, target, byte count, source offset and target offset.
    EXPECT_THROW(engine->copy(5, 4, 12, 0, 0), std::runtime_error);
    EXPECT_THROW(engine->copy(4, 5, 8, 4, 0), std::runtime_error);
    EXPECT_EQ(words(4, 2), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(words(5, 3), (std::vector<uint32_t>{9, 9, 9}));
    engine->copy(4, 5, 8, 0, 4);
    EXPECT_EQ(words(5, 3), (std::vector<uint32_t>{9, 5, 6}));
    engine->copy(4, 42, 0, 0, 0);  // nothing to copy: not even looked up
    try {
        engine->copy(4, 42, 4, 0, 0);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CPU look engine: a buffer not made");
    }
}

TEST_F(CpuEngineTest, MapForWriteNeverWritesBorrowedOrSharedMemory) {
    std::vector<uint32_t> host = {1, 2, 3, 4};
    engine->wrapHost(6, host.data(), 16, nullptr);
    // Mapping wrapped host memory for writing must hand out other memory. Were the host pointer
    // returned, the 99 would land in the caller's own vector.
    uint32_t* mapped = engine->mapForWrite(6, 16);
    mapped[0] = 99;
    EXPECT_EQ(host[0], 1u);

    auto sibling = engine->makeSibling();
    sibling->upload(2, host.data(), 16, true);
    engine->borrowBuffer(8, *sibling, 2);
    // The same rule holds between siblings: writing through the borrowed id 8 must leave the
    // sibling's buffer 2 with its second word still 2.
    engine->mapForWrite(8, 16)[1] = 77;
    const std::vector<uint8_t> theirs = sibling->readBack(2, 16);
    uint32_t second;
    std::memcpy(&second, theirs.data() + 4, 4);
    EXPECT_EQ(second, 2u);
    try {
        engine->borrowBuffer(9, *sibling, 40);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CPU look engine: a sibling's buffer to borrow is missing");
    }
}

TEST_F(CpuEngineTest, ALargeBufferThatGrowsKeepsRoomToGrowAgain) {
    const uint64_t mb = uint64_t(1) << 20;
    const uint32_t seven = 7;
    // The first buffer is as large as asked; one that grows gets room to spare.
    uint32_t* first = engine->mapForWrite(24, 4 * mb);
    // Four bytes more than the first size forces a new allocation, so pointers from earlier maps
    // must not be kept across a call that asks for more.
    uint32_t* grown = engine->mapForWrite(24, 4 * mb + 4);
    EXPECT_NE(grown, first);
    grown[0] = 5;
    // The grown buffer takes another 256 KB in place, and asking for less does not shrink it. The
    // 5 MB request further down exceeds the room, so the spare space here lies between those two
    // sizes.
    EXPECT_EQ(engine->mapForWrite(24, 4 * mb + 256 * 1024), grown);
    EXPECT_EQ(engine->mapForWrite(24, 4 * mb), grown);
    EXPECT_EQ(words(24, 1), std::vector<uint32_t>{5});
    EXPECT_NE(engine->mapForWrite(24, 5 * mb), grown);

    engine->reserve(25, 2 * mb);
    engine->reserve(25, 2 * mb + 4);
    // The offset is beyond the 2 MB + 4 bytes last reserved, yet the write is accepted, because
    // bounds are checked against the room the buffer has grown to.
    engine->write(25, 2 * mb + 128 * 1024, &seven, 4);  // within the room grown
    const uint32_t* reserved = engine->mapForWrite(25, 2 * mb + 200 * 1024);
    engine->reserve(25, 2 * mb + 200 * 1024);
    EXPECT_EQ(engine->mapForWrite(25, 2 * mb + 200 * 1024), reserved);

    // Small buffers stay as asked: a write past them is refused.
    engine->reserve(26, 64);
    engine->reserve(26, 128);
    EXPECT_THROW(engine->write(26, 128, &seven, 4), std::runtime_error);
}

TEST_F(CpuEngineTest, TakeAndPutKeepContents) {
    const uint32_t data[2] = {3, 4};
    engine->upload(30, data, 8, true);
    BufferHandle handle = engine->takeBuffer(30);
    EXPECT_TRUE(handle);
    EXPECT_FALSE(engine->hasBuffer(30));
    // The handle owns the buffer between the two calls, so the contents move to id 31 without a
    // copy. Putting an empty handle clears the id.
    engine->putBuffer(31, std::move(handle));
    EXPECT_EQ(words(31, 2), (std::vector<uint32_t>{3, 4}));
    engine->putBuffer(31, BufferHandle{});
    EXPECT_FALSE(engine->hasBuffer(31));
}

TEST_F(CpuEngineTest, CountersAndTimings) {
    // With no buffer behind the id the answer is false, even for a threshold of zero that any
    // counter would meet.
    EXPECT_FALSE(engine->counterAtLeast(12, 0));
    const uint32_t counter[2] = {5, 130};
    engine->upload(12, counter, 8, true);
    EXPECT_TRUE(engine->counterAtLeast(12, 5));
    EXPECT_FALSE(engine->counterAtLeast(12, 6));
    // Word 1 holds 130, and at 64 items a group that rounds up to 3 groups. The last argument caps
    // the result, so a limit of 2 gives 2.
    EXPECT_EQ(engine->groupsFromCounter(12, 1, 64, 100), 3u);
    EXPECT_EQ(engine->groupsFromCounter(12, 1, 64, 2), 2u);
    // Word 9 lies past the end of the two-word buffer, so the count can't be read and the limit is
    // returned. A counter that does hold zero gives zero groups, as below.
    EXPECT_EQ(engine->groupsFromCounter(12, 9, 64, 100), 100u);
    const uint32_t zero = 0;
    engine->upload(13, &zero, 4, true);
    EXPECT_EQ(engine->groupsFromCounter(13, 0, 1, 100), 0u);

    std::vector<uint64_t> ticks;
    double rate = 0.0;
    engine->beginTiming();
    engine->timestamp(0);
    engine->timestamp(2);
    // Timings can't be read until endTiming has closed the run, and they are handed out once: the
    // last read is false again.
    EXPECT_FALSE(engine->readTimings(false, ticks, rate));
    engine->endTiming(2);
    EXPECT_TRUE(engine->readTimings(false, ticks, rate));
    EXPECT_EQ(ticks.size(), 2u);
    EXPECT_EQ(rate, 1e9);
    EXPECT_FALSE(engine->readTimings(false, ticks, rate));
}

TEST_F(CpuEngineTest, DispatchChecksItsKernelAndBlock) {
    engine->setConstants(nullptr, 0, 256);
    // Any kernel this build has no CPU form of.
    int32_t missing = -1;
    for (int32_t k = 0; k < kKernelCount && missing < 0; ++k)
        if (kernel::builtinCpuKernel(k) == nullptr) missing = k;
    if (missing >= 0) {
        try {
            engine->dispatch(missing, 0, KernelBindings{}, 1, 1);
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("CPU look engine: no CPU form of the ") + kernelName(missing) + " kernel");
        }
    }
    // This comes after the check above on purpose: if kMeshCut is itself the kernel without a CPU
    // form, installing one earlier would remove the refusal being tested.
    test::KernelInstall install({{kMeshCut, &test::offsetKernel}});
    engine->dispatch(kMeshCut, 5, KernelBindings{}, 0, 3);  // no groups: nothing, not even the block check
    EXPECT_THROW(engine->dispatch(kMeshCut, 5, KernelBindings{}, 1, 1), std::out_of_range);
    KernelBindings texture;
    texture.writesTexture = true;
    try {
        engine->dispatch(kMeshCut, 0, texture, 1, 1);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CPU look engine: no point texture");
    }
}

// What a kernel was handed, for the test that looks at its bindings.
struct SeenBindings {
    const uint32_t* fields = nullptr;
    const uint32_t* pointStrands = nullptr;
    std::thread::id thread;
};
// A kernel gets its arguments and a group range and nothing of the test's, so the probe reports
// through this global. It has no lock, which works because the test dispatches a single group and
// that group runs on the calling thread.
SeenBindings gSeen;

void bindingProbeKernel(const KernelArgs& args, const GroupRange&) {
    gSeen.fields = args.gFields.words;
    gSeen.pointStrands = args.gPointStrands.words;
    gSeen.thread = std::this_thread::get_id();
}

// A kernel writing the fields table (or the point strands) never reads it
// through its input view too, and a single group runs where it is asked.
TEST_F(CpuEngineTest, BindingsHideAKernelsOwnOutputAndOneGroupRunsInline) {
    const Look look{};
    engine->setConstants(&look, 1, sizeof look);
    const uint32_t data[4] = {1, 2, 3, 4};
    // All three buffers exist before any dispatch, so a null view in the probe can come from
    // hiding and not from a missing buffer. Id 4 backs gFields, 19 backs gPointStrands, and 5
    // backs neither.
    for (int32_t id : {4, 5, 19}) engine->upload(id, data, sizeof data, true);
    test::KernelInstall install({{kMeshCut, &bindingProbeKernel}});
    struct Case {
        int32_t out;
        bool fields, pointStrands;
    };
    for (const Case& c : {Case{4, false, true}, Case{19, true, false}, Case{5, true, true}}) {
        // Cleared for each case; otherwise pointers or a thread id left from the case before could
        // pass the checks when the kernel had not run.
        gSeen = SeenBindings{};
        KernelBindings bindings;
        bindings.out1 = c.out;
        engine->dispatch(kMeshCut, 0, bindings, 1, 1);
        EXPECT_EQ(gSeen.fields != nullptr, c.fields) << c.out;
        EXPECT_EQ(gSeen.pointStrands != nullptr, c.pointStrands) << c.out;
        EXPECT_EQ(gSeen.thread, std::this_thread::get_id()) << c.out;
    }
}

TEST_F(CpuEngineTest, ResetRunDropsEveryBorrowedTarget) {
    std::vector<float> points(12, 0.0f);
    std::vector<float> widths(4, 0.0f);
    LookOutputs outputs;
    outputs.points = points.data();
    outputs.widths = widths.data();
    // 48 bytes are the 12 floats of the points vector. The caller's points are bound as id 9 and
    // its widths as id 7.
    engine->bindOutputs(outputs, false, 48, 0);
    EXPECT_TRUE(engine->hasBuffer(9));
    EXPECT_TRUE(engine->hasBuffer(7));
    engine->resetRun();
    // A borrowed id 7 would outlive the caller's widths; a later reserve
    // would have kept (and written) it.
    EXPECT_FALSE(engine->hasBuffer(7));
    EXPECT_FALSE(engine->hasBuffer(9));

    LookOutputs own;  // no target: the engine keeps an own buffer 9
    engine->bindOutputs(own, true, 48, 0);
    // resetRun drops what was borrowed from a caller, but buffers the engine made for itself stay
    // for the next run.
    engine->resetRun();
    EXPECT_TRUE(engine->hasBuffer(9));
    EXPECT_TRUE(engine->hasBuffer(10));
    LookOutputs noFrames;
    // With the flag false, buffer 10 from the bind before must go, while the engine's own buffer 9
    // is kept.
    engine->bindOutputs(noFrames, false, 48, 0);
    EXPECT_TRUE(engine->hasBuffer(9));
    EXPECT_FALSE(engine->hasBuffer(10));
    EXPECT_FALSE(engine->hasBuffer(11));
    LookOutputs texture;
    int fake = 0;
    texture.pointTexture = &fake;
    // The CPU engine refuses any point texture, so the pointer just has to be non-null; the int
    // behind it is a placeholder.
    EXPECT_THROW(engine->bindOutputs(texture, false, 48, 0), std::runtime_error);
}

// Strand upload.
TEST(LookUpload, TheSameSetTwiceUploadsNothing) {
    auto engine = makeCpuLookEngine();
    std::shared_ptr<const StrandSet> set = test::lineStrands(4, 3);
    EXPECT_TRUE(engine->uploadStrands(set, nullptr));
    EXPECT_FALSE(engine->uploadStrands(set, nullptr));
    // Forgetting clears the engine's strong reference to the set but not the uploaded buffers, so
    // the same live set can be taken up again with no second upload.
    engine->forgetStrands();
    EXPECT_EQ(engine->strands(), nullptr);
    // The set is still alive: taken back from the weak reference.
    EXPECT_FALSE(engine->uploadStrands(set, nullptr));
    EXPECT_EQ(engine->strands(), set);
    EXPECT_TRUE(engine->hasBuffer(kInputPointsBuffer));
    EXPECT_EQ(engine->uploads(), 1u);
}

TEST(LookUpload, OffsetsWidthsAndGeneration) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(3, 4);
    EXPECT_TRUE(engine.uploadStrands(set, nullptr));
    const std::vector<uint8_t>& offsets = engine.buffers.at(0);
    uint32_t words[4];
    std::memcpy(words, offsets.data(), 16);
    EXPECT_EQ(words[0], 0u);
    // Three strands of four points give offsets 0, 4, 8, 12: one entry more than there are
    // strands, with the point total last.
    EXPECT_EQ(words[3], 12u);
    float width;
    std::memcpy(&width, engine.buffers.at(8).data(), 4);
    EXPECT_EQ(width, 0.01f);
    EXPECT_EQ(engine.generation(), 1u);
    EXPECT_EQ(engine.uniformPoints(), 4u);
    // The same topology shared by a copy with moved points: no new generation.
    auto moved = std::make_shared<StrandSet>(*set);
    moved->mutablePositions()[0].x = 5.0f;
    // Moved points must be uploaded, hence true, but the generation stays at 1 because it follows
    // the topology and not the positions.
    EXPECT_TRUE(engine.uploadStrands(moved, nullptr));
    EXPECT_EQ(engine.generation(), 1u);
}

TEST(LookUpload, ChangedStrandsGoUpInMergedRuns) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(64, 2, true);
    engine.uploadStrands(set, nullptr);
    auto changed = std::make_shared<StrandSet>(*set);
    for (std::size_t s : {3, 5, 20}) changed->mutableStrandPoints(s)[0].z = 1.0f;
    // Dropping the log of the first, full upload leaves just the writes made for the changed
    // strands.
    engine.writes.clear();
    EXPECT_TRUE(engine.uploadStrands(changed, nullptr));
    EXPECT_TRUE(engine.partialUpload());
    std::vector<RecordingEngine::Write> points;
    for (const auto& w : engine.writes)
        if (w.id == kInputPointsBuffer) points.push_back(w);
    // Strand 4 did not change, but the gap between 3 and 5 is small enough to be sent along in one
    // write. At 2 points of 12 bytes a strand takes 24 bytes, so that write covers bytes 72 to
    // 144, and strand 20 gets its own at 480.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].offset, 3u * 2 * 12);
    EXPECT_EQ(points[0].bytes, 3u * 2 * 12);  // strands 3 to 5
    EXPECT_EQ(points[1].offset, 20u * 2 * 12);
    EXPECT_EQ(points[1].bytes, 2u * 12);
    // Counts the strands that changed, 3, and not the 4 that the two writes carry.
    EXPECT_EQ(engine.uploadedStrands(), 3u);
}

TEST(LookUpload, ChangedStrandsComparesPointsOnly) {
    std::shared_ptr<const StrandSet> a = test::lineStrands(5, 3);
    StrandSet b(*a);
    EXPECT_TRUE(LookEngine::changedStrands(*a, b).nothingChanged());
    b.mutableStrandPoints(2)[1].y = 9.0f;
    b.mutableStrandPoints(4)[0].x = -1.0f;
    const StrandChanges changes = LookEngine::changedStrands(*a, b);
    EXPECT_FALSE(changes.all);
    EXPECT_EQ(changes.strands, (std::vector<uint32_t>{2, 4}));
    std::shared_ptr<const StrandSet> other = test::lineStrands(6, 3);
    // Sets with different strand counts can't be compared strand by strand, so the answer is that
    // all of it changed.
    EXPECT_TRUE(LookEngine::changedStrands(*a, *other).all);
}

TEST(LookUpload, ShownPointsSkipPreviewOnlyStrands) {
    auto set = test::lineStrands(5, 2);
    std::vector<float>& preview = set->addStrandChannel("_preview", 0.0f);
    // Strands 1 and 4 carry the value 2 and are left out. The shown points are then those of
    // strands 0, 2 and 3, at two points each: 0, 1, 4, 5, 6, 7.
    preview = {0.0f, 2.0f, 0.0f, 0.0f, 2.0f};
    RecordingEngine engine;
    engine.uploadStrands(set, nullptr);
    EXPECT_EQ(engine.shownPoints(), (std::vector<uint32_t>{0, 1, 4, 5, 6, 7}));
}

TEST(LookUpload, AViewIsTheHostEnginesOnly) {
    RecordingEngine engine;
    std::shared_ptr<const StrandSet> set = test::lineStrands(3, 2);
    try {
        engine.setStrandsView(set, nullptr, std::make_shared<const std::vector<uint32_t>>(std::vector<uint32_t>{1}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "look engine: a view of the strands is a sharing engine's");
    }
}

TEST(LookRows, RandomTripleAdvancesByThreeIncrements) {
    uint64_t state = 42;
    const std::array<float, 3> t = randomTriple(state);
    // The state is part of the contract: a caller drawing several triples in a row relies on each
    // call moving it by exactly three increments.
    EXPECT_EQ(state, 42 + 3 * kHashGoldenIncrement);
    for (float v : t) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1000.0f);
    }
    uint64_t again = 42;
    EXPECT_EQ(randomTriple(again), t);
}

}  // namespace
}  // namespace quorvane::gpu
