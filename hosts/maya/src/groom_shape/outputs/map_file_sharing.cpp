#include "map_file_sharing.h"

#include "groom_shape.h"
#include "common/map_files.h"
#include "scene_folders.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MPlug.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/session/scalp_maps.h>

#include <functional>

namespace quorvane::maya {
namespace {

// Calls visit with every groom shape node of the scene other than node, in
// iteration order, until it answers true.
bool anyOtherGroom(const MObject& node, const std::function<bool(const MObject&)>& visit) {
    for (MItDependencyNodes it(MFn::kPluginShape); !it.isDone(); it.next()) {
        const MObject other = it.thisNode();
        if (other == node) continue;
        if (!dynamic_cast<GroomShape*>(MFnDependencyNode(other).userNode())) continue;
        if (visit(other)) return true;
    }
    return false;
}

std::string plugText(const MObject& node, const MObject& attribute) {
    return MPlug(node, attribute).asString().asChar();
}

// The texture maps the node's scalpMaps text names; a text that does not
// parse names none, as the node's session then holds none.
bool namesTextureFile(const MObject& node, const std::string& file) {
    ScalpMaps maps;
    try {
        maps = parseScalpMaps(plugText(node, GroomShape::scalpMaps));
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& [name, map] : maps.maps) {
        if (map.kind != "texture" || map.texture.empty()) continue;
        if (samePath(resolveNodePath(node, map.texture), file)) return true;
    }
    return false;
}

}  // namespace

std::string cardBakePrefixOf(const MObject& node) {
    const std::string prefix = cardMapsPrefix(plugText(node, GroomShape::cardMaps));
    if (prefix.empty()) return std::string();
    return resolveCardBakePrefix(node, prefix) + "x";
}

bool isMapFileShared(const MObject& node, const std::string& file) {
    return anyOtherGroom(node, [&](const MObject& other) {
        return namesTextureFile(other, file) || isCardBakeFile(file, cardBakePrefixOf(other));
    });
}

bool isCardPrefixShared(const MObject& node, const std::string& prefix) {
    const std::string key = pathKey(prefix + "x");
    return anyOtherGroom(node, [&](const MObject& other) {
        const std::string theirs = cardBakePrefixOf(other);
        return !theirs.empty() && pathKey(theirs) == key;
    });
}

std::string bakeFileStem(const std::string& folder, const std::string& name) {
    // An empty folder means the current one, never the file system's root.
    return folder.empty() ? name : folder + "/" + name;
}

std::string uniqueBakeName(const MObject& node, const std::string& folder, const std::string& name) {
    const std::string base = fileSafeNodeName(name);
    std::string candidate = base;
    for (int n = 2; isCardPrefixShared(node, bakeFileStem(folder, candidate) + "_"); ++n)
        candidate = base + "_" + std::to_string(n);
    return candidate;
}

}  // namespace quorvane::maya
