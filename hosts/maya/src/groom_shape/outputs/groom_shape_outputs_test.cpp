// The mesh outputs, the connections the shape reacts to, its scalp mesh
// watcher and its part in cached playback.

#include "mesh_outputs.h"
#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>
#include <maya/MColorArray.h>
#include <maya/MDGModifier.h>
#include <maya/MDataBlock.h>
#include <maya/MFloatArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFloatVectorArray.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MObjectArray.h>
#include <maya/MStringArray.h>

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/layer_mesh.h>

#include <quorvane/platform/json.h>

namespace quorvane::maya::testing {
namespace {

using ShapeOutputs = ShapeTest;

// Scalp, a Scatter of the density, one node of the type and parameters, then the output.
std::string scatterThrough(int density, const std::string& type, const std::string& params,
                           const std::string& input) {
    // Builds the chain scalp, scatter, step, output. `input` names the input of the step that the
    // scattered strands enter, and `params` is pasted in as is, so it must be valid JSON text. The
    // seed is fixed so that repeated runs scatter alike.
    return std::string(R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)") +
           R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"density": )" + std::to_string(density) +
           R"(, "seed": 3}}, {"name": "step", "type": ")" + type + R"(", "version": 1, "params": )" + params + "}," +
           R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)" +
           R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)" +
           R"( {"from": "scatter", "input": ")" + input + R"(", "to": "step"},)" +
           R"( {"from": "step", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
}

bool hasUvSet(const MFnMesh& mesh, const char* name) {
    MStringArray sets;
    mesh.getUVSetNames(sets);
    for (unsigned int i = 0; i < sets.length(); ++i)
        if (sets[i] == name) return true;
    return false;
}

// One unit quad whose lists all have four entries, so it passes each size check in cardsMeshData.
// Tests then spoil one list at a time.
CardMesh oneCard() {
    CardMesh cards;
    cards.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // The third normal is tilted but still of unit length (0.36 + 0.64 = 1). A flat quad would
    // never yield it, so finding it in the mesh shows that the given normals were used.
    cards.normals = {{0, 0, 1}, {0, 0, 1}, {0.6f, 0, 0.8f}, {0, 0, 1}};
    cards.u = {0, 1, 1, 0};
    cards.v = {0, 0, 1, 1};
    // The second tint differs in each channel, so a swapped channel or a missed halving would
    // show.
    cards.tints = {{1, 1, 1}, {0.5f, 1, 0}, {1, 1, 1}, {1, 1, 1}};
    cards.quads = {0, 1, 2, 3};
    return cards;
}

TEST_F(ShapeOutputs, CardTintsAreStoredHalved) {
    const CardMesh cards = oneCard();
    MFnMesh mesh(cardsMeshData(&cards));
    EXPECT_EQ(mesh.numVertices(), 4);
    EXPECT_EQ(mesh.numPolygons(), 1);
    const MString set("quorvaneTint");
    MColorArray colors;
    // Colours come back per face corner. With a single quad listing vertices 0 to 3 in order,
    // corner i is vertex i.
    ASSERT_TRUE(mesh.getFaceVertexColors(colors, &set));
    ASSERT_EQ(colors.length(), 4u);
    EXPECT_FLOAT_EQ(colors[0].r, 0.5f);
    EXPECT_FLOAT_EQ(colors[0].g, 0.5f);
    EXPECT_FLOAT_EQ(colors[0].b, 0.5f);
    EXPECT_FLOAT_EQ(colors[0].a, 1.0f);
    // Red 0.5 halves to 0.25, while the untinted first vertex goes from 1 to 0.5.
    EXPECT_FLOAT_EQ(colors[1].r, 0.25f);
    EXPECT_FLOAT_EQ(colors[1].b, 0.0f);
    EXPECT_FALSE(mesh.isColorClamped(set));
    // The cards' own normals, not ones derived from the quad.
    MFloatVectorArray normals;
    ASSERT_TRUE(mesh.getNormals(normals));
    ASSERT_EQ(normals.length(), 4u);
    EXPECT_FLOAT_EQ(normals[2].x, 0.6f);
    EXPECT_FLOAT_EQ(normals[2].z, 0.8f);
}

