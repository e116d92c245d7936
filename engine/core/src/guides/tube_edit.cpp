/*
 * Edits tube profiles, from JSON text or by direct calls. applyTubeEdit parses the text, checks
 * each field it knows and changes a copy of the base profile, handing resampling and smoothing to
 * the functions below it. Those read the section lists as curves from root to tip and rebuild them
 * at evenly spaced places. blendTubeProfiles mixes several profiles in the same way and shortens
 * the lists where one or two sections say the same. Bad input ends in std::invalid_argument, with
 * the base profile untouched.
 */
#include <quorvane/guides/tube_edit.h>

#include <quorvane/platform/json.h>

#include "foundation/float_range.h"
#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace quorvane {
namespace {

using nlohmann::json;

std::invalid_argument tubeError(const std::string& key, const char* what) {
    return std::invalid_argument("tube " + key + ": " + what);
}

// A single number becomes a list of one section, which reads as the same value along the whole
// tube. An empty list is refused.
std::vector<float> readTubeList(const json& value, const std::string& key) {
    std::vector<double> numbers;
    if (value.is_number()) {
        numbers.push_back(value.get<double>());
    } else if (value.is_array()) {
        for (const json& element : value) {
            if (!element.is_number()) throw tubeError(key, "numbers only");
            numbers.push_back(element.get<double>());
        }
    } else {
        throw tubeError(key, "a number or a list of numbers");
    }
    if (numbers.empty()) throw tubeError(key, "an empty list");
    std::vector<float> list;
    list.reserve(numbers.size());
    for (double x : numbers) {
        // Checked before the conversion: a double beyond float's range has no float value.
        const std::optional<float> f = detail::floatInRange(x);
        if (!f) throw tubeError(key, "not a number");
        list.push_back(*f);
    }
    return list;
}

// Ties a channel's mask bit to its list in the profile and to the value an empty list reads as, so
// resampling and smoothing can treat width, aspect and twist in one loop.
struct ChannelRef {
    int bit;
    std::vector<float> TubeProfile::*list;
    float fallback;
};

const ChannelRef kChannels[] = {
    {kTubeWidth, &TubeProfile::width, 0.1f},
    {kTubeAspect, &TubeProfile::aspect, 1.0f},
    {kTubeTwist, &TubeProfile::twist, 0.0f},
};

// Built-in names are looked up first, so a library shape with the same name is not reached. Each
// branch sets both fields: a built-in shape drops the custom one, and a custom shape resets the
// built-in index to Round. Without this, a stale customShape would go on overriding the new
// choice, as tubeOutline prefers it.
void applyShape(TubeProfile& profile, const json& value, const TubeShapeLibrary* library) {
    const std::string name = value.is_string() ? value.get<std::string>() : std::string();
    if (const auto index = builtinTubeShapeIndex(name)) {
        profile.shape = static_cast<TubeShape>(*index);
        profile.customShape.reset();
        return;
    }
    if (library) {
        const auto found = library->find(name);
        if (found != library->end()) {
            profile.shape = TubeShape::Round;
            profile.customShape = found->second;
            return;
        }
    }
    std::string message = "tube shape '" + name + "': one of round, ribbon, teardrop, blade";
    if (library) {
        for (const auto& entry : *library) message += ", " + entry.first;
    }
    throw std::invalid_argument(message);
}

// Takes one name, not a list; "all" is the way to select more than one channel.
int smoothMask(const json& value) {
    const std::string name = value.is_string() ? value.get<std::string>() : std::string();
    if (name == "width") return kTubeWidth;
    if (name == "aspect") return kTubeAspect;
    if (name == "twist") return kTubeTwist;
    if (name == "all") return kTubeAllChannels;
    throw std::invalid_argument("tube smooth: width, aspect, twist or all");
}

// A JSON integer within [low, high], or nothing.
bool integerWithin(const json& value, int64_t low, int64_t high) {
    // Unsigned values are compared as unsigned, because one above the int64_t maximum could turn
    // negative if read as signed and pass a low bound. high must not be negative. A number written
    // with a fraction, such as 2.0, is not an integer here and is refused.
    if (value.is_number_unsigned())
        return value.get<uint64_t>() >= static_cast<uint64_t>(std::max<int64_t>(low, 0)) &&
               value.get<uint64_t>() <= static_cast<uint64_t>(high);
    if (!value.is_number_integer()) return false;
    const int64_t n = value.get<int64_t>();
    return n >= low && n <= high;
}

// False for a NaN value, so the blend below never shortens a list that holds one.
bool within(float value, float lo, float hi) { return value >= lo && value <= hi; }

}  // namespace

