/*
 * Answers how node types are grouped, ordered and labelled in menus. One table of categories, each
 * with its types, is the source of everything positional: nodeCategories takes its ids and titles,
 * nodeMenuOrder flattens its types, and menuIndexTable turns that flat order into a lookup by
 * name. Labels come from the builtin operator registry instead, with a fallback made from the type
 * name.
 */
#include <quorvane/graph/node_catalog.h>
#include <quorvane/foundation/built_once.h>

#include <map>

namespace quorvane {

namespace {

struct CatalogRow {
    const char* id;
    const char* title;
    std::vector<const char*> types;
};

// The order of rows is the order of categories, and the order of names within them is the menu
// order. Inserting a type moves the index of each one after it: "Scatter" has menu index 6 because
// six types come before it in the first row.
const std::vector<CatalogRow>& catalogRows() {
    static BuiltOnce<const std::vector<CatalogRow>> rows;
    return rows.get([] {
        return std::vector<CatalogRow>{
            {"source", "Sources", {"Scalp", "Guides", "ColliderMesh", "ImportCurves", "Reference", "Input"}},
            {"grow", "Grow", {"Scatter", "Interpolate", "Cull"}},
            {"shape",
             "Shape",
             {"Length", "Width", "Resample", "Direction", "Flow", "Part", "Smooth", "Mirror", "RestoreLength", "Sculpt",
              "Subdivide"}},
            {"deform", "Deform", {"Bend", "Transform", "BlendNeighbors", "Gravity", "Displace"}},
            {"collide", "Collide", {"Collide", "SelfCollide", "MeshCut"}},
            {"look",
             "Look",
             {"Clump", "Twist", "Braid", "Noise", "Curl", "Flyaway", "Static", "Tangle", "Wet", "Instance", "Scales"}},
            {"motion", "Motion", {"Wind", "Jiggle", "Simulate"}},
            {"feathers", "Feathers", {"Propagate", "Plume"}},
            {"color", "Color", {"HairColor", "Bands", "FeatherColor", "RenderData"}},
            {"convert", "Convert", {"ToGuides", "ToStrands", "StrandMesh"}},
            {"field",
             "Fields & Curves",
             {"Map", "Expression", "Control", "FieldNoise", "FieldRemap", "FieldCombine", "Curve"}},
            {"utility",
             "Utility",
             {"Value", "Group", "Blend", "Attribute", "Split", "Merge", "Switch", "Output", "Compound", "Script"}},
            {"games", "Games", {"Cards"}},
        };
    });
}

const std::map<std::string, int32_t>& menuIndexTable() {
    static BuiltOnce<const std::map<std::string, int32_t>> table;
    return table.get([] {
        std::map<std::string, int32_t> t;
        const std::vector<std::string>& order = nodeMenuOrder();
        // emplace keeps the first position if a name is listed twice.
        for (std::size_t i = 0; i < order.size(); ++i) t.emplace(order[i], static_cast<int32_t>(i));
        return t;
    });
}

}  // namespace

const std::vector<NodeCategory>& nodeCategories() {
    static BuiltOnce<const std::vector<NodeCategory>> categories;
    return categories.get([] {
        std::vector<NodeCategory> out;
        for (const CatalogRow& row : catalogRows()) out.push_back({row.id, row.title});
        return out;
    });
}

// An unknown id gives the number of categories, 13 with this table, so it sorts after the known
// ones. It must not be used as an index into nodeCategories without a check.
int32_t nodeCategoryIndex(const std::string& id) {
    const std::vector<NodeCategory>& categories = nodeCategories();
    for (std::size_t i = 0; i < categories.size(); ++i) {
        if (categories[i].id == id) return static_cast<int32_t>(i);
    }
    return static_cast<int32_t>(categories.size());
}

const std::vector<std::string>& nodeMenuOrder() {
    static BuiltOnce<const std::vector<std::string>> order;
    return order.get([] {
        std::vector<std::string> out;
        for (const CatalogRow& row : catalogRows()) {
            for (const char* type : row.types) out.emplace_back(type);
        }
        return out;
    });
}

// Types missing from the table share one index just past the last listed one, 69 here, and so sort
// to the end.
int32_t nodeMenuIndex(const std::string& typeName) {
    const std::map<std::string, int32_t>& table = menuIndexTable();
    auto it = table.find(typeName);
    return it == table.end() ? static_cast<int32_t>(table.size()) : it->second;
}

const OperatorInfo* nodeTypeInfo(const std::string& typeName) { return OperatorRegistry::builtin().info(typeName); }

// The registered label is used if there is one that is not empty; otherwise the type name is split
// into words.
std::string nodeTypeLabel(const std::string& typeName) {
    const OperatorInfo* info = nodeTypeInfo(typeName);
    if (info && !info->label.empty()) return info->label;
    std::string out;
    for (std::size_t i = 0; i < typeName.size(); ++i) {
        const char c = typeName[i];
        // A space goes in only where a capital follows a small letter: "BlendNeighbors" becomes
        // "Blend Neighbors", while a run of capitals stays together, as in "UVMap".
        if (i > 0 && c >= 'A' && c <= 'Z' && typeName[i - 1] >= 'a' && typeName[i - 1] <= 'z') out += ' ';
        out += c;
    }
    return out;
}

}  // namespace quorvane
