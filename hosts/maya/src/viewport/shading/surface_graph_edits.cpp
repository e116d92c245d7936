/*
 * Rewrites the text of Maya's hair tube surface graph by search and replace, so that it uses the
 * plug-in's fragments and exposes their inputs. adaptSurfaceGraph applies the edits a row asks for
 * through one GraphEditor, which changes the caller's string in place and remembers a missing
 * anchor. Each edit searches the text left by the ones before it, so their order matters. After a
 * false result the string may be partly edited and must not be registered.
 */
#include "surface_graph_edits.h"

#include "text_edits.h"

namespace quorvane::maya {

namespace {
// Edits that remember whether every anchor was found.
struct GraphEditor {
    std::string& text;
    bool ok = true;
    // The replacement stands left of "&& ok", so it runs even after an earlier miss, and a later
    // success cannot turn ok back to true.
    void first(const std::string& from, const std::string& to) { ok = replaceFirst(text, from, to) && ok; }
    void all(const std::string& from, const std::string& to) { ok = replaceAll(text, from, to) && ok; }
    // The anchor stays in the text and can be used again. Inserting A and then B before X gives A,
    // B, X, so later insertions land after earlier ones.
    void before(const std::string& anchor, const std::string& inserted) { first(anchor, inserted + anchor); }
};

// This also builds search text, so its spacing and attribute order must match Maya's XML character
// for character.
std::string fragmentRef(const std::string& name, const std::string& ref) {
    return "<fragment_ref name=\"" + name + "\" ref=\"" + ref + "\" />";
}
std::string connect(const std::string& from, const std::string& to, const std::string& name) {
    return "    <connect from=\"" + from + "\" to=\"" + to + "\" name=\"" + name + "\" />\n";
}
// The inserted node takes over the anchor's indentation, and the trailing newline and four spaces
// indent the anchor anew.
std::string nodeLine(const std::string& name, const std::string& ref) { return fragmentRef(name, ref) + "\n    "; }

// The node `node` is made to use `fragment`, and every connection out of
// the node's own output takes the new fragment's output instead.
void useFragment(GraphEditor& e, const std::string& node, const std::string& fragment) {
    e.first(fragmentRef(node, node), fragmentRef(node, fragment));
    // The node keeps its name, so connections into it stay valid, but its output is named after
    // the fragment: "mayaShaderGeom.mayaShaderGeom" becomes
    // "mayaShaderGeom.quorvaneCardShaderGeom".
    e.all("from=\"" + node + "." + node + "\"", "from=\"" + node + "." + fragment + "\"");
}

// New lines go in front of the closing tag, so a second call adds after the first. An empty text
// is skipped and then needs no anchor.
void addInputs(GraphEditor& e, const std::string& properties, const std::string& values) {
    if (!properties.empty()) e.first("</properties>", properties + "  </properties>");
    if (!values.empty()) e.first("</values>", values + "  </values>");
}

const char kSurfaceOut[] = "<connect from=\"mayaComputeSurfaceFinal.mayaComputeSurfaceFinal\" "
                           "to=\"mayaSurfaceShaderOutput.mayaSurfaceShaderOutput\" name=\"mayaSurfaceShaderOutput\" />\n";
// Just the start of the tag is needed, because before() leaves the anchor itself untouched.
const char kSurfaceOutputNode[] = "<fragment_ref name=\"mayaSurfaceShaderOutput\"";
const char kUvInput[] =
    "<float2 name=\"uvCoord\" ref=\"mayaHairTubeShaderColor.uvCoord\" semantic=\"uvCoord\" flags=\"varyingInputParam\" />";

// The final surface is routed through `node` (an input `input`).
void routeOutputThrough(GraphEditor& e, const std::string& node) {
    // One connection becomes two, final surface to node and node to shader output. The node itself
    // is not added here; the caller must insert its fragment reference.
    e.first(std::string("    ") + kSurfaceOut,
            connect("mayaComputeSurfaceFinal.mayaComputeSurfaceFinal", node + ".input", "input") +
                connect(node + "." + node, "mayaSurfaceShaderOutput.mayaSurfaceShaderOutput",
                        "mayaSurfaceShaderOutput"));
}

void addColorFragment(GraphEditor& e, const SurfaceGraphRow& row) {
    const std::string color = "mayaHairTubeShaderColor";
    const std::string out = color + "." + row.colorFragment;
    e.first(fragmentRef(color, color), fragmentRef(color, row.colorFragment));
    // The color's two consumers are replaced one by one, so a graph that lacks either connection
    // is refused.
    e.first("from=\"" + color + "." + color + "\" to=\"mayaADSRCombiner.color\"",
            "from=\"" + out + "\" to=\"mayaADSRCombiner.color\"");
    e.first("from=\"" + color + "." + color + "\" to=\"mayaHairTubeShaderSpecular.color\"",
            "from=\"" + out + "\" to=\"mayaHairTubeShaderSpecular.color\"");
    // The color fragment needs the view and normal that already feed mayaShaderGeom. Each graph
    // input is pointed at a pass-through node instead, whose output then feeds both places.
    e.first(graphInput("float3", "Vw", "mayaShaderGeom.Vw", "", true),
            graphInput("float3", "Vw", "quorvaneViewPassThrough.input", "", true));
    e.first(graphInput("float3", "Nw", "mayaShaderGeom.Nw", "", true),
            graphInput("float3", "Nw", "quorvaneNormalPassThrough.input", "", true));
    // The anchor stops before the ref attribute, so it still matches when useFragment has already
    // given this node another fragment.
    e.before("<fragment_ref name=\"mayaShaderGeom\"", nodeLine("quorvaneViewPassThrough", "mayafloat3PassThrough") +
                                                         nodeLine("quorvaneNormalPassThrough", "mayafloat3PassThrough"));
    e.before("  </connections>", connect("quorvaneViewPassThrough.output", "mayaShaderGeom.Vw", "Vw") +
                                     connect("quorvaneViewPassThrough.output", color + ".irView", "irView") +
                                     connect("quorvaneNormalPassThrough.output", "mayaShaderGeom.Nw", "Nw") +
                                     connect("quorvaneNormalPassThrough.output", color + ".irNormal", "irNormal"));
}

// The two matrices and the viewport size carry semantics, while the seven floats are plain
// parameters with the same name on the graph and on the coverage node.
std::string lineInputs() {
    std::string text =
        graphInputLine("float4x4", "lineViewProj", "quorvaneStrandCoverage.viewProj", "viewprojection") +
        graphInputLine("float4x4", "lineProjection", "quorvaneStrandCoverage.projection", "projection") +
        graphInputLine("float2", "lineViewport", "quorvaneStrandCoverage.viewport", "viewportPixelSize");
    for (const char* name : {"lineCoverage", "lineWidthScale", "lineCoverageFloor", "lineDensity", "lineLod",
                             "lineBlend", "lineSamples"}) {
        text += graphInputLine("float", name, std::string("quorvaneStrandCoverage.") + name);
    }
    return text;
}
std::string lineValues() {
    const char* names[] = {"lineCoverage", "lineWidthScale", "lineCoverageFloor", "lineDensity",
                           "lineLod",      "lineBlend",      "lineSamples"};
    const char* values[] = {"0.0", "1.0", "0.0", "1.0", "0.0", "0.0", "1.0"};
    std::string text;
    // Names and values pair up by index. A new parameter needs an entry in both arrays, a larger
    // bound here and its name in lineInputs.
    for (int i = 0; i < 7; ++i) text += graphValue("float", names[i], values[i]);
    return text;
}

bool addSpecularAndStrandCoverage(GraphEditor& e) {
    useFragment(e, "mayaHairTubeShaderSpecular", "quorvaneHairTubeSpecular");
    e.first("    " + graphInput("float3", "mayaBitangentIn", "mayaHairTubeShaderSpecular.mayaBitangentIn", "bitangent",
                                true),
            "");
    // No bitangent input may remain. A row whose added properties use that semantic, as cardNormal
    // does, therefore cannot ask for strand coverage.
    if (!e.ok || e.text.find("semantic=\"bitangent\"") != std::string::npos) return false;
    routeOutputThrough(e, "quorvaneStrandCoverage");
    // The uv and the position each gain a second reader, so their graph inputs move to
    // pass-through nodes that are connected to both readers below.
    e.first(kUvInput, graphInput("float2", "uvCoord", "quorvaneUvPassThrough.uvCoord", "uvCoord", true));
    e.first(graphInput("float3", "Pw", "maya_FogDepthSurface.Pw", "Pw"),
            graphInput("float3", "Pw", "quorvanePwPassThrough.input", "Pw"));
    e.before(kSurfaceOutputNode, nodeLine("quorvaneStrandCoverage", "quorvaneStrandCoverage") +
                                     nodeLine("quorvaneUvPassThrough", "quorvaneUvPassThrough") +
                                     nodeLine("quorvaneLineUv", "quorvaneLineUv") +
                                     nodeLine("quorvanePwPassThrough", "mayafloat3PassThrough"));
    // The color reads the uv through quorvaneLineUv, while the coverage takes it straight from the
    // pass-through.
    e.before("  </connections>",
             connect("quorvaneUvPassThrough.quorvaneUvPassThrough", "quorvaneLineUv.uv", "uv") +
                 connect("quorvaneLineUv.quorvaneLineUv", "mayaHairTubeShaderColor.uvCoord", "uvCoord") +
                 connect("quorvaneUvPassThrough.quorvaneUvPassThrough", "quorvaneStrandCoverage.uv", "uv") +
                 connect("quorvanePwPassThrough.output", "maya_FogDepthSurface.Pw", "Pw") +
                 connect("quorvanePwPassThrough.output", "quorvaneStrandCoverage.Pw", "Pw"));
    addInputs(e, lineInputs(), lineValues());
    return e.ok;
}

void addCardCoverage(GraphEditor& e) {
    routeOutputThrough(e, "quorvaneCardCoverage");
    e.first(kUvInput, graphInput("float2", "uvCoord", "quorvaneUvPassThrough.uvCoord", "uvCoord", true));
    e.before(kSurfaceOutputNode, nodeLine("quorvaneCardCoverage", "quorvaneCardCoverage") +
                                     nodeLine("quorvaneUvPassThrough", "quorvaneUvPassThrough"));
    e.before("  </connections>",
             connect("quorvaneUvPassThrough.quorvaneUvPassThrough", "mayaHairTubeShaderColor.uvCoord", "uvCoord") +
                 connect("quorvaneUvPassThrough.quorvaneUvPassThrough", "quorvaneCardCoverage.uv", "uv"));
    // The graph names differ from the node's here because the card row already adds graph inputs
    // called cutoff and mapSize for the color: coverageCutoff leads to the node's cutoff.
    addInputs(e,
              graphInputLine("texture2", "coverageMap", "quorvaneCardCoverage.coverageMap") +
                  graphInputLine("sampler", "coverageMapSampler", "quorvaneCardCoverage.coverageMapSampler") +
                  graphInputLine("float", "coverageCutoff", "quorvaneCardCoverage.cutoff") +
                  graphInputLine("float", "coverageMapSize", "quorvaneCardCoverage.mapSize") +
                  graphInputLine("float", "coverageSolid", "quorvaneCardCoverage.coverageSolid") +
                  graphInputLine("float", "alphaToCoverage", "quorvaneCardCoverage.alphaToCoverage"),
              graphValue("float", "coverageCutoff", "0.5") + graphValue("float", "coverageMapSize", "2048.0") +
                  graphValue("float", "coverageSolid", "1.0") + graphValue("float", "alphaToCoverage", "0.0"));
}
}  // namespace

// Used both to write new inputs and to find Maya's own, so the order name, ref, semantic, flags
// has to stay; empty or false options leave their attribute out.
std::string graphInput(const std::string& type, const std::string& name, const std::string& ref,
                       const std::string& semantic, bool varying) {
    std::string line = "<" + type + " name=\"" + name + "\" ref=\"" + ref + "\"";
    if (!semantic.empty()) line += " semantic=\"" + semantic + "\"";
    if (varying) line += " flags=\"varyingInputParam\"";
    return line + " />";
}

std::string graphInputLine(const std::string& type, const std::string& name, const std::string& ref,
                           const std::string& semantic, bool varying) {
    return "    " + graphInput(type, name, ref, semantic, varying) + "\n";
}

// The value is inserted as given, so a vector is passed as one comma-separated text such as
// "0.58,0.50,0.42".
std::string graphValue(const std::string& type, const std::string& name, const std::string& value) {
    return "    <" + type + " name=\"" + name + "\" value=\"" + value + "\" />\n";
}

bool adaptSurfaceGraph(std::string& graph, const SurfaceGraphRow& row) {
    GraphEditor e{graph};
    // The graph gets its own name first, since registerSurfaceGraph looks it up under row.name.
    e.first("name=\"mayaHairTubeShaderSurface\" ref=\"mayaHairTubeShaderSurface\"",
            "name=\"" + row.name + "\" ref=\"" + row.name + "\"");
    addInputs(e, row.addedProperties, row.addedValues);
    if (!row.geomFragment.empty()) useFragment(e, "mayaShaderGeom", row.geomFragment);
    if (!row.colorFragment.empty()) addColorFragment(e, row);
    if (!e.ok) return false;
    if (row.specularAndStrandCoverage && !addSpecularAndStrandCoverage(e)) return false;
    // A row cannot have both kinds of coverage: strand coverage replaces the final surface's
    // connection, so the card edit would miss its anchor and the result would be false.
    if (row.cardCoverage) addCardCoverage(e);
    return e.ok;
}

}  // namespace quorvane::maya
