/*
 * Checks which map a graph parameter is found to read, the exact messages for those that read
 * none, and the making and linking of new maps. Most cases run on small graphs written in the
 * tests. The last one loads a shipped groom, links a map to its width and follows the result
 * through to the strands, so it covers the written reference as the graph evaluates it.
 */
#include <quorvane/tools/paint_targets.h>

#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/guide_brush.h>
#include <quorvane/tools/map_dab.h>
#include <quorvane/tools/brush_tool_settings.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quorvane {
namespace {

using json = nlohmann::json;

// Returns the message so that a test can compare the full text. Another exception type passes
// through and fails the test, and a call that does not throw gives a text that no expected message
// equals.
std::string runtimeError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

// The nodes and wires cover one case each: clump.strength is a plain number, noise.amplitude has
// both a reference and a wire, curl.affect has a guide reference under a wire from a missing node,
// and clump.fraction has a wire from a Map node but no value of its own.
const char* const kGraph = R"({"nodes": [
  {"name": "clump", "type": "Clump", "params": {"strength": 0.4}},
  {"name": "noise", "type": "Noise", "params": {"amplitude": {"colorSet": "painted", "component": "r", "min": 0, "max": 1}}},
  {"name": "curl", "type": "Curl", "params": {"affect": {"guide": "curly"}}},
  {"name": "mapped", "type": "Map", "params": {}},
  {"name": "other", "type": "Width", "params": {}}
 ],
 "connections": [
  {"from": "other", "to": "noise", "input": "amplitude"},
  {"from": "ghost", "to": "curl", "input": "affect"},
  {"from": "mapped", "to": "clump", "input": "fraction"}
 ]})";

TEST(PaintTargets, WhatASettingReads) {
    ScalpMaps maps;
    // A plain number reads no map, which is an empty result and not an error.
    EXPECT_EQ(paramMap(kGraph, maps, nullptr, "clump", "strength").map, "");
    // A wire from a non-Map node wins over the reference.
    EXPECT_EQ(runtimeError([&] { paramMap(kGraph, maps, nullptr, "noise", "amplitude"); }),
              "noise.amplitude is wired to other, not a painted map");
    // A wire from no node is skipped; a guide reference is a guide layer even unpainted.
    const ParamMapTarget curl = paramMap(kGraph, maps, nullptr, "curl", "affect");
    EXPECT_EQ(curl.map, "curly");
    EXPECT_EQ(curl.kind, "guides");
    // The wired Map node has empty params, so it falls back to "mask", and the groom has no maps
    // yet.
    EXPECT_EQ(runtimeError([&] { paramMap(kGraph, maps, nullptr, "clump", "fraction"); }),
              "clump.fraction reads mask, which is no map of the groom");
    // Once a map of that name exists, the same wire resolves and takes its kind.
    maps.maps["mask"] = ScalpMap{"vertices", {1, 1}, "", 1};
    EXPECT_EQ(paramMap(kGraph, maps, nullptr, "clump", "fraction").kind, "vertices");
    // A Map node's name that is no text counts as none: the map is "mask".
    for (const char* name : {"5", "null", "[\"a\"]"}) {
        std::string graph = kGraph;
        const std::string empty = R"({"name": "mapped", "type": "Map", "params": {}})";
        // Swaps the Map node's empty params for ones whose name is a number, a null or an array.
        graph.replace(graph.find(empty), empty.size(),
                      std::string(R"({"name": "mapped", "type": "Map", "params": {"name": )") + name + "}}");
        EXPECT_EQ(paramMap(graph, maps, nullptr, "clump", "fraction").map, "mask") << name;
    }
    EXPECT_EQ(runtimeError([&] { paramMap(kGraph, maps, nullptr, "nope", "x"); }), "the graph has no node named nope");
    // The text is valid JSON, but its root is an array where a graph must be an object.
    EXPECT_EQ(runtimeError([&] { paramMap("[1]", maps, nullptr, "clump", "x"); }), "the graph is not valid JSON");
    // The brackets balance, so it is the depth that gets this text refused, before the recursive
    // parser sees it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(runtimeError([&] { parseGraphText(deep); }), "the graph is not valid JSON");
    const std::string textured =
        R"({"nodes": [{"name": "n", "type": "Width", "params": {"width": {"texture": "a.png"}}},
                                               {"name": "e", "type": "Width", "params": {"width": {"expression": "1"}}},
                                               {"name": "c", "type": "Width", "params": {"width": {"colorSet": "nope"}}}]})";
    EXPECT_EQ(runtimeError([&] { paramMap(textured, maps, nullptr, "n", "width"); }),
              "n.width reads the image a.png, which is no map of the groom");
    EXPECT_EQ(runtimeError([&] { paramMap(textured, maps, nullptr, "c", "width"); }),
              "c.width reads the color set nope, which is no map of the groom");
    EXPECT_EQ(runtimeError([&] { paramMap(textured, maps, nullptr, "e", "width"); }),
              "e.width is driven by an expression or a channel");
    // The map is called "painted" and the node says "a.png": the two meet through the texture
    // path.
    maps.maps["painted"] = ScalpMap{"texture", {}, "a.png", 4};
    EXPECT_EQ(paramMap(textured, maps, nullptr, "n", "width").map, "painted");
    // All three nodes are of type Width, so this also pins that the first in order is returned.
    EXPECT_EQ(firstNodeOfType(textured, "Width"), "n");
    EXPECT_EQ(findPaintableSetting("Density"), nullptr);
    ASSERT_NE(findPaintableSetting("length"), nullptr);
    // The id and the parameter differ for this setting.
    EXPECT_STREQ(findPaintableSetting("length")->param, "keep");
}

