/*
 * Checks the surface graph registration against the mayastandin fragment manager: the fragments an
 * ensure function registers and their order, the wiring of the resulting XML, and the warnings
 * when an anchor or a fragment fails. Results are read back from the manager's registration
 * record, from the graph XML it holds and from the collected warnings. An ensure function
 * remembers its outcome, success or failure, so the loops over several cases call SetUp again
 * before each case.
 */
#include "shading_test_support.h"
#include "surface_graphs.h"
#include "text_edits.h"

#include <maya/MFragmentManager.h>
#include <maya/MRenderer.h>
#include <maya/MShaderManager.h>

namespace quorvane::maya {
namespace {

using testing::fixture;
using testing::ShadingTest;
using testing::warnings;
using Names = std::vector<std::string>;

// Reads a fragment's XML back by name. The renderer and its fragment manager are used without a
// null check, so call it only while both are available.
std::string registeredXml(const std::string& name) {
    MString xml;
    MHWRender::MRenderer::theRenderer()->getFragmentManager()->getFragmentXML(name.c_str(), xml);
    return xml.asChar();
}

// The lists are compared whole, so order counts as well as content: helper fragments come first
// and the graph that refers to them last. That is why registered.back() is the graph's name below.
TEST_F(ShadingTest, EachGraphRegistersItsFragmentsInOrder) {
    struct Case {
        bool (*ensure)();
        Names registered;
    };
    // Shared helpers such as quorvaneUvPassThrough stand in several lists because every case
    // starts from an empty record. The scale graph has no specular or coverage fragment.
    const Case cases[] = {
        {ensureHairTubeSurfaceGraph,
         {"quorvaneHairTubeSpecular", "quorvaneStrandCoverage", "quorvaneUvPassThrough", "quorvaneLineUv",
          "quorvaneHairTubeSurface"}},
        {ensureHairSurfaceGraph,
         {"quorvaneHairTubeSpecular", "quorvaneStrandCoverage", "quorvaneUvPassThrough", "quorvaneLineUv",
          "quorvaneHairColor", "quorvaneHairSurface"}},
        {ensureCardSurfaceGraph,
         {"quorvaneCardCoverage", "quorvaneUvPassThrough", "quorvaneCardShaderGeom", "quorvaneCardColor",
          "quorvaneCardSurface"}},
        {ensureScaleSurfaceGraph, {"quorvaneCardShaderGeom", "quorvaneHairColor", "quorvaneScaleSurface"}}};
    for (const auto& c : cases) {
        // Without a fresh start, helpers registered by the previous case would be missing from
        // this case's record.
        SetUp();
        EXPECT_TRUE(c.ensure());
        EXPECT_EQ(mayastandin::registeredFragments(), c.registered);
        EXPECT_TRUE(warnings().empty());
        const std::string graph = registeredXml(c.registered.back());
        // Where xmllint is not installed this check is skipped, and the search for the old name
        // still runs.
        if (testing::haveXmllint()) EXPECT_TRUE(testing::wellFormed(graph, c.registered.back()));
        // The copy must not keep the name of the Maya graph it was made from.
        EXPECT_EQ(graph.find("mayaHairTubeShaderSurface"), std::string::npos);
    }
}

// Equal to npos means the text is absent, not equal means it is present. The searches match
// spacing and attribute order too, so a change in how the edits write their XML fails here even
// when the graph means the same.
TEST_F(ShadingTest, HairGraphsTakeTheSpecularAndCoverageCardsTheirCoverage) {
    ASSERT_TRUE(ensureHairTubeSurfaceGraph());
    ASSERT_TRUE(ensureCardSurfaceGraph());
    const std::string tube = registeredXml("quorvaneHairTubeSurface");
    EXPECT_EQ(tube.find("semantic=\"bitangent\""), std::string::npos);
    EXPECT_NE(tube.find("<fragment_ref name=\"mayaHairTubeShaderSpecular\" ref=\"quorvaneHairTubeSpecular\" />"),
              std::string::npos);
    EXPECT_NE(tube.find("<float3 name=\"Pw\" ref=\"quorvanePwPassThrough.input\" semantic=\"Pw\" />"),
              std::string::npos);
    // Coverage feeds the graph's final output, so it takes effect after the lighting.
    EXPECT_NE(tube.find("<connect from=\"quorvaneStrandCoverage.quorvaneStrandCoverage\" "
                        "to=\"mayaSurfaceShaderOutput.mayaSurfaceShaderOutput\""),
              std::string::npos);
    EXPECT_EQ(tube.find("quorvaneCardCoverage"), std::string::npos);
    const std::string card = registeredXml("quorvaneCardSurface");
    EXPECT_EQ(card.find("quorvaneHairTubeSpecular"), std::string::npos);
    EXPECT_EQ(card.find("quorvaneStrandCoverage"), std::string::npos);
    EXPECT_NE(card.find("<connect from=\"quorvaneCardCoverage.quorvaneCardCoverage\" "
                        "to=\"mayaSurfaceShaderOutput.mayaSurfaceShaderOutput\""),
              std::string::npos);
    EXPECT_NE(card.find("<fragment_ref name=\"mayaHairTubeShaderColor\" ref=\"quorvaneCardColor\" />"),
              std::string::npos);

    // The graphs draw through Maya's fragment shaders with their inputs.
    const MHWRender::MShaderManager* shaders = MHWRender::MRenderer::theRenderer()->getShaderManager();
    // Arguments are the graph's name, its output struct and whether Maya decorates the fragment
    // with its own additions. The shader has to go back through releaseShader.
    MHWRender::MShaderInstance* shader = shaders->getFragmentShader("quorvaneHairTubeSurface", "outSurfaceFinal", true);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->setParameter("lineCoverage", 1.0f), MStatus::kSuccess);
    // An input the graph does not have is refused, which shows that the success above is not given
    // to any name.
    EXPECT_EQ(shader->setParameter("cutoff", 0.5f), MStatus::kInvalidParameter);
    shaders->releaseShader(shader);
}

TEST_F(ShadingTest, SecondCallAnswersFromTheState) {
    ASSERT_TRUE(ensureHairTubeSurfaceGraph());
    // The count of manager calls proves that the second answer comes from memory: equal results
    // alone would not show it.
    const int calls = mayastandin::fragmentManagerCalls();
    EXPECT_TRUE(ensureHairTubeSurfaceGraph());
    EXPECT_EQ(mayastandin::fragmentManagerCalls(), calls);

    // Refusing the graph itself lets its helpers register first, so the failure comes at the last
    // step.
    mayastandin::refuseFragmentRegistration("quorvaneCardSurface");
    EXPECT_FALSE(ensureCardSurfaceGraph());
    const Names refused{"Quorvane: the shading graph for the cards did not register; they draw as a plain surface"};
    EXPECT_EQ(warnings(), refused);
    const int afterFailure = mayastandin::fragmentManagerCalls();
    // A failure is remembered like a success: no new attempt, and the single warning is not
    // repeated.
    EXPECT_FALSE(ensureCardSurfaceGraph());
    EXPECT_EQ(warnings(), refused);
    EXPECT_EQ(mayastandin::fragmentManagerCalls(), afterFailure);
}

TEST_F(ShadingTest, MissingAnchorFailsOnlyTheGraphsNeedingIt) {
    std::string graph = fixture("hair_tube_surface.xml");
    // The assert makes sure the fixture really held the anchor; otherwise the test would pass an
    // unedited graph and prove nothing.
    ASSERT_TRUE(replaceAll(graph, "ref=\"maya_FogDepthSurface.Pw\"", "ref=\"mayaShaderGeom.Pw\""));
    mayastandin::setMayaFragment("mayaHairTubeShaderSurface", graph);
    EXPECT_FALSE(ensureHairTubeSurfaceGraph());
    EXPECT_FALSE(ensureHairSurfaceGraph());
    // These two succeed from the same altered graph, so the anchor matters to the strand graphs
    // alone.
    EXPECT_TRUE(ensureCardSurfaceGraph());
    EXPECT_TRUE(ensureScaleSurfaceGraph());
    EXPECT_EQ(warnings(), (Names{"Quorvane: this Maya's hair shading graph could not be adapted for the lit strands; "
                                 "they draw with a plain lit shader",
                                 "Quorvane: this Maya's hair shading graph could not be adapted for the strands' "
                                 "own colors; the lit strands draw in one color"}));
}

// A graph name the manager already knows answers true at once, and not even the helper fragments
// are registered.
TEST_F(ShadingTest, GraphAlreadyInMayaCountsAsRegistered) {
    mayastandin::setMayaFragment("quorvaneScaleSurface", "<fragment_graph name=\"quorvaneScaleSurface\" />");
    EXPECT_TRUE(ensureScaleSurfaceGraph());
    EXPECT_TRUE(mayastandin::registeredFragments().empty());
}

TEST_F(ShadingTest, RefusedFragmentsNameWhatDrawsInstead) {
    struct Case {
        const char* refused;
        bool (*ensure)();
        const char* warning;
    };
    // Each row refuses a helper, not the graph. quorvaneLineUv is fourth in the tube's list, so
    // three accepted fragments do not save it. quorvaneHairColor also serves the hair graph, yet
    // the warning speaks of the scales because the graph being made chooses the text.
    const Case cases[] = {
        {"quorvaneCardCoverage", ensureCardSurfaceGraph,
         "Quorvane: the cards' coverage fragment did not register; they draw as a plain surface"},
        {"quorvaneLineUv", ensureHairTubeSurfaceGraph,
         "Quorvane: the strands' coverage fragments did not register; they draw with a plain lit shader"},
        {"quorvaneHairColor", ensureScaleSurfaceGraph,
         "Quorvane: the shading fragment for the scales did not register; they draw as a plain surface"}};
    for (const auto& c : cases) {
        SetUp();
        mayastandin::refuseFragmentRegistration(c.refused);
        EXPECT_FALSE(c.ensure());
        EXPECT_EQ(warnings(), Names{c.warning});
    }
}

TEST_F(ShadingTest, NoHairTubeGraphInMayaFailsSilently) {
    // After the reset just the specular fragment is put back, so the hair tube surface graph is
    // not there to copy.
    mayastandin::reset();
    mayastandin::setMayaFragment("mayaHairTubeShaderSpecular", fixture("hair_tube_specular.xml"));
    EXPECT_FALSE(ensureCardSurfaceGraph());
    mayastandin::setFragmentManagerAvailable(false);
    // The scale graph is asked here because the card graph has already failed and would answer
    // from its state without reaching for the manager.
    EXPECT_FALSE(ensureScaleSurfaceGraph());
    EXPECT_TRUE(warnings().empty());
}

}  // namespace
}  // namespace quorvane::maya
