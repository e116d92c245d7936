/*
 * Scales a whole graph text and reports by how much the controls bound to it must follow. Both
 * paths parse through graphJsonOrDefault and share the factors of unitFactors, so a control and
 * the param it drives move together.
 */
#include <quorvane/presets/graph_scale.h>

#include "presets/preset_json.h"

#include <cmath>

namespace quorvane {
namespace {

// Differences from 1 up to 1e-9 count as no change, which spares the text a needless rewrite.
bool scaleHasEffect(double scale) { return std::isfinite(scale) && scale > 0.0 && std::fabs(scale - 1.0) > 1e-9; }

}  // namespace

std::optional<double> unitFactor(const std::string& unit, double ratio) {
    const UnitFactors factors = unitFactors(ratio);
    const auto found = factors.find(unit);
    if (found == factors.end()) return std::nullopt;
    return found->second;
}

std::string scaleGraphJson(const std::string& graphText, double scale) {
    if (!scaleHasEffect(scale)) return graphText;
    PresetJson graph = graphJsonOrDefault(graphText);
    // Unreadable text goes back untouched for its reader to judge.
    if (!graph.is_object()) return graphText;
    fitGraphParams(graph, unitFactors(scale), 0);
    return graph.dump();
}

std::map<std::string, double> controlScaleFactors(const std::string& graphText, double scale) {
    std::map<std::string, double> result;
    if (!scaleHasEffect(scale)) return result;
    const PresetJson graph = graphJsonOrDefault(graphText);
    if (!graph.is_object()) return result;
    const UnitFactors factors = unitFactors(scale);
    const auto record = [&](const std::string& name, const std::string& unit) {
        const auto factor = factors.find(unit);
        // The first measuring use of a name wins. Uses without a factor are not recorded, so they
        // cannot claim a name ahead of a later length.
        if (factor == factors.end() || name.empty() || result.count(name)) return;
        result[name] = factor->second;
    };
    forEachGraphNode(
        graph,
        [&](const PresetJson& node) {
            // Runs before paramControls, so within one node an expression's unit takes precedence.
            forEachExpressionControl(node, record);
            const PresetJson* controls = jsonMember(node, "paramControls");
            if (!controls || !controls->is_object()) return;
            for (const auto& entry : controls->items()) {
                const std::string unit = paramUnit(node, entry.key(), 0);
                if (entry.value().is_string()) {
                    record(entry.value().get<std::string>(), unit);
                } else if (entry.value().is_array()) {
                    for (const PresetJson& item : entry.value())
                        if (item.is_string()) record(item.get<std::string>(), unit);
                }
            }
        },
        0);
    return result;
}

}  // namespace quorvane
