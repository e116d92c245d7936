/*
 * Turns strands tagged as feathers into cards. Strands are grouped into feathers and each is
 * analysed into a shape; short feathers and those over the card budget are dropped, and similar
 * ones are clustered to share a texture. Vaned feathers get one card, down feathers several
 * crossed ones. The per-feather arrays are indexed by group, while cards are emitted in the order
 * of the selected list, and the card indices worked out beforehand depend on that order.
 */
#include <quorvane/cards/feather_cards.h>

#include <quorvane/cards/card_colors.h>
#include <quorvane/cards/card_signatures.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

namespace quorvane {
namespace {

constexpr std::size_t kStations = FeatherShape::kStations;

Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

// Starts from the first value rather than 0, so a list of negative widths gives its true largest.
// An empty list gives 0.
float largestOf(const std::vector<float>& values) {
    float best = 0.0f;
    bool any = false;
    for (float v : values) {
        if (!any || v > best) best = v;
        any = true;
    }
    return best;
}

float entryOr(const std::vector<float>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; }

// Bits of a root coordinate with -0 as +0, so equal values make one key.
uint32_t keyBits(float x) { return floatBits(x == 0.0f ? 0.0f : x); }

}  // namespace

// Fits an owner's profile to another feather of the same cluster. Mirroring flips only the offset,
// as the widths are symmetric about the card's centre.
FeatherCardProfile FeatherCardProfile::scaled(float factor, bool mirrored) const {
    FeatherCardProfile out = *this;
    out.offset = offset * factor * (mirrored ? -1.0f : 1.0f);
    for (float& w : out.widths) w *= factor;
    out.widest = widest * factor;
    return out;
}

// The offset moves the card from the spine to the middle of the vanes. With vanes 0.3 and 0.1 wide
// it is 0.1, and the half width needed is 0.2 instead of 0.3. Down feathers stay centred, since
// their cards are turned about the spine.
FeatherCardProfile featherCardProfile(const FeatherShape& shape, const CardSettings& settings) {
    FeatherCardProfile p;
    p.offset = shape.down ? 0.0f : (largestOf(shape.plusWidth) - largestOf(shape.minusWidth)) * 0.5f;
    // Capped at 0.45, so the divisor 1 - 2m below is at least 0.1.
    const float m = std::min(std::max(settings.margin, 0.0f), 0.45f);
    p.widths.resize(kStations);
    for (std::size_t i = 0; i < kStations; ++i) {
        const float reach = std::max(p.offset + entryOr(shape.minusWidth, i), entryOr(shape.plusWidth, i) - p.offset);
        // Adds a barb's width on each side and then the margin: with m = 0.1 the card is 1 / 0.8 =
        // 1.25 times as wide as its content.
        p.widths[i] = std::max((reach + shape.barbWidth) * 2.0f / (1.0f - 2.0f * m), settings.minWidth);
    }
    p.widest = largestOf(p.widths);
    return p;
}

// Lays the card along the feather's spine, turned by angle about it, lifts it clear of the scalp
// when there is one, and only then samples the stations.
CardMesh::Card buildFeatherCard(const FeatherShape& shape, const std::vector<uint64_t>& strands,
                                const FeatherCardProfile& profile, float angle, bool spine,
                                const CardSettings& settings, const ScalpMesh* scalp) {
    CardMesh::Card card;
    card.strands = strands;
    // Segments are held to 1 to 256, so a card has 2 to 257 stations.
    card.stations = std::min(std::max(settings.featherSegments, 1), 256) + 1;
    if (spine) {
        card.spine = true;
        card.across = 2;
        // The path is shifted from the spine by the offset, so seen from the card's centre the
        // spine lies the same distance the other way.
        card.spineOffset = -profile.offset;
        card.pathFoldRight = shape.plusFold;
        card.pathFoldLeft = shape.minusFold;
    }
    // A shape short of stations (not valid) gives what it has.
    const std::size_t n = std::min({shape.spine.size(), shape.side.size(), shape.normal.size(), kStations});
    const float c = std::cos(angle), s = std::sin(angle);
    for (std::size_t i = 0; i < n; ++i) {
        // Rotates side and normal together, so they stay perpendicular. Angle 0 keeps the shape's
        // frame; a quarter turn makes the side the negated normal.
        const Vec3f side = shape.side[i] * c - shape.normal[i] * s;
        card.pathSide.push_back(side);
        card.pathNormal.push_back(shape.side[i] * s + shape.normal[i] * c);
        card.path.push_back(shape.spine[i] + side * profile.offset);
        card.pathWidth.push_back(entryOr(profile.widths, i));
    }
    card.maxWidth = profile.widest;
    // A scalp without triangles is treated as none, for the lift as well as for the root.
    if (scalp && scalp->triangles.empty()) scalp = nullptr;
    if (scalp && n >= 2) {
        // One hundredth of the path's length: a path 2 long must clear the scalp by 0.02, and the
        // surface is looked up with 0.08. The floor keeps the value above 0.
        const float clearance = 0.01f * std::max(polylineLength(card.path.data(), n), 1e-6f);
        std::vector<float> lift(n, 0.0f);
        // Stations without a hit keep +y, which matters when smoothing gives them a share of a
        // neighbour's lift.
        std::vector<Vec3f> up(n, Vec3f(0.0f, 1.0f, 0.0f));
        for (std::size_t i = 0; i < n; ++i) {
            float distance = 0.0f;
            const SurfacePoint hit = scalp->closestPoint(card.path[i], 4.0f * clearance, &distance);
            if (hit.root.face < 0) continue;
            up[i] = unitOrZero(hit.normal);
            // The height is signed along the surface normal, so a point under the scalp gets more
            // than the clearance: h = -0.01 with a clearance of 0.02 lifts by 0.03.
            const float h = dot(card.path[i] - hit.position, up[i]);
            if (h < clearance) lift[i] = clearance - h;
        }
        // Spreads a lift to neighbouring stations so the card bends instead of kinking. A lone
        // lift of 1 becomes 0.25, 0.5, 0.25 and then 0.0625, 0.25, 0.375, 0.25, 0.0625. The first
        // and last stations keep their own lift.
        for (int pass = 0; pass < 2; ++pass) {
            const std::vector<float> prev = lift;
            for (std::size_t i = 1; i + 1 < n; ++i)
                lift[i] = 0.25f * prev[i - 1] + 0.5f * prev[i] + 0.25f * prev[i + 1];
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (lift[i] > 0.0f) card.path[i] += up[i] * lift[i];
        }
    }
    // Must follow the lift, as the stations are sampled from the path.
    card.resample();
    if (scalp) {
        card.conformRootToScalp(*scalp, shape.root, shape.barbWidth,
                                std::min(std::max(settings.featherFlatten, 0.0f), 1.0f));
    }
    return card;
}

// A feather is a rounded id together with its root, so one id used at two roots gives two groups.
// Groups come in order of first appearance, and the strands taken are marked in mask so the caller
// can tell them from hair. Without a featherId channel the mask is untouched.
std::vector<FeatherGroup> groupFeathers(const StrandSet& strands, std::vector<uint8_t>& mask) {
    std::vector<FeatherGroup> groups;
    const std::vector<float>* featherId = strands.strandChannel("featherId");
    if (!featherId) return groups;
    const std::vector<float>* isShaft = strands.strandChannel("isShaft");
    const std::vector<StrandRoot>& roots = strands.roots();
    std::map<std::tuple<int64_t, int32_t, uint32_t, uint32_t>, std::size_t> byKey;
    const std::size_t n = std::min(strands.strandCount(), featherId->size());
    for (std::size_t i = 0; i < n; ++i) {
        const float rounded = std::round((*featherId)[i]);
        // NaN and ids past 64 bits are hair.
        if (!(rounded >= 0.0f && rounded < 9.2e18f)) continue;
        if (i < mask.size()) mask[i] = 1;
        const StrandRoot root = i < roots.size() ? roots[i] : StrandRoot();
        const bool onFace = root.face >= 0;
        // Strands with no face all use 0 for u and v, so they group by id and face alone.
        const auto key = std::make_tuple(static_cast<int64_t>(rounded), root.face, keyBits(onFace ? root.u : 0.0f),
                                         keyBits(onFace ? root.v : 0.0f));
        const auto [it, added] = byKey.emplace(key, groups.size());
        if (added) groups.push_back(FeatherGroup{});
        FeatherGroup& group = groups[it->second];
        group.strands.push_back(i);
        // The first usable strand flagged as shaft wins. One with a single point or no length is
        // passed over, which lets a later one take its place.
        if (isShaft && i < isShaft->size() && (*isShaft)[i] > 0.5f && group.shaft < 0) {
            const std::size_t points = strands.strandBegin(i + 1) - strands.strandBegin(i);
            if (points >= 2 && polylineLength(strands.strandPoints(i), points) > 0.0f) {
                group.shaft = static_cast<int64_t>(i);
            }
        }
    }
    return groups;
}

// Gives 23 values for a vaned feather and 15 for a down one, whose two sides are not told apart.
// The lengths differ, so the two kinds have to be clustered separately. A mirrored feather is
// described as its mirror image: sides swapped, asymmetry negated.
std::vector<float> featherVariationFeatures(const FeatherShape& shape, bool mirrored, const Vec3f& meanColor) {
    std::vector<float> out;
    out.push_back(static_cast<float>(2.0 * std::log(std::max(static_cast<double>(shape.length), 1e-6))));
    const float length = shape.length;
    for (int s = 0; s < 8; ++s) {
        // Eight samples spread over the stations: 0, 5, 9, 14, 18, 23, 27 and 32.
        const std::size_t j = static_cast<std::size_t>(std::round(static_cast<double>(s) * 32.0 / 7.0));
        // Widths are relative to the length, so size enters through the first value only.
        const float a = entryOr(shape.plusWidth, j) / length;
        const float b = entryOr(shape.minusWidth, j) / length;
        out.push_back(8.0f * (mirrored ? b : a));
        if (!shape.down) out.push_back(8.0f * (mirrored ? a : b));
    }
    out.push_back(2.0f * (mirrored ? -shape.vaneAsymmetry() : shape.vaneAsymmetry()));
    out.push_back(1.5f * shape.rootAngle);
    out.push_back(1.5f * (shape.tipAngle - shape.rootAngle));
    out.push_back(4.0f * meanColor.x);
    out.push_back(4.0f * meanColor.y);
    out.push_back(4.0f * meanColor.z);
    return out;
}

// The cards come out feather by feather. A variationOf in the result is an index into this
// returned list, so a caller that puts other cards in front has to shift it.
std::vector<CardMesh::Card> buildFeatherCards(const StrandSet& strands, const ScalpMesh* scalp,
                                              const CardSettings& settings, std::vector<uint8_t>& mask) {
    std::vector<CardMesh::Card> cards;
    const std::vector<FeatherGroup> groups = groupFeathers(strands, mask);
    if (groups.empty()) return cards;
    const std::size_t g = groups.size();
    std::vector<FeatherShape> shapes(g);
    // Each task writes only its own shape, so the result does not depend on the order of the
    // threads.
    parallelRange(
        0, g, [&](std::size_t i) { shapes[i] = analyzeFeather(strands, groups[i], scalp, settings.featherFlatten); },
        1);
    const int32_t cross = std::min(std::max(settings.crossCount, 2), 6);
    const auto cost = [&](std::size_t i) { return shapes[i].down ? cross : 1; };

    float longest = 0.0f;
    for (const FeatherShape& s : shapes) {
        if (s.valid) longest = std::max(longest, s.length);
    }
    const float share = std::min(std::max(settings.featherMinLength, 0.0f), 1.0f);
    std::vector<std::size_t> selected;
    for (std::size_t i = 0; i < g; ++i) {
        // The threshold is relative to the longest valid feather: with a longest of 8 and a share
        // of 0.25, feathers shorter than 2 are left out.
        if (shapes[i].valid && shapes[i].length >= longest * share) selected.push_back(i);
    }
    // A limit of 0 or less means no limit.
    if (settings.maxCards > 0) {
        int64_t total = 0;
        for (std::size_t i : selected) total += cost(i);
        if (total > settings.maxCards) {
            std::vector<std::size_t> byLength = selected;
            std::stable_sort(byLength.begin(), byLength.end(),
                             [&](std::size_t a, std::size_t b) { return shapes[a].length < shapes[b].length; });
            std::vector<char> dropped(g, 0);
            std::size_t remaining = selected.size();
            for (std::size_t i : byLength) {
                // Drops the shortest feathers first, but at least one stays. A single down feather
                // with 3 crossed cards is therefore kept even under a limit of 1.
                if (!(total > settings.maxCards && remaining > 1)) break;
                dropped[i] = 1;
                total -= cost(i);
                --remaining;
            }
            // Removal by flag keeps the selection in group order, not in order of length.
            selected.erase(std::remove_if(selected.begin(), selected.end(), [&](std::size_t i) { return dropped[i]; }),
                           selected.end());
        }
    }
    if (selected.empty()) return cards;
    std::vector<FeatherCardProfile> profiles(g);
    for (std::size_t i : selected) profiles[i] = featherCardProfile(shapes[i], settings);

    std::vector<int64_t> variationOf(g, -1);
    std::vector<char> mirrorClass(g, 0);
    if (settings.variations >= 1) {
        const CardColorSource colors(strands, Vec3f(0.0f, 0.0f, 0.0f));
        const auto colorOf = [&](uint64_t s) {
            return s < colors.strandColors.size() ? colors.strandColors[s] : Vec3f(0.0f, 0.0f, 0.0f);
        };
        std::size_t vaned = 0;
        for (std::size_t i : selected) vaned += shapes[i].down ? 0 : 1;
        const bool bothClasses = vaned > 0 && vaned < selected.size();
        for (int downClass = 0; downClass < 2; ++downClass) {
            std::vector<std::size_t> members;
            for (std::size_t i : selected) {
                if (shapes[i].down == (downClass == 1)) members.push_back(i);
            }
            int32_t k = settings.variations;
            if (bothClasses) {
                // Splits the variations by class size: 30 vaned and 10 down feathers with 8
                // variations get 6 and 2. Each class gets at least 1, so the shares can add up to
                // more than the setting: 39 and 1 get 8 and 1.
                const double wanted = std::round(static_cast<double>(members.size()) * settings.variations /
                                                 static_cast<double>(selected.size()));
                k = std::max(1, static_cast<int32_t>(wanted));
            }
            // With no more members than variations, each feather owns its texture.
            if (members.size() <= static_cast<std::size_t>(k)) continue;
            std::vector<std::vector<float>> features;
            for (std::size_t i : members) {
                // Feathers leaning to the negative side are compared as their mirror image, so
                // left and right feathers of one shape can share a texture.
                mirrorClass[i] = downClass == 0 && settings.mirror && shapes[i].vaneAsymmetry() < 0.0f;
                Vec3f sum(0.0f, 0.0f, 0.0f);
                for (uint64_t s : groups[i].strands) sum += colorOf(s);
                const Vec3f mean = groups[i].strands.empty() ? sum : sum / static_cast<float>(groups[i].strands.size());
                features.push_back(featherVariationFeatures(shapes[i], mirrorClass[i] != 0, mean));
            }
            // labels[m] belongs to members[m], which in turn holds the group index.
            const std::vector<int32_t> labels = clusterSignatures(features, k, 30);
            const int32_t labelCount = *std::max_element(labels.begin(), labels.end()) + 1;
            for (int32_t label = 0; label < labelCount; ++label) {
                std::vector<float> centroid(features[0].size(), 0.0f);
                std::size_t count = 0;
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (labels[m] != label) continue;
                    for (std::size_t d = 0; d < centroid.size(); ++d) centroid[d] += entryOr(features[m], d);
                    ++count;
                }
                if (count == 0) continue;
                for (float& c : centroid) c /= static_cast<float>(count);
                int64_t representative = -1;
                float best = 0.0f;
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (labels[m] != label) continue;
                    const float d = signatureDistance(features[m], centroid);
                    // The owner is a real feather, the nearest to the cluster's mean; on a tie the
                    // earlier one is taken.
                    if (representative < 0 || d < best) {
                        representative = static_cast<int64_t>(members[m]);
                        best = d;
                    }
                }
                for (std::size_t m = 0; m < members.size(); ++m) {
                    if (labels[m] == label && static_cast<int64_t>(members[m]) != representative) {
                        variationOf[members[m]] = representative;
                    }
                }
            }
        }
    }

    // Found ahead of time because an owner may be emitted after its variations. A vaned, a down
    // with 3 cards and a vaned feather start at 0, 1 and 4. The loop below must emit cost(i) cards
    // per feather in this same order, or the variations would point at wrong cards.
    std::vector<int32_t> firstCard(g, 0);
    int32_t running = 0;
    for (std::size_t i : selected) {
        firstCard[i] = running;
        running += cost(i);
    }
    std::vector<int32_t> uses(g, 0);
    for (std::size_t f = 0; f < selected.size(); ++f) {
        const std::size_t p = selected[f];
        const std::size_t r = variationOf[p] >= 0 && static_cast<std::size_t>(variationOf[p]) != p
                                  ? static_cast<std::size_t>(variationOf[p])
                                  : p;
        const bool self = r == p;
        // A variation wears its owner's profile scaled by length, so the shared texture keeps its
        // proportions: a feather 2 long takes half the widths of an owner 4 long.
        const float factor = self ? 1.0f : shapes[p].length / std::max(shapes[r].length, 1e-9f);
        if (shapes[p].down) {
            const FeatherCardProfile profile = self ? profiles[p] : profiles[r].scaled(factor, false);
            // The cards are spread over half a turn, 0, 60 and 120 degrees for 3, as a full half
            // turn would repeat the first plane.
            for (int32_t c = 0; c < cross; ++c) {
                CardMesh::Card card = buildFeatherCard(shapes[p], groups[p].strands, profile,
                                                       static_cast<float>(c) * 3.1415927f / static_cast<float>(cross),
                                                       false, settings, scalp);
                // Only the first card of an owning feather has its own texture; its other crossed
                // cards reuse it. With variations off, none of the crossed cards are linked.
                if (settings.variations >= 1 && !(self && c == 0)) {
                    card.variationOf = firstCard[r];
                    card.mirrored = settings.mirror && c % 2 == 1;
                }
                // Numbers the feather by its place among the selected ones, not by its group.
                card.feather = static_cast<int32_t>(f);
                cards.push_back(std::move(card));
            }
            continue;
        }
        bool m = false;
        if (!self) {
            // Owner and variation were compared in the same orientation, so the texture has to be
            // flipped exactly when one of them was mirrored for that.
            m = mirrorClass[r] != mirrorClass[p];
            if (settings.mirror && std::fabs(shapes[p].vaneAsymmetry()) < 0.1f &&
                std::fabs(shapes[r].vaneAsymmetry()) < 0.1f) {
                // Two nearly symmetric feathers look right either way round, so here the flip
                // alternates per owner, beginning mirrored, and replaces the choice made above.
                m = ++uses[r] % 2 == 1;
            }
        }
        // The offset flips together with the texture, which keeps the card's spine on the spine in
        // the picture.
        const FeatherCardProfile profile = self ? profiles[p] : profiles[r].scaled(factor, m);
        CardMesh::Card card =
            buildFeatherCard(shapes[p], groups[p].strands, profile, 0.0f, settings.featherSpine, settings, scalp);
        card.variationOf = self ? -1 : firstCard[r];
        card.mirrored = m;
        card.feather = static_cast<int32_t>(f);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace quorvane
