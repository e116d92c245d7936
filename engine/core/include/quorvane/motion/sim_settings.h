#pragma once

// A Simulate node's params read into one record for the guide solver, with
// the stamp that tells the simulation cache and bakes when frames are stale,
// the per-point arrays of its mappable settings, and its two presets.

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class GuideSet;
class ParamSet;
class ScalpMesh;

// Fields in stamp order; the defaults are the node's param defaults.
struct SimSettings {
    float stretchStiffness = 1.0f;
    float bend = 0.5f;
    float twist = 0.5f;
    float damping = 0.1f;
    float drag = 0.05f;
    float gravity = 980.0f;
    Vec3f gravityDirection{0.0f, -1.0f, 0.0f};
    bool groomedUnderGravity = true;
    float windSpeed = 0.0f;
    Vec3f windDirection{1.0f, 0.0f, 0.0f};
    float windGust = 0.5f;
    float windFrequency = 0.1f;
    Ramp rootStiffnessProfile = defaultRootStiffnessProfile();
    float inertia = 1.0f;
    bool collideScalp = true;
    float collisionOffset = 0.05f;
    float friction = 0.3f;
    float repulsion = 0.0f;
    float repulsionRadius = 0.2f;
    int32_t substeps = 4;
    int32_t iterations = 6;
    int32_t startFrame = 1;
    int64_t seed = 0;
    bool live = true;
    bool water = false;
    float waterLevel = 0.0f;
    float buoyancy = 0.9f;
    float waterDrag = 0.5f;
    float currentSpeed = 0.0f;
    Vec3f currentDirection{1.0f, 0.0f, 0.0f};
    float dryTime = 10.0f;
    float wetWeight = 0.5f;
    float rain = 0.0f;
    float rootStiffness = 1.0f;
    float mass = 1.0f;
    float strength = 1.0f;
    float volume = 0.0f;
    float volumeCellSize = 1.0f;
    uint64_t mapsHash = 0;

    // The settings stamp; `live` never enters it, and groups left neutral
    // stamp as if absent. Bakes store it, so it is fixed to the bit.
    uint64_t hash() const;

    static Ramp defaultRootStiffnessProfile();
};

SimSettings readSimSettings(const ParamSet& params);

// stretchStiffness, bend, twist, damping, drag, rootStiffness, mass, strength.
const std::vector<std::string>& simMappedParams();

// One array per mappable setting, in simMappedParams order: empty when not
// mapped, else one value per guide point (guides in order, root to tip).
struct SimMaps {
    std::array<std::vector<float>, 8> values;

    uint64_t hash() const;
    bool empty() const;
};

// Null when nothing is mapped or there are no guides; field errors propagate.
std::shared_ptr<const SimMaps> buildSimMaps(const ParamSet& params, const GuideSet& guides,
                                            const std::shared_ptr<const ScalpMesh>& scalp);

struct SimPreset {
    std::string name;
    std::string title;
    std::string description;
};

// "default", then "fur".
const std::vector<SimPreset>& simulatePresets();
// The params the preset sets, as a node's params JSON; std::invalid_argument
// "no Simulate preset '<name>' (default, fur)" for another name.
std::string simulatePreset(const std::string& name);

}  // namespace quorvane
