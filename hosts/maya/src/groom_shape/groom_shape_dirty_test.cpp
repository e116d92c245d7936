// What an edit dirties: the declared dependencies, the node's own dirty
// handling, the counters the viewport watches and the node's callbacks.

#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MDataBlock.h>
#include <maya/MDGModifier.h>
#include <maya/MFnNumericAttribute.h>
#include <maya/MNodeMessage.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvane::maya::testing {
namespace {

// Edits attributes, connections and nodes on a live groom shape and checks what each edit makes
// stale. The outputs are held in two groups, the six that an evaluation publishes and the three
// scales, because the edits tested dirty neither group, the six alone or both. Tests that look at
// outputs first pull everything so it is clean, then make one edit, then read the clean bits;
// without that first pull, leftovers of an earlier edit would be counted. Others watch the draw
// version, the idle queue, the flags set by pre-evaluation and the static brush target.
class ShapeDirty : public ShapeTest {
protected:
    // The order counts: dirtyOutputs reports names in this order, the six before the scales, and
    // the tests compare whole vectors.
    const std::vector<const char*> six{"outStrandCount", "lastError", "outCards", "outRachis", "outStrandMesh",
                                       "outFrame"};
    const std::vector<const char*> scales{"groomScale", "scaleArea", "scaleTransform"};