TEST_F(ShapeOutputs, MismatchedTintsLoseOnlyTheColourSet) {
    CardMesh cards = oneCard();
    // Three tints against four positions fail the size check, so the colour set is skipped while
    // the polygon stays.
    cards.tints.pop_back();
    MFnMesh mesh(cardsMeshData(&cards));
    EXPECT_EQ(mesh.numPolygons(), 1);
    EXPECT_EQ(mesh.numColorSets(), 0);
    // Without quads, an empty mesh.
    cards.quads.clear();
    EXPECT_EQ(MFnMesh(cardsMeshData(&cards)).numVertices(), 0);
    EXPECT_EQ(MFnMesh(cardsMeshData(nullptr)).numVertices(), 0);
}

TEST_F(ShapeOutputs, ARachisMeshCarriesTheFeatherIds) {
    LayerMesh record;
    record.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    record.faceSizes = {4};
    record.faceIndices = {0, 1, 2, 3};
    record.us = {0, 1, 1, 0};
    record.vs = {0, 0, 1, 1};
    record.uvIndices = {0, 1, 2, 3};
    // Curve id 7 and group id 2 differ, so reading u and v back also shows which id went into
    // which.
    record.vertexCurveIds = {7, 7, 7, 7};
    record.vertexGroupIds = {2, 2, 2, 2};
    MFnMesh mesh(rachisMeshData(record));
    ASSERT_TRUE(hasUvSet(mesh, "featherId"));
    const MString set("featherId");
    MFloatArray u, v;
    ASSERT_TRUE(mesh.getUVs(u, v, &set));
    ASSERT_EQ(u.length(), 4u);
    EXPECT_FLOAT_EQ(u[0], 7.0f);
    EXPECT_FLOAT_EQ(v[3], 2.0f);
    EXPECT_EQ(MFnMesh(rachisMeshData(LayerMesh())).numVertices(), 0);
}

TEST_F(ShapeOutputs, UnconnectedRachisIsTheSameEmptyMesh) {
    // This first pull creates the shared empty mesh, so it has to come before the object is read
    // from the state.
    EXPECT_EQ(MFnMesh(plug(GroomShape::outRachis).asMObject()).numVertices(), 0);
    const MObject first = shape->live().emptyMeshData;
    setNumber(groom.shape, "brushTick", 1);
    plug(GroomShape::outRachis).asMObject();
    // Two null objects would compare equal as well, so the comparison below proves something only
    // if the first one isn't null.
    EXPECT_FALSE(first.isNull());
    EXPECT_TRUE(first == shape->live().emptyMeshData);
}

// The output is connected, but the graph lays out no cards, so the source is null and the
// converter returns an empty mesh.
TEST_F(ShapeOutputs, ConnectedCardsWithoutACardsNodeAreEmpty) {
    createMesh("cardsOut", gridMesh(1, 1, 1.0f));
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outCards", "cardsOutShape.inMesh"));
    EXPECT_EQ(MFnMesh(plug(GroomShape::outCards).asMObject()).numVertices(), 0);
    // Disconnecting the cards redraws, so the viewport drops their drawing.
    const uint64_t version = shape->drawVersion;
    const int dirty = mayastandin::refreshCounts().geometryDirty;
    MDGModifier modifier;
    modifier.disconnect(plug(GroomShape::outCards), mayastandin::plugNamed("cardsOutShape.inMesh"));
    ASSERT_TRUE(modifier.doIt());
    // The draw version must rise by exactly one, while the dirty count need only grow, since other
    // refreshes may add to it.
    EXPECT_EQ(shape->drawVersion, version + 1);
    EXPECT_GT(mayastandin::refreshCounts().geometryDirty, dirty);
}

TEST_F(ShapeOutputs, AReconnectedScalpIsReadAfreshAndKeptWhenEqual) {
    plug(GroomShape::outStrandCount).asInt();
    const auto scalp = shape->live().scalp;
    // Guards the last check: if no scalp had been read, null would equal null and the test would
    // pass for nothing.
    ASSERT_NE(scalp, nullptr);
    MDGModifier modifier;
    modifier.disconnect(mayastandin::plugNamed("groom1ScalpShape.worldMesh[0]"), plug(GroomShape::inMesh));
    ASSERT_TRUE(modifier.doIt());
    ASSERT_TRUE(mayastandin::connect("groom1ScalpShape.worldMesh[0]", "groom1Shape.inMesh"));
    // Reconnecting sets the flag, and the next pull of the strand count clears it after the scalp
    // is read afresh.
    EXPECT_TRUE(shape->live().connectionChanged);
    plug(GroomShape::outStrandCount).asInt();
    EXPECT_FALSE(shape->live().connectionChanged);
    // This compares pointers: after an equal reading the earlier scalp object is kept, not
    // replaced by a copy.
    EXPECT_EQ(shape->live().scalp, scalp);
}

