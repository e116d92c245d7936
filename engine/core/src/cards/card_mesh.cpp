/*
 * Turns a card's stored line into stations, and each station into a row of vertices, along with
 * the tint and texture measures that depend on the same arrays. Card::resample() reads the path
 * arrays and refills the station arrays, which crossSection() then reads.
 * Card::conformRootToScalp() measures section 0 against the scalp and stores rootAnchors, which
 * anchoredCrossSection() fades out over the first tenth of the card. Resampling leaves rootAnchors
 * alone, so anchors belong to the stations that existed when they were computed.
 */
#include <quorvane/cards/card_mesh.h>

#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

Vec3f lerp(const Vec3f& a, const Vec3f& b, float f) { return a + (b - a) * f; }
float lerp(float a, float b, float f) { return a + (b - a) * f; }

// A NaN length also fails the comparison, so the result is zero or finite-length input divided by
// its length, never a division by zero.
Vec3f unitOrZero(const Vec3f& v) {
    const float len = v.length();
    return len > 0.0f ? v / len : Vec3f(0.0f, 0.0f, 0.0f);
}

// Fold arrays may be empty or short; a missing entry reads as no fold.
float entryOrZero(const std::vector<float>& values, std::size_t i) { return i < values.size() ? values[i] : 0.0f; }

}  // namespace

// Points run from the -side edge to the +side edge. All four station arrays must reach this
// station, or the call throws; the fold arrays are optional.
std::vector<Vec3f> CardMesh::Card::crossSection(std::size_t station) const {
    if (station >= center.size() || station >= side.size() || station >= normal.size() || station >= width.size()) {
        throw std::out_of_range("CardMesh::Card::crossSection: station " + std::to_string(station) +
                                " is past the card's station arrays");
    }
    const float b = 0.5f * width[station];
    const Vec3f& c = center[station];
    const Vec3f& s = side[station];
    const Vec3f& n = normal[station];
    // The middle point sits on the spine, held inside the card, and each edge rises by its
    // distance from the spine times its fold. With width 2 and spineOffset 0.5 the left edge is
    // 1.5 away, so a foldLeft of 0.2 lifts it by 0.3.
    if (spine && across == 2) {
        const float o = std::min(std::max(spineOffset, -b), b);
        const float fr = entryOrZero(foldRight, station);
        const float fl = entryOrZero(foldLeft, station);
        return {c - s * b + n * ((b + o) * fl), c + s * o, c + s * b + n * ((b - o) * fr)};
    }
    const int32_t k = std::max(1, across);
    std::vector<Vec3f> out(static_cast<std::size_t>(k) + 1);
    for (int32_t i = 0; i <= k; ++i) {
        // g runs from -1 to 1 across the card, so the bulge is zero at both edges and largest in
        // the middle. Width 2 with curvature 0.1 raises the centre by 0.1.
        const float g = 2.0f * static_cast<float>(i) / static_cast<float>(k) - 1.0f;
        const float h = (1.0f - g * g) * b * curvature;
        out[static_cast<std::size_t>(i)] = c + s * (g * b) + n * h;
    }
    return out;
}

std::vector<Vec3f> CardMesh::Card::anchoredCrossSection(std::size_t station,
                                                        const std::vector<Vec3f>& rootSection) const {
    std::vector<Vec3f> points = crossSection(station);
    // Anchors and rootSection are matched by index, so any size mismatch, including a card without
    // anchors, gives the plain section.
    if (rootAnchors.size() != rootSection.size() || rootAnchors.size() != points.size()) return points;
    // The correction is full at the root and gone at a tenth of the length. With 21 stations,
    // station 1 has a = 0.05 and keeps half of it, while station 10 is untouched.
    const float a = static_cast<float>(station) / static_cast<float>(std::max(1, stations - 1));
    if (!(a < 0.1f)) return points;
    const float keep = 1.0f - a / 0.1f;
    for (std::size_t j = 0; j < points.size(); ++j) points[j] += (rootAnchors[j] - rootSection[j]) * keep;
    return points;
}

