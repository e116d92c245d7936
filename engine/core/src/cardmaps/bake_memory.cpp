#include <quorvane/cardmaps/bake_memory.h>

#include "foundation/threads/machine_memory.h"

#include <cstdio>
#include <string>

namespace quorvane {

namespace {

// Card bake: transmittance, weight, depth, root to tip, seed, occlusion,
// root u and v, iridescence, clump id and thickness (a float each), tangent,
// colour and normal (three floats each), the filled mask and the dilation's
// copy of it; then the textures (17 bytes a texel).
constexpr uint64_t cardBytesPerTexel = 11 * 4 + 3 * 12 + 2 + 17;
// Hair cap: transmittance, weight, coverage, distance and stamp (four bytes
// each), colour (three floats), then the colour and coverage bytes and the
// RGBA image made of them.
constexpr uint64_t hairCapBytesPerTexel = 5 * 4 + 12 + 4 + 4;

uint64_t texels(int32_t side) {
    const uint64_t n = side > 0 ? static_cast<uint64_t>(side) : 0;
    return n * n;
}

}  // namespace

uint64_t cardBakeBytes(int32_t side) { return texels(side) * cardBytesPerTexel; }
uint64_t hairCapBakeBytes(int32_t side) { return texels(side) * hairCapBytesPerTexel; }

std::string memoryRefusal(const std::string& what, uint64_t bytes) {
    const uint64_t available = detail::availableMemoryBytes();
    if (bytes <= available) return std::string();
    constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
    char text[120];
    std::snprintf(text, sizeof text, " needs %.1f GB of memory, more than the %.1f GB this process can take",
                  static_cast<double>(bytes) / gigabyte, static_cast<double>(available) / gigabyte);
    return what + text;
}

std::string bakeMemoryRefusal(const char* flag, int32_t side, uint64_t bytes) {
    return memoryRefusal(std::string(flag) + " " + std::to_string(side), bytes);
}

}  // namespace quorvane
