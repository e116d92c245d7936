/*
 * Feeds small hand-built scenes to the functions that turn instances, flow fields, cards, scalp
 * maps, feather layers and strand meshes into drawable geometry, and checks counts and values
 * worked out by hand. Many tests then run DisplayBuilder and look at its item slots by fixed
 * number, at which items are shown, and at rebuilt_parts, which tells whether the last update
 * rebuilt a part. The inputs change step by step within a test and the builder keeps its state
 * between updates, so the order of the steps matters.
 */
#include "display_test_scene.h"

#include <quorvane/cards/card_mesh.h>
#include <quorvane/display/display.h>
#include <quorvane/cards/feather_layer.h>
#include <quorvane/session/flow.h>
#include <quorvane/cards/follow_carry.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>
#include <quorvane/session/part_lines.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// The triangles all repeat the same three points, so the triangle count can be made large without
// adding vertices to the prototype. The hash follows the count, which keeps prototypes of
// different size apart.
InstancePrototype trianglesPrototype(std::size_t triangles) {
    InstancePrototype p;
    p.points = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0)};
    p.normals = {Vec3f(0, 0, 1), Vec3f(0, 0, 1), Vec3f(0, 0, 1)};
    for (std::size_t t = 0; t < triangles; ++t) p.triangles.insert(p.triangles.end(), {0, 1, 2});
    p.hash = 1 + triangles;
    p.usable = true;
    return p;
}

std::vector<InstanceSet::Placed> placedOf(const std::vector<uint32_t>& prototypes) {
    std::vector<InstanceSet::Placed> out(prototypes.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Each instance sits at its own index along x, so a vertex's x tells which instance drew
        // it.
        out[i].prototype = prototypes[i];
        out[i].x = Vec3f(1, 0, 0);
        out[i].y = Vec3f(0, 1, 0);
        out[i].z = Vec3f(0, 0, 1);
        out[i].origin = Vec3f(static_cast<float>(i), 0, 0);
    }
    return out;
}

TEST(InstanceDisplay, DrawLimitsAndTheTriangleBudget) {
    const InstancePrototype big = trianglesPrototype(1000), bigger = trianglesPrototype(1500),
                            small = trianglesPrototype(1);
    {
        // 2000 instances of 1000 triangles fill the budget exactly: the
        // 2001st is a marker.
        DisplayGeometry markers, meshes;
        // 2000 times 1000 is a budget of two million triangles. The one instance left over becomes
        // a marker, which has 24 indices.
        instanceGeometry(markers, meshes, placedOf(std::vector<uint32_t>(2001, 0)), {&big});
        EXPECT_EQ(meshes.indices.size(), 3u * 2000u * 1000u);
        EXPECT_EQ(markers.indices.size(), 24u);
        EXPECT_TRUE(meshes.triangles);
        EXPECT_TRUE(meshes.surface);
    }
    {
        // Tested per instance: past a large one that does not fit, a small
        // one that does is still a mesh.
        std::vector<uint32_t> protos(1999, 0);
        protos.push_back(1);
        protos.push_back(2);
        DisplayGeometry markers, meshes;
        instanceGeometry(markers, meshes, placedOf(protos), {&big, &bigger, &small});
        EXPECT_EQ(meshes.indices.size(), 3u * (1999u * 1000u + 1u));
        EXPECT_EQ(markers.positions.size(), 3u * 6u);
        EXPECT_EQ(markers.positions[0], 1999.5f);  // the marker is the 2000th instance's
    }
    {
        DisplayGeometry markers, meshes;
        // Prototype index 7 is past the end of a list of one, so the instances are all markers,
        // and only the limit of 200000 drawn instances applies.
        instanceGeometry(markers, meshes, placedOf(std::vector<uint32_t>(200001, 7)), {&small});
        EXPECT_EQ(markers.positions.size(), 3u * 6u * 200000u);  // the 200001st is not drawn
        EXPECT_TRUE(meshes.indices.empty());
    }
}

