/*
 * Works out how strongly a corrective layer acts at a given time, and reads and writes the layers
 * as JSON. fromJson checks the nesting, parses, and builds each layer through layerFromJson;
 * toJson writes the same keys and refuses numbers that are not finite. weightAt follows the weight
 * curve if there is one and otherwise fades around the layer's time. applyCorrectiveWeights
 * replaces both with a constant weight for layers that have a slot.
 */
#include <quorvane/guides/correctives.h>

#include <quorvane/platform/json.h>

#include <quorvane/foundation/white_space.h>

#include "foundation/text/json_nesting.h"
#include "foundation/text/json_float.h"
#include "foundation/text/json_integer.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

// JSON has no infinity or NaN, and the library would write null in their place, so they are
// stopped before the dump.
void requireFinite(const CorrectiveLayer& layer, const char* key, double value) {
    if (!std::isfinite(value))
        throw std::invalid_argument("correctives: layer '" + layer.name + "' has a value in '" + key +
                                    "' that is not a finite number");
}

// Numbers beyond float's range are refused in the writer's words (fromJson
// adds "correctives: "): read, they would be infinities the writer then
// refuses to save.
float layerFloat(const CorrectiveLayer& layer, const json& value, const char* key) {
    const std::optional<float> x = detail::jsonFloat(value);
    if (!x)
        throw std::invalid_argument("layer '" + layer.name + "' has a value in '" + key +
                                    "' that is not a finite number");
    return *x;
}

CorrectiveLayer layerFromJson(const json& e) {
    CorrectiveLayer layer;
    // The name is the one required key, and it is read first because the error messages of the
    // later reads quote it.
    layer.name = e.at("name").get<std::string>();
    layer.time = e.value("time", 0.0);
    layer.fadeIn = e.value("fadeIn", 0.5);
    layer.fadeOut = e.value("fadeOut", 0.5);
    layer.holdBefore = e.value("holdBefore", false);
    layer.holdAfter = e.value("holdAfter", false);
    if (const auto weight = e.find("weight"); weight != e.end()) layer.weight = layerFloat(layer, *weight, "weight");
    layer.enabled = e.value("enabled", true);
    if (const auto slot = e.find("slot"); slot != e.end()) layer.slot = detail::jsonInteger<int32_t>(*slot, "slot");
    const json curve = e.value("weightCurve", json::array());
    for (const json& key : curve)
        layer.weightCurve.emplace_back(key.at(0).get<double>(), layerFloat(layer, key.at(1), "weightCurve"));
    // weightAt needs the keys in time order. Keys at the same time are ordered by weight.
    std::sort(layer.weightCurve.begin(), layer.weightCurve.end());
    const json offsets = e.value("offsets", json::object());
    for (auto it = offsets.begin(); it != offsets.end(); ++it) {
        const uint64_t id = detail::guideIdFromKey(it.key());
        const json& flat = it.value();
        std::vector<Vec3f> points;
        // Three numbers make a point and a remainder is dropped: 7 numbers give 2 points. Adding 3
        // to i, rather than subtracting from the size, avoids unsigned wrap-around on short lists.
        for (std::size_t i = 0; i + 3 <= flat.size(); i += 3)
            points.emplace_back(layerFloat(layer, flat[i], "offsets"), layerFloat(layer, flat[i + 1], "offsets"),
                                layerFloat(layer, flat[i + 2], "offsets"));
        layer.offsets[id] = std::move(points);
    }
    return layer;
}

}  // namespace

// A disabled layer weighs 0 whatever else is set. A curve with keys overrides weight, time, fades
// and holds, and its end values carry on outside it.
float CorrectiveLayer::weightAt(double x) const {
    if (!enabled) return 0.0f;
    if (!weightCurve.empty()) {
        // Written so that a NaN time, asked for or among the keys, never
        // reads outside the curve.
        if (!(x > weightCurve.front().first)) return weightCurve.front().second;
        if (x >= weightCurve.back().first) return weightCurve.back().second;
        // Finds the first key strictly later than x, so of several keys at exactly x the last one
        // starts the segment. Keys (0, 0) and (10, 1) give 0.25 at x = 2.5.
        auto next = std::find_if(weightCurve.begin(), weightCurve.end(),
                                 [x](const std::pair<double, float>& k) { return k.first > x; });
        if (next == weightCurve.end()) return weightCurve.back().second;
        if (next == weightCurve.begin()) return weightCurve.front().second;
        const auto& [t1, w1] = *next;
        const auto& [t0, w0] = *(next - 1);
        const double span = t1 - t0;
        // A span that is NaN also fails this test, which leads to the later key's weight.
        const float f = span > 0.0 ? static_cast<float>((x - t0) / span) : 1.0f;
        return w0 + (w1 - w0) * f;
    }
    double d = 0.0;
    double fade = 0.0;
    // A hold flag keeps the full weight on its side of the layer's time, so the fade length there
    // is not used.
    if (x < time && !holdBefore) {
        d = time - x;
        fade = fadeIn;
    } else if (x > time && !holdAfter) {
        d = x - time;
        fade = fadeOut;
    } else {
        return weight;
    }
    if (fade > 0.0) {
        float u = static_cast<float>(1.0 - d / fade);
        u = std::min(1.0f, std::max(0.0f, u));
        // Eases smoothly from the full weight at the layer's time to 0 at the fade's end. With a
        // fade of 0.5 and d = 0.25, u is 0.5 and half the weight remains; at d = 0.125 it is about
        // 0.84.
        return weight * u * u * (3.0f - 2.0f * u);
    }
    // Without a fade the layer acts only at its own time, with a small tolerance for rounding.
    return d < 1e-6 ? weight : 0.0f;
}

