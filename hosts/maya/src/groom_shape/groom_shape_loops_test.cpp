// Grooms fed by grooms: a groom whose inputs come from its own output is
// refused by name, the same at every evaluation, and a groom left without a
// scalp says why in lastError and once as a warning.

#include "input_loops.h"
#include "node_scene.h"
#include "shape_types.h"

#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MPoint.h>

#include <quorvane/guides/guide.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// Scalp, a Scatter and Cards to the output: strands with cards, whatever mesh is the scalp.
std::string scatteredCardsGraph() {
    return R"({"nodes": [{"name": "scalp", "type": "Scalp", "version": 1, "params": {"input": "scalp"}},)"
           R"( {"name": "scatter", "type": "Scatter", "version": 1, "params": {"density": 50, "seed": 3}},)"
           R"( {"name": "cards", "type": "Cards", "version": 1, "params": {}},)"
           R"( {"name": "output", "type": "Output", "version": 1, "params": {}}],)"
           R"( "connections": [{"from": "scalp", "input": "scalp", "to": "scatter"},)"
           R"( {"from": "scatter", "input": "strands", "to": "cards"},)"
           R"( {"from": "cards", "input": "strands", "to": "output"}], "output": "output", "version": 1})";
}

int strandCount(const MObject& shape) { return MPlug(shape, GroomShape::outStrandCount).asInt(); }
std::string lastErrorOf(const MObject& shape) { return MPlug(shape, GroomShape::lastError).asString().asChar(); }
int cardVertices(const MObject& shape) { return MFnMesh(MPlug(shape, GroomShape::outCards).asMObject()).numVertices(); }

bool disconnect(const std::string& from, const std::string& to) {
    MDGModifier edits;
    edits.disconnect(mayastandin::plugNamed(from), mayastandin::plugNamed(to));
    return static_cast<bool>(edits.doIt());
}

// Connects, replacing what fed the destination.
bool feed(const std::string& from, const std::string& to) {
    const MPlug destination = mayastandin::plugNamed(to);
    const MPlug before = destination.source();
    if (!before.isNull()) {
        MDGModifier edits;
        edits.disconnect(before, destination);
        if (!edits.doIt()) return false;
    }
    return static_cast<bool>(mayastandin::connect(from, to));
}

long count(const std::vector<std::string>& texts, const std::string& part) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

class GroomLoops : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        ASSERT_TRUE(registerShapeTypes());
        h = createGroomOn("H", gridMesh(4, 4, 10.0f)).shape;
        k = createGroomOn("K2", gridMesh(4, 4, 10.0f)).shape;
        setText(h, "graph", scatteredCardsGraph());
        setText(k, "graph", scatteredCardsGraph());
        ASSERT_GT(strandCount(h), 0);
    }
    void TearDown() override { mayastandin::reset(); }

    // Eight evaluations in a row, each after an edit of the groom that
    // dirties both: every one answers the same count and message.
    void expectRefusedEightTimes(const MObject& shape, const std::string& loop) {
        for (int i = 0; i < 8; ++i) {
            setNumber(h, "brushTick", 100 + i);
            EXPECT_EQ(strandCount(shape), 0) << i;
            EXPECT_EQ(lastErrorOf(shape), loop) << i;
            EXPECT_EQ(cardVertices(shape), 0) << i;
            // Nor does the viewport draw the cards of before the loop.
            EXPECT_EQ(dynamic_cast<GroomShape*>(MFnDependencyNode(shape).userNode())->frameCards(), nullptr) << i;
        }
    }

    MObject h, k;
};

