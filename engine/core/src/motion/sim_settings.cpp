/*
 * Turns the Simulate node's parameters into a flat settings struct, stamps settings and mapped
 * arrays with 64-bit hashes, samples mapped parameters onto the guides' points, and supplies the
 * node's presets as JSON. readSimSettings runs first: it fills the fields and folds map references
 * into mapsHash, which SimSettings::hash then includes. buildSimMaps separately makes the
 * per-point arrays, which carry a hash of their own. Both walks follow the name list of
 * simMappedParams, whose order is also the slot order of SimMaps::values. Hash results depend on
 * the order of mixing, so reordering any of these steps changes the stamps.
 */
#include <quorvane/motion/sim_settings.h>

#include <quorvane/graph/graph.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/param.h>
#include <quorvane/graph/param_json.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <stdexcept>

#include "foundation/float_range.h"

namespace quorvane {

namespace {

uint64_t mix(uint64_t h, float f) { return hashCombineFloat(h, f); }
uint64_t mix(uint64_t h, bool b) { return hashCombine(h, b ? 1u : 0u); }
// Has its own name because an integer passed to mix would be ambiguous between float and bool.
// Negative values wrap modulo 2^64, so -1 enters as all one bits.
uint64_t mixInt(uint64_t h, int64_t i) { return hashCombine(h, static_cast<uint64_t>(i)); }

// Sorts the keys after taking them, so callers may list them in any order.
Ramp keyed(std::vector<std::pair<float, float>> keys) {
    Ramp r;
    r.keys = std::move(keys);
    r.straight = false;
    r.sort();
    return r;
}

// Settings that are not numbers are the simulation's own to refuse: the
// frame they make is a runaway, said so in every view.
float number(const ParamSet& p, const char* name, float fallback) {
    return detail::floatOrInfinity(p.getNumber(name, static_cast<double>(fallback)));
}

int32_t integer(const ParamSet& p, const char* name, int32_t fallback) { return p.getInt32(name, fallback); }

}  // namespace

// Two keys, 1 at position 0 and 0 at position 0.2; simulatePreset writes the same pair for
// "default".
Ramp SimSettings::defaultRootStiffnessProfile() { return keyed({{0.0f, 1.0f}, {0.2f, 0.0f}}); }

// Each field's own initial value serves as its fallback, so an empty ParamSet yields the same
// stamp as a default-constructed SimSettings. The seed is the exception, with a literal 0.
SimSettings readSimSettings(const ParamSet& p) {
    SimSettings s;
    s.stretchStiffness = number(p, "stretchStiffness", s.stretchStiffness);
    s.bend = number(p, "bend", s.bend);
    s.twist = number(p, "twist", s.twist);
    s.damping = number(p, "damping", s.damping);
    s.drag = number(p, "drag", s.drag);
    s.gravity = number(p, "gravity", s.gravity);
    s.gravityDirection = p.getVec3("gravityDirection", s.gravityDirection);
    s.groomedUnderGravity = p.getBool("groomedUnderGravity", s.groomedUnderGravity);
    s.windSpeed = number(p, "windSpeed", s.windSpeed);
    s.windDirection = p.getVec3("windDirection", s.windDirection);
    s.windGust = number(p, "windGust", s.windGust);
    s.windFrequency = number(p, "windFrequency", s.windFrequency);
    s.rootStiffnessProfile = p.getRamp("rootStiffnessProfile", s.rootStiffnessProfile);
    s.inertia = number(p, "inertia", s.inertia);
    s.collideScalp = p.getBool("collideScalp", s.collideScalp);
    s.collisionOffset = number(p, "collisionOffset", s.collisionOffset);
    s.friction = number(p, "friction", s.friction);
    s.repulsion = number(p, "repulsion", s.repulsion);
    s.repulsionRadius = number(p, "repulsionRadius", s.repulsionRadius);
    s.substeps = integer(p, "substeps", s.substeps);
    s.iterations = integer(p, "iterations", s.iterations);
    s.startFrame = integer(p, "startFrame", s.startFrame);
    s.seed = p.getInt("seed", 0);
    // Only the exact text "cached" turns live off; a missing value or another spelling such as
    // "Cached" leaves it on.
    s.live = p.getText("cacheMode", "live") != "cached";
    s.water = p.getBool("water", s.water);
    s.waterLevel = number(p, "waterLevel", s.waterLevel);
    s.buoyancy = number(p, "buoyancy", s.buoyancy);
    s.waterDrag = number(p, "waterDrag", s.waterDrag);
    s.currentSpeed = number(p, "currentSpeed", s.currentSpeed);
    s.currentDirection = p.getVec3("currentDirection", s.currentDirection);
    s.dryTime = number(p, "dryTime", s.dryTime);
    s.wetWeight = number(p, "wetWeight", s.wetWeight);
    s.rain = number(p, "rain", s.rain);
    s.rootStiffness = number(p, "rootStiffness", s.rootStiffness);
    s.mass = number(p, "mass", s.mass);
    s.strength = number(p, "strength", s.strength);
    s.volume = number(p, "volume", s.volume);
    s.volumeCellSize = number(p, "volumeCellSize", s.volumeCellSize);

    // Zero stands for "no map references", which is how hash() decides whether maps take part.
    // Only stored MapRef values count here: a plugged field leaves this at zero.
    uint64_t folded = 0;
    for (const std::string& name : simMappedParams()) {
        const MapRef* ref = p.find<MapRef>(name);
        if (!ref) continue;
        uint64_t h = 0xb99cd9e6fbc41512ull;
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(ref->source)));
        // With the parameter's name in the hash, the same map on "bend" and on "twist" gives
        // different results.
        h = hashCombineString(h, name);
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(ref->component)));
        h = hashCombineString(h, ref->name);
        h = mix(h, ref->min);
        h = mix(h, ref->max);
        for (const ExpressionVariable& v : ref->variables) {
            h = hashCombineString(h, v.name);
            h = mix(h, static_cast<float>(v.value));
        }
        // The first reference found starts from the constant, later ones chain onto the result so
        // far, so the outcome depends on the order of the name list.
        folded = hashCombine(folded != 0 ? folded : 0xfdef313024b8be75ull, h);
    }
    s.mapsHash = folded;
    return s;
}

