// A groom saved into another folder through the tools reads what it read
// before, expressions and a Compound's own nodes alike; presets are fenced
// and bounded as the tools' own params are.

#include "commands.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/alembic_io/alembic_operators.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/image/png.h>
#include <quorvane/session/groom_session.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The graph with its "width" node moved inside a Compound "widthGroup", its
// params replaced by the given ones.
json widthInCompound(const json& graph, const json& widthParams) {
    // The Input's "name" param has to match the "strands" entry under the Compound's inputs, as
    // that pairing carries the outer strands in. The inner width node stays second in this array:
    // tests below read it back as nodes[1].
    json inner{{"nodes", json::array({json{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}},
                                      json{{"name", "width"}, {"type", "Width"}, {"params", widthParams}}})},
               {"connections", json::array({json{{"from", "in"}, {"to", "width"}, {"input", "strands"}}})},
               {"output", "width"}};
    // The outer graph starts as a full copy, so keys other than nodes and connections carry over.
    // Its nodes are then rebuilt without "width".
    json outer = graph;
    outer["nodes"] = json::array();
    for (const json& node : graph["nodes"])
        if (node["name"] != "width") outer["nodes"].push_back(node);
    json compound{{"name", "widthGroup"}, {"type", "Compound"}};
    compound["params"]["definition"] = {{"inputs", json::array({json{{"name", "strands"}}})}, {"graph", inner}};
    // Appended last on purpose: widthInForm finds the Compound as the last node.
    outer["nodes"].push_back(compound);
    // Links that touched "width" now touch the group. Only the node name changes, so a link into
    // the input "strands" still says "strands", which the Compound's definition declares.
    for (json& link : outer["connections"]) {
        if (link["to"] == "width") link["to"] = "widthGroup";
        if (link["from"] == "width") link["from"] = "widthGroup";
    }
    return outer;
}

// The node of that name in the graph text's top-level nodes.
json nodeNamed(const std::string& graphJson, const std::string& name) {
    // A name that is not there gives a null json. Indexing that returned temporary yields null
    // again, so a comparison against an expected param fails and does not throw.
    const json graph = json::parse(graphJson);
    for (const json& node : graph["nodes"])
        if (node["name"] == name) return node;
    return json();
}

// Two ways to compare a groom with itself live here. evaluated() keeps strands, points, bounds and
// errors, which is enough when a lost file shows up as an error. content() also takes the strands'
// hash, and is the one to use when a wrong but readable image could change widths alone.
class GroomSaves : public testing::ToolScratch {
protected:
    // What must not change when the same groom is read from another folder.
    static json strandsOf(const json& summary) {
        // A key the summary lacks is left out, so two results are equal only if the same keys were
        // present in both. Errors are kept as well: a groom that starts to fail on a file differs
        // from its earlier self even if its strand count holds.
        json kept = json::object();
        for (const char* key : {"strands", "points", "bounds", "errors"})
            if (summary.contains(key)) kept[key] = summary[key];
        return kept;
    }
    json evaluated(const std::string& groomName = "g") { return strandsOf(call("evaluate", {{"groom", groomName}})); }
    // Strand count and content hash of the groom's evaluation, which its
    // widths change too.
    std::pair<std::size_t, uint64_t> content(const std::string& name) {
        // The tool's evaluation comes first because a view without strands gives {0, 0} below. Two
        // broken grooms would then compare equal, and the check for an empty error list is what
        // tells them apart. A summary with no "errors" key gives null here and fails too.
        const json summary = call("evaluate", {{"groom", name}});
        EXPECT_EQ(summary.value("errors", json()), json::array()) << name << " " << summary.dump().substr(0, 600);
        GroomScene& scene = *groom(name).scene;
        ViewRequest request;
        // The view is asked for at the groom's own frame, turned into seconds by the frame rate
        // its file holds.
        request.time = frameToSeconds(groom(name).frame, scene.file.framesPerSecond);
        const std::shared_ptr<const StrandSet> strands = scene.view(request).strands();
        return std::make_pair(strands ? strands->strandCount() : 0, strands ? strands->contentHash() : 0);
    }
    // The strand count the console program's eval reports for the file.
    std::string consoleEval(const std::string& groomPath) {
        // Both streams are returned joined, so a caller can search for the strand count whichever
        // one it was printed on. Each call writes to the same console.abc in the scratch folder.
        std::ostringstream out, err;
        EXPECT_EQ(runCli({"eval", groomPath, "-o", path("console.abc")}, out, err), 0) << err.str();
        return err.str() + out.str();
    }
    // A preset in the folder the tools look in by name.
    void writePreset(const std::string& name, const std::string& text) {
        // A preset of the same name is written over, which lets a loop reuse one name for many
        // texts.
        writeText(path("presets/" + name + ".json"), text);
    }
};

