#include <quorvane/library_info.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>

namespace quorvane {

using nlohmann::json;

namespace {

std::mutex& lookupMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const LibraryVersionLookup>& installedLookup() {
    static std::shared_ptr<const LibraryVersionLookup> lookup;
    return lookup;
}

std::optional<int64_t> libraryVersion(const std::string& id) {
    std::shared_ptr<const LibraryVersionLookup> lookup;
    {
        std::lock_guard<std::mutex> lock(lookupMutex());
        lookup = installedLookup();
    }
    return lookup ? (*lookup)(id) : std::nullopt;
}

std::string textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

void setLibraryVersionLookup(LibraryVersionLookup lookup) {
    std::shared_ptr<const LibraryVersionLookup> next;
    if (lookup) next = std::make_shared<const LibraryVersionLookup>(std::move(lookup));
    std::lock_guard<std::mutex> lock(lookupMutex());
    installedLookup() = std::move(next);
}

void addLibraryInfo(json& spec, const json& definition) {
    const std::string id = definition.at("id").get<std::string>();
    const auto versionMember = definition.find("version");
    const int64_t version =
        versionMember != definition.end() && versionMember->is_number_integer() ? versionMember->get<int64_t>() : 0;
    const std::optional<int64_t> latest = libraryVersion(id);

    const std::string label = textMember(definition, "label");
    spec["label"] = label.empty() ? id : label;
    const auto description = definition.find("description");
    if (description != definition.end() && description->is_string()) spec["description"] = *description;

    json library = json::object();
    library["id"] = id;
    library["version"] = version;
    library["latest"] = latest.value_or(0);
    library["updateAvailable"] = latest.has_value() && version < *latest;
    library["embedded"] = definition.contains("graph") || definition.contains("script");
    library["kind"] = definition.contains("script") ? "script" : "compound";
    for (const char* key : {"category", "author", "license", "icon"}) library[key] = textMember(definition, key);
    spec["library"] = std::move(library);
}

}  // namespace quorvane
