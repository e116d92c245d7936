/*
 * Carries map names through a groom: it rewrites the names inside a node graph's JSON, derives the
 * path a renamed map's texture would have, and replaces names that fail the validity check.
 * sanitizeGroomMapNames chooses every new name before it changes the groom, then takes each pair
 * through the catalogue, the colour sets, the hierarchy and the graph. The graph step parses the
 * text for a recursive walk, which edits in place and reports whether anything matched.
 */
#include <quorvane/session/scalp_maps.h>

#include <quorvane/session/groom_data.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "session_json.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <optional>
#include <set>

namespace quorvane {

namespace {

using nlohmann::json;

// Inner graphs are walked this many levels below the top graph.
constexpr int kDeepestCompound = 16;

bool retargetText(json& object, const char* key, const std::string& oldName, const std::string& newName) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>() != oldName) return false;
    *it = newName;
    return true;
}

}  // namespace

// Depth is 0 for the top graph and grows by one for each compound, so a graph at depth 16 is still
// edited but the compounds inside it are not entered.
bool retargetMapReadersInJson(json& d, const std::string& oldName, const std::string& newName, int depth) {
    if (!d.is_object()) return false;
    const auto nodes = d.find("nodes");
    if (nodes == d.end() || !nodes->is_array()) return false;
    bool changed = false;
    for (json& node : *nodes) {
        if (!node.is_object()) continue;
        const auto typeIt = node.find("type");
        const std::string type = typeIt == node.end() ? std::string() : typeIt->get<std::string>();
        auto params = node.find("params");
        if (params == node.end() || !params->is_object()) {
            // A Map node without params reads "mask" and must now name the new map.
            if (type != "Map" || oldName != "mask") continue;
            node["params"] = json::object();
            params = node.find("params");
        }
        // A params object without a name also reads "mask", so renaming mask to brow writes an
        // explicit name of brow here.
        if (type == "Map" && params->value("name", std::string("mask")) == oldName) {
            (*params)["name"] = newName;
            changed = true;
        }
        // The call stands left of || so that it runs even when changed is already true; the other
        // way round the rewrite would be skipped.
        if (type == "HairColor") changed = retargetText(*params, "map", oldName, newName) || changed;
        if (type == "Interpolate") changed = retargetText(*params, "regionMap", oldName, newName) || changed;
        for (auto it = params->begin(); it != params->end(); ++it) {
            json& value = it.value();
            if (!value.is_object()) continue;
            if (it.key() == "definition" && type == "Compound" && depth < kDeepestCompound) {
                const auto graph = value.find("graph");
                if (graph != value.end() && graph->is_object()) {
                    changed = retargetMapReadersInJson(*graph, oldName, newName, depth + 1) || changed;
                    continue;
                }
            }
            for (const char* key : {"guide", "colorSet"}) {
                const auto ref = value.find(key);
                if (ref == value.end()) continue;
                if (ref->get<std::string>() == oldName) {
                    *ref = newName;
                    changed = true;
                }
            }
        }
    }
    return changed;
}