TEST(InstanceDisplay, BadHostPrototypesAreMarkers) {
    InstancePrototype pastPoints = trianglesPrototype(1);
    // The prototype has points 0 to 2, so index 3 would read past them.
    pastPoints.triangles[2] = 3;
    // Two normals for three points would leave the last point without one.
    InstancePrototype fewNormals = trianglesPrototype(1);
    fewNormals.normals.pop_back();
    DisplayGeometry markers, meshes;
    instanceGeometry(markers, meshes, placedOf({0, 1, 2}), {&pastPoints, &fewNormals, nullptr});
    EXPECT_TRUE(meshes.indices.empty());
    EXPECT_EQ(markers.positions.size(), 3u * 18u);
    // A marker: a pyramid with its apex one y axis above the origin.
    EXPECT_EQ(markers.positions[6], 0.0f);
    EXPECT_EQ(markers.positions[7], 1.0f);
    for (uint32_t i : markers.indices) EXPECT_LT(i, 18u);

    InstancePrototype fine = trianglesPrototype(1);
    std::vector<InstanceSet::Placed> degenerate = placedOf({0});
    // A zero z axis flattens the instance, and its normals must still come out finite rather than
    // NaN.
    degenerate[0].z = Vec3f();
    DisplayGeometry m2, meshes2;
    instanceGeometry(m2, meshes2, degenerate, {&fine});
    ASSERT_EQ(meshes2.normals.size(), 9u);
    for (float v : meshes2.normals) EXPECT_TRUE(std::isfinite(v));
}

