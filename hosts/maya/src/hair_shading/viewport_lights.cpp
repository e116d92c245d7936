/*
 * Turns Maya's active lights into the uniform values of the hair effect. gatherViewportLights
 * reads the draw context into a LightCache, with ambient lights kept apart from those that need a
 * slot. lightSetFor then drops the ignored paths, fills the slots in Maya's order, sums the
 * ambient colours and hashes the result, and writeLightUniforms sends such a set to a shader
 * instance. The cache does not depend on the ignored list, so one gathering can serve several
 * lists.
 */
#include "viewport_lights.h"

#include <maya/MDrawContext.h>
#include <maya/MFloatArray.h>
#include <maya/MIntArray.h>
#include <maya/MShaderManager.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace quorvane::maya {
namespace {

using Info = MHWRender::MLightParameterInformation;

// Gives an empty vector when the light lacks the parameter, so callers decide by size.
std::vector<float> floatsOf(const Info& info, Info::StockParameterSemantic semantic) {
    MFloatArray values;
    std::vector<float> out;
    if (!info.getParameter(semantic, values)) return out;
    for (unsigned int i = 0; i < values.length(); ++i) out.push_back(values[i]);
    return out;
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Takes the running hash as h, so chained calls give the same value as one call over the joined
// bytes.
uint64_t fnv1a(uint64_t h, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

}  // namespace

// When the value comes from the integer form or the fallback, out is left untouched, not cleared.
float lightParameter(const Info& info, Info::StockParameterSemantic semantic, float fallback, std::vector<float>* out) {
    MFloatArray floats;
    if (info.getParameter(semantic, floats) && floats.length() > 0) {
        if (out) {
            out->clear();
            for (unsigned int i = 0; i < floats.length(); ++i) out->push_back(floats[i]);
        }
        return floats[0];
    }
    MIntArray ints;
    if (info.getParameter(semantic, ints) && ints.length() > 0) return static_cast<float>(ints[0]);
    return fallback;
}

// Refills the three lists but leaves gathered, frameStamp and passIdentifier alone; those are for
// the caller to set.
void gatherViewportLights(const MHWRender::MDrawContext& context, LightCache& cache) {
    cache.lights.clear();
    cache.ambientColors.clear();
    cache.ambientPaths.clear();
    const unsigned int n = context.numberOfActiveLights();
    for (unsigned int index = 0; index < n; ++index) {
        const std::unique_ptr<Info> info(context.getLightParameterInformation(index));
        if (!info) continue;
        // A light that does not report the parameter counts as enabled.
        if (lightParameter(*info, Info::kLightEnabled, 1.0f) < 0.5f) continue;
        const float intensity = lightParameter(*info, Info::kIntensity, 1.0f);
        const std::vector<float> colorValues = floatsOf(*info, Info::kColor);
        float color[3];
        // A missing channel counts as 1 before the intensity is applied: colour (1, 0.5, 0.25) at
        // intensity 2 is stored as (2, 1, 0.5).
        for (int c = 0; c < 3; ++c)
            color[c] = (c < static_cast<int>(colorValues.size()) ? colorValues[c] : 1.0f) * intensity;
        ViewportLight light;
        light.typeName = info->lightType().asChar();
        MStatus status;
        const MDagPath path = info->lightPath(&status);
        if (status) light.path = path;
        std::string lower = light.typeName;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        // Handled before the position and direction checks, which an ambient light need not pass.
        // Both lists grow together, so an index means the same light in each.
        if (contains(lower, "ambient")) {
            cache.ambientPaths.push_back(light.path);
            cache.ambientColors.push_back({color[0], color[1], color[2]});
            continue;
        }
        const std::vector<float> positions = floatsOf(*info, Info::kWorldPosition);
        const std::vector<float> directions = floatsOf(*info, Info::kWorldDirection);
        LightFloats& v = light.values;
        // The second half catches types not known by name: with no full position but a direction,
        // the light can still be used as directional.
        const bool directional = contains(lower, "directional") || (positions.size() < 3 && directions.size() >= 3);
        if (directional) {
            if (directions.size() < 3) continue;
            v.kind = 0.0f;
        } else {
            if (positions.size() < 3) continue;
            v.kind = contains(lower, "spot") ? 2.0f : contains(lower, "area") ? 3.0f : 1.0f;
        }
        // An area light gives one position per corner: its centre is their mean.
        const std::size_t triples = positions.size() / 3;
        // Corners (0,0), (2,0), (2,2), (0,2) sum to (4,4), and a quarter of that is the centre
        // (1,1). A directional light may have no position at all, hence the check before dividing.
        for (std::size_t t = 0; t < triples; ++t)
            for (int c = 0; c < 3; ++c) v.position[c] += positions[3 * t + c];
        if (triples)
            for (float& p : v.position) p /= static_cast<float>(triples);
        if (directions.size() >= 3)
            for (int c = 0; c < 3; ++c) v.direction[c] = directions[c];
        std::copy(color, color + 3, v.color);
        // A decay rate of 5 is stored as 3, and a directional light ignores its rate.
        v.decay = directional ? 0.0f : std::clamp(lightParameter(*info, Info::kDecayRate, 0.0f), 0.0f, 3.0f);
        if (v.kind == 2.0f) {
            const std::vector<float> cones = floatsOf(*info, Info::kCosConeAngle);
            float outer = 0.5f, inner = 0.52f;
            if (cones.size() == 1) {
                outer = cones[0];
                inner = cones[0] + 0.02f;
            } else if (cones.size() >= 2) {
                // The cosine falls as the angle grows, so the smaller value is the outer cone, in
                // whichever order they arrive.
                outer = std::min(cones[0], cones[1]);
                inner = std::max(cones[0], cones[1]);
            }
            v.cone[0] = outer;
            // Keeps the two cosines apart: 0.6 and 0.6 become 0.6 and 0.6001.
            v.cone[1] = std::max(inner, outer + 1e-4f);
            v.cone[2] = std::max(lightParameter(*info, Info::kDropoff, 0.0f), 0.0f);
        }
        cache.lights.push_back(std::move(light));
    }
}

bool isPathInList(const MDagPath& path, const std::vector<MDagPath>& list) {
    if (!path.isValid()) return false;
    for (const MDagPath& other : list)
        if (other.isValid() && other == path) return true;
    return false;
}

// LightFloats is 16 floats with no padding, so its raw bytes hold nothing but values. The low bit
// keeps the result from being 0, the hash of a LightSet not yet filled.
uint64_t lightSetHash(int32_t count, const LightFloats* lights, const float ambient[3]) {
    uint64_t h = fnv1a(kFnvBasis, &count, sizeof count);
    for (int32_t i = 0; i < count; ++i) h = fnv1a(h, &lights[i], sizeof(LightFloats));
    h = fnv1a(h, ambient, 3 * sizeof(float));
    return h | 1u;
}

LightSet lightSetFor(const LightCache& cache, const std::vector<MDagPath>& ignored) {
    LightSet set;
    // The slots also carry a path and a string, whose bytes say nothing about the light's values,
    // so the floats are copied here for hashing.
    LightFloats taken[kHairLightSlots];
    for (const ViewportLight& light : cache.lights) {
        if (set.count >= kHairLightSlots) break;
        // An ignored light uses up no slot, so a ninth light moves up when an earlier one is
        // ignored.
        if (isPathInList(light.path, ignored)) continue;
        taken[set.count] = light.values;
        set.slots[set.count++] = light;
    }
    // Runs over all ambient lights, however many slots were filled above.
    for (std::size_t i = 0; i < cache.ambientColors.size(); ++i) {
        const MDagPath& path = i < cache.ambientPaths.size() ? cache.ambientPaths[i] : MDagPath();
        if (isPathInList(path, ignored)) continue;
        for (int c = 0; c < 3; ++c) set.ambient[c] += cache.ambientColors[i][c];
    }
    set.hash = lightSetHash(set.count, taken, set.ambient);
    return set;
}

void writeLightUniforms(MHWRender::MShaderInstance& instance, const LightSet& set) {
    static const char* const names[] = {"gLightPos", "gLightDir", "gLightColor", "gLightCone"};
    const float zeros[4] = {0, 0, 0, 0};
    // Slots past the count are written as zeros, so a light that left the set does not linger in
    // the instance.
    for (int i = 0; i < kHairLightSlots; ++i) {
        const LightFloats* v = i < set.count ? &set.slots[i].values : nullptr;
        // Four floats are read from each address, so position brings kind with it, direction
        // brings zero and color brings decay. The member order of LightFloats is therefore part of
        // the uniform layout.
        const float* groups[4] = {v ? v->position : zeros, v ? v->direction : zeros, v ? v->color : zeros,
                                  v ? v->cone : zeros};
        for (int g = 0; g < 4; ++g) {
            const std::string name = names[g] + std::to_string(i);
            instance.setParameter(MString(name.c_str()), groups[g]);
        }
    }
    instance.setParameter(MString("gLightCount"), static_cast<int>(set.count));
    // Maya reads four floats for any vector parameter.
    const float ambient[4] = {set.ambient[0], set.ambient[1], set.ambient[2], 0.0f};
    instance.setParameter(MString("gAmbient"), ambient);
}

}  // namespace quorvane::maya
