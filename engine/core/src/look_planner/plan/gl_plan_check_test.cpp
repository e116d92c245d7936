// Grooms run through the plan check on the OpenGL engine against the CPU
// evaluation: the shapers that take the scalp's U direction, the stages that
// read the neighbours, partners or reference their node kept, a MeshCut by
// the mesh at its second input, a Twist about clumps, a Collide against a
// collider's field, a Jiggle over the scalp's past frames, a Part along a
// drawn line, a Clump over strands past its centres' tips, Flow over fields
// of few and many pins, and Static with a point far from the rest. Each
// either agrees within 1e-5 of the groom's diagonal or is left to the CPU
// with its reason.

#ifdef QUORVANE_WITH_LOOK_GL

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "look_gl/gl_test_support.h"
#include "plan_check_groom.h"
#include "quorvane/session/flow.h"
#include "quorvane/session/part_lines.h"
#include "quorvane/session/parts.h"
#include "quorvane/look/look_gl.h"
#include "quorvane/look/look_plan_check.h"
#include "quorvane/scalp/scalp_mesh.h"
#include "quorvane/foundation/strand_set.h"

namespace quorvane {
namespace {

using plannertest::Groom;

// Pins on a grid over the square, swirling about its centre, so that the
// scalp's corner vectors cancel inside it and the kernel asks the pins.
std::shared_ptr<const FlowField> swirl(const ScalpMesh& scalp, int pins) {
    FlowSet set;
    const int side = static_cast<int>(std::ceil(std::sqrt(double(pins))));
    for (int k = 0; k < pins; ++k) {
        const float x = 10.0f * (float(k % side) + 0.5f) / float(side);
        const float y = 10.0f * (float(k / side) + 0.5f) / float(side);
        const SurfacePoint at = scalp.closestPoint(Vec3f(x, y, 0.0f), 1.0f);
        set.pins.push_back(makeFlowPin(scalp, at, Vec3f(4.9f - y, x - 5.2f, 0.0f)));
    }
    return std::make_shared<const FlowField>(set, scalp);
}

double diagonalOf(const StrandSet& strands) {
    const StrandSet::Extent e = strands.extent();
    return (e.max - e.min).length();
}

class GlPlanCheckTest : public gl::test::GlTest {};

TEST_F(GlPlanCheckTest, ShapersFlowAndStaticPreviewAsTheCpuEvaluatesOrAreTheCpus) {
    struct Case {
        const char* name;
        std::function<uint32_t(Groom&)> build;
        std::string refusal;  // empty: the GPU runs it and agrees
    };
    const auto shaper = [](const char* type, std::map<std::string, ParamValue> params) {
        return [type, params](Groom& g) { return g.after(g.hair("hair", 0.05f), type, "shaper", params); };
    };
    const auto flow = [](int pins, int points) {
        return [pins, points](Groom& g) {
            g.flow = swirl(*g.scalp, pins);
            return g.after(g.hair("hair", 0.05f, points), "Flow", "flow", {{"rollRandom", ParamValue{0.0}}});
        };
    };
    // Ten times the strands, steeper and turned: the field's sixth nearest
    // pin changes between points nearly as far from two pins, where a
    // rounding apart picks the other one.
    const auto denseFlow = [](int pins, int points) {
        return [pins, points](Groom& g) {
            g.flow = swirl(*g.scalp, pins);
            return g.after(g.hair("hair", 0.05f, points, 30.0), "Flow", "flow",
                           {{"lift", ParamValue{60.0}}, {"rollRandom", ParamValue{6.0}}});
        };
    };
    // One strand's tip 1,000 units off: its last segment is sampled over
    // as many of the grid's cells.
    const auto farStatic = [](double density) {
        return [density](Groom& g) {
            const uint32_t far = g.edited(g.hair("hair", 0.05f, 8, density), "far", [](StrandSet& s) {
                s.mutableStrandPoints(3)[7] += Vec3f(1000.0f, 0.0f, 0.0f);
            });
            return g.after(far, "Static", "static", {{"strength", ParamValue{1.0}}});
        };
    };
    // Every third strand twice as long as the rest, so that many strands
    // run past the tips of their centres.
    const auto pastTips = [](const char* pastTip) {
        return [pastTip](Groom& g) {
            const uint32_t uneven = g.edited(g.hair("hair", 0.05f, 8, 10.0), "uneven", [](StrandSet& s) {
                for (std::size_t k = 0; k < s.strandCount(); k += 3) {
                    Vec3f* points = s.mutableStrandPoints(k);
                    const Vec3f root = points[0];
                    for (std::size_t i = 1; i < s.strandPointCount(k); ++i)
                        points[i] = root + (points[i] - root) * 2.0f;
                }
            });
            return g.after(uneven, "Clump", "clump",
                           {{"strength", ParamValue{1.0}}, {"pastTip", ParamValue{std::string(pastTip)}}});
        };
    };
    // Strands made uneven by a Noise, then a stage that reads what its node
    // kept or its reference: the neighbours it blends, the partners it
    // sticks to, the lengths it restores.
    const auto afterNoise = [](const char* type, std::map<std::string, ParamValue> params, bool reference) {
        return [type, params, reference](Groom& g) {
            const uint32_t hair = g.hair("hair", 0.05f, 8, 10.0);
            const uint32_t noise = g.after(hair, "Noise", "noise", {{"amplitude", ParamValue{0.4}}});
            const uint32_t node = g.after(noise, type, "linked", params);
            if (reference) g.t.link(hair, node, 1);
            return node;
        };
    };
    // A stage of `type` after the hair with a plane over the square at
    // height 1.2, across the strands, at its input `input`.
    const auto throughPlane = [](const char* type, const char* name, int input) {
        return [type, name, input](Groom& g) {
            auto plane = std::make_shared<const ScalpMesh>(
                std::vector<Vec3f>{{-1, -1, 1.2f}, {11, -1, 1.2f}, {11, 11, 1.2f}, {-1, 11, 1.2f}},
                std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
            const uint32_t mesh = g.t.meshNode("plane", plane);
            const uint32_t stage = g.after(g.hair("hair", 0.05f, 8, 10.0), type, name);
            g.t.link(mesh, stage, input);
            return stage;
        };
    };
    // A MeshCut by the plane at its second input.
    const auto cutByPlane = throughPlane("MeshCut", "cut", 1);
    // A Twist about the clumps a Clump before it wrote.
    const auto twistAboutClumps = [](Groom& g) {
        const uint32_t clump =
            g.after(g.hair("hair", 0.05f, 8, 10.0), "Clump", "clump", {{"strength", ParamValue{0.5}}});
        return g.after(clump, "Twist", "twist", {{"turns", ParamValue{1.5}}});
    };
    // A Collide against a plane the strands pass through.
    const auto collideWithPlane = throughPlane("Collide", "collide", 2);
    // A Jiggle over a scalp that slid and turned over its last eight frames.
    const auto jiggleOnAMovingScalp = [](Groom& g) {
        std::vector<std::vector<Vec3f>> frames;
        for (int k = 1; k <= 8; ++k) {
            std::vector<Vec3f> p = g.scalp->points;
            const float turn = 0.03f * float(k);
            for (Vec3f& q : p)
                q = Vec3f(q.x * std::cos(turn) - q.y * std::sin(turn) - 0.1f * float(k),
                          q.x * std::sin(turn) + q.y * std::cos(turn), q.z);
            frames.push_back(std::move(p));
        }
        g.history = makeScalpHistory(1.0 / 24.0, std::move(frames), {});
        g.time = 10.0 / 24.0;
        return g.after(g.hair("hair", 0.05f, 8, 10.0), "Jiggle", "jiggle", {{"history", ParamValue{int64_t(6)}}});
    };
    // A Part along a line drawn across the middle of the square.
    const auto partDrawn = [](Groom& g) {
        PartSet set;
        set.parts.push_back(Part{"middle", {StrandRoot{0, 0.45f, 0.05f}, StrandRoot{1, 0.5f, 0.45f}}});
        g.parts = makePartLines(set, *g.scalp);
        return g.after(g.hair("hair", 0.05f, 8, 10.0), "Part", "part", {{"width", ParamValue{2.0}}});
    };
    const std::string loops = " past what the GPU's loops take (the CPU's)";
    const std::string flowPast = "flow: strands of more than ";
    const std::string arrows = " past what the GPU's loops take over its flow's arrows (the CPU's)";
    const Case cases[] = {
        {"direction along the tangent",
         shaper("Direction", {{"inclination", ParamValue{60.0}},
                              {"roll", ParamValue{30.0}},
                              {"along", ParamValue{std::string("tangent")}}}),
         ""},
        {"direction along the direction",
         shaper("Direction", {{"inclination", ParamValue{60.0}},
                              {"roll", ParamValue{30.0}},
                              {"along", ParamValue{std::string("direction")}}}),
         ""},
        {"bend along the tangent",
         shaper("Bend", {{"angle", ParamValue{50.0}},
                         {"along", ParamValue{std::string("tangent")}},
                         {"direction", ParamValue{Vec3f(0.3f, 1.0f, 0.0f)}}}),
         ""},
        {"bend along the direction",
         shaper("Bend", {{"angle", ParamValue{50.0}},
                         {"along", ParamValue{std::string("direction")}},
                         {"direction", ParamValue{Vec3f(0.3f, 1.0f, 0.0f)}}}),
         ""},
        {"blend neighbors", afterNoise("BlendNeighbors", {{"strength", ParamValue{0.8}}}, false), ""},
        {"tangle", afterNoise("Tangle", {{"fraction", ParamValue{1.0}}, {"radius", ParamValue{2.0}}}, false), ""},
        {"restore length from a reference", afterNoise("RestoreLength", {}, true), ""},
        {"restore length, even", afterNoise("RestoreLength", {{"mode", ParamValue{std::string("even")}}}, false), ""},
        {"mesh cut by a plane", cutByPlane, ""},
        {"twist about clumps", twistAboutClumps, ""},
        {"collide with a plane", collideWithPlane, ""},
        {"part along a drawn line", partDrawn, ""},
        {"jiggle on a moving scalp", jiggleOnAMovingScalp, ""},
        {"clump past its tips, extended", pastTips("extend"), ""},
        {"clump past its tips, gathered", pastTips("gather"), ""},
        {"flow, 9 pins", flow(9, 200), ""},
        {"flow, 100 pins", flow(100, 200), flowPast + "99 points are" + arrows},
        {"flow, 100 pins at its limit", flow(100, 99), ""},
        {"flow, 400 pins", flow(400, 200), flowPast + "35 points are" + arrows},
        {"flow, 400 pins at its limit", flow(400, 35), ""},
        {"flow, 400 pins at 34 points", flow(400, 34), ""},
        {"flow, 400 pins at 30 points", flow(400, 30), ""},
        {"flow, 400 pins at 35 points, dense and lifted", denseFlow(400, 35), ""},
        {"flow, 400 pins at 34 points, dense and lifted", denseFlow(400, 34), ""},
        {"flow, 400 pins at 30 points, dense and lifted", denseFlow(400, 30), ""},
        {"static with a far point over coarse cells", farStatic(3.0), ""},
        {"static with a far point over fine cells", farStatic(100.0),
         "static: a strand segment spans more than 1260 of its grid's cells," + loops},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Groom g;
        const uint32_t output = c.build(g);
        g.evaluate(output);
        LookPlanState state;
        auto gl = gpu::makeGLLookEngine();
        const PlanCheck check = checkPlan(state, g.session(), g.shown(), "", *gl);
        gl->resetRun();
        if (!c.refusal.empty()) {
            EXPECT_EQ(check.why, c.refusal);
            continue;
        }
        ASSERT_EQ(check.why, "");
        const auto cpu = g.shown()();
        const double diagonal = diagonalOf(*cpu);
        std::printf("[ %s ] %s: %llu points, max %.3g, mean %.3g of the diagonal %.4g\n", c.name, check.stages.c_str(),
                    static_cast<unsigned long long>(check.positions.count), check.positions.largest / diagonal,
                    check.positions.mean / diagonal, diagonal);
        EXPECT_EQ(check.positions.count, cpu->pointCount());
        EXPECT_LE(check.positions.largest, 1e-5 * diagonal);
    }
}

}  // namespace
}  // namespace quorvane

#endif
