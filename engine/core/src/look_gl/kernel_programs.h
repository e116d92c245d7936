#pragma once

// The compiled look-kernel programs of one OpenGL context: compiles and links
// all 62 kernels (on the driver's threads where it can, finished by polling),
// loads and stores program binaries through the cache, and answers which
// kernels are ready. One set per context, shared through a process-wide
// table; a set is used by the thread that has its context current.

#include "gl_context_marker.h"
#include "gl_functions.h"

#include <quorvane/look/look_kernel.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::gl {

class KernelPrograms {
public:
    static constexpr int kCount = gpu::kKernelCount;
    enum State : int { kBuilding = 0, kReady = 1, kFailed = 2 };

    // Starts every build on the current context.
    explicit KernelPrograms(const GlFunctions& functions);
    ~KernelPrograms();
    KernelPrograms(const KernelPrograms&) = delete;
    KernelPrograms& operator=(const KernelPrograms&) = delete;

    // Whether the current context holds this set's objects (its marker).
    bool ownsCurrentContext() const;
    // Finishes the builds the driver has done; at most every 30 ms.
    void poll();
    // Built: true; building and not waiting: false; failed: throws
    // "GPU preview: " + the kernel's failure.
    bool kernelReady(int kernel, bool wait);
    // Finishes every kernel given a cached binary (their link is quick).
    void finishCachedBuilds();

    bool allFromCache() const;
    GLuint program(int kernel) const { return program_[kernel]; }
    int state(int kernel) const { return state_[kernel]; }
    const std::string& failure(int kernel) const { return failure_[kernel]; }
    const std::string& source(int kernel) const { return source_[kernel]; }
    const std::string& cachePath(int kernel) const { return cachePath_[kernel]; }
    uint64_t cacheHash(int kernel) const { return cacheHash_[kernel]; }
    bool cachedAndLinked(int kernel) const { return cachedAndLinked_[kernel]; }
    bool parallelCompile() const { return parallelCompile_; }
    int pending() const { return pending_; }
    // The first kernel failure of this set, in the order they were found.
    const std::string& firstFailure() const { return firstFailure_; }
    void* context() const { return context_; }
    uint64_t readyBits() const;
    uint64_t failedBits() const;

private:
    void compile(int kernel);
    void finish(int kernel);
    void fail(int kernel, std::string text);
    bool loadBinary(int kernel);
    void storeBinary(int kernel);

    GlFunctions f_;
    void* context_ = nullptr;
    std::unique_ptr<ContextMarker> marker_;
    bool parallelCompile_ = false;
    bool threadsSet_ = false;
    bool pollStopped_ = false;
    std::array<GLuint, kCount> program_{};
    std::array<GLuint, kCount> shader_{};
    std::array<int, kCount> state_{};
    std::array<bool, kCount> fromCache_{};
    std::array<bool, kCount> cachedAndLinked_{};
    std::array<std::string, kCount> failure_;
    std::array<std::string, kCount> source_;
    std::array<std::string, kCount> cachePath_;
    std::array<uint64_t, kCount> cacheHash_{};
    std::vector<int32_t> binaryFormats_;
    std::string firstFailure_;
    int pending_ = kCount;
    int64_t lastPoll_ = 0;
};

// The current context's set (made, and its builds started, when it has
// none); with revalidate a set whose objects the context no longer holds is
// dropped and made anew.
std::shared_ptr<KernelPrograms> kernelProgramsForCurrentContext(const GlFunctions& functions, bool revalidate);

// The current context's set, or null when it has none yet (never makes one).
std::shared_ptr<KernelPrograms> existingKernelPrograms();

}  // namespace quorvane::gl
