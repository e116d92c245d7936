// Every param a kernel turns into an angle, far past a turn (degrees, turns
// or cycles as each param is given): the stage planned from its params runs
// on the OpenGL engine as on the CPU engine, finite and to rounding of the
// groom's size. A float sin or cos of such an angle alone gave points off by
// the strands' size, or NaN.

#include "gl_flow_fixture.h"
#include "gl_kernel_rig.h"

#include <quorvane/guides/guide.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_gl.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

namespace quorvane::gl::test {
namespace {

using Kind = gpu::StageKind;

constexpr double kFloatMax = std::numeric_limits<float>::max();

// The values each param is dragged to, of both signs, up to the largest
// float: there a param's product with a length or a turn leaves float range.
constexpr double kFarAngles[] = {1e6,    1e9,       1e12, 1e18,  1e25,    1e30,      1e38,
                                 3.4e38, kFloatMax, -1e7, -1e30, -3.4e38, -kFloatMax};

// One param of one stage: the others as `base` sets them; a vector param
// takes the value in every component, and so does `also`, a param the kernel
// adds to it or multiplies it by.
struct AngleParam {
    Kind kind;
    const char* param;
    bool vector;
    std::function<void(ParamSet&)> base;
    const char* also = nullptr;
};

// Noise in one mode and space, over four octaves.
std::function<void(ParamSet&)> noiseIn(const char* mode, const char* space) {
    return [=](ParamSet& p) {
        p.set("amplitude", 0.03);
        p.set("fraction", 1.0);
        p.set("octaves", 4.0);
        p.set("mode", std::string(mode));
        p.set("space", std::string(space));
    };
}

void none(ParamSet&) {}
void inclined(ParamSet& p) {
    p.set("strength", 0.7);
    p.set("inclination", 40.0);
}

// Clump's angles are whole turns times its draws in [0, 1), Gravity's and
// Jiggle's come out of atan2: no param of theirs reaches a sin or cos
// unbounded. Noise's and Flyaway's frequencies are no angles, but they scale
// a noise coordinate that meets the same float edges, so they are walked too,
// in every mode and space.
const std::vector<AngleParam>& angleParams() {
    static const std::vector<AngleParam> table = {
        {Kind::Bend, "angle", false, none},
        {Kind::Bend, "randomness", false, [](ParamSet& p) { p.set("angle", 35.0); }},
        {Kind::Direction, "inclination", false, [](ParamSet& p) { p.set("strength", 0.7); }},
        {Kind::Direction, "roll", false, inclined},
        {Kind::Direction, "inclinationRandom", false, inclined},
        {Kind::Direction, "rollRandom", false, inclined},
        {Kind::Direction, "inclination", false, [](ParamSet& p) { p.set("strength", 0.7); }, "inclinationRandom"},
        {Kind::Direction, "roll", false, inclined, "rollRandom"},
        {Kind::Transform, "rotate", true, [](ParamSet& p) { p.set("scale", 1.0); }},
        {Kind::Transform, "rotateRandom", true, [](ParamSet& p) { p.set("scale", 1.0); }},
        {Kind::Transform, "rotate", true, [](ParamSet& p) { p.set("scale", 1.0); }, "rotateRandom"},
        {Kind::Twist, "turns", false, none},
        {Kind::Curl, "frequency", false, [](ParamSet& p) { p.set("radius", 0.01); }},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("shape", std::string("wave"));
         }},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("shape", std::string("zigzag"));
         }},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("coilWidths", 2.0);
             p.set("shape", std::string("coil"));
         }},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("spacingRandom", 0.5);
         }},
        {Kind::Curl, "phase", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("frequency", 4.0);
         }},
        {Kind::Curl, "phaseRandom", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("frequency", 4.0);
         }},
        {Kind::Curl, "phase", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("frequency", 4.0);
         },
         "phaseRandom"},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("weight", 5.0);
             p.set("weightDirection", Vec3f(0.0f, -1.0f, 0.0f));
         }},
        {Kind::Curl, "frequency", false,
         [](ParamSet& p) {
             p.set("radius", 0.01);
             p.set("weight", 5.0);
             p.set("weightDirection", Vec3f(0.0f, -1.0f, 0.0f));
             p.set("spacingRandom", 0.5);
         }},
        {Kind::Flow, "lift", false, none},
        {Kind::Flow, "rollRandom", false, [](ParamSet& p) { p.set("lift", 20.0); }},
        {Kind::Flow, "bend", false, [](ParamSet& p) { p.set("lift", 20.0); }},
        {Kind::Flow, "lift", false, none, "bend"},
        {Kind::Wind, "frequency", false,
         [](ParamSet& p) {
             p.set("strength", 0.3);
             p.set("direction", Vec3f(1.0f, 0.2f, 0.0f));
             p.set("speed", 1.0);
         }},
        {Kind::Wind, "speed", false,
         [](ParamSet& p) {
             p.set("strength", 0.3);
             p.set("direction", Vec3f(1.0f, 0.2f, 0.0f));
             p.set("frequency", 0.5);
         }},
        {Kind::Wind, "speed", false,
         [](ParamSet& p) {
             p.set("strength", 0.3);
             p.set("direction", Vec3f(1.0f, 0.2f, 0.0f));
             p.set("frequency", 0.5);
             p.set("loop", true);
             p.set("loopStart", int64_t(1));
             p.set("loopEnd", int64_t(49));
         }},
        {Kind::Noise, "frequency", false,
         [](ParamSet& p) {
             p.set("amplitude", 0.03);
             p.set("fraction", 1.0);
         }},
        {Kind::Noise, "frequency", false,
         [](ParamSet& p) {
             p.set("amplitude", 0.03);
             p.set("fraction", 1.0);
             p.set("mode", std::string("kinky"));
         }},
        {Kind::Noise, "frequency", false, noiseIn("smooth", "strand")},
        {Kind::Noise, "frequency", false, noiseIn("kinky", "strand")},
        {Kind::Noise, "frequency", false, noiseIn("smooth", "world")},
        {Kind::Noise, "frequency", false, noiseIn("kinky", "world")},
        {Kind::Flyaway, "frequency", false,
         [](ParamSet& p) {
             p.set("stray", 0.05);
             p.set("fraction", 1.0);
         }},
    };
    return table;
}

