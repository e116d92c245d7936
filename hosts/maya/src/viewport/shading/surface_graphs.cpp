/*
 * Makes the plug-in's surface graphs out of the hair tube graph of the running Maya and registers
 * them. Each ensure function keeps a static row describing its graph and hands it, with its own
 * entry of the shared shading states, to registerSurfaceGraph. That function reads Maya's graph,
 * has the text adapted, registers the fragments it refers to and adds the graph last. The recorded
 * outcome answers later calls, so a failure is neither retried nor reported again.
 */
#include "surface_graphs.h"

#include "hair_tube_specular.h"
#include "shade_fragments.h"
#include "shading_states.h"
#include "surface_graph_edits.h"

#include <maya/MFragmentManager.h>
#include <maya/MRenderer.h>

namespace quorvane::maya {

namespace {
// Registers the fragment unless Maya has it; false when Maya refuses it.
bool registerFragment(MHWRender::MFragmentManager& manager, const std::string& name, const std::string& text) {
    // Graphs share fragments: quorvaneHairColor serves both hair and scales, so the second graph
    // finds it already registered.
    if (manager.hasFragment(name.c_str())) return true;
    // Maya returns the name of the added fragment, and an empty name means it was refused.
    return manager.addShadeFragmentFromBuffer(text.c_str(), false).length() != 0;
}

// Stops at the first refusal with one warning; fragments registered before it stay in Maya.
bool registerFragments(MHWRender::MFragmentManager& manager, const SurfaceGraphRow& row) {
    const std::string tail = "; " + row.consequence;
    if (row.cardCoverage && !(registerFragment(manager, "quorvaneCardCoverage", cardCoverageFragmentText()) &&
                              registerFragment(manager, "quorvaneUvPassThrough", uvPassThroughFragmentText()))) {
        shadingWarning("the cards' coverage fragment did not register" + tail);
        return false;
    }
    if (row.specularAndStrandCoverage &&
        !(registerFragment(manager, "quorvaneStrandCoverage", strandCoverageFragmentText()) &&
          registerFragment(manager, "quorvaneUvPassThrough", uvPassThroughFragmentText()) &&
          registerFragment(manager, "quorvaneLineUv", lineUvFragmentText()))) {
        shadingWarning("the strands' coverage fragments did not register" + tail);
        return false;
    }
    // An empty fragment name means the graph keeps Maya's own node, so there is nothing to
    // register.
    if ((!row.geomFragment.empty() && !registerFragment(manager, row.geomFragment, row.geomText)) ||
        (!row.colorFragment.empty() && !registerFragment(manager, row.colorFragment, row.colorText))) {
        shadingWarning("the shading fragment for " + row.what + " did not register" + tail);
        return false;
    }
    return true;
}

std::string inputs(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) text += line;
    return text;
}
}  // namespace

bool registerSurfaceGraph(FragmentState& state, const SurfaceGraphRow& row) {
    if (state != FragmentState::Unknown) return state == FragmentState::Ready;
    // Failed is recorded before any work, so each early return below leaves it in place, and just
    // the two successful paths change it to Ready.
    state = FragmentState::Failed;
    MHWRender::MRenderer* renderer = MHWRender::MRenderer::theRenderer(true);
    MHWRender::MFragmentManager* manager = renderer ? renderer->getFragmentManager() : nullptr;
    if (!manager) return false;
    // Maya may hold the graph while this state is still Unknown; it is then taken as it is,
    // without being adapted again.
    if (manager->hasFragment(row.name.c_str())) {
        state = FragmentState::Ready;
        return true;
    }
    // The adapted graph refers to quorvaneHairTubeSpecular, so that fragment has to exist before
    // the graph is added.
    if (row.specularAndStrandCoverage && !ensureHairTubeSpecularFragment(*manager)) return false;
    MString maya;
    if (!manager->getFragmentXML("mayaHairTubeShaderSurface", maya)) return false;
    std::string graph = maya.asChar();
    // Adapting comes before registerFragments, so an unsuitable Maya graph adds none of the row's
    // fragments.
    if (!adaptSurfaceGraph(graph, row)) {
        shadingWarning("this Maya's hair shading graph could not be adapted for " + row.what + "; " +
                       row.consequence);
        return false;
    }
    if (!registerFragments(*manager, row)) return false;
    // The graph names its fragments by reference, so it goes in after them; an empty result is a
    // refusal.
    if (manager->addFragmentGraphFromBuffer(graph.c_str()).length() == 0) {
        shadingWarning("the shading graph for " + row.what + " did not register; " + row.consequence);
        return false;
    }
    state = FragmentState::Ready;
    return true;
}

