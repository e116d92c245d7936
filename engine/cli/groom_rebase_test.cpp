#include "groom_rebase.h"

#include "cli_test_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class GroomRebase : public testing::CliScratch {
protected:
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
