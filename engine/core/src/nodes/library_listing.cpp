/*
 * Turns the node library's records into one JSON text holding the usable nodes, the files that
 * failed, and the folders searched. libraryNodes() refreshes the library and then walks the
 * records twice: first to collect the categories that are not built in, then to write the entries,
 * because a custom category's position depends on the whole set. Both passes ask
 * builtinCategoryIndex(), so they agree on which categories are custom.
 */
#include <quorvane/nodes/library_listing.h>

#include <quorvane/foundation/path_nul.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/graph/node_catalog.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/nodes/script_node.h>

#include <quorvane/platform/json.h>

#include <set>
#include <quorvane/platform/json_parse.h>

namespace quorvane {

namespace {

using nlohmann::ordered_json;

// Changes ASCII letters only: the bytes of a UTF-8 sequence pass through, and the locale plays no
// part.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Missing or non-array inputs give an empty list. An input that is not an object still gets an
// entry with the fallback values, so list positions match the definition's.
ordered_json listedInputs(const ordered_json& definition) {
    ordered_json inputs = ordered_json::array();
    const auto found = definition.find("inputs");
    if (found == definition.end() || !found->is_array()) return inputs;
    for (const ordered_json& input : *found) {
        ordered_json entry = ordered_json::object();
        const bool object = input.is_object();
        entry["name"] = object ? input.value("name", std::string()) : std::string();
        entry["type"] = object ? input.value("type", std::string("Strands")) : std::string("Strands");
        entry["optional"] = object ? input.value("optional", false) : false;
        inputs.push_back(std::move(entry));
    }
    return inputs;
}

}  // namespace

// Accepts an id or a title, ignoring ASCII case and surrounding space, so " SHAPE " finds the
// category with the id "shape".
std::optional<std::size_t> builtinCategoryIndex(const std::string& category) {
    const std::string wanted = lowered(trimSpace(category));
    const std::vector<NodeCategory>& categories = nodeCategories();
    for (std::size_t i = 0; i < categories.size(); ++i)
        if (lowered(categories[i].id) == wanted || lowered(categories[i].title) == wanted) return i;
    return std::nullopt;
}

std::string libraryNodes() {
    refreshNodeLibrary();
    const std::vector<NodeCategory>& categories = nodeCategories();
    const int64_t builtinCount = static_cast<int64_t>(categories.size());
    // Library nodes are numbered after the built-in menu: with 69 names in it the first gets 1069.
    // A failed file uses up no number.
    int64_t order = static_cast<int64_t>(nodeMenuOrder().size()) + 1000;
    const std::vector<LibraryNodeInfo> records = libraryEntries();

    // Lowercased, so "Braids" and "braids" count once, and sorted, so a category's place in the
    // set serves as its place in the listing.
    std::set<std::string> custom;
    for (const LibraryNodeInfo& record : records)
        if (record.error.empty() && !record.category.empty() && !builtinCategoryIndex(record.category))
            custom.insert(lowered(record.category));
    const int64_t customCount = static_cast<int64_t>(custom.size());

    ordered_json nodes = ordered_json::array();
    ordered_json errors = ordered_json::array();
    for (const LibraryNodeInfo& record : records) {
        // A failed record goes to the errors alone, and its definition is not parsed.
        if (!record.error.empty()) {
            ordered_json error = ordered_json::object();
            error["path"] = shownName(record.path);
            error["id"] = record.id;
            // A read's or parse's message may quote the name or bytes it met.
            error["error"] = shownName(record.error);
            errors.push_back(std::move(error));
            continue;
        }
        const ordered_json definition = quorvane::platform::parseJsonC<ordered_json>(record.definition);
        std::string categoryId = "mynodes";
        std::string categoryTitle = "My Nodes";
        // Nodes without a category come after all custom ones: with 13 built-in categories and 2
        // custom ones this is 15.
        int64_t categoryOrder = builtinCount + customCount;
        if (const std::optional<std::size_t> builtin = builtinCategoryIndex(record.category)) {
            categoryId = categories[*builtin].id;
            categoryTitle = categories[*builtin].title;
            categoryOrder = static_cast<int64_t>(*builtin);
        } else if (!record.category.empty()) {
            // Spellings that differ in case share an id and a position, while each node keeps its
            // own spelling as the title. The find() below always succeeds, since the first pass
            // inserted this same lowered text.
            categoryId = lowered(record.category);
            categoryTitle = record.category;
            categoryOrder = builtinCount + static_cast<int64_t>(std::distance(custom.begin(), custom.find(categoryId)));
        }
        ordered_json entry = ordered_json::object();
        entry["type"] = libraryNodeType(record.id);
        entry["id"] = record.id;
        entry["version"] = record.version;
        entry["label"] = shownName(record.label);
        entry["category"] = categoryId;
        entry["categoryTitle"] = categoryTitle;
        entry["categoryOrder"] = categoryOrder;
        entry["order"] = order++;
        entry["description"] = record.description;
        // Only the ends are trimmed, so an empty author leaves two spaces in the middle.
        entry["keywords"] = trimSpace("library " + record.kind + " " + record.author + " " + record.id);
        entry["kind"] = record.kind;
        entry["author"] = record.author;
        entry["license"] = record.license;
        entry["icon"] = record.icon;
        entry["path"] = shownName(record.path);
        entry["inputs"] = listedInputs(definition);
        const auto output = definition.find("output");
        entry["output"] = output != definition.end() ? *output : ordered_json::object();
        nodes.push_back(std::move(entry));
    }

    ordered_json listing = ordered_json::object();
    listing["nodes"] = std::move(nodes);
    listing["errors"] = std::move(errors);
    // Names as shown: one file or folder named in bytes that are not UTF-8
    // would otherwise fail the whole listing's JSON, every good node with it.
    ordered_json dirs = ordered_json::array();
    for (const std::string& dir : nodeSearchDirs()) dirs.push_back(shownName(dir));
    listing["dirs"] = std::move(dirs);
    listing["userDir"] = shownName(nodeUserDir());
    return listing.dump();
}

}  // namespace quorvane