TEST_F(GroomLoops, TwoGroomsFeedingEachOthersScalpAreRefusedByName) {
    // H's cards the scalp of K2, K2's cards the scalp of H.
    ASSERT_TRUE(feed("HShape.outCards", "K2Shape.inMesh"));
    EXPECT_GT(strandCount(k), 0);
    EXPECT_EQ(lastErrorOf(k), "");
    ASSERT_TRUE(disconnect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    ASSERT_TRUE(mayastandin::connect("K2Shape.outCards", "HShape.inMesh"));
    mayastandin::clearLogs();
    const std::string loopOfH =
        "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> K2Shape.inMesh, "
        "K2Shape.outCards -> HShape.inMesh; break one of them";
    expectRefusedEightTimes(h, loopOfH);
    expectRefusedEightTimes(k,
                            "inMesh comes from this groom's own output, a loop of connections: K2Shape.outCards -> "
                            "HShape.inMesh, HShape.outCards -> K2Shape.inMesh; break one of them");
    // Said once as an error, not at every evaluation.
    EXPECT_EQ(count(mayastandin::messagesOf("error"), loopOfH), 1);

    // Broken, both grow again from what they are given.
    ASSERT_TRUE(disconnect("K2Shape.outCards", "HShape.inMesh"));
    ASSERT_TRUE(mayastandin::connect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_GT(strandCount(h), 0);
    EXPECT_EQ(lastErrorOf(h), "");
    EXPECT_GT(strandCount(k), 0);
    EXPECT_EQ(lastErrorOf(k), "");
}

TEST_F(GroomLoops, AGroomFedItsOwnCardsIsRefusedByName) {
    ASSERT_TRUE(disconnect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    ASSERT_TRUE(mayastandin::connect("HShape.outCards", "HShape.inMesh"));
    expectRefusedEightTimes(h,
                            "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> "
                            "HShape.inMesh; break one of them");
}

TEST_F(GroomLoops, ALoopThroughAnotherNodeNamesEveryConnection) {
    // The cards through a mesh node of their own, and back as the scalp.
    createMesh("cardsCopy", gridMesh(1, 1, 1.0f));
    ASSERT_TRUE(disconnect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    ASSERT_TRUE(mayastandin::connect("HShape.outCards", "cardsCopyShape.inMesh"));
    ASSERT_TRUE(mayastandin::connect("cardsCopyShape.worldMesh[0]", "HShape.inMesh"));
    expectRefusedEightTimes(h,
                            "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> "
                            "cardsCopyShape.inMesh, cardsCopyShape.worldMesh[0] -> HShape.inMesh; break one of them");
}

TEST_F(GroomLoops, TheWalkFollowsOnlyWhatTheEvaluationReads) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> connections;
        const char* loop;  // what inputLoopOf(H) names; "" for none
    };
    const Case cases[] = {
        {"a chain is no loop", {{"HShape.outCards", "K2Shape.inMesh"}}, ""},
        {"a transform moved by the groom carries the scalp",
         {{"HShape.groomScale", "HScalp.scaleX"}},
         "inMesh comes from this groom's own output, a loop of connections: HShape.groomScale -> HScalp.scale.scaleX, "
         "HScalp is the parent of HScalpShape, HScalpShape.worldMesh[0] -> HShape.inMesh; break one of them"},
        {"a collider counts as any input",
         {{"K2Shape.outCards", "HShape.colliderMeshes[0].colliderMesh"}, {"HShape.outCards", "K2Shape.inMesh"}},
         "colliderMeshes[0].colliderMesh comes from this groom's own output, a loop of connections: HShape.outCards "
         "-> K2Shape.inMesh, K2Shape.outCards -> HShape.colliderMeshes[0].colliderMesh; break one of them"},
        // The render view reads the render settings.
        {"the render density",
         {{"HShape.outStrandCount", "HShape.renderDensity"}},
         "renderDensity comes from this groom's own output, a loop of connections: HShape.outStrandCount -> "
         "HShape.renderDensity; break one of them"},
        {"another groom's render scales",
         {{"HShape.outStrandCount", "K2Shape.renderWidthScale"}, {"K2Shape.outCards", "HShape.inMesh"}},
         "inMesh comes from this groom's own output, a loop of connections: HShape.outStrandCount -> "
         "K2Shape.renderWidthScale, K2Shape.outCards -> HShape.inMesh; break one of them"},
        {"a render length scale",
         {{"HShape.outStrandCount", "HShape.renderLengthScale"}},
         "renderLengthScale comes from this groom's own output, a loop of connections: HShape.outStrandCount -> "
         "HShape.renderLengthScale; break one of them"},
        {"what another groom does not evaluate leads nowhere",
         {{"HShape.outCards", "K2Shape.displayColor"}, {"K2Shape.outCards", "HShape.colliderMeshes[0].colliderMesh"}},
         ""},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& [from, to] : c.connections) ASSERT_TRUE(feed(from, to)) << c.what;
        EXPECT_EQ(inputLoopOf(h), c.loop) << c.what;
        // The scalp's readers ask after the scalp's loops alone.
        const bool intoScalp = std::string(c.loop).rfind("inMesh ", 0) == 0;
        EXPECT_EQ(scalpLoopOf(h), intoScalp ? c.loop : "") << c.what;
        TearDown();
    }
}

// A loop made and broken by any edit, its undo and redo (the modifier done
// again) among them: each
// evaluation after answers for the connections as they then stand.
TEST_F(GroomLoops, ALoopMadeAndBrokenAgainIsRefusedOnlyWhileItStands) {
    const std::string throughScale =
        "inMesh comes from this groom's own output, a loop of connections: HShape.groomScale -> HScalp.scale.scaleX, "
        "HScalp is the parent of HScalpShape, HScalpShape.worldMesh[0] -> HShape.inMesh; break one of them";
    const int grown = strandCount(h);
    MDGModifier loop;
    ASSERT_TRUE(loop.connect(mayastandin::plugNamed("HShape.groomScale"), mayastandin::plugNamed("HScalp.scaleX")));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(loop.doIt()) << round;
        EXPECT_EQ(strandCount(h), 0) << round;
        EXPECT_EQ(lastErrorOf(h), throughScale) << round;
        ASSERT_TRUE(loop.undoIt()) << round;
        EXPECT_EQ(strandCount(h), grown) << round;
        EXPECT_EQ(lastErrorOf(h), "") << round;
    }
    // Broken by a disconnection rather than an undo.
    ASSERT_TRUE(loop.doIt());
    EXPECT_EQ(lastErrorOf(h), throughScale);
    ASSERT_TRUE(disconnect("HShape.groomScale", "HScalp.scaleX"));
    EXPECT_EQ(strandCount(h), grown);
    EXPECT_EQ(lastErrorOf(h), "");
}

TEST_F(GroomLoops, AGroomWithoutAScalpSaysWhyAtEveryEvaluation) {
    struct Case {
        const char* what;
        std::function<void()> edit;
        const char* why;
    };
    const Case cases[] = {
        {"the source deleted",
         [] {
             MDGModifier edits;
             edits.deleteNode(mayastandin::nodeNamed("HScalpShape"));
             ASSERT_TRUE(edits.doIt());
         },
         "inMesh: the scalp mesh HScalpShape was deleted or disconnected"},
        {"the connection broken", [] { ASSERT_TRUE(disconnect("HScalpShape.worldMesh[0]", "HShape.inMesh")); },
         "inMesh: the scalp mesh HScalpShape was deleted or disconnected"},
        {"an empty mesh", [] { setMeshGeometry(mayastandin::nodeNamed("HScalpShape"), MeshLayout()); },
         "inMesh: the scalp mesh HScalpShape has no faces"},
    };
    for (const Case& c : cases) {
        SetUp();
        mayastandin::clearLogs();
        c.edit();
        for (int i = 0; i < 8; ++i) {
            setNumber(h, "brushTick", 100 + i);
            EXPECT_EQ(strandCount(h), 0) << c.what;
            EXPECT_EQ(lastErrorOf(h), c.why) << c.what;
        }
        EXPECT_EQ(count(mayastandin::messagesOf("warning"), c.why), 1) << c.what;
        TearDown();
    }
}

