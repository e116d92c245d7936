#pragma once

#include <quorvane/game_export/gltf_cards.h>

namespace quorvane::gltf {

// A scene vector in glTF's axes (Y up); positions are then scaled.
inline Vec3f toGltfAxes(const Vec3f& v, const GltfExportSettings& settings) {
    return settings.zUp ? Vec3f(v.x, v.z, -v.y) : v;
}

inline Vec3f toGltfPosition(const Vec3f& p, const GltfExportSettings& settings) {
    return toGltfAxes(p, settings) * settings.scale;
}

}  // namespace quorvane::gltf
