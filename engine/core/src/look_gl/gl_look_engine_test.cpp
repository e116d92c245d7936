/*
 * Drives the OpenGL look engine through its public calls and checks results, exact error messages
 * and what it leaves in the host's context. Driver behaviour is staged by swapping single GL
 * functions for replacements, which read shared file-level variables and otherwise forward to the
 * real function. The fixture resets those variables before each test, so a test sets its fakes
 * first and then makes the engine whose calls they affect. Later tests switch between contexts
 * that share objects, share nothing, or take over a destroyed context's address, and put the
 * shared context back as current before ending where they go on using the fixture.
 */
#include "gl_test_support.h"
#include "kernel_programs.h"

#include <quorvane/look/look_gl.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <numeric>
#include <vector>

#include <unistd.h>

namespace quorvane::gl::test {
namespace {

namespace fs = std::filesystem;
using gpu::LookEngine;
using gpu::LookOutputs;

// Turns an exception into its message so that a test can compare the whole text. An empty string
// means the body returned normally; only exceptions derived from std::exception are caught, others
// pass through to the test framework.
std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// ---- staged calls ------------------------------------------------------------

GLint fakeMajor = 4, fakeMinor = 4, fakeAlignment = 0;
// Zero means "not staged" here as for the other fake values: the replacement then asks the real
// driver. SetUp zeroes them all, so the 4.4 in the initialisers above does not reach a test.
GLint64 fakeStorageLimit = 0;

// The minor version is staged whenever fakeMajor is set, not when fakeMinor is, because zero is a
// valid minor version: 5 and 0 must report 5.0 and not 5 with the driver's own minor number.
void APIENTRY stagedIntegerv(GLenum name, GLint* out) {
    if (name == GL_MAJOR_VERSION && fakeMajor) {
        *out = fakeMajor;
        return;
    }
    if (name == GL_MINOR_VERSION && fakeMajor) {
        *out = fakeMinor;
        return;
    }
    if (name == GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT && fakeAlignment) {
        *out = fakeAlignment;
        return;
    }
    realProc<PFNGLGETINTEGERVPROC>("glGetIntegerv")(name, out);
}

void APIENTRY stagedInteger64v(GLenum name, GLint64* out) {
    if (name == GL_MAX_SHADER_STORAGE_BLOCK_SIZE && fakeStorageLimit) {
        *out = fakeStorageLimit;
        return;
    }
    realProc<PFNGLGETINTEGER64VPROC>("glGetInteger64v")(name, out);
}

// Given to setContextQuery to make it look as if no context were current, while the real one stays
// current underneath. Tests pass nullptr afterwards to end the staging.
void* noContext() { return nullptr; }

// What the replacements below record and what they are told to do. It has to be reachable from a
// plain function, since GL entry points have no parameter for user data.
struct CallLog {
    int subData = 0;
    std::vector<GLintptr> ringReads;  // source offsets of copies out of the ring
    // Runs parallel to ringReads: entry k of both describes the same copy.
    std::vector<GLsizeiptr> ringSizes;
    bool failStorage = false;
    // Holds one staged error until stagedGetError hands it out; a second staged error before that
    // replaces the first.
    GLenum pendingError = GL_NO_ERROR;
};
CallLog calls;

void APIENTRY countedSubData(GLuint buffer, GLintptr offset, GLsizeiptr size, const void* data) {
    ++calls.subData;
    realProc<PFNGLNAMEDBUFFERSUBDATAPROC>("glNamedBufferSubData")(buffer, offset, size, data);
}

// Tells the ring apart from other source buffers by its storage flags: a source made with
// GL_MAP_PERSISTENT_BIT is logged as a ring read. Other copies are forwarded without a log entry,
// and every copy is really made, so read-backs stay meaningful.
void APIENTRY countedCopy(GLuint from, GLuint to, GLintptr readOffset, GLintptr writeOffset, GLsizeiptr size) {
    GLint flags = 0;
    realProc<PFNGLGETNAMEDBUFFERPARAMETERIVPROC>("glGetNamedBufferParameteriv")(from, GL_BUFFER_STORAGE_FLAGS, &flags);
    if (flags & GL_MAP_PERSISTENT_BIT) {
        calls.ringReads.push_back(readOffset);
        calls.ringSizes.push_back(size);
    }
    realProc<PFNGLCOPYNAMEDBUFFERSUBDATAPROC>("glCopyNamedBufferSubData")(from, to, readOffset, writeOffset, size);
}

// While failStorage is set, the buffer gets no storage and the error is only queued, as in GL
// itself, where a failed allocation returns normally and shows up in the next glGetError.
void APIENTRY failingStorage(GLuint buffer, GLsizeiptr size, const void* data, GLbitfield flags) {
    if (calls.failStorage) {
        calls.pendingError = GL_OUT_OF_MEMORY;
        return;
    }
    realProc<PFNGLNAMEDBUFFERSTORAGEPROC>("glNamedBufferStorage")(buffer, size, data, flags);
}

// Hands out the staged error first and clears it, so a caller that reads errors until GL_NO_ERROR
// comes to an end. With nothing staged, the driver's own errors come through.
GLenum APIENTRY stagedGetError() {
    if (calls.pendingError != GL_NO_ERROR) {
        const GLenum e = calls.pendingError;
        calls.pendingError = GL_NO_ERROR;
        return e;
    }
    return realProc<PFNGLGETERRORPROC>("glGetError")();
}

class GlLookEngineTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        calls = CallLog{};
        fakeMajor = fakeMinor = fakeAlignment = 0;
        fakeStorageLimit = 0;
    }

