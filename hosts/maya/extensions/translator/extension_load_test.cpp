// Loading and unloading the extension: the registration, the attributes it
// adds to the shape, and the callbacks it leaves behind (none).

#include "extension_fixture.h"

#include <quorvane/graph/operator_registry.h>
#include <quorvane/export/output_allocation.h>

#include <maya/MFnDependencyNode.h>
#include <maya/MNodeClass.h>

namespace quorvane::maya::testing {
namespace {

// The extension's entries that run out of memory say so and throw nothing
// into MtoA; a load that failed registers nothing, and the next load works.
TEST_F(ExtensionTest, EntriesThatRunOutOfMemorySayWhatRanOutAndThrowNothing) {
    const std::string tail = ": fewer strands or points, or more memory";
    // Both entries pass this name to outputAllocation(), so the load and the unload fail in turn,
    // each with its own message.
    failOutputAllocationsAt("Arnold extension");
    EXPECT_NO_THROW(session->loadExtension(initializeExtension, "quorvaneTranslator"));
    CExtension extension;
    EXPECT_NO_THROW(deinitializeExtension(extension));
    failOutputAllocationsAt(nullptr);
    EXPECT_EQ(said(aistandin::Severity::Error, "[quorvane] not enough memory to load the translator extension" + tail),
              1u);
    EXPECT_EQ(said(aistandin::Severity::Error, "[quorvane] not enough memory to unload the translator extension" + tail),
              1u);
    EXPECT_EQ(extensionCallbackIds().length(), 0u);
    // The session knows no translator for the shape after the failed load. The loaded flag stays
    // false too, so a teardown at this point would not unload.
    EXPECT_EQ(session->exportShape(groom("g")), nullptr) << "nothing registered";

    session = std::make_unique<mtoastandin::MtoaSession>();
    aistandin::clearLog();
    // This time only the step that adds the attributes to the node class fails. The translator and
    // the three scene callbacks are registered all the same, so a groom can still be exported.
    failOutputAllocationsAt("Arnold node class");
    EXPECT_NO_THROW(session->loadExtension(initializeExtension, "quorvaneTranslator"));
    failOutputAllocationsAt(nullptr);
    // Set by hand because the session is used directly here; without it TearDown would leave the
    // three callbacks registered.
    loaded = true;
    EXPECT_EQ(said(aistandin::Severity::Error,
                   "[quorvane] not enough memory to add the render attributes to quorvaneShape" + tail),
              1u);
    EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, ""), 1u);
    EXPECT_EQ(extensionCallbackIds().length(), 3u);
    EXPECT_NE(session->exportShape(groom("h")), nullptr) << "the translator works without the attributes";
}

TEST_F(ExtensionTest, LoadRegistersInOrderAndAddsTheShapesArnoldAttributes) {
    // Loads the extension without the probe: the probe's registration would add lines to the log
    // compared below, and the shape would have two translators to choose from.
    session->loadExtension(initializeExtension, "quorvaneTranslator");
    loaded = true;
    EXPECT_EQ(session->log(), (std::vector<std::string>{"load quorvaneTranslator", "Requires Quorvane",
                                                        "RegisterTranslator quorvaneShape quorvane",
                                                        "nodeInit quorvaneShape quorvane"}));
    EXPECT_TRUE(OperatorRegistry::builtin().contains("ImportCurves"));

    // The node-removed callback, then kBeforeNew, then kBeforeOpen.
    const MCallbackIdArray& ids = extensionCallbackIds();
    ASSERT_EQ(ids.length(), 3u);
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
    EXPECT_EQ(pendingIdleCallback(), 0u);

    MFnDependencyNode shape(groom("g").node());
    EXPECT_EQ(shape.typeName(), MString("quorvaneShape"));
    for (const char* name : {"aiMode", "aiMinPixelWidth", "aiOpaque", "aiMatte", "aiSelfShadows"})
        EXPECT_TRUE(shape.hasAttribute(name)) << name;
    // The export writes "thick" for mode 1 and "ribbon" for any other value, so the default of 0
    // renders ribbons.
    EXPECT_EQ(shape.findPlug("aiMode", true).asShort(), 0) << "ribbon";
    EXPECT_FLOAT_EQ(shape.findPlug("aiMinPixelWidth", true).asFloat(), 0.0f);
    // The attribute belongs to the node class, so it is there for every quorvaneShape and not just
    // for the one made above.
    EXPECT_FALSE(MNodeClass("quorvaneShape").attribute("aiMode").isNull());

    CNodeTranslator* translator = session->exportShape(groom("h"));
    ASSERT_NE(translator, nullptr) << "the creator makes the translator \"quorvane\"";
    EXPECT_NE(translator->GetArnoldNode(), nullptr);
}

TEST_F(ExtensionTest, AFailedCallbackRegistrationIsLeftOutSilently) {
    struct Case {
        const char* refused;
        std::size_t kept;
    };
    // Each case refuses one of the three callbacks registered at load, which leaves two.
    for (const Case& c : {Case{"nodeRemoved quorvaneShape", 2}, Case{"scene 1", 2}, Case{"scene 5", 2}}) {
        mayastandin::setCallbackAddFails(c.refused, true);
        // Counted before the load, so that callbacks the plug-in may have registered in SetUp do
        // not enter the comparison.
        const std::size_t before = mayastandin::callbackCount();
        loadExtension();
        EXPECT_EQ(extensionCallbackIds().length(), c.kept) << c.refused;
        // The ids kept must match the callbacks that really exist: a refused registration must not
        // leave an id behind for the unload to remove.
        EXPECT_EQ(mayastandin::callbackCount(), before + c.kept) << c.refused;
        EXPECT_TRUE(mayastandin::messagesOf("error").empty()) << c.refused;
        EXPECT_TRUE(mayastandin::messagesOf("warning").empty()) << c.refused;
        unloadExtension();
        EXPECT_EQ(mayastandin::callbackCount(), before) << c.refused;
        // Lifted before the next case, or that load would be refused two callbacks and keep only
        // one.
        mayastandin::setCallbackAddFails(c.refused, false);
        session = std::make_unique<mtoastandin::MtoaSession>();
    }
}

TEST_F(ExtensionTest, UnloadLeavesNoCallbackNoIdleTrimAndAnEmptyCache) {
    const MDagPath path = groom("g");
    const std::size_t before = mayastandin::callbackCount();
    loadExtension();
    ASSERT_NE(exportProbe(path), nullptr);
    // The release leaves one unreferenced evaluator in the cache and an idle callback pending, the
    // state in which an unload has the most to clear.
    ASSERT_TRUE(session->release(path));
    EXPECT_NE(pendingIdleCallback(), 0u);
    EXPECT_EQ(cacheKeys().size(), 1u);
    // Three callbacks from the load and the one for the idle trim.
    EXPECT_EQ(mayastandin::callbackCount(), before + 4);

    // Called here so its effect can be checked; the call in TearDown then finds the flag cleared
    // and returns.
    unloadExtension();
    EXPECT_EQ(extensionCallbackIds().length(), 0u);
    EXPECT_EQ(pendingIdleCallback(), 0u);
    EXPECT_FALSE(evaluatorCache().armed());
    EXPECT_TRUE(cacheKeys().empty());
    EXPECT_EQ(mayastandin::callbackCount(), before);
    // An idle callback left behind would run here, after the unload.
    mayastandin::runIdle();  // nothing of the extension runs
}

}  // namespace
}  // namespace quorvane::maya::testing