// The expressions hold slashes and dollar signs, as paths may. A save that took any text with a
// slash for a relative path would put "../../" in front of them on the way into shots/a.
TEST_F(GroomSaves, ExpressionsAreSavedAsWrittenIntoAnotherFolder) {
    newGroom();
    const json widthExpression = {{"expression", "0.02 * $length / $longest"}};
    const json lengthExpression = {{"expression", "1 / (1 + $rand)"}};
    // These calls are asserted, not just expected: the comparisons further down mean nothing if
    // the expression was refused or does not evaluate.
    ASSERT_EQ(call("set_params", {{"node", "width"}, {"params", {{"width", widthExpression}}}})["summary"]["errors"],
              json::array());
    ASSERT_EQ(
        call("set_params", {{"node", "length"}, {"params", {{"fraction", lengthExpression}}}})["summary"]["errors"],
        json::array());
    // For this node only the call itself is checked for an error. Whatever the evaluation says of
    // it is part of the result kept next, and must come back the same.
    ASSERT_FALSE(call("add_node", {{"type", "Expression"}, {"name", "ratio"}}).contains("error"));
    ASSERT_FALSE(call("set_params", {{"node", "ratio"}, {"params", {{"expression", "map(\"density\") / 2"}}}})
                     .contains("error"));
    const json before = evaluated();
    ASSERT_GT(before["strands"].get<int64_t>(), 0);

    ASSERT_FALSE(call("save_groom", {{"path", "shots/a/g.groom"}}).contains("error"));
    // Read from the file on disk, not from the open groom, so this checks what the save wrote.
    const std::string saved = readGroomFile(path("shots/a/g.groom")).data.graphJson;
    EXPECT_EQ(nodeNamed(saved, "width")["params"]["width"], widthExpression);
    EXPECT_EQ(nodeNamed(saved, "length")["params"]["fraction"], lengthExpression);
    EXPECT_EQ(nodeNamed(saved, "ratio")["params"]["expression"], "map(\"density\") / 2");

    // The groom as saved, evaluated again, reopened and run by the console program.
    EXPECT_EQ(evaluated(), before);
    // The name is given because the file's stem, "g", would be the default, and a groom of that
    // name is still open: the call would be refused.
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/g.groom"}, {"name", "again"}}).contains("error"));
    EXPECT_EQ(evaluated("again"), before);
    // The leading ": " pins the start of the number. Without it a count of 40 would also be found
    // in "140 strands".
    EXPECT_NE(consoleEval(path("shots/a/g.groom")).find(": " + before["strands"].dump() + " strands"),
              std::string::npos);
}

TEST_F(GroomSaves, ACompoundReadsItsFilesAfterASaveIntoAnotherFolder) {
    // The image is 16 x 16 pixels of 4 bytes, 1024 bytes in all. A step of 8 bytes lands on every
    // second pixel and sets its first channel to 40; with an even 16 pixels to a row this makes
    // upright stripes, not one flat value.
    std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    for (std::size_t i = 0; i < pixels.size(); i += 8) pixels[i] = 40;
    writePngFile(path("w.png"), 16, 16, 4, pixels);
    newGroom();
    const json graph = json::parse(graphJsonOf(groom()));
    // A new groom counts its paths from the tools' root, so "w.png" in the preset means the image
    // just written there.
    writePreset("grouped", widthInCompound(graph, {{"width", {{"texture", "w.png"}}}}).dump());
    ASSERT_FALSE(call("apply_preset", {{"preset", "grouped"}}).contains("error"));
    const json before = evaluated();
    // The errors must be empty before the save. If the image were unreadable from the start, the
    // same error before and after would pass as agreement.
    ASSERT_EQ(before["errors"], json::array());
    ASSERT_GT(before["strands"].get<int64_t>(), 0);

    ASSERT_FALSE(call("save_groom", {{"path", "shots/a/g.groom"}}).contains("error"));
    const json group = nodeNamed(readGroomFile(path("shots/a/g.groom")).data.graphJson, "widthGroup");
    // From shots/a the root is two folders up, so "w.png" becomes "../../w.png". Index 1 is the
    // width node, which widthInCompound puts after the Input.
    EXPECT_EQ(group["params"]["definition"]["graph"]["nodes"][1]["params"]["width"]["texture"], "../../w.png");
    EXPECT_EQ(evaluated(), before);
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/g.groom"}, {"name", "again"}}).contains("error"));
    EXPECT_EQ(evaluated("again"), before);
    EXPECT_NE(consoleEval(path("shots/a/g.groom")).find(": " + before["strands"].dump() + " strands"),
              std::string::npos);
}

