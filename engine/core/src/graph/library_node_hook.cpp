/*
 * Lets a host install a lookup for library nodes, and turns a node id and its params text into
 * params that hold a definition, along with the operator type to create. A definition already in
 * the params wins over the finder, and a placeholder is used when neither supplies one.
 */
#include <quorvane/library_node_hook.h>

#include <quorvane/graph_error.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace quorvane {

namespace {

std::mutex finderMutex;
// The static is built on first use, so it is ready even for a call made during static
// initialisation. It is returned by reference, so callers hold finderMutex while they touch it.
LibraryNodeFinder& finder() {
    static LibraryNodeFinder installed;
    return installed;
}

nlohmann::ordered_json parseOrThrow(const std::string& text, const std::string& what) {
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        throw GraphError(what + " is not valid JSON: " + error.what());
    }
}

}  // namespace

void setLibraryNodeFinder(LibraryNodeFinder f) {
    std::lock_guard<std::mutex> lock(finderMutex);
    finder() = std::move(f);
}

bool libraryPresent() {
    std::lock_guard<std::mutex> lock(finderMutex);
    return static_cast<bool>(finder());
}

std::string libraryNodeDefinition(const std::string& id, const std::string& paramsText, std::string& typeName) {
    nlohmann::ordered_json params =
        parseOrThrow(paramsText.empty() ? std::string("{}") : paramsText, "library node '" + id + "': its params");
    // Valid JSON that is not an object, such as a list, is replaced by an empty object; text that
    // does not parse has already thrown.
    if (!params.is_object()) params = nlohmann::ordered_json::object();
    if (!params.contains("definition")) {
        std::optional<std::string> text;
        {
            LibraryNodeFinder current;
            {
                std::lock_guard<std::mutex> lock(finderMutex);
                // The finder is copied under the lock and called after it is released. The mutex
                // is not recursive, so a finder that called libraryPresent with the lock held
                // would deadlock.
                current = finder();
            }
            if (current) text = current(id);
        }
        if (text) {
            params["definition"] = parseOrThrow(*text, "library node '" + id + "': its node file");
        } else {
            nlohmann::ordered_json placeholder = nlohmann::ordered_json::object();
            placeholder["qvnode"] = 1;
            placeholder["id"] = id;
            placeholder["inputs"] = nlohmann::ordered_json::array({{{"name", "strands"}, {"type", "Strands"}}});
            params["definition"] = placeholder;
        }
    }
    const nlohmann::ordered_json& definition = params["definition"];
    bool script = false;
    if (definition.is_object()) {
        script = definition.contains("script");
    } else if (definition.is_string()) {
        // A definition may also be stored as JSON text. Text that does not parse is not an error
        // here and the node becomes a Compound.
        try {
            const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(definition.get<std::string>());
            script = parsed.is_object() && parsed.contains("script");
        } catch (const nlohmann::json::exception&) {
            script = false;
        }
    }
    typeName = script ? "Script" : "Compound";
    return params.dump();
}

}  // namespace quorvane