// Fields apply in the fixed order of the code, whatever their order in the text: shape, lists,
// scaleWidth, samples, smooth. For example, a width of 0.2 with a scaleWidth of 3 gives 0.6 before
// any resampling. Unknown keys are ignored, and "passes" is read only when "smooth" is present.
TubeProfile applyTubeEdit(const TubeProfile& base, std::string_view text, float widthScale, int sampleHint,
                          const TubeShapeLibrary* library) {
    json edit;
    // Must come before the parse, so that text nested too deeply is turned away without being
    // parsed.
    if (!detail::jsonNestsWithin(text))
        throw std::invalid_argument("tube: the text nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                                    " levels");
    try {
        edit = quorvane::platform::parseJsonC<json>(text);
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("tube: ") + e.what());
    }
    if (!edit.is_object()) throw std::invalid_argument("tube: a JSON object");

    TubeProfile profile = base;
    if (const auto it = edit.find("shape"); it != edit.end()) applyShape(profile, *it, library);
    if (const auto it = edit.find("width"); it != edit.end()) {
        std::vector<float> widths = readTubeList(*it, "width");
        // Widths in the text include widthScale and stored ones do not: 0.6 at a scale of 2 is
        // stored as 0.3. A scale that is not above 0 counts as 1. tubeProfileToJson multiplies by
        // the scale on the way out.
        const float divisor = widthScale > 0.0f ? widthScale : 1.0f;
        for (float& w : widths) {
            if (w < 0.0f) throw std::invalid_argument("tube width: 0 or more");
            w /= divisor;
        }
        profile.width = std::move(widths);
    }
    if (const auto it = edit.find("aspect"); it != edit.end()) {
        std::vector<float> aspects = readTubeList(*it, "aspect");
        for (float a : aspects) {
            if (!(a > 0.0f)) throw std::invalid_argument("tube aspect: above 0");
        }
        profile.aspect = std::move(aspects);
    }
    if (const auto it = edit.find("twist"); it != edit.end()) profile.twist = readTubeList(*it, "twist");
    if (const auto it = edit.find("scaleWidth"); it != edit.end()) {
        if (!it->is_number() || !(it->get<double>() >= 0.0))
            throw std::invalid_argument("tube scaleWidth: a number, 0 or more");
        // Checked before the conversion, as for the lists.
        const std::optional<float> f = detail::floatInRange(it->get<double>());
        if (!f) throw tubeError("scaleWidth", "not a number");
        profile.scaleWidth(*f);
    }
    if (const auto it = edit.find("samples"); it != edit.end()) {
        if (!integerWithin(*it, 2, 1024)) throw std::invalid_argument("tube samples: 2 to 1024");
        const int n = it->get<int>();
        // All three channels end up with n sections, including one whose list was empty, which is
        // filled with its fallback.
        for (const ChannelRef& channel : kChannels)
            profile.*channel.list = resampleSections(profile.*channel.list, n, channel.fallback);
    }
    if (const auto it = edit.find("smooth"); it != edit.end()) {
        const int mask = smoothMask(*it);
        int passes = 3;
        if (const auto p = edit.find("passes"); p != edit.end()) {
            if (!integerWithin(*p, 1, 100)) throw std::invalid_argument("tube passes: 1 to 100");
            passes = p->get<int>();
        }
        int n = std::max(sampleHint, 2);
        // Smoothing resamples to n, so n is raised to the longest list and no channel loses
        // sections. With a hint of 8 and lists of 1, 12 and 2 sections, n is 12.
        for (const ChannelRef& channel : kChannels) n = std::max(n, static_cast<int>((profile.*channel.list).size()));
        profile = smoothTubeProfile(profile, mask, n, passes, 0.5f, nullptr);
    }
    return profile;
}

// Places run evenly from 0 to 1 with both ends included: {0, 1} resampled to 3 gives {0, 0.5, 1}.
// A single section reads the root, which also avoids dividing by n - 1 = 0. A count of 0 or less
// gives an empty list.
std::vector<float> resampleSections(const std::vector<float>& list, int n, float fallback) {
    std::vector<float> values;
    if (n <= 0) return values;
    if (n == 1) return {sampleSections(list, 0.0f, fallback)};
    values.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        values.push_back(sampleSections(list, static_cast<float>(i) / static_cast<float>(n - 1), fallback));
    return values;
}

