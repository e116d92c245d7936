// The look engine on OpenGL 4.5 compute: buffer objects keyed by the
// engine's ids, all parameter blocks of a run in one uniform buffer, large
// uploads through a persistently mapped ring, the host's bindings saved and
// restored around a run, and outputs written in place.

#include "gl_functions.h"
#include "gl_platform.h"
#include "kernel_programs.h"

#include <quorvane/look/look_gl.h>
#include <quorvane/foundation/parallel.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace gpu {

namespace {

using namespace quorvane::gl;

// Uploads of up to this many bytes, 256 KiB, go straight through glNamedBufferSubData; larger ones
// take the ring.
constexpr uint64_t kDirectUploadLimit = 262144;
// The ring is exactly its slots laid end to end: 4 x 8388608 = 33554432. Slot offsets are computed
// from kRingSlotBytes and kRingSlots, so the three numbers have to change together, or the last
// slot would run past the mapping.
constexpr uint64_t kRingBytes = 33554432;
constexpr uint64_t kRingSlotBytes = 8388608;
// A slot is filled in pieces of 1 MiB so that the copy can be shared among threads.
constexpr uint64_t kRingPieceBytes = 1048576;
constexpr int kRingSlots = 4;
constexpr int kQueryCount = 53;
// Each parameter block takes this many bytes in the uniform buffer, however large the caller's
// struct is. Block offsets are multiples of it, so it has to be a multiple of the context's
// uniform offset alignment, which readLimits checks.
constexpr uint64_t kBlockBytes = 256;
constexpr GLuint64 kWaitNanoseconds = 1000000000ull;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error("GPU preview: " + text); }

// Owned by the map or field that holds it, with no destructor of its own: whoever drops one
// deletes the name first. `bytes` is the rounded size of the storage, not the size asked for.
struct GlBuffer {
    GLuint name = 0;
    uint64_t bytes = 0;
};

struct SavedRange {
    GLint name = 0;
    GLint64 offset = 0;
    GLint64 size = 0;
};

// Blocks until the GPU has passed the fence, a second at a time. The flush bit sends the fence to
// the GPU with the first wait; an unflushed one might never signal. Results other than a timeout
// end the loop, a failed wait included.
void waitFence(const GlFunctions& f, GLsync fence) {
    while (f.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNanoseconds) == GL_TIMEOUT_EXPIRED) {
    }
}

// The engine's own buffer of the per-point widths' first pass (no plan id).
constexpr int32_t kWidthAlongBuffer = -1000;

// Storage is made of whole 32-bit words and is never empty, since GL refuses a storage of zero
// bytes: 0 gives 4, 5 gives 8 and 8 stays 8.
uint64_t roundedSize(uint64_t bytes) { return bytes == 0 ? 4 : (bytes + 3) / 4 * 4; }

// Runs kernels in the context it was made in. bindOutputs settles where results go, beginTiming
// saves the host's bindings, setConstants fills the blocks that dispatch then selects by index,
// and endTiming puts the host's state back. Kernels also run outside that bracket, but then the
// host's bindings stay overwritten. Public calls that reach GL first check the context, because
// names mean nothing in one that does not share these objects.
class GLLookEngine final : public LookEngine {
public:
    GLLookEngine() {
        // The order matters: a context must be current before its version can be asked, and f_
        // must be loaded before the first call through it. The host's pending errors are drained
        // next, so that they are not taken for the engine's own.
        madeIn_ = currentContext();
        if (!madeIn_) fail("no OpenGL context current");
        std::string why;
        if (!checkGlVersion(why)) throw std::runtime_error(why);
        if (!loadGlFunctions(f_)) fail("OpenGL compute functions missing");
        drainGlErrors(f_);
        readLimits();
        programs_ = kernelProgramsForCurrentContext(f_, true);
        makeQueries();
    }

    // A sibling: same context, functions and programs, buffers of its own.
    GLLookEngine(const GLLookEngine& from, int) : f_(from.f_), madeIn_(from.madeIn_), programs_(from.programs_) {
        // A context made at the address of the one destroyed is not it.
        if (currentContext() != madeIn_ || !programs_->ownsCurrentContext()) fail("no OpenGL context current");
        // The limits belong to the context, which a sibling shares, so they are copied and not
        // asked again.
        uniformAlignment_ = from.uniformAlignment_;
        storageBlockLimit_ = from.storageBlockLimit_;
        makeQueries();
    }