std::string shortText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string named(const AngleParam& a) {
    std::string base;
    ParamSet p;
    a.base(p);
    for (const char* text : {"shape", "mode", "space"})
        if (p.has(text)) base += std::string(", ") + text + " " + p.getText(text, "");
    if (p.has("octaves")) base += ", " + shortText(p.getFloat("octaves", 0.0)) + " octaves";
    if (p.has("spacingRandom")) base += ", spaced at random";
    if (p.has("weight")) base += ", weighed";
    if (a.also) base += std::string(" with ") + a.also + " as much";
    if (p.has("loop")) base += ", looped";
    return std::string(gpu::stageKindName(a.kind)) + "." + a.param + base;
}

// Strands rooted on the domed scalp, and guides along some of them for
// Twist's axes.
struct AngleGroom {
    std::shared_ptr<const ScalpMesh> scalp = flowDome();
    std::shared_ptr<const StrandSet> strands = rootedStrands(*scalp, 120, false, 12);
    GuideSet guides;

    AngleGroom() {
        for (std::size_t s = 0; s < strands->strandCount(); s += 15) {
            Guide g;
            g.id = s + 1;
            const Vec3f* p = strands->strandPoints(s);
            g.points.assign(p, p + strands->strandPointCount(s));
            guides.guides.push_back(std::move(g));
        }
    }

    gpu::StageInputs inputsFor(Kind kind) const {
        gpu::StageInputs in;
        in.roots = gpu::rootInputs(*strands, scalp.get());
        if (kind == Kind::Flow) in.flow = inputsOf(*strands, *scalp, nullptr);
        if (kind == Kind::Twist) {
            std::string reason;
            in.twist = gpu::twistInputs(*strands, &guides, "", false, reason);
            EXPECT_TRUE(in.twist) << reason;
        }
        return in;
    }

    std::vector<Vec3f> run(gpu::LookEngine& engine, const gpu::StagePlan& plan) const {
        engine.uploadStrands(strands, scalp.get(), nullptr);
        engine.runPlan(plan, false, gpu::LookOutputs{});
        return engine.readPoints();
    }
};

