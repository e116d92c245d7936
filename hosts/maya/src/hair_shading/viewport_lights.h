#pragma once

// Maya's viewport lights handed to the hair effect: gathered once per frame
// and pass from the draw context, thinned by the groom's light linking to at
// most eight, and written to an instance's uniforms only when the set's hash
// changes.

#include <maya/MDagPath.h>
#include <maya/MLightParameterInformation.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace MHWRender {
class MDrawContext;
class MShaderInstance;
}  // namespace MHWRender

namespace quorvane::maya {

// The 16 floats of one light as its four float4 uniforms take them.
struct LightFloats {
    float position[3] = {0, 0, 0};
    float kind = 0;  // 0 directional, 1 point, 2 spot, 3 area
    float direction[3] = {0, 0, 0};
    float zero = 0;
    float color[3] = {0, 0, 0};  // colour times intensity
    float decay = 0;
    float cone[4] = {0, 0, 0, 0};  // outer and inner cosines, dropoff, 0
};
static_assert(sizeof(LightFloats) == 64, "a light hashes as 64 bytes");

struct ViewportLight {
    LightFloats values;
    MDagPath path;         // invalid when Maya gives none
    std::string typeName;  // as Maya's light information reports it
};

struct LightCache {
    bool gathered = false;
    unsigned long long frameStamp = 0;
    std::string passIdentifier;
    std::vector<ViewportLight> lights;
    std::vector<std::array<float, 3>> ambientColors;
    std::vector<MDagPath> ambientPaths;
};

inline constexpr int kHairLightSlots = 8;

struct LightSet {
    int32_t count = 0;
    std::array<ViewportLight, kHairLightSlots> slots;
    float ambient[3] = {0, 0, 0};
    uint64_t hash = 0;
};

// The float form's first value, else the integer form's, else the default;
// out (when given) takes the float form's values.
float lightParameter(const MHWRender::MLightParameterInformation& info,
                     MHWRender::MLightParameterInformation::StockParameterSemantic semantic, float fallback,
                     std::vector<float>* out = nullptr);
void gatherViewportLights(const MHWRender::MDrawContext& context, LightCache& cache);
bool isPathInList(const MDagPath& path, const std::vector<MDagPath>& list);
LightSet lightSetFor(const LightCache& cache, const std::vector<MDagPath>& ignored);
// FNV-1a 64 of the count, the taken lights' floats and the ambient sum, low bit set.
uint64_t lightSetHash(int32_t count, const LightFloats* lights, const float ambient[3]);
void writeLightUniforms(MHWRender::MShaderInstance& instance, const LightSet& set);

}  // namespace quorvane::maya
