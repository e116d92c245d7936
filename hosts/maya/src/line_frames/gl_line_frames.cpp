/*
 * Runs the hair line and density compute kernels inside an OpenGL context that belongs to a host.
 * The constructor loads the function table, builds one program per kernel and leaves a marker in
 * the context; work on GL objects later checks that marker, because a name means nothing in an
 * unrelated context. A dispatch saves the host's buffer and program bindings, checks the buffers,
 * uploads the parameter block, runs, raises memory barriers and restores the bindings. Density
 * keeps its counter grid and last parameter block, so its resolve pass can be repeated for a
 * readback. Line and density dispatches share one pair of timestamp queries, so a newer timing
 * replaces an unread one.
 */
#include "line_frames/gl_line_frames.h"

#include "line_frames/gl_line_kernels.h"

#include "gl_context_marker.h"
#include "gl_functions.h"
#include "gl_platform.h"

#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvane::gpu {

// The 53 entry points the line frames call, in table order.
#define QUORVANE_LINE_GL(X)                                              \
    X(PFNGLCREATESHADERPROC, glCreateShader)                             \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                             \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                           \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                               \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                           \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                             \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                               \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                             \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                             \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                           \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                 \
    X(PFNGLISPROGRAMPROC, glIsProgram)                                   \
    X(PFNGLDISPATCHCOMPUTEPROC, glDispatchCompute)                       \
    X(PFNGLMEMORYBARRIERPROC, glMemoryBarrier)                           \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                         \
    X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                       \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                 \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                 \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                 \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData)                           \
    X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData)                     \
    X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv)             \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                 \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                           \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                             \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)               \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                     \
    X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v)                           \
    X(PFNGLGETINTEGER64I_VPROC, glGetInteger64i_v)                       \
    X(PFNGLMAPBUFFERRANGEPROC, glMapBufferRange)                         \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                               \
    X(PFNGLBINDIMAGETEXTUREPROC, glBindImageTexture)                     \
    X(PFNGLCREATEBUFFERSPROC, glCreateBuffers)                           \
    X(PFNGLNAMEDBUFFERSTORAGEPROC, glNamedBufferStorage)                 \
    X(PFNGLISBUFFERPROC, glIsBuffer)                                     \
    X(PFNGLGETNAMEDBUFFERSUBDATAPROC, glGetNamedBufferSubData)           \
    X(PFNGLGETNAMEDBUFFERPARAMETERIVPROC, glGetNamedBufferParameteriv)   \
    X(PFNGLISTEXTUREPROC, glIsTexture)                                   \
    X(PFNGLCREATETEXTURESPROC, glCreateTextures)                         \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                         \
    X(PFNGLTEXTURESTORAGE3DPROC, glTextureStorage3D)                     \
    X(PFNGLTEXTURESUBIMAGE3DPROC, glTextureSubImage3D)                   \
    X(PFNGLGETTEXTUREIMAGEPROC, glGetTextureImage)                       \
    X(PFNGLGETTEXTUREPARAMETERIVPROC, glGetTextureParameteriv)           \
    X(PFNGLGETTEXTURELEVELPARAMETERIVPROC, glGetTextureLevelParameteriv) \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                               \
    X(PFNGLCREATEQUERIESPROC, glCreateQueries)                           \
    X(PFNGLISQUERYPROC, glIsQuery)                                       \
    X(PFNGLOBJECTLABELPROC, glObjectLabel)                               \
    X(PFNGLGETOBJECTLABELPROC, glGetObjectLabel)

// The list above declares the members here and drives the fetches in the constructor, so a
// function added to the list gets both. glGetIntegerv stands apart because the constructor needs
// it for the version check before it fetches the list.
struct GlLineFunctions {
#define QUORVANE_LINE_GL_MEMBER(type, name) type name = nullptr;
    QUORVANE_LINE_GL(QUORVANE_LINE_GL_MEMBER)
#undef QUORVANE_LINE_GL_MEMBER
    PFNGLGETINTEGERVPROC glGetIntegerv = nullptr;  // the system library's
};