TEST(InstanceDisplay, TheBuilderHidesInstancesWithTheHair) {
    auto strands = test::standingStrands(3, 3);
    auto set = std::make_shared<InstanceSet>();
    set->prototypes = {"leaf"};
    for (uint64_t id : {100u, 101u, 102u}) {
        InstanceSet::Instance in;
        in.strand = id;
        set->instances.push_back(in);
    }
    strands->setInstances(set);
    std::map<std::string, InstancePrototype> prototypes{{"leaf", trianglesPrototype(2)}};
    DisplayInputs in = test::inputsFor(strands, test::gridScalp(2));
    in.prototypes = &prototypes;
    DisplayBuilder b;
    DisplaySettings s;
    b.update(in, s);
    // Slot 4 holds the markers, 5 the instanced meshes and 6 the scales. Three instances of two
    // triangles make 18 indices.
    EXPECT_EQ(b.items[5].geometry->indices.size(), 3u * 6u);
    EXPECT_FALSE(b.items[4].shown);
    EXPECT_FALSE(b.items[6].shown);
    in.prototypes = nullptr;  // the host's prototype is gone: markers
    b.update(in, s);
    EXPECT_TRUE(b.items[4].shown);
    EXPECT_FALSE(b.items[5].shown);
    s.instances = false;
    b.update(in, s);
    for (int i = 4; i <= 6; ++i) EXPECT_FALSE(b.items[static_cast<std::size_t>(i)].shown);
    // The result gives positions in the strand set, not ids: 100, 101 and 102 are strands 0, 1 and
    // 2.
    EXPECT_EQ(strandsWithInstances(*strands), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(InstanceDisplay, ScalesDrawOnlyAsScales) {
    auto strands = test::standingStrands(4, 4);
    auto set = std::make_shared<InstanceSet>();
    // This name selects the scale geometry although no host prototype is supplied. Another name
    // without a prototype, such as the one in the next test, ends up as a marker.
    set->prototypes = {"quorvane:scale"};
    for (uint64_t id : {100u, 101u, 102u, 103u}) {
        InstanceSet::Instance in;
        in.strand = id;
        in.onSkin = true;
        in.scale = 0.05f;
        set->instances.push_back(in);
    }
    strands->setInstances(set);
    DisplayBuilder b;
    b.update(test::inputsFor(strands, test::gridScalp(4)), DisplaySettings());
    EXPECT_FALSE(b.items[4].shown);
    EXPECT_FALSE(b.items[5].shown);
    ASSERT_TRUE(b.items[6].shown);
    const DisplayGeometry& g = *b.items[6].geometry;
    EXPECT_TRUE(g.shaded_mesh);
    EXPECT_EQ(g.bitangents, g.normals);
    EXPECT_EQ(g.uvs.size(), 2 * g.vertexCount());
}

TEST(InstanceDisplay, FollowingScalpCarriesTheInstancesStrands) {
    auto strands = test::standingStrands(3, 4);
    auto set = std::make_shared<InstanceSet>();
    set->prototypes = {"missing"};
    InstanceSet::Instance in;
    in.strand = 101;
    set->instances.push_back(in);
    strands->setInstances(set);
    // The third argument of gridScalp raises the grid, so the current pose sits 0.5 above the rest
    // pose.
    const auto rest = test::gridScalp(2), current = test::gridScalp(2, 1.0f, 0.5f);
    DisplayInputs inputs = test::inputsFor(strands, current);
    DisplayBuilder plain;
    plain.update(inputs, DisplaySettings());
    ASSERT_EQ(plain.items[4].vertex_count, 6u);
    // Index 10 is the y of vertex 3, the marker's origin, so it moves with the strand.
    const float restY = plain.items[4].geometry->positions[10];

    inputs.follow_carry = std::make_shared<const FollowCarry>(strands, rest, current);
    DisplayBuilder carried;
    carried.update(inputs, DisplaySettings());
    ASSERT_EQ(carried.items[4].vertex_count, 6u);
    EXPECT_NEAR(carried.items[4].geometry->positions[10], restY + 0.5f, 1e-4f);
    // A new current pose moves the key.
    inputs.follow_carry = std::make_shared<const FollowCarry>(strands, rest, test::gridScalp(2, 1.0f, 0.75f));
    // Only the carry changes here. The scalp in the inputs is still the one raised by 0.5, so the
    // shift of 0.75 has to come from the carry. Part 1 is the instances.
    carried.update(inputs, DisplaySettings());
    EXPECT_TRUE(carried.rebuilt_parts[1]);
    EXPECT_NEAR(carried.items[4].geometry->positions[10], restY + 0.75f, 1e-4f);
}

// A change record lets the instances keep their set key only when it says
// the points were kept: a host that holds the strands version across an
// evaluation that moved the strands still sees the instances follow them.
TEST(InstanceDisplay, TheSetKeyIsKeptOnlyForKeptPoints) {
    auto strands = test::standingStrands(3, 4);
    auto set = std::make_shared<InstanceSet>();
    set->prototypes = {"missing"};
    InstanceSet::Instance instance;
    instance.strand = 101;
    set->instances.push_back(instance);
    strands->setInstances(set);
    DisplayInputs in = test::inputsFor(strands, test::gridScalp(2));
    in.strands_serial = 1;
    DisplayBuilder b;
    b.update(in, DisplaySettings());
    ASSERT_EQ(b.items[4].vertex_count, 6u);
    const float x = b.items[4].geometry->positions[9];  // the marker's origin

    struct Case {
        bool pointsKept;
        float shift;
        bool rebuilt;
    };
    // Points reported as kept leave the geometry alone. Without that report it is rebuilt even
    // when the shift is 0, since the record decides and not the points.
    const Case cases[] = {{true, 0.0f, false}, {false, 0.5f, true}, {false, 0.0f, true}};
    uint64_t serial = 1;
    float at = x;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kept " << c.pointsKept << ", shift " << c.shift);
        auto next = std::make_shared<StrandSet>(*in.strands);
        for (Vec3f& p : next->mutablePositions()) p.x += c.shift;
        next->setInstances(set);
        auto changes = std::make_shared<StrandChanges>();
        changes->all = !c.pointsKept;
        changes->pointsKept = c.pointsKept;
        in.strands = next;
        // The record covers the step from the serial last seen to the next one, so changes_since
        // is taken before serial is raised: 1 and 2 in the first case.
        in.changes_since = serial;
        in.strands_serial = ++serial;
        in.changes = changes;
        b.update(in, DisplaySettings());
        EXPECT_EQ(b.rebuilt_parts[1], c.rebuilt);
        // The shifts add up because each copy starts from the previous strands: x, then x + 0.5,
        // then x + 0.5 again.
        at += c.shift;
        EXPECT_NEAR(b.items[4].geometry->positions[9], at, 1e-5f);
    }
}

TEST(FlowDisplay, PinRunsSinksAndFieldSampling) {
    const auto scalp = test::gridScalp(10);
    FlowSet set;
    for (int seq : {1, 2, 4, 5}) {
        FlowPin pin;
        pin.root = scalp->closestPoint(Vec3f(0.1f * static_cast<float>(seq), 0.0f, 0.5f)).root;
        pin.local = Vec3f(1, 0, 0);
        pin.line = 0;
        pin.seq = seq;
        set.pins.push_back(pin);
    }
    const FlowField field(set, *scalp);
    DisplayGeometry arrows, arrowsField;
    flowGeometry(field, *scalp, arrows, arrowsField);
    // Two curves: 3 points refined at 6 per span (13), an arrowhead of 3.
    EXPECT_EQ(arrows.positions.size(), 3u * 2u * (13u + 3u));
    // Two indices per segment: 12 segments along each curve and 2 for its head, 56 in all.
    EXPECT_EQ(arrows.indices.size(), 2u * 2u * (12u + 2u));

    // 11 x 11 = 121 vertices: every one sampled.
    EXPECT_EQ(arrowsField.positions.size() % (3u * 5u), 0u);
    EXPECT_LE(arrowsField.positions.size(), 3u * 5u * 121u);
    const auto big = test::gridScalp(54);  // 3025 vertices: every second
    DisplayGeometry a2, f2;
    const FlowField bigField(set, *big);
    flowGeometry(bigField, *big, a2, f2);
    // 3025 / 1500 gives a stride of 2, and every second one of 3025 vertices makes 1513 arrows at
    // most.
    EXPECT_LE(f2.positions.size(), 3u * 5u * 1513u);
    EXPECT_GT(f2.positions.size(), 3u * 5u * 1000u);

    DisplayBuilder b;
    DisplayInputs in;
    in.scalp = scalp;
    in.flow = std::make_shared<const FlowField>(set, *scalp);
    DisplaySettings s;
    b.update(in, s);
    // Slot 12 holds the flow curves and 13 the field arrows; the one setting hides both.
    EXPECT_TRUE(b.items[12].shown);
    EXPECT_TRUE(b.items[12].geometry->overlay);
    EXPECT_FLOAT_EQ(b.items[12].line_width, 2.5f);
    s.flow = false;
    b.update(in, s);
    EXPECT_FALSE(b.items[12].shown);
    EXPECT_FALSE(b.items[13].shown);
}

TEST(FlowDisplay, SinkCircleAndStreamlines) {
    const auto scalp = test::gridScalp(20);
    FlowSet set;
    FlowSink sink;
    sink.root = scalp->closestPoint(Vec3f(0.5f, 0.0f, 0.5f)).root;
    sink.angle = 0.0f;  // a part: straight out, so the walk stops past 0.85 R
    sink.radius = 0.2f;
    set.sinks.push_back(sink);
    const FlowField field(set, *scalp);
    ASSERT_EQ(field.sinkPositions().size(), 1u);
    DisplayGeometry arrows, unused;
    flowGeometry(field, *scalp, arrows, unused);
    // The circle: 49 points; then six streamlines with their heads.
    ASSERT_GE(arrows.positions.size(), 3u * (49u + 6u * (2u + 3u)));
    const Vec3f c = field.sinkPositions()[0];
    float farthest = 0.0f;
    for (std::size_t i = 49; i < arrows.positions.size() / 3; ++i) {
        // Heights are dropped, since the lift off the scalp would otherwise add to the distance
        // from the sink.
        const Vec3f p(arrows.positions[3 * i], 0.0f, arrows.positions[3 * i + 2]);
        farthest = std::max(farthest, (p - Vec3f(c.x, 0.0f, c.z)).length());
    }
    EXPECT_GT(farthest, 0.85f * 0.2f);
    // With a radius of 0.2 the walk has to pass 0.17, and it may overshoot by no more than 0.06 of
    // the radius, to 0.182.
    EXPECT_LT(farthest, (0.85f + 0.06f) * 0.2f + 1e-4f);
    for (std::size_t i = 0; i < 49; ++i)
        EXPECT_NEAR(arrows.positions[3 * i + 1], 0.002f * std::sqrt(2.0f), 1e-5f);  // draped and lifted
}

TEST(FlowDisplay, FieldSamplingStride) {
    // 2999 vertices sample all, 3000 every second: the stride is V / 1500.
    FlowSet set;
    FlowPin pin;
    pin.root.face = 0;
    pin.root.u = pin.root.v = 0.3f;
    pin.local = Vec3f(1, 0, 0);
    set.pins.push_back(pin);
    for (std::size_t vertices : {2999u, 3000u}) {
        std::vector<Vec3f> points;
        std::vector<ScalpMesh::Triangle> triangles;
        for (std::size_t i = 0; i < vertices; ++i)
            points.emplace_back(0.001f * static_cast<float>(i), 0.0f, static_cast<float>(i % 2) * 0.001f);
        // Neighbouring triangles share a point: 0 1 2, then 2 3 4. With 3000 vertices the last
        // triangle ends at 2998 and vertex 2999 belongs to none.
        for (int32_t i = 0; i + 2 < static_cast<int32_t>(vertices); i += 2) triangles.push_back({i, i + 1, i + 2});
        const ScalpMesh strip(points, triangles);
        const FlowField field(set, strip);
        DisplayGeometry a, f;
        flowGeometry(field, strip, a, f);
        // An arrow has 5 vertices of 3 floats each.
        const std::size_t arrows = f.positions.size() / 15;
        EXPECT_EQ(arrows, vertices == 2999u ? 2999u : 1500u) << vertices;
    }
}

TEST(CardDisplay, TintsTangentsAndWireframe) {
    auto mesh = std::make_shared<CardMesh>();
    // One card of three stations, two vertices across.
    mesh->positions = {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0), Vec3f(0, 2, 0), Vec3f(1, 2, 0)};
    mesh->normals.assign(6, Vec3f(0, 0, 1));
    mesh->u = {0, 1, 0, 1, 0, 1};
    mesh->v = {0, 0, 0.5f, 0.5f, 1, 1};
    // Corners run around each quad, so the far station comes in reverse: 0, 1, 3, 2.
    mesh->quads = {0, 1, 3, 2, 2, 3, 5, 4};
    CardMesh::Card card;
    card.firstVertex = 0;
    card.stations = 3;
    card.across = 1;
    mesh->cards.push_back(card);
    DisplayGeometry g = cardGeometry(*mesh, false);
    EXPECT_TRUE(g.card_textures);
    // With the flag off the UVs are all zero; with it on, further down, vertex 1 gets its own u of
    // 1.
    for (float uv : g.uvs) EXPECT_EQ(uv, 0.0f);
    EXPECT_EQ(g.colors[0], 0.5f);
    EXPECT_EQ(g.colors[3], 1.0f);
    // The tangent runs along the card from station to station: vertex 2 is the first of the second
    // station and points up y.
    EXPECT_FLOAT_EQ(g.tangents[3 * 2 + 1], 1.0f);
    EXPECT_EQ(g.indices.size(), 12u);
    const DisplayGeometry wire = cardWireframe(g);
    // Two quads have 8 sides, 7 once the common one is counted once. The diagonals between their
    // triangles are not drawn.
    EXPECT_EQ(wire.indices.size(), 2u * 7u);  // the shared edge once
    mesh->tints.assign(6, Vec3f(0.2f, 0.4f, 0.6f));
    mesh->iridescence.assign(6, 0.3f);
    g = cardGeometry(*mesh, true);
    EXPECT_FLOAT_EQ(g.colors[1], 0.2f);
    // The fourth colour value is 1 plus the iridescence, so it can go past 1.
    EXPECT_FLOAT_EQ(g.colors[3], 1.3f);
    EXPECT_EQ(g.uvs[2], 1.0f);
    EXPECT_TRUE(cardWireframe(DisplayGeometry()).indices.empty());

    CardMesh single = *mesh;
    // A single station has no neighbour to take a direction from, so no tangent along the card
    // comes out.
    single.cards[0].stations = 1;
    const DisplayGeometry flat = cardGeometry(single, false);
    EXPECT_EQ(flat.tangents[1], 0.0f);

    DisplayBuilder b;
    DisplayInputs in;
    in.cards = mesh;
    in.cards_version = 1;
    DisplaySettings s;
    b.update(in, s);
    EXPECT_FALSE(b.items[14].shown);
    s.draw_cards = true;
    b.update(in, s);
    EXPECT_TRUE(b.items[14].shown);
    // During a stroke this sculpt display hides the cards although draw_cards is on.
    in.stroke = true;
    s.sculpt_display = 2;
    b.update(in, s);
    EXPECT_FALSE(b.items[14].shown);
}

