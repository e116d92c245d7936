// Every write, bind and release of the viewport's OpenGL names with another
// context current, one that shares nothing with the context the names were
// made in and holds marked buffers and volume textures of the same names:
// none of them changes or goes, and the CPU takes the work with the reason.

#include "gl_names_here.h"
#include "gl_preview_fixture.h"
#include "gpu_kernels_wait.h"
#include "gpu_line_write.h"
#include "gpu_look_preview.h"
#include "gpu_preview_cmd.h"
#include "gpu_streams.h"
#include "hair_grid.h"
#include "line_frames_check.h"
#include "line_frames_holder.h"
#include "patch_follow.h"

#include "hair_shader_registry.h"

#include <maya/MFnPlugin.h>
#include <maya/MMatrix.h>
#include <maya/MPlug.h>

#include <quorvane/platform/json.h>

#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using nlohmann::json;

// Runs the viewport's GPU work while an unrelated OpenGL context is current and looks for damage
// there. ForeignContext fills that context with marked objects under the viewport's own names, and
// changed() reads them back. GlNamesContextTest::inForeignContext collects the names in use, makes
// such a context, runs the work, gathers the damage and makes the viewport's context current
// again. The first test takes the strands and then the ribbons through this; the other two use a
// context that shares objects, where the same work must go on.
constexpr GLenum kTexture3D = 0x806F;
constexpr GLenum kRg32f = 0x8230;
constexpr GLenum kRg = 0x8227;

// The low half carries the name, so name 5 is marked 0x5eed0005. Data copied from one marked
// object into another therefore shows as well, as long as their names differ in the low 16 bits.
uint32_t markOf(GLuint name) { return 0x5eed0000u | (name & 0xffffu); }

// A context sharing nothing with the viewport's, current while it is used:
// a buffer of every name up to the highest the viewport holds, those of the
// viewport's names as large as its largest stream, and a volume texture of
// every name up to the grid's, the grid's of the grid's size; all marked.
class ForeignContext {
public:
    // Leaves its context current, so what the caller runs next runs in it. An early return leaves
    // ready_ false, which the caller reports instead of running the work.
    ForeignContext(const std::set<GLuint>& names, std::size_t bytes, GLuint volume, const uint32_t (&cells)[3]) {
        if (!context_.valid() || !context_.makeCurrent()) return;
        const GLuint highest = names.empty() ? 0 : *names.rbegin();
        // Counts on the driver handing out names from 1 upwards: for the names 3 and 7 it makes
        // seven buffers, of which the third and the seventh get the full size and the rest 64
        // bytes.
        while (buffers_.size() < highest) {
            GLuint name = 0;
            proc<PFNGLGENBUFFERSPROC>("glGenBuffers")(1, &name);
            if (name == 0) return;
            const std::size_t size = names.count(name) ? bytes : 64;
            const std::vector<uint32_t> marks(size / 4, markOf(name));
            proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_WRITE_BUFFER, name);
            proc<PFNGLBUFFERDATAPROC>("glBufferData")(GL_COPY_WRITE_BUFFER, GLsizeiptr(size), marks.data(),
                                                      GL_DYNAMIC_DRAW);
            buffers_.push_back({name, size});
        }
        proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_WRITE_BUFFER, 0);
        while (textures_.size() < volume) {
            GLuint name = 0;
            proc<PFNGLGENTEXTURESPROC>("glGenTextures")(1, &name);
            if (name == 0) return;
            Volume v{name, {1, 1, 1}};
            // At the grid's own size, a write meant for the grid falls inside this texture and
            // leaves a trace, where a single cell would miss most of it.
            if (name == volume) v.size = {GLsizei(cells[0]), GLsizei(cells[1]), GLsizei(cells[2])};
            // The marks go up as the bits of 32-bit floats. Each is an ordinary finite number, and
            // the texture stores 32-bit floats too, so the same bits come back in changed().
            const std::vector<uint32_t> marks(v.floats(), markOf(name));
            proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(kTexture3D, name);
            proc<PFNGLTEXIMAGE3DPROC>("glTexImage3D")(kTexture3D, 0, GLint(kRg32f), v.size[0], v.size[1], v.size[2], 0,
                                                      kRg, GL_FLOAT, marks.data());
            textures_.push_back(v);
        }
        proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(kTexture3D, 0);
        // With no grid the volume name is 0, no texture is made and the counts still match.
        ready_ = buffers_.size() == highest && textures_.size() == volume;
    }
    bool ready() const { return ready_; }
    // The objects that changed or went; empty when none did.
    std::string changed() const {
        // Needs this context current, as it still is if the work did not switch. It compares whole
        // objects, so one changed word is enough to name the object in the answer.
        std::string out;
        for (const Buffer& b : buffers_) {
            // Starts at zero, which no mark equals, so a read that fails counts as a change too.
            std::vector<uint32_t> words(b.bytes / 4, 0);
            // Asked before binding, since a name that was deleted has no contents left to compare.
            if (proc<PFNGLISBUFFERPROC>("glIsBuffer")(b.name) != GL_TRUE) {
                out += " buffer " + std::to_string(b.name) + " deleted;";
                continue;
            }
            proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_READ_BUFFER, b.name);
            proc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData")(GL_COPY_READ_BUFFER, 0, GLsizeiptr(b.bytes),
                                                                  words.data());
            if (std::any_of(words.begin(), words.end(), [&](uint32_t w) { return w != markOf(b.name); }))
                out += " buffer " + std::to_string(b.name) + " written;";
        }
        proc<PFNGLBINDBUFFERPROC>("glBindBuffer")(GL_COPY_READ_BUFFER, 0);
        for (const Volume& v : textures_) {
            if (proc<PFNGLISTEXTUREPROC>("glIsTexture")(v.name) != GL_TRUE) {
                out += " texture " + std::to_string(v.name) + " deleted;";
                continue;
            }
            std::vector<uint32_t> words(v.floats(), 0);
            proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(kTexture3D, v.name);
            proc<PFNGLGETTEXIMAGEPROC>("glGetTexImage")(kTexture3D, 0, kRg, GL_FLOAT, words.data());
            if (std::any_of(words.begin(), words.end(), [&](uint32_t w) { return w != markOf(v.name); }))
                out += " texture " + std::to_string(v.name) + " written;";
        }
        proc<PFNGLBINDTEXTUREPROC>("glBindTexture")(kTexture3D, 0);
        return out;
    }
    // Frees the marked objects, keeping the context: one made later at the
    // same address would look like a device the line frames refused.
    void clear() {
        // The deletes below go by name, so in the viewport's context they would free the
        // viewport's own objects. If this context cannot be made current, nothing is deleted.
        if (!context_.makeCurrent()) return;
        for (const Buffer& b : buffers_) proc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers")(1, &b.name);
        for (const Volume& v : textures_) proc<PFNGLDELETETEXTURESPROC>("glDeleteTextures")(1, &v.name);
        buffers_.clear();
        textures_.clear();
    }
    void* handle() const { return context_.handle(); }

