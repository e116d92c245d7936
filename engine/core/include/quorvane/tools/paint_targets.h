#pragma once

// Which map a node setting reads, so the Paint brush can paint it; and a new
// white vertex map linked to a setting that reads none. Works on the graph's
// JSON text and the groom's maps, evaluating nothing.

#include <quorvane/session/scalp_maps.h>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane {

class GuideHierarchy;

struct ParamMapTarget {
    std::string map;   // empty: the setting reads no map
    std::string kind;  // "vertices", "texture", "guides" or empty
};

struct ParamMapResolution {
    std::string map;
    std::string kind;
    std::string problem;  // what the setting reads that no brush paints
};

struct NewParamMap {
    std::string node;
    std::string map;
    std::string kind;
    std::string graph;  // empty when the setting already read a map
    ScalpMaps maps;     // empty when the setting already read a map
};

struct PaintableSetting {
    const char* id;
    const char* label;
    const char* type;
    const char* param;
    const char* hint;
};

// The empty text and "{}" stand for the default graph; throws
// std::runtime_error "the graph is not valid JSON".
nlohmann::json parseGraphText(const std::string& text);
const nlohmann::json* findGraphNodeJson(const nlohmann::json& graph, const std::string& key, const std::string& value);
// Throws std::runtime_error "the graph has no node named <name>".
const nlohmann::json& requireGraphNode(const nlohmann::json& graph, const std::string& name);
std::string firstNodeOfType(const std::string& graphText, const std::string& type);
std::string mapSourceKind(const ScalpMaps& maps, const GuideHierarchy* hierarchy, const std::string& name);
ParamMapResolution resolveParamMap(const nlohmann::json& graph, const nlohmann::json& node, const ScalpMaps& maps,
                                   const GuideHierarchy* hierarchy, const std::string& param);

ParamMapTarget paramMap(const std::string& graphText, const ScalpMaps& maps, const GuideHierarchy* hierarchy,
                        const std::string& node, const std::string& param);
NewParamMap makeParamMap(const std::string& graphText, const ScalpMaps& maps, const GuideHierarchy* hierarchy,
                         std::size_t vertexCount, const std::string& node, const std::string& param);
std::string linkParamToMap(const std::string& graphText, const ScalpMaps& maps, const std::string& node,
                           const std::string& param, const std::string& map, const std::string& kind);

const std::vector<PaintableSetting>& paintableSettings();
const PaintableSetting* findPaintableSetting(const std::string& id);

}  // namespace quorvane