// The graph with its "width" node inside a Compound in one of the forms a
// definition of nodes comes in: an object, a text, a library node's own,
// or a Compound's text inside another Compound's object.
json widthInForm(const json& graph, const std::string& form, const json& widthParams) {
    // The references below point into this json, so changing the definition changes what is
    // returned. The form "object" matches none of the conditions and comes back as widthInCompound
    // made it.
    json grouped = widthInCompound(graph, widthParams);
    json& compound = grouped["nodes"].back();
    json& definition = compound["params"]["definition"];
    if (form == "text") definition = definition.dump();
    // Only the type changes here. The definition stays an object inside the params, as in the
    // "object" form.
    if (form == "library node") compound["type"] = "node:test.widths";
    if (form == "nested") {
        // The definition is dumped to text for the inner Compound before the outer one takes its
        // place in the same slot. In the other order the inner Compound would hold its own wrapper
        // and the width node would be lost.
        const json inner{{"name", "inner"}, {"type", "Compound"}, {"params", {{"definition", definition.dump()}}}};
        json outer{{"nodes", json::array({json{{"name", "in"}, {"type", "Input"}, {"params", {{"name", "strands"}}}},
                                          inner})},
                   {"connections", json::array({json{{"from", "in"}, {"to", "inner"}, {"input", "strands"}}})},
                   {"output", "inner"}};
        // The new definition declares the same input, "strands", so the links of the outer graph
        // need no change.
        definition = {{"inputs", json::array({json{{"name", "strands"}}})}, {"graph", std::move(outer)}};
    }
    return grouped;
}