// Channels outside the mask keep their lists unchanged. Selected ones come out with n sections
// even when passes is 0. The weights scale the strength per section and are used only if their
// count equals n; otherwise the strength is the same throughout.
TubeProfile smoothTubeProfile(const TubeProfile& base, int mask, int samples, int passes, float strength,
                              const std::vector<float>* weights) {
    TubeProfile profile = base;
    const float s = std::clamp(strength, 0.0f, 1.0f);
    const int n = std::max(samples, 2);
    const bool useWeights = weights && weights->size() == static_cast<size_t>(n);
    for (const ChannelRef& channel : kChannels) {
        if (!(mask & channel.bit)) continue;
        std::vector<float> v = resampleSections(profile.*channel.list, n, channel.fallback);
        for (int pass = 0; pass < passes; ++pass) {
            // Each pass reads v and writes w, so a section is never averaged with a neighbour
            // already smoothed in that pass. The first and last sections stay fixed. At strength
            // 0.5, {0, 1, 0} becomes {0, 0.5, 0} after one pass.
            std::vector<float> w = v;
            for (int i = 1; i + 1 < n; ++i) {
                const float k = useWeights ? std::clamp((*weights)[static_cast<size_t>(i)], 0.0f, 1.0f) : 1.0f;
                w[i] = v[i] + s * k * ((v[i - 1] + v[i + 1]) / 2.0f - v[i]);
            }
            v = std::move(w);
        }
        profile.*channel.list = std::move(v);
    }
    return profile;
}

// Shapes cannot be mixed, so the first profile supplies the shape whatever its weight. Missing and
// negative weights count as 0, and if nothing is left above 0 the first profile's sections are
// used alone. No profiles give a default profile.
TubeProfile blendTubeProfiles(const std::vector<TubeProfile>& profiles, const std::vector<float>& weights,
                              int samples) {
    TubeProfile result;
    if (profiles.empty()) return result;
    result.shape = profiles[0].shape;
    result.customShape = profiles[0].customShape;
    const int n = std::max(samples, 2);
    auto weightOf = [&](size_t j) { return j < weights.size() ? std::max(weights[j], 0.0f) : 0.0f; };
    float total = 0.0f;
    for (size_t j = 0; j < profiles.size(); ++j) total += weightOf(j);

    using Reader = float (TubeProfile::*)(float) const;
    const Reader readers[3] = {&TubeProfile::widthAt, &TubeProfile::aspectAt, &TubeProfile::twistAt};
    std::vector<float>* lists[3] = {&result.width, &result.aspect, &result.twist};
    for (int c = 0; c < 3; ++c) {
        std::vector<float> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(n - 1);
            if (total > 0.0f) {
                float sum = 0.0f;
                // Dividing by the total makes the weights sum to 1: weights 1 and 3 on widths 0.1
                // and 0.5 give 0.025 + 0.375 = 0.4.
                for (size_t j = 0; j < profiles.size(); ++j)
                    sum += (weightOf(j) / total) * (profiles[j].*readers[c])(t);
                v[i] = sum;
            } else {
                v[i] = (profiles[0].*readers[c])(t);
            }
        }
        // The tolerance follows the larger end value: ends of 0.2 and 0.1 allow 2e-6. The floor
        // keeps it above zero when both ends are 0.
        const float e = 1e-5f * std::max({std::fabs(v.front()), std::fabs(v.back()), 1e-6f});
        bool constant = true;
        bool linear = true;
        for (int i = 0; i < n; ++i) {
            const float f = static_cast<float>(i) / static_cast<float>(n - 1);
            constant = constant && within(v[i], v[0] - e, v[0] + e);
            const float line = (1.0f - f) * v.front() + f * v.back();
            linear = linear && within(v[i], line - e, line + e);
        }
        // Sampling interpolates linearly, so one section can replace a constant list and two a
        // straight one, within the tolerance. The constant case is tested first because such a
        // list also passes as linear.
        if (constant)
            v = {v.front()};
        else if (linear)
            v = {v.front(), v.back()};
        *lists[c] = std::move(v);
    }
    return result;
}

}  // namespace quorvane
