#include "groom_rebase.h"

#include "cli_test_support.h"

#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/graph/operator_registry.h>

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GroomRebase : public testing::CliScratch {
protected:
    static void SetUpTestSuite() {
        CliScratch::SetUpTestSuite();
        registerAlembicOperators(OperatorRegistry::builtin());
    }
    // One node of the given type holding the param, moved from "old" to "shots/a".
    json rebasedParam(const std::string& type, const json& value) {
        const json graph{{"nodes", json::array({json{{"name", "n"}, {"type", type}, {"params", {{"p", value}}}}})}};
        const std::string moved = rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {});
        return json::parse(moved)["nodes"][0]["params"]["p"];
    }
};

TEST_F(GroomRebase, OnlyTextsThatNameFilesMove) {
    fs::create_directories(folder_ / "old" / "caches" / "bake");
    const struct Case {
        json value, moved;
    } cases[] = {
        // A mapped value's texture is an image, there or not.
        {{{"texture", "maps/w.png"}}, {{"texture", "../../old/maps/w.png"}}},
        {{{"texture", "w"}}, {{"texture", "w"}}},  // a painted map's name
        // A text that ends as a file does, or names an entry of the folder.
        {"caches/hair.abc", "../../old/caches/hair.abc"},
        {"caches/bake", "../../old/caches/bake"},
        {"tex.<UDIM>.png", "../../old/tex.<UDIM>.png"},
        // Expressions, mapped or plain, never move.
        {{{"expression", "0.02 * $length / $longest"}}, {{"expression", "0.02 * $length / $longest"}}},
        {"0.02 * $length / $longest", "0.02 * $length / $longest"},
        {"$length / $longest", "$length / $longest"},
        {"map(\"density\") / 2", "map(\"density\") / 2"},
        {"caches/none", "caches/none"},
        // A text that steps up a folder is a path, there or not.
        {"../shared/none", "../../shared/none"},
        {"caches/../../shared/none", "../../shared/none"},
        {"a..b / 2", "a..b / 2"},
        // Other sources name no file.
        {{{"colorSet", "a/b.png"}}, {{"colorSet", "a/b.png"}}},
        {{{"attribute", "a/b"}}, {{"attribute", "a/b"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(rebasedParam("Width", c.value), c.moved) << c.value.dump();
}

// A node's own params say what a text is: a mesh's name stays, whatever it
// looks like, and a file moves, whatever it looks like.
TEST_F(GroomRebase, ATextMovesOnlyWhenItsNodeOpensItAsAFile) {
    fs::create_directories(folder_ / "old" / "props" / "leaf");
    const struct Case {
        std::string type, key;
        json value, moved;
    } cases[] = {
        // Names of meshes, shaders and objects in the scene.
        {"Instance", "prototype", "leaf.obj", "leaf.obj"},
        {"Instance", "prototype", "props/leaf", "props/leaf"},
        {"Instance", "prototype", "leaf.obj props/leaf", "leaf.obj props/leaf"},
        {"Scales", "prototype", "../plates/scale.obj", "../plates/scale.obj"},
        {"Scales", "material", "shaders/fur.json", "shaders/fur.json"},
        {"ImportCurves", "object", "props/leaf", "props/leaf"},
        {"Guides", "group", "../left", "../left"},
        // Files, with an extension or without.
        {"Reference", "path", "looks/fur.groom", "../../old/looks/fur.groom"},
        {"Reference", "path", "looks/fur", "../../old/looks/fur"},
        {"ImportCurves", "path", "guides.abc", "../../old/guides.abc"},
        {"FeatherColor", "texture", "pattern.png", "../../old/pattern.png"},
        {"FeatherColor", "textureRight", "../right.png", "../../right.png"},
        // A map by name, or an image file when it ends as one.
        {"HairColor", "map", "maps/c.png", "../../old/maps/c.png"},
        {"HairColor", "map", "melanin", "melanin"},
        {"Interpolate", "regionMap", "regions.png", "../../old/regions.png"},
        {"Map", "name", "props/leaf", "props/leaf"},
        {"Map", "name", "d/x.png", "../../old/d/x.png"},
        // A mapped value's texture is an image in any node's param.
        {"Width", "width", {{"texture", "w.png"}}, {{"texture", "../../old/w.png"}}},
        // A param its node does not declare is judged by its text.
        {"Script", "cache", "caches/hair.abc", "../../old/caches/hair.abc"},
        {"Script", "ratio", "$length / $longest", "$length / $longest"},
    };
    for (const Case& c : cases) {
        const json graph{
            {"nodes", json::array({json{{"name", "n"}, {"type", c.type}, {"params", {{c.key, c.value}}}}})}};
        const json moved = json::parse(rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {}));
        EXPECT_EQ(moved["nodes"][0]["params"][c.key], c.moved) << c.type << "." << c.key << " " << c.value.dump();
    }
}

// A texture map's text is a file whatever it looks like; a vertex map's
// names none, and a file a search path finds is found from the new folder too.
TEST_F(GroomRebase, TheMapCataloguesTexturesMoveAsTheGraphsFilesDo) {
    fs::create_directories(folder_ / "shared");
    writeText(path("shared/found.png"), "x");
    const FolderRebase move(path("old"), path("shots/a"), {path("shared")});
    const std::map<std::string, MapCatalogEntry> maps{
        {"plain", {"texture", "w", 1}},
        {"nested", {"texture", "maps/w.png", 4}},
        {"up", {"texture", "../w.png", 1}},
        {"absolute", {"texture", path("abs.png"), 1}},
        {"variable", {"texture", "$HOME/w.png", 1}},
        {"searched", {"texture", "found.png", 1}},
        {"painted", {"vertices", "maps/w.png", 1}},
    };
    const std::map<std::string, std::string> moved{
        {"plain", "../../old/w"},      {"nested", "../../old/maps/w.png"}, {"up", "../../w.png"},
        {"absolute", path("abs.png")}, {"variable", "$HOME/w.png"},        {"searched", "found.png"},
        {"painted", "maps/w.png"},
    };
    const std::map<std::string, MapCatalogEntry> rebased = rebasedMaps(maps, move);
    for (const auto& [name, entry] : rebased) {
        EXPECT_EQ(entry.path, moved.at(name)) << name;
        EXPECT_EQ(entry.kind, maps.at(name).kind) << name;
        EXPECT_EQ(entry.channels, maps.at(name).channels) << name;
    }
    EXPECT_EQ(rebasedMaps(maps, FolderRebase(path("old"), path("old"), {})).at("nested").path, "maps/w.png");
}

// A graph too deep to walk is no graph any reader takes: it is handed back
// as it came, not walked past the stack.
TEST_F(GroomRebase, AGraphTooDeepToWalkStaysAsItIs) {
    for (const std::size_t depth : {std::size_t(600), std::size_t(20000)}) {
        const std::string graph = "{\"nodes\": [{\"name\": \"n\", \"type\": \"Width\", \"params\": {\"p\": " +
                                  std::string(depth, '[') + "\"w.png\"" + std::string(depth, ']') + "}}]}";
        EXPECT_EQ(rebasedGraphJson(graph, path("old"), path("shots/a"), {}), graph) << depth;
    }
}

// Each form a definition of nodes comes in is walked; one held as text is
// written back as text.
TEST_F(GroomRebase, EveryFormOfADefinitionIsWalked) {
    const json width{{"name", "w"}, {"type", "Width"}, {"params", {{"width", {{"texture", "w.png"}}}}}};
    const json object{{"graph", {{"nodes", json::array({width})}, {"output", "w"}}}};
    const json nested{
        {"graph",
         {{"nodes", json::array({json{{"name", "in"}, {"type", "Compound"}, {"params", {{"definition", object.dump()}}}}})},
          {"output", "in"}}}};
    const struct Case {
        std::string name, type;
        json definition;
    } cases[] = {
        {"object", "Compound", object},
        {"text", "Compound", object.dump()},
        {"library node", "node:test.widths", object},
        {"library node as text", "node:test.widths", object.dump()},
        {"nested", "Compound", nested.dump()},
    };
    // The inner Width's texture, wherever the definition holds it.
    const auto innerTexture = [](json definition) {
        for (;;) {
            if (definition.is_string()) definition = json::parse(definition.get<std::string>());
            const json& node = definition["graph"]["nodes"][0];
            if (node["type"] == "Width") return node["params"]["width"]["texture"];
            definition = node["params"]["definition"];
        }
    };
    for (const Case& c : cases) {
        const json graph{
            {"nodes", json::array({json{{"name", "g"}, {"type", c.type}, {"params", {{"definition", c.definition}}}}})}};
        const json moved = json::parse(rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {}));
        const json& definition = moved["nodes"][0]["params"]["definition"];
        EXPECT_EQ(definition.is_string(), c.definition.is_string()) << c.name;
        EXPECT_EQ(innerTexture(definition), "../../old/w.png") << c.name;
    }
    // A library node whose definition is a script is code.
    const json script{{"script", "per point { P = P; }"}, {"description", "x/y.png"}};
    const json graph{
        {"nodes", json::array({json{{"name", "s"}, {"type", "node:test.code"}, {"params", {{"definition", script}}}}})}};
    EXPECT_EQ(rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {}), graph.dump());
}

TEST_F(GroomRebase, ACompoundsNodesMoveAndAScriptsCodeStays) {
    const json width{{"name", "w"}, {"type", "Width"}, {"params", {{"width", {{"texture", "w.png"}}}}}};
    json inner{{"nodes", json::array({width})}, {"output", "w"}};
    json innerGroup{{"name", "inner"}, {"type", "Compound"}, {"params", {{"definition", {{"graph", inner}}}}}};
    json outer{{"nodes", json::array({width, innerGroup})}, {"output", "inner"}};
    const json graph{
        {"nodes",
         json::array({json{{"name", "group"}, {"type", "Compound"}, {"params", {{"definition", {{"graph", outer}}}}}},
                      json{{"name", "code"}, {"type", "Script"}, {"params", {{"definition", "read('x/y.png')"}}}}})}};
    const json moved = json::parse(rebasedGraphJson(graph.dump(), path("old"), path("shots/a"), {}));
    const json& group = moved["nodes"][0]["params"]["definition"]["graph"];
    EXPECT_EQ(group["nodes"][0]["params"]["width"]["texture"], "../../old/w.png");
    EXPECT_EQ(group["nodes"][1]["params"]["definition"]["graph"]["nodes"][0]["params"]["width"]["texture"],
              "../../old/w.png");
    EXPECT_EQ(moved["nodes"][1]["params"]["definition"], "read('x/y.png')");
}

}  // namespace
}  // namespace quorvane::cli