std::size_t unfiniteIn(const std::vector<Vec3f>& points) {
    std::size_t count = 0;
    for (const Vec3f& p : points) count += !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    return count;
}

double diagonalOf(const std::vector<Vec3f>& points) {
    Vec3f lo(3e38f, 3e38f, 3e38f), hi(-3e38f, -3e38f, -3e38f);
    for (const Vec3f& p : points) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    return (hi - lo).length();
}

// Field programs: sin, cos and tan of a value, and of it in degrees.
std::vector<uint32_t> fieldProgram(float value, uint32_t function, bool degrees) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    std::vector<uint32_t> words = {0u, 0u, bits, 0u};
    if (degrees) words.insert(words.end(), {7u, 25u, 0u, 1u});
    words.insert(words.end(), {7u, function, 0u, 1u});
    return words;
}

using GlAngleParamsTest = GlTest;

TEST_F(GlAngleParamsTest, EveryAngleParamFarPastATurnAgreesWithTheCpu) {
    const AngleGroom groom;
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    for (const AngleParam& a : angleParams()) {
        const std::string what = named(a);
        std::size_t moved = 0;
        for (double value : kFarAngles) {
            SCOPED_TRACE(what + " at " + shortText(value));
            ParamSet params;
            a.base(params);
            for (const char* param : {a.param, a.also}) {
                if (!param) continue;
                if (a.vector)
                    params.set(param, Vec3f(float(value), float(value), float(value)));
                else
                    params.set(param, value);
            }
            gpu::StageParamReader reader(params, std::string());
            reader.time = 1.5;
            const gpu::StagePlan plan =
                gpu::planStage(a.kind, reader, groom.strands, groom.scalp.get(), groom.inputsFor(a.kind));
            const std::vector<Vec3f> expect = groom.run(*cpu, plan);
            const std::vector<Vec3f> got = groom.run(*gl, plan);
            gl->resetRun();
            ASSERT_EQ(got.size(), expect.size());
            EXPECT_EQ(unfiniteIn(expect), 0u) << "points the CPU left non-finite";
            EXPECT_EQ(unfiniteIn(got), 0u) << "points the GL engine left non-finite";
            const double diagonal = diagonalOf(expect);
            double worst = 0.0;
            for (std::size_t p = 0; p < got.size(); ++p) {
                const double gap = distanceOf(got[p], expect[p]);
                if (!(gap <= worst)) worst = gap;  // a NaN gap stays, to fail below
                moved += expect[p] != groom.strands->positions()[p];
            }
            EXPECT_LE(worst, 1e-5 * diagonal) << "GL off the CPU by " << worst / diagonal << " of the diagonal";
        }
        EXPECT_GT(moved, 0u) << what << " moved nothing at any value";
    }

    // The field programs a mapped param runs on the GPU take sin, cos and tan.
    StrandFixture fix;
    DualRig rig;
    rig.put(0, fix.offsets);
    rig.put(kRigIn, fix.points);
    rig.put(19, fix.pointStrands());
    rig.bindings.in4 = kRigAux0;
    for (uint32_t function : {0u, 1u, 2u})
        for (bool degrees : {false, true})
            for (double value : kFarAngles) {
                const std::vector<uint32_t> program = fieldProgram(float(value), function, degrees);
                rig.put(kRigAux0, program);
                rig.put(kRigOut, std::vector<float>(fix.strands(), -7.0f));
                rig.look = gpu::Look{};
                rig.look.gStrandCount = fix.strands();
                rig.look.gAux[1] = static_cast<uint32_t>(program.size() / 4);
                rig.look.gAux[2] = static_cast<uint32_t>(program.size());
                rig.look.gValue2[1] = 1.0f;  // the value as the program leaves it
                rig.run(gpu::kField, fix.strands(), 64);
                const std::string what = std::string("Field's ") +
                                         (function == 0   ? "sin"
                                          : function == 1 ? "cos"
                                                          : "tan") +
                                         " of " + shortText(value) + (degrees ? " degrees" : "");
                rig.expectClose(kRigOut, fix.strands(), 2e-5, 2e-6, what.c_str());
            }
}

}  // namespace
}  // namespace quorvane::gl::test