    // Makes a buffer of exactly the given size and notes it for TearDown. Call it with the shared
    // context, or one sharing with it, current, because the name is deleted there.
    GLuint makeBuffer(uint64_t bytes) {
        GlFunctions f;
        loadGlFunctions(f);
        GLuint name = 0;
        f.glCreateBuffers(1, &name);
        f.glNamedBufferStorage(name, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_STORAGE_BIT);
        made_.push_back(name);
        return name;
    }

    void TearDown() override {
        if (sharedContext().valid()) {
            // A test may have ended early, at a failed ASSERT, with another context current.
            // Deleting by number there could hit unrelated objects, so the shared context is made
            // current first.
            sharedContext().makeCurrent();
            GlFunctions f;
            if (loadGlFunctions(f))
                for (GLuint name : made_) f.glDeleteBuffers(1, &name);
        }
        GlTest::TearDown();
    }

    std::vector<GLuint> made_;
};

// Walks through the conditions for making an engine, undoing each staged fault before the next so
// that one message is tested at a time.
TEST_F(GlLookEngineTest, ConstructionRefusesWhatCannotRunTheKernels) {
    setContextQuery(&noContext);
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "GPU preview: no OpenGL context current");
    setContextQuery(nullptr);

    fake("glGetIntegerv", &stagedIntegerv);
    fakeMajor = 4;
    fakeMinor = 4;
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "GPU preview: OpenGL 4.4 (the kernels need 4.5)");
    // Version 5.0 has a minor number below the 5 of 4.5 and must still pass: the comparison has to
    // put the major number first.
    fakeMajor = 5;
    fakeMinor = 0;
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "");
    // Clearing the major number alone brings back both real version numbers.
    fakeMajor = 0;

    fake("glDispatchCompute", nullptr);
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "GPU preview: OpenGL compute functions missing");
    // Removing the entry restores the real function; leaving it at nullptr would keep the function
    // missing for the checks below.
    fakeProcs().erase("glDispatchCompute");

    // Control over compiler threads is optional: with both variants of the function missing,
    // construction still succeeds.
    fake("glMaxShaderCompilerThreadsKHR", nullptr);
    fake("glMaxShaderCompilerThreadsARB", nullptr);
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "");
}

TEST_F(GlLookEngineTest, LimitsTheKernelsRelyOnAreChecked) {
    fake("glGetIntegerv", &stagedIntegerv);
    // Parameter blocks lie 256 bytes apart, so each block's offset must be a multiple of the
    // alignment. 512 does not divide 256, and the second block at offset 256 would be misaligned;
    // 64 divides it four times and passes.
    fakeAlignment = 512;
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }),
              "GPU preview: GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT of 512 bytes does not divide the 256-byte parameter "
              "blocks");
    fakeAlignment = 64;
    EXPECT_EQ(failureOf([] { gpu::makeGLLookEngine(); }), "");
    fakeAlignment = 0;

    fake("glGetInteger64v", &stagedInteger64v);
    // The limit is inclusive: 256 words of 4 bytes are exactly 1024 and pass, and one word more
    // makes 1028, which is refused by name and size.
    fakeStorageLimit = 1024;
    auto engine = gpu::makeGLLookEngine();
    std::vector<uint32_t> words(256, 7);
    EXPECT_NO_THROW(engine->upload(40, words.data(), 1024, false));
    words.push_back(7);
    EXPECT_EQ(failureOf([&] { engine->upload(41, words.data(), 1028, false); }),
              "GPU preview: buffer 41 of 1028 bytes is above GL_MAX_SHADER_STORAGE_BLOCK_SIZE (1024 bytes)");
    // A refused upload must not leave its id registered.
    EXPECT_FALSE(engine->hasBuffer(41));
}

