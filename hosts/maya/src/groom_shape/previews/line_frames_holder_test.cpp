// The frames switch, the holder's choice of line frames per device, and the
// ribbon payloads with their reuse rule, on the headless OpenGL context.

#include "gpu_streams.h"
#include "line_frames_holder.h"

#include "line_frames/gl_line_kernels.h"

#include <maya/MRenderer.h>
#include <mayastandin/scene.h>

#include "gl_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::maya {
namespace {

// "00" and " 0" would count as zero to a number parser, but the switch compares the whole string.
TEST(GpuFramesSwitch, OnlyTheSingleCharacterZeroTurnsFramesOff) {
    EXPECT_FALSE(gpuFramesSwitchOf("0"));
    for (const char* on : {"00", "false", " 0", "", "1"}) EXPECT_TRUE(gpuFramesSwitchOf(on)) << '"' << on << '"';
    EXPECT_TRUE(gpuFramesSwitchOf(nullptr));
}

// 1000 gives 1000 + 1000 / 8 = 1125. Half of 1125 is 562.5, and the lower bound rounds down: 562
// still fits and 561 does not. A count above the capacity never fits.
TEST(GpuStreamCapacity, AnEighthOfSlackAndReuseDownToHalf) {
    EXPECT_EQ(streamCapacity(1000), 1125u);
    EXPECT_EQ(streamCapacity(0), 0u);
    EXPECT_TRUE(streamsFit(1125, 562));
    EXPECT_TRUE(streamsFit(1125, 1125));
    EXPECT_FALSE(streamsFit(1125, 561));
    EXPECT_FALSE(streamsFit(1125, 1126));
    EXPECT_TRUE(streamsFit(0, 0));
}

// Runs each test with its own holder on the headless context, with Maya reporting OpenGL as the
// draw API.
class HolderTest : public gl::test::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        // A skip in the base SetUp does not end this function, so it has to return by itself.
        if (IsSkipped()) return;
        mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    }
    void TearDown() override {
        // The switch belongs to the process, so a test that stopped while it was off would turn
        // frames off for the tests after it.
        setGpuFramesEnabled(true);
        mayastandin::reset();
        GlTest::TearDown();
    }
    LineFramesHolder holder;
};

// Takes one holder through its states in order: made, kept, switched off, refused, without a
// device, and made again on another context. Each step relies on the state the one before it left.
TEST_F(HolderTest, KeepsTheFramesOfTheDeviceAndRefusesADisabledOneUntilItChanges) {
    gpu::LineFrames* frames = holder.frames();
    ASSERT_NE(frames, nullptr) << holder.why();
    EXPECT_EQ(frames->backend(), 1);
    EXPECT_EQ(holder.frames(), frames);
    EXPECT_EQ(holder.why(), "");

    setGpuFramesEnabled(false);
    EXPECT_EQ(holder.frames(), nullptr);
    EXPECT_EQ(holder.why(), "off (QUORVANE_GPU_FRAMES=0, or quorvaneGpuPreview -frames off)");
    EXPECT_EQ(holder.held(), frames);  // kept while off
    setGpuFramesEnabled(true);

    holder.disable("GPU frames: a kernel failed");
    EXPECT_EQ(holder.held(), nullptr);
    EXPECT_EQ(holder.frames(), nullptr);
    EXPECT_EQ(holder.why(), "GPU frames: a kernel failed");
    // Passes the holder's own string back to it; the reason must survive.
    holder.disable(holder.why());
    EXPECT_EQ(holder.why(), "GPU frames: a kernel failed");

    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_EQ(holder.frames(), nullptr);
    EXPECT_EQ(holder.why(), "no device the kernels run on (Viewport 2.0 draws with neither DirectX 11 nor OpenGL)");

    // Another context is another device: a new attempt.
    mayastandin::setDrawApi(MHWRender::kOpenGLCoreProfile);
    // A new context has a handle other than the refused one, so frames() gets past the
    // failedDevice_ check.
    gl::HeadlessGlContext other;
    ASSERT_TRUE(other.makeCurrent());
    EXPECT_NE(holder.frames(), nullptr) << holder.why();
    // Drops the frames while their context still exists: other is destroyed at the end of this
    // test, before the holder, which is a member of the fixture.
    holder.disable("done");
    // Later tests draw on the shared context, so it is made current again.
    gl::test::sharedContext().makeCurrent();
}