    ~GLLookEngine() override {
        void* current = currentContext();
        // Names are per context: deleting them in a context that does not
        // share this engine's objects would delete someone else's.
        if (current && programs_->ownsCurrentContext()) {
            // Only owned names are deleted. Entries of borrowed_ belong to the sibling that lent
            // them, and host targets never enter buffers_. Deleting the ring's buffer also ends
            // its mapping.
            for (auto& entry : buffers_) f_.glDeleteBuffers(1, &entry.second.name);
            if (constants_.name) f_.glDeleteBuffers(1, &constants_.name);
            if (stagingBuffer_) f_.glDeleteBuffers(1, &stagingBuffer_);
            for (GLsync& fence : stagingFences_)
                if (fence) f_.glDeleteSync(fence);
        }
        // Released outside the condition above: queries are not shared between contexts, so owning
        // the shared objects does not settle whether their names are valid here.
        if (current && queries_) queries_->release();
        programs_.reset();
    }

    int32_t backend() const override { return static_cast<int32_t>(Backend::OpenGL); }
    void* nativeHandle() const override { return madeIn_; }

    bool usable() const override { return currentContext() && programs_->ownsCurrentContext(); }

    bool allKernelsReady() const override { return programs_->allFromCache(); }

    // Forgets the targets of the last run but keeps outputName_, so buffers 9 to 12 still resolve
    // afterwards. The UV widths buffer counts as missing until bindOutputs sets it again.
    void resetRun() override {
        running_ = false;
        directOutput_[0] = directOutput_[1] = directOutput_[2] = directOutput_[3] = 0;
        pointTexture_ = 0;
        uvBuffer_ = 0;
    }

    void finish() override {
        // Nothing of the engine's runs in a context that is not its own.
        if (!inOwnContext()) return;
        // The fence is placed behind all commands issued so far, so waiting for it waits for them
        // too.
        GLsync fence = f_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (!fence) return;
        waitFence(f_, fence);
        f_.glDeleteSync(fence);
    }

    // Counts the parameter blocks and the engine's own buffers at their rounded sizes. Borrowed
    // buffers, host targets and the upload ring are left out.
    uint64_t bytesHeld() const override {
        uint64_t sum = constants_.bytes;
        for (const auto& entry : buffers_) sum += entry.second.bytes;
        return sum;
    }

    bool kernelReady(int32_t kernel, bool wait) override { return programs_->kernelReady(kernel, wait); }

    // The extra 0 only selects the sibling constructor over a copy constructor.
    std::unique_ptr<LookEngine> makeSibling() override { return std::make_unique<GLLookEngine>(*this, 0); }

    // Stores the sibling's GL name under `id`, with no copy and no shared ownership. The sibling
    // has to keep that buffer, at that size, for as long as it is borrowed: dropping or resizing
    // it there deletes the name this engine still holds.
    void borrowBuffer(int32_t id, LookEngine& sibling, int32_t siblingId) override {
        auto* other = dynamic_cast<GLLookEngine*>(&sibling);
        if (!other || !other->hasBuffer(siblingId) || other->resolve(siblingId) == 0)
            fail("a sibling's buffer to borrow is missing");
        const GLuint name = other->resolve(siblingId);
        // An own buffer under the same id goes first, so that an id is never in both buffers_ and
        // borrowed_.
        dropBuffer(id);
        borrowed_[id] = name;
    }

    void upload(int32_t id, const void* data, uint64_t bytes, bool) override {
        checkContext();
        // A size that differs after rounding replaces the buffer and its name. Earlier bindings of
        // the old name do not matter, as dispatch binds its storage anew.
        const GLuint name = ensure(id, bytes);
        uploadStaged(name, 0, data, bytes);
    }

    void write(int32_t id, uint64_t offset, const void* data, uint64_t bytes) override {
        auto it = buffers_.find(id);
        // Writes only into the engine's own buffers: an unknown or borrowed id is passed over
        // silently, while a range that does not fit throws.
        if (it == buffers_.end() || bytes == 0) return;
        // Compared by subtraction because offset + bytes could wrap round. With a buffer of 16
        // bytes, 8 bytes at offset 12 fail, since only 16 - 12 = 4 are left.
        if (offset > it->second.bytes || bytes > it->second.bytes - offset)
            fail("a write past the end of buffer " + std::to_string(id));
        checkContext();
        uploadStaged(it->second.name, offset, data, bytes);
    }

    void reserve(int32_t id, uint64_t bytes) override {
        auto it = buffers_.find(id);
        // A buffer that already has the rounded size is kept with its contents. Otherwise the new
        // storage starts undefined, so callers cannot count on old values or zeros.
        if (it != buffers_.end() && it->second.name && it->second.bytes == roundedSize(bytes)) return;
        checkContext();
        ensure(id, bytes);
    }

    bool hasBuffer(int32_t id) const override {
        // Ids 9 to 12 are the points and the three frames. They exist when their output slot is
        // set, whether the name is the host's or the engine's own.
        if (id >= 9 && id <= 12) return outputName_[id - 9] != 0;
        if (id == kUvWidthsBuffer) return uvBuffer_ != 0;
        return buffers_.count(id) != 0 || borrowed_.count(id) != 0;
    }

