// The lit lines written by the line frames on OpenGL, and the check that
// compares them with the evaluation, on the patch groom and on small sets.

#include "gl_viewport_fixture.h"
#include "gpu_line_write.h"
#include "line_frames_check.h"
#include "line_frames_holder.h"
#include "patch_follow.h"

#include <quorvane/platform/json.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <quorvane/foundation/strand_set.h>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

// Runs the GPU line writer and the follow pass in an OpenGL viewport fixture and compares what
// reaches the buffers with the evaluated strands. The patch groom gives 75,933 points, and sets of
// two strands give values that can be checked by hand. Many tests let update() build the item,
// then disturb its state or context and call writeLinesOnGpu or followItemsOnGpu directly. They
// tell apart quiet refusals, which leave no warning, and failures, which disable the line frames
// and name their reason.
TEST_F(GlViewportTest, ThePatchGroomsLitLinesAreWrittenOnTheGpuAndMatchTheEvaluation) {
    usePatchGroom();
    update();
    ASSERT_NE(item(kStrandsItem), nullptr);
    EXPECT_TRUE(strandsState().framesFromLines);
    EXPECT_TRUE(publishedViewportStats().items[kStrandsItem.asChar()].gpuFrames) << override_->lineFramesHolder().why();
    EXPECT_TRUE(warnings().empty());
    const json check = json::parse(checkLineFrames(*shape));
    EXPECT_EQ(check["api"], "OpenGL");
    EXPECT_EQ(check["gpuFrames"], true);
    EXPECT_EQ(check["why"], "");
    EXPECT_EQ(check["points"], 75933);
    EXPECT_EQ(check["uvsHeld"], true);
    EXPECT_EQ(check["overrides"], 1);
    // Positions were copied by the CPU, so they must match exactly; the normals and tangents below
    // come from a kernel and get a tolerance of 1e-6.
    EXPECT_EQ(check["positions"], 0.0);
    EXPECT_LE(check["normals"].get<double>(), 1e-6);
    EXPECT_LE(check["tangents"].get<double>(), 1e-6);
    EXPECT_EQ(check["u"], 0.0);
    EXPECT_EQ(check["widths"], 0.0);
    RecordProperty("check", check.dump());
    std::printf("check: %s\n", check.dump().c_str());

    // A second update of the same frame writes through the same buffers.
    const uint32_t positions = glNameOfBuffer(strandsState().positions.get());
    override_->invalidateStrandsForRedraw();
    update();
    // The same name shows that the vertex count still matched, so writeLinesOnGpu kept the buffer
    // in its slot.
    EXPECT_EQ(glNameOfBuffer(strandsState().positions.get()), positions);
    EXPECT_TRUE(publishedViewportStats().items[kStrandsItem.asChar()].gpuFrames);

    // The groom drawn is no longer the evaluated one.
    const float one[3] = {0, 0, 0};
    // The last argument lets the buffer shrink to the one vertex written, which is where the "1
    // points drawn" below comes from.
    strandsState().positions->update(one, 0, 1, true);
    EXPECT_EQ(json::parse(checkLineFrames(*shape))["why"],
              "the strands drawn are not the evaluated ones (1 points drawn, 75933 evaluated)");
}

TEST_F(GlViewportTest, ACpuDrawnShapeAnswersTheReasonAndGpuFramesOnly) {
    setGpuFramesEnabled(false);
    usePatchGroom();
    update();
    // The switch is set back before the check is asked, so later tests start with GPU frames on.
    // The answer still gives the reason from the time of drawing.
    setGpuFramesEnabled(true);
    const json check = json::parse(checkLineFrames(*shape));
    EXPECT_EQ(
        check,
        json::parse(
            R"j({"overrides":1,"why":"off (QUORVANE_GPU_FRAMES=0, or quorvaneGpuPreview -frames off)","gpuFrames":false})j"));
    // With the override gone nothing draws the shape, and the check answers with the reason alone.
    override_.reset();
    EXPECT_EQ(checkLineFrames(*shape), R"({"why":"not drawn"})");
}

TEST_F(GlViewportTest, CpuRibbonsAnswerTheHoldersReason) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    // Disabled before the first update, so the ribbons are built on the CPU from the start and the
    // reason given here must turn up word for word in the check.
    override_->lineFramesHolder().disable("GPU frames: a test refusal");
    update();
    ASSERT_NE(item(kRibbonsItem), nullptr);
    const json check = json::parse(checkLineFrames(*shape));
    EXPECT_EQ(check["ribbons"], json::parse(R"j({"why":"built on the CPU (GPU frames: a test refusal)"})j"));
}