// 0x0505 is GL_OUT_OF_MEMORY, queued by the staged allocation. The failed id must stay unknown to
// the engine, and the same id must work again once allocation succeeds.
TEST_F(GlLookEngineTest, AFailedBufferStorageIsAnErrorNotGarbage) {
    fake("glNamedBufferStorage", &failingStorage);
    fake("glGetError", &stagedGetError);
    auto engine = gpu::makeGLLookEngine();
    calls.failStorage = true;
    std::vector<uint32_t> words(16, 1);
    EXPECT_EQ(failureOf([&] { engine->upload(40, words.data(), 64, false); }),
              "GPU preview: OpenGL error 0x0505 after making buffer 40");
    EXPECT_FALSE(engine->hasBuffer(40));
    calls.failStorage = false;
    engine->upload(40, words.data(), 64, false);
    EXPECT_EQ(engine->readBack(40, 64), std::vector<uint8_t>(reinterpret_cast<uint8_t*>(words.data()),
                                                             reinterpret_cast<uint8_t*>(words.data()) + 64));
}

// Does no work and queues GL_INVALID_OPERATION, which is the 0x0502 expected in the message below.
void APIENTRY failingDispatch(GLuint, GLuint, GLuint) { calls.pendingError = GL_INVALID_OPERATION; }