// The first block of fields is always mixed in; the later groups join only when they leave their
// neutral state, so an unused feature leaves the stamp as if its fields did not exist. A new field
// mixed in unconditionally would change every stamp, including the default one the tests pin. The
// live flag takes no part.
uint64_t SimSettings::hash() const {
    uint64_t h = 0xb4d6cacb7c3be3e4ull;
    const float floats[] = {stretchStiffness,
                            bend,
                            twist,
                            damping,
                            drag,
                            gravity,
                            gravityDirection.x,
                            gravityDirection.y,
                            gravityDirection.z,
                            windSpeed,
                            windDirection.x,
                            windDirection.y,
                            windDirection.z,
                            windGust,
                            windFrequency,
                            inertia,
                            collisionOffset,
                            friction,
                            repulsion,
                            repulsionRadius};
    for (const float f : floats) h = mix(h, f);
    h = mix(h, rootStiffnessProfile.straight);
    for (const auto& key : rootStiffnessProfile.keys) {
        h = mix(h, key.first);
        h = mix(h, key.second);
    }
    h = mix(h, collideScalp);
    h = mixInt(h, substeps);
    h = mixInt(h, iterations);
    h = mixInt(h, startFrame);
    h = mixInt(h, seed);
    // Written as !(x == 1) so that NaN, which equals nothing, also brings the group in. With
    // rootStiffness, mass and strength at 1, volume 0 and no maps, the group adds nothing.
    if (!(rootStiffness == 1.0f) || !(mass == 1.0f) || !(strength == 1.0f) || volume > 0.0f || mapsHash != 0) {
        // The marker sets this group's numbers apart from those of the groups below, which can
        // follow the same common block.
        h = hashCombine(h, 0x9e7a);
        h = mix(h, rootStiffness);
        h = mix(h, mass);
        h = mix(h, strength);
        h = mix(h, volume);
        // The cell size matters only while volume is on; otherwise a fixed 0 goes in, so editing
        // it alone cannot change the stamp.
        h = mix(h, volume > 0.0f ? volumeCellSize : 0.0f);
        h = hashCombine(h, mapsHash);
    }
    if (groomedUnderGravity) h = hashCombine(h, 0x6a7e);
    if (water || rain > 0.0f) {
        // Two markers keep rain alone distinct from water being on. Once either is on, all ten wet
        // fields count, even those that belong to the other.
        h = hashCombine(h, water ? 0x3a7e : 0x3a7f);
        const float wet[] = {waterLevel,         buoyancy,           waterDrag, currentSpeed, currentDirection.x,
                             currentDirection.y, currentDirection.z, dryTime,   wetWeight,    rain};
        for (const float f : wet) h = mix(h, f);
    }
    return h;
}

// The position of a name here is the index of its array in SimMaps::values, so inserting or
// reordering names moves the arrays and changes both mapsHash and SimMaps::hash.
const std::vector<std::string>& simMappedParams() {
    static BuiltOnce<const std::vector<std::string>> names;
    return names.get([] {
        return std::vector<std::string>{"stretchStiffness", "bend", "twist",   "damping", "drag",
                                        "rootStiffness",    "mass", "strength"};
    });
}

