#pragma once

// Hand-made cards for the tests: straight strips up +y, across +x, facing +z.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>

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

// Twelve strands on three cards of one Cards node, a bake with an atlas;
// `lean` tips them along +x, so two versions bake to other texels.
inline std::shared_ptr<const StrandSet> cardedStrands(float lean = 0.0f) {
    auto strands = std::make_shared<StrandSet>();
    auto mesh = std::make_shared<CardMesh>();
    mesh->nodes = {"Cards"};
    for (int c = 0; c < 3; ++c) {
        const float x = static_cast<float>(c);
        CardMesh::Card card = straightCard(Vec3f(x, 0, 0), 1.0f, 0.2f, 5);
        for (int s = 0; s < 4; ++s) {
            const float dx = 0.04f * static_cast<float>(s) - 0.06f;
            card.strands.push_back(strands->addStrand(strands->strandCount() + 1,
                                                      {Vec3f(x + dx, 0, 0), Vec3f(x + dx + lean, 0.5f, 0.01f),
                                                       Vec3f(x + dx + 2 * lean, 1, 0)}));
        }
        mesh->cards.push_back(std::move(card));
    }
    strands->addCardLayer(mesh);
    return strands;
}

}  // namespace quorvane::testing
