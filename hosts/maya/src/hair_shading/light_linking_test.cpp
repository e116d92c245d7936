/*
 * Checks ignoredLightsOf against a small scene built with the mayastandin helpers. The fixture
 * makes a groom, assigns it a shading group and adds an empty light linker; the test then adds
 * lights, in or out of the default set, and linker entries. It compares both the returned names
 * and the recorded statistics.
 */
#include "hair_draw.h"
#include "light_linking.h"

#include <maya/MFnDagNode.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

namespace quorvane::maya {
namespace {

struct LightLinking : ::testing::Test {
    MDagPath groom;

    void SetUp() override {
        mayastandin::reset();
        const mayastandin::GroomNodes nodes = mayastandin::createGroom("groom1");
        MDagPath::getAPathTo(nodes.shape, groom);
        mayastandin::createNode("shadingEngine", "hairSG");
        // This connection is what makes hairSG the third object of the groom, after shape and
        // transform; without it an ignore entry on the group would match nothing.
        ASSERT_TRUE(mayastandin::connect("groom1Shape.instObjGroups[0]", "hairSG.dagSetMembers[0]"));
        mayastandin::createNode("lightLinker", "lightLinker1");
    }
    // The scene is global to the helpers, so it is cleared after each test as well as before.
    void TearDown() override { mayastandin::reset(); }

    // Builds a transform with a light shape named after it plus "Shape". Set membership is
    // connected from the transform, so finding the shape is left to the code under test.
    void light(const std::string& name, const char* type, bool inDefaultSet) {
        const MObject transform = mayastandin::createNode("transform", name);
        mayastandin::createNode(type, name + "Shape", transform);
        // Gives each member its own element of the set. Being static, it keeps counting across
        // calls and is not set back by reset().
        static int member = 0;
        if (inDefaultSet)
            ASSERT_TRUE(mayastandin::connect(name + ".instObjGroups[0]",
                                             "defaultLightSet.dagSetMembers[" + std::to_string(member++) + "]"));
    }
    // Fills one element of a linker array by connecting its light child and its object child; the
    // caller picks an index that is still free.
    void linkEntry(const char* array, const char* lightChild, const char* objectChild, int index,
                   const std::string& lightName, const std::string& object) {
        const std::string element = std::string("lightLinker1.") + array + "[" + std::to_string(index) + "].";
        ASSERT_TRUE(mayastandin::connect(lightName + ".message", element + lightChild));
        ASSERT_TRUE(mayastandin::connect(object + ".message", element + objectChild));
    }
    std::vector<std::string> ignoredNames() {
        std::vector<std::string> names;
        for (const MDagPath& p : ignoredLightsOf(groom)) names.push_back(p.partialPathName().asChar());
        return names;
    }
};

TEST_F(LightLinking, DefaultSetLinksAndIgnores) {
    light("key", "pointLight", true);
    light("rim", "spotLight", true);
    light("spare", "pointLight", false);
    light("linked", "directionalLight", false);
    // rim lit by default but ignored for the groom's shading group; linked lit only by a link entry.
    linkEntry("ignore", "lightIgnored", "objectIgnored", 0, "rim", "hairSG");
    linkEntry("link", "light", "object", 0, "linked", "groom1");
    const std::vector<std::string> names = ignoredNames();
    // Stops the test here on a wrong count, before the names are indexed. The order is that of the
    // walk: rim was created before spare.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "rimShape");
    EXPECT_EQ(names[1], "spareShape");
    const uint64_t* linking = hairShadingStats().linking;
    EXPECT_EQ(linking[0], 3u);  // shape, transform, shading group
    EXPECT_EQ(linking[1], 1u);
    EXPECT_EQ(linking[2], 1u);
    EXPECT_EQ(linking[3], 4u);  // two transforms and their shapes
    EXPECT_EQ(linking[4], 2u);
    // An entry for another object changes nothing; an invalid path ignores nothing.
    mayastandin::createNode("transform", "other");
    // Index 1 leaves rim's entry at index 0 in place. The object is not one of the groom's, so key
    // stays lit.
    linkEntry("ignore", "lightIgnored", "objectIgnored", 1, "key", "other");
    EXPECT_EQ(ignoredNames().size(), 2u);
    EXPECT_TRUE(ignoredLightsOf(MDagPath()).empty());
}

}  // namespace
}  // namespace quorvane::maya