private:
    template <typename T>
    static T proc(const char* name) {
        return gl::test::realProc<T>(name);
    }
    struct Buffer {
        GLuint name;
        std::size_t bytes;
    };
    struct Volume {
        GLuint name;
        std::array<GLsizei, 3> size;
        // Two channels a cell: a grid of 4 by 5 by 6 cells holds 240 floats, the single-cell
        // textures 2.
        std::size_t floats() const { return 2 * std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]); }
    };
    gl::HeadlessGlContext context_;
    std::vector<Buffer> buffers_;
    std::vector<Volume> textures_;
    bool ready_ = false;
};

// Holds each foreign context it makes until the test is torn down, so that a handle noted during
// the test stays that context's own.
class GlNamesContextTest : public GlPreviewTest {
protected:
    // The order matters: the marked objects go while their contexts exist, then the viewport's
    // context is made current for the base class to tear down in, and the foreign contexts
    // themselves go last. Clearing one that inForeignContext has already cleared does nothing.
    void TearDown() override {
        for (auto& stranger : strangers_) stranger->clear();
        if (gl::test::sharedContext().valid()) gl::test::sharedContext().makeCurrent();
        GlPreviewTest::TearDown();
        strangers_.clear();
    }
    // Every OpenGL name the strands and ribbons items hold.
    std::set<GLuint> itemNames() {
        // Zero, meaning no buffer, is left out. The set is ordered, so its last entry is the
        // highest name, which tells ForeignContext how many buffers to make.
        std::set<GLuint> names;
        for (const MString* name : {&kStrandsItem, &kRibbonsItem}) {
            ItemState& s = override_->itemState(name->asChar());
            for (const auto* b :
                 {&s.positions, &s.normals, &s.tangents, &s.uvs, &s.colors, &s.auxiliary0, &s.auxiliary1})
                if (const GLuint n = glNameOfBuffer(b->get())) names.insert(n);
            for (const auto* b : {&s.indices, &s.thinIndices})
                if (const GLuint n = glNameOfIndices(b->get())) names.insert(n);
            if (const auto* r = static_cast<const GpuRibbonStreams*>(s.ribbonStreams.get()))
                for (const uint32_t n : r->names)
                    if (n) names.insert(n);
        }
        return names;
    }
    // Runs `work` as an update would, with a new foreign context current
    // (its line frames asked for first), and answers what it changed there.
    std::string inForeignContext(const std::function<void()>& work) {
        // The points, the grid and the item names are all read before the foreign context exists,
        // because making it also makes it current.
        const uint64_t points = shape->shownStrands()->pointCount();
        const HairGroomState* grid = override_->hairGroomState().get();
        const MHWRender::MTexture* texture = grid ? grid->densityTexture : nullptr;
        // On OpenGL the resource handle points to the texture's name. Without a grid or its
        // texture the name stays 0 and no volume texture is marked.
        const GLuint volume =
            texture && texture->resourceHandle() ? *static_cast<const uint32_t*>(texture->resourceHandle()) : 0;
        const uint32_t none[3] = {0, 0, 0};
        // With a capacity of 1024 points this makes 32768 bytes, or 8192 marked words, for each
        // buffer whose name the viewport uses.
        strangers_.push_back(std::make_unique<ForeignContext>(itemNames(), 32 * streamCapacity(uint32_t(points)),
                                                              volume, grid ? grid->cells : none));
        ForeignContext& stranger = *strangers_.back();
        if (!stranger.ready()) return "no foreign context";
        // Cleared for each run, so the exact lists of warnings compared inside the work hold
        // nothing from earlier steps.
        mayastandin::clearLogs();
        override_->lineFramesHolder().frames();
        work();
        // Read before clear(), which deletes the marked objects and would make each of them look
        // lost.
        const std::string changed = stranger.changed();
        stranger.clear();
        // The steps between two runs, such as a new follow state or a rebuild, belong to the
        // viewport's context again.
        EXPECT_TRUE(gl::test::sharedContext().makeCurrent());
        return changed;
    }
    std::vector<std::unique_ptr<ForeignContext>> strangers_;
};