    void dropBuffer(int32_t id) override {
        // Clearing the slot only forgets a host's target. The GL buffer is deleted further down if
        // the engine owns one under this id.
        if (id >= 9 && id <= 12) outputName_[id - 9] = 0;
        borrowed_.erase(id);
        auto it = buffers_.find(id);
        if (it == buffers_.end()) return;
        // In a foreign context the name is left undeleted and just the record goes, since the same
        // number there could be the host's buffer.
        if (inOwnContext()) f_.glDeleteBuffers(1, &it->second.name);
        buffers_.erase(it);
    }

    // Chooses the buffers behind ids 9 to 12: the host's target where one is given, otherwise one
    // of the engine's own of pointBytes. Returns true only if the host gave a target for the
    // points.
    bool bindOutputs(const LookOutputs& outputs, bool allOutputs, uint64_t pointBytes, uint64_t uvBytes) override {
        // The targets' sizes are asked of the context: only of the engine's own.
        checkContext();
        pointTexture_ = nameOf(outputs.pointTexture);
        // A point is 12 bytes, three floats, and takes two texels: 1200 bytes are 100 points and
        // need 200 texels.
        if (pointTexture_) checkPointTexture(pointTexture_, outputs.pointTextureWidth, pointBytes / 12 * 2);
        uvBuffer_ = 0;
        const GLuint uv = nameOf(outputs.uvWidths);
        // A UV widths target that is too small is left out without an error, unlike a points or
        // frame target, which throws. hasBuffer(kUvWidthsBuffer) tells which happened.
        if (uv != 0 && bufferSize(uv) >= uvBytes) uvBuffer_ = uv;
        const GLuint targets[4] = {nameOf(outputs.points), nameOf(outputs.frames[0]), nameOf(outputs.frames[1]),
                                   nameOf(outputs.frames[2])};
        for (int k = 0; k < 4; ++k) {
            directOutput_[k] = 0;
            // Without allOutputs only the points are bound. The frames' slots become 0, so bound()
            // gives the kernels no buffer there instead of one from an earlier run.
            if (k > 0 && !allOutputs) {
                outputName_[k] = 0;
                continue;
            }
            if (targets[k] != 0) {
                const uint64_t size = bufferSize(targets[k]);
                if (size < pointBytes) fail("a target buffer is smaller than the points");
                checkStorageLimit(size, "a target buffer");
                directOutput_[k] = outputName_[k] = targets[k];
            } else {
                outputName_[k] = ensure(9 + k, pointBytes);
            }
        }
        return targets[0] != 0;
    }

    // Nothing to copy: the kernels write straight into the host's buffers that bindOutputs placed
    // in the output slots.
    void copyOutputs(bool, uint64_t) override {}

    void copy(int32_t sourceId, int32_t destinationId, uint64_t bytes, uint64_t sourceOffset,
              uint64_t destinationOffset) override {
        if (bytes == 0) return;
        checkRunContext();
        f_.glCopyNamedBufferSubData(resolve(sourceId), resolve(destinationId), static_cast<GLintptr>(sourceOffset),
                                    static_cast<GLintptr>(destinationOffset), static_cast<GLsizeiptr>(bytes));
        f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    }

    // Repacks `count` structs, `stride` bytes apart, into 256-byte blocks. A struct of 200 bytes
    // leaves 56 zero bytes at the end of its block; of one above 256 only the first 256 bytes are
    // taken. It has to come before the dispatches that use the blocks.
    void setConstants(const void* data, std::size_t count, std::size_t stride) override {
        checkRunContext();
        const uint64_t bytes = count * kBlockBytes;
        std::vector<uint8_t> blocks(bytes, 0);
        const std::size_t take = std::min<std::size_t>(stride, kBlockBytes);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(blocks.data() + i * kBlockBytes, static_cast<const uint8_t*>(data) + i * stride, take);
        // The buffer only grows. Its storage is immutable, so a larger size needs a new buffer,
        // while fewer blocks reuse the old one and leave its tail stale.
        if (constants_.bytes < bytes) {
            if (constants_.name) f_.glDeleteBuffers(1, &constants_.name);
            constants_ = GlBuffer{};
            f_.glCreateBuffers(1, &constants_.name);
            f_.glNamedBufferStorage(constants_.name, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_STORAGE_BIT);
            constants_.bytes = bytes;
            throwOnGlError(f_, "making the parameter blocks");
        }
        if (bytes) f_.glNamedBufferSubData(constants_.name, 0, static_cast<GLsizeiptr>(bytes), blocks.data());
    }