TEST(ScalpMapDisplay, ColoursTextureModeAndTheTextureImage) {
    auto scalp = std::make_shared<ScalpMesh>(*test::gridScalp(1));
    ScalpMapView view;
    view.name = "density";
    view.kind = "vertices";
    view.channels = 4;
    // Four values for each of the 4 vertices; the 2.0 and -1.0 are there to be clamped.
    view.values = std::make_shared<const std::vector<float>>(
        std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 2.0f, -1.0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    DisplayGeometry g = scalpMapGeometry(scalp.get(), view, false);
    EXPECT_FALSE(g.map_texture);
    EXPECT_FLOAT_EQ(g.colors[2], 0.3f);
    EXPECT_EQ(g.colors[4], 1.0f);  // clamped
    EXPECT_EQ(g.colors[5], 0.0f);
    EXPECT_NEAR(g.positions[1], 0.0015f * std::sqrt(2.0f), 1e-6f);  // lifted off the scalp
    view.channel = "a";
    g = scalpMapGeometry(scalp.get(), view, false);
    EXPECT_FLOAT_EQ(g.colors[0], 0.4f);
    // An unknown single letter falls back to the first channel, shown as grey, so green gets 0.1.
    view.channel = "x";
    g = scalpMapGeometry(scalp.get(), view, false);
    EXPECT_FLOAT_EQ(g.colors[1], 0.1f);
    view.channels = 1;  // 16 values are not one per vertex
    EXPECT_TRUE(scalpMapGeometry(scalp.get(), view, false).empty());
    view.channels = 4;
    EXPECT_TRUE(scalpMapGeometry(scalp.get(), view, true).indices.size() > 0);  // no UVs: colours

    // Two triangles have six corners, and each corner has its own UV, so the textured mesh below
    // has 6 vertices instead of 4.
    scalp->setCornerUvs(std::vector<Vec2f>(6, Vec2f(0.5f, 0.25f)));
    view.kind = "texture";
    DisplayBuilder b;
    DisplayInputs in;
    in.scalp = scalp;
    in.scalp_map = view;
    in.scalp_map_texture = true;
    in.scalp_map_texture_generation = 1;
    b.update(in, DisplaySettings());
    ASSERT_TRUE(b.items[15].geometry->map_texture);
    EXPECT_EQ(b.items[15].vertex_count, 6u);
    in.scalp_map.version = 9;  // painting into the same texture
    b.update(in, DisplaySettings());
    EXPECT_FALSE(b.rebuilt_parts[7]);
    in.scalp_map_texture_generation = 2;
    b.update(in, DisplaySettings());
    EXPECT_TRUE(b.rebuilt_parts[7]);
    in.scalp_map.name.clear();
    b.update(in, DisplaySettings());
    EXPECT_FALSE(b.items[15].shown);

    // Two rows: the last comes first; a colour map's channel 3 as grey.
    const std::vector<float> image = {0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0.2f, 1, 1, 1, 0.6f, 1, 0, 0, 0};
    // The second row has alpha 0.6 and 0, the bytes 153 and 0; the first row follows with 1 and
    // 0.2, the bytes 255 and 51.
    const std::vector<uint8_t> bytes = scalpMapTextureImage(2, 2, image, 4, 3);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{153, 153, 153, 255, 0, 0, 0, 255, 255, 255, 255, 255, 51, 51, 51, 255}));
    // With -1 the colours pass through. The first output pixel's alpha of 0.6 is ignored and 255
    // written; 0.5 scales to 127.5 and rounds up to 128.
    const std::vector<uint8_t> rgb = scalpMapTextureImage(2, 2, image, 4, -1);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[12], 128);
    EXPECT_EQ(mapChannelIndex("g"), 1);
    EXPECT_EQ(mapChannelIndex("rgb"), -1);
}