// A scalp given again after its mesh was deleted: the groom grows on it and
// says nothing of the mesh it lost; left without it again, it names the new one.
TEST_F(GroomLoops, AScalpConnectedAfterTheLastWasDeletedClearsWhatWasSaid) {
    MDGModifier edits;
    edits.deleteNode(mayastandin::nodeNamed("HScalpShape"));
    ASSERT_TRUE(edits.doIt());
    EXPECT_EQ(lastErrorOf(h), "inMesh: the scalp mesh HScalpShape was deleted or disconnected");
    createMesh("other", gridMesh(4, 4, 10.0f));
    ASSERT_TRUE(mayastandin::connect("otherShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_GT(strandCount(h), 0);
    EXPECT_EQ(lastErrorOf(h), "");
    ASSERT_TRUE(disconnect("otherShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_EQ(strandCount(h), 0);
    EXPECT_EQ(lastErrorOf(h), "inMesh: the scalp mesh otherShape was deleted or disconnected");
}

TEST_F(GroomLoops, AGroomNeverGivenAScalpSaysSo) {
    mayastandin::reset();
    ASSERT_TRUE(registerShapeTypes());
    const MObject shape =
        mayastandin::createNode("quorvaneShape", "loneShape", mayastandin::createNode("transform", "lone"));
    setText(shape, "graph", scatteredCardsGraph());
    for (int i = 0; i < 8; ++i) {
        setNumber(shape, "brushTick", 100 + i);
        EXPECT_EQ(strandCount(shape), 0);
        EXPECT_EQ(lastErrorOf(shape), "inMesh: no scalp mesh is connected");
    }
}

// An evaluation on a thread of Maya's parallel evaluation may not read the
// connections, yet answers for them as they stand: a loop made or broken
// after the last evaluation on the main thread counts at the next one on a
// worker.
TEST_F(GroomLoops, AnEvaluationOffTheMainThreadAnswersForTheConnectionsAsTheyStand) {
    const int grown = strandCount(h);
    const std::string selfLoop =
        "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> HShape.inMesh; "
        "break one of them";
    const auto onWorker = [&](int& count, std::string& error) {
        std::thread([&] {
            count = strandCount(h);
            error = lastErrorOf(h);
        }).join();
    };
    int count = -1;
    std::string error;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(feed("HShape.outCards", "HShape.inMesh")) << round;
        onWorker(count, error);
        EXPECT_EQ(count, 0) << round;
        EXPECT_EQ(error, selfLoop) << round;
        ASSERT_TRUE(feed("HScalpShape.worldMesh[0]", "HShape.inMesh")) << round;
        onWorker(count, error);
        EXPECT_EQ(count, grown) << round;
        EXPECT_EQ(error, "") << round;
    }
    // A loop through another groom, made by the far connection.
    ASSERT_TRUE(feed("HShape.outCards", "K2Shape.inMesh"));
    ASSERT_TRUE(feed("K2Shape.outCards", "HShape.colliderMeshes[0].colliderMesh"));
    onWorker(count, error);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error,
              "colliderMeshes[0].colliderMesh comes from this groom's own output, a loop of connections: "
              "HShape.outCards -> K2Shape.inMesh, K2Shape.outCards -> HShape.colliderMeshes[0].colliderMesh; break "
              "one of them");
}

// A parent is a step too: the scalp moved under a transform the groom drives
// closes a loop, and moved back opens it, for the next evaluation on a worker.
TEST_F(GroomLoops, ALoopMadeByAParentCountsOffTheMainThread) {
    const int grown = strandCount(h);
    ASSERT_FALSE(mayastandin::createNode("transform", "Driven").isNull());
    ASSERT_TRUE(feed("HShape.groomScale", "Driven.scaleX"));
    const auto reparent = [](const char* parent) {
        MDagModifier edits;
        return edits.reparentNode(mayastandin::nodeNamed("HScalpShape"), mayastandin::nodeNamed(parent)) &&
               edits.doIt();
    };
    int count = -1;
    std::string error;
    const auto onWorker = [&] {
        std::thread([&] {
            count = strandCount(h);
            error = lastErrorOf(h);
        }).join();
    };
    ASSERT_TRUE(reparent("Driven"));
    onWorker();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error,
              "inMesh comes from this groom's own output, a loop of connections: HShape.groomScale -> "
              "Driven.scale.scaleX, Driven is the parent of HScalpShape, HScalpShape.worldMesh[0] -> HShape.inMesh; "
              "break one of them");
    ASSERT_TRUE(reparent("HScalp"));
    onWorker();
    EXPECT_EQ(count, grown);
    EXPECT_EQ(error, "");
}

// An evaluation at another time, which may run on any thread, answers for
// the connections as they stand too, not for what the last evaluation at the
// current time found.
TEST_F(GroomLoops, AnEvaluationAtAnotherTimeAnswersForTheConnectionsAsTheyStand) {
    const MDGContext later(MTime(4.0, MTime::kFilm));
    const int grown = MPlug(h, GroomShape::outStrandCount).asInt(later);
    ASSERT_GT(grown, 0);
    ASSERT_TRUE(feed("HShape.outCards", "HShape.inMesh"));
    int count = -1;
    std::string error;
    std::thread([&] {
        count = MPlug(h, GroomShape::outStrandCount).asInt(later);
        error = MPlug(h, GroomShape::lastError).asString(later).asChar();
    }).join();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error,
              "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> HShape.inMesh; "
              "break one of them");
    ASSERT_TRUE(feed("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_EQ(MPlug(h, GroomShape::outStrandCount).asInt(later), grown);
    EXPECT_EQ(std::string(MPlug(h, GroomShape::lastError).asString(later).asChar()), "");
}

// A groom deleted and brought back by undo, its loop with it, is refused at
// its first evaluation on a worker, before any on the main thread; deleted
// again and brought back with the loop broken, it grows.
TEST_F(GroomLoops, AGroomBroughtBackByUndoIsRefusedForItsLoopOffTheMainThread) {
    const int grown = strandCount(h);
    const std::string selfLoop =
        "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> HShape.inMesh; "
        "break one of them";
    ASSERT_TRUE(feed("HShape.outCards", "HShape.inMesh"));
    int count = -1;
    std::string error;
    const auto onWorker = [&] {
        std::thread([&] {
            count = strandCount(h);
            error = lastErrorOf(h);
        }).join();
    };
    for (int round = 0; round < 2; ++round) {
        MDGModifier removal;
        ASSERT_TRUE(removal.deleteNode(mayastandin::nodeNamed("H")));
        ASSERT_TRUE(removal.doIt()) << round;
        ASSERT_TRUE(removal.undoIt()) << round;
        onWorker();
        EXPECT_EQ(count, 0) << round;
        EXPECT_EQ(error, selfLoop) << round;
    }
    ASSERT_TRUE(feed("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    MDGModifier removal;
    ASSERT_TRUE(removal.deleteNode(mayastandin::nodeNamed("H")));
    ASSERT_TRUE(removal.doIt());
    ASSERT_TRUE(removal.undoIt());
    onWorker();
    EXPECT_EQ(count, grown);
    EXPECT_EQ(error, "");
}

// Every watch let go (as the plug-in's unload does, a deleted groom kept for
// undo not holding it back): a groom evaluated on the main thread after is
// watched again, so that a loop made later counts on a worker.
TEST_F(GroomLoops, AGroomWhoseWatchWasLetGoIsWatchedAgainAtItsNextEvaluation) {
    releaseInputLoopWatches();
    setNumber(h, "brushTick", 7);
    ASSERT_GT(strandCount(h), 0);
    ASSERT_TRUE(feed("HShape.outCards", "HShape.inMesh"));
    int count = -1;
    std::string error;
    std::thread([&] {
        count = strandCount(h);
        error = lastErrorOf(h);
    }).join();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(error,
              "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> HShape.inMesh; "
              "break one of them");
}

// A node of a loop renamed, or its rename undone: the loop found for the
// next evaluation on a worker names the node as it is now called, which the
// user can find.
TEST_F(GroomLoops, ALoopNamesItsNodesAsTheyAreNowCalled) {
    ASSERT_TRUE(feed("HShape.outCards", "K2Shape.inMesh"));
    ASSERT_TRUE(feed("K2Shape.outCards", "HShape.inMesh"));
    const auto loopFor = [](const std::string& other) {
        return "inMesh comes from this groom's own output, a loop of connections: HShape.outCards -> " + other +
               ".inMesh, " + other + ".outCards -> HShape.inMesh; break one of them";
    };
    int tick = 10;
    const auto onWorker = [&](std::string& kept, std::string& error) {
        setNumber(h, "brushTick", ++tick);
        std::thread([&] {
            kept = inputLoopOf(h);
            error = lastErrorOf(h);
        }).join();
    };
    std::string kept, error;
    MDGModifier rename;
    ASSERT_TRUE(rename.renameNode(k, "K3Shape"));
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(rename.doIt()) << round;
        onWorker(kept, error);
        EXPECT_EQ(kept, loopFor("K3Shape")) << round;
        EXPECT_EQ(error, loopFor("K3Shape")) << round;
        ASSERT_TRUE(rename.undoIt()) << round;
        onWorker(kept, error);
        EXPECT_EQ(kept, loopFor("K2Shape")) << round;
        EXPECT_EQ(error, loopFor("K2Shape")) << round;
    }
}

TEST_F(GroomLoops, TheLoopsAskedOffTheMainThreadReadNoConnection) {
    ASSERT_TRUE(feed("HShape.outCards", "K2Shape.inMesh"));
    ASSERT_TRUE(feed("K2Shape.outCards", "HShape.inMesh"));
    const std::string expected = inputLoopOf(h);
    ASSERT_FALSE(expected.empty());
    mayastandin::clearLogs();
    std::string all, scalp, other;
    std::thread([&] {
        all = inputLoopOf(h);
        scalp = scalpLoopOf(h);
        other = inputLoopOf(mayastandin::nodeNamed("HScalp"));
    }).join();
    EXPECT_EQ(all, expected);
    EXPECT_EQ(scalp, expected);
    EXPECT_EQ(other, "");
    EXPECT_EQ(mayastandin::messagesOf("thread"), std::vector<std::string>());
    // The stand-in is as strict as Maya: a lookup of connections off the main thread is named.
    std::thread([&] { mayastandin::plugNamed("HShape.inMesh").source(); }).join();
    EXPECT_EQ(mayastandin::messagesOf("thread"),
              std::vector<std::string>{"MPlug source called off the scene's thread"});
}

// A chain of grooms, each one's cards the next one's scalp, closed into a
// ring and opened again, every groom's loops asked after each change: the
// connections looked at grow with the grooms, not with their square.
TEST_F(GroomLoops, TheConnectionsLookedAtGrowWithTheChain) {
    struct Counts {
        size_t chain, ring, opened;
    };
    const auto countsFor = [&](int grooms) {
        mayastandin::reset();
        EXPECT_TRUE(registerShapeTypes());
        const auto name = [](int i) { return "C" + std::to_string(i) + "Shape"; };
        std::vector<MObject> shapes;
        for (int i = 0; i < grooms; ++i) shapes.push_back(mayastandin::createGroom("C" + std::to_string(i)).shape);
        const auto askAll = [&] {
            size_t refused = 0;
            for (const MObject& shape : shapes) refused += inputLoopOf(shape).empty() ? 0 : 1;
            return refused;
        };
        Counts counts{};
        size_t before = mayastandin::connectionsHandedOut();
        for (int i = 0; i + 1 < grooms; ++i) EXPECT_TRUE(feed(name(i) + ".outCards", name(i + 1) + ".inMesh"));
        EXPECT_EQ(askAll(), 0u);
        counts.chain = mayastandin::connectionsHandedOut() - before;
        before = mayastandin::connectionsHandedOut();
        EXPECT_TRUE(feed(name(grooms - 1) + ".outCards", name(0) + ".inMesh"));
        EXPECT_EQ(askAll(), static_cast<size_t>(grooms));
        counts.ring = mayastandin::connectionsHandedOut() - before;
        before = mayastandin::connectionsHandedOut();
        EXPECT_TRUE(disconnect(name(grooms - 1) + ".outCards", name(0) + ".inMesh"));
        EXPECT_EQ(askAll(), 0u);
        counts.opened = mayastandin::connectionsHandedOut() - before;
        return counts;
    };
    const Counts ten = countsFor(10), hundred = countsFor(100), thousand = countsFor(1000);
    // Ten times the grooms, about ten times the connections (a square would be a hundred).
    for (const auto& [small, large] : {std::make_pair(ten, hundred), std::make_pair(hundred, thousand)}) {
        EXPECT_LE(large.chain, 12 * small.chain + 20);
        EXPECT_LE(large.ring, 12 * small.ring + 20);
        EXPECT_LE(large.opened, 12 * small.opened + 20);
    }
    EXPECT_GT(thousand.ring, 999u);
}

// Random connections, disconnections, reparents, deletes and their undos
// among grooms, meshes and transforms: after each, every groom's kept loops
// (what an evaluation on a worker reads) are those a walk of the scene as it
// stands finds.
TEST_F(GroomLoops, TheKeptLoopsAreThoseAWalkFindsThroughRandomEdits) {
    const MObject g = createGroomOn("G", gridMesh(4, 4, 10.0f)).shape;
    createMesh("M0", gridMesh(1, 1, 1.0f));
    createMesh("M1", gridMesh(1, 1, 1.0f));
    ASSERT_FALSE(mayastandin::createNode("transform", "T").isNull());
    const std::vector<MObject> grooms{h, k, g};
    const std::vector<std::string> outputs{"HShape.outCards",       "K2Shape.outCards",     "GShape.outCards",
                                           "HShape.groomScale",     "M0Shape.worldMesh[0]", "M1Shape.worldMesh[0]",
                                           "K2Shape.outStrandCount"};
    const std::vector<std::string> inputs{
        "HShape.inMesh",       "K2Shape.inMesh", "GShape.inMesh", "HShape.colliderMeshes[0].colliderMesh",
        "M0Shape.inMesh",      "M1Shape.inMesh", "T.scaleX",      "GShape.renderDensity",
        "K2Shape.displayColor"};
    const std::vector<std::string> shapes{"M0Shape", "M1Shape", "HScalpShape"}, parents{"T", "M0", "HScalp"};
    std::mt19937 random(40);
    std::vector<std::unique_ptr<MDGModifier>> done;
    const auto walked = [](const MObject& groom, bool scalp) {
        return inputLoopOf(
            groom, [scalp](const std::string& name) { return !scalp || name == "inMesh" || name == "restMesh"; });
    };
    size_t looped = 0;
    for (int step = 0; step < 400; ++step) {
        const unsigned int what = random() % 8;
        if (what < 3) {
            const MPlug from = mayastandin::plugNamed(outputs[random() % outputs.size()]);
            const MPlug to = mayastandin::plugNamed(inputs[random() % inputs.size()]);
            auto edits = std::make_unique<MDGModifier>();
            const MPlug before = to.source();
            if (!before.isNull()) edits->disconnect(before, to);
            edits->connect(from, to);
            if (edits->doIt()) done.push_back(std::move(edits));
        } else if (what < 5) {
            const MPlug to = mayastandin::plugNamed(inputs[random() % inputs.size()]);
            const MPlug before = to.source();
            if (before.isNull()) continue;
            auto edits = std::make_unique<MDGModifier>();
            edits->disconnect(before, to);
            if (edits->doIt()) done.push_back(std::move(edits));
        } else if (what == 5) {
            auto edits = std::make_unique<MDagModifier>();
            const MObject shape = mayastandin::nodeNamed(shapes[random() % shapes.size()]);
            const MObject parent = mayastandin::nodeNamed(parents[random() % parents.size()]);
            if (shape.isNull() || parent.isNull()) continue;
            if (edits->reparentNode(shape, parent) && edits->doIt()) done.push_back(std::move(edits));
        } else if (what == 6) {
            const MObject mesh = mayastandin::nodeNamed(random() % 2 ? "M0Shape" : "M1Shape");
            if (mesh.isNull()) continue;
            auto edits = std::make_unique<MDGModifier>();
            if (edits->deleteNode(mesh) && edits->doIt()) done.push_back(std::move(edits));
        } else if (!done.empty()) {
            ASSERT_TRUE(done.back()->undoIt()) << step;
            done.pop_back();
        }
        for (const MObject& groom : grooms) {
            const std::string all = inputLoopOf(groom);
            EXPECT_EQ(all, walked(groom, false)) << step << " " << MFnDependencyNode(groom).name().asChar();
            EXPECT_EQ(scalpLoopOf(groom), walked(groom, true))
                << step << " " << MFnDependencyNode(groom).name().asChar();
            looped += all.empty() ? 0 : 1;
        }
    }
    // The walk met loops, not only open chains.
    EXPECT_GT(looped, 50u);
}

// A chain of grooms built from its far end, and edits beside a ring of
// grooms while it stands, as many as there are grooms: the connections
// looked at for their loops grow with the grooms, not with their square.
TEST_F(GroomLoops, TheConnectionsLookedAtGrowWithTheGroomsWhateverTheEditsOrder) {
    struct Counts {
        size_t backwards, beside;
    };
    const auto countsFor = [&](int grooms) {
        mayastandin::reset();
        EXPECT_TRUE(registerShapeTypes());
        const auto name = [](int i) { return "C" + std::to_string(i); };
        std::vector<MObject> shapes;
        for (int i = 0; i < grooms; ++i) shapes.push_back(mayastandin::createGroom(name(i)).shape);
        Counts counts{};
        size_t before = mayastandin::connectionsHandedOut();
        for (int i = grooms - 2; i >= 0; --i)
            EXPECT_TRUE(feed(name(i) + "Shape.outCards", name(i + 1) + "Shape.inMesh"));
        counts.backwards = mayastandin::connectionsHandedOut() - before;
        EXPECT_TRUE(feed(name(grooms - 1) + "Shape.outCards", name(0) + "Shape.inMesh"));
        EXPECT_FALSE(inputLoopOf(shapes[0]).empty());
        before = mayastandin::connectionsHandedOut();
        for (int i = 0; i + 1 < grooms; ++i) {
            EXPECT_TRUE(mayastandin::connect(name(i) + "Scalp.translateX", name(i + 1) + "Scalp.translateY"));
            EXPECT_TRUE(disconnect(name(i) + "Scalp.translateX", name(i + 1) + "Scalp.translateY"));
        }
        counts.beside = mayastandin::connectionsHandedOut() - before;
        EXPECT_FALSE(inputLoopOf(shapes[grooms / 2]).empty());
        return counts;
    };
    const Counts eight = countsFor(8), forty = countsFor(40), twoHundred = countsFor(200);
    // Five times the grooms, about five times the connections (a square would be twenty five).
    for (const auto& [small, large] : {std::make_pair(eight, forty), std::make_pair(forty, twoHundred)}) {
        EXPECT_LE(large.backwards, 7 * small.backwards + 20);
        EXPECT_LE(large.beside, 7 * small.beside + 20);
    }
}

}  // namespace
}  // namespace quorvane::maya::testing

namespace quorvane::maya::testing {
namespace {

GroomShape* groomOf(const MObject& shape) { return dynamic_cast<GroomShape*>(MFnDependencyNode(shape).userNode()); }

std::vector<std::string> colliderNamesOf(const MObject& shape) {
    std::vector<std::string> names;
    for (const auto& collider : groomOf(shape)->live().colliders) names.push_back(collider.first);
    return names;
}

std::vector<std::string> extraScalpNamesOf(const MObject& shape) {
    std::vector<std::string> names;
    for (const auto& scalp : groomOf(shape)->live().extraScalps) names.push_back(scalp.first);
    return names;
}

// The strands' points, for comparing two evaluations.
std::vector<float> strandPointsOf(const MObject& shape) {
    const std::shared_ptr<const StrandSet> strands = groomOf(shape)->frameStrands();
    std::vector<float> points;
    if (!strands) return points;
    for (const Vec3f& p : strands->positions()) points.insert(points.end(), {p.x, p.y, p.z});
    return points;
}

// Maya's parallel evaluation computes on threads where the connections may
// not be read (plugs and their connections are the main thread's; the data
// block is the compute's own): the stand-in logs each such call. The
// thread's own read of the count is the one plug read it may log.
class GroomOffThread : public GroomLoops {
protected:
    void SetUp() override {
        GroomLoops::SetUp();
        createMesh("wall", gridMesh(2, 2, 10.0f, -1.0f));
        createMesh("brow", gridMesh(2, 2, 2.0f, 1.0f));
        ASSERT_TRUE(mayastandin::connect("wallShape.worldMesh[0]", "HShape.colliderMeshes[0].colliderMesh"));
        ASSERT_TRUE(mayastandin::connect("browShape.worldMesh[0]", "HShape.extraScalps[0].extraScalpMesh"));
        ASSERT_TRUE(mayastandin::connect("wallShape.worldMesh[0]", "HShape.extraScalps[0].extraScalpRestMesh"));
        ASSERT_TRUE(mayastandin::connect("HShape.outCards", "K2Shape.colliderMeshes[0].colliderMesh"));
        // A control, read by every compute.
        MFnNumericAttribute control;
        ASSERT_TRUE(
            MFnDependencyNode(h).addAttribute(control.create("ctl_width", "ctlw", MFnNumericData::kFloat, 0.25)));
        setNumber(h, "ctl_width", 0.75);
    }
    // An edit on the main thread, then the evaluation on a worker; what the
    // worker logged as called off the scene's thread.
    std::vector<std::string> evaluateOnWorker(int tick, int* count) {
        setNumber(h, "brushTick", tick);
        mayastandin::clearLogs();
        std::thread([&] { *count = strandCount(h); }).join();
        return mayastandin::messagesOf("thread");
    }
    const std::vector<std::string> ownRead{"MPlug read called off the scene's thread"};
};

TEST_F(GroomOffThread, AWorkerEvaluationReadsNoConnectionAndGrowsWhatTheMainThreadGrows) {
    setNumber(h, "brushTick", 1);
    const int grown = strandCount(h);
    ASSERT_GT(grown, 0);
    const std::vector<float> onMain = strandPointsOf(h);
    EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>{"wall"});
    EXPECT_EQ(extraScalpNamesOf(h), std::vector<std::string>{"brow"});
    const std::map<std::string, float> controls{{"width", 0.75f}};
    EXPECT_EQ(groomOf(h)->session().data().controls, controls);
    for (int i = 0; i < 3; ++i) {
        int count = -1;
        EXPECT_EQ(evaluateOnWorker(2 + i, &count), ownRead) << i;
        EXPECT_EQ(count, grown) << i;
        EXPECT_EQ(strandPointsOf(h), onMain) << i;
        EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>{"wall"}) << i;
        EXPECT_EQ(extraScalpNamesOf(h), std::vector<std::string>{"brow"}) << i;
        EXPECT_EQ(groomOf(h)->session().data().controls, controls) << i;
    }
    // The meshes too: the cards (connected on to K2) and the strand mesh.
    setNumber(h, "brushTick", 9);
    const int cardsOnMain = cardVertices(h);
    ASSERT_GT(cardsOnMain, 0);
    const int strandMeshOnMain = MFnMesh(MPlug(h, GroomShape::outStrandMesh).asMObject()).numVertices();
    setNumber(h, "brushTick", 10);
    mayastandin::clearLogs();
    int cards = -1, strandMesh = -1;
    std::thread([&] {
        cards = cardVertices(h);
        strandMesh = MFnMesh(MPlug(h, GroomShape::outStrandMesh).asMObject()).numVertices();
    }).join();
    EXPECT_EQ(mayastandin::messagesOf("thread"), std::vector<std::string>(2, ownRead[0]));
    EXPECT_EQ(cards, cardsOnMain);
    EXPECT_EQ(strandMesh, strandMeshOnMain);
}

// The simulation guides come from the data block and the kept connections:
// a worker poses the guides the main thread poses, the one with only an id
// left out.
std::vector<uint64_t> poseIdsOf(const MObject& shape) {
    std::vector<uint64_t> ids;
    if (const auto& poses = groomOf(shape)->live().guidePoses)
        for (const auto& guide : poses->guides) ids.push_back(guide.id);
    return ids;
}

TEST_F(GroomOffThread, SimulationGuidesOnAWorkerAreThoseOfTheMainThread) {
    mayastandin::createCurve("sim", {MPoint(0, 0, 0), MPoint(0, 1, 0), MPoint(0, 2, 0), MPoint(0, 3, 0)});
    ASSERT_TRUE(mayastandin::connect("simShape.worldSpace[0]", "HShape.simGuides[2].simCurve"));
    mayastandin::plugNamed("HShape.simGuides[2].simGuideId").setString("42");
    mayastandin::plugNamed("HShape.simGuides[5].simGuideId").setString("43");  // no curve
    setNumber(h, "brushTick", 1);
    strandCount(h);
    EXPECT_EQ(poseIdsOf(h), std::vector<uint64_t>{42});
    int count = -1;
    EXPECT_EQ(evaluateOnWorker(2, &count), ownRead);
    EXPECT_EQ(poseIdsOf(h), std::vector<uint64_t>{42});
    ASSERT_TRUE(disconnect("simShape.worldSpace[0]", "HShape.simGuides[2].simCurve"));
    EXPECT_EQ(evaluateOnWorker(3, &count), ownRead);
    EXPECT_EQ(poseIdsOf(h), std::vector<uint64_t>());
}

// A connection made or broken on the main thread counts at the next
// evaluation on a worker, with no evaluation on the main thread between.
TEST_F(GroomOffThread, AConnectionChangedBetweenWorkerEvaluationsIsSeenByTheNext) {
    int count = -1;
    EXPECT_EQ(evaluateOnWorker(1, &count), ownRead);
    const int grown = count;
    ASSERT_GT(grown, 0);
    ASSERT_TRUE(disconnect("wallShape.worldMesh[0]", "HShape.colliderMeshes[0].colliderMesh"));
    ASSERT_TRUE(disconnect("browShape.worldMesh[0]", "HShape.extraScalps[0].extraScalpMesh"));
    EXPECT_EQ(evaluateOnWorker(2, &count), ownRead);
    EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>());
    EXPECT_EQ(extraScalpNamesOf(h), std::vector<std::string>());
    ASSERT_TRUE(mayastandin::connect("browShape.worldMesh[0]", "HShape.colliderMeshes[1].colliderMesh"));
    EXPECT_EQ(evaluateOnWorker(3, &count), ownRead);
    EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>{"brow"});
    // An unnamed collider takes its transform's name as it is now, and so
    // does the lost scalp's message.
    MDGModifier rename;
    ASSERT_TRUE(rename.renameNode(mayastandin::nodeNamed("brow"), "lid"));
    ASSERT_TRUE(rename.doIt());
    EXPECT_EQ(evaluateOnWorker(31, &count), ownRead);
    EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>{"lid"});
    ASSERT_TRUE(rename.undoIt());
    EXPECT_EQ(evaluateOnWorker(32, &count), ownRead);
    EXPECT_EQ(colliderNamesOf(h), std::vector<std::string>{"brow"});
    // The scalp taken away says which mesh it lost, and brought back grows again.
    ASSERT_TRUE(disconnect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_EQ(evaluateOnWorker(4, &count), ownRead);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lastErrorOf(h), "inMesh: the scalp mesh HScalpShape was deleted or disconnected");
    ASSERT_TRUE(mayastandin::connect("HScalpShape.worldMesh[0]", "HShape.inMesh"));
    EXPECT_EQ(evaluateOnWorker(5, &count), ownRead);
    EXPECT_EQ(count, grown);
    // The cards that feed K2 stop being an output it sees once disconnected.
    ASSERT_TRUE(disconnect("HShape.outCards", "K2Shape.colliderMeshes[0].colliderMesh"));
    EXPECT_EQ(evaluateOnWorker(6, &count), ownRead);
    EXPECT_EQ(count, grown);
}


