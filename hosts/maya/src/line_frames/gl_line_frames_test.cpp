/*
 * Runs GLLineFrames against real OpenGL contexts and checks what it refuses, what it leaves
 * untouched and what it reads back. The fixture's object belongs to the shared context, and tests
 * that switch to another context make the shared one current again before they end. Failures are
 * provoked by replacing single driver functions or one kernel's source, while the checks
 * themselves ask the driver through realProc. The staged functions are plain function pointers, so
 * what they need or record is kept in static variables that have to be reset between cases.
 */
#include "line_frames/gl_line_frames.h"
#include "line_frames/gl_line_kernels.h"
#include "line_frames/gl_line_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::gpu::test {
namespace {

using gl::test::fakeProcs;
using gl::test::sharedContext;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns the outcome of a call into text that can be compared: the message of a std::runtime_error,
// or an empty string when nothing was thrown. Comparing with "" therefore asserts success. An
// exception of another type passes through and fails the test.
std::string thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// --- staged version, missing functions and programs ------------------------

GLint fakeMajor = 4;
GLint fakeMinor = 5;
// Answers the two version queries from the variables above and hands every other name to the
// driver, so that the rest of the constructor still sees real values.
void APIENTRY stagedGetIntegerv(GLenum name, GLint* out) {
    if (name == GL_MAJOR_VERSION) {
        *out = fakeMajor;
    } else if (name == GL_MINOR_VERSION) {
        *out = fakeMinor;
    } else {
        gl::test::realProc<PFNGLGETINTEGERVPROC>("glGetIntegerv")(name, out);
    }
}

// The two sets are filled by the counting functions below and live for the whole process, so a
// case has to clear them before it counts.
std::set<GLuint>& createdPrograms() {
    static std::set<GLuint> s;
    return s;
}
std::set<GLuint>& deletedPrograms() {
    static std::set<GLuint> s;
    return s;
}
// The driver makes the program first, because the name to record is the one it returns.
GLuint APIENTRY countingCreateProgram() {
    const GLuint p = gl::test::realProc<PFNGLCREATEPROGRAMPROC>("glCreateProgram")();
    createdPrograms().insert(p);
    return p;
}
// Records whatever name is passed, 0 included. A delete of a name that was not created would
// therefore make this set differ from the created one.
void APIENTRY countingDeleteProgram(GLuint p) {
    deletedPrograms().insert(p);
    gl::test::realProc<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(p);
}

// -1 equals no kernel index, so stagedSource then returns the real source for all nine.
int brokenKernel = -1;
bool linkOnlyBroken = false;
// Supplies the source for one kernel while a test has the hook set. The link-only text is valid
// GLSL without a main, so it compiles and fails at the link. The other text uses an undeclared
// name, which fails the compile and gives the log a word to look for.
std::string stagedSource(int index) {
    if (index != brokenKernel) return lineKernelSource(index);
    if (linkOnlyBroken) return "#version 450\nlayout(local_size_x = 1) in;\nvoid notMain() {}\n";
    return "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { undeclaredThing = 1; }\n";
}

void* noContext() { return nullptr; }

class GLLineFramesTest : public GlLineTest {
protected:
    // The hook and both switches outlive the test object. TearDown also runs after a failed
    // ASSERT, so resetting them here keeps a broken kernel out of the next test.
    void TearDown() override {
        setLineKernelSourceHook(nullptr);
        brokenKernel = -1;
        linkOnlyBroken = false;
        GlLineTest::TearDown();
    }
};

TEST_F(GLLineFramesTest, MadeOnTheCurrentContextWithNinePrograms) {
    EXPECT_EQ(frames->backend(), 1);
    EXPECT_EQ(frames->nativeHandle(), gl::currentContext());
    EXPECT_TRUE(frames->usableInCurrentContext());
    auto isProgram = gl::test::realProc<PFNGLISPROGRAMPROC>("glIsProgram");
    for (int k = 0; k < kGlLineProgramCount; ++k) EXPECT_TRUE(isProgram(frames->program(k))) << lineKernelName(k);
    // Mapping is not offered on this backend: the answer is null for any buffer, and callers have
    // to go through writeBuffer.
    EXPECT_EQ(frames->mapForWrite(glName(1), 0, 16), nullptr);
    // No grid yet, so no volume of its own; only a volume texture is read or written.
    GLLineFrames fresh;
    // A null texture asks for the last resolved grid again. This object has resolved none, so the
    // result is empty instead of an error.
    EXPECT_TRUE(fresh.readDensityVolume(nullptr).empty());
    // A buffer name is no 3-D RG32F texture, so the read gives nothing and the write reports
    // false. Neither throws.
    GlBuffer buffer(16);
    EXPECT_TRUE(fresh.readDensityVolume(buffer.handle()).empty());
    EXPECT_FALSE(fresh.writeDensityVolume(buffer.handle(), {1.0f, 2.0f}));
}

TEST_F(GLLineFramesTest, RefusesNoContextAnOldVersionAndMissingFunctions) {
    gl::setContextQuery(&noContext);
    EXPECT_EQ(thrown([] { GLLineFrames f; }), "GPU frames: no OpenGL context current");
    // Null puts the real context query back. The version cases below need it, or they would stop
    // at the missing context.
    gl::setContextQuery(nullptr);

    fake("glGetIntegerv", &stagedGetIntegerv);
    struct Version {
        GLint major, minor;
        bool accepted;
    };
    // The pair has to be compared as a whole. 4.4 fails on its minor number, yet 5.0 passes
    // although its minor number is below 5, so testing each number on its own would refuse it.
    for (const Version& v : {Version{4, 4, false}, Version{3, 3, false}, Version{4, 5, true}, Version{5, 0, true}}) {
        fakeMajor = v.major;
        fakeMinor = v.minor;
        EXPECT_EQ(thrown([] { GLLineFrames f; }), v.accepted ? "" : "GPU frames: OpenGL 4.5 needed")
            << v.major << "." << v.minor;
    }
    fakeProcs().clear();

    // On Windows wglGetProcAddress may report a missing function as 0, 1, 2, 3 or -1, so a plain
    // null check is not enough. Each of the five has to count as missing.
    for (intptr_t answer : {intptr_t(0), intptr_t(1), intptr_t(2), intptr_t(3), intptr_t(-1)}) {
        fake("glMapBufferRange", reinterpret_cast<gl::GlProc>(answer));
        EXPECT_EQ(thrown([] { GLLineFrames f; }), "GPU frames: OpenGL compute functions missing") << answer;
        // Cleared between the two, so that just one function is missing at a time and each is
        // shown to be checked.
        fakeProcs().clear();
        fake("glBindImageTexture", reinterpret_cast<gl::GlProc>(answer));
        EXPECT_EQ(thrown([] { GLLineFrames f; }), "GPU frames: OpenGL compute functions missing") << answer;
        fakeProcs().clear();
    }
}

TEST_F(GLLineFramesTest, AKernelThatFailsLeavesNoProgramBehind) {
    fake("glCreateProgram", &countingCreateProgram);
    fake("glDeleteProgram", &countingDeleteProgram);
    setLineKernelSourceHook(&stagedSource);
    auto isProgram = gl::test::realProc<PFNGLISPROGRAMPROC>("glIsProgram");
    struct Case {
        int kernel;
        bool linkOnly;
        std::string start;
    };
    // A kernel in the middle, the first and the last of the nine, so that cleanup is tested with
    // two, none and eight finished programs before the failing one.
    for (const Case& c : {Case{2, false, "GPU frames: RibbonsCS did not compile: "},
                          Case{0, false, "GPU frames: FramesCS did not compile: "},
                          Case{8, true, "GPU frames: DensityResolveCS did not link"}}) {
        createdPrograms().clear();
        deletedPrograms().clear();
        brokenKernel = c.kernel;
        linkOnlyBroken = c.linkOnly;
        const std::string text = thrown([] { GLLineFrames f; });
        EXPECT_THAT(text, StartsWith(c.start));
        // The staged link failure gives the bare message. A compile failure carries the driver's
        // log after the prefix, and that log has to name the undeclared word.
        if (c.linkOnly) {
            EXPECT_EQ(text, c.start);
        } else {
            EXPECT_GT(text.size(), c.start.size()) << "the compiler's log is missing";
            EXPECT_THAT(text, HasSubstr("undeclaredThing"));
        }
        // Programs are made in kernel order and the failing one already has its name, so kernel 2
        // leaves three created (0, 1 and 2), kernel 0 one and kernel 8 nine.
        EXPECT_EQ(createdPrograms().size(), static_cast<std::size_t>(c.kernel + 1));
        // The constructor threw, so no destructor will run for the object. Everything created has
        // to be deleted before the exception leaves.
        EXPECT_EQ(createdPrograms(), deletedPrograms());
        for (GLuint p : createdPrograms()) EXPECT_FALSE(isProgram(p));
    }
}

TEST_F(GLLineFramesTest, AGoneContextIsRefusedAndNotUsable) {
    gl::HeadlessGlContext fresh;
    ASSERT_TRUE(fresh.valid()) << fresh.why();
    const std::vector<uint64_t> offsets = offsetsOf({2});
    ASSERT_TRUE(fresh.makeCurrent());
    // The object still exists, but its names mean nothing in this unrelated context. The query
    // answers false, while the calls below throw before they work on it.
    EXPECT_FALSE(frames->usableInCurrentContext());
    EXPECT_EQ(thrown([&] { frames->setLayout(offsets.data(), 1, 0); }),
              "GPU frames: the OpenGL context they were made in is gone");
    EXPECT_EQ(thrown([&] { frames->readBuffer(glName(1), 4); }),
              "GPU frames: the OpenGL context they were made in is gone");
    // Having no current context at all is also answered with false.
    gl::HeadlessGlContext::releaseCurrent();
    EXPECT_FALSE(frames->usableInCurrentContext());
    ASSERT_TRUE(sharedContext().makeCurrent());
    // The refusal leaves no mark on the object: once its own context is current again it is usable
    // as before.
    EXPECT_TRUE(frames->usableInCurrentContext());
    // A context sharing its objects may use them.
    gl::HeadlessGlContext sharing(&sharedContext());
    ASSERT_TRUE(sharing.makeCurrent());
    EXPECT_TRUE(frames->usableInCurrentContext());
    // The sharing context is destroyed at the end of this scope, so the shared one has to be
    // current before that for the fixture's teardown.
    ASSERT_TRUE(sharedContext().makeCurrent());
}

// Programs made in the current context until one is numbered `highest`.
std::vector<GLuint> programsThrough(GLuint highest) {
    // Stops at the first name not below `highest`. The empty check makes at least one program, so
    // back() is valid for callers, and the cap ends the loop if the driver's numbers never get
    // that far. The caller owns the programs and deletes them.
    auto createProgram = gl::test::realProc<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
    std::vector<GLuint> made;
    while (made.size() < 100000 && (made.empty() || made.back() < highest)) made.push_back(createProgram());
    return made;
}

TEST_F(GLLineFramesTest, DestroyedInAnUnrelatedContextItDeletesNothingThere) {
    auto created = std::make_unique<GLLineFrames>();
    GLuint highest = 0;
    for (int k = 0; k < kGlLineProgramCount; ++k) highest = std::max(highest, created->program(k));
    gl::HeadlessGlContext fresh;
    ASSERT_TRUE(fresh.valid()) << fresh.why();
    ASSERT_TRUE(fresh.makeCurrent());
    // The fresh context's own programs take every name ours have.
    auto isProgram = gl::test::realProc<PFNGLISPROGRAMPROC>("glIsProgram");
    auto deleteProgram = gl::test::realProc<PFNGLDELETEPROGRAMPROC>("glDeleteProgram");
    const std::vector<GLuint> theirs = programsThrough(highest);
    // Guards the setup: had the loop stopped at its cap, the names would not reach ours and the
    // check after the reset would prove nothing.
    ASSERT_GE(theirs.back(), highest);
    // The destructor runs with the fresh context current. Had it deleted its programs by number
    // here, it would have hit programs of this context.
    created.reset();
    for (GLuint p : theirs) ASSERT_TRUE(isProgram(p)) << p;
    for (GLuint p : theirs) deleteProgram(p);
    ASSERT_TRUE(sharedContext().makeCurrent());
    // In its own context it takes its programs with it.
    auto own = std::make_unique<GLLineFrames>();
    std::vector<GLuint> ours;
    for (int k = 0; k < kGlLineProgramCount; ++k) ours.push_back(own->program(k));
    // The counterpart: with its own context current the destructor does delete, so skipping the
    // deletion everywhere would fail here.
    own.reset();
    for (GLuint p : ours) EXPECT_FALSE(isProgram(p)) << p;
}

// A context of its own whose program numbers repeat ours: the names alone
// would pass it.
TEST_F(GLLineFramesTest, AContextWithTheSameNumbersIsRefusedAndKeepsItsBuffers) {
    auto created = std::make_unique<GLLineFrames>();
    GLuint highest = 0;
    for (int k = 0; k < kGlLineProgramCount; ++k) highest = std::max(highest, created->program(k));
    gl::HeadlessGlContext stranger;
    ASSERT_TRUE(stranger.valid()) << stranger.why();
    ASSERT_TRUE(stranger.makeCurrent());
    auto deleteProgram = gl::test::realProc<PFNGLDELETEPROGRAMPROC>("glDeleteProgram");
    auto createBuffers = gl::test::realProc<PFNGLCREATEBUFFERSPROC>("glCreateBuffers");
    auto storage = gl::test::realProc<PFNGLNAMEDBUFFERSTORAGEPROC>("glNamedBufferStorage");
    auto isBuffer = gl::test::realProc<PFNGLISBUFFERPROC>("glIsBuffer");
    auto readBack = gl::test::realProc<PFNGLGETNAMEDBUFFERSUBDATAPROC>("glGetNamedBufferSubData");
    auto deleteBuffers = gl::test::realProc<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    const std::vector<GLuint> programs = programsThrough(highest);
    // A block of buffers in the new context, whose numbers may repeat those the line frames use
    // for their own buffers.
    std::vector<GLuint> buffers(32, 0);
    createBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    const std::vector<uint32_t> theirs(64, 7);
    // 64 words of 7 fill the 256 bytes. The dynamic storage flag lets glNamedBufferSubData change
    // them, so a stray write would show up as changed contents and not merely be rejected by the
    // driver.
    for (GLuint b : buffers) storage(b, 256, theirs.data(), GL_DYNAMIC_STORAGE_BIT);

    EXPECT_FALSE(created->usableInCurrentContext());
    const std::vector<uint64_t> offsets = offsetsOf({2});
    EXPECT_EQ(thrown([&] { frames->setLayout(offsets.data(), 1, 0); }),
              "GPU frames: the OpenGL context they were made in is gone");
    const std::vector<uint32_t> ours(64, 1);
    // The target is a real buffer of this context and large enough, so the name and size would
    // pass. The refusal has to come from the context check.
    EXPECT_EQ(thrown([&] { created->writeBuffer(glName(buffers[0]), ours.data(), 0, 256); }),
              "GPU frames: the OpenGL context they were made in is gone");
    created.reset();
    // Both the existence and the contents are checked, since a wrong destructor could delete these
    // buffers and a wrong write could alter them.
    for (GLuint b : buffers) {
        ASSERT_TRUE(isBuffer(b)) << b;
        std::vector<uint32_t> read(64, 0);
        readBack(b, 0, 256, read.data());
        EXPECT_EQ(read, theirs) << b;
    }
    deleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    for (GLuint p : programs) deleteProgram(p);
    ASSERT_TRUE(sharedContext().makeCurrent());
}

// Their context destroyed and a host's own made at its address: every
// entry refuses by name or does nothing there, and the time stamps taken in
// the old context are not read from the host's queries of the same names.
TEST_F(GLLineFramesTest, AContextAtADestroyedOnesAddressIsNotTheirs) {
    auto made = std::make_unique<gl::HeadlessGlContext>();
    ASSERT_TRUE(made->valid() && made->makeCurrent());
    auto created = std::make_unique<GLLineFrames>();
    const std::vector<uint64_t> offsets = offsetsOf({3});
    const std::vector<float> normals = {0, 1, 0, 0};
    created->setLayout(offsets.data(), 1, 0);
    created->setRootNormals(normals.data(), 4, 0);
    {
        // The buffers go out of scope while their context is still current. Finishing first
        // completes the GPU work, so the time stamps are ready and the -1.0 expected later cannot
        // be explained by a result still pending.
        GlBuffer in(36), out(36), out2(36);
        created->computeFrames(in.handle(), out.handle(), out2.handle());
        calls().finish();
    }

    // Takes over the old context and sets up the host's one. The address may or may not be reused,
    // which `reused` reports in the failure text. The expectations below are the same either way.
    gl::test::ContextAtDeadAddress host(std::move(made));
    ASSERT_TRUE(host.context && host.context->valid());
    gl::test::HostObjects theirs;
    const NativeBuffer buffer = glName(theirs.buffers[0]);
    const std::string gone = "GPU frames: the OpenGL context they were made in is gone";
    const std::vector<uint32_t> words(4, 1);
    const std::vector<float> widths = {1, 2, 3};
    DensityGridParams grid;
    grid.cells[0] = grid.cells[1] = grid.cells[2] = 2;
    // An empty failure means the entry returns quietly. The destructor comes last, because
    // `created` is null after it and the other entries call through it.
    const struct {
        const char* entry;
        std::function<void()> call;
        std::string failure;
    } entries[] = {
        {"usableInCurrentContext", [&] { EXPECT_FALSE(created->usableInCurrentContext()); }, ""},
        {"lastGpuMilliseconds", [&] { EXPECT_EQ(created->lastGpuMilliseconds(true), -1.0); }, ""},
        {"setLayout", [&] { created->setLayout(offsets.data(), 1, 1); }, gone},
        {"setRootNormals", [&] { created->setRootNormals(normals.data(), 4, 1); }, gone},
        {"writeBuffer", [&] { created->writeBuffer(buffer, words.data(), 0, 16); }, gone},
        {"computeFrames", [&] { created->computeFrames(buffer, buffer, buffer); }, gone},
        {"computeWidths", [&] { created->computeWidths(buffer, widths.data(), 3); }, gone},
        {"ribbonColors", [&] { created->ribbonColors(buffer); }, gone},
        // Refused before any call: it has none of what it follows.
        {"follow", [&] { created->follow(buffer); },
         "GPU follow: the strands at rest, their roots or the scalps are missing"},
        {"computeDensity", [&] { created->computeDensity(buffer, buffer, 1, grid, buffer); }, gone},
        {"readBuffer", [&] { created->readBuffer(buffer, 4); }, gone},
        {"readDensityVolume", [&] { created->readDensityVolume(nullptr); }, gone},
        {"writeDensityVolume", [&] { created->writeDensityVolume(buffer, {1.0f, 2.0f}); }, gone},
        {"the destructor", [&] { created.reset(); }, ""},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(thrown(e.call), e.failure) << e.entry << (host.reused ? " (address reused)" : "");
        // Checked after each entry and not once at the end, so that a failure names the call that
        // touched the host's objects.
        theirs.expectUntouched(std::string("after ") + e.entry);
    }
    ASSERT_TRUE(sharedContext().makeCurrent());
}

TEST_F(GLLineFramesTest, TargetsSmallerThanThePointsAreRefused) {
    const std::vector<uint64_t> offsets = offsetsOf({4, 4});
    frames->setLayout(offsets.data(), 2, 0);
    const std::vector<float> normals = {0, 1, 0, 0, 0, 1, 0, 0};
    frames->setRootNormals(normals.data(), normals.size(), 0);
    // Two strands of four points make 8 points of 12 bytes, 96 in all. `small` has 92, one float
    // short.
    GlBuffer in(8 * 12), out(8 * 12), out2(8 * 12), small(8 * 12 - 4);
    // Buffers of exactly 96 bytes are accepted, which pins the limit: smaller is refused, equal is
    // not.
    frames->computeFrames(in.handle(), out.handle(), out2.handle());
    EXPECT_EQ(thrown([&] { frames->computeFrames(small.handle(), out.handle(), out2.handle()); }),
              "GPU frames: a target buffer is smaller than the points");
    EXPECT_EQ(thrown([&] { frames->computeFrames(in.handle(), out.handle(), small.handle()); }),
              "GPU frames: a target buffer is smaller than the points");
    // The second points buffer takes 8 bytes a point, so 64 for 8 points. `uvs` fits exactly and
    // `volumeSource` with 16 bytes is too small.
    GlBuffer uvs(8 * 8), volumeSource(16);
    GlVolume volume(2, 2, 2);
    DensityGridParams p;
    p.cells[0] = p.cells[1] = p.cells[2] = 2;
    EXPECT_EQ(thrown([&] { frames->computeDensity(small.handle(), uvs.handle(), 8, p, volume.handle()); }),
              "GPU density: a points buffer is smaller than the points");
    EXPECT_EQ(thrown([&] { frames->computeDensity(in.handle(), volumeSource.handle(), 8, p, volume.handle()); }),
              "GPU density: a points buffer is smaller than the points");
    frames->computeDensity(in.handle(), uvs.handle(), 8, p, volume.handle());
}

// Line frames made in a context that shares nothing with the one whose
// buffers they are handed: said so, and no error left in the context.
TEST_F(GLLineFramesTest, BuffersOfAnotherContextAreNamedAsSuch) {
    const std::vector<uint64_t> offsets = offsetsOf({4, 4});
    const std::vector<float> normals = {0, 1, 0, 0, 0, 1, 0, 0};
    // Names past the few the other context's line frames take for themselves.
    std::vector<GLuint> padding(64, 0);
    // The padding holds 64 names while the four buffers are made, so these get other numbers. It
    // can be released only after them, or its names could be handed out again.
    calls().genBuffers(static_cast<GLsizei>(padding.size()), padding.data());
    GlBuffer in(8 * 12), out(8 * 12), out2(8 * 12), uvs(8 * 8);
    calls().deleteBuffers(static_cast<GLsizei>(padding.size()), padding.data());
    GlVolume volume(2, 2, 2);
    gl::HeadlessGlContext stranger;
    ASSERT_TRUE(stranger.valid()) << stranger.why();
    ASSERT_TRUE(stranger.makeCurrent());
    auto isBuffer = gl::test::realProc<PFNGLISBUFFERPROC>("glIsBuffer");
    auto getError = gl::test::realProc<PFNGLGETERRORPROC>("glGetError");
    {
        // Scoped so that these line frames are destroyed while the stranger context, which owns
        // their objects, is still current.
        GLLineFrames there;
        there.setLayout(offsets.data(), 2, 0);
        there.setRootNormals(normals.data(), normals.size(), 0);
        // If one of these numbers were a buffer here as well, it could not be told apart by name
        // and the expected message would not follow.
        for (GLuint name : {in.name(), out.name(), out2.name(), uvs.name()})
            ASSERT_FALSE(isBuffer(name)) << name << " is a buffer here too";
        // Empties the error flags left from before, so that the last check speaks just for the two
        // refused calls.
        while (getError() != GL_NO_ERROR) {
        }
        EXPECT_EQ(thrown([&] { there.computeFrames(in.handle(), out.handle(), out2.handle()); }),
                  "GPU frames: the target buffers belong to another OpenGL context");
        DensityGridParams p;
        p.cells[0] = p.cells[1] = p.cells[2] = 2;
        EXPECT_EQ(thrown([&] { there.computeDensity(in.handle(), uvs.handle(), 8, p, volume.handle()); }),
                  "GPU density: the points buffers belong to another OpenGL context");
        EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    ASSERT_TRUE(sharedContext().makeCurrent());
}

TEST_F(GLLineFramesTest, TimingsAskedInAnotherContextStayPending) {
    const std::vector<uint64_t> offsets = offsetsOf({3});
    frames->setLayout(offsets.data(), 1, 0);
    const std::vector<float> normals = {0, 1, 0, 0};
    frames->setRootNormals(normals.data(), 4, 0);
    GlBuffer in(36), out(36), out2(36);
    frames->computeFrames(in.handle(), out.handle(), out2.handle());
    gl::HeadlessGlContext other(&sharedContext());
    ASSERT_TRUE(other.makeCurrent());
    // Query objects are not shared between contexts, even when buffers and programs are. The time
    // stamps cannot be read here, so the answer is -1.0 and they are kept for the context that
    // made them.
    EXPECT_EQ(frames->lastGpuMilliseconds(true), -1.0);
    ASSERT_TRUE(sharedContext().makeCurrent());
    // Waiting makes the driver finish the result, so a value of zero or more must come back now
    // that the right context is current.
    const double ms = frames->lastGpuMilliseconds(true);
    EXPECT_GE(ms, 0.0);
    // Read once; the value stays until the next timed work.
    EXPECT_EQ(frames->lastGpuMilliseconds(false), ms);
    // Widths are not timed.
    const std::vector<float> widths = {1, 2, 3};
    GlBuffer uvs(24);
    // Work that is not timed must not clear or replace the last value.
    frames->computeWidths(uvs.handle(), widths.data(), 3);
    EXPECT_EQ(frames->lastGpuMilliseconds(false), ms);
}

// The host state the line frames must leave as they found it.
struct HostState {
    GLint program = 0, storage = 0, uniform = 0, copyRead = 0, copyWrite = 0;
    // Indexed slots carry a start and a size as well as a name. Comparing all three catches a
    // range that was put back as a whole buffer.
    GLint storageBuffers[11] = {};
    GLint64 storageStarts[11] = {}, storageSizes[11] = {};
    GLint uniformBuffer = 0;
    GLint64 uniformStart = 0, uniformSize = 0;
    GLint image = 0;

    static HostState read() {
        auto getIntegerv = gl::test::realProc<PFNGLGETINTEGERVPROC>("glGetIntegerv");
        auto getIntegeri = gl::test::realProc<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v");
        auto getInteger64i = gl::test::realProc<PFNGLGETINTEGER64I_VPROC>("glGetInteger64i_v");
        HostState s;
        // The generic bindings are read separately from the indexed slots, because they are
        // separate state and either can be disturbed alone.
        getIntegerv(GL_CURRENT_PROGRAM, &s.program);
        getIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &s.storage);
        getIntegerv(GL_UNIFORM_BUFFER_BINDING, &s.uniform);
        getIntegerv(GL_COPY_READ_BUFFER_BINDING, &s.copyRead);
        getIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &s.copyWrite);
        for (GLuint i = 0; i < 11; ++i) {
            getIntegeri(GL_SHADER_STORAGE_BUFFER_BINDING, i, &s.storageBuffers[i]);
            getInteger64i(GL_SHADER_STORAGE_BUFFER_START, i, &s.storageStarts[i]);
            getInteger64i(GL_SHADER_STORAGE_BUFFER_SIZE, i, &s.storageSizes[i]);
        }
        getIntegeri(GL_UNIFORM_BUFFER_BINDING, 0, &s.uniformBuffer);
        getInteger64i(GL_UNIFORM_BUFFER_START, 0, &s.uniformStart);
        getInteger64i(GL_UNIFORM_BUFFER_SIZE, 0, &s.uniformSize);
        getIntegeri(GL_IMAGE_BINDING_NAME, 0, &s.image);
        return s;
    }
    bool operator==(const HostState& o) const {
        if (program != o.program || storage != o.storage || uniform != o.uniform || copyRead != o.copyRead ||
            copyWrite != o.copyWrite || uniformBuffer != o.uniformBuffer || uniformStart != o.uniformStart ||
            uniformSize != o.uniformSize || image != o.image)
            return false;
        for (int i = 0; i < 11; ++i)
            if (storageBuffers[i] != o.storageBuffers[i] || storageStarts[i] != o.storageStarts[i] ||
                storageSizes[i] != o.storageSizes[i])
                return false;
        return true;
    }
    // Writes each indexed slot as name@start+size, so that the before and after lines of a failure
    // can be compared by eye.
    std::string text() const {
        std::string t = "program " + std::to_string(program) + " storage " + std::to_string(storage) + " uniform " +
                        std::to_string(uniform) + " copy " + std::to_string(copyRead) + "/" +
                        std::to_string(copyWrite) + " ubo0 " + std::to_string(uniformBuffer) + "@" +
                        std::to_string(uniformStart) + "+" + std::to_string(uniformSize) + " image " +
                        std::to_string(image) + " ssbo";
        for (int i = 0; i < 11; ++i)
            t += " " + std::to_string(storageBuffers[i]) + "@" + std::to_string(storageStarts[i]) + "+" +
                 std::to_string(storageSizes[i]);
        return t;
    }
};