TEST(StrandMeshDisplay, FeatherLayersUnlessCardsOrStrandMeshesStandIn) {
    auto strands = test::standingStrands(1, 3);
    auto layer = std::make_shared<FeatherLayer>();
    layer->sides = 4;
    for (int i = 0; i < 3; ++i) {
        FrameSample sample;
        sample.position = Vec3f(0.0f, 0.1f * static_cast<float>(i), 0.0f);
        sample.tangent = Vec3f(0, 1, 0);
        sample.normal = Vec3f(1, 0, 0);
        // The binormal is the tangent crossed with the normal: y cross x is -z.
        sample.binormal = Vec3f(0, 0, -1);
        sample.radius = 0.01f;
        sample.v = 0.5f * static_cast<float>(i);
        layer->samples.push_back(sample);
    }
    // The offsets bound the samples of each entry: 0 to 3 gives all three samples to the single
    // one.
    layer->offsets = {0, 3};
    layer->ids = {0};
    strands->addFeatherLayer(layer);
    EXPECT_TRUE(anyLayerGeometry(*strands));
    const DisplayGeometry g = layerMeshGeometry(*strands, DisplaySettings());
    ASSERT_GT(g.indices.size(), 0u);
    for (uint32_t i : g.indices) EXPECT_LT(i, g.vertexCount());
    for (std::size_t v = 0; v < g.vertexCount(); ++v)
        EXPECT_NEAR(Vec3f(g.normals[3 * v], g.normals[3 * v + 1], g.normals[3 * v + 2]).length(), 1.0f, 1e-5f);

    DisplayInputs in = test::inputsFor(strands, nullptr);
    DisplayBuilder b;
    DisplaySettings s;
    b.update(in, s);
    EXPECT_TRUE(b.items[16].shown);
    s.cards_view = true;
    b.update(in, s);
    EXPECT_FALSE(b.items[16].shown);
    s.cards_view = false;
    s.strand_mesh_view = true;  // an empty list: the layers still show
    b.update(in, s);
    EXPECT_TRUE(b.items[16].shown);
    StrandMeshSource source;
    source.strands = test::standingStrands(1, 3);
    in.strand_meshes = {source};
    in.strand_meshes_version = 2;
    b.update(in, s);  // meshes stand in, but draw_strand_mesh is off
    EXPECT_FALSE(b.items[16].shown);
}