// Every groom the tests use, and one of each form a Compound's nodes come
// in, a Script whose text looks like a path among them: opened, saved into
// another folder, evaluated, reopened and run by the console program, each
// gives the strands it gave before.
TEST_F(GroomSaves, EveryTestGroomReadsTheSameAfterASaveIntoAnotherFolder) {
    fs::create_directories(folder_ / "src");
    std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    for (std::size_t i = 0; i < pixels.size(); i += 8) pixels[i] = 40;
    writePngFile(path("src/w.png"), 16, 16, 4, pixels);

    // Each name is both a file stem in src and, since the loop below opens files without giving a
    // name, the name of the open groom.
    std::vector<std::string> names;
    fs::copy_file(std::string(QUORVANE_EXAMPLES_DIR) + "/patch/patch.groom", path("src/patch.groom"));
    names.push_back("patch");
    writeGroom("src/source.groom", testing::sourceGraph(6));
    writeGroom("src/noted.groom", testing::notedGraph(5, "kept"));
    names.insert(names.end(), {"source", "noted"});
    newGroom("made");
    ASSERT_FALSE(call("save_groom", {{"groom", "made"}, {"path", "src/cap.groom"}}).contains("error"));
    names.push_back("cap");
    // The script goes in after cap.groom is saved, so cap is the plain groom and described is the
    // same one with the Script added.
    ASSERT_FALSE(call("add_script_node", {{"groom", "made"},
                                          {"script", "per point { P = P; }"},
                                          {"description", "../../reference/notes.png"}})
                     .contains("error"));
    ASSERT_FALSE(call("save_groom", {{"groom", "made"}, {"path", "src/described.groom"}}).contains("error"));
    names.push_back("described");
    for (const char* base : {"patch", "cap"}) {
        GroomFile file = readGroomFile(path(std::string("src/") + base + ".groom"));
        // A groom file may hold a blank graph. The default graph stands in for it, since the
        // wrapping below needs a "width" node to move.
        const json graph = json::parse(isBlankGraph(file.data.graphJson) ? defaultGraphJson() : file.data.graphJson);
        // Two bases in four forms add eight grooms to the five above, thirteen in all. Each form
        // is built from the unchanged graph, and only the file's graph text is replaced between
        // writes.
        for (const std::string form : {"object", "text", "library node", "nested"}) {
            std::string name = std::string(base) + "_" + form;
            // "library node" holds a space, so patch gives "patch_library_node". The underscore
            // does a second job below: the five plain names have none.
            std::replace(name.begin(), name.end(), ' ', '_');
            file.data.graphJson = widthInForm(graph, form, {{"width", {{"texture", "w.png"}}}}).dump();
            writeGroomFile(path("src/" + name + ".groom"), file);
            names.push_back(name);
        }
    }

    for (const std::string& name : names) {
        const json opened = call("open_groom", {{"path", "src/" + name + ".groom"}});
        ASSERT_FALSE(opened.contains("error")) << name << " " << opened.dump();
        const json before = evaluated(name);
        // An underscore marks the grooms built in the loop above, which must read their image
        // without errors and give strands. The plain ones need only give after the save what they
        // gave before.
        if (name.find('_') != std::string::npos) {
            EXPECT_EQ(before["errors"], json::array()) << name;
            EXPECT_GT(before["strands"].get<int64_t>(), 0) << name;
        }
        const std::string saved = "shots/a/" + name + ".groom";
        const json written = call("save_groom", {{"groom", name}, {"path", saved}});
        ASSERT_FALSE(written.contains("error")) << name << " " << written.dump();
        EXPECT_EQ(evaluated(name), before) << name;
        // The first groom stays open under its name, so the reopened one needs another.
        const json again = call("open_groom", {{"path", saved}, {"name", name + ".again"}});
        ASSERT_FALSE(again.contains("error")) << name << " " << again.dump();
        EXPECT_EQ(evaluated(name + ".again"), before) << name;
        EXPECT_NE(consoleEval(path(saved)).find(": " + before["strands"].dump() + " strands"), std::string::npos)
            << name;
    }
}

// The graph with "files", a Merge of a Reference and an ImportCurves node's
// curves, merged in before its output.
json withFileNodes(json graph, const std::string& reference, const std::string& curves) {
    // The graph is taken by value, so the caller's copy is left alone.
    graph["nodes"].push_back({{"name", "ref"}, {"type", "Reference"}, {"params", {{"path", reference}}}});
    graph["nodes"].push_back({{"name", "curves"}, {"type", "ImportCurves"}, {"params", {{"path", curves}}}});
    // Imported curves go through ToStrands before the Merge; the Reference is linked to it
    // directly.
    graph["nodes"].push_back({{"name", "asStrands"}, {"type", "ToStrands"}});
    graph["nodes"].push_back({{"name", "files"}, {"type", "Merge"}});
    graph["nodes"].push_back({{"name", "all"}, {"type", "Merge"}});
    // The link into "output" is turned to the new "all" before the new links are added. Done
    // afterwards, it would also catch the link from "all" to "output" and feed "all" into itself.
    for (json& link : graph["connections"])
        if (link["to"] == "output") link = {{"from", link["from"]}, {"to", "all"}, {"input", "a"}};
    for (const json& link : {json{{"from", "ref"}, {"to", "files"}, {"input", "a"}},
                             json{{"from", "curves"}, {"to", "asStrands"}, {"input", "guides"}},
                             json{{"from", "asStrands"}, {"to", "files"}, {"input", "b"}},
                             json{{"from", "files"}, {"to", "all"}, {"input", "b"}},
                             json{{"from", "all"}, {"to", "output"}, {"input", "strands"}}})
        graph["connections"].push_back(link);
    return graph;
}