// The tint is the factor that takes the texture's colour to the card's own colour at t, channel by
// channel. Without eight samples on both sides it is white, which changes nothing.
Vec3f CardMesh::Card::tintAt(float t) const {
    if (colors.size() != 8 || textureColors.size() != colors.size()) return Vec3f(1.0f, 1.0f, 1.0f);
    // A NaN parameter reads the root.
    t = t > 0.0f ? std::min(t, 1.0f) : 0.0f;
    const float x = 7.0f * t;
    // Eight samples make seven intervals: t = 0.5 gives x = 3.5, so samples 3 and 4 are mixed
    // equally. The cap of 6 keeps i + 1 in range at t = 1, where f becomes 1.
    const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(x)), 6);
    const float f = x - static_cast<float>(i);
    const auto channel = [f](float own0, float own1, float tex0, float tex1) {
        const float d = (1.0f - f) * tex0 + f * tex1;
        // A nearly black or NaN texture value cannot be divided by, so that channel stays neutral.
        if (!(d > 0.0001f)) return 1.0f;
        const float r = ((1.0f - f) * own0 + f * own1) / d;
        return std::min(std::max(r, 0.0f), 2.0f);
    };
    const Vec3f& a = colors[i];
    const Vec3f& b = colors[i + 1];
    const Vec3f& ta = textureColors[i];
    const Vec3f& tb = textureColors[i + 1];
    const float out[3] = {channel(a.x, b.x, ta.x, tb.x), channel(a.y, b.y, ta.y, tb.y), channel(a.z, b.z, ta.z, tb.z)};
    return Vec3f(out[0], out[1], out[2]);
}

// The result points at this card's own vectors, so it must not be used after the card is moved or
// destroyed.
CardMesh::Curves CardMesh::Card::curves() const {
    if (path.size() >= 2) return {&path, &pathSide, &pathNormal, &pathWidth, &pathFoldRight, &pathFoldLeft};
    return {&center, &side, &normal, &width, &foldRight, &foldLeft};
}

void CardMesh::Card::resample() {
    const std::size_t n = path.size();
    // A hand-made card without a line, or with path arrays shorter than its
    // path, keeps what it has.
    if (n < 2 || pathSide.size() < n || pathNormal.size() < n || pathWidth.size() < n) return;
    // Two stations are the least, which keeps count - 1 above zero in the division below.
    const std::size_t count = static_cast<std::size_t>(std::max(2, stations));
    const std::size_t span = n - 1;
    // The optional arrays take part only when they match the path point for point; otherwise their
    // station arrays stay empty.
    const bool offset = pathOffset.size() == n;
    const bool folds = pathFoldRight.size() == n && pathFoldLeft.size() == n;
    const bool shade = pathShadeNormal.size() == n;
    center.clear();
    side.clear();
    normal.clear();
    width.clear();
    shadeNormal.clear();
    foldRight.clear();
    foldLeft.clear();
    for (std::size_t i = 0; i < count; ++i) {
        // Five path points and nine stations put station 3 at e = 1.5, halfway between points 1
        // and 2. The last station has e = span, where the cap on k gives f = 1 rather than a read
        // past the end.
        const float e = static_cast<float>(i) / static_cast<float>(count - 1) * static_cast<float>(span);
        const std::size_t k = std::min(span - 1, static_cast<std::size_t>(std::floor(e)));
        const float f = e - static_cast<float>(k);
        Vec3f c = lerp(path[k], path[k + 1], f);
        // The offset goes into center and not into path, so resampling again does not add it
        // twice.
        if (offset) c += lerp(pathOffset[k], pathOffset[k + 1], f);
        center.push_back(c);
        side.push_back(unitOrZero(lerp(pathSide[k], pathSide[k + 1], f)));
        normal.push_back(unitOrZero(lerp(pathNormal[k], pathNormal[k + 1], f)));
        width.push_back(lerp(pathWidth[k], pathWidth[k + 1], f));
        if (folds) {
            foldRight.push_back(lerp(pathFoldRight[k], pathFoldRight[k + 1], f));
            foldLeft.push_back(lerp(pathFoldLeft[k], pathFoldLeft[k + 1], f));
        }
        if (shade) shadeNormal.push_back(unitOrZero(lerp(pathShadeNormal[k], pathShadeNormal[k + 1], f)));
    }
}