// The smoothing each scalp, extra scalp and collider is refined by.
std::vector<int> smoothingOf(const MObject& shape) {
    const EvaluationState& state = groomOf(shape)->live();
    std::vector<int> levels{state.scalp ? state.scalp->renderSubdivision : -1};
    for (const auto& scalp : state.extraScalps) levels.push_back(scalp.second->renderSubdivision);
    for (const auto& collider : state.colliders) levels.push_back(collider.second->renderSubdivision);
    return levels;
}

// The scalp's smoothing is set on its mesh, not by a connection: a worker
// evaluation after the edit refines the scalp as the main thread does.
TEST_F(GroomOffThread, AScalpSmoothingEditIsSeenByTheNextWorkerEvaluation) {
    int count = -1;
    EXPECT_EQ(evaluateOnWorker(1, &count), ownRead);
    ASSERT_NE(groomOf(h)->live().scalp, nullptr);
    EXPECT_EQ(groomOf(h)->live().scalp->renderSubdivision, 0);
    const MObject scalpShape = mayastandin::plugNamed("HScalpShape.worldMesh[0]").node();
    setNumber(scalpShape, "displaySmoothMesh", 1);
    setNumber(scalpShape, "smoothLevel", 2);
    EXPECT_EQ(evaluateOnWorker(2, &count), ownRead);
    ASSERT_NE(groomOf(h)->live().scalp, nullptr);
    EXPECT_EQ(groomOf(h)->live().scalp->renderSubdivision, 2);
    EXPECT_EQ(groomOf(h)->live().scalp->renderSubdivisionFrom, "smooth mesh preview, level 2");
    const std::vector<float> onWorker = strandPointsOf(h);
    setNumber(h, "brushTick", 3);
    strandCount(h);
    EXPECT_EQ(groomOf(h)->live().scalp->renderSubdivision, 2);
    EXPECT_EQ(strandPointsOf(h), onWorker);
    // And back off again.
    setNumber(scalpShape, "displaySmoothMesh", 0);
    EXPECT_EQ(evaluateOnWorker(4, &count), ownRead);
    EXPECT_EQ(groomOf(h)->live().scalp->renderSubdivision, 0);
    // So for a collider and an extra scalp.
    for (const char* element : {"wallShape", "browShape"}) {
        const MObject shape = mayastandin::nodeNamed(element);
        setNumber(shape, "displaySmoothMesh", 1);
        setNumber(shape, "smoothLevel", 1);
    }
    EXPECT_EQ(evaluateOnWorker(5, &count), ownRead);
    EXPECT_EQ(smoothingOf(h), (std::vector<int>{0, 1, 1}));
    setNumber(h, "brushTick", 6);
    strandCount(h);
    EXPECT_EQ(smoothingOf(h), (std::vector<int>{0, 1, 1}));
    setNumber(mayastandin::nodeNamed("wallShape"), "smoothLevel", 3);
    EXPECT_EQ(evaluateOnWorker(7, &count), ownRead);
    EXPECT_EQ(smoothingOf(h), (std::vector<int>{0, 1, 3}));
}