// A string, so that it can be joined to the warning texts and compared with JSON values. The
// pointer it copies is a compile-time constant and so is set before this runs at start-up.
const std::string kOtherContext = kNamesOfAnotherContext;

// Each run is checked twice: the empty answer says no marked object was touched, and the
// expectations inside the work say that it was refused for the right reason. Without the second
// check, work that never started would pass. The set-up asserts that the GPU path worked in the
// viewport's own context first.
TEST_F(GlNamesContextTest, NoWriterOrReleaseReachesBuffersOfTheSameNamesInAnotherContext) {
    // The lit strands, carried onto the scalp, their grid splatted and a drag
    // the preview draws in them.
    usePatchGroom();
    update();
    ASSERT_TRUE(publishedViewportStats().items[kStrandsItem.asChar()].gpuFrames);
    ItemState& strands = strandsState();
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    GpuLineWrite write;
    override_->setFollowState(patchFollow(*shape, 1.0f, 40));
    ASSERT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", strands, *lines, {}, false, write));
    // The lines were written under the first follow state; this one differs in pose and version,
    // so the follow below has something new to carry.
    override_->setFollowState(patchFollow(*shape, 2.0f, 42));
    ASSERT_EQ(json::parse(hairGridReport(*shape))["valid"], true);
    // Starts the drag that gives the override its look preview, whose fields are read below.
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1");

    EXPECT_EQ(inForeignContext([&] {
                  override_->followItemsOnGpu(container);
                  EXPECT_TRUE(override_->followOnCpu());
                  EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the strands following the scalp are "
                                                                 "carried on the CPU (" +
                                                                 kOtherContext + ")"});
              }),
              "")
        << "the scalp follow of the strands";
    EXPECT_EQ(inForeignContext([&] {
                  EXPECT_FALSE(override_->writeLinesOnGpu("quorvaneStrands", strands, *lines, {}, false, write));
                  EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the lit strands' frames are written on "
                                                                 "the CPU (" +
                                                                 kOtherContext + ")"});
              }),
              "")
        << "the lit lines";
    // The grid's refusal is read from its report, where the strands' own steps are checked by
    // their warnings.
    EXPECT_EQ(inForeignContext([&] {
                  override_->updateHairGrid(frame);
                  EXPECT_EQ(json::parse(hairGridReport(*shape))["why"], kOtherContext);
              }),
              "")
        << "the hair grid from the strands";
    EXPECT_EQ(inForeignContext([&] {
                  override_->drawPreviewLines(container, shape->shownStrands());
                  EXPECT_FALSE(override_->lookPreview()->drawn);
                  EXPECT_EQ(override_->lookPreview()->drawnWhy, "the strands drawn belong to another OpenGL context");
              }),
              "")
        << "the preview into the strands";
    // Merely reading a foreign buffer would leave its marks intact, so here the reason is what
    // shows that the check refused.
    EXPECT_EQ(inForeignContext([&] { EXPECT_EQ(json::parse(checkLineFrames(*shape))["why"], kOtherContext); }), "")
        << "the check of the strands";
    EXPECT_EQ(answer("quorvaneGpuPreview -endDrag groom1"), "");

    // The ribbons, built on the GPU while following the scalp.
    container.clear();
    // The override used so far has fallen back to following on the CPU, so the ribbons start with
    // a new one.
    makeOverride();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    // Set before the update, so that the ribbons are already built with a follow state in place.
    override_->setFollowState(patchFollow(*shape, 1.0f, 40));
    update();
    ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    ASSERT_TRUE(ribbons.ribbonStreams) << override_->lineFramesHolder().why();
    ASSERT_EQ(ribbons.restVersion, 23u);
    override_->setFollowState(patchFollow(*shape, 2.0f, 42));
    ASSERT_EQ(answer("quorvaneGpuPreview -node width -param width -value 0.014 groom1"), "1");
    // The grid may not be valid with ribbons drawn. Its reason is compared only if it was, while
    // the marks are checked either way.
    const bool gridFromRibbons = json::parse(hairGridReport(*shape))["valid"] == true;

    EXPECT_EQ(inForeignContext([&] {
                  override_->followItemsOnGpu(container);
                  EXPECT_TRUE(override_->followOnCpu());
                  EXPECT_EQ(warnings(), std::vector<std::string>{"Quorvane: the strands following the scalp are "
                                                                 "carried on the CPU (" +
                                                                 kOtherContext + ")"});
              }),
              "")
        << "the scalp follow of the ribbons";
    EXPECT_EQ(inForeignContext([&] {
                  // Facing the ribbons again is refused without a warning, so the unchanged count
                  // is what shows it.
                  const unsigned before = currentViewportStats().items[kRibbonsItem.asChar()].refaced;
                  MMatrix view;
                  // Moves the view 7 units along z, the translation being in the matrix's last
                  // row, so the camera captured next differs from the earlier one.
                  view[3][2] = -7.0;
                  frame.standinSetView(view, MMatrix());
                  override_->captureRibbonCamera(frame);
                  override_->refaceRibbons();
                  EXPECT_EQ(currentViewportStats().items[kRibbonsItem.asChar()].refaced, before);
                  EXPECT_TRUE(warnings().empty());
              }),
              "")
        << "the ribbons faced again";
    EXPECT_EQ(inForeignContext([&] {
                  override_->updateHairGrid(frame);
                  if (gridFromRibbons) EXPECT_EQ(json::parse(hairGridReport(*shape))["why"], kOtherContext);
              }),
              "")
        << "the hair grid from the ribbons";
    EXPECT_EQ(inForeignContext([&] {
                  override_->drawPreviewLines(container, shape->shownStrands());
                  EXPECT_EQ(override_->lookPreview()->drawnWhy, "the strands drawn belong to another OpenGL context");
              }),
              "")
        << "the preview into the ribbons";
    EXPECT_EQ(
        inForeignContext([&] { EXPECT_EQ(json::parse(checkLineFrames(*shape))["ribbons"]["why"], kOtherContext); }), "")
        << "the check of the ribbons";
    // Built again there: the payload made here is that context's own, and
    // the one it replaces is dropped there, not deleted.
    DisplayGeometry geometry;
    geometry.lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    void* foreign = nullptr;
    EXPECT_EQ(inForeignContext([&] {
                  // Building is allowed here because it makes new buffers. The marked names are
                  // all taken in this context, so the driver gives the new ones other names and
                  // the marks stay whole.
                  MHWRender::MVertexBufferArray buffers;
                  EXPECT_TRUE(override_->buildRibbonsOnGpu(ribbons, geometry, buffers, write))
                      << override_->lineFramesHolder().why();
                  // inForeignContext adds its context to the list before it runs the work, so the
                  // last entry is the current one.
                  foreign = strangers_.back()->handle();
              }),
              "")
        << "the ribbons built again";
    // namesContextOf() answers with this device for an OpenGL ribbon payload, so it has to be the
    // context the buffers were really made in.
    EXPECT_EQ(static_cast<const GpuRibbonStreams*>(ribbons.ribbonStreams.get())->device, foreign);
    // Back here the foreign payload is replaced, and dropped too.
    MHWRender::MVertexBufferArray buffers;
    // Also leaves a payload made in the viewport's context, so that the drop on the next line
    // meets names which the foreign context holds as marked buffers.
    ASSERT_TRUE(override_->buildRibbonsOnGpu(ribbons, geometry, buffers, write)) << override_->lineFramesHolder().why();
    EXPECT_EQ(inForeignContext([&] { override_->dropGpuRibbons(ribbons); }), "") << "the ribbons dropped";
    EXPECT_FALSE(ribbons.ribbonStreams);
    // Built once more because the drop left no payload, and release() is a separate way of letting
    // one go.
    ASSERT_TRUE(override_->buildRibbonsOnGpu(ribbons, geometry, buffers, write));
    EXPECT_EQ(inForeignContext([&] { ribbons.release(); }), "") << "the ribbons' state released";
    EXPECT_FALSE(ribbons.ribbonStreams);
}