// The input text comes back untouched with false when the names are equal, the text nests too deep
// or does not parse to an object, or nothing matched. After a change the text is a fresh compact
// dump, so its original spacing is gone.
std::pair<std::string, bool> retargetMapReaders(const std::string& graphJson, const std::string& oldName,
                                                const std::string& newName) {
    if (oldName == newName || !detail::jsonNestsWithin(graphJson)) return {graphJson, false};
    json doc = quorvane::platform::parseJsonC<json>(graphJson, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return {graphJson, false};
    if (!retargetMapReadersInJson(doc, oldName, newName, 0)) return {graphJson, false};
    return {doc.dump(), true};
}

// Gives an empty string when the file name does not end in the old name. With mask renamed to
// brow, tex/head_mask_2.png has the stem head_mask_2 and the base head_mask, and becomes
// tex/head_brow.png, without the number.
std::string renamedMapTexture(const std::string& storedPath, const std::string& oldName, const std::string& newName) {
    if (storedPath.empty() || oldName.empty()) return std::string();
    std::string p = storedPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string file = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot);
    std::string base = stem;
    // An underscore with nothing after it is not a number: all_of is true for an empty range,
    // hence the size test.
    const std::size_t underscore = stem.rfind('_');
    if (underscore != std::string::npos && underscore + 1 < stem.size() &&
        std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(underscore + 1), stem.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        base = stem.substr(0, underscore);
    // The full stem is tried first, so an old name that itself ends in a number, such as mask_2,
    // matches before the number is dropped.
    for (const std::string& c : {stem, base}) {
        const bool whole = c == oldName;
        // The underscore keeps unmask from matching mask, and the size test comes first so that
        // the index arithmetic cannot wrap below zero.
        const bool suffix = c.size() > oldName.size() + 1 &&
                            c.compare(c.size() - oldName.size(), oldName.size(), oldName) == 0 &&
                            c[c.size() - oldName.size() - 1] == '_';
        if (whole || suffix) return dir + c.substr(0, c.size() - oldName.size()) + newName + ext;
    }
    return std::string();
}

std::map<std::string, std::string> sanitizeGroomMapNames(GroomData& data) {
    std::set<std::string> names;
    for (const auto& entry : data.maps) names.insert(entry.first);
    std::optional<GuideHierarchy> hierarchy;
    if (!data.hierarchyJson.empty()) {
        try {
            hierarchy = GuideHierarchy::fromJson(data.hierarchyJson);
        } catch (const std::exception&) {
            // A hierarchy that does not read is left alone.
        }
    }
    std::set<std::string> attributes;
    if (hierarchy) {
        for (const std::string& a : hierarchy->attributeNames()) attributes.insert(a);
        names.insert(attributes.begin(), attributes.end());
    }
    std::set<std::string> taken = names;
    // A colour set the catalogue does not list (one the mesh came with) is
    // the user's own: a new name that met it would write over its colours.
    if (data.scalp)
        for (const std::string& set : data.scalp->colorSetNames()) taken.insert(set);
    std::map<std::string, std::string> renames;
    for (const std::string& name : names) {
        if (isValidMapName(name)) continue;
        const std::string base = sanitizeMapName(name);
        std::string candidate = base;
        // The taken set holds the old names as well as the new ones, so two names with the same
        // base part ways as base and base_2, and no rename lands on an entry still waiting for its
        // own.
        for (uint64_t k = 2; taken.count(candidate); ++k) candidate = base + "_" + std::to_string(k);
        taken.insert(candidate);
        renames[name] = candidate;
    }
    std::shared_ptr<ScalpMesh> scalpCopy;
    bool hierarchyChanged = false;
    for (const auto& [oldName, newName] : renames) {
        if (const auto it = data.maps.find(oldName); it != data.maps.end()) {
            // The entry goes with its colour set and attribute, an unnamed
            // one too, so the catalogue still lists every map the groom holds.
            MapCatalogEntry entry = std::move(it->second);
            data.maps.erase(it);
            data.maps[newName] = std::move(entry);
        }
        // The scalp is copied once, at the first colour set to be renamed, so other holders of the
        // old mesh keep it unchanged; later rounds read the copy to see earlier renames.
        const ScalpMesh* scalp = scalpCopy ? scalpCopy.get() : data.scalp.get();
        if (scalp && scalp->hasColorSet(oldName)) {
            if (!scalpCopy) scalpCopy = std::make_shared<ScalpMesh>(*data.scalp);
            std::vector<Rgba> colors = *scalpCopy->colorSet(oldName);
            scalpCopy->setColorSet(newName, std::move(colors));
            scalpCopy->removeColorSet(oldName);
        }
        if (hierarchy && attributes.count(oldName)) {
            hierarchy->renameAttribute(oldName, newName);
            hierarchyChanged = true;
        }
        // An empty name in a parameter means "no map" and is never retargeted.
        if (!oldName.empty()) data.graphJson = retargetMapReaders(data.graphJson, oldName, newName).first;
    }
    if (scalpCopy) data.scalp = std::move(scalpCopy);
    // Without a renamed attribute the stored text stays as it was, including one that could not be
    // read.
    if (hierarchyChanged) data.hierarchyJson = hierarchy->toJson();
    return renames;
}

}  // namespace quorvane