// Breaks the ribbons kernel alone and leaves the others as they are. The undeclared name fails to
// compile and then turns up in the driver's log, where the test looks for it.
std::string brokenRibbons(int index) {
    if (index != gpu::kRibbonsKernel) return gpu::lineKernelSource(index);
    return "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { undeclaredThing = 1; }\n";
}

// A kernel the driver will not compile sends lines, ribbons and the grid to
// the CPU: said once in the process, naming the kernel and the compiler's log.
TEST_F(HolderTest, AKernelThatDoesNotCompileIsToldOnceAProcess) {
    // The hook is global and has to be cleared at the end, or later tests would get the broken
    // kernel.
    gpu::setLineKernelSourceHook(&brokenRibbons);
    mayastandin::clearLogs();
    EXPECT_EQ(holder.frames(), nullptr);
    EXPECT_EQ(holder.why().rfind("GPU frames: RibbonsCS did not compile: ", 0), 0u) << holder.why();
    const std::vector<std::string> warnings = mayastandin::messagesOf("warning");
    // The warned flag lasts as long as the process, so this count needs this test to be the first
    // in the process to meet a kernel failure.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "Quorvane: the lines, ribbons and hair grid are made on the CPU (" + holder.why() + ")");
    EXPECT_NE(warnings[0].find("undeclaredThing"), std::string::npos) << "the compiler's log is missing";
    // Another viewport, another context: the same failure, no second warning.
    EXPECT_EQ(holder.frames(), nullptr);
    gl::HeadlessGlContext other;
    ASSERT_TRUE(other.makeCurrent());
    LineFramesHolder second;
    // The second holder has refused no device yet, so it really compiles and fails again. Only the
    // process-wide flag keeps the warnings at one.
    EXPECT_EQ(second.frames(), nullptr);
    EXPECT_EQ(second.why(), holder.why());
    EXPECT_EQ(mayastandin::messagesOf("warning").size(), 1u);
    gpu::setLineKernelSourceHook(nullptr);
    gl::test::sharedContext().makeCurrent();
}

TEST_F(HolderTest, LineStreamsNeedDirectX11) {
    std::unique_ptr<MHWRender::MVertexBuffer> a, b, c, d;
    // Shows that line frames exist, so the error below comes from the backend and not from a
    // missing device.
    ASSERT_NE(holder.frames(), nullptr);
    try {
        makeLineStreams(holder, 10, nullptr, {&a, &b, &c, &d});
        FAIL() << "made line streams on OpenGL";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GPU frames: no DirectX 11 device");
    }
}

// Owns the buffers that makeRibbonStreams fills. slots() gives out the addresses of the pointers,
// so the callee can replace or empty them; they hold only while this object stays in place.
struct RibbonSlots {
    std::array<std::unique_ptr<MHWRender::MVertexBuffer>, 7> vertex;
    std::unique_ptr<MHWRender::MIndexBuffer> triangles, lines;
    std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7> slots() {
        std::array<std::unique_ptr<MHWRender::MVertexBuffer>*, 7> s{};
        for (size_t i = 0; i < 7; ++i) s[i] = &vertex[i];
        return s;
    }
};

