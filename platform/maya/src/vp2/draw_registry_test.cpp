// The draw registry is strict as Maya's: a pair registers once, deregisters
// once, and a null creator is refused.

#include <maya/MDrawRegistry.h>
#include <maya/MPxDrawOverride.h>
#include <maya/MPxSubSceneOverride.h>
#include <mayastandin/draw_registry.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

using namespace MHWRender;

namespace {

class TestSubScene : public MPxSubSceneOverride {
public:
    explicit TestSubScene(const MObject& obj) : MPxSubSceneOverride(obj) {}
    bool requiresUpdate(const MSubSceneContainer&, const MFrameContext&) const override { return false; }
    void update(MSubSceneContainer&, const MFrameContext&) override {}
};
MPxSubSceneOverride* makeSubScene(const MObject& obj) { return new TestSubScene(obj); }

class TestDraw : public MPxDrawOverride {
public:
    explicit TestDraw(const MObject& obj) : MPxDrawOverride(obj, nullptr, false) {}
    // Handing back the old data keeps whatever the caller passed in, and nothing is allocated.
    MUserData* prepareForDraw(const MDagPath&, const MDagPath&, const MFrameContext&, MUserData* old) override {
        return old;
    }
};
MPxDrawOverride* makeDraw(const MObject& obj) { return new TestDraw(obj); }

TEST(DrawRegistry, SubSceneCreatorRegistersOnceAndDeregistersOnce) {
    mayastandin::reset();
    EXPECT_EQ(MDrawRegistry::registerSubSceneOverrideCreator("drawdb/subscene/a", "A", makeSubScene),
              MStatus::kSuccess);
    EXPECT_EQ(MDrawRegistry::registerSubSceneOverrideCreator("drawdb/subscene/a", "A", makeSubScene),
              MStatus::kFailure);
    // Comparing addresses shows that the refused second registration left the first creator in
    // place.
    EXPECT_EQ(mayastandin::subSceneOverrideCreator("drawdb/subscene/a"), &makeSubScene);
    EXPECT_EQ(MDrawRegistry::deregisterSubSceneOverrideCreator("drawdb/subscene/a", "A"), MStatus::kSuccess);
    EXPECT_EQ(MDrawRegistry::deregisterSubSceneOverrideCreator("drawdb/subscene/a", "A"), MStatus::kFailure);
    EXPECT_EQ(mayastandin::subSceneOverrideCreator("drawdb/subscene/a"), nullptr);
    EXPECT_EQ(MDrawRegistry::registerSubSceneOverrideCreator("drawdb/subscene/a", "A", nullptr),
              MStatus::kInvalidParameter);
    // Two registrations, two removals and the null creator make five entries, so this also pins
    // down that failed calls are logged.
    ASSERT_EQ(mayastandin::drawRegistryLog().size(), 5u);
    EXPECT_EQ(mayastandin::drawRegistryLog()[0], "registerSubSceneOverrideCreator drawdb/subscene/a A");
}

// Both kinds use the same key type, so only the separate tables stop a draw creator from being
// found or removed as a subscene one.
TEST(DrawRegistry, DrawOverrideCreatorsAreKeptApartFromSubSceneOnes) {
    mayastandin::reset();
    EXPECT_EQ(MDrawRegistry::registerDrawOverrideCreator("drawdb/geometry/m", "M", makeDraw), MStatus::kSuccess);
    EXPECT_EQ(mayastandin::subSceneOverrideCreator("drawdb/geometry/m"), nullptr);
    // The lookup result is called at once with a null object. The caller owns what the factory
    // returns, hence the delete below.
    MPxDrawOverride* made = mayastandin::drawOverrideCreator("drawdb/geometry/m")(MObject());
    EXPECT_FALSE(made->standinAlwaysDirty());
    delete made;
    EXPECT_EQ(MDrawRegistry::deregisterSubSceneOverrideCreator("drawdb/geometry/m", "M"), MStatus::kFailure);
    // Succeeds only if the failed removal just above left the draw table untouched.
    EXPECT_EQ(MDrawRegistry::deregisterDrawOverrideCreator("drawdb/geometry/m", "M"), MStatus::kSuccess);
}

TEST(DrawRegistry, ResetForgetsRegistrations) {
    mayastandin::reset();
    MDrawRegistry::registerSubSceneOverrideCreator("drawdb/subscene/b", "B", makeSubScene);
    // This second reset is the one under test: both the entry and the log line made above have to
    // be gone.
    mayastandin::reset();
    EXPECT_EQ(mayastandin::subSceneOverrideCreator("drawdb/subscene/b"), nullptr);
    EXPECT_TRUE(mayastandin::drawRegistryLog().empty());
}

}  // namespace