namespace {

// Makes shader writes visible to the three later uses of the outputs: vertex fetch, buffer copies
// or maps, and storage reads by another shader.
constexpr GLbitfield kLineBarrier =
    GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT;
// One MiB, the share of an upload that one parallel task copies.
constexpr std::size_t kPiece = 1u << 20;
// Slots 0 to 10 are saved and restored. The dispatches bind up to slot 10, so a kernel that uses a
// higher slot needs this raised too.
constexpr int kStorageSlots = 11;

// Leaves the slot untouched and answers false when the lookup gives no valid pointer.
template <typename T>
bool fetch(T& slot, const char* name) {
    const gl::GlProc p = gl::procAddress(name);
    if (!gl::validProc(reinterpret_cast<const void*>(p))) return false;
    slot = reinterpret_cast<T>(p);
    return true;
}

GLuint nameOf(NativeBuffer b) { return glNameOf(b); }

}  // namespace

// The host state a dispatch disturbs: the current program, the generic buffer points, and the
// indexed slots with their ranges. Starts and sizes are 64-bit because buffer ranges may pass what
// a GLint holds.
struct GLLineFrames::Bindings {
    GLint program = 0;
    GLint storage = 0;
    GLint uniform = 0;
    GLint copyRead = 0;
    GLint copyWrite = 0;
    GLint storageBuffers[kStorageSlots] = {};
    GLint64 storageStarts[kStorageSlots] = {};
    GLint64 storageSizes[kStorageSlots] = {};
    GLint uniformBuffer = 0;
    GLint64 uniformStart = 0;
    GLint64 uniformSize = 0;
};

// Throws when there is no context, when the version is too low, when a function is missing or when
// a kernel does not build. The first three come before any GL object exists, so only the kernel
// loop has something to undo.
GLLineFrames::GLLineFrames() {
    void* current = gl::currentContext();
    if (!current) throw std::runtime_error("GPU frames: no OpenGL context current");
    auto table = std::make_unique<GlLineFunctions>();
    if (!fetch(table->glGetIntegerv, "glGetIntegerv"))
        throw std::runtime_error("GPU frames: OpenGL compute functions missing");
    GLint major = 0, minor = 0;
    table->glGetIntegerv(GL_MAJOR_VERSION, &major);
    table->glGetIntegerv(GL_MINOR_VERSION, &minor);
    // The direct state access calls in the list, such as glCreateBuffers and glGetTextureImage,
    // are core from 4.5 on.
    if (major < 4 || (major == 4 && minor < 5)) throw std::runtime_error("GPU frames: OpenGL 4.5 needed");
    bool all = true;
// The fetch stands to the left of &&, so one missing function does not stop the others from being
// looked up.
#define QUORVANE_LINE_GL_FETCH(type, name) all = fetch(table->name, #name) && all;
    QUORVANE_LINE_GL(QUORVANE_LINE_GL_FETCH)
#undef QUORVANE_LINE_GL_FETCH
    if (!all) throw std::runtime_error("GPU frames: OpenGL compute functions missing");
    const GlLineFunctions& f = *table;

    // The loop index is also the kernel number that the dispatches use to pick from programs_.
    for (int k = 0; k < kGlLineProgramCount; ++k) {
        const std::string source = lineKernelSourceForBuild(k);
        const GLuint shader = f.glCreateShader(GL_COMPUTE_SHADER);
        const GLchar* text = source.c_str();
        f.glShaderSource(shader, 1, &text, nullptr);
        f.glCompileShader(shader);
        const GLuint program = f.glCreateProgram();
        f.glAttachShader(program, shader);
        f.glLinkProgram(program);
        GLint compiled = 0, linked = 0;
        f.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        f.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        std::string log;
        if (!compiled) {
            GLint length = 0;
            f.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            // One character at the least, plus a spare zero that the driver is never offered, so
            // the text is terminated even when the reported length is 0.
            std::vector<GLchar> chars(static_cast<std::size_t>(std::max<GLint>(length, 1)) + 1, 0);
            f.glGetShaderInfoLog(shader, static_cast<GLsizei>(chars.size() - 1), nullptr, chars.data());
            log = chars.data();
        }
        // The shader is still attached, so this only marks it; GL frees it together with the
        // program.
        f.glDeleteShader(shader);
        if (!compiled || !linked) {
            f.glDeleteProgram(program);
            // A constructor that throws does not run its own destructor, so the programs finished
            // so far are deleted here.
            for (int j = 0; j < k; ++j) f.glDeleteProgram(programs_[static_cast<std::size_t>(j)]);
            programs_.fill(0);
            throw LineKernelError(std::string("GPU frames: ") + lineKernelName(k) + " did not " +
                                  (compiled ? std::string("link") : "compile: " + log));
        }
        programs_[static_cast<std::size_t>(k)] = program;
    }
    // Two timestamps: query 0 is written before the work and query 1 after it.
    queries_ = std::make_unique<gl::ContextQueries>(
        gl::ContextQueries::Calls{f.glCreateQueries, f.glDeleteQueries, f.glIsQuery, f.glObjectLabel,
                                  f.glGetObjectLabel},
        2);
    // Made once every kernel has built, so a failed construction leaves no marker behind in the
    // host's context.
    marker_ = std::make_unique<gl::ContextMarker>(
        gl::ContextMarker::Calls{f.glCreateBuffers, f.glNamedBufferStorage, f.glIsBuffer, f.glGetNamedBufferSubData,
                                 f.glDeleteBuffers, f.glGetNamedBufferParameteriv},
        this);
    context_ = current;
    gl_ = std::move(table);
}

