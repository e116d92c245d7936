/*
 * Draws the strands of one card into the card's block of the shared bake images. Each strand is
 * resampled to a fixed number of points, and those points are mapped to texel positions with their
 * attributes. The segments between them are then rasterised into a block-sized scratch buffer that
 * keeps the strand's strongest touch per texel. Only then is the strand composited into the work
 * arrays, so overlapping segments of one strand count once. Transmittance is multiplied and the
 * other arrays are summed, so the work arrays must hold starting values beforehand, and the
 * weighted sums still need dividing by the weight afterwards.
 */
#include <quorvane/cards/card_geometry.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "cardmaps/card_bake_work.h"
#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>

namespace quorvane {
namespace {

// NaN goes to lo, so every coordinate that reaches an integer cast is finite.
float clampTo(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

// The nearest integer to value (halves away from zero), within [0, side].
int32_t blockEdge(float value, int32_t side) {
    return detail::roundedInteger<int32_t>(value, 0, side);
}

// The shift leaves 24 bits, which a float holds exactly, so the result lies in [0, 1) and can't
// round up to 1.
float unitFromTop24(uint64_t h) { return static_cast<float>(h >> 40) * (1.0f / 16777216.0f); }

// The fallback covers both a null channel and one too short to reach index i.
float channelValue(const std::vector<float>* channel, std::size_t i, float fallback) {
    return channel && i < channel->size() ? (*channel)[i] : fallback;
}

// One resampled point of a strand. x, y and halfWidth are in texels of the whole image, not of the
// block; tangent is in the card's side, tangent and normal axes.
struct Sample {
    float x, y, halfWidth, depth, rootToTip, occlusion, fade, iridescence;
    Vec3f tangent, color;
    bool inside;
};

// The strongest touch of the current strand on one texel of the block: where
// along which segment, so the attributes are interpolated once per texel when
// the strand is composited rather than at every stronger touch.
struct Touch {
    // coverage is the strand's opacity here, along is the 0..1 position on the segment, and across
    // is the signed offset from its centre line in radii.
    float coverage, along, across;
    uint32_t segment;  // its samples are segment - 1 and segment
    float sideX, sideY;
};

// A zero or NaN length fails the test and gives the zero vector, so no division by zero happens.
Vec3f unitOrZero(const Vec3f& v) {
    const float length = v.length();
    return length > 0.0f ? v / length : Vec3f(0.0f, 0.0f, 0.0f);
}

}  // namespace

// Treats the strand as a round fibre with tangent t and returns the normal at offset a across it,
// where 0 is the middle and -1 or 1 an edge. The outward direction is +z with its part along t
// removed. For t = (0, 1, 0), side = (1, 0, 0) and a = 0.6 the result is (0.6, 0, 0.8).
Vec3f roundFiberNormal(const Vec3f& t, float a, const Vec3f& side) {
    Vec3f out(0.0f, 0.0f, 1.0f);
    Vec3f across = side;
    const float length = t.length();
    if (length > 1e-6f) {
        const Vec3f u = t / length;
        const Vec3f o = Vec3f(0.0f, 0.0f, 1.0f) - u * u.z;
        const float ol = o.length();
        // A tangent almost parallel to z leaves no stable outward direction, so +z and the given
        // side stay in use.
        if (ol > 1e-4f) {
            out = o / ol;
            across = unitOrZero(cross(u, out));
            // The cross product's sign depends on the tangent's direction. Flipping it towards
            // side keeps the sign of a meaning the same edge for strands running up or down.
            if (dot(across, side) < 0.0f) across = across * -1.0f;
        }
    }
    const float k = clampTo(a, -1.0f, 1.0f);
    return out * std::sqrt(std::max(1.0f - k * k, 0.0f)) + across * k;
}

// One sample for every two texels of cell height, kept within 12 and 400. A cell 0.25 high on a
// side of 1024 gives 0.25 * 1024 * 0.5 = 128.
std::size_t cardStrandSamples(const CardMesh::Card& card, int32_t side) {
    const float k = std::trunc((card.cell[3] - card.cell[1]) * static_cast<float>(side) * 0.5f);
    // The comparisons are ordered so that NaN ends at 12. The lower limit also keeps the later
    // division by K - 1 away from zero.
    return static_cast<std::size_t>(k > 400.0f ? 400.0f : (k >= 12.0f ? k : 12.0f));
}

// Handles the card that toBake lists at the given position, and writes only to texels inside that
// card's block. The work arrays are indexed over the whole side * side image, with three floats
// per texel for tangent, color and normal.
void rasterizeCard(const CardBakeInputs& inputs, std::size_t position, CardBakeWork& work) {
    const CardMesh::Card& card = inputs.cards->cards[(*inputs.toBake)[position]];
    const CardBakeSettings& settings = *inputs.settings;
    const int32_t N = inputs.side;
    const float Nf = static_cast<float>(N);
    const float u0 = card.cell[0], v0 = card.cell[1], u1 = card.cell[2], v1 = card.cell[3];
    // x1 and y1 are exclusive and one less than the rounded cell edge, which leaves an undrawn
    // column and row before the next cell. With N = 64 and a cell from 0 to 0.5, x0 is 0 and x1 is
    // 31, so columns 0 to 30 are drawn.
    const int32_t x0 = blockEdge(Nf * u0, N), x1 = blockEdge(Nf * u1, N) - 1;
    // Rows count downwards while v counts upwards, so the upper edge v1 gives the first row.
    const int32_t y0 = blockEdge(Nf * (1.0f - v1), N), y1 = blockEdge(Nf * (1.0f - v0), N) - 1;
    const int32_t W = x1 - x0, H = y1 - y0;
    if (W <= 0 || H <= 0) return;
    // Card coordinates need a centre line of two samples or more.
    if (card.curves().center->size() < 2) return;
    // The unrounded cell width in texels, so strand positions follow the exact UVs and not the
    // rounded block.
    const float Wc = (u1 - u0) * Nf;

    const std::size_t set = inputs.setOf(card);
    const StrandSet& S = *(*inputs.sets)[set];
    const CardColorSource& colors = (*inputs.colors)[set];
    const bool authored = (*inputs.authoredWidths)[set] != 0;
    const std::size_t strandCount = S.strandCount();

    const std::vector<float>* clumpIds = S.strandChannel("clumpId");
    const float clumpDefault = clumpIds ? S.strandChannelDefault("clumpId").value_or(0.0f) : 0.0f;
    // Shafts are looked up only on feather cards; elsewhere the null channel makes isShaft false
    // for every strand.
    const std::vector<float>* shafts = card.feather >= 0 ? S.strandChannel("isShaft") : nullptr;
    const float shaftDefault = shafts ? S.strandChannelDefault("isShaft").value_or(0.0f) : 0.0f;
    auto isShaft = [&](std::size_t s) { return shafts && channelValue(shafts, s, shaftDefault) > 0.5f; };

    // The card's identity for hashing: node in the high 32 bits and clump in the low ones, or else
    // the id of its first strand. A card with neither keeps 0.
    uint64_t c = 0;
    if (card.clump >= 0)
        c = (static_cast<uint64_t>(static_cast<uint32_t>(card.node)) << 32) + static_cast<uint64_t>(card.clump);
    else if (!card.strands.empty() && card.strands[0] < strandCount)
        c = S.ids()[static_cast<std::size_t>(card.strands[0])];
    // Stands in for the clump value of strands whose set has no clumpId channel.
    const float cardRandom = unitFromTop24(hash64((c + 0x9E3779B986A98F10ull) ^ 0x1D5EEDull));

    // A zero, negative or NaN setting falls back to a fortieth of the card's mean width: widths
    // averaging 2 give 0.05.
    float baseWidth = settings.strand_width;
    if (!(baseWidth > 0.0f)) {
        const std::vector<float>& widths = *card.curves().width;
        float sum = 0.0f;
        for (float w : widths) sum += w;
        baseWidth = widths.empty() ? 0.0f : sum / static_cast<float>(widths.size()) / 40.0f;
    }

    const std::vector<uint64_t>& offsets = S.offsets();
    const std::vector<Vec3f>& positions = S.positions();
    const std::vector<float>& widths = S.widths();
    auto widthAt = [&](std::size_t point) { return point < widths.size() ? widths[point] : 1.0f; };

    // Mean authored width over the points of this card's ordinary strands, used below as a floor
    // for the shaft's width. Members outside the strand set and the shafts themselves are left
    // out.
    float meanHairWidth = 0.0f;
    if (shafts && authored) {
        double sum = 0.0;
        std::size_t count = 0;
        for (uint64_t m : card.strands) {
            if (m >= strandCount || isShaft(static_cast<std::size_t>(m))) continue;
            for (uint64_t p = offsets[m]; p < offsets[m + 1]; ++p, ++count) sum += widthAt(static_cast<std::size_t>(p));
        }
        meanHairWidth = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    }

    const std::size_t K = cardStrandSamples(card, N);
    const float k = settings.occlusion;
    const DensityGrid& density = *inputs.density;
    const bool occlude = k > 0.0f && !density.cells.empty();
    const float fade = settings.root_fade;
    const ScalpMesh* scalp = settings.scalp.get();

    const std::size_t blockTexels = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
    std::vector<Touch> scratch(blockTexels);
    // Holds the index of the strand that last touched each texel. Starting at -1 means no strand
    // matches at first, and scratch needs no clearing between strands.
    std::vector<int64_t> stamps(blockTexels, -1);
    std::vector<std::size_t> touched;
    std::vector<Sample> samples(K);

    // The largest half width that still fits the block with the 1.5 texel margin on both sides. A
    // block 31 texels across allows 15.5 - 1.5 = 14.
    const float Mlimit = std::max(static_cast<float>(std::min(W, H)) / 2.0f - 1.5f, 0.0f);
    const float bx0 = static_cast<float>(x0), bx1 = static_cast<float>(x1);
    const float by0 = static_cast<float>(y0), by1 = static_cast<float>(y1);

    for (std::size_t i = 0; i < card.strands.size(); ++i) {
        const uint64_t m = card.strands[i];
        // Cards made from other strands than these: the member does not exist here.
        if (m >= strandCount) continue;
        const std::size_t s = static_cast<std::size_t>(m);
        const std::size_t first = static_cast<std::size_t>(offsets[s]);
        const std::size_t points = static_cast<std::size_t>(offsets[s + 1]) - first;
        if (points < 2) continue;
        const Vec3f* strandPoints = positions.data() + first;
        // Written as a negated test so that a NaN length is skipped along with a zero one.
        if (!(polylineLength(strandPoints, points) > 0.0f)) continue;
        const bool shaft = isShaft(s);
        const float defaultWidth = shaft ? baseWidth * 3.0f : baseWidth;
        const std::vector<Vec3f> P = resampleUniform(strandPoints, points, K);

        int32_t hint = -1;
        for (std::size_t j = 0; j < K; ++j) {
            const float t = static_cast<float>(j) / static_cast<float>(K - 1);
            const CardPoint q = cardCoordinates(card, P[j], hint);
            // A central difference over both neighbours, which shrinks to one side at the root and
            // the tip.
            const Vec3f d = unitOrZero(P[std::min(j + 1, K - 1)] - P[j > 0 ? j - 1 : 0]);
            float w = defaultWidth;
            if (authored) {
                // Authored widths belong to the original points, so t is mapped onto their indices
                // as if they were evenly spaced. With 5 points, t = 0.6 gives at = 2.4: segment 2,
                // fraction 0.4. The limit of points - 2 keeps seg + 1 valid at the tip.
                const float at = t * static_cast<float>(points - 1);
                const std::size_t seg = std::min(static_cast<std::size_t>(at), points - 2);
                const float f = at - static_cast<float>(seg);
                const float a = widthAt(first + seg), b = widthAt(first + seg + 1);
                w = a + (b - a) * f;
                // Keeps a shaft visibly thicker than the hairs around it even where its authored
                // width is thin.
                if (shaft) w = std::max(w, 2.5f * meanHairWidth);
            }
            Sample& sample = samples[j];
            sample.x = Nf * u0 + q.u * Wc;
            sample.y = (1.0f - (v0 + (v1 - v0) * q.v)) * Nf;
            // Converts the width to texels through the card's texture width at this point. With w
            // = 0.02, textureWidth = 1 and Wc = 100 the half width is 1 texel.
            sample.halfWidth = (w / 2.0f) / q.textureWidth * Wc;
            // The limit of half a card width bounds the exponential weight used in compositing to
            // between exp(-3) and exp(3).
            sample.depth = clampTo(q.depth / q.width, -0.5f, 0.5f);
            sample.rootToTip = t;
            sample.occlusion = 1.0f;
            if (occlude) {
                float sum = 0.0f;
                // Adds up the density at four points one cell apart along the card's normal. Their
                // average relative to the grid's mean drives the falloff: an average equal to the
                // mean with k = 1 leaves exp(-1), about 0.37.
                for (int step = 1; step <= 4; ++step)
                    sum += density.sample(P[j] + q.normal * (static_cast<float>(step) * density.cell));
                sample.occlusion = std::exp(-k * (sum / (density.mean * 4.0f)));
            }
            // The tenth of slack at both ends keeps segments that cross the card's root or tip
            // edge.
            sample.inside = q.v >= -0.1f && q.v <= 1.1f;
            if (fade > 0.0f) {
                // A smoothstep from 0 at the card's root to 1 at v = fade; halfway there it is
                // 0.5.
                const float z = clampTo(q.v / fade, 0.0f, 1.0f);
                sample.fade = z * z * (3.0f - 2.0f * z);
            } else {
                sample.fade = 1.0f;
            }
            sample.iridescence = colors.iridescenceAt(S, s, t);
            sample.color = colors.colorAt(S, s, t);
            sample.tangent = Vec3f(dot(d, q.side), dot(d, q.tangent), dot(d, q.normal));
        }

        for (std::size_t j = 1; j < K; ++j) {
            // Copies, because the endpoints are moved below by a margin that depends on this
            // segment's radius. The next segment must start from the unmoved sample.
            Sample A = samples[j - 1], B = samples[j];
            if (!A.inside && !B.inside) continue;
            // The mean half width of the two ends, raised to the configured minimum and then cut
            // to what the block can hold.
            float M = std::min(std::max(settings.min_strand_texels / 2.0f, (A.halfWidth + B.halfWidth) / 2.0f), Mlimit);
            if (!(M >= 0.0f)) M = 0.0f;
            // A strand thinner than a texel is drawn one texel wide and fainter instead, so it
            // doesn't break up between texel centres. M = 0.1 gives a radius of 0.5 and a scale of
            // 0.2.
            const float r = std::max(M, 0.5f);
            const float scale = std::min(2.0f * M, 1.0f);
            // Endpoints stay a radius and a margin inside the block, so the
            // strand never reaches a neighbouring cell.
            const float g = r + 1.5f;
            for (Sample* e : {&A, &B}) {
                // When the margins meet or cross there is no valid range to clamp to, so the
                // endpoint goes to the block's centre on that axis.
                e->x = 2.0f * g < static_cast<float>(W) ? clampTo(e->x, bx0 + g, bx1 - g) : (bx0 + bx1) / 2.0f;
                e->y = 2.0f * g < static_cast<float>(H) ? clampTo(e->y, by0 + g, by1 - g) : (by0 + by1) / 2.0f;
            }
            const int32_t cx0 = std::max(x0, static_cast<int32_t>(std::floor(std::min(A.x, B.x) - r - 1.0f)));
            const int32_t cx1 = std::min(x1 - 1, static_cast<int32_t>(std::ceil(std::max(A.x, B.x) + r + 1.0f)));
            const int32_t cy0 = std::max(y0, static_cast<int32_t>(std::floor(std::min(A.y, B.y) - r - 1.0f)));
            const int32_t cy1 = std::min(y1 - 1, static_cast<int32_t>(std::ceil(std::max(A.y, B.y) + r + 1.0f)));
            const float Dx = B.x - A.x, Dy = B.y - A.y;
            const float DD = Dx * Dx + Dy * Dy;
            // The floor keeps a zero-length segment from dividing by zero: sh becomes 0 and the
            // segment is drawn as a disc around A.
            const float denominator = std::max(DD, 1e-12f);
            const float Dl = std::sqrt(DD);
            const bool along = Dl > 1e-6f;
            // The segment's perpendicular as a direction in card axes. Its y is negated because
            // image rows run downwards and the card's tangent axis upwards. It matches the sign of
            // touch.across, so both must change together.
            const Vec3f G = along ? Vec3f(-Dy / Dl, -Dx / Dl, 0.0f) : Vec3f(1.0f, 0.0f, 0.0f);
            const float reach = r + 0.5f;
            // The small excess over the exact square keeps rounding from rejecting a texel that
            // would still get some coverage.
            const float reachSquared = reach * reach * 1.0001f;
            for (int32_t row = cy0; row <= cy1; ++row) {
                for (int32_t col = cx0; col <= cx1; ++col) {
                    const float cx = static_cast<float>(col) + 0.5f, cy = static_cast<float>(row) + 0.5f;
                    const float sh = clampTo(((cx - A.x) * Dx + (cy - A.y) * Dy) / denominator, 0.0f, 1.0f);
                    const float ex = cx - (A.x + sh * Dx), ey = cy - (A.y + sh * Dy);
                    const float e2 = ex * ex + ey * ey;
                    // Clearly beyond the edge: the root below would give 0.
                    if (e2 > reachSquared) continue;
                    // Coverage falls from 1 to 0 across one texel centred on the radius. With r =
                    // 2, a distance of 1.5 gives 1, 2 gives 0.5 and 2.5 gives 0.
                    const float edge = clampTo(r + 0.5f - std::sqrt(e2), 0.0f, 1.0f);
                    const float coverage = (A.fade + sh * (B.fade - A.fade)) * scale * edge;
                    if (!(coverage > 0.0f)) continue;
                    const std::size_t p = static_cast<std::size_t>(row - y0) * static_cast<std::size_t>(W) +
                                          static_cast<std::size_t>(col - x0);
                    Touch& touch = scratch[p];
                    // The first touch by this strand resets the slot, which may still hold an
                    // earlier strand's values, and lists the texel once for compositing.
                    if (stamps[p] != static_cast<int64_t>(i)) {
                        stamps[p] = static_cast<int64_t>(i);
                        touch.coverage = 0.0f;
                        touched.push_back(p);
                    }
                    if (!(coverage > touch.coverage)) continue;
                    touch.coverage = coverage;
                    touch.along = sh;
                    // Signed distance from the centre line in radii. It passes 1 in the soft edge,
                    // and roundFiberNormal clamps it.
                    touch.across = along ? (ey * Dx - ex * Dy) / (Dl * r) : 0.0f;
                    touch.segment = static_cast<uint32_t>(j);
                    touch.sideX = G.x;
                    touch.sideY = G.y;
                }
            }
        }

        // Hashed from the strand's id and not its index, so the value doesn't depend on the
        // strand's place in the set.
        const float seed = unitFromTop24(hash64(S.ids()[s]));
        float clumpValue = cardRandom;
        if (clumpIds) {
            const uint64_t id = static_cast<uint64_t>(detail::roundedInteger<int64_t>(
                channelValue(clumpIds, s, clumpDefault), std::numeric_limits<int64_t>::min(),
                std::numeric_limits<int64_t>::max()));
            clumpValue = unitFromTop24(hash64((id + 0x9E3779B97F7B21CAull) ^ 0xC1D5ull));
        }
        // Strands without a scalp, a root record or a valid face contribute a root UV of (0, 0).
        float rootU = 0.0f, rootV = 0.0f;
        if (scalp && s < S.roots().size()) {
            const StrandRoot& root = S.roots()[s];
            if (root.face >= 0 && static_cast<std::size_t>(root.face) < scalp->triangles.size()) {
                const auto uv = scalp->uvAt(root);
                rootU = uv.x;
                rootV = uv.y;
            }
        }

        const std::size_t Ns = static_cast<std::size_t>(N);
        for (std::size_t p : touched) {
            const Touch& touch = scratch[p];
            const Sample& A = samples[touch.segment - 1];
            const Sample& B = samples[touch.segment];
            const float sh = touch.along;
            const float depth = A.depth + sh * (B.depth - A.depth);
            const float rootToTip = A.rootToTip + sh * (B.rootToTip - A.rootToTip);
            const float occlusion = A.occlusion + sh * (B.occlusion - A.occlusion);
            const float iridescence = A.iridescence + sh * (B.iridescence - A.iridescence);
            const Vec3f tangentAt = A.tangent + (B.tangent - A.tangent) * sh;
            const Vec3f colorAt = A.color + (B.color - A.color) * sh;
            const Vec3f normalAt = roundFiberNormal(tangentAt, touch.across, Vec3f(touch.sideX, touch.sideY, 0.0f));
            // Turns the block index back into a whole-image index. With W = 31, p = 64 is row 2
            // and column 2 of the block.
            const std::size_t I = (static_cast<std::size_t>(y0) + p / static_cast<std::size_t>(W)) * Ns +
                                  static_cast<std::size_t>(x0) + p % static_cast<std::size_t>(W);
            const float alpha = touch.coverage;
            // Weights strands by depth so that the larger depth dominates: 0.5 outweighs 0 by
            // exp(3), about 20 times. As the results are sums and products, strands need no
            // sorting.
            const float omega = std::exp(6.0f * depth) * alpha;
            // The share still uncovered: two strands of alpha 0.5 leave 0.25.
            work.transmittance[I] *= 1.0f - alpha;
            work.weight[I] += omega;
            work.depth[I] += omega * depth;
            work.root_to_tip[I] += omega * rootToTip;
            work.seed[I] += omega * seed;
            work.occlusion[I] += omega * occlusion;
            work.root_u[I] += omega * rootU;
            work.root_v[I] += omega * rootV;
            work.iridescence[I] += omega * iridescence;
            work.clump_id[I] += omega * clumpValue;
            const float tangent[3] = {tangentAt.x, tangentAt.y, tangentAt.z};
            const float color[3] = {colorAt.x, colorAt.y, colorAt.z};
            const float normal[3] = {normalAt.x, normalAt.y, normalAt.z};
            for (int axis = 0; axis < 3; ++axis) {
                work.tangent[3 * I + axis] += omega * tangent[axis];
                work.color[3 * I + axis] += omega * color[axis];
                work.normal[3 * I + axis] += omega * normal[axis];
            }
            // A plain sum of alpha without the depth weight, so it can exceed 1 where strands pile
            // up.
            work.thickness[I] += alpha;
        }
        // Without this the next strand would composite this strand's texels again.
        touched.clear();
    }
}

}  // namespace quorvane
