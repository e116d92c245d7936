#pragma once

// Hand-made cards for the tests: straight strips up +y, across +x, facing +z.

#include <quorvane/cards/card_mesh.h>

namespace quorvane::testing {

inline CardMesh::Card straightCard(const Vec3f& root, float length, float width, int32_t stations,
                                   int32_t across = 1, std::size_t pathPoints = 33) {
    CardMesh::Card card;
    card.stations = stations;
    card.across = across;
    for (std::size_t i = 0; i < pathPoints; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(pathPoints - 1);
        card.path.push_back(root + Vec3f(0.0f, length * t, 0.0f));
        card.pathSide.push_back(Vec3f(1, 0, 0));
        card.pathNormal.push_back(Vec3f(0, 0, 1));
        card.pathWidth.push_back(width);
    }
    card.maxWidth = width;
    card.resample();
    return card;
}

}  // namespace quorvane::testing
