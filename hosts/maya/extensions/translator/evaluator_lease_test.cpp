// The cache as translators use it: one evaluator per node instance, kept
// warm across translators, trimmed after releases and at idle, and dropped
// with its node or the scene.

#include "extension_fixture.h"

#include <maya/MDagPathArray.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MSceneMessage.h>
#include <maya/MUuid.h>

#include <quorvane/export/output_allocation.h>

#include <functional>

namespace quorvane::maya::testing {
namespace {

// Builds the node's part of a cache key apart from evaluatorKey(), so the expected keys do not
// come from the function under test.
std::string uuidOf(const MDagPath& path) { return MFnDependencyNode(path.node()).uuid().asString().asChar(); }

TEST_F(ExtensionTest, TwoInstancesGetTwoEvaluatorsAndDeletingTheNodeErasesBoth) {
    loadExtension();
    const MDagPath first = groom("g");
    MObject shape = first.node();
    MObject second = mayastandin::createNode("transform", "gInstance");
    created.push_back(second);
    // The last argument keeps the shape under its first transform as well, which makes it one node
    // with two DAG paths, instance numbers 0 and 1.
    ASSERT_TRUE(MFnDagNode(second).addChild(shape, 0xFFFFFFFFu, true));
    MDagPathArray paths;
    ASSERT_TRUE(MDagPath::getAllPathsTo(shape, paths));
    ASSERT_EQ(paths.length(), 2u);

    std::vector<LeaseProbe*> probes;
    for (unsigned i = 0; i < paths.length(); ++i) probes.push_back(exportProbe(paths[i]));
    ASSERT_NE(probes[0], nullptr);
    ASSERT_NE(probes[1], nullptr);
    const std::string uuid = uuidOf(first);
    // Both keys share the node's UUID and differ only in the instance number that the probe takes
    // from its DAG path.
    EXPECT_EQ(cacheKeys(), (std::vector<std::string>{uuid + "#0", uuid + "#1"}));
    EXPECT_NE(probes[0]->lease, probes[1]->lease);
    EXPECT_EQ(evaluatorKey(shape, 1), uuid + "#1");

    // Another groom's entries stay.
    const MDagPath other = groom("h");
    ASSERT_NE(exportProbe(other), nullptr);
    // A weak pointer, so that the check after the deletion shows the probe's lease keeping the
    // evaluator alive and not one held by this test.
    std::weak_ptr<NodeEvaluator> leased = probes[0]->lease;
    // Deleting the shape fires the node-removed callback, which erases every key starting with the
    // shape's UUID and "#", both instances at once.
    ASSERT_TRUE(MGlobal::deleteNode(shape));
    EXPECT_EQ(cacheKeys(), (std::vector<std::string>{uuidOf(other) + "#0"}));
    EXPECT_FALSE(leased.expired()) << "a leased evaluator lives on through its lease";
}

TEST_F(ExtensionTest, ReleasesKeepTheFourMostRecentUntilIdle) {
    loadExtension();
    std::vector<MDagPath> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(groom("g" + std::to_string(i)));
        ASSERT_NE(exportProbe(paths.back()), nullptr);
    }
    const std::size_t callbacksBefore = mayastandin::callbackCount();
    // Each release trims to four unreferenced evaluators: the first four drop nothing, the fifth
    // drops g0's and the sixth g1's. Only the first arms the idle trim, hence a single new
    // callback.
    for (const MDagPath& path : paths) ASSERT_TRUE(session->release(path));
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore + 1) << "one idle callback for every release";

    std::vector<std::string> expected;
    for (int i = 2; i < 6; ++i) expected.push_back(uuidOf(paths[i]) + "#0");
    // The cache lists its keys in sorted order, and UUIDs do not sort in the order the grooms were
    // made.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cacheKeys(), expected);

    // The idle callback frees the remaining four and then removes itself, so the callback count
    // falls back to where it was before the releases.
    mayastandin::runIdle();
    EXPECT_TRUE(cacheKeys().empty());
    EXPECT_EQ(pendingIdleCallback(), 0u);
    EXPECT_FALSE(evaluatorCache().armed());
    EXPECT_EQ(mayastandin::callbackCount(), callbacksBefore);
}

TEST_F(ExtensionTest, ALeasedEvaluatorIsNeverTrimmedAndAReleaseHandsTheSameOneBack) {
    loadExtension();
    const MDagPath held = groom("held");
    const MDagPath warm = groom("warm");
    LeaseProbe* holder = exportProbe(held);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(exportProbe(warm), nullptr);
    // A raw pointer, because a shared one would count as a lease and keep the evaluator from being
    // unreferenced after the release.
    NodeEvaluator* object = static_cast<LeaseProbe*>(session->translator(warm))->lease.get();
    ASSERT_TRUE(session->release(warm));
    LeaseProbe* again = exportProbe(warm);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->lease.get(), object) << "warm";
    ASSERT_TRUE(session->release(warm));

    mayastandin::runIdle();
    EXPECT_EQ(cacheKeys(), (std::vector<std::string>{uuidOf(held) + "#0"}));
    EXPECT_NE(holder->lease, nullptr);
    LeaseProbe* cold = exportProbe(warm);
    ASSERT_NE(cold, nullptr);
    // Only that there is an evaluator is checked: the old one is freed by now, and a new one could
    // be given the same address.
    EXPECT_NE(cold->lease, nullptr);
}