namespace quorvane::cli {
namespace {

// A relative search path counts from the groom's folder: moved, it is
// written to name the folder it named, a variable in it kept.
TEST(SearchPathsMoved, RelativeOnesKeepTheFolderTheyNamed) {
    ::setenv("QV_MOVED_SUB", "more", 1);
    ::setenv("QV_MOVED_ROOT", "/studio/shared", 1);
    const std::vector<std::string> written = {
        "shared", "../lib/maps", ".", "$QV_MOVED_SUB/maps", "$QV_MOVED_ROOT/maps", "/abs/maps", ""};
    EXPECT_EQ(searchPathsMoved(written, "/p/src", "/p/shots/a"),
              (std::vector<std::string>{"../../src/shared", "../../lib/maps", "../../src",
                                        "../../src/$QV_MOVED_SUB/maps", "$QV_MOVED_ROOT/maps", "/abs/maps", ""}));
    EXPECT_EQ(searchPathsMoved(written, "/p/src/", "/p/src"), written);
    EXPECT_EQ(searchPathsMoved({"shared"}, "/p/shots/a", "/p"), (std::vector<std::string>{"shots/a/shared"}));
    ::unsetenv("QV_MOVED_SUB");
    ::unsetenv("QV_MOVED_ROOT");
}

}  // namespace
}  // namespace quorvane::cli