// Every field of a groom file that holds a path, each naming a file relative
// to the groom's folder: the graph's params (a map's texture, a Reference's
// and an ImportCurves' file), a Compound's definition, the map catalogue's
// texture, and the scalp cache, guide cache, simulation bake and card bake.
// Saved into another folder, the groom evaluates to the same strands, open,
// reopened and in the console program, and each field of the saved file
// still names the file it named.
TEST_F(GroomSaves, EveryPathOfAGroomFileNamesTheSameFileAfterASaveIntoAnotherFolder) {
    registerAlembicOperators(OperatorRegistry::builtin());
    for (const char* sub : {"src/maps", "src/looks", "src/caches", "src/bakes"}) fs::create_directories(folder_ / sub);
    // Two different images: stripes vary across the columns, dim is 90 in every byte.
    std::vector<uint8_t> stripes(16 * 16 * 4, 255), dim(16 * 16 * 4, 90);
    for (std::size_t i = 0; i < stripes.size(); i += 8) stripes[i] = 40;
    writePngFile(path("src/w.png"), 16, 16, 4, stripes);
    writePngFile(path("src/maps/keep.png"), 16, 16, 4, stripes);
    writePngFile(path("src/maps/wm.png"), 16, 16, 4, dim);
    writeGroom("src/looks/ref.groom", testing::sourceGraph(4));
    writeGroom("five.groom", testing::sourceGraph(5));
    ASSERT_FALSE(call("open_groom", {{"path", "five.groom"}}).contains("error"));
    // The curves for the ImportCurves node come from a real export, so they are a file the readers
    // take. The guide cache and the simulation bake are copies of it, and differ from it only in
    // where they lie.
    ASSERT_FALSE(call("export", {{"groom", "five"}, {"path", "src/caches/curves.abc"}}).contains("error"));
    for (const char* copy : {"src/caches/guides.abc", "src/caches/sim.abc"})
        fs::copy_file(path("src/caches/curves.abc"), path(copy));
    newGroom("base");
    // The scalp is shared with the open groom "base", and the same mesh goes into the scalp cache
    // and the file built below.
    const std::shared_ptr<const ScalpMesh> scalp = groom("base").scene->session->data().scalp;
    {
        // The block closes the writer and ends its life before the groom that names this cache is
        // opened.
        AlembicMeshWriter cache(path("src/caches/scalp.abc"), "scalp", 0.0, 1.0 / 24.0);
        cache.writeFrame(*scalp);
        cache.close();
    }

    // The file is put together by hand so that every path field can be filled. The paths count
    // from src, the folder it is written into.
    GroomFile file;
    file.data.scalp = scalp;
    json graph = widthInCompound(json::parse(graphJsonOf(groom("base"))), {{"width", {{"texture", "w.png"}}}});
    // The length node's params are replaced whole. Its expression asks for the map "wm", which is
    // the catalogue key set below, so the catalogue's texture takes part in the evaluation.
    for (json& node : graph["nodes"])
        if (node["name"] == "length")
            node["params"] = {{"fraction", {{"expression", "map(\"wm\")"}}}, {"keep", {{"texture", "maps/keep.png"}}}};
    file.data.graphJson = withFileNodes(graph, "looks/ref.groom", "caches/curves.abc").dump();
    file.data.maps["wm"] = MapCatalogEntry{"texture", "maps/wm.png", 1};
    file.scalpCache = {"caches/scalp.abc", ""};
    file.guideCache = {"caches/guides.abc", ""};
    file.simCaches["sim"] = SimCacheRef{"caches/sim.abc", "", 0};
    // This is a prefix for file names and not a file; nothing of that name is made here. It can
    // still be compared, as the check below works on names alone.
    file.cardBake = {"bakes/card_", ""};
    writeGroomFile(path("src/every.groom"), file);

    // The files each field names, by where the groom's folder takes it.
    const auto named = [](const GroomFile& read, const std::string& folder) {
        // The folder and the text are joined and tidied as text, without touching the disk.
        // "w.png" from src and "../../src/w.png" from shots/a both come out as src/w.png under the
        // scratch folder. An absolute text replaces the folder in the join, so it is compared as
        // it is.
        const auto at = [&folder](const std::string& text) {
            return (fs::u8path(folder) / fs::u8path(text)).lexically_normal().generic_u8string();
        };
        const json g = json::parse(read.data.graphJson);
        // The lookups by at() throw on a missing key, so a map or simulation entry lost in the
        // save fails the test.
        std::map<std::string, std::string> files{
            {"maps.wm", at(read.data.maps.at("wm").path)},
            {"scalpCache", at(read.scalpCache.file)},
            {"guideCache", at(read.guideCache.file)},
            {"simCaches.sim", at(read.simCaches.at("sim").file)},
            {"cardBake", at(read.cardBake.prefix)}};
        for (const json& node : g["nodes"]) {
            // A node may have no params, as the Merge nodes here do, and a const json must not be
            // indexed by a key it lacks. The empty object covers that.
            const json& params = node.contains("params") ? node["params"] : json::object();
            if (node["name"] == "length") files["length.keep"] = at(params["keep"]["texture"]);
            if (node["name"] == "ref") files["ref.path"] = at(params["path"]);
            if (node["name"] == "curves") files["curves.path"] = at(params["path"]);
            if (node["name"] == "widthGroup")
                files["widthGroup.definition"] =
                    at(params["definition"]["graph"]["nodes"][1]["params"]["width"]["texture"]);
        }
        return files;
    };
    const std::map<std::string, std::string> before = named(readGroomFile(path("src/every.groom")), path("src"));
    // Five fields lie outside the graph and four inside it. The count catches a node that was
    // renamed or dropped, which would otherwise just leave its field out of the map.
    EXPECT_EQ(before.size(), 9u);
    // Asks that each name starts with the src folder. The added slash keeps a sibling folder whose
    // name merely begins with "src" from passing.
    for (const auto& [field, file] : before) EXPECT_EQ(file.rfind(path("src") + "/", 0), 0u) << field << " " << file;

    // content() is used because a change in widths must show too. The local variable below hides
    // the fixture's evaluated().
    const auto evaluation = [this](const std::string& name) { return content(name); };
    const json opened = call("open_groom", {{"path", "src/every.groom"}});
    ASSERT_FALSE(opened.contains("error")) << opened.dump();
    const auto evaluated = evaluation("every");
    // A view without strands counts 0, so this floor also keeps the equalities below from holding
    // for an empty groom.
    EXPECT_GT(evaluated.first, 9u);

    const json saved = call("save_groom", {{"groom", "every"}, {"path", "shots/a/every.groom"}});
    ASSERT_FALSE(saved.contains("error")) << saved.dump();
    // Both maps are keyed by field, so one field that came to name another file fails here under
    // its own key.
    EXPECT_EQ(named(readGroomFile(path("shots/a/every.groom")), path("shots/a")), before);
    EXPECT_EQ(evaluation("every"), evaluated) << "the open groom after its save";
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/every.groom"}, {"name", "again"}}).contains("error"));
    EXPECT_EQ(evaluation("again"), evaluated) << "the saved groom opened";
    EXPECT_NE(consoleEval(path("shots/a/every.groom")).find(": " + std::to_string(evaluated.first) + " strands"),
              std::string::npos);
}
// The groom's widths come from an image found only through its relative
// search path; saved into another folder, the search path is written to
// name the same folder, and the groom reads the same image, open and
// reopened. An absolute search path stays as written.
TEST_F(GroomSaves, RelativeSearchPathsNameTheSameFoldersAfterASaveIntoAnotherFolder) {
    fs::create_directories(folder_ / "src/shared");
    std::vector<uint8_t> pixels(16 * 16 * 4, 255);
    for (std::size_t i = 0; i < pixels.size(); i += 8) pixels[i] = 40;
    writePngFile(path("src/shared/s.png"), 16, 16, 4, pixels);
    newGroom("base");
    GroomFile file;
    file.data.scalp = groom("base").scene->session->data().scalp;
    json graph = json::parse(graphJsonOf(groom("base")));
    // The texture is a bare name with no such file in src itself, so only the search path "shared"
    // leads to it.
    for (json& node : graph["nodes"])
        if (node["name"] == "width") node["params"]["width"] = {{"texture", "s.png"}};
    file.data.graphJson = graph.dump();
    // One relative and one absolute entry. The absolute folder is never created: what matters is
    // that its text comes back unchanged.
    file.searchPaths = {"shared", path("src/elsewhere")};
    writeGroomFile(path("src/sp.groom"), file);

    ASSERT_FALSE(call("open_groom", {{"path", "src/sp.groom"}}).contains("error"));
    const json before = evaluated("sp");
    EXPECT_EQ(before["errors"], json::array()) << before.dump();
    const json written = call("save_groom", {{"groom", "sp"}, {"path", "shots/a/sp.groom"}});
    ASSERT_FALSE(written.contains("error")) << written.dump();
    // "shared" counted from src, so from shots/a it is "../../src/shared".
    EXPECT_EQ(readGroomFile(path("shots/a/sp.groom")).searchPaths,
              (std::vector<std::string>{"../../src/shared", path("src/elsewhere")}));
    EXPECT_EQ(evaluated("sp"), before) << "the open groom after its save";
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/sp.groom"}, {"name", "again"}}).contains("error"));
    EXPECT_EQ(evaluated("again"), before) << "the saved groom opened";
    // The image does matter: without it the groom says it cannot read it.
    fs::remove(path("src/shared/s.png"));
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/sp.groom"}, {"name", "without"}}).contains("error"));
    EXPECT_NE(evaluated("without"), before);
}