// Each step changes one thing, the count or a flag, and checks whether the payload from the step
// before is kept or replaced.
TEST_F(HolderTest, RibbonPayloadsAreReusedWhileTheyFitAndTheFlagsHold) {
    RibbonSlots r;
    // Every slot is filled beforehand, so a null one later was emptied by the call and not merely
    // left alone.
    for (auto& slot : r.vertex)
        slot = std::make_unique<MHWRender::MVertexBuffer>(
            MHWRender::MVertexBufferDescriptor("", MHWRender::MGeometry::kPosition, MHWRender::MGeometry::kFloat, 3));
    // As the checks below show, the first flag brings uvs and slots 3 to 5, the second brings slot
    // 6, and the third is the facing.
    auto streams = makeRibbonStreams(holder, 1000, false, true, false, nullptr, r.slots(), &r.triangles, &r.lines);
    ASSERT_TRUE(streams);
    EXPECT_TRUE(streams->isOpenGL);
    EXPECT_EQ(streams->capacity, 1125u);
    EXPECT_FALSE(streams->uvs);
    // No normals, tangents or ribbon uvs: their slots are emptied.
    for (int k : {3, 4, 5}) {
        EXPECT_EQ(streams->names[size_t(k)], 0u) << k;
        EXPECT_EQ(r.vertex[size_t(k)], nullptr) << k;
    }
    for (int k : {0, 1, 2, 6}) {
        EXPECT_NE(streams->names[size_t(k)], 0u) << k;
        ASSERT_NE(r.vertex[size_t(k)], nullptr) << k;
        // The handle is the address of a name inside streams, so streams must outlive the buffers
        // that point into it.
        EXPECT_EQ(r.vertex[size_t(k)]->resourceHandle(), &streams->names[size_t(k)]);
    }
    // Sizes follow the count, not the capacity: 1000 gives 6000 here, where 1125 would give 6750.
    // The triangles likewise take six indices for each and the lines two.
    EXPECT_EQ(r.vertex[2]->vertexCount(), 1000u * 2 * 3);
    ASSERT_TRUE(r.triangles && r.lines);
    EXPECT_EQ(r.triangles->resourceHandle(), &streams->names[7]);
    EXPECT_EQ(r.triangles->size(), 6000u);
    EXPECT_EQ(r.lines->size(), 2000u);

    const uint32_t first = streams->names[0];
    // 562 is the smallest count a capacity of 1125 still serves, so the same object returns with a
    // lower count and its GL names unchanged.
    auto same = makeRibbonStreams(holder, 562, false, true, false, streams, r.slots(), &r.triangles, &r.lines);
    EXPECT_EQ(same, streams);
    EXPECT_EQ(same->count, 562u);
    EXPECT_EQ(same->names[0], first);
    // One more than the capacity of 1125, so a new payload is needed.
    auto grown = makeRibbonStreams(holder, 1126, false, true, false, same, r.slots(), &r.triangles, &r.lines);
    EXPECT_NE(grown, streams);
    EXPECT_EQ(grown->capacity, streamCapacity(1126));
    // The count stays at 1126, so only the changed flag can force the new payload.
    auto lit = makeRibbonStreams(holder, 1126, true, true, false, grown, r.slots(), &r.triangles, &r.lines);
    EXPECT_NE(lit, grown);
    EXPECT_TRUE(lit->uvs);
    for (int k : {3, 4, 5}) EXPECT_NE(r.vertex[size_t(k)], nullptr) << k;

    auto recoloured = makeRibbonStreams(holder, 1126, true, false, false, lit, r.slots(), &r.triangles, &r.lines);
    EXPECT_NE(recoloured, lit);
    EXPECT_EQ(r.vertex[6], nullptr);
    auto faced = makeRibbonStreams(holder, 1126, false, false, true, nullptr, r.slots(), &r.triangles, &r.lines);
    auto unfaced = makeRibbonStreams(holder, 1126, false, false, false, faced, r.slots(), &r.triangles, &r.lines);
    EXPECT_NE(unfaced, faced);  // unlit ribbons change their payload with the facing

    // A count of zero still gives a payload object, with no capacity, rather than null.
    auto empty = makeRibbonStreams(holder, 0, false, false, false, nullptr, r.slots(), &r.triangles, &r.lines);
    EXPECT_EQ(empty->capacity, 0u);

    // With the device refused the holder has no frames to give, and the call throws its own
    // message rather than the reason passed here.
    holder.disable("gone");
    try {
        makeRibbonStreams(holder, 10, false, false, false, nullptr, r.slots(), &r.triangles, &r.lines);
        FAIL() << "made ribbons without line frames";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "GPU ribbons: no device");
    }
}

}  // namespace
}  // namespace quorvane::maya