TEST_F(GlViewportTest, BuffersLentWithCustomHandlesAreWrittenOnTheCpuWithoutAWarning) {
    usePatchGroom();
    update();
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    unsigned lent = 7;
    ItemState& state = strandsState();
    // Giving the normals a handle from outside marks the buffer as lent. The number 7 is never
    // used as a target, because the write returns before it reads any names.
    state.normals->resourceHandle(&lent, state.normals->vertexCount());
    GpuLineWrite write;
    // Drops what earlier steps logged, so the empty list below speaks for this write alone.
    mayastandin::clearLogs();
    EXPECT_FALSE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {}, false, write));
    EXPECT_TRUE(warnings().empty());
    EXPECT_NE(override_->lineFramesHolder().held(), nullptr);  // not a failure of the device
}

TEST_F(GlViewportTest, APartialWriteIntoBuffersOfAnotherCountIsRefused) {
    usePatchGroom();
    update();
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    ItemState& state = strandsState();
    const float one[2] = {0, 0};
    // Cuts the uvs to one vertex while the other three streams keep the full count. The mismatch
    // is therefore met last, at index 3 of the stream loop, and still before any position is
    // written.
    state.uvs->update(one, 0, 1, true);
    GpuLineWrite write;
    EXPECT_FALSE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {{0, 3}}, true, write));
    EXPECT_TRUE(warnings().empty());
    // A whole write makes the uvs again.
    EXPECT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {}, false, write));
    EXPECT_EQ(state.uvs->vertexCount(), 75933u);
}

// A context that shares nothing with the one the streams were made in holds
// buffers of the same names, large enough for the strands: none of them is
// written, the CPU takes the item with the reason, and back in the streams'
// own context the GPU writes them again.
TEST_F(GlViewportTest, StreamsAreWrittenOnlyInTheContextTheyWereMadeIn) {
    usePatchGroom();
    update();
    // The streams must have been made on the GPU path in the fixture's context, or the names
    // compared below would prove nothing.
    ASSERT_TRUE(publishedViewportStats().items[kStrandsItem.asChar()].gpuFrames);
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    ItemState& state = strandsState();
    const GLuint names[4] = {glNameOfBuffer(state.positions.get()), glNameOfBuffer(state.normals.get()),
                             glNameOfBuffer(state.tangents.get()), glNameOfBuffer(state.uvs.get())};
    // Twelve bytes a vertex is the size of the three-float streams; the uvs need only 8, so
    // buffers of this size cover all four.
    const std::size_t bytes = std::size_t(state.positions->vertexCount()) * 12;
    gl::HeadlessGlContext stranger;
    ASSERT_TRUE(stranger.valid()) << stranger.why();
    ASSERT_TRUE(stranger.makeCurrent());
    const auto genBuffers = gl::test::realProc<PFNGLGENBUFFERSPROC>("glGenBuffers");
    const auto deleteBuffers = gl::test::realProc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    const auto bindBuffer = gl::test::realProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
    const auto bufferData = gl::test::realProc<PFNGLBUFFERDATAPROC>("glBufferData");
    const auto getBufferSubData = gl::test::realProc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
    // The stranger's own buffers, made until they cover the streams' names.
    std::vector<GLuint> theirs;
    const GLuint highest = *std::max_element(std::begin(names), std::end(names));
    // Names are generated until the last one reaches the highest of the four. This counts on names
    // being handed out in rising order, so the search in the loop below confirms that each one
    // really exists here.
    while (theirs.empty() || theirs.back() < highest) {
        GLuint name = 0;
        genBuffers(1, &name);
        ASSERT_NE(name, 0u);
        theirs.push_back(name);
    }
    // A fixed pattern fills each buffer as 32-bit words, so even a single word written by a kernel
    // would show in the comparison.
    const std::vector<uint32_t> marks(bytes / 4, 0x5eedf00du);
    for (GLuint name : names) {
        ASSERT_NE(std::find(theirs.begin(), theirs.end(), name), theirs.end()) << name;
        bindBuffer(GL_COPY_WRITE_BUFFER, name);
        bufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(bytes), marks.data(), GL_DYNAMIC_DRAW);
    }
    bindBuffer(GL_COPY_WRITE_BUFFER, 0);
    mayastandin::clearLogs();
    GpuLineWrite write;
    // The context check comes before the buffers are sized or filled, so the write fails with the
    // stranger current and its data untouched.
    EXPECT_FALSE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {}, false, write));
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the lit strands' frames are written on the CPU (GPU "
                                                   "frames: the target buffers belong to another OpenGL context)"});
    for (GLuint name : names) {
        std::vector<uint32_t> read(marks.size(), 0);
        bindBuffer(GL_COPY_READ_BUFFER, name);
        getBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(bytes), read.data());
        EXPECT_EQ(read, marks) << "buffer " << name << " of the other context was written";
    }
    bindBuffer(GL_COPY_READ_BUFFER, 0);
    // Deleted while the stranger is still current. After the switch below the same numbers would
    // name the streams' own buffers and delete those instead.
    deleteBuffers(static_cast<GLsizei>(theirs.size()), theirs.data());
    ASSERT_TRUE(gl::test::sharedContext().makeCurrent());
    // The earlier failure called disable(), yet the same call has to succeed once the right
    // context is current, and through the same positions buffer.
    EXPECT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {}, false, write))
        << override_->lineFramesHolder().why();
    EXPECT_EQ(glNameOfBuffer(state.positions.get()), names[0]);
}