    // Runs one kernel with parameter block `block` and makes its writes visible to the next one.
    // With zero groups the program and buffers are still bound, but nothing runs.
    void dispatch(int32_t kernel, uint32_t block, const KernelBindings& b, uint32_t groupsX,
                  uint32_t groupsY) override {
        checkRunContext();
        if (kernel == kWidthPoints) {
            dispatchWidthPoints(block, b, groupsX, groupsY);
            return;
        }
        f_.glUseProgram(programs_->program(kernel));
        bindBlock(block);
        bindStorage(b);
        if (b.writesTexture) {
            if (pointTexture_ == 0) fail("no point texture bound");
            f_.glBindImageTexture(0, pointTexture_, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
        }
        if (groupsX != 0 && groupsY != 0) f_.glDispatchCompute(groupsX, groupsY, 1);
        if (b.writesTexture) {
            // The points may next be read from a buffer, through an image or by the host's texture
            // fetches, so the barrier covers all three.
            f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                               GL_TEXTURE_FETCH_BARRIER_BIT);
            f_.glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA32F);
        } else {
            f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
    }

    // Runs a kernel `count` times with two blocks in turn: a count of 3 uses firstBlock,
    // firstBlock + 1, firstBlock. This lets two steps differ by their parameters alone, without a
    // new upload between them.
    void dispatchRepeated(int32_t kernel, uint32_t firstBlock, const KernelBindings& b, uint32_t groupsX,
                          uint32_t groupsY, uint64_t count) override {
        if (count == 0) return;
        // Kernels that write the texture go through dispatch every time, because it unbinds the
        // image after each run.
        if (b.writesTexture) {
            for (uint64_t i = 0; i < count; ++i) dispatch(kernel, firstBlock + static_cast<uint32_t>(i % 2), b, groupsX, groupsY);
            return;
        }
        dispatch(kernel, firstBlock, b, groupsX, groupsY);
        // Program and storage bindings still stand from the first dispatch, so only the block
        // changes. The barrier is needed on every round, as each one may read what the last wrote.
        for (uint64_t i = 1; i < count; ++i) {
            checkRunContext();
            bindBlock(firstBlock + static_cast<uint32_t>(i % 2));
            if (groupsX != 0 && groupsY != 0) f_.glDispatchCompute(groupsX, groupsY, 1);
            f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        }
    }

    // The per-point widths in two passes over the same program (see its
    // text): the strands' distances along into a buffer of the engine's own
    // (one word for each thread the point dispatch has), then the widths.
    void dispatchWidthPoints(uint32_t block, const KernelBindings& b, uint32_t groupsX, uint32_t groupsY) {
        if (groupsX == 0 || groupsY == 0) return;
        // 256 threads a group at 4 bytes each: 3 x 1 groups need 3072 bytes.
        const GLuint along = ensure(kWidthAlongBuffer, uint64_t(groupsX) * groupsY * 256 * 4);
        f_.glUseProgram(programs_->program(kWidthPoints));
        bindBlock(block);
        bindStorage(b);
        // Has to follow bindStorage, which sets binding 5 to out2 and would otherwise replace this
        // buffer.
        f_.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, along);
        f_.glDispatchCompute(groupsX, groupsY, 2);
        // The second pass reads the distances the first one wrote, so they must be visible before
        // it starts.
        f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        f_.glDispatchCompute(groupsX, groupsY, 1);
        f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }

    void beginTiming() override {
        running_ = false;  // a run that threw never reached its end
        checkContext();
        // Host objects are called by the CPU kernels only.
        if (!hostTable().entries.empty()) fail("a stage needs host objects (the CPU's)");
        // State is read before the engine binds anything. Beside the indexed bindings, the general
        // storage and uniform bindings are saved, because binding an index changes those as well.
        f_.glGetIntegerv(GL_CURRENT_PROGRAM, &savedProgram_);
        f_.glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &savedStorage_);
        f_.glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &savedUniform_);
        for (GLuint i = 0; i < 14; ++i)
            saveRange(GL_SHADER_STORAGE_BUFFER_BINDING, GL_SHADER_STORAGE_BUFFER_START, GL_SHADER_STORAGE_BUFFER_SIZE, i,
                      savedStorageRanges_[i]);
        saveRange(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER_START, GL_UNIFORM_BUFFER_SIZE, 0, savedUniformRange_);
        // Queries can be unusable here even where the buffers are shared. The run then goes on
        // without timestamps.
        timingValid_ = queries_->inCurrentContext();
        runContext_ = currentContext();
        running_ = true;
    }

    void timestamp(uint64_t index) override {
        // Marks that cannot be recorded are skipped without an error, so timing never stops a run.
        if (timingValid_ && index < kQueryCount && inRunContext())
            f_.glQueryCounter(queries_->name(static_cast<int>(index)), GL_TIMESTAMP);
    }

    void endTiming(uint64_t marks) override {
        checkRunContext();
        // Makes the kernels' writes visible to the host's later use as storage, through buffer
        // reads and copies, and as vertex attributes.
        f_.glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
                           GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
        f_.glUseProgram(static_cast<GLuint>(savedProgram_));
        // Indexed bindings come back first: restoring them also moves the general binding points,
        // which are therefore set last.
        for (GLuint i = 0; i < 14; ++i) restoreRange(GL_SHADER_STORAGE_BUFFER, i, savedStorageRanges_[i]);
        restoreRange(GL_UNIFORM_BUFFER, 0, savedUniformRange_);
        f_.glBindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(savedStorage_));
        f_.glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(savedUniform_));
        timed_ = timingValid_;
        markCount_ = std::min<uint64_t>(marks, kQueryCount);
        // Cleared before the error check, so that a throw there does not leave the engine marked
        // as inside a run.
        running_ = false;
        throwOnGlError(f_, "the run");
    }

    bool readTimings(bool wait, std::vector<uint64_t>& ticks, double& ticksPerSecond) override {
        // Queries live in the one context they were made in, never another
        // at its address or sharing its buffers.
        if (!timed_ || markCount_ == 0 || !currentContext() || !queries_->inCurrentContext()) return false;
        GLint available = 0;
        // Timestamps complete in order, so the last mark being available means the earlier ones
        // are too. Without `wait` the call returns false here instead of stalling.
        f_.glGetQueryObjectiv(queries_->name(static_cast<int>(markCount_ - 1)), GL_QUERY_RESULT_AVAILABLE, &available);
        if (!available && !wait) return false;
        ticks.assign(markCount_, 0);
        for (uint64_t i = 0; i < markCount_; ++i)
            f_.glGetQueryObjectui64v(queries_->name(static_cast<int>(i)), GL_QUERY_RESULT, &ticks[i]);
        // A run's timings can be read once; later calls return false until another run has ended.
        timed_ = false;
        // GL timestamps are in nanoseconds.
        ticksPerSecond = 1e9;
        return true;
    }

    std::vector<uint8_t> readBack(int32_t id, uint64_t bytes) override {
        // The result always has the length asked for. A missing buffer gives all zeros, and one
        // shorter than `bytes` leaves zeros after its end.
        std::vector<uint8_t> out(bytes, 0);
        const GLuint name = hasBuffer(id) ? resolve(id) : 0;
        if (name == 0 || bytes == 0) return out;
        checkContext();
        const uint64_t size = bufferSize(name);
        // Kernel writes are not certain to show in a buffer read without this barrier.
        f_.glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        f_.glGetNamedBufferSubData(name, 0, static_cast<GLsizeiptr>(std::min(bytes, size)), out.data());
        return out;
    }

    // For tests: the ring's chunk counter.
    uint64_t stagingCount() const { return stagingCount_; }