// Returns quietly in a foreign context instead of calling requireContext, because a destructor
// must not throw.
GLLineFrames::~GLLineFrames() {
    // In any other context the names may be that context's own objects
    // (a new context reuses names from 1), so only a context holding the
    // marker deletes; elsewhere the objects go with their context. Queries
    // are never shared: only the context made in deletes them.
    if (gl_ && gl::currentContext()) queries_->release();
    if (!gl_ || !usableInCurrentContext()) return;
    const GlLineFunctions& f = *gl_;
    for (GLuint p : programs_)
        if (p) f.glDeleteProgram(p);
    if (grid_.name) f.glDeleteBuffers(1, &grid_.name);
    for (Buffer& e : entries_)
        if (e.name) f.glDeleteBuffers(1, &e.name);
    if (look_.name) f.glDeleteBuffers(1, &look_.name);
    // Goes last, since the marker is what shows that the names deleted above belong to this
    // context.
    marker_->release();
}

// The marker decides, not the context pointer kept by the constructor: a new context may get the
// address of a destroyed one.
bool GLLineFrames::usableInCurrentContext() const {
    return gl::currentContext() != nullptr && marker_ && marker_->heldByCurrentContext();
}

// Called before the first GL call that uses one of our names. Used in the wrong context, such a
// name could hit an object of the host.
void GLLineFrames::requireContext() const {
    if (!usableInCurrentContext()) throw std::runtime_error("GPU frames: the OpenGL context they were made in is gone");
}

// Pairs with restoreBindings. Each path out after this call, throws included, has to restore, or
// the host goes on with our buffers and program bound.
GLLineFrames::Bindings GLLineFrames::saveBindings() const {
    const GlLineFunctions& f = *gl_;
    Bindings b;
    f.glGetIntegerv(GL_CURRENT_PROGRAM, &b.program);
    f.glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &b.storage);
    f.glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &b.uniform);
    f.glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &b.copyRead);
    f.glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &b.copyWrite);
    for (GLuint i = 0; i < kStorageSlots; ++i) {
        f.glGetIntegeri_v(GL_SHADER_STORAGE_BUFFER_BINDING, i, &b.storageBuffers[i]);
        f.glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_START, i, &b.storageStarts[i]);
        f.glGetInteger64i_v(GL_SHADER_STORAGE_BUFFER_SIZE, i, &b.storageSizes[i]);
    }
    f.glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 0, &b.uniformBuffer);
    f.glGetInteger64i_v(GL_UNIFORM_BUFFER_START, 0, &b.uniformStart);
    f.glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, 0, &b.uniformSize);
    return b;
}

void GLLineFrames::restoreBindings(const Bindings& b) const {
    const GlLineFunctions& f = *gl_;
    const auto rebind = [&f](GLenum target, GLuint index, GLint buffer, GLint64 start, GLint64 size) {
        // A binding of the whole buffer reads back with size 0.
        if (buffer != 0 && size > 0)
            f.glBindBufferRange(target, index, static_cast<GLuint>(buffer), static_cast<GLintptr>(start),
                                static_cast<GLsizeiptr>(size));
        else
            f.glBindBufferBase(target, index, static_cast<GLuint>(buffer));
    };
    // A slot that was empty comes back with buffer 0 and is cleared through glBindBufferBase, so
    // none of our buffers stays bound in it.
    for (GLuint i = 0; i < kStorageSlots; ++i)
        rebind(GL_SHADER_STORAGE_BUFFER, i, b.storageBuffers[i], b.storageStarts[i], b.storageSizes[i]);
    rebind(GL_UNIFORM_BUFFER, 0, b.uniformBuffer, b.uniformStart, b.uniformSize);
    // Indexed binds move the generic points too, so those come last.
    f.glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(b.storage));
    f.glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(b.uniform));
    f.glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(b.copyRead));
    f.glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(b.copyWrite));
    f.glUseProgram(static_cast<GLuint>(b.program));
}