// A context sharing the viewport's objects means the same buffers by the
// same names: the GPU goes on writing there.
TEST_F(GlNamesContextTest, AContextSharingTheViewportsObjectsWritesItsBuffers) {
    usePatchGroom();
    update();
    const auto lines = makeStrandLines(shape->shownStrands(), shape->frameScalp(), true, nullptr);
    gl::HeadlessGlContext sharing(&gl::test::sharedContext());
    ASSERT_TRUE(sharing.valid()) << sharing.why();
    ASSERT_TRUE(sharing.makeCurrent());
    GpuLineWrite write;
    // The current handle is not the one the names were made under, so glNamesMeanHere() cannot
    // settle this by comparing handles and has to ask the line frames whether they are usable
    // here.
    EXPECT_TRUE(override_->writeLinesOnGpu("quorvaneStrands", strandsState(), *lines, {}, false, write))
        << override_->lineFramesHolder().why();
    EXPECT_TRUE(warnings().empty());
    // Made current before the sharing context goes out of scope, so the tear-down does not run
    // with a destroyed context.
    ASSERT_TRUE(gl::test::sharedContext().makeCurrent());
}

// Released where a sharing context is current, a ribbon payload frees its
// buffers: the names mean them there.
TEST_F(GlNamesContextTest, RibbonsReleasedInAContextSharingTheViewportsObjectsFreeTheirBuffers) {
    usePatchGroom();
    MPlug(node, GroomShape::displayRibbons).setBool(true);
    update();
    ItemState& ribbons = override_->itemState(kRibbonsItem.asChar());
    ASSERT_TRUE(ribbons.ribbonStreams) << override_->lineFramesHolder().why();
    // Points into the item's state, so the names are copied out before release() lets the payload
    // go.
    const auto* payload = static_cast<const GpuRibbonStreams*>(ribbons.ribbonStreams.get());
    std::vector<GLuint> names;
    for (const uint32_t n : payload->names)
        if (n) names.push_back(n);
    ASSERT_FALSE(names.empty());
    const auto isBuffer = gl::test::realProc<PFNGLISBUFFERPROC>("glIsBuffer");
    // Shows that the names are live buffers to begin with; otherwise the last loop would pass even
    // if the release had freed nothing.
    for (const GLuint n : names) ASSERT_EQ(isBuffer(n), GL_TRUE) << n;
    gl::HeadlessGlContext sharing(&gl::test::sharedContext());
    ASSERT_TRUE(sharing.valid()) << sharing.why();
    ASSERT_TRUE(sharing.makeCurrent());
    ribbons.release();
    EXPECT_FALSE(ribbons.ribbonStreams);
    // The names are looked up where they were made. Deleting a shared buffer in one context of the
    // group frees its name in the others too, so a release that worked shows here.
    ASSERT_TRUE(gl::test::sharedContext().makeCurrent());
    for (const GLuint n : names) EXPECT_NE(isBuffer(n), GL_TRUE) << "buffer " << n << " left behind";
}

}  // namespace
}  // namespace quorvane::maya::testing