private:
    static GLuint nameOf(const void* slot) { return static_cast<GLuint>(reinterpret_cast<uintptr_t>(slot)); }

    void readLimits() {
        GLint alignment = 0;
        f_.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
        // Alignments such as 64 or 256 pass; 512 fails, since block 1 would start at byte 256,
        // where it cannot be bound.
        if (alignment <= 0 || kBlockBytes % static_cast<uint64_t>(alignment) != 0)
            fail("GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT of " + std::to_string(alignment) +
                 " bytes does not divide the 256-byte parameter blocks");
        uniformAlignment_ = alignment;
        GLint64 limit = 0;
        f_.glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &limit);
        storageBlockLimit_ = limit > 0 ? static_cast<uint64_t>(limit) : 0;
    }

    void makeQueries() {
        queries_ = std::make_unique<ContextQueries>(
            ContextQueries::Calls{f_.glCreateQueries, f_.glDeleteQueries, f_.glIsQuery, f_.glObjectLabel,
                                  f_.glGetObjectLabel},
            kQueryCount);
    }

    // Two texels a point, row by row at the width the kernels are told: a
    // texture of another width or too few rows would take the points in
    // part, or scrambled, and the run would still succeed.
    void checkPointTexture(GLuint name, int64_t declaredWidth, uint64_t texels) const {
        // Asked only of a texture: another name would leave an error behind.
        if (f_.glIsTexture(name) != GL_TRUE) fail("the point texture is not a texture of this context");
        GLint target = 0, width = 0, height = 0;
        f_.glGetTextureParameteriv(name, GL_TEXTURE_TARGET, &target);
        if (target != GL_TEXTURE_2D) fail("the point texture is not a 2D texture");
        f_.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &width);
        f_.glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &height);
        const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
        const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
        // The width must match exactly, while extra rows are allowed. For 200 texels at a width of
        // 64, three rows hold only 192, so at least four are needed.
        if (static_cast<int64_t>(w) != declaredWidth)
            fail("the point texture is " + std::to_string(w) + " texels wide, not the " +
                 std::to_string(declaredWidth) + " said");
        if (w * h < texels)
            fail("the point texture of " + std::to_string(w) + " x " + std::to_string(h) + " texels is smaller than the " +
                 std::to_string(texels) + " texels of the points");
    }

    void checkStorageLimit(uint64_t bytes, const std::string& what) const {
        // A buffer bound whole past the limit would be read only in part.
        if (bytes > storageBlockLimit_)
            fail(what + " of " + std::to_string(bytes) + " bytes is above GL_MAX_SHADER_STORAGE_BLOCK_SIZE (" +
                 std::to_string(storageBlockLimit_) + " bytes)");
    }

    // A program name says nothing: any context may hold a program of that
    // number. Nor does a context's address: a context made after one was
    // destroyed may sit at its address. The program set's marker buffer is
    // seen only by contexts that share the engine's objects, so every entry
    // asks it before its first call.
    bool inOwnContext() const { return currentContext() && programs_->ownsCurrentContext(); }

    // Within a run the context beginTiming found its own is still current
    // (the run's calls follow one another with no host's code between).
    bool inRunContext() const {
        void* current = currentContext();
        if (running_ && current && current == runContext_) return true;
        return inOwnContext();
    }

    void checkContext() {
        if (!inOwnContext()) fail("the OpenGL context the engine was made in is gone");
        beginOwnCalls();
    }

    void checkRunContext() {
        if (!inRunContext()) fail("the OpenGL context the engine was made in is gone");
        beginOwnCalls();
    }

    // Errors the host left pending are not the engine's: outside a run they
    // are cleared as the engine's calls begin (its own calls there check
    // themselves); inside one everything pending is the run's.
    void beginOwnCalls() {
        if (!running_) drainGlErrors(f_);
    }

    // Gives the GL name behind an id, or 0 if there is none. Output and UV ids are answered from
    // their slots alone, so an own buffer kept under 9 to 12 stays hidden while a host's target
    // holds the slot.
    GLuint resolve(int32_t id) const {
        if (id >= 9 && id <= 12) return outputName_[id - 9];
        if (id == kUvWidthsBuffer) return uvBuffer_;
        auto b = borrowed_.find(id);
        if (b != borrowed_.end()) return b->second;
        auto it = buffers_.find(id);
        return it != buffers_.end() ? it->second.name : 0;
    }

    // Buffers 1, 3 and 4 are the engine's own or a sibling's, never outputs.
    GLuint fixedBuffer(int32_t id) const {
        auto b = borrowed_.find(id);
        if (b != borrowed_.end()) return b->second;
        auto it = buffers_.find(id);
        return it != buffers_.end() ? it->second.name : 0;
    }

    // Negative ids mean an unused slot. They give 0, as missing buffers do, and binding 0 clears
    // whatever was bound there.
    GLuint bound(int32_t id) const { return id < 0 || !hasBuffer(id) ? 0 : resolve(id); }

    uint64_t bufferSize(GLuint name) const {
        GLint size = 0;
        f_.glGetNamedBufferParameteriv(name, GL_BUFFER_SIZE, &size);
        return size > 0 ? static_cast<uint64_t>(size) : 0;
    }

    // Returns an own buffer of exactly the rounded size, ending any loan under the id. With the
    // size unchanged, name and contents stay. Otherwise the old buffer is deleted and a new one
    // made, because immutable storage cannot be resized.
    GLuint ensure(int32_t id, uint64_t bytes) {
        const uint64_t size = roundedSize(bytes);
        GlBuffer& b = buffers_[id];
        borrowed_.erase(id);
        if (b.name && b.bytes == size) return b.name;
        if (b.name) f_.glDeleteBuffers(1, &b.name);
        b = GlBuffer{};
        // If the storage is refused, the name and the map entry both go, so hasBuffer does not
        // report a buffer without memory.
        try {
            checkStorageLimit(size, "buffer " + std::to_string(id));
            f_.glCreateBuffers(1, &b.name);
            f_.glNamedBufferStorage(b.name, static_cast<GLsizeiptr>(size), nullptr, GL_DYNAMIC_STORAGE_BIT);
            b.bytes = size;
            throwOnGlError(f_, ("making buffer " + std::to_string(id)).c_str());
        } catch (...) {
            if (b.name) f_.glDeleteBuffers(1, &b.name);
            buffers_.erase(id);
            throw;
        }
        return b.name;
    }

    // Makes the ring at the first large upload. Once the driver refuses the mapping,
    // stagingFailed_ keeps later uploads from trying again and they go direct.
    bool makeRing() {
        if (stagingMapping_) return true;
        if (stagingFailed_) return false;
        f_.glCreateBuffers(1, &stagingBuffer_);
        // A persistent mapping may stay in place while the GPU reads the buffer. Being coherent,
        // it needs no flush between the memcpy and the copy command.
        const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        f_.glNamedBufferStorage(stagingBuffer_, kRingBytes, nullptr, flags | GL_CLIENT_STORAGE_BIT);
        stagingMapping_ = static_cast<uint8_t*>(f_.glMapNamedBufferRange(stagingBuffer_, 0, kRingBytes, flags));
        if (!stagingMapping_) {
            f_.glDeleteBuffers(1, &stagingBuffer_);
            stagingBuffer_ = 0;
            stagingFailed_ = true;
            // A refused mapping leaves its error behind; direct uploads follow.
            while (f_.glGetError() != GL_NO_ERROR) {
            }
            return false;
        }
        throwOnGlError(f_, "making the upload ring");
        return true;
    }

    void uploadStaged(GLuint name, uint64_t offset, const void* data, uint64_t bytes) {
        if (bytes == 0) return;
        if (bytes <= kDirectUploadLimit || !makeRing()) {
            f_.glNamedBufferSubData(name, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
            return;
        }
        const uint8_t* source = static_cast<const uint8_t*>(data);
        // Cuts the data into chunks of at most one slot: 20 MiB goes as 8, 8 and 4 MiB. The slots
        // are taken in turn across uploads, as stagingCount_ is never reset.
        for (uint64_t done = 0; done < bytes;) {
            const uint64_t chunk = std::min(kRingSlotBytes, bytes - done);
            const int slot = static_cast<int>(stagingCount_ % kRingSlots);
            ++stagingCount_;
            // The fence marks the copy that last read this slot. Writing before it has passed
            // would change bytes the GPU is still copying, so a fast caller waits here once all
            // four slots are in use.
            if (stagingFences_[slot]) {
                waitFence(f_, stagingFences_[slot]);
                f_.glDeleteSync(stagingFences_[slot]);
                stagingFences_[slot] = nullptr;
            }
            uint8_t* target = stagingMapping_ + slot * kRingSlotBytes;
            const uint8_t* from = source + done;
            // Rounded up: a chunk of 2.5 MiB makes three pieces, the last of 0.5 MiB.
            const uint64_t pieces = (chunk + kRingPieceBytes - 1) / kRingPieceBytes;
            auto piece = [&](std::size_t i) {
                const uint64_t at = i * kRingPieceBytes;
                std::memcpy(target + at, from + at, std::min(kRingPieceBytes, chunk - at));
            };
            if (pieces > 1)
                parallelRange(0, pieces, piece, 1);
            else
                piece(0);
            // Issued only after all pieces are written, as the GPU may read the slot at once. The
            // fence after it guards the slot until its next use.
            f_.glCopyNamedBufferSubData(stagingBuffer_, name, static_cast<GLintptr>(slot * kRingSlotBytes),
                                        static_cast<GLintptr>(offset + done), static_cast<GLsizeiptr>(chunk));
            stagingFences_[slot] = f_.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            done += chunk;
        }
    }

    void bindBlock(uint32_t block) {
        // Block 3 starts at byte 768. The buffer must already hold that block from setConstants.
        f_.glBindBufferRange(GL_UNIFORM_BUFFER, 0, constants_.name, static_cast<GLintptr>(block * kBlockBytes),
                             kBlockBytes);
    }

    // Sets the storage bindings the kernels read and write. Unused ones are set to 0 rather than
    // skipped, so that no buffer of the kernel before stays bound. A negative b.offsets selects
    // the shared offsets buffer.
    void bindStorage(const KernelBindings& b) {
        auto base = [&](GLuint binding, GLuint name) { f_.glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, name); };
        base(1, bound(b.offsets < 0 ? kOffsetsBuffer : b.offsets));
        base(2, fixedBuffer(kStageRowsBuffer));
        base(7, fixedBuffer(kRampBuffer));
        base(8, fixedBuffer(kMappedBuffer));
        base(3, bound(b.in0));
        base(4, bound(b.out1));
        base(5, bound(b.out2));
        base(6, bound(b.out3));
        base(9, bound(b.in4));
        base(10, bound(b.in5));
        base(12, bound(b.in6));
        // The kernel that writes the point-to-strand table has it at binding 4. Binding 13 is then
        // left empty, so that the same buffer is not bound twice in one dispatch.
        base(13, b.out1 == kPointStrandsBuffer ? 0 : bound(kPointStrandsBuffer));
    }

    void saveRange(GLenum binding, GLenum start, GLenum size, GLuint index, SavedRange& saved) {
        saved = SavedRange{};
        f_.glGetIntegeri_v(binding, index, &saved.name);
        if (saved.name != 0) {
            f_.glGetInteger64i_v(start, index, &saved.offset);
            f_.glGetInteger64i_v(size, index, &saved.size);
        }
    }

    void restoreRange(GLenum target, GLuint index, const SavedRange& saved) {
        // A saved size of 0 means the buffer was bound whole, without a range. glBindBufferRange
        // refuses a size of 0, so such a binding, or an empty one, goes back through
        // glBindBufferBase.
        if (saved.name != 0 && saved.size > 0)
            f_.glBindBufferRange(target, index, static_cast<GLuint>(saved.name), static_cast<GLintptr>(saved.offset),
                                 static_cast<GLsizeiptr>(saved.size));
        else
            f_.glBindBufferBase(target, index, static_cast<GLuint>(saved.name));
    }

    GlFunctions f_;
    // An address kept for comparison. A match alone does not prove the same context, so the
    // program set is asked as well.
    void* madeIn_ = nullptr;
    void* runContext_ = nullptr;  // the context of the run between beginTiming and endTiming
    // Shared with siblings, so the programs outlive whichever engine is destroyed first.
    std::shared_ptr<KernelPrograms> programs_;
    std::map<int32_t, GlBuffer> buffers_;
    // Names lent by siblings, never deleted here.
    std::map<int32_t, GLuint> borrowed_;
    GlBuffer constants_;
    GLuint stagingBuffer_ = 0;
    uint8_t* stagingMapping_ = nullptr;
    // One fence a slot, null until the slot is first used.
    GLsync stagingFences_[kRingSlots] = {};
    uint64_t stagingCount_ = 0;
    bool stagingFailed_ = false;
    GLuint uvBuffer_ = 0;
    // The current names of ids 9 to 12, either a host's target or an own buffer that buffers_ also
    // holds.
    GLuint outputName_[4] = {};
    GLuint directOutput_[4] = {};
    GLuint pointTexture_ = 0;
    std::unique_ptr<ContextQueries> queries_;
    GLint savedProgram_ = 0;
    GLint savedStorage_ = 0;
    GLint savedUniform_ = 0;
    SavedRange savedStorageRanges_[14];
    SavedRange savedUniformRange_;
    bool timingValid_ = false;
    bool running_ = false;  // between beginTiming and endTiming
    // True from the end of a timed run until its timings are read.
    bool timed_ = false;
    uint64_t markCount_ = 0;
    GLint uniformAlignment_ = 0;
    uint64_t storageBlockLimit_ = 0;
};

}  // namespace