// Returns the first layer of that name, or null. The pointer goes into the layers vector, so
// adding or removing layers can invalidate it.
CorrectiveLayer* Correctives::layer(const std::string& name) {
    for (CorrectiveLayer& l : layers) {
        if (l.name == name) return &l;
    }
    return nullptr;
}

const CorrectiveLayer* Correctives::layer(const std::string& name) const {
    for (const CorrectiveLayer& l : layers) {
        if (l.name == name) return &l;
    }
    return nullptr;
}

// Layers without offsets do not count, so this can be true while layers exist.
bool Correctives::empty() const {
    return std::all_of(layers.begin(), layers.end(), [](const CorrectiveLayer& l) { return l.offsets.empty(); });
}

Correctives Correctives::fromJson(const std::string& text) {
    Correctives out;
    // Blank text is valid input and means no layers.
    if (isBlankText(text)) return out;
    // Copying and walking a parsed value recurses: a hostile depth is refused
    // before the parser builds it.
    if (!detail::jsonNestsWithin(text))
        throw std::invalid_argument("correctives: the text nests deeper than " +
                                    std::to_string(detail::kJsonNestingLimit) + " levels");
    // Errors from the parser and from layerFromJson leave as one exception type with a common
    // prefix. The layers read before a failure are dropped with out.
    try {
        const json document = quorvane::platform::parseJsonC<json>(text);
        const json list = document.value("layers", json::array());
        for (const json& e : list) out.layers.push_back(layerFromJson(e));
    } catch (const std::exception& error) {
        throw std::invalid_argument(std::string("correctives: ") + error.what());
    }
    return out;
}

std::string Correctives::toJson() const {
    json list = json::array();
    for (const CorrectiveLayer& l : layers) {
        requireFinite(l, "time", l.time);
        requireFinite(l, "fadeIn", l.fadeIn);
        requireFinite(l, "fadeOut", l.fadeOut);
        requireFinite(l, "weight", l.weight);
        json o = json::object();
        o["enabled"] = l.enabled;
        o["fadeIn"] = l.fadeIn;
        o["fadeOut"] = l.fadeOut;
        o["holdAfter"] = l.holdAfter;
        o["holdBefore"] = l.holdBefore;
        o["name"] = l.name;
        json offsets = json::object();
        for (const auto& [id, points] : l.offsets) {
            json flat = json::array();
            for (const Vec3f& p : points) {
                requireFinite(l, "offsets", p.x);
                requireFinite(l, "offsets", p.y);
                requireFinite(l, "offsets", p.z);
                // Widening a float to double is exact, so the value read back narrows to the same
                // float.
                flat.push_back(static_cast<double>(p.x));
                flat.push_back(static_cast<double>(p.y));
                flat.push_back(static_cast<double>(p.z));
            }
            // JSON object keys must be strings, so the id is written in decimal and layerFromJson
            // turns it back into a number.
            offsets[std::to_string(id)] = std::move(flat);
        }
        o["offsets"] = std::move(offsets);
        o["time"] = l.time;
        o["weight"] = static_cast<double>(l.weight);
        // A negative slot means the layer has none, and the key is left out.
        if (l.slot >= 0) o["slot"] = l.slot;
        // An absent curve reads back as an empty one, so nothing is lost by omitting it.
        if (!l.weightCurve.empty()) {
            json curve = json::array();
            for (const auto& [t, w] : l.weightCurve) {
                requireFinite(l, "weightCurve", t);
                requireFinite(l, "weightCurve", w);
                curve.push_back(json::array({t, static_cast<double>(w)}));
            }
            o["weightCurve"] = std::move(curve);
        }
        list.push_back(std::move(o));
    }
    json document = json::object();
    document["layers"] = std::move(list);
    return document.dump();
}

// Layers without a slot keep their own timing. The callback is asked once for each of the others.
void applyCorrectiveWeights(std::vector<CorrectiveLayer>& layers, const std::function<float(int32_t)>& weight) {
    for (CorrectiveLayer& layer : layers) {
        if (layer.slot < 0) continue;
        layer.weight = weight(layer.slot);
        // The curve must go and both holds must be set, or weightAt would still prefer the curve
        // or fade the given weight away from the layer's time. A disabled layer stays at 0 all the
        // same.
        layer.weightCurve.clear();
        layer.holdBefore = layer.holdAfter = true;
    }
}

}  // namespace quorvane
