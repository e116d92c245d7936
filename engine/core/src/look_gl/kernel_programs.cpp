/*
 * Takes each kernel of an OpenGL context from source text or cached binary to a linked program,
 * recording it as building, ready or failed. The constructor starts the builds; poll(),
 * kernelReady() and finishCachedBuilds() later bring them to finish(), which reads the driver's
 * verdict, falls back from a refused binary to source and stores what it built. pending_ counts
 * the kernels still building. Program names mean something only in their own context, so the
 * marker is checked before they are used there. tableMutex guards the table of sets, not the sets
 * themselves.
 */
#include "kernel_programs.h"

#include "gl_platform.h"
#include "kernel_texts.h"
#include "program_binary_cache.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/look/look_engine.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace quorvane::gl {

namespace {

constexpr GLenum kCompletionStatus = 0x91B1;  // GL_COMPLETION_STATUS_KHR / _ARB
constexpr int64_t kPollInterval = 30'000'000;  // ns

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string infoLog(const GlFunctions& f, GLuint object, bool program) {
    GLint length = 0;
    if (program)
        f.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        f.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // One extra byte keeps the buffer non-empty and terminated even when the driver reports a
    // length of 0.
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    if (program)
        f.glGetProgramInfoLog(object, static_cast<GLsizei>(text.size()), nullptr, text.data());
    else
        f.glGetShaderInfoLog(object, static_cast<GLsizei>(text.size()), nullptr, text.data());
    text.back() = '\0';
    return std::string(text.data());
}

std::string saltText() {
    const char* salt = std::getenv("QUORVANE_GL_SALT");
    return salt ? std::string(salt) : std::string();
}

const char* glText(const GlFunctions& f, GLenum name) { return reinterpret_cast<const char*>(f.glGetString(name)); }

std::mutex tableMutex;
std::map<void*, std::shared_ptr<KernelPrograms>>& setTable() {
    static std::map<void*, std::shared_ptr<KernelPrograms>> table;
    // A forked child has none of the parent's contexts current, and a thread
    // of the parent may have been compiling under the lock: both begin anew.
    static const bool forgotten = [] {
        // Registered once, on the first call. The mutex is remade with the table because a fork
        // could copy it while locked, and no thread in the child would ever unlock it.
        detail::forgetInForkedChild(
            [](void*) {
                detail::remakeInPlace(table);
                detail::remakeInPlace(tableMutex);
            },
            nullptr);
        return true;
    }();
    (void)forgotten;
    return table;
}

}  // namespace

KernelPrograms::KernelPrograms(const GlFunctions& functions) : f_(functions) {
    context_ = currentContext();
    marker_ = std::make_unique<ContextMarker>(
        ContextMarker::Calls{f_.glCreateBuffers, f_.glNamedBufferStorage, f_.glIsBuffer, f_.glGetNamedBufferSubData,
                             f_.glDeleteBuffers, f_.glGetNamedBufferParameteriv},
        this);

    std::string folder;
    GLint formats = 0;
    f_.glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats >= 1) {
        folder = glProgramCacheFolder();
        binaryFormats_.assign(static_cast<std::size_t>(formats), 0);
        f_.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, binaryFormats_.data());
    }
    parallelCompile_ = f_.glMaxShaderCompilerThreads != nullptr;

    const std::string salt = saltText();
    for (int i = 0; i < kCount; ++i) {
        const char* text = kernelText(i);
        if (text) source_[i] = assembleKernelSource(text, salt);
    }
    const char* vendor = glText(f_, GL_VENDOR);
    const char* renderer = glText(f_, GL_RENDERER);
    const char* version = glText(f_, GL_VERSION);
    for (int i = 0; i < kCount; ++i) {
        program_[i] = f_.glCreateProgram();
        state_[i] = kBuilding;
        // A kernel without text fails alone: it gets no cache path and no compile, and the loop
        // goes on with the others.
        if (source_[i].empty()) {
            fail(i, kernelProgramName(i) + " has no OpenGL form yet");
            continue;
        }
        if (!folder.empty()) {
            cacheHash_[i] = glProgramBinaryHash(source_[i], vendor, renderer, version);
            cachePath_[i] =
                (std::filesystem::path(folder) / glProgramBinaryFile(kernelProgramName(i), cacheHash_[i])).string();
        }
        fromCache_[i] = !cachePath_[i].empty() && loadBinary(i);
    }
    // Every compile is started before any result is read, because asking for a link status makes
    // the driver finish that program first.
    for (int i = 0; i < kCount; ++i)
        if (state_[i] == kBuilding && !fromCache_[i]) compile(i);
    // Without the completion query there is nothing to poll, so all builds end here. A kernel may
    // need two passes: one to find its cached binary refused, one to read the result of the
    // compile that follows.
    if (!parallelCompile_)
        for (int i = 0; i < kCount; ++i)
            while (state_[i] == kBuilding) finish(i);
}