// The groom's widths and a texture map come from images its search path
// finds; the folder it is saved into holds other images of the same names,
// which the saved groom would look at first. Each name keeps its image, open
// and reopened, and a name no folder of the new one answers stays as written.
TEST_F(GroomSaves, ImagesASearchPathFoundKeepTheirFilesWhenTheNewFolderHoldsTheirNames) {
    fs::create_directories(folder_ / "src/shared");
    fs::create_directories(folder_ / "shots/a");
    // Three images that differ from one another. The flat one serves as the decoy, so reading it
    // in place of stripes or dim gives other values.
    std::vector<uint8_t> stripes(16 * 16 * 4, 255), dim(16 * 16 * 4, 90), flat(16 * 16 * 4, 10);
    for (std::size_t i = 0; i < stripes.size(); i += 8) stripes[i] = 40;
    writePngFile(path("src/shared/s.png"), 16, 16, 4, stripes);
    writePngFile(path("src/shared/m.png"), 16, 16, 4, dim);
    writePngFile(path("src/shared/kept.png"), 16, 16, 4, dim);
    // No decoy is made for kept.png, which is the case where the name may stay as written.
    for (const char* decoy : {"shots/a/s.png", "shots/a/m.png"}) writePngFile(path(decoy), 16, 16, 4, flat);
    newGroom("base");
    GroomFile file;
    file.data.scalp = groom("base").scene->session->data().scalp;
    json graph = json::parse(graphJsonOf(groom("base")));
    for (json& node : graph["nodes"]) {
        if (node["name"] == "width") node["params"]["width"] = {{"texture", "s.png"}};
        if (node["name"] == "length")
            node["params"] = {{"fraction", {{"expression", "map(\"wm\")"}}}, {"keep", {{"texture", "kept.png"}}}};
    }
    file.data.graphJson = graph.dump();
    file.data.maps["wm"] = MapCatalogEntry{"texture", "m.png", 1};
    file.searchPaths = {"shared"};
    writeGroomFile(path("src/sp.groom"), file);

    ASSERT_FALSE(call("open_groom", {{"path", "src/sp.groom"}}).contains("error"));
    // content() and not evaluated(): a decoy is a readable image, so taking it by mistake would
    // raise no error and could leave strands, points and bounds as they were.
    const auto before = content("sp");
    const json written = call("save_groom", {{"groom", "sp"}, {"path", "shots/a/sp.groom"}});
    ASSERT_FALSE(written.contains("error")) << written.dump();
    const GroomFile saved = readGroomFile(path("shots/a/sp.groom"));
    // Left as "s.png", the name would find shots/a/s.png before the search path is tried, so it is
    // written out to the file it had. The map's texture below is the same case.
    EXPECT_EQ(nodeNamed(saved.data.graphJson, "width")["params"]["width"]["texture"], "../../src/shared/s.png");
    // Nothing in shots/a is called kept.png, so the moved search path still leads this name to
    // src/shared.
    EXPECT_EQ(nodeNamed(saved.data.graphJson, "length")["params"]["keep"]["texture"], "kept.png");
    EXPECT_EQ(saved.data.maps.at("wm").path, "../../src/shared/m.png");
    EXPECT_EQ(content("sp"), before) << "the open groom after its save";
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/sp.groom"}, {"name", "again"}}).contains("error"));
    EXPECT_EQ(content("again"), before) << "the saved groom opened";
    // The images do matter: the decoys read as the groom's give other strands.
    for (const char* decoy : {"s.png", "m.png"})
        fs::copy_file(path(std::string("shots/a/") + decoy), path(std::string("src/shared/") + decoy),
                      fs::copy_options::overwrite_existing);
    ASSERT_FALSE(call("open_groom", {{"path", "shots/a/sp.groom"}, {"name", "decoys"}}).contains("error"));
    EXPECT_NE(content("decoys"), before);
}