TEST_F(ExtensionTest, ASceneResetEmptiesTheCacheWhileLeasesLiveOn) {
    for (MSceneMessage::Message message : {MSceneMessage::kBeforeNew, MSceneMessage::kBeforeOpen}) {
        loadExtension();
        const MDagPath path = groom("g" + std::to_string(message));
        LeaseProbe* probe = exportProbe(path);
        ASSERT_NE(probe, nullptr);
        // This copy keeps the old evaluator alive to the end of the pass, so the new one cannot
        // take its address and the comparison below is sound.
        std::shared_ptr<NodeEvaluator> before = probe->lease;
        mayastandin::fireSceneMessage(message);
        EXPECT_TRUE(cacheKeys().empty()) << message;
        // The two owners are this test's copy and the probe's lease; a third would mean that the
        // cache had kept its own reference.
        EXPECT_EQ(before.use_count(), 2) << "the translator still holds it";

        // The next lease of that node makes a new evaluator.
        ASSERT_TRUE(session->update(path));
        std::shared_ptr<NodeEvaluator> next = leaseEvaluator(path.node(), 0);
        EXPECT_NE(next, before) << message;
        releaseEvaluator(next);
        ASSERT_TRUE(session->release(path));
        EXPECT_EQ(before.use_count(), 1) << "only this test holds it now";
        // The old session goes first, so that no translator is left to release a lease after the
        // extension is unloaded; the next pass loads into the new one.
        session = std::make_unique<mtoastandin::MtoaSession>();
        unloadExtension();
    }
}

TEST_F(ExtensionTest, AFailedIdleRegistrationIsRetriedByTheNextRelease) {
    loadExtension();
    const MDagPath a = groom("a");
    const MDagPath b = groom("b");
    ASSERT_NE(exportProbe(a), nullptr);
    ASSERT_NE(exportProbe(b), nullptr);
    std::shared_ptr<NodeEvaluator> none;
    releaseEvaluator(none);
    EXPECT_FALSE(evaluatorCache().armed()) << "an empty lease arms nothing";
    mayastandin::setCallbackAddFails("event idle", true);
    // The cache arms itself before Maya is asked for the callback. When Maya refuses,
    // releaseEvaluator() disarms it again; left armed, it would tell later releases that a trim
    // was pending and nothing would be freed at idle.
    ASSERT_TRUE(session->release(a));
    EXPECT_EQ(pendingIdleCallback(), 0u);
    EXPECT_FALSE(evaluatorCache().armed());
    mayastandin::setCallbackAddFails("event idle", false);
    ASSERT_TRUE(session->release(b));
    EXPECT_NE(pendingIdleCallback(), 0u);
    EXPECT_TRUE(evaluatorCache().armed());
    // One idle trim frees both evaluators, including the one whose own release could not register
    // a callback.
    mayastandin::runIdle();
    EXPECT_TRUE(cacheKeys().empty());
}

// Maya's callbacks that run out of memory say so and throw nothing into
// Maya; what they could not drop stays until a later one does, and a failed
// idle trim leaves the next release to arm another.
TEST_F(ExtensionTest, CallbacksThatRunOutOfMemorySayWhatRanOutAndThrowNothing) {
    loadExtension();
    const MDagPath path = groom("g");
    ASSERT_NE(exportProbe(path), nullptr);
    ASSERT_TRUE(session->release(path));
    ASSERT_NE(pendingIdleCallback(), 0u);
    const std::vector<std::string> keys = cacheKeys();
    ASSERT_EQ(keys.size(), 1u);
    const std::string tail = ": fewer strands or points, or more memory";
    const struct {
        const char* what;
        std::function<void()> call;
    } callbacks[] = {
        {"forget a deleted groom's evaluators", [&] { MObject node = path.node(); onNodeRemoved(node, nullptr); }},
        {"forget the scene's evaluators", [] { mayastandin::fireSceneMessage(MSceneMessage::kBeforeNew); }},
        {"free the unused evaluators", [] { mayastandin::runIdle(); }},
    };
    for (const auto& c : callbacks) {
        aistandin::clearLog();
        // All three callbacks pass this name to outputAllocation() before they touch the cache, so
        // a failure there leaves the keys as they were.
        failOutputAllocationsAt("evaluator cache callback");
        EXPECT_NO_THROW(c.call()) << c.what;
        failOutputAllocationsAt(nullptr);
        EXPECT_EQ(said(aistandin::Severity::Error, std::string("[quorvane] not enough memory to ") + c.what + tail), 1u)
            << c.what;
        EXPECT_EQ(aistandin::countMessages(aistandin::Severity::Error, ""), 1u) << c.what;
        EXPECT_EQ(cacheKeys(), keys) << c.what;
    }
    EXPECT_EQ(pendingIdleCallback(), 0u) << "the idle trim ran, if to no end";
    EXPECT_FALSE(evaluatorCache().armed());
    ASSERT_NE(exportProbe(path), nullptr);
    // The failed trim left the cache disarmed, so this release registers a new callback, and with
    // memory available that one empties the cache.
    ASSERT_TRUE(session->release(path));
    EXPECT_NE(pendingIdleCallback(), 0u);
    mayastandin::runIdle();
    EXPECT_TRUE(cacheKeys().empty());
}

}  // namespace
}  // namespace quorvane::maya::testing
