#pragma once

// Hair cards for feathers: one card along each vaned feather's shaft
// spanning both vanes, crossed cards around each down feather's shaft.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_settings.h>
#include <quorvane/cards/feather_shape.h>

#include <cstdint>
#include <vector>

namespace quorvane {

class ScalpMesh;
class StrandSet;

struct FeatherCardProfile {
    float offset = 0.0f;        // spine to the card's centre line, along +side
    std::vector<float> widths;  // full width per station (33)
    float widest = 0.0f;

    FeatherCardProfile scaled(float factor, bool mirrored) const;
};

FeatherCardProfile featherCardProfile(const FeatherShape& shape, const CardSettings& settings);

// One card along the feather's spine, turned by angle (radians) about it.
CardMesh::Card buildFeatherCard(const FeatherShape& shape, const std::vector<uint64_t>& strands,
                                const FeatherCardProfile& profile, float angle, bool spine,
                                const CardSettings& settings, const ScalpMesh* scalp);

// The feathers of the "featherId" channel, each (id, root) one feather;
// marks their strands in the mask (sized to the strand count by the caller).
std::vector<FeatherGroup> groupFeathers(const StrandSet& strands, std::vector<uint8_t>& mask);

std::vector<float> featherVariationFeatures(const FeatherShape& shape, bool mirrored, const Vec3f& meanColor);

// The cards of every feather long enough and within the budget, sharing
// textures by variations; marks the feathers' strands in the mask.
std::vector<CardMesh::Card> buildFeatherCards(const StrandSet& strands, const ScalpMesh* scalp,
                                              const CardSettings& settings, std::vector<uint8_t>& mask);

}  // namespace quorvane