TEST_F(ShapeOutputs, ScalpSmoothingEditsWaitForTheSceneToOpen) {
    const int tick = plug(GroomShape::brushTick).asInt();
    mayastandin::setFileStates({true, true, false, false, false});
    setNumber(groom.scalp, "smoothLevel", 3);
    // With these file states set, the smoothing edit must leave brushTick where it was.
    EXPECT_EQ(plug(GroomShape::brushTick).asInt(), tick);
    mayastandin::setFileStates({});
    setNumber(groom.scalp, "smoothLevel", 1);
    // Once the states are cleared, an edit of smoothLevel raises the tick by one and marks the
    // scalp dirty; displaySmoothMesh then raises it again, to tick + 2.
    EXPECT_EQ(plug(GroomShape::brushTick).asInt(), tick + 1);
    EXPECT_TRUE(shape->live().scalpDirty);
    setNumber(groom.scalp, "displaySmoothMesh", 1);
    EXPECT_EQ(plug(GroomShape::brushTick).asInt(), tick + 2);
    // Another mesh attribute: nothing.
    MFnNumericAttribute fn;
    MFnDependencyNode(groom.scalp).addAttribute(fn.create("crease", "crs", MFnNumericData::kFloat, 0.0));
    // The attribute is added to the mesh just for this test. The tick stays at tick + 2, which
    // shows that the watcher picks out certain attributes and doesn't react to every change.
    setNumber(groom.scalp, "crease", 1);
    EXPECT_EQ(plug(GroomShape::brushTick).asInt(), tick + 2);
}

TEST_F(ShapeOutputs, CachedPlaybackCachesTheFrameAndWatchesTheGraph) {
    MEvaluationNode node;
    MCacheSchema schema;
    shape->configCache(node, schema);
    // An assertion, not an expectation, because the lines below index the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(schema.attributes.size(), 3u);
    EXPECT_TRUE(schema.attributes[0] == GroomShape::outFrame);
    EXPECT_TRUE(schema.attributes[1] == GroomShape::outStrandCount);
    EXPECT_TRUE(schema.attributes[2] == GroomShape::lastError);
    MNodeCacheSetupInfo disabling, setup;
    MObjectArray monitored;
    shape->getCacheSetup(node, disabling, setup, monitored);
    // Caching is wanted by default for this graph. The test with a history of earlier frames,
    // further down, expects the opposite.
    EXPECT_TRUE(setup.preferences[MNodeCacheSetupInfo::kWantToCacheByDefault]);
    ASSERT_EQ(monitored.length(), 3u);
    EXPECT_TRUE(monitored[0] == GroomShape::graph);
    EXPECT_TRUE(monitored[1] == GroomShape::simCaches);
    EXPECT_TRUE(monitored[2] == GroomShape::viewNode);
}

TEST_F(ShapeOutputs, AFeatherGroomsRachisMeshCarriesTheFeatherIds) {
    // The scattered strands enter the step through its \"shafts\" input, and the positive
    // shaftWidth gives them the shafts that outRachis shows.
    setText(groom.shape, "graph", scatterThrough(20, "Propagate", R"({"shaftWidth": 0.02})", "shafts"));
    createMesh("rachis", gridMesh(1, 1, 1.0f));
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outRachis", "rachisShape.inMesh"));
    EXPECT_EQ(std::string(plug(GroomShape::lastError).asString().asChar()), "");
    MFnMesh mesh(plug(GroomShape::outRachis).asMObject());
    ASSERT_GT(mesh.numVertices(), 0);
    EXPECT_TRUE(hasUvSet(mesh, "featherId"));
    // Unchanged, the same mesh object is handed out again.
    const MObject built = shape->live().rachisMeshData;
    // Changing brushTick between the pulls prompts a new evaluation, yet the mesh object must be
    // the same one, since the strands behind it haven't changed.
    setNumber(groom.shape, "brushTick", 1);
    plug(GroomShape::outRachis).asMObject();
    EXPECT_TRUE(built == shape->live().rachisMeshData);
}