TEST(PaintTargets, NewMapsAreWhiteLinkedAndUniquelyNamed) {
    ScalpMaps maps;
    // The plain name is taken by a map here, and the name with 1 by a guide attribute below, so
    // the new map must end in 2.
    maps.maps["clump_strength"] = ScalpMap{"vertices", {0, 0, 0}, "", 1};
    GuideHierarchy h;
    h.addGuide(h.addGroup("primary", 0), {Vec3f(), Vec3f(0, 1, 0)}, TubeProfile());
    h.setAttribute(h.guides[0].id, "clump_strength1", 1.0f);
    const NewParamMap made = makeParamMap(kGraph, maps, &h, 3, "clump", "strength");
    EXPECT_EQ(made.map, "clump_strength2");
    EXPECT_EQ(made.kind, "vertices");
    EXPECT_EQ(made.maps.maps.at("clump_strength2").values, (std::vector<float>{1, 1, 1}));
    const json graph = json::parse(made.graph);
    const json* node = findGraphNodeJson(graph, "name", "clump");
    ASSERT_NE(node, nullptr);
    const json& ref = node->at("params").at("strength");
    EXPECT_EQ(ref.at("colorSet"), "clump_strength2");
    // The former strength of 0.4 becomes the top of the range, so a white map gives back the same
    // strength.
    EXPECT_NEAR(ref.at("max").get<double>(), 0.4, 1e-9);
    EXPECT_EQ(ref.at("min").get<double>(), 0.0);
    // Already reading a map: nothing new, and no scalp needed.
    const NewParamMap again = makeParamMap(made.graph, made.maps, &h, 0, "clump", "strength");
    // The vertex count passed was 0, which is accepted because the parameter already has its map.
    // The empty graph tells the caller that there is nothing to apply.
    EXPECT_EQ(again.map, "clump_strength2");
    EXPECT_TRUE(again.graph.empty());
    // In the first graph strength is still a plain number, so a map would have to be made, and
    // that needs vertices.
    EXPECT_EQ(runtimeError([&] { makeParamMap(kGraph, maps, &h, 0, "clump", "strength"); }),
              "no scalp to paint the strength map on");
    // Linking drops a wire into the setting from any node.
    const json linked = json::parse(linkParamToMap(kGraph, maps, "noise", "amplitude", "painted", "vertices"));
    // The wire from "other" must be gone, or it would win over the new reference when the
    // parameter is resolved.
    for (const json& c : linked.at("connections")) EXPECT_FALSE(c.at("to") == "noise" && c.at("input") == "amplitude");
    // The maps do not hold "painted". The vertices link above accepted that, but a texture link
    // needs the map's image path.
    EXPECT_EQ(runtimeError([&] { linkParamToMap(kGraph, maps, "noise", "amplitude", "painted", "texture"); }),
              "the groom has no texture map named painted");
}