// Creates the buffer on first use, remakes its storage when entryBytes asks for it, then fills it.
// It leaves the copy-write point bound to this buffer, so callers wrap it in saveBindings and
// restoreBindings.
void GLLineFrames::upload(Buffer& buffer, const void* data, std::size_t bytes, uint32_t usage) const {
    const GlLineFunctions& f = *gl_;
    if (!buffer.name) f.glGenBuffers(1, &buffer.name);
    f.glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.name);
    // A nonzero answer is the new storage size; zero means the present storage stays.
    const std::size_t remade = entryBytes(buffer.bytes, bytes);
    if (remade) {
        // Allocates without data, so the old contents are gone. The recorded size must change with
        // it, because the next call decides by it.
        f.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(remade), nullptr, usage);
        buffer.bytes = remade;
    }
    // Null data asks for storage only.
    if (!data || bytes == 0) return;
    // Invalidating lets the driver hand out fresh memory instead of waiting for draws that still
    // read the old contents. Bytes past the mapped range become undefined as well.
    void* mapped = f.glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                      GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    // Mapping may fail, for instance when memory is short; the plain copy gives the same contents.
    if (!mapped) {
        f.glBufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
        return;
    }
    // Rounded up: 2.5 MiB make three pieces, and the last one copies only the half MiB that is
    // left.
    const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
    const auto copyPiece = [&](std::size_t i) {
        const std::size_t at = i * kPiece;
        std::memcpy(static_cast<uint8_t*>(mapped) + at, static_cast<const uint8_t*>(data) + at,
                    std::min(kPiece, bytes - at));
    };
    // The tasks touch only the mapped memory and make no GL call, since the context is current on
    // this thread alone. All of them must be done before the unmap below.
    if (pieces >= 2)
        parallelRange(0, pieces, copyPiece, 1);
    else
        copyPiece(0);
    f.glUnmapBuffer(GL_COPY_WRITE_BUFFER);
}