// Random edits of the groom's inputs on the main thread (connections made
// and broken, renames, reparents, deletes, their undos, and the smoothing
// set on the meshes), each followed
// by an evaluation on a worker and then one on the main thread: both grow
// the same strands and see the same colliders and extra scalps.
TEST_F(GroomOffThread, RandomEditsGrowTheSameOnAWorkerAsOnTheMainThread) {
    createMesh("lid", gridMesh(2, 2, 4.0f, 2.0f));
    const std::vector<std::pair<std::string, std::string>> links{
        {"wallShape.worldMesh[0]", "HShape.colliderMeshes[0].colliderMesh"},
        {"lidShape.worldMesh[0]", "HShape.colliderMeshes[3].colliderMesh"},
        {"browShape.worldMesh[0]", "HShape.extraScalps[0].extraScalpMesh"},
        {"lidShape.worldMesh[0]", "HShape.extraScalps[1].extraScalpMesh"},
        {"wallShape.worldMesh[0]", "HShape.extraScalps[0].extraScalpRestMesh"},
        {"lidShape.worldMesh[0]", "HShape.restMesh"},
        {"HScalpShape.worldMesh[0]", "HShape.inMesh"},
    };
    const std::vector<std::string> meshes{"wall", "lid", "brow"};
    const std::vector<std::string> shapes{"wallShape", "lidShape", "browShape", "HScalpShape"};
    std::vector<std::unique_ptr<MDagModifier>> done;
    std::mt19937 random(177);
    int tick = 1000;
    for (int step = 0; step < 60; ++step) {
        auto edit = std::make_unique<MDagModifier>();
        const int kind = static_cast<int>(random() % 7);
        const std::string mesh = meshes[random() % meshes.size()];
        const MObject node = mayastandin::nodeNamed(mesh);
        if (kind == 0 || kind == 1) {
            const auto& link = links[random() % links.size()];
            const MPlug from = mayastandin::plugNamed(link.first), to = mayastandin::plugNamed(link.second);
            if (from.isNull() || to.isNull()) continue;
            if (to.isDestination()) {
                edit->disconnect(to.source(), to);
            } else {
                edit->connect(from, to);
            }
        } else if (kind == 2) {
            if (node.isNull()) continue;
            edit->renameNode(node, (mesh + "X").c_str());
        } else if (kind == 3) {
            const MObject parent = mayastandin::nodeNamed(meshes[random() % meshes.size()]);
            if (node.isNull() || parent.isNull() || parent == node) continue;
            edit->reparentNode(node, random() % 2 ? parent : MObject::kNullObj);
        } else if (kind == 4) {
            if (node.isNull()) continue;
            edit->deleteNode(node);
        } else if (kind == 5) {
            const MObject shape = mayastandin::nodeNamed(shapes[random() % shapes.size()]);
            if (shape.isNull()) continue;
            setNumber(shape, "displaySmoothMesh", static_cast<double>(random() % 2));
            setNumber(shape, "smoothLevel", static_cast<double>(random() % 3));
            edit.reset();
        } else {
            if (done.empty()) continue;
            ASSERT_TRUE(done.back()->undoIt()) << step;
            done.pop_back();
            edit.reset();
        }
        if (edit) {
            if (!edit->doIt()) continue;
            done.push_back(std::move(edit));
        }
        int count = -1;
        EXPECT_EQ(evaluateOnWorker(++tick, &count), ownRead) << step;
        const std::vector<float> onWorker = strandPointsOf(h);
        const std::vector<std::string> collidersOnWorker = colliderNamesOf(h), extrasOnWorker = extraScalpNamesOf(h);
        const std::string errorOnWorker = lastErrorOf(h);
        const std::vector<int> smoothingOnWorker = smoothingOf(h);
        setNumber(h, "brushTick", ++tick);
        EXPECT_EQ(strandCount(h), count) << step;
        EXPECT_EQ(strandPointsOf(h), onWorker) << step;
        EXPECT_EQ(colliderNamesOf(h), collidersOnWorker) << step;
        EXPECT_EQ(extraScalpNamesOf(h), extrasOnWorker) << step;
        EXPECT_EQ(lastErrorOf(h), errorOnWorker) << step;
        EXPECT_EQ(smoothingOf(h), smoothingOnWorker) << step;
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace quorvane::maya::testing
