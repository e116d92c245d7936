/*
 * Checks flow marks, the pins and sinks drawn on a scalp, from their making to their use and
 * storage. Marks hold a root on the surface plus a direction or an angle; a FlowField turns a
 * FlowSet and a scalp into directions that can be asked for at a point or a root. The later tests
 * write sets to JSON and read them back, and move them to another scalp, a refined mesh or its
 * cage. Flat grids keep the expected vectors simple enough to work out by hand.
 */
#include <quorvane/session/flow.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/scalp/transfer.h>

#include <gtest/gtest.h>

#include "session_test_meshes.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using session_testing::flatGrid;

// Runs fn and hands back the text of its std::invalid_argument. A call that returns normally gives
// "no error", so a missing throw fails the text comparison, and an exception of another type
// escapes and fails the test.
template <class Fn>
std::string invalidArgument(Fn&& fn) {
    try {
        fn();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

SurfacePoint pointAt(const ScalpMesh& scalp, const Vec3f& p) { return scalp.closestPoint(p); }

void expectNear(const Vec3f& a, const Vec3f& b, float tolerance) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The words are matched with their case: "Whorl" is refused although "whorl" is known, and the
// message quotes the word and lists the accepted ones.
TEST(FlowSinkAngle, KindsAndUnknownWords) {
    EXPECT_EQ(flowSinkAngle("whorl"), 70.0f);
    EXPECT_EQ(flowSinkAngle("whorlcw"), -70.0f);
    EXPECT_EQ(flowSinkAngle("converge"), 180.0f);
    EXPECT_EQ(flowSinkAngle("part"), 0.0f);
    EXPECT_EQ(invalidArgument([] { flowSinkAngle("Whorl"); }),
              "flow sink: unknown kind 'Whorl' (whorl, whorlcw, converge, part)");
}

TEST(MakeFlowPin, StoresAUnitTangentDirection) {
    const ScalpMesh grid = flatGrid(4);
    const SurfacePoint at = pointAt(grid, {0.1f, 0.2f, 0.0f});
    // The grid is flat, so the 5 along the normal drops out and (3, 4) is divided by its length 5,
    // which gives (0.6, 0.8).
    const FlowPin pin = makeFlowPin(grid, at, {3.0f, 4.0f, 5.0f});
    EXPECT_EQ(pin.local.z, 0.0f);
    EXPECT_NEAR(pin.local.length(), 1.0f, 1e-6f);
    EXPECT_EQ(pin.line, -1);
    EXPECT_EQ(pin.seq, 0);
    // pin.local is written in the tangent frame at the pin's root, so it is put back together from
    // tangent and bitangent before it is compared with a world vector.
    const TangentFrame f = tangentFrameAt(grid, pin.root);
    expectNear(f.tangent * pin.local.x + f.bitangent * pin.local.y, Vec3f(0.6f, 0.8f, 0.0f), 1e-6f);

    // A direction with only a normal part leaves nothing to normalise once it is laid into the
    // surface, so it is refused instead of stored as zero.
    EXPECT_EQ(invalidArgument([&] {
                  makeFlowPin(grid, at, {0.0f, 0.0f, 2.0f});
              }),
              "flow pin: the direction is along the surface normal");
    SurfacePoint off = at;
    off.root.face = -1;
    // This direction is also along the normal, so the message shows that the root is checked
    // before the direction.
    EXPECT_EQ(invalidArgument([&] {
                  makeFlowPin(grid, off, {0.0f, 0.0f, 2.0f});
              }),
              "flow pin: not a point on the scalp");
    // The triangle count is the first index past the last face, which tests the upper bound
    // exactly.
    off.root.face = static_cast<int32_t>(grid.triangles.size());
    EXPECT_EQ(invalidArgument([&] {
                  makeFlowPin(grid, off, {1.0f, 0.0f, 0.0f});
              }),
              "flow pin: not a point on the scalp");
}

TEST(FlowFieldBuild, InvalidMarksLeaveAnEmptyField) {
    const ScalpMesh grid = flatGrid(4);
    FlowSet flow;
    // This pin has a usable direction but names a face that the grid does not have.
    FlowPin off;
    off.root = {99, 0.0f, 0.0f};
    off.local = {1.0f, 0.0f, 0.0f};
    // Here the root is good but local keeps its default, so the pin has no direction to give.
    FlowPin vanishing;
    vanishing.root = {0, 0.2f, 0.2f};
    flow.pins = {off, vanishing};
    // A sink without a radius reaches nothing, even on a valid root.
    FlowSink flat;
    flat.root = {0, 0.2f, 0.2f};
    flat.radius = 0.0f;
    // Both root and radius stay at their defaults here.
    FlowSink nowhere;
    flow.sinks = {flat, nowhere};
    const FlowField field(flow, grid);
    EXPECT_TRUE(field.empty());
    EXPECT_TRUE(field.vertexDirections().empty());
    // An empty field answers with the zero vector and does not throw, for points and for roots
    // alike.
    EXPECT_EQ(field.directionAt({0.1f, 0.1f, 0.0f}, {0, 0, 1}), Vec3f());
    EXPECT_EQ(field.directionAtRoot(grid, {3, 0.2f, 0.2f}, {0, 0, 1}), Vec3f());
    // Both fields are empty, yet their hashes differ: the hash covers the marks as they were
    // given, not only those that survived the build.
    EXPECT_NE(field.contentHash(), FlowField(FlowSet(), grid).contentHash());
}

TEST(FlowFieldPins, OnePinSetsTheDirectionEverywhere) {
    const ScalpMesh grid = flatGrid(4);
    FlowSet flow;
    flow.pins.push_back(makeFlowPin(grid, pointAt(grid, {0.3f, 0.3f, 0.0f}), {1.0f, 1.0f, 0.0f}));
    const FlowField field(flow, grid);
    ASSERT_EQ(field.positions().size(), 1u);
    const float h = std::sqrt(0.5f);
    // The point lies far from the pin. A single pin has nothing to be blended with, so its
    // direction holds at full length over the whole grid.
    expectNear(field.directionAt({-0.8f, 0.5f, 0.0f}, {0, 0, 1}), Vec3f(h, h, 0.0f), 1e-6f);
    // The normal is five units long here; its length must not change the result.
    expectNear(field.directionAt({0.0f, 0.0f, 0.0f}, {0, 0, 5}), Vec3f(h, h, 0.0f), 1e-6f);
    // Laid into a tilted tangent plane; nothing where the pin is along the normal.
    expectNear(field.directionAt({0.0f, 0.0f, 0.0f}, {1, 0, 0}), Vec3f(0.0f, 1.0f, 0.0f), 1e-6f);
    EXPECT_EQ(field.directionAt({0.0f, 0.0f, 0.0f}, {h, h, 0.0f}), Vec3f());
    // The field keeps one direction for each scalp point, in the order of the points.
    ASSERT_EQ(field.vertexDirections().size(), grid.points.size());
    expectNear(field.directionAtRoot(grid, {5, 0.2f, 0.3f}, {0, 0, 1}), Vec3f(h, h, 0.0f), 1e-6f);
}

TEST(FlowFieldSinks, ConvergeWeightFallsFromTheCore) {
    const ScalpMesh grid = flatGrid(4);
    FlowSet flow;
    FlowSink sink;
    sink.root = grid.closestPoint({0.0f, 0.0f, 0.0f}).root;
    sink.angle = flowSinkAngle("converge");
    sink.radius = 0.5f;
    flow.sinks.push_back(sink);
    const FlowField field(flow, grid);
    ASSERT_EQ(field.sinkPositions().size(), 1u);
    // The centre is read back from the field, since the sink is stored as a face with u and v and
    // its position comes from the scalp.
    const Vec3f centre = field.sinkPositions()[0];
    const Vec3f up(0, 0, 1);
    // The point lies 0.1 from the centre of a sink of radius 0.5, a fraction of 0.2. That is
    // inside the core, which ends at 0.35 of the radius, so the weight is a full 1.
    const auto core = field.sinkDirection(0, centre + Vec3f(0.1f, 0.0f, 0.0f), up);
    EXPECT_FLOAT_EQ(core.second, 1.0f);
    // An angle of 180 turns the outward direction +x right round, so the flow points back at the
    // centre.
    expectNear(core.first, Vec3f(-1.0f, 0.0f, 0.0f), 1e-6f);
    expectNear(field.directionAt(centre + Vec3f(0.0f, 0.1f, 0.0f), up), Vec3f(0.0f, -1.0f, 0.0f), 1e-6f);

    const auto mid = field.sinkDirection(0, centre + Vec3f(0.0f, 0.35f, 0.0f), up);
    // The distance 0.35 is 0.7 of the radius. The falloff runs from 0.35 to 1, a width of 0.65, so
    // f = 1 - 0.35 / 0.65 = 0.4615, and the smoothstep of the next line gives about 0.4424.
    const float f = 1.0f - (0.7f - 0.35f) / 0.65f;
    EXPECT_NEAR(mid.second, (3.0f - 2.0f * f) * f * f, 1e-6f);
    EXPECT_NEAR(mid.second, 0.4424f, 1e-4f);
    expectNear(mid.first, Vec3f(0.0f, -1.0f, 0.0f), 1e-6f);

    // The weight reaches zero at the radius itself and stays there beyond it. The set has no pins
    // to fill in, so the direction is zero too.
    for (const float at : {0.5f, 0.7f}) {
        EXPECT_EQ(field.sinkDirection(0, centre + Vec3f(at, 0.0f, 0.0f), up).second, 0.0f);
        EXPECT_EQ(field.directionAt(centre + Vec3f(at, 0.0f, 0.0f), up), Vec3f());
    }
    // Whorls turn about the normal, counter-clockwise seen from outside.
    FlowSet whorl = flow;
    // With 90 degrees the outward +x becomes exactly +y, so the sense of turning can be read from
    // one component.
    whorl.sinks[0].angle = 90.0f;
    const FlowField turning(whorl, grid);
    expectNear(turning.directionAt(centre + Vec3f(0.1f, 0.0f, 0.0f), up), Vec3f(0.0f, 1.0f, 0.0f), 1e-6f);
}

TEST(FlowFieldCache, IsolatedPointsAndOtherScalps) {
    ScalpMesh grid = flatGrid(4);
    std::vector<Vec3f> points = grid.points;
    // No triangle uses this point, so there is no face to give it a normal.
    points.push_back({0.0f, 0.0f, 3.0f});
    const ScalpMesh withStray(points, grid.triangles);
    FlowSet flow;
    flow.pins.push_back(makeFlowPin(withStray, pointAt(withStray, {0.3f, 0.3f, 0.0f}), {0.0f, 1.0f, 1.0f}));
    flow.pins.push_back(makeFlowPin(withStray, pointAt(withStray, {-0.3f, 0.3f, 0.0f}), {1.0f, 0.0f, 0.0f}));
    const FlowField field(flow, withStray);
    ASSERT_EQ(field.vertexDirections().size(), points.size());
    // The stray point's cached direction must equal the one asked for with +y as the normal, which
    // is therefore what the field uses where no face meets a point.
    EXPECT_EQ(field.vertexDirections().back(), field.directionAt(points.back(), Vec3f(0.0f, 1.0f, 0.0f)));
    // On a scalp of another point count the cache is passed by.
    const StrandRoot root{6, 0.25f, 0.25f};
    // The plain grid has one point fewer than the scalp of the field, so the per-vertex directions
    // cannot be looked up by its indices. The answer has to match a direct evaluation at the
    // root's position, bit for bit.
    EXPECT_EQ(field.directionAtRoot(grid, root, {0, 0, 1}), field.directionAt(grid.positionAt(root), {0, 0, 1}));
}

TEST(FlowJson, ReadsDefaultsAndWritesCompactSortedText) {
    // Empty or blank text means no marks and is not an error. Version 5 is read as well, although
    // writing puts out version 1.
    for (const char* text : {"", " \t\r\n", "{}", "{\"version\": 5}"}) {
        EXPECT_TRUE(FlowSet::fromJson(text).empty()) << text;
    }
    EXPECT_EQ(FlowSet().toJson(), "{\"pins\":[],\"version\":1}");
    // Only the first three numbers of dir count, so the 7 is dropped. The pin leaves out line and
    // seq and the sink leaves out angle and radius, which brings in the defaults checked below.
    const FlowSet read = FlowSet::fromJson(
        "{\"pins\": [{\"face\": 3, \"u\": 0.5, \"v\": 0.25, \"dir\": [1, 0, 0, 7]}],"
        " \"sinks\": [{\"face\": 2, \"u\": 0.1, \"v\": 0.2}], \"version\": 5}");
    ASSERT_EQ(read.pins.size(), 1u);
    EXPECT_EQ(read.pins[0].line, -1);
    EXPECT_EQ(read.pins[0].seq, 0);
    EXPECT_EQ(read.pins[0].local, Vec3f(1.0f, 0.0f, 0.0f));
    ASSERT_EQ(read.sinks.size(), 1u);
    EXPECT_EQ(read.sinks[0].angle, 70.0f);
    EXPECT_EQ(read.sinks[0].radius, 1.0f);
    FlowSet pinOnly = read;
    pinOnly.sinks.clear();
    // With line at -1, neither line nor seq is written, and an empty sink list leaves out its key.
    // The pins key is written even when its list is empty.
    EXPECT_EQ(pinOnly.toJson(), "{\"pins\":[{\"dir\":[1.0,0.0,0.0],\"face\":3,\"u\":0.5,\"v\":0.25}],\"version\":1}");
    pinOnly.pins[0].line = 2;
    pinOnly.pins[0].seq = 1;
    EXPECT_EQ(
        pinOnly.toJson(),
        "{\"pins\":[{\"dir\":[1.0,0.0,0.0],\"face\":3,\"line\":2,\"seq\":1,\"u\":0.5,\"v\":0.25}],\"version\":1}");
    FlowSet sinkOnly = read;
    sinkOnly.pins.clear();
    // The prefix ends before u and v: 0.1 and 0.2 have no exact binary value, and their digits are
    // not fixed by this test.
    EXPECT_EQ(sinkOnly.toJson().substr(0, 43), "{\"pins\":[],\"sinks\":[{\"angle\":70.0,\"face\":2,");
}

TEST(FlowJson, RoundTripKeepsFloatsExactly) {
    FlowSet set;
    FlowPin a;
    // A third has no finite decimal form, so the text must carry enough digits for the same float
    // to come back.
    a.root = {4, 0.1f, 1.0f / 3.0f};
    // The tiny z shows that reading neither normalises local nor flattens it into the tangent
    // plane.
    a.local = {0.6f, -0.8f, 1e-7f};
    a.line = 3;
    a.seq = 9;
    FlowPin b = a;
    // A negative line is not written, and its seq goes with it, so this pin returns as line -1 and
    // seq 0, not as -5 and 4.
    b.line = -5;
    b.seq = 4;
    set.pins = {a, b};
    FlowSink s;
    s.root = {1, 0.7f, 0.05f};
    s.angle = -70.0f;
    s.radius = 0.123456789f;
    set.sinks = {s};
    const FlowSet back = FlowSet::fromJson(set.toJson());
    ASSERT_EQ(back.pins.size(), 2u);
    EXPECT_EQ(back.pins[0].root, a.root);
    EXPECT_EQ(back.pins[0].local, a.local);
    EXPECT_EQ(back.pins[0].line, 3);
    EXPECT_EQ(back.pins[0].seq, 9);
    EXPECT_EQ(back.pins[1].line, -1);
    EXPECT_EQ(back.pins[1].seq, 0);
    EXPECT_EQ(back.sinks[0].radius, s.radius);
    EXPECT_EQ(back.sinks[0].angle, s.angle);
    // One pass through the text settles the set; a second pass writes the same text again.
    EXPECT_EQ(back.toJson(), FlowSet::fromJson(back.toJson()).toJson());
    EXPECT_NE(set.contentHash(), back.contentHash());  // the negative line came back as -1
    // Once the second pin has the values that reading gave it, both sets hold the same floats and
    // their hashes must meet.
    b.line = -1;
    b.seq = 0;
    set.pins[1] = b;
    EXPECT_EQ(set.contentHash(), back.contentHash());
}

TEST(FlowJson, BrokenTextsFailWithThePrefix) {
    const char* texts[] = {
        "[]",
        "{",
        "{\"pins\": [{\"face\": 1, \"u\": 0, \"v\": 0, \"dir\": [1, 0]}]}",
        "{\"pins\": [{\"u\": 0, \"v\": 0, \"dir\": [1, 0, 0]}]}",
        "{\"pins\": [{\"face\": \"1\", \"u\": 0, \"v\": 0, \"dir\": [1, 0, 0]}]}",
        "{\"pins\": [{\"face\": 1e300, \"u\": 0, \"v\": 0, \"dir\": [1, 0, 0]}]}",
        "{\"pins\": [3]}",
        "{\"sinks\": [{\"face\": 1, \"u\": 0, \"v\": 0, \"radius\": \"big\"}]}",
        "{\"pins\": [{\"face\": 1, \"u\": 0, \"v\": 0, \"dir\": [1, 0, 0]}], \"sinks\": [{\"face\": 1}]}",
        "{} {}",
    };
    // The texts cover a wrong top-level type, a cut-off object, missing or mistyped members, a
    // face number beyond any int and content after the end. Each must arrive as
    // std::invalid_argument with the prefix at position 0. Text that is accepted gives "no error",
    // which has no prefix and fails as well.
    for (const char* text : texts) {
        const std::string message = invalidArgument([&] { FlowSet::fromJson(text); });
        EXPECT_EQ(message.rfind("flow: ", 0), 0u) << text << ": " << message;
    }
    // A missing member is named in the message, so that the broken mark can be found.
    EXPECT_NE(invalidArgument([] {
                  FlowSet::fromJson("{\"pins\": [{\"face\": 1, \"v\": 0, \"dir\": [1, 0, 0]}]}");
              }).find("'u'"),
              std::string::npos);
}

// Gives one pin that is part of a line, one pin on a face that does not exist and one sink. The
// bad pin is there to show the difference between the transfers: transferred() drops it,
// toRefined() keeps it.
FlowSet marksOn(const ScalpMesh& scalp) {
    FlowSet flow;
    flow.pins.push_back(makeFlowPin(scalp, pointAt(scalp, {0.3f, 0.3f, 0.0f}), {1.0f, 0.0f, 0.0f}));
    flow.pins.back().line = 4;
    flow.pins.back().seq = 2;
    FlowPin off;
    off.root = {999, 0.0f, 0.0f};
    off.local = {1.0f, 0.0f, 0.0f};
    flow.pins.push_back(off);
    FlowSink sink;
    sink.root = pointAt(scalp, {-0.2f, 0.1f, 0.0f}).root;
    sink.angle = -70.0f;
    sink.radius = 0.25f;
    flow.sinks.push_back(sink);
    return flow;
}

TEST(FlowTransfer, ClosestAndBoundsMoveMarks) {
    const ScalpMesh grid = flatGrid(4);
    const FlowSet flow = marksOn(grid);
    const FlowSet same = flow.transferred(grid, grid, ScalpFit::identity());
    // Two pins went in; the one without a valid face is left out of the result.
    ASSERT_EQ(same.pins.size(), 1u);
    EXPECT_EQ(same.pins[0].line, 4);
    EXPECT_EQ(same.pins[0].seq, 2);
    const TangentFrame f = tangentFrameAt(grid, same.pins[0].root);
    expectNear(f.tangent * same.pins[0].local.x + f.bitangent * same.pins[0].local.y, Vec3f(1, 0, 0), 1e-6f);
    ASSERT_EQ(same.sinks.size(), 1u);
    EXPECT_EQ(same.sinks[0].radius, 0.25f);
    EXPECT_EQ(same.sinks[0].angle, -70.0f);

    ScalpFit doubled;
    doubled.scale = 2.0f;
    std::vector<Vec3f> bigPoints = grid.points;
    for (Vec3f& p : bigPoints) p = p * 2.0f;
    const ScalpMesh big(bigPoints, grid.triangles);
    const FlowSet moved = flow.transferred(grid, big, doubled);
    ASSERT_EQ(moved.sinks.size(), 1u);
    // The radius is a length, so it grows with the fit, 0.25 * 2 = 0.5. The angle and the pins'
    // unit directions have no size to scale.
    EXPECT_EQ(moved.sinks[0].radius, 0.5f);
    expectNear(big.positionAt(moved.sinks[0].root), grid.positionAt(flow.sinks[0].root) * 2.0f, 1e-5f);

    // A mark cannot be placed on a mesh without faces, so the call throws and does not return an
    // empty set.
    const ScalpMesh noFaces({{0, 0, 0}}, {});
    EXPECT_EQ(invalidArgument([&] { flow.transferred(grid, noFaces, ScalpFit::identity()); }),
              "transfer: the new scalp has no faces");
}

TEST(FlowTransfer, CageAndRefinedCarryDirections) {
    const auto cage = session_testing::sharedFlatGrid(2);
    const auto plan = SubdivisionPlan::build(*cage, 1);
    const ScalpMesh refined = plan->apply(*cage);
    const FlowSet flow = marksOn(*cage);
    const FlowSet up = flow.toRefined(*plan, *cage, refined);
    // Both pins are kept here, so the index of a pin stays the same between cage and refined mesh.
    // The bad one gets face -1 and keeps its local direction.
    ASSERT_EQ(up.pins.size(), 2u);
    EXPECT_EQ(up.pins[1].local, flow.pins[1].local);
    EXPECT_EQ(up.pins[1].root.face, -1);
    EXPECT_EQ(up.pins[0].line, 4);
    const TangentFrame f = tangentFrameAt(refined, up.pins[0].root);
    // The normal part is added in too, so a direction that had tipped out of the surface would
    // show in the sum.
    expectNear(f.tangent * up.pins[0].local.x + f.bitangent * up.pins[0].local.y + f.normal * up.pins[0].local.z,
               Vec3f(1, 0, 0), 1e-5f);
    EXPECT_EQ(up.sinks[0].radius, 0.25f);
    EXPECT_EQ(up.sinks[0].angle, -70.0f);
    // The way back is compared by position and within a tolerance, as the root passes through
    // another set of triangles and is rounded on the way.
    const FlowSet down = up.toCage(*plan, refined, *cage);
    expectNear(cage->positionAt(down.pins[0].root), cage->positionAt(flow.pins[0].root), 1e-5f);
}

}  // namespace
}  // namespace quorvane