// Wrapping a node in a Compound must not hide its file from the checks. Each form is refused with
// the exact message, which quotes the path as the preset wrote it.
TEST_F(GroomSaves, APresetsCompoundIsFencedAsItsNodesAre) {
    newGroom();
    const json graph = json::parse(graphJsonOf(groom()));
    const std::string root = tools_->impl().root;
    const std::string outside = "the file '../outside/secret.abc' is outside the folder this server may use (" + root +
                                "): copy it into that folder, or start the server with a --root that holds it";
    const struct Case {
        std::string file, message;
    } cases[] = {
        {"../outside/secret.abc", outside},
        {"$HOME/secret.abc", environmentVariableMessage("$HOME/secret.abc", root)},
    };
    // Two paths in four forms make eight presets, each tried on the open groom and on a new one.
    for (const Case& c : cases) {
        for (const std::string form : {"object", "text", "library node", "nested"}) {
            writePreset("fenced", widthInForm(graph, form, {{"width", {{"texture", c.file}}}}).dump());
            EXPECT_EQ(error("apply_preset", {{"preset", "fenced"}}), c.message) << c.file << " " << form;
            EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "cap"}, {"preset", "fenced"}}), c.message)
                << c.file << " " << form;
            // new_groom opens its groom before it applies the preset and takes it out again when
            // that fails, so the name must be free afterwards.
            EXPECT_EQ(tools_->impl().grooms.count("h"), 0u);
        }
    }
    // Compared as parsed json, so a difference in spacing or key order of the text would not
    // count.
    EXPECT_EQ(json::parse(graphJsonOf(groom())), graph) << "a refused preset changed the groom";
}

