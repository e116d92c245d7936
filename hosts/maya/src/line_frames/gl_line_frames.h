#pragma once

// Line frames on OpenGL 4.5: the nine kernels as compute programs in the
// rendering context current when the object is made, the eight entries, the
// Look block and the density grid as buffer objects. Targets are buffer
// names (glName); the host's program and buffer bindings are put back after
// every operation. Use it only on the thread whose context is current.

#include "line_frames/line_frames.h"

#include <memory>

namespace quorvane::gl {
class ContextMarker;
class ContextQueries;
}

namespace quorvane::gpu {

struct GlLineFunctions;

class GLLineFrames : public LineFrames {
public:
    // Throws "GPU frames: no OpenGL context current", "GPU frames: OpenGL 4.5
    // needed", "GPU frames: OpenGL compute functions missing", or
    // "GPU frames: <kernel> did not compile: <log>" / "did not link" (those
    // two as LineKernelError).
    GLLineFrames();
    ~GLLineFrames() override;
    GLLineFrames(const GLLineFrames&) = delete;
    GLLineFrames& operator=(const GLLineFrames&) = delete;

    int backend() const override { return 1; }
    void* nativeHandle() const override { return context_; }
    bool usableInCurrentContext() const override;
    void writeBuffer(NativeBuffer target, const void* data, std::size_t offset, std::size_t bytes) override;
    void* mapForWrite(NativeBuffer, std::size_t, std::size_t) override { return nullptr; }
    void commitMapped() override {}
    double lastGpuMilliseconds(bool wait) override;
    std::vector<uint32_t> readBuffer(NativeBuffer buffer, std::size_t words) override;
    // A 3-D RG32F texture of this context read back or written whole (false,
    // or nothing, for any other name or size); null reads the last grid
    // resolved again from its counters into a volume of its own.
    std::vector<float> readDensityVolume(NativeBuffer texture) override;
    bool writeDensityVolume(NativeBuffer texture, const std::vector<float>& values) override;

    // The program of kernel `index` (tests look at what the driver holds).
    uint32_t program(int index) const { return programs_[static_cast<std::size_t>(index)]; }

protected:
    void setEntry(int entry, const void* data, std::size_t bytes) override;
    void dispatchLines(int kernel, const Look& block, std::size_t size, const LineTargets& targets, uint32_t groupsX,
                       uint32_t groupsY) override;
    void dispatchDensity(const Look& block, NativeBuffer points, NativeBuffer aux, std::size_t pointCount,
                         std::size_t cellCount, const std::array<DispatchShape, 3>& groups,
                         NativeBuffer target) override;
    std::vector<uint32_t> readDensityGrid(std::size_t cellCount) override;

private:
    struct Buffer {
        uint32_t name = 0;
        std::size_t bytes = 0;
    };
    struct Bindings;

    void requireContext() const;
    Bindings saveBindings() const;
    void restoreBindings(const Bindings& saved) const;
    // Fills a buffer under the sizing rule (grid: its own), binding it to
    // the copy-write target.
    void upload(Buffer& buffer, const void* data, std::size_t bytes, uint32_t usage) const;
    std::size_t bufferSize(uint32_t name) const;
    void readInto(uint32_t name, std::size_t words, std::vector<uint32_t>& out) const;
    void uploadLook(const Look& block);
    // Width, height and depth of a 3-D RG32F texture of this context, else zeros.
    std::array<int, 3> volumeSize(uint32_t name) const;
    std::vector<float> readVolume(uint32_t name, const std::array<int, 3>& size) const;
    std::vector<float> resolvedVolume();

    std::array<uint32_t, 9> programs_{};  // six line kernels, then clear, splat, resolve
    Buffer grid_;
    std::unique_ptr<GlLineFunctions> gl_;
    std::unique_ptr<gl::ContextMarker> marker_;  // which contexts hold these objects
    void* context_ = nullptr;
    std::array<Buffer, kLineEntryCount> entries_{};
    Buffer look_;
    std::unique_ptr<gl::ContextQueries> queries_;  // the two time stamps, of the context made in
    bool timed_ = false;
    double lastMilliseconds_ = -1.0;
    // The last grid's resolve pass, run again for the self-check.
    Look densityBlock_{};
    DispatchShape resolveGroups_;
    bool densityResolved_ = false;
};

}  // namespace quorvane::gpu