TEST_F(ShapeOutputs, AFailingRachisSaysSoOnceAndGivesAnEmptyMesh) {
    // Barbs without shafts fail when evaluated.
    setText(groom.shape, "graph",
            R"({"nodes": [{"name": "barbs", "type": "Propagate", "version": 1, "params": {"shaftWidth": 0.02}},)"
            R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
            R"( "connections": [{"from": "barbs", "input": "strands", "to": "output"}], "output": "output",)"
            R"( "version": 1})");
    createMesh("rachis", gridMesh(1, 1, 1.0f));
    ASSERT_TRUE(mayastandin::connect("groom1Shape.outRachis", "rachisShape.inMesh"));
    // Cleared after the connection is made, so that the count below starts from the first pull of
    // outRachis.
    mayastandin::clearLogs();
    EXPECT_EQ(MFnMesh(plug(GroomShape::outRachis).asMObject()).numVertices(), 0);
    std::vector<std::string> rachis;
    for (const std::string& error : mayastandin::messagesOf("error"))
        if (error.rfind("Quorvane: groom1Shape: rachis: ", 0) == 0) rachis.push_back(error);
    ASSERT_EQ(rachis.size(), 1u);
    // The same failure again, with nothing said in between: nothing more.
    MDataBlock data = shape->forceCache();
    // Calling compute directly runs the method again even though the plug is already clean; a
    // plain pull could return the stored mesh without reaching the failing code.
    EXPECT_TRUE(shape->compute(plug(GroomShape::outRachis), data));
    size_t again = 0;
    for (const std::string& error : mayastandin::messagesOf("error"))
        if (error.rfind("Quorvane: groom1Shape: rachis: ", 0) == 0) ++again;
    // The log wasn't cleared in between, so this total covers both runs: one message from the
    // first and none from the second.
    EXPECT_EQ(again, 1u);
}

TEST_F(ShapeOutputs, AGraphReadingEarlierFramesSamplesThemAndAsksNotToBeCached) {
    // The scalp has to move over time, so that poses of earlier frames are worth sampling.
    ASSERT_TRUE(animateScalp("groom1"));
    setText(groom.shape, "graph", scatterThrough(40, "Jiggle", R"({"history": 3})", "strands"));
    MAnimControl::setCurrentTime(MTime(10.0, MTime::kFilm));
    EXPECT_GT(plug(GroomShape::outStrandCount).asInt(), 0);
    EXPECT_EQ(std::string(plug(GroomShape::lastError).asString().asChar()), "");
    const nlohmann::json stats = nlohmann::json::parse(shape->graphStats());
    EXPECT_EQ(stats.at("scalpHistory").at("frames").get<int>(), 3);
    // Pinned: the sampler keeps four poses for a history of three.
    EXPECT_EQ(stats.at("scalpHistory").at("reads").get<int>(), 4);
    MEvaluationNode node;
    MNodeCacheSetupInfo disabling, setup;
    MObjectArray monitored;
    shape->getCacheSetup(node, disabling, setup, monitored);
    // The result depends on earlier frames as well as the current one, so the shape asks not to be
    // cached by default.
    EXPECT_FALSE(setup.preferences[MNodeCacheSetupInfo::kWantToCacheByDefault]);
}

// A mesh output's polygons as plain values, to compare two builds.
struct MeshPolygons {
    // counts holds the corners of each polygon and connects their vertex indices, end to end.
    // points holds x, y and z in turn, so a quad of four vertices gives 12 floats.
    std::vector<int> counts, connects;
    std::vector<float> points;
};

// Copies everything out of the Maya object, so the result can still be compared after the scene it
// came from has been reset.
MeshPolygons polygonsOf(const MObject& data) {
    MFnMesh mesh(data);
    MIntArray counts, connects;
    mesh.getVertices(counts, connects);
    MFloatPointArray points;
    mesh.getPoints(points);
    MeshPolygons out;
    for (unsigned int i = 0; i < counts.length(); ++i) out.counts.push_back(counts[i]);
    for (unsigned int i = 0; i < connects.length(); ++i) out.connects.push_back(connects[i]);
    for (unsigned int i = 0; i < points.length(); ++i)
        for (const float value : {points[i].x, points[i].y, points[i].z}) out.points.push_back(value);
    return out;
}

