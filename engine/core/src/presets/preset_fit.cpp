/*
 * Rescales a preset's measured values from the size it was authored at to a requested one.
 * fitPresetObject takes "size" out of the preset, turns the two sizes into a ratio and hands the
 * resulting unit factors to the controls and then to the node params. The functions on JSON text
 * parse, fit and dump again. Where no usable ratio comes out, the values stay as they were.
 */
#include <quorvane/presets/preset_fit.h>

#include "presets/preset_json.h"

#include <quorvane/graph/graph_json.h>
#include <quorvane/platform/json_parse.h>
#include <quorvane/platform/ordered_json_index.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

namespace quorvane {
namespace {

// A ratio scales only when it is finite and positive and differs from 1 by
// at least a millionth.
std::optional<double> fitRatio(double target, double authored) {
    // Written as negated comparisons so that a NaN, for which every comparison is false, is
    // refused too.
    if (!(authored > 0.0) || !std::isfinite(target) || !(target > 0.0)) return std::nullopt;
    const double ratio = target / authored;
    // Two good sizes can still give a quotient that overflows to infinity or underflows to zero,
    // so the result is checked again.
    if (!std::isfinite(ratio) || !(ratio > 0.0) || std::fabs(ratio - 1.0) < 1e-6) return std::nullopt;
    return ratio;
}

// A control holds a number, a switch or three numbers: only numbers scale.
PresetJson scaleControl(const std::string& name, const PresetJson& value, const std::string& unit,
                        const UnitFactors& factors) {
    return value.is_number() || value.is_array() ? scaleParamValue(name, value, std::string(), unit, factors) : value;
}

// Each control the graph ties to a measuring param or Expression variable is
// scaled once, by the first such unit met in walk order.
void fitControls(PresetJson& preset, const UnitFactors& factors) {
    const PresetJson* held = jsonMember(preset, "controls");
    if (!held || !held->is_object()) return;
    // The walk below reads the preset while values change, so scaling works on a copy that is put
    // back after the walk.
    PresetJson controls = *held;
    // Found by key through an index: a graph may tie thousands of controls.
    platform::OrderedMembers<PresetJson> members(controls);
    std::set<std::string> fitted;
    const auto offer = [&](const std::string& key, const std::string& unit) {
        if (fitted.count(key)) return;
        PresetJson* value = members.find(key);
        if (!value || factors.find(unit) == factors.end()) return;
        *value = scaleControl(key, *value, unit, factors);
        // A key is marked only once it was scaled. A control tied first to an angle and then to a
        // length is passed over at the angle, which has no factor, and still scales by the length.
        fitted.insert(key);
    };
    // The cast picks the read-only overload; a non-const preset would choose the one that hands
    // out writable nodes.
    forEachGraphNode(
        static_cast<const PresetJson&>(preset),
        [&](const PresetJson& node) {
            forEachExpressionControl(node, [&](const std::string& control, const std::string& unit) {
                offer("ctl_" + control, unit);
            });
            const PresetJson* paramControls = jsonMember(node, "paramControls");
            if (!paramControls || !paramControls->is_object()) return;
            for (const auto& entry : paramControls->items())
                offer("ctl_" + paramControlName(entry.value()), paramUnit(node, entry.key(), 0));
        },
        0);
    preset["controls"] = std::move(controls);
}

}  // namespace

std::optional<float> pointBounds(const std::vector<Vec3f>& points) {
    if (points.empty()) return std::nullopt;
    Vec3f low = points.front();
    Vec3f high = points.front();
    for (const Vec3f& p : points) {
        low = Vec3f(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
        high = Vec3f(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    }
    const float side = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    // Negated so that a NaN side gives no bounds, just as a single point does.
    if (!(side > 0.0f)) return std::nullopt;
    return side;
}

PresetJson& fitPresetObject(PresetJson& preset, std::optional<double> size) {
    if (!preset.is_object()) return preset;
    const auto held = preset.find("size");
    if (held == preset.end()) return preset;
    // A "size" that is no number counts as 0, which fitRatio refuses.
    const double authored = held->is_number() ? held->get<double>() : 0.0;
    // Erasing ends the iterator, so the authored size is read before. "size" goes even when no
    // ratio follows.
    preset.erase(held);
    const std::optional<double> ratio = size ? fitRatio(*size, authored) : std::nullopt;
    if (!ratio) return preset;
    const UnitFactors factors = unitFactors(*ratio);
    fitControls(preset, factors);
    fitGraphParams(preset, factors, 0);
    return preset;
}

std::string fitPresetJson(const std::string& presetText, std::optional<double> size) {
    PresetJson preset = parsePresetJson(presetText);
    return fitPresetObject(preset, size).dump();
}

std::string defaultGraphJsonFor(std::optional<double> size) {
    PresetJson graph = platform::parseJsonC<PresetJson>(defaultGraphJson());
    // The default graph is given its authored size here only so that fitPresetObject has something
    // to measure from; the same call removes it again.
    graph["size"] = kDefaultsScalpSize;
    return fitPresetObject(graph, size).dump();
}

std::string fitNodeParamsJson(const std::string& type, const std::string& paramsText, std::optional<double> groomSize) {
    // Bad JSON comes back as a discarded value, which is no object, so it meets the same error as
    // an array or a number.
    PresetJson params = paramsText.empty() ? PresetJson::object() : parseJsonQuietly(paramsText);
    if (!params.is_object()) throw std::runtime_error("a node's params are a JSON object");
    const std::optional<double> ratio = groomSize ? fitRatio(*groomSize, kDefaultsScalpSize) : std::nullopt;
    if (!ratio) return params.dump();
    // The params are wrapped in a bare node because the fitting finds their specs through the
    // node's type.
    PresetJson node = {{"type", type}, {"params", std::move(params)}};
    fitDefaultParams(node, unitFactors(*ratio));
    return node["params"].dump();
}

}  // namespace quorvane