TEST_F(GroomSaves, ADeeplyNestedPresetIsRefusedBeforeItIsRead) {
    newGroom();
    // The brackets are joined as plain text and never pass through a json value here. At 100000
    // levels they are far beyond the 512 the message names.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The depth sits once in the nodes and once in a key beside them, so a check that walked only
    // the nodes would miss the second text.
    for (const std::string& text : {"{\"nodes\": " + deep + "}", "{\"nodes\": [], \"about\": " + deep + "}"}) {
        writePreset("deep", text);
        EXPECT_EQ(error("apply_preset", {{"preset", "deep"}}), "the preset nests deeper than 512 levels");
        // The same preset given by path, so both ways of naming one meet the limit.
        EXPECT_EQ(error("apply_preset", {{"preset", "presets/deep.json"}}), "the preset nests deeper than 512 levels");
        EXPECT_EQ(error("new_groom", {{"name", "h"}, {"mesh", "cap"}, {"preset", "deep"}}),
                  "the preset nests deeper than 512 levels");
        EXPECT_EQ(tools_->impl().grooms.count("h"), 0u);
    }
}

TEST_F(GroomSaves, APipeInThePresetsFolderIsSaidNotPassedOver) {
    newGroom();
    // Opening a pipe to read waits until something opens it to write, and nothing here does. A
    // tool that simply opened the file would hang this test, not fail it.
    ASSERT_EQ(::mkfifo(path("presets/pipe.json").c_str(), 0600), 0);
    const json listed = call("list_presets", json::object())["presets"];
    // Asserted because the next lines index the first entry. The pipe must be listed and not
    // skipped.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "pipe");
    const std::string description = listed[0].value("description", std::string());
    // The listing puts the reason in the preset's description. Start and end are checked apart, as
    // the full path between them depends on the scratch folder.
    EXPECT_EQ(description.rfind("Cannot be read: cannot read '", 0), 0u) << description;
    EXPECT_NE(description.find("pipe.json': not a regular file"), std::string::npos) << description;
    // Applying it to an open groom and starting a new groom with it must both give the reason,
    // this time as the call's own error.
    for (const std::string& message : {error("apply_preset", {{"preset", "pipe"}}),
                                       error("new_groom", {{"name", "h"}, {"mesh", "cap"}, {"preset", "pipe"}})}) {
        EXPECT_EQ(message.rfind("cannot read '", 0), 0u) << message;
        EXPECT_NE(message.find("presets/pipe.json': not a regular file"), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace quorvane::cli
