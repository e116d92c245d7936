// The script node, node file, catalog, docs and preset tools.

#include "mcp_catalog_tools.h"
#include "mcp_test_support.h"
#include "open_grooms.h"

#include "foundation/scoped_variable.h"
#include "foundation/text/test_files.h"
#include "nodes/node_folder_fixture.h"

#include <quorvane/cardmaps/card_map_preset.h>
#include <quorvane/foundation/file_look.h>
#include <quorvane/nodes/library_listing.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/script_node_file.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <sys/stat.h>

namespace quorvane::cli {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each listing that reads the files it found in its folders, with three
// files there: as the first of them is read, another process deletes one of
// the others and renames the last away. What is gone is not listed, neither
// as a file nor as one that cannot be read.
struct FolderListing {
    // Shown in the trace of a failing round. The first two are names of tools; the last two
    // listings are read straight from the library functions.
    const char* name;
    const char* folder;     // under the scratch root
    const char* extension;  // of the files it lists
    // Makes the text of a file its listing can read, given the file's name; the preset listing
    // ignores the name.
    std::function<std::string(const std::string& name)> content;
    // The names it lists, unreadable ones included.
    std::function<std::set<std::string>()> list;
};

// While it lives, the first read of one of the files takes the others away.
class TakenAwayAtFirstRead {
public:
    // The hook keeps a pointer to this object, which is why the class cannot be copied and why the
    // destructor takes the hook out.
    explicit TakenAwayAtFirstRead(std::vector<fs::path> files) : files_(std::move(files)) {
        setWholeReadHook([this](const std::string& read) {
            // One read is enough: once the others are gone, later reads, those of the same listing
            // included, change nothing.
            if (done_) return;
            for (std::size_t i = 0; i < files_.size(); ++i) {
                // Reads of files that are not among these pass by, since a listing may read others
                // before it comes to them. Both paths are normalised so that two spellings of one
                // file compare equal.
                if (fs::path(read).lexically_normal() != files_[i].lexically_normal()) continue;
                done_ = true;
                // Which file is read first depends on the listing, so the test asks for it here
                // instead of assuming "a".
                first_ = files_[i].stem().string();
                std::error_code ignored;
                bool deleted = false;
                for (const fs::path& other : files_) {
                    if (other == files_[i]) continue;
                    // The first of the others is deleted and the next renamed. If "b" is read
                    // first, "a" is removed and "c.json" becomes "c.json.old", which no longer has
                    // the extension its listing looks for.
                    if (!deleted) {
                        fs::remove(other, ignored);
                        deleted = true;
                    } else {
                        fs::rename(other, fs::path(other.string() + ".old"), ignored);
                    }
                }
            }
        });
    }
    ~TakenAwayAtFirstRead() { setWholeReadHook(nullptr); }
    TakenAwayAtFirstRead(const TakenAwayAtFirstRead&) = delete;
    TakenAwayAtFirstRead& operator=(const TakenAwayAtFirstRead&) = delete;
    const std::string& first() const { return first_; }

private:
    std::vector<fs::path> files_;
    bool done_ = false;
    std::string first_;
};

// A file name in bytes no UTF-8 text holds (one copied from another system),
// and the name listings show it under.
const std::string kStray = "bad\xff";
// Seven characters, with a real backslash in them, where kStray is four bytes: the byte FF is
// written out as a backslash, an x and two hex digits.
const std::string kStrayShown = "bad\\xff";

// Each test starts with one open groom whose scatter density has been set through a tool. Tests
// about undo therefore take the number of steps first and compare with that, instead of counting
// from zero.
class LibraryTools : public testing::ToolScratch {
protected:
    void SetUp() override {
        ToolScratch::SetUp();
        newGroom();
        call("set_params", {{"node", "scatter"}, {"params", {{"density", 2}}}});
    }
    static std::string templateScript() { return json::parse(scriptNodeTemplate())["script"].get<std::string>(); }
    // Reads the graph afresh on every call and returns a copy, so a test that changes a node has
    // to ask again to see the change. A name not in the graph gives null.
    json nodeOf(const std::string& name) {
        const json graph = json::parse(graphJsonOf(groom()));
        for (const json& node : graph["nodes"])
            if (node["name"] == name) return node;
        return nullptr;
    }
    // Each listing's own files (the account's folders may hold others), by
    // name, with " (unreadable)" after one it could not read.
    std::vector<FolderListing> everyFolderListing() {
        const auto stemOf = [](const std::string& path) { return fs::path(path).stem().string(); };
        // Lets through just the names the tests write, so that files in an account's own folders
        // cannot fail a comparison. The suffix makes an unreadable file differ from a readable one
        // of the same name.
        const auto add = [](std::set<std::string>& names, const std::string& name, bool unreadable) {
            if (name == "a" || name == "b" || name == "c" || name == kStrayShown)
                names.insert(name + (unreadable ? " (unreadable)" : ""));
        };
        return {
            {"list_presets", "presets", ".json",
             [](const std::string&) { return std::string(R"({"version": 1, "nodes": [], "connections": []})"); },
             [this, add] {
                 std::set<std::string> names;
                 // An unreadable preset is still listed; it is known by a description that begins
                 // with "Cannot be read".
                 const json listed = call("list_presets", json::object());
                 for (const json& preset : listed["presets"])
                     add(names, preset["name"].get<std::string>(),
                         preset.value("description", "").rfind("Cannot be read", 0) == 0);
                 return names;
             }},
            {"get_docs", "docs/pages", ".mdx", [](const std::string& name) { return "---\ntitle: " + name + "\n---\n"; },
             [this, add] {
                 std::set<std::string> names;
                 const json listed = call("get_docs", json::object());
                 // get_docs refuses when it finds no pages. The refusal is returned as if it were
                 // a name, so the comparison of sets fails and shows its message.
                 if (listed.contains("error")) return std::set<std::string>{"refused: " + listed["error"].dump()};
                 for (const json& page : listed["pages"]) add(names, page["topic"].get<std::string>(), false);
                 return names;
             }},
            {"library nodes", "nodes", ".qvnode",
             [](const std::string& name) { return quorvane::testing::compoundNodeFile("t." + name); },
             [stemOf, add] {
                 std::set<std::string> names;
                 const json library = json::parse(libraryNodes());
                 for (const json& node : library["nodes"]) add(names, stemOf(node["path"].get<std::string>()), false);
                 // A node file that could not be read stands in a list of its own, "errors", and
                 // is added with the suffix.
                 for (const json& error : library["errors"]) add(names, stemOf(error["path"].get<std::string>()), true);
                 return names;
             }},
            {"card map presets", "cards", ".json",
             [](const std::string& name) {
                 return R"({"name": ")" + name + R"(", "files": [{"map": "Mask", "channels": ["0.5", "coverage", "1"]}]})";
             },
             [this, stemOf, add] {
                 // Points the preset search at the scratch folder for the length of this one
                 // listing; the guard has to be alive while cardMapPresetsJson runs.
                 const quorvane::testing::ScopedVariable folder("QUORVANE_CARD_PRESET_PATH", path("cards"));
                 std::set<std::string> names;
                 // Built-in presets are skipped, as they are none of the files written here. One
                 // with an empty "files" counts as unreadable: the content above gives every
                 // preset one entry, so a preset that was read has it.
                 for (const json& preset : json::parse(cardMapPresetsJson()))
                     if (!preset["builtin"].get<bool>()) add(names, stemOf(preset["path"].get<std::string>()), preset["files"].empty());
                 return names;
             }},
        };
    }
};

// Goes through one node's life in order: refusals, adding, changing in place, undo, saving. The
// later steps rely on "softWave" as the earlier ones left it.
TEST_F(LibraryTools, ScriptNodesAreCheckedAddedAndChangedInPlace) {
    EXPECT_EQ(error("add_script_node", {{"label", "Wave"}}),
              "give the node's \"script\" (or a whole .qvnode \"definition\")");
    // 65537 is one byte more than 64 KB (65536).
    EXPECT_EQ(error("add_script_node", {{"script", std::string(65537, ' ')}}), "the script is longer than 64 KB");
    const size_t steps = groom().undo.size();
    // A script with errors is answered with a message and a list of errors. The count of undo
    // steps, the same before and after, shows that nothing was added.
    const json bad = call("add_script_node", {{"script", "per point { P = ; }"}});
    EXPECT_EQ(bad["message"],
              "The script node has errors (line and column of the script); nothing changed. Fix them and call "
              "add_script_node again.");
    EXPECT_FALSE(bad["errors"].empty());
    EXPECT_EQ(groom().undo.size(), steps);

    const json params = json::parse(scriptNodeTemplate())["params"];
    json added = call("add_script_node", {{"label", "Soft Wave"}, {"script", templateScript()}, {"params", params}});
    ASSERT_FALSE(added.contains("error")) << added.dump();
    // One label makes two names: "Soft Wave" gives the node "softWave" and the definition id
    // "my.soft_wave".
    EXPECT_EQ(added["node"], "softWave");
    EXPECT_EQ(added["placed"], "before output (the end of the chain)");
    const json definition = nodeOf("softWave")["params"]["definition"];
    EXPECT_EQ(definition["id"], "my.soft_wave");
    EXPECT_EQ(definition["size"], 10.0);  // the cap is 10 units across
    // The same label again is no error: the node's name gets a number. A name asked for outright,
    // as in the next call, is refused if it is taken.
    EXPECT_EQ(
        call("add_script_node",
             {{"label", "Soft Wave"}, {"script", templateScript()}, {"params", params}, {"after", "noise"}})["node"],
        "softWave1");
    EXPECT_EQ(error("add_script_node", {{"script", templateScript()}, {"params", params}, {"name", "softWave"}}),
              "graph: a node named 'softWave' exists");

    // Sets a value on "amount" first, so that the change of script below, given without params,
    // has something to drop.
    call("set_params", {{"node", "softWave"}, {"params", {{"amount", 0.5}}}});
    const json changed = call("add_script_node", {{"node", "softWave"}, {"script", templateScript()}});
    EXPECT_EQ(changed["placed"], "updated in place");
    EXPECT_FALSE(nodeOf("softWave")["params"].contains("amount"));  // the new definition has no "amount"
    EXPECT_EQ(error("add_script_node", {{"node", "noise"}, {"script", templateScript()}}),
              "'noise' is not a script node");
    EXPECT_EQ(error("add_script_node", {{"node", "zz"}, {"script", templateScript()}}), "no node 'zz' in the graph");
    // The change in place is one undo step. Taking it back restores the first definition, which
    // the saves below then write.
    EXPECT_EQ(call("undo", json::object())["undone"], json::array({"edit softWave"}));

    const json saved = call("save_node", {{"node", "softWave"}});
    // Without a path the file is named after the definition's id, not after the node.
    EXPECT_EQ(saved["path"], "my.soft_wave.qvnode");
    const std::string text = readText(path("my.soft_wave.qvnode"));
    // The file is meant to be read by people too: indented by two spaces, with a newline at the
    // end.
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
    EXPECT_EQ(error("save_node", {{"node", "softWave"}, {"path", "x/a.json"}}), "a node file ends in .qvnode");
    EXPECT_EQ(error("save_node", {{"node", "noise"}}), "only script and compound nodes are saved as .qvnode files");
    // The extension is matched without regard to case, and the path comes back spelled as it was
    // given.
    EXPECT_EQ(call("save_node", {{"node", "softWave"}, {"path", "n/A.QVNODE"}})["path"], "n/A.QVNODE");
}

TEST_F(LibraryTools, ASavedNodeListsDescribesAndAddsFromTheLibrary) {
    call("add_script_node", {{"label", "Soft Wave"},
                             {"script", templateScript()},
                             {"params", json::parse(scriptNodeTemplate())["params"]}});
    // Saved into the "nodes" folder, where the library looks. The calls below find it with no
    // refresh by the test in between.
    EXPECT_EQ(call("save_node", {{"node", "softWave"}, {"path", "nodes/wave.qvnode"}})["id"], "my.soft_wave");
    const json listed = call("list_nodes", {{"search", "soft wave"}});
    ASSERT_EQ(listed["count"], 1) << listed.dump();
    const json item = listed["categories"][0]["nodes"][0];
    // Library nodes list after the built-in types, and their keywords hold "library".
    EXPECT_EQ(call("list_nodes", {{"search", "library"}})["categories"].back()["nodes"].back(), item);
    EXPECT_EQ(item["type"], "node:my.soft_wave");
    EXPECT_EQ(item["library"], true);
    const json described = call("describe_node", {{"type", "node:my.soft_wave"}});
    EXPECT_EQ(described["type"], "node:my.soft_wave");
    // Stays false if no parameter is called "amount", so the check fails with the whole
    // description printed. The flag further down works the same way for the graph.
    bool amount = false;
    for (const json& param : described["params"]) amount = amount || param["name"] == "amount";
    EXPECT_TRUE(amount) << described.dump();
    EXPECT_EQ(error("describe_node", {{"type", "node:my.gone"}}),
              "graph: no library node 'my.gone' in the node folders");
    const json added = call("add_node", {{"type", "node:my.soft_wave"}, {"after", "noise"}});
    EXPECT_EQ(added["placed"], "after noise");
    const json graph = call("get_graph", json::object());
    bool summarised = false;
    // get_graph gives the definition with its id, and the id is enough to tell that the node added
    // from the library is the one that was saved.
    for (const json& node : graph["nodes"])
        if (node["name"] == added["node"]) summarised = node["definition"]["id"] == "my.soft_wave";
    EXPECT_TRUE(summarised) << graph.dump();
}

TEST_F(LibraryTools, SaveNodeReplacesTheFileInOneStep) {
    // With neither label nor name the node is called "myScript", which the saves below rely on.
    call("add_script_node", {{"script", templateScript()}, {"params", json::parse(scriptNodeTemplate())["params"]}});
    // Text that is no node at all, so any change to the file shows in a plain comparison.
    writeText(path("keep.qvnode"), "old");
    // A folder where the temporary goes makes the write fail: the old file stays, whole.
    fs::create_directories(folder_ / "keep.qvnode.tmp");
    EXPECT_EQ(error("save_node", {{"node", "myScript"}, {"path", "keep.qvnode"}}).rfind("cannot write '", 0), 0u);
    EXPECT_EQ(readText(path("keep.qvnode")), "old");
    // Frees the temporary's name, so that the same save now succeeds.
    fs::remove(folder_ / "keep.qvnode.tmp");
    call("save_node", {{"node", "myScript"}, {"path", "keep.qvnode"}});
    EXPECT_NE(readText(path("keep.qvnode")), "old");
    // A save that worked has moved its temporary into place and leaves none behind.
    EXPECT_FALSE(fs::exists(folder_ / "keep.qvnode.tmp"));
}

TEST_F(LibraryTools, CatalogListsAndDescribes) {
    const json all = call("list_nodes", json::object());
    size_t total = 0;
    for (const json& category : all["categories"]) total += category["nodes"].size();
    // "count" is the number of nodes over all categories, not the number of categories.
    EXPECT_EQ(all["count"], total);
    // A floor rather than an exact number, so adding a node type does not break the test.
    EXPECT_GT(total, 20u);
    const json curl = call("list_nodes", {{"search", "CURL"}});
    EXPECT_EQ(curl["categories"][0]["nodes"][0]["type"], "Curl");
    // A category is matched without regard to case but as a whole: "LOOK" and "look" agree, while
    // the part "loo" finds nothing.
    EXPECT_EQ(call("list_nodes", {{"category", "LOOK"}})["count"], call("list_nodes", {{"category", "look"}})["count"]);
    EXPECT_EQ(call("list_nodes", {{"category", "loo"}})["count"], 0);

    EXPECT_EQ(error("describe_node", json::object()), "give a node type (list_nodes), or a groom's node by \"node\"");
    // A type has to be spelled exactly. One that differs in case is refused with the right
    // spelling offered; one like nothing known is sent to the list.
    EXPECT_EQ(error("describe_node", {{"type", "clump"}}), "no node type 'clump' (did you mean Clump?)");
    EXPECT_EQ(error("describe_node", {{"type", "zzzz"}}), "no node type 'zzzz' (list_nodes lists them)");
    const json noise = call("describe_node", {{"type", "Noise"}});
    EXPECT_EQ(noise["category"], "Look");
    EXPECT_EQ(noise["outputs"], json::array({"out: Curves"}));
    // A type described on its own has no values to give. "mappable" is left out where it does not
    // hold instead of being given as false: a missing one reads as true here and passes, a written
    // false fails.
    for (const json& param : noise["params"]) {
        EXPECT_FALSE(param.contains("value"));
        EXPECT_NE(param.value("mappable", true), false);
    }
    // Naming a node of the groom as well adds that node's name and its present values to the
    // description.
    const json placed = call("describe_node", {{"type", "Noise"}, {"node", "noise"}});
    EXPECT_EQ(placed["name"], "noise");
    EXPECT_EQ(placed["params"][0]["value"], 0.1);
}

TEST_F(LibraryTools, DocsByNameOrWords) {
    // Asked before any page is written, which gives the refusal. The pages written next are found
    // by the same server, since the folder is read on every call.
    EXPECT_EQ(error("get_docs", json::object()),
              std::string("the docs are not installed beside quorvane-cli; read them at ") + kDocsAddress);
    // The description has no space after its colon, and the word "tube" stands twice in the text
    // for the scores below.
    writeText(path("docs/pages/node-graph.mdx"),
              "---\ntitle: The node graph\ndescription:Nodes\n---\n# Nodes\ntube tube\n");
    // The text is 3005 characters, longer than the least max_chars allowed, so that cutting it can
    // be seen.
    writeText(path("docs/pages/tubes.mdx"), "---\ntitle: Tube guides\n---\nbody " + std::string(3000, 'x'));
    writeText(path("docs/pages/Plain.MDX"), "no front matter, tube");
    // Parses twice: the result's content is a JSON array, and the text of its first item is itself
    // JSON. A refusal comes through the same way, under "error".
    const auto docs = [&](const json& arguments) {
        const ToolResult result = tools_->call("get_docs", arguments);
        return json::parse(json::parse(result.contentJson)[0]["text"].get<std::string>());
    };
    EXPECT_EQ(docs(json::object())["pages"], json::parse(R"([{"description":"","title":"","topic":"Plain"},
        {"description":"Nodes","title":"The node graph","topic":"node-graph"},
        {"description":"","title":"Tube guides","topic":"tubes"}])"));
    // Lowered and hyphenated, the topic is a page's name. The page is taken directly, so there is
    // no "see_also".
    const json exact = docs({{"topic", "Node Graph"}});
    EXPECT_EQ(exact["topic"], "node-graph");
    EXPECT_EQ(exact["text"], "# Nodes\ntube tube\n");
    EXPECT_EQ(exact["url"], std::string(kDocsAddress) + "node-graph");
    EXPECT_FALSE(exact.contains("see_also"));
    // "tubes" scores 10, as its title holds both words; "node-graph" scores 0.2 for two mentions
    // and "Plain" 0.1 for one, which sets the order of "see_also". The max_chars of 10 is raised
    // to 1000.
    const json words = docs({{"topic", "tube guides"}, {"max_chars", 10}});
    EXPECT_EQ(words["topic"], "tubes");
    EXPECT_EQ(words["text"].get<std::string>().size(), 1000u);
    EXPECT_EQ(words["truncated"], true);
    EXPECT_EQ(words["see_also"], json::parse(R"(["node-graph","Plain"])"));
    // Two letters are too short to be searched for, so no page can match.
    EXPECT_EQ(docs({{"topic", "qq"}})["error"], "no docs page matches 'qq' (get_docs without a topic lists them)");
}

TEST_F(LibraryTools, AListingPassesOverFilesGoneSinceItsFolderWasListed) {
    for (const FolderListing& listing : everyFolderListing()) {
        SCOPED_TRACE(listing.name);
        const fs::path folder = folder_ / listing.folder;
        fs::create_directories(folder);
        std::vector<fs::path> files;
        for (const std::string name : {"a", "b", "c"}) {
            files.push_back(folder / (name + listing.extension));
            writeText(files.back().string(), listing.content(name));
        }
        refreshNodeLibrary();
        // Checks that all three files are listed while nothing disturbs them; without this a
        // listing that misses files anyway would look right below.
        EXPECT_EQ(listing.list(), (std::set<std::string>{"a", "b", "c"}));
        // Refreshed again so that the node library goes back to the files while the hook is in
        // place, instead of answering from the listing just made.
        refreshNodeLibrary();
        std::set<std::string> listed;
        std::string first;
        {
            // Lives for one listing alone. The name it holds is copied out before the block ends,
            // because first() returns a reference into it.
            const TakenAwayAtFirstRead takenAway(files);
            listed = listing.list();
            first = takenAway.first();
        }
        // With no read the hook never ran and nothing was taken away, so the comparison after it
        // would prove nothing.
        EXPECT_FALSE(first.empty()) << "no file was read";
        EXPECT_EQ(listed, std::set<std::string>{first});
        fs::remove_all(folder);
    }
}

// One file of each listed folder named in bytes that are not UTF-8: every
// listing keeps its other entries and lists that one with its bytes shown
// escaped (the answer whole, not "bad JSON" nor a replacement character),
// and what a listing names is taken by that name.
TEST_F(LibraryTools, AFileNamedInBytesThatAreNotUtf8IsListedEscapedAndTakenByThatName) {
    // Fills every folder before any listing is asked, because the calls further down need presets,
    // meshes, nodes and pages all at once.
    for (const FolderListing& listing : everyFolderListing()) {
        SCOPED_TRACE(listing.name);
        const fs::path folder = folder_ / listing.folder;
        fs::create_directories(folder);
        writeText((folder / (std::string("a") + listing.extension)).string(), listing.content("a"));
        // The content is that of "b", so the file itself is sound and only its name is odd. For
        // the node library this makes its id "t.b".
        writeText((folder / (kStray + listing.extension)).string(), listing.content("b"));
    }
    fs::copy_file(folder_ / "meshes" / "cap.obj", folder_ / "meshes" / (kStray + ".obj"));
    // A preset new_groom can start from.
    writeText(path("presets/" + kStray + ".json"), graphJsonOf(groom()));
    refreshNodeLibrary();
    for (const FolderListing& listing : everyFolderListing()) {
        SCOPED_TRACE(listing.name);
        EXPECT_EQ(listing.list(), (std::set<std::string>{"a", kStrayShown}));
    }

    // The MCP catalogs, answered whole.
    const json nodes = call("list_nodes", {{"search", "library"}});
    std::set<std::string> types;
    for (const json& category : nodes["categories"])
        for (const json& node : category["nodes"]) types.insert(node["type"].get<std::string>());
    // A library type is named by the id inside the file, so the stray file shows as "node:t.b"
    // with nothing to escape.
    EXPECT_EQ(types.count("node:t.a") + types.count("node:t.b"), 2u) << nodes.dump();
    const json samples = call("list_sample_meshes", json::object());
    std::set<std::string> meshes;
    for (const json& mesh : samples["meshes"]) meshes.insert(mesh["name"].get<std::string>());
    EXPECT_EQ(meshes, (std::set<std::string>{"cap", kStrayShown})) << samples.dump();

    // Each taken by the name it is listed under.
    const json made = call("new_groom", {{"name", "h"}, {"mesh", kStrayShown}, {"preset", kStrayShown}});
    EXPECT_FALSE(made.contains("error")) << made.dump();
    EXPECT_EQ(made.value("preset", json::object()).value("preset", ""), kStrayShown) << made.dump();
    const json applied = call("apply_preset", {{"groom", "h"}, {"preset", kStrayShown}});
    EXPECT_FALSE(applied.contains("error")) << applied.dump();
    const json page = call("get_docs", {{"topic", kStrayShown}});
    EXPECT_FALSE(page.contains("error")) << page.dump();
    EXPECT_EQ(page.value("topic", ""), kStrayShown) << page.dump();
    // A backslash that shows no stray name is still a path.
    EXPECT_EQ(error("apply_preset", {{"groom", "h"}, {"preset", "no\\xff"}}).find("no preset"), std::string::npos);
}

// A name holding a real backslash, which every path text takes for a
// separator: one shown escaped ("..\\..\\out\\xff") would lead out of the
// root, one plain ("x\\y") to another file of the folder. Neither is listed
// nor taken by its shown name, and nothing outside the root is read.
TEST_F(LibraryTools, ANameHoldingABackslashIsNeitherListedNorTakenForAnotherFile) {
    // Opens the file by the path as built: on this platform a backslash is an ordinary character
    // of a file name, and here it has to stay one.
    const auto writeRaw = [](const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    };
    const std::string outside = R"({"nodes": [], "about": {"title": "Outside"}})";
    // Read with separators, this name leads from "presets" up two folders to "out" beside the
    // scratch root. The next line puts a file exactly there, with a title that would give away
    // that it was read.
    writeRaw(folder_ / "presets" / ("..\\..\\out" + std::string("\xff") + ".json"), outside);
    writeRaw(folder_.parent_path() / ("out" + std::string("\xff") + ".json"), outside);
    // The mesh "x\y.obj" is one file and "x/y.obj" another. Listing the first under its plain name
    // would hand a caller the second.
    fs::copy_file(folder_ / "meshes" / "cap.obj", folder_ / "meshes" / "x\\y.obj");
    fs::create_directories(folder_ / "meshes" / "x");
    writeRaw(folder_ / "meshes" / "x" / "y.obj", "v 0 0 0\n");

    const json presets = call("list_presets", json::object());
    EXPECT_EQ(presets.dump().find("out"), std::string::npos) << presets.dump();
    const std::string refused = error("apply_preset", {{"preset", "..\\..\\out\\xff"}});
    // The helper's text begins with "(no error)" when a call went through, so this asks that the
    // call was refused, in whatever words.
    EXPECT_NE(refused.rfind("(no error)", 0), 0u) << refused;
    EXPECT_EQ(refused.find("Outside"), std::string::npos) << refused;
    const json samples = call("list_sample_meshes", json::object());
    std::set<std::string> meshes;
    for (const json& mesh : samples["meshes"]) meshes.insert(mesh["name"].get<std::string>());
    EXPECT_EQ(meshes, (std::set<std::string>{"cap"})) << samples.dump();
    // This file lies beside the scratch folder, not in it, so the test has to remove it itself.
    fs::remove(folder_.parent_path() / ("out" + std::string("\xff") + ".json"));
}

// While it lives, the first read of the file deletes it as it is opened, and
// the read's failure puts it back: another process deleting the file and
// saving it again between the checks before a read and any look after it.
class GoneAtItsReadAndBackAfter {
public:
    // Sets two hooks that work as a pair: one runs as a file is about to be opened and deletes it,
    // the other runs when that read has failed and writes it back. Each acts once, on this one
    // file.
    GoneAtItsReadAndBackAfter(fs::path file, std::string content)
        : file_(file.lexically_normal()), content_(std::move(content)) {
        setWholeReadOpeningHook([this](const std::string& path) {
            // The flag keeps the file from being deleted a second time, so a later read finds the
            // one that was put back.
            if (deleted_ || fs::path(path).lexically_normal() != file_) return;
            deleted_ = true;
            std::error_code ignored;
            fs::remove(file_, ignored);
        });
        setWholeReadFailedHook([this](const std::string& path) {
            // Requires the deletion to have come first, so that a failure with some other cause
            // does not write the file.
            if (!deleted_ || back_ || fs::path(path).lexically_normal() != file_) return;
            back_ = true;
            quorvane::testing::writeTestFile(file_, content_);
        });
    }
    // Both hooks point at this object and have to go with it.
    ~GoneAtItsReadAndBackAfter() {
        setWholeReadOpeningHook(nullptr);
        setWholeReadFailedHook(nullptr);
    }
    GoneAtItsReadAndBackAfter(const GoneAtItsReadAndBackAfter&) = delete;
    GoneAtItsReadAndBackAfter& operator=(const GoneAtItsReadAndBackAfter&) = delete;
    // True once the whole sequence has run: the file was deleted, its read failed and it was
    // written again. False means the listing never tried to read it.
    bool putBack() const { return back_; }

private:
    fs::path file_;
    std::string content_;
    bool deleted_ = false;
    bool back_ = false;
};

// A read that found nothing is a file gone, left out as one gone since the
// folder was listed, even when the file is back by the time anyone could
// look again; it is listed again by the next listing.
TEST_F(LibraryTools, AFileNotThereWhenReadIsGoneWhateverALaterLookFinds) {
    for (const FolderListing& listing : everyFolderListing()) {
        SCOPED_TRACE(listing.name);
        const fs::path folder = folder_ / listing.folder;
        fs::create_directories(folder);
        for (const std::string name : {"a", "b", "c"})
            writeText((folder / (name + listing.extension)).string(), listing.content(name));
        // Makes the node library look at the new files. No listing is made before the one under
        // test, so one refresh is enough here.
        refreshNodeLibrary();
        std::set<std::string> listed;
        bool putBack = false;
        {
            // Takes the middle file, so the listing has to carry on past the missing one and still
            // reach "c".
            const GoneAtItsReadAndBackAfter churn(folder / ("b" + std::string(listing.extension)), listing.content("b"));
            listed = listing.list();
            putBack = churn.putBack();
        }
        EXPECT_TRUE(putBack) << "the file was not read";
        EXPECT_EQ(listed, (std::set<std::string>{"a", "c"}));
        refreshNodeLibrary();
        // The file put back is an ordinary one again, and nothing remembers that it was once
        // missing.
        EXPECT_EQ(listing.list(), (std::set<std::string>{"a", "b", "c"}));
        fs::remove_all(folder);
    }
}

// A refresh lists each node folder once: the files the scan reads are the
// ones whose stamps tell the next refresh whether anything changed.
TEST_F(LibraryTools, ARefreshOfTheNodeLibraryListsEachFolderOnce) {
    writeText(path("nodes/a.qvnode"), quorvane::testing::compoundNodeFile("t.a"));
    // Whatever was scanned before is out of date after this, so the scan being counted happens
    // within the libraryNodes call below.
    refreshNodeLibrary();
    int listings = 0;
    const std::string nodes = path("nodes");
    setFolderListHook([&](const std::string& folder) {
        // Adds one for each listing of the scratch node folder; other folders the library looks in
        // compare unequal and add nothing.
        listings += fs::path(folder).lexically_normal() == fs::path(nodes).lexically_normal();
    });
    const json library = json::parse(libraryNodes());
    // The hook refers to local variables of this test, so it is taken out before they go and
    // before the checks.
    setFolderListHook(nullptr);
    EXPECT_EQ(library["nodes"].size(), 1u);
    EXPECT_EQ(listings, 1);
}

TEST_F(LibraryTools, PresetsReplaceOrInsert) {
    // With no presets the answer is an empty list, not a refusal as for the docs.
    EXPECT_EQ(call("list_presets", json::object())["presets"], json::array());
    const std::string graph = graphJsonOf(groom());
    json preset = json::parse(graph);
    preset["about"] = {{"title", "Short hair"}, {"description", "Hair, short."}};
    // Names two groups and a map the groom does not have, to show how each is dealt with when the
    // preset is applied.
    preset["requires"] = {{"groups", {{{"name", "top"}}, {{"name", "guides"}}}}, {"maps", {{{"name", "clumpMap"}}}}};
    writeText(path("presets/short.json"), preset.dump());
    writeText(path("presets/plain_look.json"), graph);
    writeText(path("presets/broken.json"), "[1]");
    const json listed = call("list_presets", json::object());
    // The broken file is counted as well: a listing shows what it cannot read instead of hiding
    // it.
    EXPECT_EQ(listed["presets"].size(), 3u);
    // Second by name, after "broken". It has no "about", so its title is made from its name and it
    // has no description.
    EXPECT_EQ(listed["presets"][1], json::parse(R"({"name":"plain_look","title":"Plain look"})"));

    const json applied = call("apply_preset", {{"preset", "short"}});
    EXPECT_EQ(applied["preset"], "short");
    EXPECT_EQ(applied["title"], "Short hair");
    // Missing groups are made, while missing maps are merely reported, as the preset says nothing
    // of what they hold.
    EXPECT_EQ(applied["groupsMade"], json::parse(R"(["top","guides"])"));
    EXPECT_EQ(applied["missingMaps"], json::array({"clumpMap"}));
    EXPECT_EQ(groom().undo.back().label, "preset short");
    // The groups exist after the first time, and a key with nothing to tell is left out of the
    // answer.
    EXPECT_EQ(call("apply_preset", {{"preset", "short"}}).count("groupsMade"), 0u);

    EXPECT_EQ(error("apply_preset", {{"preset", "plain_look"}, {"mode", "insert"}}),
              "mode insert needs \"after\": the node the look goes after");
    const json inserted = call("apply_preset", {{"preset", "plain_look"}, {"mode", "insert"}, {"after", "noise"}});
    // The inserted look is one node in the graph, named after the preset: "plain_look" gives
    // "plainLook".
    EXPECT_EQ(inserted["node"], "plainLook");
    EXPECT_EQ(groom().undo.back().label, "insert preset plain_look");
    // A bare name is looked up among the presets, while text with a folder or an extension is
    // taken as a path under the root; the two fail with different messages.
    EXPECT_EQ(error("apply_preset", {{"preset", "nope"}}), "no preset 'nope' (list_presets lists them)");
    EXPECT_EQ(error("apply_preset", {{"preset", "presets/broken.json"}}),
              "'presets/broken.json' is not a Quorvane preset (no \"nodes\")");
    EXPECT_EQ(error("apply_preset", {{"preset", "../x.json"}}), outsideRootMessage("../x.json", tools_->impl().root));
    EXPECT_EQ(error("apply_preset", {{"preset", "short"}, {"mode", "merge"}}),
              "'mode' must be one of [\"replace\",\"insert\"], not \"merge\"");

    // A pipe in a file's place is refused, never read (which would block),
    // and named for what it is.
    ASSERT_EQ(::mkfifo(path("pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(error("apply_preset", {{"preset", "pipe.json"}}),
              "cannot read '" + path("pipe.json") + "': not a regular file");
    ASSERT_EQ(::mkfifo(path("pipe.obj").c_str(), 0600), 0);
    EXPECT_EQ(error("new_groom", {{"name", "p"}, {"mesh", "pipe.obj"}}),
              "cannot read '" + path("pipe.obj") + "': not a regular file");

    // Sparse files: their lengths are claimed, not written. A preset of 16 MiB
    // is read (and fails as no preset), one byte more is not read at all.
    const auto sparse = [&](const std::string& name, std::uintmax_t bytes) {
        writeText(path(name), " ");
        fs::resize_file(path(name), bytes);
    };
    sparse("at_cap.json", std::uintmax_t(16) << 20);
    sparse("over_cap.json", (std::uintmax_t(16) << 20) + 1);
    // At exactly 16 MiB the file is read and then fails for what it holds: the message names the
    // file but does not speak of its size.
    EXPECT_NE(error("apply_preset", {{"preset", "at_cap.json"}}).find("at_cap.json"), std::string::npos);
    EXPECT_EQ(error("apply_preset", {{"preset", "at_cap.json"}}).find("bigger than"), std::string::npos);
    EXPECT_EQ(error("apply_preset", {{"preset", "over_cap.json"}}),
              "'" + path("over_cap.json") + "' is bigger than this tool reads (16 MB)");
    sparse("huge.obj", (std::uintmax_t(512) << 20) + 1);
    EXPECT_EQ(error("new_groom", {{"name", "p"}, {"mesh", "huge.obj"}}),
              "'huge.obj' is bigger than a scalp this server reads (512 MB)");

    const json made = call("new_groom", {{"name", "p"}, {"mesh", "cap"}, {"preset", "short"}});
    EXPECT_EQ(made["preset"]["preset"], "short");
    // The preset given to a new groom is part of making it, so there is no step to undo.
    EXPECT_EQ(groom("p").undo.size(), 0u);
}

// A preset answers one title, listed, applied in either mode or given to a
// new groom: its "about" title trimmed, and the title its name makes where
// that leaves nothing.
TEST_F(LibraryTools, ListingAndApplyingAnswerOneTitle) {
    // Pairs of the title in the file and the title answered. Trimming takes tabs and line ends as
    // well as spaces, but two spaces inside a title stay.
    const std::pair<std::string, std::string> titles[] = {
        {"", "Short hair"},       {"   ", "Short hair"},          {"\t\n", "Short hair"},
        {"  Padded  ", "Padded"}, {"\r\nWet look\t", "Wet look"}, {"Plain", "Plain"},
        {" Two  words ", "Two  words"},
    };
    const json graph = json::parse(graphJsonOf(groom()));
    // Numbers the grooms made below, "t0" to "t6", so that each round asks for a name not yet
    // taken.
    int round = 0;
    for (const auto& [title, answered] : titles) {
        SCOPED_TRACE("'" + title + "'");
        json preset = graph;
        preset["about"] = {{"title", title}, {"description", "Hair, short."}};
        writeText(path("presets/short_hair.json"), preset.dump());
        // Every round writes the same file again, so it is the single preset and stands first in
        // the list.
        EXPECT_EQ(call("list_presets", json::object())["presets"][0]["title"], answered);
        EXPECT_EQ(call("apply_preset", {{"groom", "g"}, {"preset", "short_hair"}})["title"], answered);
        EXPECT_EQ(call("apply_preset", {{"groom", "g"}, {"preset", "short_hair"}, {"mode", "insert"}, {"after", "noise"}})
                      ["title"],
                  answered);
        EXPECT_EQ(call("apply_preset", {{"groom", "g"}, {"preset", "presets/short_hair.json"}})["title"], answered);
        const json made =
            call("new_groom", {{"name", "t" + std::to_string(round++)}, {"mesh", "cap"}, {"preset", "short_hair"}});
        EXPECT_EQ(made["preset"]["title"], answered);
    }
}

// A preset is judged before it is applied: an "about" that is not an object
// or a title that is not text (the JSON library's type error), or a file text
// set_params would refuse, fails the call in either mode and changes nothing.
TEST_F(LibraryTools, PresetsAreCheckedBeforeTheyApply) {
    // The graph's text and the number of undo steps, taken before any refusal; both are compared
    // after each group of them.
    const std::string graph = graphJsonOf(groom());
    const size_t steps = groom().undo.size();
    // One "about" with a title of the wrong type, then four that are no object at all: a number, a
    // text, an array and null.
    const std::pair<json, const char*> abouts[] = {
        {{{"title", 7}}, "bad JSON: [json.exception.type_error.302] type must be string, but is number"},
        {5, "bad JSON: [json.exception.type_error.306] cannot use value() with number"},
        {"Short hair", "bad JSON: [json.exception.type_error.306] cannot use value() with string"},
        {json::array({"Short hair"}), "bad JSON: [json.exception.type_error.306] cannot use value() with array"},
        {nullptr, "bad JSON: [json.exception.type_error.306] cannot use value() with null"},
    };
    for (const auto& [about, message] : abouts) {
        json misfit = json::parse(graph);
        misfit["about"] = about;
        writeText(path("presets/misfit.json"), misfit.dump());
        EXPECT_EQ(error("apply_preset", {{"preset", "misfit"}}), message) << about;
        // The same message in both modes shows that the check comes before the two part ways.
        EXPECT_EQ(error("apply_preset", {{"preset", "misfit"}, {"mode", "insert"}, {"after", "noise"}}), message)
            << about;
    }
    EXPECT_EQ(groom().undo.size(), steps);
    EXPECT_EQ(graphJsonOf(groom()), graph);

    json mapped = json::parse(graph);
    // Puts a texture path with an environment variable in it on a node the preset already has, so
    // the rest of the file is a sound preset and this path alone is refused.
    for (json& node : mapped["nodes"])
        if (node["name"] == "length") node["params"]["keep"] = {{"texture", "$HOME/keep.png"}};
    writeText(path("presets/home.json"), mapped.dump());
    EXPECT_EQ(error("apply_preset", {{"preset", "home"}}),
              environmentVariableMessage("$HOME/keep.png", tools_->impl().root));
    EXPECT_EQ(error("apply_preset", {{"preset", "home"}, {"mode", "insert"}, {"after", "noise"}}),
              environmentVariableMessage("$HOME/keep.png", tools_->impl().root));
    EXPECT_EQ(groom().undo.size(), steps);
    EXPECT_EQ(graphJsonOf(groom()), graph);
}

}  // namespace
}  // namespace quorvane::cli