// Moves the copy-write point, so it belongs between a save and a restore. The name must be a
// buffer of this context; the dispatches ask glIsBuffer first.
std::size_t GLLineFrames::bufferSize(uint32_t name) const {
    const GlLineFunctions& f = *gl_;
    f.glBindBuffer(GL_COPY_WRITE_BUFFER, name);
    GLint size = 0;
    f.glGetBufferParameteriv(GL_COPY_WRITE_BUFFER, GL_BUFFER_SIZE, &size);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

// Entries keep their contents from one dispatch to the next, hence the static usage hint, while
// the parameter block is streamed.
void GLLineFrames::setEntry(int entry, const void* data, std::size_t bytes) {
    requireContext();
    const Bindings saved = saveBindings();
    upload(entries_[static_cast<std::size_t>(entry)], data, bytes, GL_STATIC_DRAW);
    restoreBindings(saved);
}

// Touches a single binding point, so it saves just that one instead of the whole set. The range
// must lie inside the buffer: GL rejects a write past the end as a whole and raises an error in
// the host's context.
void GLLineFrames::writeBuffer(NativeBuffer target, const void* data, std::size_t offset, std::size_t bytes) {
    if (!target || bytes == 0) return;
    requireContext();
    const GlLineFunctions& f = *gl_;
    GLint was = 0;
    f.glGetIntegerv(GL_COPY_WRITE_BUFFER_BINDING, &was);
    f.glBindBuffer(GL_COPY_WRITE_BUFFER, nameOf(target));
    f.glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
    f.glBindBuffer(GL_COPY_WRITE_BUFFER, static_cast<GLuint>(was));
}

// Uploads the whole block even if the kernel is later given only its first bytes. The copy-write
// point moves here too.
void GLLineFrames::uploadLook(const Look& block) { upload(look_, &block, sizeof(Look), GL_STREAM_DRAW); }

// Runs one line kernel over the target buffers. Everything that can be refused is checked before
// the program and the storage slots change, and a refusal after the save restores the bindings
// first.
void GLLineFrames::dispatchLines(int kernel, const Look& block, std::size_t size, const LineTargets& targets,
                                 uint32_t groupsX, uint32_t groupsY) {
    requireContext();
    std::array<bool, kLineEntryCount> held{};
    // Tells the check which entries have been uploaded so far. It runs before saveBindings, so a
    // throw from it has nothing to restore.
    for (std::size_t i = 0; i < held.size(); ++i) held[i] = entries_[i].name != 0;
    checkLineDispatch(kernel, targets, held);
    const GlLineFunctions& f = *gl_;
    const Bindings saved = saveBindings();
    const std::size_t n = pointCount;
    // A point takes 12 bytes in the first buffer (three floats) and 8 in the second (two floats):
    // 1000 points need 12000 and 8000. The output sizes come from the caller.
    const struct {
        NativeBuffer buffer;
        std::size_t bytes;
    } sized[] = {{targets.in, n * 12},
                 {targets.aux, n * 8},
                 {targets.out, targets.outBytes},
                 {targets.out2, targets.out2Bytes},
                 {targets.out3, targets.out3Bytes}};
    // Absent buffers are skipped here; whether a kernel can do without one is for
    // checkLineDispatch to say.
    for (const auto& t : sized) {
        if (!t.buffer) continue;
        // A name this context does not know is another context's buffer (one
        // that shares nothing with this one); binding it would be an error.
        if (f.glIsBuffer(nameOf(t.buffer)) != GL_TRUE) {
            restoreBindings(saved);
            throw std::runtime_error("GPU frames: the target buffers belong to another OpenGL context");
        }
        if (bufferSize(nameOf(t.buffer)) < t.bytes) {
            restoreBindings(saved);
            throw std::runtime_error("GPU frames: a target buffer is smaller than the points");
        }
    }
    uploadLook(block);
    // Only these two kernels are timed, and only in the context that owns the queries; elsewhere
    // the dispatch runs untimed.
    const bool timed = (kernel == kFramesKernel || kernel == kRibbonsKernel) && queries_->inCurrentContext();
    if (timed) f.glQueryCounter(queries_->name(0), GL_TIMESTAMP);
    f.glUseProgram(programs_[static_cast<std::size_t>(kernel)]);
    // The shader sees only the first size bytes of the block, so size must not exceed
    // sizeof(Look).
    f.glBindBufferRange(GL_UNIFORM_BUFFER, 0, look_.name, 0, static_cast<GLsizeiptr>(size));
    // Optional buffers arrive here as name 0 and are passed over.
    const auto bind = [&f](GLuint slot, GLuint name) {
        if (name) f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, slot, name);
    };
    bind(1, entries_[kLayoutEntry].name);
    if (kernel == kFramesKernel || kernel == kRibbonsKernel) bind(2, entries_[kRootNormalsEntry].name);
    // The widths kernel reads its uploaded entry in the slot where the others find the points.
    bind(3, kernel == kWidthsKernel ? entries_[kWidthsEntry].name : nameOf(targets.in));
    bind(4, nameOf(targets.out));
    bind(5, nameOf(targets.out2));
    bind(6, nameOf(targets.out3));
    if (kernel == kRibbonColorsKernel || (kernel == kRibbonsKernel && !targets.out3))
        bind(9, entries_[kColorsEntry].name);
    bind(10, nameOf(targets.aux));
    // This kernel gives slots 2, 3, 5, 9 and 10 other meanings. The block must stay after the
    // general binds, or they would overwrite its inputs.
    if (kernel == kFollowKernel) {
        bind(2, entries_[kRootsEntry].name);
        bind(3, entries_[kRestStrandsEntry].name);
        bind(9, entries_[kRestScalpEntry].name);
        bind(10, entries_[kCurrentScalpEntry].name);
        bind(5, entries_[kRootNormalsEntry].name);
    }
    f.glDispatchCompute(groupsX, groupsY, 1);
    // Index buffers the viewport draws come out of RibbonLayout.
    f.glMemoryBarrier(kLineBarrier | (kernel == kRibbonLayoutKernel ? GL_ELEMENT_ARRAY_BARRIER_BIT : 0u));
    if (timed) {
        // Marks an unread result. The next timed dispatch writes to the same two queries.
        f.glQueryCounter(queries_->name(1), GL_TIMESTAMP);
        timed_ = true;
    }
    restoreBindings(saved);
}