std::shared_ptr<const StrandSet> twoStrands(bool widths) {
    auto s = std::make_shared<StrandSet>();
    // Three points and two points: five in all, so the uvs of this set are 10 floats, with the
    // width of point i at index 2i + 1.
    const std::vector<Vec3f> a{{0, 0, 0}, {0, 1, 0}, {0, 2, 0.5f}}, b{{1, 0, 0}, {1, 1, 0}};
    s->addStrand(11, a, widths ? std::vector<float>{0.1f, 0.2f, 0.3f} : std::vector<float>{});
    s->addStrand(12, b, widths ? std::vector<float>{0.4f, 0.5f} : std::vector<float>{});
    if (!widths) s->mutableWidths().clear();  // a set that carries no widths at all
    return s;
}

TEST_F(GlViewportTest, StrandsWithoutWidthsGiveUvsOfWidthMinusOne) {
    useEmptyGroom();
    const auto lines = makeStrandLines(twoStrands(false), nullptr, true, nullptr);
    // An empty state, so this write creates all four streams itself and notes the current context
    // for them.
    ItemState state;
    GpuLineWrite write;
    ASSERT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", state, *lines, {}, false, write))
        << override_->lineFramesHolder().why();
    const std::vector<float> uvs = mayastandin::vertexBufferFloats(*state.uvs);
    ASSERT_EQ(uvs.size(), 10u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(uvs[2 * i + 1], -1.0f) << i;
    // With widths the pairs carry them.
    const auto wide = makeStrandLines(twoStrands(true), nullptr, true, nullptr);
    // The point count is the same, so the buffers from the first write are reused and only changed
    // keys can bring the new uvs in.
    ASSERT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", state, *wide, {}, false, write));
    const std::vector<float> widths = mayastandin::vertexBufferFloats(*state.uvs);
    // Index 1 is the width of the first point, 0.1, and index 9 that of the fifth, the end of the
    // second strand, 0.5.
    EXPECT_EQ(widths[1], 0.1f);
    EXPECT_EQ(widths[9], 0.5f);
}

TEST_F(GlViewportTest, ScalpsOfDifferentVertexCountsStopTheFollowAndTheCpuCarriesTheStrands) {
    useEmptyGroom();
    auto follow = std::make_shared<FollowState>();
    follow->restStrands = twoStrands(true);
    // Two default records match the two strands, so the record count passes and the scalps alone
    // trip the check.
    follow->restRecords = std::make_shared<std::vector<RootBinding>>(2);
    follow->restScalp =
        std::make_shared<FollowScalp>(FollowScalp{{0, 0, 0, 1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 1, 0, 0, 1, 0}, 0});
    // Six floats, 2 vertices, against 3 in the rest scalp. The normals are shortened as well, so
    // each scalp is consistent in itself.
    follow->currentScalp = std::make_shared<FollowScalp>(FollowScalp{{0, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 1, 0}, 0});
    override_->setFollowState(follow);
    const auto lines = std::make_shared<StrandLines>(*makeStrandLines(twoStrands(true), nullptr, true, nullptr));
    auto geometry = std::make_shared<DisplayGeometry>();
    geometry->lines = lines;
    ItemState state;
    ItemStats stats;
    EXPECT_FALSE(override_->writeLitLinesOnGpu("quorvaneStrands", state, *geometry, 2, stats));
    EXPECT_TRUE(override_->followOnCpu());
    // The exception is caught inside writeLinesOnGpu, hence the wording about the lit strands'
    // frames; writeLitLinesOnGpu then sets followOnCpu_ from the false return.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the lit strands' frames are written on the CPU (the "
                                                   "strands at rest and the scalps do not match)"});
    EXPECT_EQ(override_->lineFramesHolder().why(), "the strands at rest and the scalps do not match");
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