// A mesh output of the example groom with one node before its output.
struct LateOutput {
    // The attribute's name on the groom shape, without the node name; it is joined to
    // \"groom1Shape.\" when the connection is made.
    const char* output;
    nlohmann::json node;
    const char* input;  // the node's input the example's strands go to
};

// A fresh scene of the example groom at frame 1 with the row's node; with
// `late`, the groom is drawn (its strand count pulled) before the output is
// connected to a mesh's inMesh, which is then pulled.
MeshPolygons pullThroughAMesh(const LateOutput& row, bool late, int* strandsDrawn) {
    // Each run starts from an empty scene, so nothing built by the early run can help the late
    // one. The shape types are registered after the reset, before the groom is made.
    mayastandin::reset();
    EXPECT_TRUE(registerShapeTypes());
    MAnimControl::setCurrentTime(MTime(1.0, MTime::uiUnit()));
    const PatchGroom patch = buildPatchGroom("groom1");
    nlohmann::json graph = patch.document.at("graph");
    // Splices the node in before the output: a link from a to output becomes a to cards, and the
    // link from cards to output is added afterwards. Adding it before this loop would turn it back
    // onto the node itself.
    for (nlohmann::json& link : graph.at("connections"))
        if (link.at("to") == "output") {
            link["to"] = row.node.at("name");
            link["input"] = row.input;
        }
    graph.at("nodes").push_back(row.node);
    graph.at("connections").push_back({{"from", row.node.at("name")}, {"input", "strands"}, {"to", "output"}});
    setText(patch.nodes.shape, "graph", graph.dump());
    createMesh("meshOut", gridMesh(1, 1, 1.0f));
    // Pulled while the output is still unconnected, so the groom is evaluated without it.
    // strandsDrawn is written in this case alone; an early run leaves the caller's value as it
    // was.
    if (late) *strandsDrawn = MPlug(patch.nodes.shape, GroomShape::outStrandCount).asInt();
    EXPECT_TRUE(mayastandin::connect(std::string("groom1Shape.") + row.output, "meshOutShape.inMesh"));
    // Pulling inMesh on the receiving mesh, not the groom's own plug, drives the output through
    // its connection as a scene would.
    const MeshPolygons polygons = polygonsOf(mayastandin::plugNamed("meshOutShape.inMesh").asMObject());
    // Checked before the closing reset, while the shape can still be asked for its last error.
    EXPECT_EQ(std::string(MPlug(patch.nodes.shape, GroomShape::lastError).asString().asChar()), "") << row.output;
    mayastandin::reset();
    return polygons;
}

// An output connected after the groom was drawn gives what it gives
// connected from the start, not the empty mesh of a groom evaluated for
// nothing but its strands.
TEST(MeshOutputsConnectedLate, GiveThePolygonsOfAnOutputConnectedFromTheStart) {
    const LateOutput rows[] = {
        {"outCards", {{"name", "cards"}, {"type", "Cards"}, {"params", {{"atlasSize", 64}}}}, "strands"},
        {"outRachis",
         {{"name", "feathers"}, {"type", "Propagate"}, {"params", {{"count", 0}, {"shaftWidth", 0.05}}}},
         "shafts"},
        {"outStrandMesh", {{"name", "tubes"}, {"type", "StrandMesh"}, {"params", nlohmann::json::object()}},
         "strands"},
    };
    for (const LateOutput& row : rows) {
        int drawn = 0;
        const MeshPolygons early = pullThroughAMesh(row, false, &drawn);
        const MeshPolygons late = pullThroughAMesh(row, true, &drawn);
        // The count comes from the late run, since the early one leaves it at 0. It is pinned for
        // all three rows, so the added node must not change the number of strands.
        EXPECT_EQ(drawn, 8437) << row.output;
        // Without this, two empty meshes would match and the comparisons below would pass.
        EXPECT_FALSE(early.counts.empty()) << row.output;
        EXPECT_EQ(late.counts, early.counts) << row.output;
        EXPECT_EQ(late.connects, early.connects) << row.output;
        // Compared exactly, with no tolerance: connecting late must give the very same
        // coordinates, not merely close ones.
        EXPECT_EQ(late.points, early.points) << row.output;
        if (std::string(row.output) == "outCards") {
            // One entry per polygon, so this pins the example groom's card layout at 816 quads.
            EXPECT_EQ(early.counts.size(), 816u);
        }
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