// Each array contributes its length and then its contents, so an empty array and one holding a
// single 0 differ, and values cannot slide from one slot to the next unnoticed.
uint64_t SimMaps::hash() const {
    uint64_t h = 0xaaa33aca5ab26d6full;
    for (const std::vector<float>& array : values) {
        const uint64_t h1 = hashCombine(h, array.size());
        uint64_t a = 0x14650fb0739d0383ull;
        const std::size_t pairs = array.size() / 2;
        for (std::size_t i = 0; i < pairs; ++i) {
            // Two floats share one 64-bit word, the even element in the low half, which halves the
            // number of multiplications. Three values make one word from elements 0 and 1, and
            // element 2 is folded in alone after the loop.
            const uint64_t word = static_cast<uint64_t>(floatBits(array[2 * i])) |
                                  (static_cast<uint64_t>(floatBits(array[2 * i + 1])) << 32);
            a ^= word;
            // Multiplying between the xors makes the order of the words count.
            a *= 0x100000001b3ull;
        }
        if (array.size() % 2 != 0) a = hashCombineFloat(a, array.back());
        h = hashCombine(h1, a);
    }
    return h;
}

// Looks at lengths, not values: an array full of zeros still counts as content.
bool SimMaps::empty() const {
    for (const std::vector<float>& array : values)
        if (!array.empty()) return false;
    return true;
}

// Returns null when no parameter is mapped or there are no guides, so callers must check.
// Otherwise the slots of unmapped parameters stay empty, and each mapped one gets one float per
// guide point, strand after strand.
std::shared_ptr<const SimMaps> buildSimMaps(const ParamSet& params, const GuideSet& guides,
                                            const std::shared_ptr<const ScalpMesh>& scalp) {
    const std::vector<std::string>& names = simMappedParams();
    // Either a plugged field or a stored MapRef makes a parameter mapped.
    auto mapped = [&](const std::string& name) { return params.findShared(name) || params.find<MapRef>(name); };
    bool any = false;
    for (const std::string& name : names) any = any || mapped(name);
    if (!any || guides.guides.empty()) return nullptr;
    const std::shared_ptr<StrandSet> strands = Graph::strandsFromGuides(guides);
    auto maps = std::make_shared<SimMaps>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!mapped(names[i])) continue;
        ScalarField field(params, names[i], scalp.get(), nullptr);
        // Runs once before the parallel loop, whose workers then share the field.
        field.prepare(*strands);
        const bool along = field.variesAlongStrand();
        std::vector<float>& out = maps->values[i];
        out.assign(strands->pointCount(), 0.0f);
        parallelRange(
            0, strands->strandCount(),
            [&](std::size_t s) {
                // Strands own separate stretches of the array, so workers write without a lock.
                // With guides of 3 and 2 points the array has 5 values and the second strand
                // starts at 3.
                const std::size_t begin = strands->strandBegin(s);
                const std::size_t n = strands->strandPointCount(s);
                if (along) {
                    for (std::size_t j = 0; j < n; ++j) out[begin + j] = field.atPoint(*strands, s, j);
                } else {
                    // A field that is constant along the strand is sampled once and spread over
                    // its points.
                    const float v = field.at(*strands, s);
                    for (std::size_t j = 0; j < n; ++j) out[begin + j] = v;
                }
            },
            64);
    }
    return maps;
}

// Every name listed here must also be accepted by simulatePreset, which checks names by itself.
const std::vector<SimPreset>& simulatePresets() {
    static BuiltOnce<const std::vector<SimPreset>> presets;
    return presets.get([] {
        return std::vector<SimPreset>{
            {"default", "Default", "The Simulate node's defaults: hair that swings freely, held only near the root"},
            {"fur", "Fur",
             "Springy fur that holds its groom: gravity barely changes it, the head's motion shakes it and it springs "
             "back to its groomed shape in a few quick swings"},
        };
    });
}

// Matches names exactly, case included, and throws std::invalid_argument for others. Both presets
// write the same set of keys, so applying one after the other leaves none of the first one's
// values behind.
std::string simulatePreset(const std::string& name) {
    const bool fur = name == "fur";
    if (!fur && name != "default") throw std::invalid_argument("no Simulate preset '" + name + "' (default, fur)");
    ParamSet p;
    p.set("groomedUnderGravity", ParamValue{true});
    p.set("bend", ParamValue{fur ? 0.8 : 0.5});
    p.set("twist", ParamValue{fur ? 0.7 : 0.5});
    p.set("damping", ParamValue{fur ? 0.25 : 0.1});
    p.set("drag", ParamValue{0.05});
    p.set("rootStiffness", ParamValue{1.0});
    p.set("rootStiffnessProfile",
          ParamValue{fur ? keyed({{0.0f, 1.0f}, {0.5f, 0.7f}, {1.0f, 0.35f}}) : keyed({{0.0f, 1.0f}, {0.2f, 0.0f}})});
    p.set("inertia", ParamValue{fur ? 0.8 : 1.0});
    p.set("iterations", ParamValue{int64_t{6}});
    return paramValuesJson(p);
}

}  // namespace quorvane