TEST(PaintTargets, ShippedExampleWidthMapScalesTheWidths) {
    GroomScene scene(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom");
    GroomSession& session = *scene.session;
    const std::string graph = scene.file.data.graphJson;
    // Returns a copy of the widths, so that results from before and after a change can be held
    // side by side. The check for strands is an EXPECT because a gtest ASSERT cannot be used in a
    // lambda that returns a value.
    auto widths = [&] {
        ViewRequest request;
        request.density = 0.25f;
        const ViewResult& view = session.view(request);
        EXPECT_NE(view.strands(), nullptr);
        return view.strands() ? view.strands()->widths() : std::vector<float>();
    };
    const std::vector<float> before = widths();
    ASSERT_FALSE(before.empty());
    const std::size_t vertices = session.cageScalp()->points.size();

    EXPECT_EQ(runtimeError([&] { makeParamMap(graph, session.scalpMaps(), nullptr, vertices, "nope", "width"); }),
              "the graph has no node named nope");
    const NewParamMap made = makeParamMap(graph, session.scalpMaps(), nullptr, vertices, "width", "width");
    EXPECT_EQ(made.map, "width_width");
    const json linked = json::parse(made.graph);
    const json* node = findGraphNodeJson(linked, "name", "width");
    ASSERT_NE(node, nullptr);
    // The node's own width is 0.007 and becomes the top of the map's range.
    EXPECT_NEAR(node->at("params").at("width").at("max").get<double>(), 0.007, 1e-9);
    // The graph now names a map, so the session is given the new maps as well before the widths
    // are read again.
    session.setGraphJson(made.graph);
    session.setScalpMapsJson(made.maps.toJson());
    const std::vector<float> white = widths();
    ASSERT_EQ(white.size(), before.size());
    // A white map scales by 1, so the sampled widths must not move. Checking one in 97 keeps the
    // loop short.
    for (std::size_t i = 0; i < white.size(); i += 97) EXPECT_NEAR(white[i], before[i], 1e-6f) << i;

    // The map painted to 0.5 everywhere halves them.
    std::vector<float> values = made.maps.maps.at("width_width").values;
    MapCanvas canvas;
    canvas.values = &values;
    BrushToolSettings settings;
    BrushSettings brush;
    brush.mode = BrushMode::Attribute;
    brush.value = 0.5f;
    brush.hardness = 1.0f;
    const MapDab dab = makeMapDab(settings, brush, 1, false, 1.0f);
    // The radius of 100 is meant to take in the whole scalp, and full hardness to give each vertex
    // the full value. The loop that follows confirms it for all vertices.
    paintMapDab(canvas, *session.cageScalp(), dab, Vec3f(0, 11, 0), 100.0f,
                sphereWeight(Vec3f(0, 11, 0), 100.0f, dab.falloff), true);
    for (float v : values) ASSERT_FLOAT_EQ(v, 0.5f);
    // Just the maps are replaced, since the graph already links to this name.
    session.setScalpMapsJson(storeVertexMap(made.maps, "width_width", values, 1).toJson());
    const std::vector<float> half = widths();
    ASSERT_EQ(half.size(), before.size());
    // The range starts at 0, so half the painted value gives half the width: 0.007 becomes 0.0035.
    for (std::size_t i = 0; i < half.size(); i += 97) EXPECT_NEAR(half[i], before[i] * 0.5f, 1e-6f) << i;
}

}  // namespace
}  // namespace quorvane