// Errors the host left pending are the host's; only the engine's own calls
// make its errors.
TEST_F(GlLookEngineTest, ErrorsTheHostLeftPendingAreNotTheEngines) {
    fake("glGetError", &stagedGetError);
    fake("glDispatchCompute", &failingDispatch);
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    // In a core profile, binding a name that was not generated raises GL_INVALID_OPERATION, so
    // this leaves a genuine driver error pending, without using the staged one.
    auto hostError = [&] {
        f.glBindBuffer(GL_ARRAY_BUFFER, 987654);  // a name never made
    };
    hostError();
    auto engine = gpu::makeGLLookEngine();
    std::vector<gpu::Block> blocks(1);
    std::vector<uint32_t> words(16, 1);
    // One upload followed by a complete timed run. With dispatch false no staged error arises, so
    // a failure could only come from an error that was already pending.
    auto run = [&](bool dispatch) {
        return failureOf([&] {
            engine->upload(40, words.data(), 64, false);
            engine->beginTiming();
            engine->setConstants(blocks.data(), 1, sizeof(gpu::Block));
            gpu::KernelBindings bindings;
            if (dispatch) engine->dispatch(gpu::kLongest, 0, bindings, 1, 1);
            engine->endTiming(0);
        });
    };
    hostError();
    EXPECT_EQ(run(false), "");
    hostError();  // between runs
    EXPECT_EQ(run(false), "");
    engine->upload(41, words.data(), 64, false);
    hostError();  // between the uploads and the run
    EXPECT_EQ(failureOf([&] {
                  engine->beginTiming();
                  engine->endTiming(0);
              }),
              "");
    hostError();
    // The same host error came before run(false) and gave no failure, so what is reported here
    // belongs to the dispatch.
    EXPECT_EQ(run(true), "GPU preview: OpenGL error 0x0502 after the run");
    // Reporting the failure also consumes it: nothing is left pending for the host to find.
    EXPECT_EQ(f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GlLookEngineTest, UploadsGoDirectUpTo256KiBAndThroughTheRingAbove) {
    fake("glNamedBufferSubData", &countedSubData);
    fake("glCopyNamedBufferSubData", &countedCopy);
    auto engine = gpu::makeGLLookEngine();

    // An empty upload with a null pointer is valid. The buffer exists afterwards and holds 4
    // bytes, and no data call is made for it.
    engine->upload(40, nullptr, 0, false);
    EXPECT_TRUE(engine->hasBuffer(40));
    EXPECT_EQ(engine->bytesHeld(), 4u);
    EXPECT_EQ(calls.subData, 0);

    // Takes bits 13 to 20 of a product, so neighbouring bytes differ irregularly: byte 0 is 0 and
    // byte 1 is 187. A chunk copied to the wrong place or from the wrong slot would then show in
    // the comparison, as it would not with a constant fill.
    auto pattern = [](uint64_t bytes) {
        std::vector<uint8_t> v(bytes);
        for (uint64_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        return v;
    };
    // Exactly 256 KiB, the largest size that still goes through glNamedBufferSubData.
    const std::vector<uint8_t> small = pattern(262144);
    engine->upload(41, small.data(), small.size(), false);
    EXPECT_EQ(calls.subData, 1);
    EXPECT_TRUE(calls.ringReads.empty());
    EXPECT_EQ(engine->readBack(41, small.size()), small);

    // One byte above the limit: the direct count stays at 1 and a single ring copy carries the
    // whole upload.
    const std::vector<uint8_t> over = pattern(262145);
    engine->upload(42, over.data(), over.size(), false);
    EXPECT_EQ(calls.subData, 1);
    ASSERT_EQ(calls.ringReads.size(), 1u);
    EXPECT_EQ(calls.ringSizes[0], 262145);
    EXPECT_EQ(engine->readBack(42, over.size()), over);

    // 20 MiB is split into pieces of 8, 8 and 4 MiB, which adds three ring reads to the one
    // already logged.
    const std::vector<uint8_t> big = pattern(20u << 20);
    engine->upload(43, big.data(), big.size(), false);
    ASSERT_EQ(calls.ringReads.size(), 4u);
    const GLintptr slot = 8 << 20;
    // The first slot used is taken from the log, not assumed. The next three must follow in a ring
    // of four slots: from slot 0 they read at 8, 16 and 24 MiB, from slot 3 at 0, 8 and 16 MiB.
    const GLintptr n = calls.ringReads[0] / slot;
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(calls.ringReads[k], ((n + k) % 4) * slot) << k;
        EXPECT_EQ(calls.ringSizes[k], k < 3 ? 8 << 20 : 4 << 20) << k;
    }
    EXPECT_EQ(engine->readBack(43, big.size()), big);

    // Writes land at their offset, through the same paths.
    std::vector<uint8_t> patch(300000, 0xAB);
    // 300000 bytes are above the direct limit, and offset 1000 is inside the buffer, so both the
    // patched range and the untouched bytes on either side are checked.
    engine->write(43, 1000, patch.data(), patch.size());
    std::vector<uint8_t> expect = big;
    std::memcpy(expect.data() + 1000, patch.data(), patch.size());
    EXPECT_EQ(engine->readBack(43, big.size()), expect);
    // 262140 + 8 is 262148, four bytes past the end of buffer 41, and must throw even though the
    // start is in range.
    EXPECT_THROW(engine->write(41, 262140, patch.data(), 8), std::runtime_error);
}

TEST_F(GlLookEngineTest, TargetsAreCheckedAgainstThePoints) {
    auto engine = gpu::makeGLLookEngine();
    // 1200 bytes are 100 points of 12 bytes, the size the engine is told below; 1188 bytes are one
    // point short.
    const GLuint exact = makeBuffer(1200);
    const GLuint small = makeBuffer(1188);
    LookOutputs out;
    out.points = gpu::glTarget(small);
    EXPECT_EQ(failureOf([&] { engine->bindOutputs(out, false, 1200, 0); }),
              "GPU preview: a target buffer is smaller than the points");
    out.points = gpu::glTarget(exact);
    EXPECT_TRUE(engine->bindOutputs(out, false, 1200, 0));
    // The bound target appears under id 9, while id 10, for which no target was given, stays
    // absent.
    EXPECT_TRUE(engine->hasBuffer(9));
    EXPECT_FALSE(engine->hasBuffer(10));

    // Without targets, bindOutputs returns false and the engine allocates for itself, here four
    // times the size of the points: 4800 bytes more.
    LookOutputs none;
    const uint64_t before = engine->bytesHeld();
    EXPECT_FALSE(engine->bindOutputs(none, true, 1200, 0));
    EXPECT_EQ(engine->bytesHeld(), before + 4 * 1200);
    std::vector<float> points(300, 1.5f);
    engine->upload(2, points.data(), 1200, false);
    engine->copy(2, 9, 1200, 0, 0);
    EXPECT_EQ(engine->readPoints().size(), 0u);  // no strands uploaded: nothing to read
    std::vector<uint8_t> back = engine->readBack(9, 1200);
    EXPECT_EQ(std::memcmp(back.data(), points.data(), 1200), 0);
    // Resetting the run keeps the output buffer under id 9.
    engine->resetRun();
    EXPECT_TRUE(engine->hasBuffer(9));
}

// Two texels a point at the width the kernels are told: a texture of another
// width, or of too few texels, would be written in part while the run succeeds.
TEST_F(GlLookEngineTest, APointTextureOfAnotherWidthOrTooFewTexelsIsRefused) {
    auto engine = gpu::makeGLLookEngine();
    auto createTextures = realProc<PFNGLCREATETEXTURESPROC>("glCreateTextures");
    auto storage2D = realProc<PFNGLTEXTURESTORAGE2DPROC>("glTextureStorage2D");
    auto storage3D = realProc<PFNGLTEXTURESTORAGE3DPROC>("glTextureStorage3D");
    auto deleteTextures = realProc<PFNGLDELETETEXTURESPROC>("glDeleteTextures");
    auto getError = realProc<PFNGLGETERRORPROC>("glGetError");
    GLuint flat = 0, volume = 0;
    // 16 x 4 gives 64 texels, room for 32 points at two texels each. The 3D texture has the same
    // width and height, so only its kind can make it fail.
    createTextures(GL_TEXTURE_2D, 1, &flat);
    storage2D(flat, 1, GL_RGBA32F, 16, 4);
    createTextures(GL_TEXTURE_3D, 1, &volume);
    storage3D(volume, 1, GL_RGBA32F, 16, 4, 1);
    // A buffer's name that no texture holds too: names are counted per kind
    // of object, so the buffer's number may also be a texture's.
    const auto isTexture = realProc<PFNGLISTEXTUREPROC>("glIsTexture");
    GLuint buffer = makeBuffer(64);
    while (isTexture(buffer)) buffer = makeBuffer(64);
    // One binding attempt: the texture name, the width the caller claims, the number of points,
    // and the expected message, empty where the binding must be accepted.
    struct Case {
        GLuint texture;
        int32_t width;
        uint64_t points;
        std::string failure;
    };
    const Case cases[] = {
        {flat, 16, 32, ""},
        {flat, 16, 1, ""},
        {flat, 8, 32, "GPU preview: the point texture is 16 texels wide, not the 8 said"},
        {flat, 32, 16, "GPU preview: the point texture is 16 texels wide, not the 32 said"},
        {flat, 16, 33, "GPU preview: the point texture of 16 x 4 texels is smaller than the 66 texels of the points"},
        {volume, 16, 8, "GPU preview: the point texture is not a 2D texture"},
        {buffer, 16, 8, "GPU preview: the point texture is not a texture of this context"},
    };
    for (const Case& c : cases) {
        LookOutputs out;
        out.pointTexture = gpu::glTarget(c.texture);
        out.pointTextureWidth = c.width;
        // The size is passed in bytes, 12 a point. 32 points need 64 texels and just fit; 33 need
        // 66 and are refused.
        EXPECT_EQ(failureOf([&] { engine->bindOutputs(out, false, 12 * c.points, 0); }), c.failure)
            << c.texture << " at " << c.width << " for " << c.points << " points";
        // A refusal must leave no GL error behind, also for a name that is no texture, where
        // querying it directly would raise one.
        EXPECT_EQ(getError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    deleteTextures(1, &flat);
    deleteTextures(1, &volume);
}

TEST_F(GlLookEngineTest, ConstantBlocksNeverShrink) {
    auto engine = gpu::makeGLLookEngine();
    std::vector<gpu::Block> blocks(8);
    engine->setConstants(blocks.data(), 8, sizeof(gpu::Block));
    // Eight blocks of 256 bytes make 2048, and setting two blocks afterwards must keep that
    // storage instead of replacing it by 512 bytes.
    EXPECT_EQ(engine->bytesHeld(), 8u * 256);
    engine->setConstants(blocks.data(), 2, sizeof(gpu::Block));
    EXPECT_EQ(engine->bytesHeld(), 8u * 256);
}

// Borrowing makes a sibling's buffer visible under an id of the borrower, so the source id must
// already exist in the sibling.
TEST_F(GlLookEngineTest, SiblingsBorrowOnlyWhatExists) {
    auto engine = gpu::makeGLLookEngine();
    auto sibling = engine->makeSibling();
    EXPECT_EQ(failureOf([&] { engine->borrowBuffer(40, *sibling, 5); }),
              "GPU preview: a sibling's buffer to borrow is missing");
    std::vector<uint32_t> words = {1, 2, 3, 4};
    sibling->upload(5, words.data(), 16, false);
    engine->borrowBuffer(40, *sibling, 5);
    EXPECT_TRUE(engine->hasBuffer(40));
    // Borrowed storage is not counted as held by the borrower, although it can be read through it.
    EXPECT_EQ(engine->bytesHeld(), 0u);
    std::vector<uint8_t> back = engine->readBack(40, 16);
    EXPECT_EQ(std::memcmp(back.data(), words.data(), 16), 0);
}

TEST_F(GlLookEngineTest, APointTextureKernelNeedsATexture) {
    auto engine = gpu::makeGLLookEngine();
    std::vector<gpu::Block> blocks(1);
    engine->setConstants(blocks.data(), 1, sizeof(gpu::Block));
    gpu::KernelBindings b;
    // No bindOutputs call has given a texture, so a dispatch that says it writes one must be
    // refused.
    b.writesTexture = true;
    EXPECT_EQ(failureOf([&] { engine->dispatch(gpu::kPointStrands, 0, b, 0, 0); }),
              "GPU preview: no point texture bound");
}

// Buffers and programs are shared within a group of contexts, so the engine must work in any
// context sharing with its own, and refuse one outside the group or none at all.
TEST_F(GlLookEngineTest, TheContextMustShareTheEnginesObjects) {
    auto engine = gpu::makeGLLookEngine();
    HeadlessGlContext sharing(&sharedContext());
    HeadlessGlContext stranger;
    ASSERT_TRUE(sharing.valid() && stranger.valid());
    std::vector<uint32_t> words(4, 9);

    ASSERT_TRUE(sharing.makeCurrent());
    EXPECT_TRUE(engine->usable());
    EXPECT_EQ(failureOf([&] { engine->upload(40, words.data(), 16, false); }), "");

    ASSERT_TRUE(stranger.makeCurrent());
    EXPECT_EQ(failureOf([&] { engine->upload(41, words.data(), 16, false); }),
              "GPU preview: the OpenGL context the engine was made in is gone");

    setContextQuery(&noContext);
    EXPECT_EQ(failureOf([&] { engine->upload(41, words.data(), 16, false); }),
              "GPU preview: the OpenGL context the engine was made in is gone");
    EXPECT_FALSE(engine->usable());
    // The query and the current context are both restored, as the fixture's cleanup works in the
    // shared context.
    setContextQuery(nullptr);
    sharedContext().makeCurrent();
}

// A context of its own whose program and buffer numbers repeat the engine's:
// names say nothing about which context made them.
TEST_F(GlLookEngineTest, AContextWithTheSameNumbersIsNotTheEngines) {
    auto engine = gpu::makeGLLookEngine();
    std::vector<uint32_t> words(4, 9);
    // Sixteen buffers of known size, so the uploads tried later find each id already present at
    // the same size and could write in place by number alone.
    for (int32_t id = 0; id < 16; ++id) engine->upload(id, words.data(), 16, false);
    const GLuint firstProgram = existingKernelPrograms()->program(0);

    HeadlessGlContext stranger;
    ASSERT_TRUE(stranger.valid() && stranger.makeCurrent());
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    // Programs are created until their numbers reach the engine's first one. The assertion on
    // firstProgram below confirms that the number really exists here, without which the test would
    // prove nothing.
    std::vector<GLuint> programs;
    while (programs.empty() || programs.back() < firstProgram) programs.push_back(f.glCreateProgram());
    std::vector<GLuint> buffers(64, 0);
    f.glCreateBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    // Filled with 7 where the engine uploads 9, so a stray write would change the contents.
    const std::vector<uint32_t> theirs(4, 7);
    for (GLuint name : buffers) f.glNamedBufferStorage(name, 16, theirs.data(), GL_DYNAMIC_STORAGE_BIT);
    ASSERT_EQ(f.glIsProgram(firstProgram), GL_TRUE);

    EXPECT_FALSE(engine->usable());
    for (int32_t id = 0; id < 16; ++id)
        EXPECT_EQ(failureOf([&] { engine->upload(id, words.data(), 16, false); }),
                  "GPU preview: the OpenGL context the engine was made in is gone");
    EXPECT_EQ(failureOf([&] { engine->beginTiming(); }),
              "GPU preview: the OpenGL context the engine was made in is gone");
    // Dropping a buffer and destroying the engine report no failure here, and must not delete the
    // stranger's objects that carry the same numbers.
    engine->dropBuffer(3);
    engine.reset();
    for (GLuint name : buffers) {
        ASSERT_EQ(f.glIsBuffer(name), GL_TRUE) << "buffer " << name << " was deleted";
        std::vector<uint32_t> read(4, 0);
        f.glGetNamedBufferSubData(name, 0, 16, read.data());
        EXPECT_EQ(read, theirs) << "buffer " << name << " was written";
    }
    f.glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
    for (GLuint p : programs) f.glDeleteProgram(p);
    sharedContext().makeCurrent();
}

TEST_F(GlLookEngineTest, TimingsOfARunInAnotherContextReadFalse) {
    auto engine = gpu::makeGLLookEngine();
    std::vector<gpu::Block> blocks(1);
    engine->beginTiming();
    engine->setConstants(blocks.data(), 1, sizeof(gpu::Block));
    engine->timestamp(0);
    engine->timestamp(1);
    // The argument is the number of timestamps taken, and the read below returns as many ticks.
    engine->endTiming(2);
    std::vector<uint64_t> ticks;
    double perSecond = 0;
    EXPECT_TRUE(engine->readTimings(true, ticks, perSecond));
    EXPECT_EQ(ticks.size(), 2u);
    // 1e9 ticks a second means the ticks are nanoseconds.
    EXPECT_EQ(perSecond, 1e9);
    EXPECT_LE(ticks[0], ticks[1]);
    EXPECT_FALSE(engine->readTimings(true, ticks, perSecond));  // read once

    // Query objects are not shared between contexts, unlike buffers and programs, so a run timed
    // here has no results that the engine's own context could read.
    HeadlessGlContext sharing(&sharedContext());
    ASSERT_TRUE(sharing.makeCurrent());
    engine->beginTiming();
    engine->timestamp(0);
    engine->endTiming(1);
    EXPECT_FALSE(engine->readTimings(true, ticks, perSecond));
    sharedContext().makeCurrent();
    // Going back to the engine's context must not bring the timings back either.
    EXPECT_FALSE(engine->readTimings(true, ticks, perSecond));
}

// Bindings are set before the engine is made, so its construction is covered as well as the run,
// the repeated dispatch and the read-back.
TEST_F(GlLookEngineTest, ARunLeavesTheHostsBindingsAsItFoundThem) {
    GlFunctions f;
    ASSERT_TRUE(loadGlFunctions(f));
    const GLuint storage = makeBuffer(4096);
    const GLuint uniform = makeBuffer(1024);
    // A partial range at index 3 checks that offset and size are restored too, not just the
    // buffer's name.
    f.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3, storage, 256, 512);
    f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, storage);
    f.glBindBufferRange(GL_UNIFORM_BUFFER, 0, uniform, 0, 256);
    // Indexed binds also change the general binding point of the same target, so this one is set
    // last and checked separately.
    f.glBindBuffer(GL_SHADER_STORAGE_BUFFER, storage);
    f.glUseProgram(0);

    auto engine = gpu::makeGLLookEngine();
    ASSERT_TRUE(engine->kernelReady(gpu::kPointStrands, true));
    // Offsets 0, 3 and 5 describe two strands: points 0 to 2 belong to strand 0, points 3 and 4 to
    // strand 1. The kernel therefore writes 0, 0, 0, 1, 1, five words in the 20 bytes reserved.
    std::vector<uint32_t> offsets = {0, 3, 5};
    engine->upload(0, offsets.data(), 12, false);
    engine->reserve(40, 20);
    gpu::Look look{};
    look.gStrandCount = 2;
    look.gDispatch[0] = 1;
    engine->beginTiming();
    engine->setConstants(&look, 1, sizeof look);
    gpu::KernelBindings b;
    b.out1 = 40;
    engine->dispatch(gpu::kPointStrands, 0, b, 1, 1);
    engine->dispatchRepeated(gpu::kPointStrands, 0, b, 1, 1, 3);
    engine->endTiming(1);
    std::vector<uint8_t> words = engine->readBack(40, 20);
    const uint32_t expect[5] = {0, 0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(words.data(), expect, 20), 0);

    GLint name = 0;
    GLint64 start = 0, size = 0;
    f.glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 3, &name);
    f.glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_START, 3, &start);
    f.glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_SIZE, 3, &size);
    EXPECT_EQ(GLuint(name), storage);
    EXPECT_EQ(start, 256);
    EXPECT_EQ(size, 512);
    f.glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 5, &name);
    EXPECT_EQ(GLuint(name), storage);
    // Index 4 was unbound before the run and must be unbound again, not left with a buffer of the
    // engine.
    f.glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, 4, &name);
    EXPECT_EQ(name, 0);
    f.glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &name);
    EXPECT_EQ(GLuint(name), uniform);
    f.glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &name);
    EXPECT_EQ(GLuint(name), storage);
    f.glGetIntegerv(GL_CURRENT_PROGRAM, &name);
    EXPECT_EQ(name, 0);
    // The bindings are cleared by hand because the shared context outlives the test, while
    // TearDown deletes the buffers.
    for (GLuint i : {3u, 5u}) f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, 0);
    f.glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    f.glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

