/*
 * Picks the GLSL text for a kernel index and turns it into the source to compile. kernelText asks
 * the installed source first and falls back to the embedded table, and assembleKernelSource then
 * works the salt into that text.
 */
#include "kernel_texts.h"

#include <quorvane/foundation/hash.h>
#include <quorvane/look/look_engine.h>

#include <atomic>
#include <cstdio>

namespace quorvane::gl {

// Written by the build from the glsl folder.
extern const char* const kEmbeddedKernelTexts[gpu::kKernelCount];
extern const char* const kEmbeddedVectorsText;

namespace {
std::atomic<KernelTextSource> textSource{nullptr};
}  // namespace

const char* embeddedKernelText(int index) {
    if (index < 0 || index >= gpu::kKernelCount) return nullptr;
    return kEmbeddedKernelTexts[index];
}

const char* embeddedVectorsText() { return kEmbeddedVectorsText; }

void setKernelTextSource(KernelTextSource source) { textSource.store(source); }

const char* kernelText(int index) {
    // Loaded once, so the null test and the call see the same pointer even if another thread swaps
    // the source. An installed source gets the index without a range check.
    const KernelTextSource source = textSource.load();
    return source ? source(index) : embeddedKernelText(index);
}

std::string kernelProgramName(int index) { return std::string(gpu::kernelName(index)) + "CS"; }

std::string assembleKernelSource(const std::string& text, const std::string& salt) {
    if (salt.empty()) return text;
    char line[64];
    std::snprintf(line, sizeof line, "const uint kQuorvaneSalt%016llx = 1u;\n",
                  static_cast<unsigned long long>(fnv1a64(salt)));
    // GLSL wants #version ahead of any declaration, so the salt line goes below it: for "#version
    // 450\r\n" br is 13 and the first 14 characters stay in front.
    const std::size_t br = text.find('\n');
    if (br == std::string::npos) return line + text;
    return text.substr(0, br + 1) + line + text.substr(br + 1);
}

}  // namespace quorvane::gl