std::unique_ptr<LookEngine> makeGLLookEngine() { return std::make_unique<GLLookEngine>(); }

// Moves the current context's kernel builds along and returns true once none is pending. False can
// also mean no context, an unsuitable version or an exception, so a caller can only ask again.
bool pollKernelPrograms() {
    try {
        void* context = currentContext();
        if (!context) return false;
        // Kept per thread, as the current context is too, and loaded again when the context
        // changes.
        thread_local GlFunctions functions;
        thread_local void* loadedFor = nullptr;
        // The address says nothing of a context made where a destroyed one
        // was: its version is asked every time, and a set whose objects it
        // does not hold is dropped for a fresh one before anything of the
        // old one is finished there (its names would be the host's).
        std::string why;
        if (!checkGlVersion(why)) return false;
        std::shared_ptr<KernelPrograms> existing = existingKernelPrograms();
        if (context != loadedFor || !existing || !existing->ownsCurrentContext()) {
            existing.reset();
            // Cleared before loading, so a load that fails is tried again at the next call instead
            // of being taken as done.
            loadedFor = nullptr;
            if (!loadGlFunctions(functions)) return false;
            loadedFor = context;
        }
        std::shared_ptr<KernelPrograms> set = kernelProgramsForCurrentContext(functions, true);
        if (set->pending() != 0) {
            set->finishCachedBuilds();
            set->poll();
            return set->pending() == 0;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Tells whether every kernel the plan needs can run in the current context, and if not, puts the
// reason in `why`. When all are ready, `why` is left as it was.
bool kernelProgramsReady(const StagePlan& plan, std::string* why) {
    const KernelSet needed = planKernels(plan);
    // The answer is the current context's own set: another context's builds
    // say nothing about the programs this one can run.
    std::shared_ptr<KernelPrograms> set = existingKernelPrograms();
    if (set && !set->ownsCurrentContext()) set.reset();
    // With no set for this context nothing is ready or failed, so every needed kernel counts as
    // pending. With needed 0111, ready 0001 and failed 0100, pending is 0010.
    const KernelSet ready = set ? set->readyBits() : 0;
    const KernelSet failed = set ? (set->failedBits() & needed) : 0;
    const KernelSet pending = needed & ~ready & ~failed;
    if (why) {
        // A failure is reported before pending builds, as waiting will not cure it. Only the
        // failed kernel with the lowest number is named.
        if (failed) {
            for (int k = 0; k < kKernelCount; ++k)
                if (failed & kernelBit(k)) {
                    *why = "GPU preview: " + set->failure(k);
                    break;
                }
        } else if (pending) {
            *why = "the GPU's kernels are compiling (" + kernelListText(pending) + ")";
        }
    }
    return failed == 0 && pending == 0;
}

}  // namespace gpu
}  // namespace quorvane