TEST(StrandMeshDisplay, TubesRibbonsAndViews) {
    StrandMeshSource tube;
    tube.name = "mesh";
    tube.strands = test::standingStrands(2, 3);
    tube.settings.style = 0;
    tube.settings.sides = 2;  // drawn with 3
    StrandMeshSource ribbon = tube;
    ribbon.settings.style = 1;
    const DisplaySettings s;
    const DisplayGeometry t = strandMeshGeometry({tube}, nullptr, s);
    // Each tube has 3 points with 3 sides and one closing vertex, 10 vertices. Two spans of 3
    // sides need 12 triangles and the closing end 3 more.
    EXPECT_EQ(t.vertexCount(), 2u * (3u * 3u + 1u));
    EXPECT_EQ(t.indices.size(), 2u * 3u * (2u * 3u * 2u + 3u));
    EXPECT_TRUE(t.shaded_mesh);
    EXPECT_FLOAT_EQ(t.colors[0], s.hair_color.x);
    const DisplayGeometry r = strandMeshGeometry({ribbon}, nullptr, s);
    EXPECT_EQ(r.vertexCount(), 2u * 6u);
    EXPECT_EQ(r.indices.size(), 2u * 3u * 4u);
    for (uint32_t i : r.indices) EXPECT_LT(i, 12u);
    const DisplayGeometry both = strandMeshGeometry({tube, ribbon}, nullptr, s);
    // The second source's indices have to be shifted past the first one's vertices.
    EXPECT_EQ(both.vertexCount(), t.vertexCount() + r.vertexCount());
    for (uint32_t i : both.indices) EXPECT_LT(i, both.vertexCount());

    // Two of three colour channels: the hair colour.
    auto partial = test::standingStrands(1, 3);
    partial->addPointChannel("colorR", 0.9f);
    partial->addPointChannel("colorG", 0.9f);
    tube.strands = partial;
    EXPECT_FLOAT_EQ(strandMeshGeometry({tube}, nullptr, s).colors[0], s.hair_color.x);
    // The point channels still lack blue, so the complete set on the strand supplies the colour:
    // 0.1, not 0.9.
    partial->addStrandChannel("colorR", 0.1f);
    partial->addStrandChannel("colorG", 0.1f);
    partial->addStrandChannel("colorB", 0.1f);
    EXPECT_FLOAT_EQ(strandMeshGeometry({tube}, nullptr, s).colors[0], 0.1f);

    DisplayBuilder b;
    DisplayInputs in;
    in.strand_meshes = {ribbon};
    in.strand_meshes_version = 1;
    DisplaySettings view;
    view.strand_mesh_view = true;
    b.update(in, view);
    EXPECT_FALSE(b.items[16].shown);
    // The view setting alone does not draw the meshes; draw_strand_mesh has to be on as well.
    view.draw_strand_mesh = true;
    b.update(in, view);
    EXPECT_TRUE(b.items[16].shown);

    DisplayGeometry first;
    appendGeometry(first, r);
    EXPECT_EQ(first.indices, r.indices);
    appendGeometry(first, DisplayGeometry());
    EXPECT_EQ(first.indices, r.indices);
}

}  // namespace
}  // namespace quorvane