// Clears the counter grid, splats the points into it and resolves it into the target volume, as
// three dispatches over one grid buffer. Ownership and size of both point buffers are checked
// before the grid is touched, so a refused call leaves the last grid as it was.
void GLLineFrames::dispatchDensity(const Look& block, NativeBuffer points, NativeBuffer aux, std::size_t count,
                                   std::size_t cells, const std::array<DispatchShape, 3>& groups, NativeBuffer target) {
    requireContext();
    const GlLineFunctions& f = *gl_;
    const Bindings saved = saveBindings();
    if (f.glIsBuffer(nameOf(points)) != GL_TRUE || f.glIsBuffer(nameOf(aux)) != GL_TRUE) {
        restoreBindings(saved);
        throw std::runtime_error("GPU density: the points buffers belong to another OpenGL context");
    }
    if (bufferSize(nameOf(points)) < count * 12 || bufferSize(nameOf(aux)) < count * 8) {
        restoreBindings(saved);
        throw std::runtime_error("GPU density: a points buffer is smaller than the points");
    }
    const std::size_t gridBytes = cells * 4;
    // Remade when too small, or when larger than twice the need plus 64 bytes. A grid made for
    // 1000 cells gets 4500 bytes and serves 555 to 1125 cells. The 64 bytes keep tiny grids, which
    // get at least 16 bytes, from being remade on every call.
    if (!grid_.name || grid_.bytes < gridBytes || grid_.bytes > cells * 8 + 64) {
        if (!grid_.name) f.glGenBuffers(1, &grid_.name);
        f.glBindBuffer(GL_COPY_WRITE_BUFFER, grid_.name);
        const std::size_t need = std::max<std::size_t>(16, (gridBytes + 3) & ~std::size_t(3));
        // An eighth of headroom lets the cell count grow a little without new storage; the mask
        // keeps whole 4-byte counters.
        grid_.bytes = (need + need / 8 + 3) & ~std::size_t(3);
        f.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(grid_.bytes), nullptr, GL_STREAM_DRAW);
    }
    const bool timed = queries_->inCurrentContext();
    if (timed) f.glQueryCounter(queries_->name(0), GL_TIMESTAMP);
    f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, nameOf(points));
    f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, nameOf(aux));
    f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, grid_.name);
    // Bound as layered, so the shader can write every z slice and not just one. RG32F holds the
    // two floats of a cell.
    f.glBindImageTexture(0, nameOf(target), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RG32F);
    const int passes[3] = {kDensityClearProgram, kDensitySplatProgram, kDensityResolveProgram};
    Look pass = block;
    for (int i = 0; i < 3; ++i) {
        // The number depends on the pass's own group count, 4 groups giving 1024, so the block is
        // uploaded again for each pass.
        pass.gDispatch[0] = groups[static_cast<std::size_t>(i)].groupsX * 256u;
        uploadLook(pass);
        f.glUseProgram(programs_[static_cast<std::size_t>(passes[i])]);
        f.glBindBufferRange(GL_UNIFORM_BUFFER, 0, look_.name, 0, sizeof(Look));
        f.glDispatchCompute(groups[static_cast<std::size_t>(i)].groupsX, groups[static_cast<std::size_t>(i)].groupsY,
                            1);
        // Without this the splat could add to counters not yet cleared, and the resolve could read
        // counters still being added to.
        f.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    // The volume was written as an image; this makes it visible to later texture fetches and image
    // reads.
    f.glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    f.glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG32F);
    if (timed) {
        f.glQueryCounter(queries_->name(1), GL_TIMESTAMP);
        timed_ = true;
    }
    restoreBindings(saved);
    // Kept only once all three passes have been issued, so resolvedVolume never pairs a refused
    // call's parameters with the older grid. The copy is the caller's block, without a pass's own
    // gDispatch value.
    densityBlock_ = block;
    resolveGroups_ = groups[2];
    densityResolved_ = true;
}

// Gives -1 while the result is pending or another context is current, and otherwise the last time
// read. A finished result is fetched once; later calls return the kept number until another
// dispatch is timed.
double GLLineFrames::lastGpuMilliseconds(bool wait) {
    if (!timed_) return lastMilliseconds_;
    // Only the very context they were timed in holds the queries.
    if (!gl::currentContext() || !queries_->inCurrentContext()) return -1.0;
    const GlLineFunctions& f = *gl_;
    GLint available = 0;
    // Asks about the closing timestamp only: it was issued last, so once it is there the opening
    // one is too.
    f.glGetQueryObjectiv(queries_->name(1), GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available && !wait) return -1.0;
    GLuint64 first = 0, second = 0;
    // Fetching a result blocks until it is ready, which is how wait does its waiting.
    f.glGetQueryObjectui64v(queries_->name(0), GL_QUERY_RESULT, &first);
    f.glGetQueryObjectui64v(queries_->name(1), GL_QUERY_RESULT, &second);
    timed_ = false;
    // Timestamps count nanoseconds: a difference of 2500000 is 2.5 ms.
    lastMilliseconds_ = static_cast<double>(second - first) / 1000000.0;
    return lastMilliseconds_;
}

