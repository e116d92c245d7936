/*
 * Turns param values and whole param sets into 64-bit hashes by chaining each part onto the hash
 * so far, which makes the order of the parts matter. Bindings compare params through
 * hashParamValue, so a part left out here would make two different values look the same to them.
 */
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>

#include <string_view>

namespace quorvane {

uint64_t hashBytes(uint64_t seed, const void* data, std::size_t size) {
    return hashCombineBytes(seed, std::string_view(static_cast<const char*>(data), size));
}

uint64_t hashParamValue(uint64_t seed, const ParamValue& value) {
    // The kind goes in first, so the integer 1 and the double 1.0 start from different inputs.
    uint64_t h = hashCombine(seed, value.index());
    switch (paramKindOf(value)) {
        case ParamKind::Bool: {
            const unsigned char byte = std::get<bool>(value) ? 1 : 0;
            return hashBytes(h, &byte, 1);
        }
        case ParamKind::Int: {
            const int64_t v = std::get<int64_t>(value);
            return hashBytes(h, &v, sizeof v);
        }
        case ParamKind::Float: {
            const double v = std::get<double>(value);
            return hashBytes(h, &v, sizeof v);
        }
        case ParamKind::String:
            return hashCombineString(h, std::get<std::string>(value));
        case ParamKind::Vec3: {
            const Vec3f& v = std::get<Vec3f>(value);
            const float xyz[3] = {v.x, v.y, v.z};
            return hashBytes(h, xyz, sizeof xyz);
        }
        case ParamKind::Ramp: {
            const Ramp& ramp = std::get<Ramp>(value);
            // Key count and straight flag share one number: three keys give 7 when straight and 6
            // when not.
            h = hashCombine(h, ramp.keys.size() * 2 + (ramp.straight ? 1 : 0));
            for (const auto& key : ramp.keys) {
                const float pair[2] = {key.first, key.second};
                h = hashBytes(h, pair, sizeof pair);
            }
            return h;
        }
        case ParamKind::Map: {
            const MapRef& map = std::get<MapRef>(value);
            h = hashCombine(h, static_cast<uint64_t>(map.source));
            h = hashCombineString(h, map.name);
            h = hashCombine(h, static_cast<uint64_t>(map.component));
            h = hashBytes(h, &map.min, 4);
            h = hashBytes(h, &map.max, 4);
            // The count goes in ahead of the list, which marks where the variables end.
            h = hashCombine(h, map.variables.size());
            for (const ExpressionVariable& variable : map.variables) {
                h = hashCombineString(h, variable.name);
                h = hashCombine(h, floatBits(variable.value));
            }
            return h;
        }
    }
    return h;
}

uint64_t hashParamSet(const ParamSet& set) {
    uint64_t h = hash64(set.values().size());
    // Each name is chained in before its value, so swapping the values of two params changes the
    // input to the hash.
    for (const auto& entry : set.values()) h = hashParamValue(hashCombineString(h, entry.first), entry.second);
    return h;
}

}  // namespace quorvane