TEST_F(GlLookEngineTest, PollingAFreshContextFinishesItsBuilds) {
    HeadlessGlContext own;
    ASSERT_TRUE(own.makeCurrent());
    bool done = false;
    // Each poll may finish only some builds. The loop sleeps at most 400 times 10 ms, about four
    // seconds, before the test gives up.
    for (int i = 0; i < 400 && !done; ++i) {
        done = gpu::pollKernelPrograms();
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done);
    setContextQuery(&noContext);
    // With no context current, polling returns false instead of throwing.
    EXPECT_FALSE(gpu::pollKernelPrograms());
    setContextQuery(nullptr);
    sharedContext().makeCurrent();
}


// The engine's context destroyed and a host's own made at its address: the
// address is all the two have in common. Every entry of the engine either
// refuses by name or does nothing there, and polling builds the new
// context's own programs without finishing the old set's builds in it.
TEST_F(GlLookEngineTest, AContextAtADestroyedOnesAddressIsNotTheEngines) {
    // The process id keeps test processes running side by side from using one another's cache.
    const fs::path cache = fs::temp_directory_path() / ("qv_gl_dead_context_" + std::to_string(getpid()));
    fs::remove_all(cache);
    ::setenv("QUORVANE_GL_CACHE", cache.c_str(), 1);
    // Cleans up when the test leaves early at a failed ASSERT too. Being declared before the
    // contexts and the engine, it is destroyed after them, so the cache directory outlasts their
    // use. The error code keeps remove_all from throwing out of a destructor.
    struct Unset {
        fs::path cache;
        ~Unset() {
            ::unsetenv("QUORVANE_GL_CACHE");
            std::error_code ec;
            fs::remove_all(cache, ec);
        }
    } unset{cache};
    {
        // Every kernel in the cache, so that the engine's set is left with
        // builds from binaries still to finish.
        HeadlessGlContext warm;
        ASSERT_TRUE(warm.makeCurrent());
        GlFunctions f;
        ASSERT_TRUE(loadGlFunctions(f));
        auto set = kernelProgramsForCurrentContext(f, true);
        for (int k = 0; k < gpu::kKernelCount; ++k) set->kernelReady(k, true);
    }
    auto made = std::make_unique<HeadlessGlContext>();
    ASSERT_TRUE(made->valid() && made->makeCurrent());
    auto engine = gpu::makeGLLookEngine();
    ASSERT_TRUE(engine->kernelReady(gpu::kPointStrands, true));
    // Waiting for one kernel must leave others pending, or the later calls would have no
    // unfinished builds to mishandle in the new context.
    ASSERT_GT(existingKernelPrograms()->pending(), 0);
    const std::vector<uint32_t> offsets = {0, 3, 5, 0};
    for (int32_t id = 0; id < 16; ++id) engine->upload(id, offsets.data(), 16, false);
    engine->reserve(40, 20);
    gpu::Look look{};
    look.gStrandCount = 2;
    look.gDispatch[0] = 1;
    gpu::KernelBindings b;
    b.out1 = 40;
    // A complete timed run whose results are not read, so the engine still holds query objects,
    // buffers and constants when its context goes away.
    engine->beginTiming();
    engine->setConstants(&look, 1, sizeof look);
    engine->timestamp(0);
    engine->dispatch(gpu::kPointStrands, 0, b, 1, 1);
    engine->timestamp(1);
    engine->endTiming(2);
    engine->finish();

    // Takes ownership of the engine's context, so the engine outlives it from here on. Getting the
    // same address is not certain; host.reused records it and is added to failure messages.
    ContextAtDeadAddress host(std::move(made));
    ASSERT_TRUE(host.context && host.context->valid());
    HostObjects theirs;
    const std::string gone = "GPU preview: the OpenGL context the engine was made in is gone";
    std::vector<gpu::Block> blocks(1);
    LookOutputs outputs;
    // The target is a buffer of the new context, so bindOutputs is refused for the context and not
    // for a missing target.
    outputs.points = gpu::glTarget(theirs.buffers[0]);
    std::vector<uint64_t> ticks;
    double perSecond = 0;
    gpu::StagePlan clumps;
    clumps.stages.emplace_back();
    clumps.stages.back().kind = gpu::StageKind::Clump;
    // Entries run in order on the one engine, which is why the destructor comes last. An empty
    // failure means the call must return quietly, and queries check their own result inside the
    // lambda.
    const struct {
        const char* entry;
        std::function<void()> call;
        std::string failure;
    } entries[] = {
        {"usable", [&] { EXPECT_FALSE(engine->usable()); }, ""},
        {"kernelReady of a cached build", [&] { engine->kernelReady(gpu::kClump, false); }, gone},
        {"kernelReady, waiting", [&] { engine->kernelReady(gpu::kBend, true); }, gone},
        {"finish", [&] { engine->finish(); }, ""},
        {"makeSibling", [&] { engine->makeSibling(); }, "GPU preview: no OpenGL context current"},
        {"upload", [&] { engine->upload(3, offsets.data(), 16, false); }, gone},
        {"write", [&] { engine->write(3, 0, offsets.data(), 16); }, gone},
        {"reserve", [&] { engine->reserve(50, 64); }, gone},
        {"bindOutputs", [&] { engine->bindOutputs(outputs, true, 12, 0); }, gone},
        {"copy", [&] { engine->copy(1, 2, 16, 0, 0); }, gone},
        {"setConstants", [&] { engine->setConstants(blocks.data(), 1, sizeof(gpu::Block)); }, gone},
        {"dispatch", [&] { engine->dispatch(gpu::kPointStrands, 0, b, 1, 1); }, gone},
        {"dispatchRepeated", [&] { engine->dispatchRepeated(gpu::kPointStrands, 0, b, 1, 1, 3); }, gone},
        {"beginTiming", [&] { engine->beginTiming(); }, gone},
        {"timestamp", [&] { engine->timestamp(0); }, ""},
        {"endTiming", [&] { engine->endTiming(1); }, gone},
        {"readTimings", [&] { EXPECT_FALSE(engine->readTimings(true, ticks, perSecond)); }, ""},
        {"readBack", [&] { engine->readBack(1, 16); }, gone},
        {"dropBuffer", [&] { engine->dropBuffer(4); }, ""},
        {"kernelProgramsReady", [&] { EXPECT_FALSE(gpu::kernelProgramsReady(clumps, nullptr)); }, ""},
        {"the destructor", [&] { engine.reset(); }, ""},
    };
    for (const auto& e : entries) {
        EXPECT_EQ(failureOf(e.call), e.failure) << e.entry << (host.reused ? " (address reused)" : "");
        // Checked after each entry rather than once at the end, so that damage to the host's
        // objects is pinned to the call that did it.
        theirs.expectUntouched(std::string("after ") + e.entry);
    }
    // The viewport polls on: the context gets programs of its own and is ready.
    bool ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
        ready = gpu::pollKernelPrograms();
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ready);
    // Being ready is not enough: the programs found must belong to the context current now, not to
    // the destroyed one.
    EXPECT_TRUE(existingKernelPrograms() && existingKernelPrograms()->ownsCurrentContext());
    for (GLuint p : theirs.programs) EXPECT_EQ(theirs.f.glIsProgram(p), GL_TRUE) << "program " << p << " deleted";
    EXPECT_EQ(theirs.readStamps(), theirs.stamps);
    EXPECT_EQ(theirs.f.glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
}  // namespace quorvane::gl::test