// The vector must already hold the given number of words, and the caller must have checked the
// context.
void GLLineFrames::readInto(uint32_t name, std::size_t words, std::vector<uint32_t>& out) const {
    const GlLineFunctions& f = *gl_;
    const Bindings saved = saveBindings();
    // Without it, the copy below could miss what a shader has just written to the buffer.
    f.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    f.glBindBuffer(GL_COPY_READ_BUFFER, name);
    GLint size = 0;
    f.glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
    // Never ask past the buffer's end: the words beyond stay zero.
    const std::size_t bytes = std::min(words * 4, size > 0 ? static_cast<std::size_t>(size) / 4 * 4 : 0);
    if (bytes > 0) f.glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(bytes), out.data());
    restoreBindings(saved);
}

// No buffer or no words gives zeros without asking for a context.
std::vector<uint32_t> GLLineFrames::readBuffer(NativeBuffer buffer, std::size_t words) {
    std::vector<uint32_t> out(words, 0);
    if (!buffer || words == 0) return out;
    requireContext();
    readInto(nameOf(buffer), words, out);
    return out;
}

namespace {

// The pixel transfer state a host may have changed, set to the defaults
// for one read or write of a volume (no pixel buffer bound, tight rows)
// and put back afterwards.
class PixelTransfer {
public:
    // Both pixel buffers are unbound first: while one is bound, GL takes the memory pointer of a
    // transfer as an offset into that buffer.
    explicit PixelTransfer(const GlLineFunctions& f) : f_(f) {
        f_.glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_);
        f_.glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_);
        f_.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        f_.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        for (std::size_t i = 0; i < kStates.size(); ++i) {
            f_.glGetIntegerv(kStates[i], &saved_[i]);
            // Alignment defaults to 4 and the other states to 0. A cell is 8 bytes, so rows of
            // cells get no padding at that alignment.
            f_.glPixelStorei(kStates[i], kStates[i] == GL_PACK_ALIGNMENT || kStates[i] == GL_UNPACK_ALIGNMENT ? 4 : 0);
        }
    }
    // As a destructor it also runs when the scope is left early, so the host gets its state back
    // on every path.
    ~PixelTransfer() {
        for (std::size_t i = 0; i < kStates.size(); ++i) f_.glPixelStorei(kStates[i], saved_[i]);
        f_.glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_));
        f_.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_));
    }
    PixelTransfer(const PixelTransfer&) = delete;
    PixelTransfer& operator=(const PixelTransfer&) = delete;

private:
    // The first eight govern reads and the last eight writes. saved_ runs parallel to this array,
    // so a state added here needs a place there too.
    static constexpr std::array<GLenum, 16> kStates = {
        GL_PACK_SWAP_BYTES,   GL_PACK_LSB_FIRST,     GL_PACK_ROW_LENGTH,    GL_PACK_IMAGE_HEIGHT,
        GL_PACK_SKIP_ROWS,    GL_PACK_SKIP_PIXELS,   GL_PACK_SKIP_IMAGES,   GL_PACK_ALIGNMENT,
        GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,   GL_UNPACK_ROW_LENGTH,  GL_UNPACK_IMAGE_HEIGHT,
        GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT};
    const GlLineFunctions& f_;
    GLint pack_ = 0, unpack_ = 0;
    std::array<GLint, 16> saved_{};
};

}  // namespace

// Gives the size of an RG32F 3D texture and three zeros for anything else. Refusals are all zeros,
// so callers need to test only the first number.
std::array<int, 3> GLLineFrames::volumeSize(uint32_t name) const {
    const GlLineFunctions& f = *gl_;
    // Asked only of a texture of this context: another name would leave an
    // error behind in the host's context.
    if (name == 0 || f.glIsTexture(name) != GL_TRUE) return {0, 0, 0};
    GLint target = 0, format = 0, x = 0, y = 0, z = 0;
    f.glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
    if (target != GL_TEXTURE_3D) return {0, 0, 0};
    f.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    f.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &x);
    f.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &y);
    f.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_DEPTH, &z);
    // Reads and writes reckon two floats per cell, which is why another format is refused even if
    // its size would fit.
    if (format != GL_RG32F || x <= 0 || y <= 0 || z <= 0) return {0, 0, 0};
    return {x, y, z};
}

