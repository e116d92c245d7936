#include <quorvane/graph/graph_json_library.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/graph/operator_registry.h>

#include <quorvane/platform/json.h>

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <memory>
#include <mutex>

namespace quorvane {

namespace {

std::mutex& resolverMutex() {
    static BuiltOnce<std::mutex> mutex;
    return mutex.getAllocated([] {
        auto* made = new std::mutex;
        // A forked child keeps the resolver; the lock is held only over the pointer.
        detail::keepAcrossFork(*made);
        return made;
    });
}

// The reference is to shared state, so callers hold resolverMutex() while they read or assign it.
std::shared_ptr<const LibraryNodeResolver>& installedResolver() {
    static BuiltOnce<std::shared_ptr<const LibraryNodeResolver>> resolver;
    return resolver.get([] { return std::shared_ptr<const LibraryNodeResolver>(); });
}

}  // namespace

namespace detail {

void storeLibraryNodeResolver(LibraryNodeResolver resolver) {
    std::shared_ptr<const LibraryNodeResolver> next;
    // An empty function is stored as a null pointer, which sends resolveLibraryNode to the
    // placeholder.
    if (resolver) next = std::make_shared<const LibraryNodeResolver>(std::move(resolver));
    std::lock_guard<std::mutex> lock(resolverMutex());
    installedResolver() = std::move(next);
}

}  // namespace detail

void setLibraryNodeResolver(LibraryNodeResolver resolver) {
    OperatorRegistry::builtin();
    detail::storeLibraryNodeResolver(std::move(resolver));
}

std::string resolveLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName) {
    OperatorRegistry::builtin();
    std::shared_ptr<const LibraryNodeResolver> resolver;
    {
        std::lock_guard<std::mutex> lock(resolverMutex());
        // Only the pointer is copied under the lock. The call below runs unlocked, so a resolver
        // may itself set or resolve without deadlock, and the copy keeps it alive if another
        // thread replaces it meanwhile.
        resolver = installedResolver();
    }
    if (resolver) return (*resolver)(id, paramsText, typeName);
    return placeholderLibraryNode(id, paramsText, typeName);
}

std::string placeholderLibraryNode(const std::string& id, const std::string& paramsText, std::string& typeName) {
    using nlohmann::ordered_json;
    // Text too deep to walk is read as no params, as text that does not parse.
    ordered_json params = detail::jsonNestsWithin(paramsText)
                              ? quorvane::platform::parseJsonC<ordered_json>(
                                    paramsText.empty() ? std::string("{}") : paramsText, nullptr, false)
                              : ordered_json();
    if (params.is_discarded() || !params.is_object()) params = ordered_json::object();
    // A definition the caller supplied is kept as it is; only a missing one is filled in.
    if (!params.contains("definition")) {
        ordered_json definition = ordered_json::object();
        definition["qvnode"] = 1;
        definition["id"] = id;
        ordered_json input = ordered_json::object();
        input["name"] = "strands";
        input["type"] = "Strands";
        definition["inputs"] = ordered_json::array({input});
        params["definition"] = std::move(definition);
    }
    const ordered_json& definition = params["definition"];
    const bool readable = !definition.is_string() || detail::jsonNestsWithin(definition.get_ref<const std::string&>());
    ordered_json parsed = !readable                ? ordered_json()
                          : definition.is_string() ? quorvane::platform::parseJsonC<ordered_json>(
                                                         definition.get<std::string>(), nullptr, false)
                                                   : definition;
    // A definition object with a "script" key, such as {"script": "width = 1"}, gives Script.
    // Anything else, unreadable text included, gives Compound.
    typeName = parsed.is_object() && parsed.contains("script") ? "Script" : "Compound";
    return params.dump();
}

}  // namespace quorvane