bool ensureCardSurfaceGraph() {
    // The row's values start cards in the alpha-tested state: alphaTest is 1.0 here and
    // addCardCoverage sets alphaToCoverage to 0.0. The cutoff of 0.5 and map size of 2048.0 are
    // also given there for the coverage node, so both places must change together.
    static const SurfaceGraphRow row{
        "quorvaneCardSurface", "quorvaneCardColor", cardColorFragmentText(),
        inputs({graphInputLine("float", "cutoff", "mayaHairTubeShaderColor.cutoff"),
                graphInputLine("float", "solid", "mayaHairTubeShaderColor.solid"),
                graphInputLine("float3", "solidColor", "mayaHairTubeShaderColor.solidColor"),
                graphInputLine("float", "mapSize", "mayaHairTubeShaderColor.mapSize"),
                graphInputLine("float", "alphaTest", "mayaHairTubeShaderColor.alphaTest"),
                graphInputLine("float4", "tint", "mayaHairTubeShaderColor.tint", "fcolor", true),
                graphInputLine("float3", "cardNormal", "mayaShaderGeom.cardNormal", "bitangent", true),
                graphInputLine("float3", "iridescenceColor", "mayaHairTubeShaderColor.iridescenceColor"),
                graphInputLine("float", "iridescenceShift", "mayaHairTubeShaderColor.iridescenceShift"),
                graphInputLine("texture2", "irMap", "mayaHairTubeShaderColor.irMap"),
                graphInputLine("sampler", "irMapSampler", "mayaHairTubeShaderColor.irMapSampler")}),
        graphValue("float", "cutoff", "0.5") + graphValue("float", "solid", "1.0") +
            graphValue("float3", "solidColor", "0.58,0.50,0.42") + graphValue("float", "mapSize", "2048.0") +
            graphValue("float", "alphaTest", "1.0"),
        "the cards", "they draw as a plain surface", "quorvaneCardShaderGeom", cardShaderGeomFragmentText(), false,
        true};
    return registerSurfaceGraph(shadingStates().cardSurface, row);
}

bool ensureHairSurfaceGraph() {
    // Strand colors arrive per vertex through the fcolor semantic. The geometry fragment stays
    // Maya's, and the row turns on the specular and strand coverage edits.
    static const SurfaceGraphRow row{
        "quorvaneHairSurface", "quorvaneHairColor", hairColorFragmentText(),
        inputs({graphInputLine("float4", "strandColor", "mayaHairTubeShaderColor.strandColor", "fcolor", true),
                graphInputLine("float3", "iridescenceColor", "mayaHairTubeShaderColor.iridescenceColor"),
                graphInputLine("float", "iridescenceShift", "mayaHairTubeShaderColor.iridescenceShift")}),
        "", "the strands' own colors", "the lit strands draw in one color", "", "", true, false};
    return registerSurfaceGraph(shadingStates().hairSurface, row);
}

bool ensureHairTubeSurfaceGraph() {
    // With no color or geometry fragment and no added inputs, the specular and strand coverage
    // edits are all that changes besides the graph's name.
    static const SurfaceGraphRow row{"quorvaneHairTubeSurface", "", "", "", "", "the lit strands",
                                     "they draw with a plain lit shader", "", "", true, false};
    return registerSurfaceGraph(shadingStates().hairTubeSurface, row);
}

bool ensureScaleSurfaceGraph() {
    // Combines the strands' color fragment with the cards' geometry fragment and turns both
    // coverage edits off. cardNormal uses the bitangent semantic, which the strand coverage edit
    // would reject.
    static const SurfaceGraphRow row{
        "quorvaneScaleSurface", "quorvaneHairColor", hairColorFragmentText(),
        inputs({graphInputLine("float4", "strandColor", "mayaHairTubeShaderColor.strandColor", "fcolor", true),
                graphInputLine("float3", "iridescenceColor", "mayaHairTubeShaderColor.iridescenceColor"),
                graphInputLine("float", "iridescenceShift", "mayaHairTubeShaderColor.iridescenceShift"),
                graphInputLine("float3", "cardNormal", "mayaShaderGeom.cardNormal", "bitangent", true)}),
        "", "the scales", "they draw as a plain surface", "quorvaneCardShaderGeom", cardShaderGeomFragmentText(),
        false, false};
    return registerSurfaceGraph(shadingStates().scaleSurface, row);
}

}  // namespace quorvane::maya