TEST_F(GlViewportTest, TheStrandsFollowTheMovingScalpOnTheGpu) {
    usePatchGroom();
    update();  // the strands at rest
    // Copied before any follow, because the later writes replace the contents of this same buffer.
    const std::vector<float> rest = mayastandin::vertexBufferFloats(*strandsState().positions);
    // A whole write of the lit lines while following carries them on the GPU.
    override_->setFollowState(patchFollow(*shape, 1.0f, 40));
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    GpuLineWrite write;
    ASSERT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", strandsState(), *lines, {}, false, write))
        << override_->lineFramesHolder().why();
    EXPECT_EQ(strandsState().restVersion, 23u);
    // The scalp was given version 40, and the stamp is 40 with the lowest bit set, 41.
    EXPECT_EQ(strandsState().scalpVersion, 41u);
    // The lift is taken off y only, so x and z must not move at all: a point at rest at y 0.5 and
    // drawn at 1.5 has a gap of 0 for dy 1.
    const auto worstShift = [&](float dy) {
        const std::vector<float> now = mayastandin::vertexBufferFloats(*strandsState().positions);
        double worst = 0.0;
        for (std::size_t i = 0; i < rest.size(); i += 3) {
            worst =
                std::max({worst, std::fabs(double(now[i]) - rest[i]), std::fabs(double(now[i + 1]) - rest[i + 1] - dy),
                          std::fabs(double(now[i + 2]) - rest[i + 2])});
        }
        return worst;
    };
    EXPECT_LT(worstShift(1.0f), 1e-4);
    // The scalp moves on: the follow pass carries the drawn item without a rebuild.
    override_->setFollowState(patchFollow(*shape, 2.0f, 42));
    override_->followItemsOnGpu(container);
    EXPECT_EQ(strandsState().scalpVersion, 43u);
    // Measured from the rest pose, the shift is 2 and not 1 + 2, because each follow starts from
    // the strands at rest and not from the points last drawn.
    EXPECT_LT(worstShift(2.0f), 1e-4);
    EXPECT_TRUE(currentViewportStats().items[kStrandsItem.asChar()].follow);

    // A scalp that lost vertices stops the pass; the CPU carries them from now on.
    auto broken = patchFollow(*shape, 3.0f, 44);
    auto fewer = std::make_shared<FollowScalp>(*broken->currentScalp);
    // One vertex is taken from positions and normals alike, so their sizes still agree and the
    // vertex count is what stops the pass.
    fewer->positions.resize(fewer->positions.size() - 3);
    fewer->normals.resize(fewer->normals.size() - 3);
    broken->currentScalp = fewer;
    override_->setFollowState(broken);
    override_->followItemsOnGpu(container);
    EXPECT_TRUE(override_->followOnCpu());
    EXPECT_EQ(warnings().back(),
              "Quorvane: the strands following the scalp are carried on the CPU (the strands at "
              "rest and the scalps do not match)");
}

TEST(FollowOnGpu, OnlyForLitOrRibbonStrandsOfTheFirstColourModeWithoutStrokesCardsOrVanes) {
    DisplaySettings lit;
    // Each case below changes one thing from a setting that passes, so a refusal can be put down
    // to that change.
    lit.lighting = true;
    EXPECT_TRUE(canFollowOnGpu(lit, nullptr, false));
    EXPECT_FALSE(canFollowOnGpu(lit, nullptr, true));
    DisplaySettings cards = lit;
    cards.cards_view = true;
    EXPECT_FALSE(canFollowOnGpu(cards, nullptr, false));
    DisplaySettings mode = lit;
    mode.color_mode = 2;
    EXPECT_FALSE(canFollowOnGpu(mode, nullptr, false));
    DisplaySettings plain;
    plain.lighting = false;
    plain.ribbons = false;
    // Neither ribbons nor lighting is refused; turning on ribbons alone, still unlit, is enough to
    // pass.
    EXPECT_FALSE(canFollowOnGpu(plain, nullptr, false));
    plain.ribbons = true;
    EXPECT_TRUE(canFollowOnGpu(plain, nullptr, false));
    StrandSet vanes;
    // The value does not matter: canFollowOnGpu asks only whether the channel exists.
    vanes.addPointChannel("vaneNormalX", 0.0f);
    EXPECT_FALSE(canFollowOnGpu(lit, &vanes, false));
}

}  // namespace
}  // namespace quorvane::maya::testing