// The size must come from volumeSize or from the texture's own creation, since the vector is laid
// out by it: 3 x 2 x 2 cells make 24 floats.
std::vector<float> GLLineFrames::readVolume(uint32_t name, const std::array<int, 3>& size) const {
    const GlLineFunctions& f = *gl_;
    std::vector<float> out(std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]) * 2);
    // Image writes by a shader reach glGetTextureImage only after this barrier.
    f.glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    const PixelTransfer transfer(f);
    f.glGetTextureImage(name, 0, GL_RG, GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
    return out;
}

// The resolve pass again, from the counters of the last splat, into a
// volume of our own: what the grid resolved to, whatever has been written
// into the texture since.
std::vector<float> GLLineFrames::resolvedVolume() {
    // The grid's x, y and z cell counts travel in gFlag of the block kept by dispatchDensity.
    const uint32_t* cells = densityBlock_.gFlag;
    const std::size_t count = std::size_t(cells[0]) * cells[1] * cells[2];
    // Before the first density dispatch there is nothing to resolve, and the answer is empty.
    if (!densityResolved_ || !grid_.name || grid_.bytes < count * 4) return {};
    const GlLineFunctions& f = *gl_;
    GLuint volume = 0;
    f.glCreateTextures(GL_TEXTURE_3D, 1, &volume);
    const std::array<int, 3> size = {int(cells[0]), int(cells[1]), int(cells[2])};
    f.glTextureStorage3D(volume, 1, GL_RG32F, size[0], size[1], size[2]);
    const Bindings saved = saveBindings();
    Look pass = densityBlock_;
    // The kept block lacks the per-pass value, so it is set here just as dispatchDensity does for
    // its third pass.
    pass.gDispatch[0] = resolveGroups_.groupsX * 256u;
    uploadLook(pass);
    // Same slot, image unit and block binding as in dispatchDensity, because the same program
    // runs; a change there has to be made here too.
    f.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, grid_.name);
    f.glBindImageTexture(0, volume, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RG32F);
    f.glUseProgram(programs_[kDensityResolveProgram]);
    f.glBindBufferRange(GL_UNIFORM_BUFFER, 0, look_.name, 0, sizeof(Look));
    f.glDispatchCompute(resolveGroups_.groupsX, resolveGroups_.groupsY, 1);
    f.glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    f.glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RG32F);
    restoreBindings(saved);
    std::vector<float> out = readVolume(volume, size);
    // The readback above has already copied the cells into our vector, so the texture can go.
    f.glDeleteTextures(1, &volume);
    return out;
}

// No texture asks for what the counters resolve to; a texture asks for what it holds now.
// Comparing the two shows whether the texture was changed after the resolve. A name that is not a
// fitting volume gives an empty vector.
std::vector<float> GLLineFrames::readDensityVolume(NativeBuffer texture) {
    requireContext();
    if (!texture) return resolvedVolume();
    const std::array<int, 3> size = volumeSize(nameOf(texture));
    if (size[0] == 0) return {};
    return readVolume(nameOf(texture), size);
}

// Writes the whole volume or nothing: a value count other than two per cell is refused before any
// GL state changes.
bool GLLineFrames::writeDensityVolume(NativeBuffer texture, const std::vector<float>& values) {
    requireContext();
    const std::array<int, 3> size = volumeSize(nameOf(texture));
    if (size[0] == 0 || values.size() != std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]) * 2)
        return false;
    const GlLineFunctions& f = *gl_;
    const PixelTransfer transfer(f);
    f.glTextureSubImage3D(nameOf(texture), 0, 0, 0, 0, size[0], size[1], size[2], GL_RG, GL_FLOAT, values.data());
    return true;
}

// Returns the raw 16.16 counters in the grid's cell order. With no grid, or one smaller than asked
// for, the answer is all zeros, and the context is not checked.
std::vector<uint32_t> GLLineFrames::readDensityGrid(std::size_t cells) {
    std::vector<uint32_t> out(cells, 0);
    if (!grid_.name || grid_.bytes < cells * 4 || cells == 0) return out;
    requireContext();
    readInto(grid_.name, cells, out);
    return out;
}

}  // namespace quorvane::gpu