TEST_F(GLLineFramesTest, TheHostsBindingsAreAsBeforeEveryOperation) {
    const std::vector<uint64_t> offsets = offsetsOf({3, 5});
    const std::vector<float> normals = {0, 1, 0, 0, 1, 0, 0, 0};
    const std::vector<float> colors(32, 0.5f);
    std::vector<float> points(24);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = 0.1f * static_cast<float>(i);
    std::vector<RootBinding> roots(2);
    const std::vector<float> scalp(9, 0.0f);
    GlBuffer in(points), aux(64), out(8 * 32), out2(8 * 32), out3(8 * 32);
    GlVolume volume(2, 2, 2);
    GlBuffer tiny(4);
    // Staged host state: a program, ranges and whole buffers at many slots.
    auto useProgram = gl::test::realProc<PFNGLUSEPROGRAMPROC>("glUseProgram");
    auto bindRange = gl::test::realProc<PFNGLBINDBUFFERRANGEPROC>("glBindBufferRange");
    auto bindBase = gl::test::realProc<PFNGLBINDBUFFERBASEPROC>("glBindBufferBase");
    GlBuffer hostA(4096), hostB(4096), hostC(1024);
    // One of the line frames' own programs plays the host's current program, so putting back 0 or
    // the last kernel used would show.
    useProgram(frames->program(3));
    // Slots 0, 3, 6 and 9 get 512-byte ranges, slots 1, 4, 7 and 10 a whole buffer, and 2, 5 and 8
    // none from this loop. The last range starts at 256 * 9 = 2304 and ends at 2816, within the
    // 4096 bytes.
    for (GLuint i = 0; i < 11; ++i) {
        if (i % 3 == 0) bindRange(GL_SHADER_STORAGE_BUFFER, i, hostA.name(), 256 * i, 512);
        if (i % 3 == 1) bindBase(GL_SHADER_STORAGE_BUFFER, i, hostB.name());
    }
    bindRange(GL_UNIFORM_BUFFER, 0, hostC.name(), 256, 256);
    // These come after the indexed binds, because glBindBufferRange and glBindBufferBase also
    // change the generic binding of their target.
    calls().bindBuffer(GL_SHADER_STORAGE_BUFFER, hostC.name());
    calls().bindBuffer(GL_UNIFORM_BUFFER, hostA.name());
    calls().bindBuffer(GL_COPY_READ_BUFFER, hostB.name());
    calls().bindBuffer(GL_COPY_WRITE_BUFFER, hostA.name());
    const HostState before = HostState::read();

    const float light[3] = {0, 1, 0};
    RibbonView view;
    view.pixelSize = 0.01f;
    const float widths[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    DensityGridParams grid;
    grid.cells[0] = grid.cells[1] = grid.cells[2] = 2;
    // The order matters: the setters for layout, normals and colors run before the kernels that
    // use them, and rest strands, roots and both scalps before follow.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"setLayout", [&] { frames->setLayout(offsets.data(), 2, 0); }},
        {"setRootNormals", [&] { frames->setRootNormals(normals.data(), normals.size(), 0); }},
        {"setColors", [&] { frames->setColors(colors.data(), 8, colors.size(), 0); }},
        {"computeFrames", [&] { frames->computeFrames(in.handle(), out.handle(), out2.handle()); }},
        {"computeWidths", [&] { frames->computeWidths(aux.handle(), widths, 8); }},
        {"computeRibbons",
         [&] {
             frames->computeRibbons(in.handle(), aux.handle(), 1, true,
                                    RibbonStreams{out.handle(), out2.handle(), out3.handle(), nullptr}, light, &view);
         }},
        {"splitRibbons",
         [&] { frames->splitRibbons(out.handle(), out2.handle(), in.handle(), aux.handle(), 1, view, 2); }},
        {"ribbonIndices", [&] { frames->ribbonIndices(out.handle(), out2.handle(), aux.handle()); }},
        {"ribbonUvs", [&] { frames->ribbonUvs(out2.handle(), aux.handle()); }},
        {"ribbonColors", [&] { frames->ribbonColors(out.handle()); }},
        {"setRestStrands", [&] { frames->setRestStrands(points.data(), points.size(), 3); }},
        {"setRoots", [&] { frames->setRoots(roots.data(), roots.size(), 1); }},
        {"setScalp",
         [&] {
             frames->setScalp(0, scalp.data(), scalp.data(), 3, 9, 9, 1);
             frames->setScalp(1, scalp.data(), scalp.data(), 3, 9, 9, 2);
         }},
        {"follow", [&] { frames->follow(out.handle()); }},
        {"computeDensity", [&] { frames->computeDensity(in.handle(), aux.handle(), 8, grid, volume.handle()); }},
        {"densityTotal", [&] { frames->densityTotal(); }},
        {"readBuffer", [&] { frames->readBuffer(out.handle(), 16); }},
        {"writeBuffer", [&] { frames->writeBuffer(out.handle(), widths, 4, 8); }},
        {"lastGpuMilliseconds", [&] { frames->lastGpuMilliseconds(true); }},
        {"a refused target",
         [&] {
             // The path that throws must restore the bindings too. `tiny` holds 4 bytes where 8
             // points need 96.
             EXPECT_THAT(thrown([&] { frames->computeFrames(tiny.handle(), out.handle(), out2.handle()); }),
                         HasSubstr("smaller"));
         }},
    };
    // Every operation is compared with the one snapshot taken before the loop. Nothing is staged
    // again in between, so the first one named in a failure is where the state changed.
    for (const auto& op : operations) {
        op.second();
        const HostState after = HostState::read();
        EXPECT_TRUE(after == before) << op.first << "\n" << before.text() << "\n" << after.text();
    }
    // The staged buffers are about to be deleted and the program belongs to `frames`. A program
    // deleted while current lives on until it is unbound, so all of it is released first.
    useProgram(0);
    for (GLuint i = 0; i < 11; ++i) bindBase(GL_SHADER_STORAGE_BUFFER, i, 0);
    bindBase(GL_UNIFORM_BUFFER, 0, 0);
    calls().bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    calls().bindBuffer(GL_UNIFORM_BUFFER, 0);
    calls().bindBuffer(GL_COPY_READ_BUFFER, 0);
    calls().bindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

TEST_F(GLLineFramesTest, EntriesTakeLargeUploadsInPiecesAndReadBack) {
    // 3 MiB and a bit: four pieces copied in parallel into the mapped range.
    const std::size_t strands = (3u << 20) / 16 + 5;
    std::vector<uint64_t> offsets(strands + 1);
    // Offsets that rise by one give each strand a single point, which is why the buffers below
    // need 12 bytes a strand.
    for (std::size_t i = 0; i <= strands; ++i) offsets[i] = i;
    frames->setLayout(offsets.data(), strands, 0);
    std::vector<float> normals(4 * strands);
    // Whole numbers below 9973 are exact as floats, so equality can be tested. A piece landing 1
    // MiB off, 262144 floats, would change the values, as 262144 leaves 2846 when divided by 9973.
    for (std::size_t i = 0; i < normals.size(); ++i) normals[i] = static_cast<float>(i % 9973);
    frames->setRootNormals(normals.data(), normals.size(), 0);
    GlBuffer in(strands * 12), out(strands * 12), tangents(strands * 12);
    std::vector<float> pts(3 * strands);
    frames->writeBuffer(in.handle(), pts.data(), 0, pts.size() * 4);
    frames->computeFrames(in.handle(), out.handle(), tangents.handle());
    // One-point strands: the tangent is the root normal.
    const std::vector<float> t = tangents.read<float>(3 * strands);
    // Samples 48 strands across the whole range, including the far end. Normals have four floats a
    // strand and tangents three, hence the two strides.
    for (std::size_t s = 0; s < strands; s += 4099)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(t[3 * s + c], normals[4 * s + c]) << s;
    // Asks for seven words more than the buffer holds. The result keeps the length asked for, and
    // the words past the end are zero.
    const std::vector<uint32_t> words = frames->readBuffer(tangents.handle(), 3 * strands + 7);
    EXPECT_EQ(words.size(), 3 * strands + 7);
    // Word 3 * 4099 is the x of strand 4099. Its normal starts at float 16396, and 16396 % 9973 is
    // 6423.
    EXPECT_EQ(floatOf(words[3 * 4099]), normals[4 * 4099]);
    EXPECT_EQ(words.back(), 0u);
    // A null buffer is treated like one with no contents: zeros of the length asked for, and no
    // exception.
    EXPECT_EQ(frames->readBuffer(nullptr, 3), std::vector<uint32_t>(3, 0));
}

}  // namespace
}  // namespace quorvane::gpu::test