KernelPrograms::~KernelPrograms() {
    // In another context the same numbers may name that context's objects, and deleting them would
    // destroy those instead.
    if (!currentContext() || !ownsCurrentContext()) return;
    for (int i = 0; i < kCount; ++i) {
        if (shader_[i]) f_.glDeleteShader(shader_[i]);
        if (program_[i]) f_.glDeleteProgram(program_[i]);
    }
    marker_->release();
}

bool KernelPrograms::ownsCurrentContext() const { return marker_->heldByCurrentContext(); }

void KernelPrograms::compile(int i) {
    // Asked once per set, and only when something is compiled; 0xFFFFFFFF leaves the number of
    // threads to the driver.
    if (parallelCompile_ && !threadsSet_) {
        f_.glMaxShaderCompilerThreads(0xFFFFFFFFu);
        threadsSet_ = true;
    }
    shader_[i] = f_.glCreateShader(GL_COMPUTE_SHADER);
    const char* text = source_[i].c_str();
    f_.glShaderSource(shader_[i], 1, &text, nullptr);
    f_.glCompileShader(shader_[i]);
    // The hint takes effect at the next link, so it has to come before glLinkProgram.
    f_.glProgramParameteri(program_[i], GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    f_.glAttachShader(program_[i], shader_[i]);
    f_.glLinkProgram(program_[i]);
}

// Must run at most once per kernel, while it is still building, or pending_ would drop twice for
// it.
void KernelPrograms::fail(int i, std::string text) {
    state_[i] = kFailed;
    failure_[i] = std::move(text);
    --pending_;
    if (firstFailure_.empty()) firstFailure_ = failure_[i];
}

void KernelPrograms::finish(int i) {
    GLint linked = 0;
    f_.glGetProgramiv(program_[i], GL_LINK_STATUS, &linked);
    // Clearing the flag first sends the next call for this kernel down the source path, so a
    // refused binary is tried only once.
    if (fromCache_[i]) {
        fromCache_[i] = false;
        if (linked) {
            cachedAndLinked_[i] = true;
            state_[i] = kReady;
            --pending_;
            return;
        }
        // The driver would not take the binary: build from source instead.
        f_.glDeleteProgram(program_[i]);
        // The kernel's program name may change here, so a name read through program() before the
        // kernel is ready can go stale.
        program_[i] = f_.glCreateProgram();
        compile(i);
        return;
    }
    GLint compiled = 0;
    f_.glGetShaderiv(shader_[i], GL_COMPILE_STATUS, &compiled);
    std::string text;
    if (!compiled)
        text = kernelProgramName(i) + " did not compile: " + infoLog(f_, shader_[i], false);
    else if (!linked)
        text = kernelProgramName(i) + " did not link: " + infoLog(f_, program_[i], true);
    // The shader is still attached, so the driver keeps it as long as the program needs it; the
    // zero stops the destructor from deleting the name again.
    f_.glDeleteShader(shader_[i]);
    shader_[i] = 0;
    if (!text.empty()) {
        fail(i, std::move(text));
        return;
    }
    // Storing reports nothing back: the kernel becomes ready whether or not its binary reached the
    // cache.
    storeBinary(i);
    state_[i] = kReady;
    --pending_;
}

bool KernelPrograms::loadBinary(int i) {
    ProgramBinary binary;
    if (!readProgramBinary(cachePath_[i], binaryFormats_, {kernelProgramName(i), cacheHash_[i]}, binary)) return false;
    // True means only that the driver was handed the binary. Whether it accepted it shows in the
    // link status, which finish() reads.
    f_.glProgramBinary(program_[i], binary.format, binary.bytes.data(), static_cast<GLsizei>(binary.bytes.size()));
    return true;
}

void KernelPrograms::storeBinary(int i) {
    if (cachePath_[i].empty()) return;
    GLint length = 0;
    f_.glGetProgramiv(program_[i], GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    ProgramBinary binary;
    binary.bytes.resize(static_cast<std::size_t>(length));
    GLsizei written = 0;
    GLenum format = 0;
    f_.glGetProgramBinary(program_[i], length, &written, &format, binary.bytes.data());
    if (written <= 0) return;
    binary.bytes.resize(static_cast<std::size_t>(written));
    binary.format = format;
    writeProgramBinary(cachePath_[i], {kernelProgramName(i), cacheHash_[i]}, binary);
}

void KernelPrograms::poll() {
    const int64_t now = steadyNanoseconds();
    // The first call always passes, as lastPoll_ is 0. After a poll at 100 ms, a call at 120 ms
    // returns at once and one at 130 ms polls again.
    if (pollStopped_ || (lastPoll_ != 0 && now - lastPoll_ < kPollInterval)) return;
    lastPoll_ = now;
    if (!ownsCurrentContext()) {
        pollStopped_ = true;
        return;
    }
    for (int i = 0; i < kCount; ++i) {
        if (state_[i] != kBuilding) continue;
        if (parallelCompile_) {
            // The completion query returns without waiting, whereas the link status read in
            // finish() would block on an unfinished build.
            GLint done = 0;
            f_.glGetProgramiv(program_[i], kCompletionStatus, &done);
            if (!done) continue;
        }
        finish(i);
    }
}

bool KernelPrograms::kernelReady(int kernel, bool wait) {
    // This is a std::logic_error, so handlers that catch std::runtime_error for failed kernels let
    // it through.
    if (kernel < 0 || kernel >= kCount) throw std::out_of_range("GPU preview: no kernel " + std::to_string(kernel));
    // A build is finished through its names, which in another context are
    // that context's own programs.
    if (state_[kernel] == kBuilding && !ownsCurrentContext())
        throw std::runtime_error("GPU preview: the OpenGL context the engine was made in is gone");
    // A cached binary is finished even when the caller won't wait. If it is refused, the next turn
    // finds fromCache_ false and only polls, and the 30 ms limit may make that poll do nothing.
    while (state_[kernel] == kBuilding) {
        if (!wait && !fromCache_[kernel]) {
            poll();
            break;
        }
        finish(kernel);
    }
    if (state_[kernel] == kFailed) throw std::runtime_error("GPU preview: " + failure_[kernel]);
    return state_[kernel] == kReady;
}

void KernelPrograms::finishCachedBuilds() {
    if (pending_ == 0 || !ownsCurrentContext()) return;
    for (int i = 0; i < kCount; ++i)
        if (state_[i] == kBuilding && fromCache_[i]) finish(i);
}

// The flags are set in finish(), so cached kernels count only once their builds have been
// finished.
bool KernelPrograms::allFromCache() const {
    for (int i = 0; i < kCount; ++i)
        if (!cachedAndLinked_[i]) return false;
    return true;
}

// Bit i stands for kernel i, so kernels 0 and 3 alone give 9; the 62 kernels fit in 64 bits.
uint64_t KernelPrograms::readyBits() const {
    uint64_t bits = 0;
    for (int i = 0; i < kCount; ++i)
        if (state_[i] == kReady) bits |= uint64_t(1) << i;
    return bits;
}

uint64_t KernelPrograms::failedBits() const {
    uint64_t bits = 0;
    for (int i = 0; i < kCount; ++i)
        if (state_[i] == kFailed) bits |= uint64_t(1) << i;
    return bits;
}

std::shared_ptr<KernelPrograms> kernelProgramsForCurrentContext(const GlFunctions& functions, bool revalidate) {
    void* context = currentContext();
    if (!context) throw std::runtime_error("GPU preview: no OpenGL context current");
    std::lock_guard<std::mutex> lock(tableMutex);
    std::shared_ptr<KernelPrograms>& entry = setTable()[context];
    // A context's address can be used again by a later context, so finding an entry doesn't prove
    // that its programs exist here.
    if (revalidate && entry && !entry->ownsCurrentContext()) entry.reset();
    // Construction happens under the lock: when it compiles serially, other threads asking for
    // their sets wait until it ends.
    if (!entry) entry = std::make_shared<KernelPrograms>(functions);
    return entry;
}

std::shared_ptr<KernelPrograms> existingKernelPrograms() {
    void* context = currentContext();
    if (!context) return nullptr;
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = setTable().find(context);
    return it == setTable().end() ? nullptr : it->second;
}

}  // namespace quorvane::gl
