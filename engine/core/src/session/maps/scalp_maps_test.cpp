/*
 * Tests the map record from its JSON form through to a whole groom: parsing and writing, laying
 * maps on a scalp and reading them back, retargeting graph nodes after a rename, renaming texture
 * files, and cleaning up map names. The sanitising tests build a GroomData whose catalogue, colour
 * sets, guide attributes and graph all use the same names, then check that these change together.
 * Small meshes with known point and corner counts keep the expected indices easy to work out. The
 * last test covers copying and moving the GroomData record itself.
 */
#include <quorvane/session/groom_data.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/map_channels.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include "session_test_meshes.h"

#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

// Returns the message so that tests can compare its text. Only runtime errors are caught: the JSON
// library's type errors are not derived from them and pass straight through, so tests for those
// use EXPECT_THROW.
std::string parseError(const std::string& text) {
    try {
        parseScalpMaps(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(ScalpMapsJson, EmptyAndNullReadAsNoMaps) {
    EXPECT_TRUE(parseScalpMaps("").empty());
    EXPECT_TRUE(parseScalpMaps("null").empty());
    EXPECT_EQ(ScalpMaps().toJson(), "");
    EXPECT_EQ(parseError("[]"), "scalpMaps: expected an object of maps");
    // rfind with position 0 returns 0 only when the message starts with this prefix. The rest is
    // the parser's own wording and is left unpinned.
    EXPECT_EQ(parseError("{").rfind("scalpMaps: bad JSON: ", 0), 0u);
    // Blank text is not the same as no text: it reaches the parser and fails there.
    EXPECT_EQ(parseError("  ").rfind("scalpMaps: bad JSON: ", 0), 0u);
}

TEST(ScalpMapsJson, MapErrorsNameTheMap) {
    EXPECT_EQ(parseError("{\"m\": 3}"), "scalpMaps: map 'm' is not an object");
    EXPECT_EQ(parseError("{\"m\": {\"kind\": \"paint\"}}"), "scalpMaps: map 'm' has unknown kind 'paint'");
    EXPECT_EQ(parseError("{\"m\": {\"channels\": 3}}"), "scalpMaps: map 'm' has 3 channels (1 or 4)");
    // This is 2^32 + 4, which a cast to 32 bits would turn into a valid 4, so the full number has
    // to appear in the message.
    EXPECT_EQ(parseError("{\"m\": {\"channels\": 4294967300}}"), "scalpMaps: map 'm' has 4294967300 channels (1 or 4)");
    EXPECT_EQ(parseError("{\"m\": {\"channels\": -3}}"), "scalpMaps: map 'm' has -3 channels (1 or 4)");
    EXPECT_EQ(parseError("{\"m\": {\"channels\": 1e300}}").rfind("scalpMaps: map 'm' has ", 0), 0u);
    // A whole number written as a float is accepted.
    EXPECT_EQ(parseScalpMaps("{\"m\": {\"channels\": 4.0}}").maps.at("m").channels, 4);
    // Keys of the wrong JSON type give the library's own error.
    EXPECT_THROW(parseScalpMaps("{\"m\": {\"kind\": 5}}"), json::type_error);
    EXPECT_THROW(parseScalpMaps("{\"m\": {\"channels\": \"4\"}}"), json::type_error);
}

TEST(ScalpMapsJson, ReadsKindsAndWritesRoundedValues) {
    const ScalpMaps maps = parseScalpMaps(
        "{\"blank\": {}, \"tex\": {\"kind\": \"texture\", \"texture\": \"a/b.png\", \"values\": [1]},"
        " \"v\": {\"values\": [0.12345, 2, \"x\", null, true]}, \"c\": {\"channels\": 4, \"values\": [1, 0, 0, 1]}}");
    ASSERT_EQ(maps.maps.size(), 4u);
    const ScalpMap& blank = maps.maps.at("blank");
    EXPECT_EQ(blank.kind, "vertices");
    EXPECT_TRUE(blank.values.empty());
    EXPECT_EQ(blank.channels, 1);
    EXPECT_EQ(maps.maps.at("tex").texture, "a/b.png");
    // The input gave this map a "values" array too, but a texture map does not read it.
    EXPECT_TRUE(maps.maps.at("tex").values.empty());
    // The text, the null and the boolean each hold their place as 0, so the list keeps its five
    // entries.
    EXPECT_EQ(maps.maps.at("v").values, (std::vector<float>{0.12345f, 2.0f, 0.0f, 0.0f, 0.0f}));
    // The names come out sorted, "channels" appears only for the four-channel map, and 0.12345 is
    // shortened to 0.123.
    EXPECT_EQ(maps.toJson(),
              "{\"blank\":{\"kind\":\"vertices\",\"values\":[]},\"c\":{\"channels\":4,\"kind\":\"vertices\",\"values\":"
              "[1.0,0.0,0.0,1.0]},\"tex\":{\"kind\":\"texture\",\"texture\":\"a/b.png\"},\"v\":{\"kind\":\"vertices\","
              "\"values\":[0.123,2.0,0.0,0.0,0.0]}}");
    const MapCatalog catalog = maps.catalog();
    EXPECT_EQ(catalog.at("tex").path, "a/b.png");
    EXPECT_EQ(catalog.at("c").channels, 4);
    EXPECT_EQ(catalog.at("v").kind, "vertices");

    ScalpMaps other = maps;
    EXPECT_EQ(other.contentHash(), maps.contentHash());
    // Only one float is altered, and slightly, so the hash must depend on the values and not just
    // on names and kinds.
    other.maps.at("v").values[0] = 0.1235f;
    EXPECT_NE(other.contentHash(), maps.contentHash());
    other = maps;
    other.maps.at("tex").texture = "a/c.png";
    EXPECT_NE(other.contentHash(), maps.contentHash());
}

// 100 points as two pieces of 60 and 40.
std::shared_ptr<const ScalpMesh> piecedScalp() {
    // A grid of 9 by 9 cells has 10 by 10 points and 162 triangles, which the two pieces divide as
    // 90 + 72 triangles and 60 + 40 points.
    ScalpMesh mesh = scalp_testing::gridMesh(9, [](float, float) { return 0.0f; });
    mesh.setPieces({scalp_testing::testPiece("a", 0, 90, 0, 60), scalp_testing::testPiece("b", 90, 72, 60, 40)});
    return std::make_shared<const ScalpMesh>(std::move(mesh));
}

ScalpMap vertexMap(std::vector<float> values, int32_t channels = 1) {
    ScalpMap map;
    map.kind = "vertices";
    map.values = std::move(values);
    map.channels = channels;
    return map;
}

TEST(ScalpWithVertexMaps, LaysPadsAndWarns) {
    const auto scalp = piecedScalp();
    ScalpMaps none;
    // A texture map lays nothing on the mesh, so the scalp must come back as the same object and
    // not as a copy.
    none.maps["tex"].kind = "texture";
    EXPECT_EQ(scalpWithVertexMaps(scalp, none), scalp);
    EXPECT_EQ(scalpWithVertexMaps(nullptr, none), nullptr);

    ScalpMaps maps;
    // Sixty values cover exactly the first piece and are padded to 100. The seventy below end in
    // the middle of the second piece, which is no boundary, so that map is refused with a warning.
    maps.maps["short"] = vertexMap(std::vector<float>(60, 0.5f));
    maps.maps["m"] = vertexMap(std::vector<float>(70, 0.5f));
    // Four channels for the first piece's 60 points make 240 floats, so this map is padded too, by
    // 40 colours.
    std::vector<float> colour(240, 0.25f);
    maps.maps["c"] = vertexMap(colour, 4);
    std::vector<std::string> warnings;
    const auto laid = scalpWithVertexMaps(scalp, maps, {}, nullptr, &warnings);
    ASSERT_NE(laid, scalp);
    // The colour sets went onto the copy; the shared original must not have gained one.
    EXPECT_FALSE(scalp->hasColorSet("short"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "map 'm' was painted on a scalp with 70 vertices; this one has 100 (convert it to a texture or guide "
              "layer on the old scalp, or fill it anew)");
    EXPECT_FALSE(laid->hasColorSet("m"));
    const auto [gray, grayChannels] = vertexMapFromColorSet(*laid, *laid->colorSet("short"));
    // The padding is 0 in a one-channel map, so reading it back still finds only gray corners and
    // reports one channel.
    ASSERT_EQ(grayChannels, 1);
    // Index 59 is the last painted point, and 60 is the first one added by the padding.
    EXPECT_EQ(gray[59], 0.5f);
    EXPECT_EQ(gray[60], 0.0f);
    EXPECT_EQ(gray[99], 0.0f);
    const auto [rgba, rgbaChannels] = vertexMapFromColorSet(*laid, *laid->colorSet("c"));
    ASSERT_EQ(rgbaChannels, 4);
    // The last painted point keeps its alpha of 0.25, while the padded points from 60 on are black
    // with alpha 1, not fully transparent.
    EXPECT_EQ(rgba[4 * 59 + 3], 0.25f);
    EXPECT_EQ(rgba[4 * 60], 0.0f);
    EXPECT_EQ(rgba[4 * 60 + 3], 1.0f);
    EXPECT_EQ(rgba[4 * 99 + 3], 1.0f);

    // The stored "short" map holds 0.5, so finding 0.75 shows that the preview took its place.
    const std::vector<float> preview(100, 0.75f);
    const auto shown = scalpWithVertexMaps(scalp, maps, "short", &preview, nullptr);
    EXPECT_EQ(shown->colorSet("short")->front(), Rgba(0.75f, 0.75f, 0.75f, 1.0f));
    // A preview alone is enough to make a copy, even with no stored maps and a name the scalp has
    // not seen.
    const auto added = scalpWithVertexMaps(scalp, ScalpMaps(), "fresh", &preview, nullptr);
    EXPECT_TRUE(added->hasColorSet("fresh"));
}

// The quad has 4 points and 2 triangles, hence 6 corners. Changing the alpha of one corner turns
// the whole result from 4 values into 16.
TEST(VertexMapFromColorSet, GrayUnlessAnyCornerIsColour) {
    const ScalpMesh quad = scalp_testing::quadMesh();
    std::vector<Rgba> corners(6, Rgba(0.3f, 0.3f, 0.3f, 1.0f));
    EXPECT_EQ(vertexMapFromColorSet(quad, corners).second, 1);
    EXPECT_EQ(vertexMapFromColorSet(quad, corners).first, std::vector<float>(4, 0.3f));
    corners[4].a = 0.5f;
    const auto [values, channels] = vertexMapFromColorSet(quad, corners);
    EXPECT_EQ(channels, 4);
    EXPECT_EQ(values.size(), 16u);
    EXPECT_EQ(values[4 * 2 + 3], 0.5f);  // corner 4 is point 2, used last there
}

TEST(ScalpMapsOf, ReadsTexturesAndColourSets) {
    GroomData data;
    ScalpMesh quad = scalp_testing::quadMesh();
    quad.setColorSet("gray", std::vector<Rgba>(6, Rgba(0.2f, 0.2f, 0.2f, 1.0f)));
    quad.setColorSet("wide", std::vector<Rgba>(6, Rgba(0.4f, 0.4f, 0.4f, 1.0f)));
    data.scalp = std::make_shared<const ScalpMesh>(std::move(quad));
    data.maps["tex"] = MapCatalogEntry{"texture", "maps/tex.png", 4};
    // Without a third field the entry is left at its default channel count; "wide" asks for four
    // although its colours are gray.
    data.maps["gray"] = MapCatalogEntry{"vertices", ""};
    data.maps["wide"] = MapCatalogEntry{"vertices", "", 4};
    data.maps["missing"] = MapCatalogEntry{"vertices", ""};
    data.maps["odd"] = MapCatalogEntry{"photo", ""};
    const ScalpMaps maps = scalpMapsOf(data);
    // Five entries go in and three come out: "missing" has no colour set on the scalp, and "odd"
    // is of a kind that is not read.
    ASSERT_EQ(maps.maps.size(), 3u);
    EXPECT_EQ(maps.maps.at("tex").texture, "maps/tex.png");
    EXPECT_EQ(maps.maps.at("tex").channels, 4);
    EXPECT_EQ(maps.maps.at("gray").values, std::vector<float>(4, 0.2f));
    EXPECT_EQ(maps.maps.at("wide").channels, 4);
    // Four gray points are widened to four channels each, which makes 16 values, with alpha 1 at
    // index 3.
    EXPECT_EQ(maps.maps.at("wide").values.size(), 16u);
    EXPECT_EQ(maps.maps.at("wide").values[3], 1.0f);
}

// A graph whose innermost Map node sits `depth` Compounds below the top.
json nestedGraph(int depth) {
    json graph = {{"nodes", json::array({{{"type", "Map"}, {"params", {{"name", "old"}}}}})}};
    for (int i = 0; i < depth; ++i)
        graph = {{"nodes", json::array({{{"type", "Compound"}, {"params", {{"definition", {{"graph", graph}}}}}}})}};
    return graph;
}

// Follows the nesting that nestedGraph builds. The depth must be the one the graph was made with,
// because indexing a const JSON object by a key it lacks is undefined.
std::string innermostName(const json& graph, int depth) {
    const json* g = &graph;
    for (int i = 0; i < depth; ++i) g = &(*g)["nodes"][0]["params"]["definition"]["graph"];
    return (*g)["nodes"][0]["params"]["name"].get<std::string>();
}

TEST(RetargetMapReaders, RewritesEveryReaderKind) {
    // The Map node has no params at all, yet the expected output gives it the name "region": an
    // unnamed Map counts as a reader of "mask". The "texture" value stays "mask", as it is not a
    // reference to a map's name.
    const std::string text =
        "{\"nodes\": [{\"type\": \"Map\"}, {\"type\": \"HairColor\", \"params\": {\"map\": \"mask\"}},"
        " {\"type\": \"Interpolate\", \"params\": {\"regionMap\": \"mask\"}},"
        " {\"type\": \"Clump\", \"params\": {\"amount\": {\"colorSet\": \"mask\", \"texture\": \"mask\"},"
        " \"tip\": {\"guide\": \"mask\"}}}]}";
    const auto [out, changed] = retargetMapReaders(text, "mask", "region");
    EXPECT_TRUE(changed);
    EXPECT_EQ(out,
              "{\"nodes\":[{\"params\":{\"name\":\"region\"},\"type\":\"Map\"},{\"params\":{\"map\":\"region\"},"
              "\"type\":\"HairColor\"},{\"params\":{\"regionMap\":\"region\"},\"type\":\"Interpolate\"},{\"params\":"
              "{\"amount\":{\"colorSet\":\"region\",\"texture\":\"mask\"},\"tip\":{\"guide\":\"region\"}},\"type\":"
              "\"Clump\"}]}");
    const std::string other =
        "{ \"nodes\": [{\"type\": \"Map\"}, {\"type\": \"HairColor\", \"params\": {\"map\": 5}}] }";
    // When nothing changes, the input text comes back exactly, including its odd spacing, instead
    // of being written out again. The number under "map" is passed over because it is not a name.
    EXPECT_EQ(retargetMapReaders(other, "gone", "x"), std::make_pair(other, false));
    EXPECT_EQ(retargetMapReaders(other, "mask", "mask"), std::make_pair(other, false));
    // Text that is not JSON, or whose top level is not an object, is returned as it came, without
    // an error.
    EXPECT_EQ(retargetMapReaders("not json", "a", "b"), std::make_pair(std::string("not json"), false));
    EXPECT_EQ(retargetMapReaders("[1]", "a", "b"), std::make_pair(std::string("[1]"), false));
    // A node type that is not text does raise the library's error, unlike the unreadable inputs
    // above.
    EXPECT_THROW(retargetMapReaders("{\"nodes\": [{\"type\": 3}]}", "a", "b"), json::type_error);
}

// Sixteen levels are the limit. At seventeen the reader is not reached, and the call reports no
// change rather than failing.
TEST(RetargetMapReaders, WalksSixteenCompoundsDeep) {
    const auto [deep, deepChanged] = retargetMapReaders(nestedGraph(16).dump(), "old", "new");
    EXPECT_TRUE(deepChanged);
    EXPECT_EQ(innermostName(json::parse(deep), 16), "new");
    const std::string tooDeep = nestedGraph(17).dump();
    EXPECT_EQ(retargetMapReaders(tooDeep, "old", "new"), std::make_pair(tooDeep, false));
}

// The name is matched against the end of the file's stem. In the first case the backslashes become
// slashes, the trailing "_3" is dropped and the "groom_" prefix is kept. In "groommask" no
// underscore sets the name apart, so that path does not become one for "region".
TEST(RenamedMapTexture, FollowsTheMapName) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\maps\\groom_mask_3.png", "C:/maps/groom_region.png"},
        {"maps/mask.png", "maps/region.png"},
        {"mask", "region"},
        {"maps/groom_mask.v2.png", ""},
        {"maps/groommask.png", ""},
        {"maps/other.png", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The path is streamed into the failure message so that a failing row of the table can be
        // told from the others.
        EXPECT_EQ(renamedMapTexture(c.path, "mask", "region"), c.expected) << c.path;
    }
    EXPECT_EQ(renamedMapTexture("a/mask.png", "", "x"), "");
}

TEST(SanitizeGroomMapNames, RenamesEverywhere) {
    GroomData data;
    ScalpMesh quad = scalp_testing::quadMesh();
    // The two gray levels, 0.5 here and 0.1 below, let the later checks tell which colour set
    // ended up under which name.
    quad.setColorSet("hair mask", std::vector<Rgba>(6, Rgba(0.5f, 0.5f, 0.5f, 1.0f)));
    quad.setColorSet("hair_mask", std::vector<Rgba>(6, Rgba(0.1f, 0.1f, 0.1f, 1.0f)));
    // Held separately so the test can see whether sanitising edits this mesh or replaces it.
    const auto original = std::make_shared<const ScalpMesh>(std::move(quad));
    data.scalp = original;
    data.maps["hair mask"] = MapCatalogEntry{"vertices", ""};
    data.maps["hair_mask"] = MapCatalogEntry{"vertices", ""};
    data.maps["hair-mask"] = MapCatalogEntry{"texture", "t.png"};
    GuideHierarchy h;
    const int32_t group = h.addGroup("g", 0);
    const uint64_t id = h.addGuide(group, {{0, 0, 0}, {0, 0, 1}}, TubeProfile());
    // This name exists only as a guide attribute, with no catalogue entry, and has to be cleaned
    // up all the same.
    h.setAttribute(id, "9 lives", 1.0f);
    h.setAttribute(id, "hair mask", 0.5f);
    data.hierarchyJson = h.toJson();
    data.graphJson =
        "{\"nodes\": [{\"type\": \"Map\", \"params\": {\"name\": \"hair mask\"}},"
        " {\"type\": \"Clump\", \"params\": {\"amount\": {\"guide\": \"9 lives\"}}}]}";

    const auto renames = sanitizeGroomMapNames(data);
    // A leading digit gets an underscore in front. "hair mask" and "hair-mask" would both become
    // "hair_mask", which is already taken, so they receive _2 and _3 in sorted order, where the
    // space comes before the hyphen.
    const std::map<std::string, std::string> expected{
        {"9 lives", "_9_lives"}, {"hair mask", "hair_mask_2"}, {"hair-mask", "hair_mask_3"}};
    EXPECT_EQ(renames, expected);
    EXPECT_EQ(data.maps.count("hair mask"), 0u);
    EXPECT_EQ(data.maps.at("hair_mask_2").kind, "vertices");
    EXPECT_EQ(data.maps.at("hair_mask_3").path, "t.png");
    EXPECT_TRUE(data.maps.count("hair_mask"));
    // The renaming works on a new mesh. Anyone who still holds the original keeps its old colour
    // set names.
    EXPECT_NE(data.scalp, original);
    EXPECT_TRUE(original->hasColorSet("hair mask"));
    EXPECT_FALSE(data.scalp->hasColorSet("hair mask"));
    EXPECT_EQ(data.scalp->colorSet("hair_mask_2")->front(), Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(data.scalp->colorSet("hair_mask")->front(), Rgba(0.1f, 0.1f, 0.1f, 1.0f));
    const GuideHierarchy back = GuideHierarchy::fromJson(data.hierarchyJson);
    EXPECT_EQ(back.attributeNames(), (std::vector<std::string>{"_9_lives", "hair_mask_2"}));
    // The Map node and the guide parameter in the graph must follow the renames, or they would go
    // on asking for names that no longer exist.
    EXPECT_NE(data.graphJson.find("{\"name\":\"hair_mask_2\"}"), std::string::npos);
    EXPECT_NE(data.graphJson.find("{\"guide\":\"_9_lives\"}"), std::string::npos);

    // A second run finds nothing to do: the rename list is empty, the graph text is identical, and
    // the scalp is still the same object and not a fresh copy.
    GroomData clean = data;
    EXPECT_TRUE(sanitizeGroomMapNames(clean).empty());
    EXPECT_EQ(clean.graphJson, data.graphJson);
    EXPECT_EQ(clean.scalp, data.scalp);
}

// An unnamed map moves whole to its sanitised name (catalogue entry, colour
// set and attribute together); an empty name in a parameter still means "no
// map" and is never turned into a reader of "map".
TEST(SanitizeGroomMapNames, AnUnnamedMapMovesWholeAndRetargetsNothing) {
    GroomData data;
    ScalpMesh quad = scalp_testing::quadMesh();
    quad.setColorSet("", std::vector<Rgba>(6, Rgba(0.25f, 0.25f, 0.25f, 1.0f)));
    data.scalp = std::make_shared<const ScalpMesh>(std::move(quad));
    data.maps[""] = MapCatalogEntry{"vertices", ""};
    // This name needs no cleaning, so it must come through untouched beside the one that moves.
    data.maps["density"] = MapCatalogEntry{"vertices", ""};
    GuideHierarchy h;
    const uint64_t id = h.addGuide(h.addGroup("g", 0), {{0, 0, 0}, {0, 0, 1}}, TubeProfile());
    h.setAttribute(id, "", 0.75f);
    data.hierarchyJson = h.toJson();
    data.graphJson =
        "{\"nodes\": [{\"type\": \"HairColor\", \"params\": {\"map\": \"\"}},"
        " {\"type\": \"Clump\", \"params\": {\"amount\": {\"colorSet\": \"\", \"guide\": \"\"}}},"
        " {\"type\": \"Interpolate\", \"params\": {\"regionMap\": \"\"}}]}";
    // Saved before the call so the graph can be compared character for character.
    const std::string graph = data.graphJson;
    EXPECT_EQ(sanitizeGroomMapNames(data), (std::map<std::string, std::string>{{"", "map"}}));
    EXPECT_EQ(data.graphJson, graph);
    // Still two entries: the map was moved to its new name, not copied to it.
    EXPECT_EQ(data.maps.size(), 2u);
    EXPECT_TRUE(data.maps.count("density"));
    EXPECT_EQ(data.maps.at("map").kind, "vertices");
    EXPECT_FALSE(data.scalp->hasColorSet(""));
    ASSERT_TRUE(data.scalp->hasColorSet("map"));
    EXPECT_EQ(data.scalp->colorSet("map")->front(), Rgba(0.25f, 0.25f, 0.25f, 1.0f));
    EXPECT_EQ(GuideHierarchy::fromJson(data.hierarchyJson).attributeNames(), (std::vector<std::string>{"map"}));
}

// A colour set the catalogue does not list keeps its name and colours: the
// renamed map takes the next free name beside it.
TEST(SanitizeGroomMapNames, ARenamedMapLeavesTheScalpsOwnColourSets) {
    // In each case, own is a colour set already on the scalp with no catalogue entry, and its name
    // is the one the cleaned-up map would otherwise take.
    const struct Case {
        const char* name;
        const char* own;
        const char* renamed;
    } cases[] = {{"", "map", "map_2"}, {"hair mask", "hair_mask", "hair_mask_2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroomData data;
        ScalpMesh quad = scalp_testing::quadMesh();
        quad.setColorSet(c.name, std::vector<Rgba>(6, Rgba(0.5f, 0.5f, 0.5f, 1.0f)));
        // These colours differ from the 0.5 gray of the map being renamed, so an overwrite or a
        // swap between the two sets would show.
        quad.setColorSet(c.own, std::vector<Rgba>(6, Rgba(0.1f, 0.2f, 0.3f, 1.0f)));
        data.scalp = std::make_shared<const ScalpMesh>(std::move(quad));
        data.maps[c.name] = MapCatalogEntry{"vertices", ""};
        EXPECT_EQ(sanitizeGroomMapNames(data), (std::map<std::string, std::string>{{c.name, c.renamed}}));
        EXPECT_EQ(data.maps.size(), 1u);
        EXPECT_TRUE(data.maps.count(c.renamed));
        ASSERT_TRUE(data.scalp->hasColorSet(c.own));
        EXPECT_EQ(data.scalp->colorSet(c.own)->front(), Rgba(0.1f, 0.2f, 0.3f, 1.0f));
        ASSERT_TRUE(data.scalp->hasColorSet(c.renamed));
        EXPECT_EQ(data.scalp->colorSet(c.renamed)->front(), Rgba(0.5f, 0.5f, 0.5f, 1.0f));
        EXPECT_FALSE(data.scalp->hasColorSet(c.name));
    }
}

// A hierarchy text that cannot be read neither stops the catalogue from being renamed nor gets
// rewritten.
TEST(SanitizeGroomMapNames, IgnoresAHierarchyThatDoesNotRead) {
    GroomData data;
    data.hierarchyJson = "{ broken";
    data.maps["a b"] = MapCatalogEntry{"texture", ""};
    EXPECT_EQ(sanitizeGroomMapNames(data).at("a b"), "a_b");
    EXPECT_EQ(data.hierarchyJson, "{ broken");
}

TEST(GroomDataRecord, CopiesShareMeshesAndMovesKeepScalars) {
    GroomData data;
    data.graphJson = "{}";
    data.flowJson = "{\"pins\":[]}";
    data.scalp = session_testing::sharedFlatGrid(2);
    data.scalps.emplace_back("extra", session_testing::sharedFlatGrid(1));
    // The collider and the scalp are one mesh object. This lets the test show later that replacing
    // the scalp in a copy does not touch the original's meshes.
    data.meshes["collider"] = data.scalp;
    data.guides = std::make_shared<const GuideSet>();
    data.controls["c"] = 0.5f;
    data.maps["m"] = MapCatalogEntry{"texture", "m.png"};
    data.scaleReference = 12.5;
    data.scaleSource = 2;
    data.followScalp = true;
    data.scalpFingerprint = 77;
    data.time = 1.5;

    // Copying the record copies pointers, so both records refer to the same meshes and guides
    // until one of them is given another.
    GroomData copy = data;
    EXPECT_EQ(copy.scalp, data.scalp);
    EXPECT_EQ(copy.scalps[0].second, data.scalps[0].second);
    EXPECT_EQ(copy.guides, data.guides);
    copy.scalp = session_testing::sharedFlatGrid(3);
    EXPECT_NE(copy.scalp, data.scalp);
    EXPECT_EQ(data.meshes.at("collider"), data.scalp);

    GroomData moved = std::move(data);
    EXPECT_EQ(moved.flowJson, "{\"pins\":[]}");
    // The standard leaves a moved-from string in an unspecified state, so these checks hold the
    // record to a firmer rule: texts, pointers and containers are left empty.
    EXPECT_TRUE(data.graphJson.empty());
    EXPECT_TRUE(data.flowJson.empty());
    EXPECT_EQ(data.scalp, nullptr);
    EXPECT_EQ(data.guides, nullptr);
    EXPECT_TRUE(data.scalps.empty());
    EXPECT_TRUE(data.maps.empty());
    EXPECT_TRUE(data.controls.empty());
    // Plain numbers and flags are copied by a move, so the source keeps them.
    EXPECT_EQ(data.scaleReference, 12.5);
    EXPECT_EQ(data.scaleSource, 2);
    EXPECT_TRUE(data.followScalp);
    EXPECT_EQ(data.scalpFingerprint, 77u);
    EXPECT_EQ(data.time, 1.5);

    // Move assignment has to follow the same rules as the move constructor above.
    GroomData assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.maps.at("m").path, "m.png");
    EXPECT_TRUE(moved.maps.empty());
    EXPECT_EQ(moved.scaleReference, 12.5);
}

}  // namespace
}  // namespace quorvane
