#include <quorvane/graph/graph_error.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/motion/wind_timing.h>

#include <cmath>

#include "foundation/float_range.h"

namespace quorvane {
namespace gpu {

namespace {

float length3(const Vec3f& v) {
    return static_cast<float>(
        std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y + static_cast<double>(v.z) * v.z));
}

Vec3f normalized(const Vec3f& v, float len) { return Vec3f(v.x / len, v.y / len, v.z / len); }

void putVec(Stage& stage, int k, const Vec3f& v) {
    stage.setFloat(k, v.x);
    stage.setFloat(k + 1, v.y);
    stage.setFloat(k + 2, v.z);
}

bool differsFromZero(float f) { return !(f == 0.0f); }

float clampFloat(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

StageParamReader::StageParamReader(const ParamSet& set, std::string name) : params(&set), nodeName(std::move(name)) {}

StageParamReader::~StageParamReader() = default;

double StageParamReader::number(const std::string& name) const { return params->getNumber(name, 0.0); }

float StageParamReader::floatNumber(const std::string& name) const { return paramFloat(name, number(name)); }

Ramp StageParamReader::ramp(const std::string& name) const {
    Ramp fallback;
    fallback.keys.push_back({0.0f, 1.0f});
    return params->getRamp(name, fallback);
}

Vec3f StageParamReader::vector(const std::string& name) const { return params->getVec3(name, Vec3f(0.0f, 0.0f, 0.0f)); }

bool StageParamReader::field(const std::string& name, Vec3f& out) const {
    try {
        VectorField f(*params, name, nullptr);
        out = f.value;
        return !f.isExpression;
    } catch (const std::exception&) {
        return false;
    }
}

bool StageParamReader::scale(const std::string& name, float& out, std::string&) const {
    out = params->isMapped(name) ? 1.0f : floatNumber(name);
    return true;
}

std::vector<std::string> mappedDirectionParams(const ParamSet& params) {
    std::vector<std::string> out;
    for (const char* name : {"inclination", "roll", "strength"})
        if (params.isMapped(name)) out.push_back(name);
    return out;
}

std::array<std::string, 2> stageMappedParams(int32_t kind, const ParamSet& params) {
    switch (static_cast<StageKind>(kind)) {
        case StageKind::Length:
            return {"keep", "fraction"};
        case StageKind::Clump:
            return {"strength", "volumize"};
        case StageKind::Noise:
            return {"amplitude", "fraction"};
        case StageKind::Curl:
            return {"radius", ""};
        case StageKind::Width:
            return {"width", ""};
        case StageKind::Part:
        case StageKind::Gravity:
        case StageKind::Wind:
        case StageKind::SelfCollide:
        case StageKind::Static:
        case StageKind::Smooth:
        case StageKind::BlendNeighbors:
        case StageKind::Tangle:
        case StageKind::Jiggle:
            return {"strength", ""};
        case StageKind::Flyaway:
            return {"stray", "fraction"};
        case StageKind::Blend:
            return {"mix", ""};
        case StageKind::Bend:
            return {"angle", ""};
        case StageKind::Direction: {
            const std::vector<std::string> m = mappedDirectionParams(params);
            return {m.size() > 0 ? m[0] : std::string(), m.size() > 1 ? m[1] : std::string()};
        }
        case StageKind::Transform:
            return {"scale", ""};
        case StageKind::Displace:
            return {"distance", ""};
        case StageKind::Twist:
            return {"turns", ""};
        case StageKind::Flow:
            return {"lift", ""};
        default:
            return {"", ""};
    }
}

bool mapsPerPoint(int32_t kind, int slot) {
    if (slot != 0) return false;
    switch (static_cast<StageKind>(kind)) {
        case StageKind::Clump:
        case StageKind::Noise:
        case StageKind::Curl:
        case StageKind::Width:
        case StageKind::Blend:
        case StageKind::Displace:
            return true;
        default:
            return false;
    }
}

void readClumpParams(const StageParamReader& r, Stage& stage) {
    const ParamSet& p = *r.params;
    stage.setFloat(2, r.floatNumber("flatness"));
    stage.setFloat(3, r.floatNumber("lockRadius"));
    stage.setFloat(4, r.floatNumber("repelRadius"));
    stage.setInt(5, p.getText("pastTip", "") == "extend" ? 1 : 0);
    const std::string along = p.getText("flatAlong", "");
    stage.setInt(6, along == "random" ? 1 : (along == "direction" ? 2 : 0));
    stage.setFloat(8, r.floatNumber("strengthRandom"));
    stage.setFloat(9, r.floatNumber("lockRadiusRandom"));
    stage.setFloat(10, r.floatNumber("copyAmount"));
    putVec(stage, 12, p.getVec3("flatDirection", Vec3f(0.0f, 0.0f, 0.0f)));
    stage.tabulateRamp = 1;
    stage.useRamp2 = 1;
}

namespace {

bool fillStageParamsChecked(int32_t kind, const StageParamReader& r, Stage& stage, std::string& reason) {
    const ParamSet& p = *r.params;
    const std::string& name = r.nodeName;
    auto scaled = [&](int k, const char* param) {
        float value = 0.0f;
        if (!r.scale(param, value, reason)) return false;
        stage.setFloat(k, value);
        return true;
    };
    auto num = [&](const char* param) { return r.floatNumber(param); };
    auto refuse = [&](const char* text) {
        reason = name + text;
        return false;
    };
    if (static_cast<uint32_t>(kind) > static_cast<uint32_t>(kLastParamKind)) return refuse(": not a stage read here");

    switch (static_cast<StageKind>(kind)) {
        case StageKind::Interpolate: {
            const std::string take = p.getText("take", "");
            if (take != "shape" && !r.takesLength) return refuse(" takes the guides' length alone: the CPU's");
            if (p.getBool("fillTubes", false) && !r.fillsTubes)
                return refuse(" fills the guides' tubes (fillTubes): the CPU's");
            stage.setFloat(0, num("limitDistance"));
            stage.setInt(4, r.maxGuideRows);
            stage.setInt(5, p.getBool("preserveLength", false) ? 1 : 0);
            stage.setInt(13, take == "length" ? 1 : 0);
            stage.setFloat(10, p.getText("blend", "") == "directions" ? 1.0f : 0.0f);
            stage.setFloat(11, 1.0f);
            stage.ramp = r.ramp("falloff");
            return true;
        }
        case StageKind::Length:
            if (!scaled(0, "keep") || !scaled(1, "fraction")) return false;
            stage.setFloat(2, 0.0f);
            stage.setFloat(3, clampFloat(num("randomness"), 0.0f, 1.0f));
            return true;
        case StageKind::Clump:
            if (!scaled(0, "strength") || !scaled(1, "volumize")) return false;
            readClumpParams(r, stage);
            stage.setFloat(11, p.has("strandStrengthRandom") ? p.getFloat("strandStrengthRandom", 0.0) : 0.0f);
            stage.ramp = r.ramp("profile");
            stage.ramp2 = r.ramp("volumizeProfile");
            return true;
        case StageKind::Noise: {
            if (!scaled(0, "amplitude") || !scaled(2, "fraction")) return false;
            stage.setFloat(1, num("frequency"));
            // Octaves past the seeds' eight, or none (no weight to normalise
            // by), would read garbage; NaN takes one.
            const double octaves = std::floor(r.number("octaves"));
            const int32_t count =
                std::isnan(octaves) ? 1 : (octaves < 1.0 ? 1 : (octaves > 8.0 ? 8 : static_cast<int32_t>(octaves)));
            stage.setInt(4, count);
            stage.setInt(5, p.getText("space", "") == "world" ? 1 : 0);
            stage.setInt(6, p.getText("mode", "") == "kinky" ? 1 : 0);
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::Curl: {
            const std::string shape = p.getText("shape", "");
            stage.setInt(6, p.getText("coherence", "") == "clump" ? 1 : 0);
            if (shape == "coil") {
                stage.setFloat(0, num("coilWidths"));
            } else if (!scaled(0, "radius")) {
                return false;
            }
            // An infinite frequency is capped by maxSegments, as the CPU's.
            stage.setFloat(1, detail::floatOrInfinity(r.number("frequency")));
            stage.setFloat(2, num("randomness"));
            stage.setFloat(3, num("phase"));
            stage.setInt(4, shape == "wave" ? 1 : (shape == "zigzag" ? 2 : (shape == "coil" ? 3 : 0)));
            stage.setFloat(5, num("phaseRandom"));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            stage.setFloat(8, clampFloat(num("spacingRandom"), 0.0f, 1.0f));
            stage.ramp2 = r.ramp("frequencyProfile");
            bool varies = false;
            for (const auto& key : stage.ramp2.keys) varies = varies || !(key.second == 1.0f);
            stage.setInt(12, varies ? 1 : 0);
            stage.useRamp2 = varies ? 1 : 0;
            const Vec3f w = r.vector("weightDirection");
            const float len = length3(w);
            if (len > 0.0f) {
                putVec(stage, 13, normalized(w, len));
                stage.setFloat(9, paramFloat("weight", std::max(r.number("weight"), 0.0) / 10.0));
            }
            return true;
        }
        case StageKind::Width:
            if (!scaled(0, "width")) return false;
            stage.setFloat(1, num("randomness"));
            stage.ramp = r.ramp("profile");
            return true;
        case StageKind::Part:
            if (!scaled(0, "strength")) return false;
            stage.setFloat(1, num("width"));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        case StageKind::Gravity: {
            Vec3f direction(0.0f, 0.0f, 0.0f);
            bool constant = false;
            try {
                VectorField f(p, "direction", nullptr);
                direction = f.value;
                constant = !f.isExpression;
            } catch (const std::exception&) {
                constant = false;
            }
            if (r.directionsPerStrand)
                direction = Vec3f(0.0f, 0.0f, 0.0f);
            else if (!constant)
                return refuse(" takes its direction per strand (the CPU's)");
            if (!scaled(0, "strength")) return false;
            stage.setFloat(1, num("stiffness"));
            const float len = length3(direction);
            if (len >= 1e-6f) putVec(stage, 8, normalized(direction, len));
            stage.ramp = r.ramp("stiffnessProfile");
            return true;
        }
        case StageKind::Flyaway:
            if (!scaled(0, "stray") || !scaled(1, "fraction")) return false;
            stage.setFloat(2, num("frequency"));
            stage.setFloat(3, num("start"));
            stage.setFloat(8, num("standOut"));
            stage.setFloat(9, num("lengthen"));
            stage.setInt(4, 1);
            return true;
        case StageKind::Collide: {
            // Only "exact" asks the mesh; every other text is the field method.
            if (p.getText("method", "") == "exact" && !r.exactMesh)
                return refuse(" asks the mesh at every point (method exact: the CPU's)");
            const float offset = num("offset");
            const float maxDepth = p.getFloat("maxDepth", 0.0);
            stage.setFloat(0, offset);
            stage.setFloat(1, maxDepth);
            stage.setFloat(2, std::max(offset, maxDepth) * 1.001f + 1e-6f);
            stage.setInt(4, p.getInt32("iterations", 0));
            stage.setFloat(9, p.getFloat("softness", 0.0));
            return true;
        }
        case StageKind::Wind: {
            if (!scaled(0, "strength")) return false;
            const float frequency = num("frequency");
            const double speed = r.number("speed");
            stage.setFloat(1, num("gust"));
            stage.setFloat(2, frequency);
            stage.setFloat(3, num("turbulence"));
            const Vec3f d = p.getVec3("direction", Vec3f(0.0f, 0.0f, 0.0f));
            const float len = length3(d);
            const Vec3f n = len >= 1e-6f ? normalized(d, len) : Vec3f(0.0f, 0.0f, 0.0f);
            const double loopEnd = static_cast<double>(p.getInt("loopEnd", 0));
            const double loopStart = static_cast<double>(p.getInt("loopStart", 0));
            const bool loop = p.getBool("loop", false);
            const WindTiming t = windTiming(n, frequency, speed, r.time, r.framesPerSecond, loop, loopStart, loopEnd);
            if (len >= 1e-6f) {
                putVec(stage, 8, n);
                if (t.looping) {
                    stage.setFloat(4, t.loopAngle);
                    stage.setFloat(5, t.loopRate);
                    stage.setInt(7, 1);
                    putVec(stage, 12, t.loopAxisA);
                    stage.setFloat(15, t.loopRadius);
                } else {
                    putVec(stage, 4, t.noiseOffset);
                }
            }
            stage.setFloat(11, t.flutterPhase);
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::Blend:
            if (!scaled(0, "mix")) return false;
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            stage.setInt(4, p.getBool("keepLength", false) ? 1 : 0);
            return true;
        case StageKind::SelfCollide: {
            if (!scaled(0, "strength")) return false;
            double packing = r.number("packing");
            if (!(packing >= 0.001)) packing = packing < 0.001 ? 0.001 : packing;
            stage.setFloat(1, static_cast<float>(packing));
            stage.setDouble(16, packing);
            stage.setUint64(12, static_cast<uint64_t>(std::ceil(packing * 4294967296.0)));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::Static: {
            if (!scaled(0, "strength")) return false;
            const double randomness = r.number("randomness");
            stage.setFloat(1, static_cast<float>(randomness < 0.0 ? 0.0 : (randomness > 1.0 ? 1.0 : randomness)));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::Bend:
        case StageKind::Direction:
        case StageKind::Displace: {
            Vec3f direction(0.0f, 0.0f, 0.0f);
            const bool rule = static_cast<StageKind>(kind) == StageKind::Direction || !r.directionsPerStrand;
            if (rule && !r.field("direction", direction)) return refuse(" takes its direction per strand (the CPU's)");
            if (static_cast<StageKind>(kind) == StageKind::Bend) {
                if (!scaled(0, "angle")) return false;
                stage.setFloat(1, num("start"));
                stage.setFloat(2, num("end"));
                stage.setFloat(3, num("randomness"));
                const std::string along = p.getText("along", "");
                stage.setInt(4, along == "normal" ? 0 : (along == "direction" ? 2 : 1));
                putVec(stage, 8, direction);
                return true;
            }
            if (static_cast<StageKind>(kind) == StageKind::Direction) {
                if (r.directionsPerStrand) {
                    stage.setInt(5, 3);
                    stage.setInt(6, 3);
                    stage.setInt(7, 3);
                } else {
                    const std::vector<std::string> m = mappedDirectionParams(p);
                    if (m.size() == 3) return refuse(" maps its inclination, roll and strength all three (the CPU's)");
                    const char* names[3] = {"inclination", "roll", "strength"};
                    for (int k = 0; k < 3; ++k) {
                        if (!scaled(k, names[k])) return false;
                        int32_t position = 2;
                        for (std::size_t i = 0; i < m.size(); ++i)
                            if (m[i] == names[k]) position = static_cast<int32_t>(i);
                        stage.setInt(5 + k, position);
                    }
                }
                stage.setFloat(3, num("inclinationRandom"));
                putVec(stage, 8, direction);
                stage.setFloat(11, num("rollRandom"));
                stage.setInt(4, p.getText("along", "") == "tangent" ? 1 : 0);
                return true;
            }
            if (!scaled(0, "distance")) return false;
            stage.setInt(4, p.getText("along", "") == "direction" ? 0 : 1);
            const float len = length3(direction);
            putVec(stage, 8, len > 1e-6f ? normalized(direction, len) : Vec3f(0.0f, 0.0f, 0.0f));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::Transform: {
            if (!scaled(0, "scale")) return false;
            const float scaleRandom = num("scaleRandom");
            stage.setFloat(1, scaleRandom);
            stage.setInt(4, p.getText("space", "") == "world" ? 1 : 0);
            const Vec3f translateRandom = r.vector("translateRandom");
            const Vec3f rotateRandom = r.vector("rotateRandom");
            const Vec3f translate = r.vector("translate");
            const Vec3f rotate = r.vector("rotate");
            auto nonZero = [](const Vec3f& v) {
                return differsFromZero(v.x) || differsFromZero(v.y) || differsFromZero(v.z);
            };
            stage.setInt(6, nonZero(translateRandom) ? 1 : 0);
            stage.setInt(7, nonZero(rotateRandom) ? 1 : 0);
            const bool identity = !nonZero(translate) && !nonZero(rotate) && stage.intWord(6) == 0 &&
                                  stage.intWord(7) == 0 && scaleRandom <= 0.0f && !p.isMapped("scale") &&
                                  stage.floatWord(0) == 1.0f;
            stage.setInt(5, identity ? 1 : 0);
            putVec(stage, 8, translate);
            putVec(stage, 16, rotate);
            putVec(stage, 20, r.vector("pivot"));
            putVec(stage, 24, translateRandom);
            putVec(stage, 28, rotateRandom);
            return true;
        }
        case StageKind::Twist:
            if (!scaled(0, "turns")) return false;
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        case StageKind::Smooth: {
            if (!scaled(0, "strength")) return false;
            const float s = clampFloat(num("scale"), 0.0f, 1.0f);
            stage.setFloat(1, s);
            const float window = std::ceil(4.0f / std::max(s, 0.001f));
            stage.setInt(4, static_cast<int32_t>(clampFloat(window, 8.0f, 128.0f)));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::RestoreLength: {
            const std::string mode = p.getText("mode", "");
            stage.setInt(4, mode == "scale" ? 1 : (mode == "even" ? 2 : 0));
            return true;
        }
        case StageKind::BlendNeighbors:
            if (!scaled(0, "strength")) return false;
            stage.setInt(4, p.getBool("preserveLength", false) ? 1 : 0);
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        case StageKind::Tangle:
            if (!scaled(0, "strength")) return false;
            stage.setFloat(1, num("start"));
            stage.setFloat(2, num("span"));
            stage.setFloat(3, num("reach"));
            return true;
        case StageKind::Flow:
            if (!scaled(0, "lift")) return false;
            stage.setFloat(1, num("bend"));
            stage.setFloat(2, num("rollRandom") * 0.017453292f);
            return true;
        case StageKind::Jiggle: {
            if (!scaled(0, "strength")) return false;
            const double f = r.number("frequency");
            const double d = r.number("damping");
            stage.setFloat(1, paramFloat("frequency", f));
            stage.setFloat(2, paramFloat("damping", d));
            stage.setDouble(16, f);
            stage.setDouble(18, d);
            stage.setInt(4, p.getInt32("history", 0));
            stage.ramp = r.ramp("profile");
            stage.tabulateRamp = 1;
            return true;
        }
        case StageKind::MeshCut:
            stage.setFloat(0, num("offset"));
            stage.setInt(4, p.getText("keep", "") == "inside" ? 1 : 0);
            return true;
        default:
            return refuse(": not a stage read here");
    }
}

}  // namespace

// For the planner: a stage it cannot fill is the CPU's.
bool fillStageParams(int32_t kind, const StageParamReader& r, Stage& stage, std::string& reason) {
    try {
        return fillStageParamsChecked(kind, r, stage, reason);
    } catch (const ParamNumberError& error) {
        reason = (r.nodeName.empty() ? std::string() : r.nodeName + " ") + "param '" + error.param() +
                 "': " + error.problem();
        return false;
    }
}

void fillMappedValues(ScalarField& field, const StrandSet& strands, bool perPoint, MappedValues& slot) {
    field.prepare(strands);
    slot.readsStrands = field.readsStrands() ? 1 : 0;
    const std::size_t n = strands.strandCount();
    const std::size_t grain = n > 1024 ? 1024 : n + 1;
    if (perPoint && field.variesAlongStrand()) {
        slot.mode = 2;
        slot.values.assign(strands.pointCount(), 0.0f);
        parallelRange(
            0, n,
            [&](std::size_t s) {
                const std::size_t begin = strands.strandBegin(s);
                const std::size_t count = strands.strandPointCount(s);
                for (std::size_t j = 0; j < count; ++j) slot.values[begin + j] = field.atPoint(strands, s, j);
            },
            grain);
        return;
    }
    slot.mode = 1;
    slot.values.assign(n, 0.0f);
    parallelRange(
        0, n, [&](std::size_t s) { slot.values[s] = field.at(strands, s); }, grain);
}

void fillMappedValuesFor(ScalarField& field, const StrandSet& strands, const std::vector<uint32_t>& list, bool perPoint,
                         MappedValues& slot) {
    field.prepare(strands);
    slot.readsStrands = field.readsStrands() ? 1 : 0;
    const std::size_t k = list.size();
    if (perPoint && field.variesAlongStrand()) {
        slot.mode = 2;
        slot.values.assign(strands.pointCount(), 0.0f);
        parallelRange(
            0, k,
            [&](std::size_t i) {
                const std::size_t s = list[i];
                if (s >= strands.strandCount()) return;
                const std::size_t begin = strands.strandBegin(s);
                const std::size_t count = strands.strandPointCount(s);
                for (std::size_t j = 0; j < count; ++j) slot.values[begin + j] = field.atPoint(strands, s, j);
            },
            64);
        return;
    }
    slot.mode = 1;
    slot.values.assign(k, 0.0f);
    parallelRange(
        0, k,
        [&](std::size_t i) {
            if (list[i] < strands.strandCount()) slot.values[i] = field.at(strands, list[i]);
        },
        256);
}

StagePlan planStage(StageKind kind, const StageParamReader& reader, const std::shared_ptr<const StrandSet>& strands,
                    const ScalpMesh* scalp, StageInputs inputs, const std::vector<uint32_t>* strandList) {
    const ParamSet& params = *reader.params;
    StagePlan plan;
    plan.stages.emplace_back();
    Stage& stage = plan.stages.back();
    stage.kind = kind;
    if (params.has("seed")) stage.seed = params.getInt("seed", 0);
    std::string reason;
    // A number a float cannot hold leaves as ParamNumberError, for the graph
    // to say with the node's name.
    if (!fillStageParamsChecked(static_cast<int32_t>(kind), reader, stage, reason))
        throw GraphError(std::string(stageKindName(kind)) + ": " + reason);
    if (strandList && kind == StageKind::Curl && stage.constants[6] != 0)
        throw GraphError("curl: by clump it reads its clumps' other strands (in full)");
    // The Interpolate kernel walks n points per guide row.
    if (kind == StageKind::Interpolate && inputs.interpolate && inputs.interpolate->guideRows)
        stage.setInt(4, static_cast<int32_t>(inputs.interpolate->guideRows->n));
    plan.mappedValues.resize(1);
    plan.inputs.push_back(std::move(inputs));
    const std::array<std::string, 2> names = stageMappedParams(static_cast<int32_t>(kind), params);
    StageMappedValues& mapped = plan.mappedValues[0];
    bool coil = false;
    if (kind == StageKind::Curl && params.getText("shape", "") == "coil") {
        coil = true;
        MappedValues& slot = mapped.slots[0];
        slot.mode = 2;
        const StrandSet& set = *strands;
        if (set.widths().size() == set.pointCount())
            slot.values = set.widths();
        else
            slot.values.assign(set.pointCount(), 1.0f);
        slot.flags[0] = 1;
        slot.flags[2] = 1;
        slot.readsStrands = 0;
    }
    for (int i = 0; i < 2; ++i) {
        if (names[i].empty() || !params.isMapped(names[i])) continue;
        if (i == 0 && coil) continue;
        if (kind == StageKind::Direction && reader.directionsPerStrand) continue;
        ScalarField field(params, names[i], scalp, nullptr);
        const bool perPoint = mapsPerPoint(static_cast<int32_t>(kind), i);
        if (strandList)
            fillMappedValuesFor(field, *strands, *strandList, perPoint, mapped.slots[i]);
        else
            fillMappedValues(field, *strands, perPoint, mapped.slots[i]);
    }
    return plan;
}

}  // namespace gpu
}  // namespace quorvane