void CardMesh::Card::conformRootToScalp(const ScalpMesh& scalp, const Vec3f& rootPoint, float height, float blend) {
    rootAnchors.clear();
    if (center.empty() || scalp.triangles.empty()) return;
    float distance = 0.0f;
    // The anchors are already cleared, so giving up here leaves the card with its plain root
    // section.
    if (scalp.closestPoint(rootPoint, 4.0f * height, &distance).root.face < 0) return;
    const std::vector<Vec3f> flat = crossSection(0);
    std::vector<Vec3f> projected = flat;
    std::vector<Vec3f> normals(flat.size(), Vec3f(0.0f, 0.0f, 0.0f));
    float minH = std::numeric_limits<float>::max();
    // Each round moves every point along the normal at its closest surface point until it stands
    // at height. On a curved scalp the closest point shifts with the move, hence the repeats. minH
    // is taken in the first round, while the points still lie on the flat section.
    for (int round = 0; round < 4; ++round) {
        for (std::size_t j = 0; j < projected.size(); ++j) {
            const SurfacePoint hit = scalp.closestPoint(projected[j]);
            const Vec3f m = unitOrZero(hit.normal);
            normals[j] = m;
            const float h = dot(projected[j] - hit.position, m);
            if (round == 0) minH = std::min(minH, h);
            projected[j] += m * (height - h);
        }
    }
    // The lift brings the lowest flat point up to height: a lowest point at -0.1 and a height of
    // 0.05 give 0.15.
    const float lift = height - minH;
    const float flatExtent = (flat.back() - flat.front()).length();
    const float projectedExtent = (projected.back() - projected.front()).length();
    if (projectedExtent < 0.5f * flatExtent) {
        // The section would fold together on a ridge: lift it rigidly.
        for (std::size_t j = 0; j < flat.size(); ++j) projected[j] = flat[j] + normals[j] * lift;
    } else if (blend > 0.0f) {
        // The flat section raised along the mean normal is mixed with the projected one. A blend
        // of 0.25 takes a quarter from the raised section, and values above 1 count as 1.
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (const Vec3f& m : normals) sum += m;
        const Vec3f nbar = unitOrZero(sum);
        const float g = std::min(blend, 1.0f);
        for (std::size_t j = 0; j < flat.size(); ++j) {
            projected[j] = (flat[j] + nbar * lift) * g + projected[j] * (1.0f - g);
        }
    }
    rootAnchors = std::move(projected);
}

// A positive maxWidth wins over the measured widths. The tiny starting value keeps the result
// above zero for empty, zero or NaN widths.
float CardMesh::Card::textureWidth() const {
    if (maxWidth > 0.0f) return maxWidth;
    const std::vector<float>& line = path.size() >= 2 ? pathWidth : width;
    float widest = 1e-9f;
    for (float w : line) widest = std::max(widest, w);
    return widest;
}

// A card with a negative variationOf has a texture of its own; the others reuse another card's.
std::size_t textureCount(const std::vector<CardMesh::Card>& cards) {
    return static_cast<std::size_t>(
        std::count_if(cards.begin(), cards.end(), [](const CardMesh::Card& c) { return c.variationOf < 0; }));
}

// This must agree with the number of points crossSection() returns: across 4 gives five.
std::size_t cardRowVertices(const CardMesh::Card& card) {
    if (card.spine && card.across == 2) return 3;
    return static_cast<std::size_t>(std::max(1, card.across)) + 1;
}

}  // namespace quorvane