    // Pulls every output, so each starts clean.
    void pullAll() {
        for (const char* name : six) plugOf(groom.shape, name).asMObject();
        plugOf(groom.shape, "outStrandCount").asInt();
        for (const char* name : scales) plugOf(groom.shape, name).asDouble();
    }
    std::vector<std::string> dirtyOutputs() const {
        // Asks the data block for its clean bits instead of reading the plugs, since a plug read
        // would evaluate a stale output and so clean what is being measured.
        MDataBlock data(shape->standinNode, MDGContext::fsNormal);
        std::vector<std::string> dirty;
        for (const auto* list : {&six, &scales})
            for (const char* name : *list)
                if (!data.isClean(plugOf(groom.shape, name))) dirty.push_back(name);
        return dirty;
    }
};

TEST_F(ShapeDirty, DeclaredDependencies) {
    const std::vector<std::string> none, evaluated(six.begin(), six.end());
    std::vector<std::string> both = evaluated;
    // Appended after the six to match the order in which dirtyOutputs walks its two lists.
    both.insert(both.end(), scales.begin(), scales.end());
    const struct {
        const char* attribute;
        double value;
        std::vector<std::string> dirtied;
    } cases[] = {
        {"displayRibbons", 1, none},   {"renderDensity", 0.5, none},   {"lodNear", 20, none},
        {"previewDensity", 0.5, evaluated}, {"cardDensity", 0.5, evaluated}, {"displayCards", 1, evaluated},
        {"brushTick", 3, evaluated},   {"scaleSource", 1, both},      {"followScalp", 1, evaluated},
    };
    for (const auto& c : cases) {
        // Each case starts from clean outputs, as the case before may have left up to nine dirty.
        // The assertion after it stops the test if a pull did not clean them, when the comparison
        // would mean nothing.
        pullAll();
        ASSERT_TRUE(dirtyOutputs().empty()) << c.attribute;
        setNumber(groom.shape, c.attribute, c.value);
        EXPECT_EQ(dirtyOutputs(), c.dirtied) << c.attribute;
    }
}

// The elements sit at sparse logical indices (4, 2, 3 and 1), so numElements counts the elements
// that exist, not the highest index. In three cases the connection ends on a child of a compound
// element, yet breaking it must remove the whole element: guideCurves[4] and colliderMeshes[2]
// both take their array from 1 back to 0.
TEST_F(ShapeDirty, ABrokenConnectionDeletesTheElement) {
    createMesh("collider", gridMesh(1, 1, 1.0f));
    mayastandin::createCurve("curve1", {MPoint(0, 0, 0), MPoint(0, 1, 0), MPoint(0, 2, 0), MPoint(0, 3, 0)});
    const struct {
        const char *source, *destination, *array;
    } cases[] = {
        {"curve1Shape.worldSpace[0]", "groom1Shape.guideCurves[4]", "guideCurves"},
        {"colliderShape.worldMesh[0]", "groom1Shape.colliderMeshes[2].colliderMesh", "colliderMeshes"},
        {"colliderShape.worldMesh[0]", "groom1Shape.extraScalps[3].extraScalpMesh", "extraScalps"},
        {"curve1Shape.worldSpace[0]", "groom1Shape.simGuides[1].simCurve", "simGuides"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(mayastandin::connect(c.source, c.destination)) << c.destination;
        EXPECT_EQ(plugOf(groom.shape, c.array).numElements(), 1u) << c.array;
        MDGModifier modifier;
        modifier.disconnect(mayastandin::plugNamed(c.source), mayastandin::plugNamed(c.destination));
        ASSERT_TRUE(modifier.doIt());
        EXPECT_EQ(plugOf(groom.shape, c.array).numElements(), 0u) << c.array;
    }
}

TEST_F(ShapeDirty, DisplayEditsRaiseTheDrawVersionOnly) {
    pullAll();
    const uint64_t before = shape->drawVersion;
    const int drawDirty = mayastandin::refreshCounts().geometryDirty;
    setNumber(groom.shape, "displayRibbons", 1);
    // The version must rise by exactly one for one edit, while the viewport's dirty count need
    // only grow.
    EXPECT_EQ(shape->drawVersion, before + 1);
    EXPECT_GT(mayastandin::refreshCounts().geometryDirty, drawDirty);
    EXPECT_TRUE(dirtyOutputs().empty());
}

TEST_F(ShapeDirty, AControlAttributeDirtiesTheSixAndReachesTheGraph) {
    pullAll();
    MFnNumericAttribute fn;
    const MObject width = fn.create("ctl_width", "ctlw", MFnNumericData::kFloat, 0.25);
    MFnDependencyNode(groom.shape).addAttribute(width);
    // A name that is the bare prefix, with nothing after it to name a control.
    const MObject bare = fn.create("ctl_", "ctlb", MFnNumericData::kFloat, 0.5);
    MFnDependencyNode(groom.shape).addAttribute(bare);
    // Adding attributes can itself dirty outputs, so they are pulled clean again before the edit
    // under test.
    pullAll();
    setNumber(groom.shape, "ctl_width", 0.75);
    // Equality with the six also shows that the three scales stayed clean.
    EXPECT_EQ(dirtyOutputs(), std::vector<std::string>(six.begin(), six.end()));
    // The controls reach the session through an evaluation, so the outputs are pulled before the
    // session is read.
    pullAll();
    const auto& controls = shape->session().data().controls;
    // The key is the attribute's name without its prefix: ctl_width set to 0.75 arrives as "width"
    // = 0.75. The size of 1 checked below shows that the bare "ctl_" was left out rather than kept
    // under an empty name.
    ASSERT_EQ(controls.count("width"), 1u);
    EXPECT_FLOAT_EQ(controls.at("width"), 0.75f);
    EXPECT_EQ(controls.size(), 1u);
    // "ctl_" alone dirties nothing.
    setNumber(groom.shape, "ctl_", 0.1);
    EXPECT_TRUE(dirtyOutputs().empty());
}

TEST_F(ShapeDirty, AddingAnAttributeListsTheControlsAgainSettingOneDoesNot) {
    pullAll();
    EXPECT_TRUE(shape->live().controlsValid);
    setNumber(groom.shape, "previewDensity", 0.5);
    EXPECT_TRUE(shape->live().controlsValid);
    MFnNumericAttribute fn;
    MFnDependencyNode(groom.shape).addAttribute(fn.create("ctl_lift", "ctll", MFnNumericData::kFloat, 1.0));
    // The list goes stale as soon as the attribute is added, before any evaluation; the next pull
    // lists the controls again and finds "lift".
    EXPECT_FALSE(shape->live().controlsValid);
    pullAll();
    EXPECT_EQ(shape->session().data().controls.count("lift"), 1u);
}

TEST_F(ShapeDirty, ScalpMapsQueueOneDependencySync) {
    pullAll();
    const uint64_t version = shape->scalpMapVersion;
    const size_t queued = mayastandin::idleQueueLength();
    setText(groom.shape, "scalpMaps", "{}");
    // Index 2 is the flag of scalpMaps. The flags all start set on a fresh node, so the pull at
    // the top is needed for this one to show the edit.
    EXPECT_TRUE(shape->textFlags()[2]);
    EXPECT_EQ(shape->scalpMapVersion, version + 1);
    EXPECT_EQ(mayastandin::idleQueueLength(), queued + 1);
}

TEST_F(ShapeDirty, TheDependencySyncIsPythonNamingTheNode) {
    const MObject other = mayastandin::createNode("quorvaneShape", "ns:groomShape1");
    // Runs whatever creating the node queued, so that the log grows by the one sync that the edit
    // below asks for.
    mayastandin::runIdle();
    const size_t before = mayastandin::pythonLog().size();
    setText(other, "scalpMaps", "{}");
    mayastandin::runIdle();
    ASSERT_EQ(mayastandin::pythonLog().size(), before + 1);
    const std::string text = mayastandin::pythonLog().back();
    EXPECT_EQ(text,
              "try:\n    from quorvane import dependencies\n    dependencies.sync_soon('ns:groomShape1')\n"
              "except ImportError:\n    pass");
    // The text compiles as Python.
    const std::string path = std::string(QUORVANE_TEST_OUTPUT_DIR) + "/dependency_sync.py";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    // ast.parse only checks the syntax and runs nothing, so the interpreter does not need the
    // quorvane module that the text imports.
    const std::string command = "/usr/bin/python3 -c \"import ast,sys; ast.parse(open(sys.argv[1]).read())\" " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(ShapeDirty, PreEvaluationMarksTheInputsReportedDirty) {
    pullAll();
    MEvaluationNode node;
    // One attribute of each kind: guideCurves has a flag of its own in the live state, partData is
    // the text input at index 4, and displayRibbons sets none of the flags checked here.
    node.dirtyAttributes = {GroomShape::guideCurves, GroomShape::partData, GroomShape::displayRibbons};
    ASSERT_TRUE(shape->preEvaluation(MDGContext::fsNormal, node));
    EXPECT_TRUE(shape->live().guideCurvesDirty);
    EXPECT_FALSE(shape->live().scalpDirty);
    const std::array<bool, 7> expected{{false, false, false, false, true, false, false}};
    EXPECT_EQ(shape->textFlags(), expected);
    // Another context marks nothing.
    pullAll();
    node.dirtyAttributes = {GroomShape::inMesh};
    // A context at a fixed time is not the normal one, so inMesh reported dirty there must leave
    // the live state's scalp flag alone.
    shape->preEvaluation(MDGContext(MTime(5.0, MTime::kFilm)), node);
    EXPECT_FALSE(shape->live().scalpDirty);
}

TEST_F(ShapeDirty, ADeletedBrushTargetLeavesNone) {
    GroomShape::brushTarget = shape;
    {
        // The modifier keeps the node for its undo until it goes.
        MDGModifier modifier;
        modifier.deleteNode(groom.shape);
        ASSERT_TRUE(modifier.doIt());
    }
    // The handles are let go before the reset destroys the node, as shape would otherwise dangle.
    groom = mayastandin::GroomNodes();
    shape = nullptr;
    mayastandin::reset();
    EXPECT_EQ(GroomShape::brushTarget, nullptr);
}

}  // namespace
}  // namespace quorvane::maya::testing
