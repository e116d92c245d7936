/*
 * Turns strand sets into the buffers that lines, ribbons and root markers are drawn from.
 * makeStrandLines wraps a set with its scalp, colours and content keys without copying points; the
 * strandLine functions then write one buffer each, and the expand functions size and fill a whole
 * DisplayGeometry. Lines and ribbons share LitFrameSource and litFrameAt, so both shade from the
 * same frames. Loops run in parallel, each strand or block writing only its own slice, whose place
 * is known beforehand from point offsets or prefix sums. Output buffers of the pointer functions
 * belong to the caller and must already be large enough.
 */
#include "display_internal.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvane {

namespace {

// Grain for loops over strands; loops whose steps are already large blocks pass 1 instead.
constexpr std::size_t kStrandGrain = 1024;
// Counts elements, not bytes. The block size shapes the digest, so changing it changes every key
// built from one.
constexpr std::size_t kDigestBlock = 65536;

// Digests fixed blocks in parallel, then digests the list of results. The blocks do not depend on
// the number of threads, so neither does the value. 100000 elements make two blocks, of 65536 and
// 34464.
template <typename T>
uint64_t blockedDigest(const T* data, std::size_t count) {
    const std::size_t blocks = (count + kDigestBlock - 1) / kDigestBlock;
    std::vector<uint64_t> digests(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t b) {
            const std::size_t first = b * kDigestBlock;
            const std::size_t n = std::min(kDigestBlock, count - first);
            digests[b] = bufferDigest(data + first, n * sizeof(T));
        },
        1);
    return bufferDigest(digests.data(), digests.size() * sizeof(uint64_t));
}

void put3(float* out, const Vec3f& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

bool usable(const StrandLines& lines) { return lines.strands && lines.strands->strandCount() > 0; }

}  // namespace

// Keeps addresses only: the strand set and the scalp must outlive this object.
LitFrameSource::LitFrameSource(const StrandSet& s, const ScalpMesh* scalpMesh)
    : strands(&s), scalp(scalpMesh), vane(vaneNormalChannels(s)) {}

Vec3f LitFrameSource::rootNormal(std::size_t strand) const {
    // Testing the first channel is enough, since vaneNormalChannels gives all three or none.
    if (vane[0]) {
        const Vec3f v((*vane[0])[strand], (*vane[1])[strand], (*vane[2])[strand]);
        // A short vector counts as no normal and falls through to the scalp. Written this way the
        // test also turns away NaN. A vector that passes is returned as it is, not normalized.
        if (v.length() > 0.5f) return v;
    }
    const std::vector<StrandRoot>& roots = strands->roots();
    // The list of roots may be shorter than the strand count, so the index is checked before the
    // root is read. Up is the last resort.
    if (scalp && strand < roots.size() && scalp->contains(roots[strand])) return scalp->normalAt(roots[strand]);
    return Vec3f(0.0f, 1.0f, 0.0f);
}

namespace {

// v / |v| with |v| already known: the same bits as Vec3f::normalized.
Vec3f divided(const Vec3f& v, float length) { return Vec3f(v.x / length, v.y / length, v.z / length); }

}  // namespace

// Needs n >= 1: with no points, n - 1 would wrap around. The callers skip empty strands first.
LitFrame litFrameAt(const Vec3f* points, std::size_t n, std::size_t j, const Vec3f& r, bool binormal) {
    LitFrame f;
    // A lone point has no direction of its own, so the root normal r serves as tangent and the
    // normal is any vector across it. The binormal is set here whether asked for or not.
    if (n == 1) {
        f.normal = anyPerpendicular(r).normalized();
        f.tangent = r;
        f.binormal = cross(f.tangent, f.normal).normalized();
        return f;
    }
    // Neighbours on both sides give the tangent, and the ends use the one they have. With n = 4, j
    // = 0 takes points 1 - 0, j = 1 takes 2 - 0 and j = 3 takes 3 - 2.
    f.tangent = (points[std::min(j + 1, n - 1)] - points[j > 0 ? j - 1 : 0]).normalized();
    if (binormal) {
        const Vec3f b = cross(f.tangent, r);
        const float bl = b.length();
        // When the tangent runs along r the cross product all but vanishes; dividing by its length
        // would give noise or NaN.
        f.binormal = bl < 0.0001f ? anyPerpendicular(f.tangent) : divided(b, bl);
    }
    // Takes away only half of r's part along the tangent, so the normal keeps a lean towards r.
    // For unit r and tangent the rest is at least 0.5 long, even with both parallel.
    const Vec3f nn = r - f.tangent * (dot(r, f.tangent) * 0.5f);
    const float nl = nn.length();
    f.normal = nl < 0.0001f ? r : divided(nn, nl);
    return f;
}

std::shared_ptr<const StrandLines> makeStrandLines(std::shared_ptr<const StrandSet> strands,
                                                   std::shared_ptr<const ScalpMesh> scalp, bool lit,
                                                   std::shared_ptr<const StrandColors> colors) {
    // Keys are digests of content, so two sets with equal data get equal keys wherever they live
    // in memory.
    auto out = std::make_shared<StrandLines>();
    out->scalp = std::move(scalp);
    out->lit = lit;
    out->colors = std::move(colors);
    if (strands) {
        const StrandSet& s = *strands;
        const std::size_t n = s.strandCount();
        uint64_t count = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = s.strandPointCount(i);
            // Two indices per segment: 4 points give 6. The test keeps an empty strand from
            // wrapping p - 1 around.
            if (p >= 2) count += 2 * (p - 1);
        }
        out->index_count = count;
        const std::vector<uint64_t>& offsets = s.offsets();
        out->topology_key = hashCombine(blockedDigest(offsets.data(), offsets.size()), s.pointCount());
        const uint64_t idsDigest = blockedDigest(s.ids().data(), n);
        // Includes the topology, so it changes with the offsets as well as the ids. The low bit is
        // forced on to keep a real key from being 0.
        out->ids_key = hashCombine(out->topology_key, idsDigest) | 1u;
        const std::vector<float>& widths = s.widths();
        // Widths count only with exactly one per point; otherwise widths_key stays unset and the
        // set is treated as having none.
        if (!widths.empty() && widths.size() == s.pointCount())
            out->widths_key =
                hashCombine(hashCombine(blockedDigest(widths.data(), widths.size()), s.pointCount()), idsDigest) | 1u;
    }
    out->strands = std::move(strands);
    return out;
}

// Writes the points of strands first up to but not including end, packed from the start of out: 3
// floats per point of the range.
void strandLinePositions(const StrandLines& lines, std::size_t first, std::size_t end, float* out) {
    if (!usable(lines)) return;
    const StrandSet& s = *lines.strands;
    // An end past the last strand is cut back, and a range left empty writes nothing.
    end = std::min(end, s.strandCount());
    if (first >= end) return;
    // Strands lie one after another in the positions, so a range of strands is one run of points
    // from a to b.
    const std::size_t a = s.strandBegin(first), b = s.strandBegin(end - 1) + s.strandPointCount(end - 1);
    const Vec3f* src = s.positions().data();
    constexpr std::size_t kChunk = 65536;
    const std::size_t chunks = (b - a + kChunk - 1) / kChunk;
    parallelRange(
        0, chunks,
        [&](std::size_t c) {
            const std::size_t p = a + c * kChunk;
            // The last chunk is shorter: 150000 points copy as 65536, 65536 and 18928.
            const std::size_t m = std::min(kChunk, b - p);
            // Relies on Vec3f being three packed floats.
            std::memcpy(out + 3 * (p - a), src + p, m * sizeof(Vec3f));
        },
        1);
}

void strandLinePositions(const StrandLines& lines, float* out) {
    if (usable(lines)) strandLinePositions(lines, 0, lines.strands->strandCount(), out);
}

// Fills index_count entries: the prefix sums use the same rule per strand as makeStrandLines.
void strandLineIndices(const StrandLines& lines, uint32_t* out) {
    if (!usable(lines)) return;
    const StrandSet& s = *lines.strands;
    const std::size_t n = s.strandCount();
    // Where each strand's pairs start: prefix sums of its segments.
    std::vector<uint64_t> start(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = s.strandPointCount(i);
        start[i + 1] = start[i] + (p >= 2 ? 2 * (p - 1) : 0);
    }
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t p = s.strandPointCount(i);
            const uint32_t base = static_cast<uint32_t>(s.strandBegin(i));
            uint32_t* o = out + start[i];
            // Written as k + 1 < p so that p = 0 gives no turns. A strand of 3 points starting at
            // vertex 4 yields 4, 5, 5, 6.
            for (std::size_t k = 0; k + 1 < p; ++k) {
                o[2 * k] = base + static_cast<uint32_t>(k);
                o[2 * k + 1] = base + static_cast<uint32_t>(k) + 1;
            }
        },
        kStrandGrain);
}

void strandLineColors(const StrandLines& lines, std::size_t first, std::size_t end, float* out) {
    // Without colours the buffer is left untouched, so the caller must not count on it being
    // filled.
    if (!usable(lines) || !lines.colors) return;
    strandDisplayColors(*lines.colors, first, end, out);
}

void strandLineColors(const StrandLines& lines, float* out) {
    if (usable(lines)) strandLineColors(lines, 0, lines.strands->strandCount(), out);
}

void strandLineFrames(const StrandLines& lines, std::size_t first, std::size_t end, float* normals, float* tangents) {
    if (!usable(lines)) return;
    const StrandSet& s = *lines.strands;
    end = std::min(end, s.strandCount());
    if (first >= end) return;
    const LitFrameSource source(s, lines.scalp.get());
    // Outputs are placed relative to the first strand asked for, so a partial range starts at
    // float 0.
    const std::size_t base = s.strandBegin(first);
    parallelRange(
        first, end,
        [&](std::size_t i) {
            const std::size_t n = s.strandPointCount(i);
            // Must come before the frames, which need at least one point.
            if (n == 0) return;
            const Vec3f* pts = s.strandPoints(i);
            const Vec3f r = source.rootNormal(i);
            const std::size_t o = s.strandBegin(i) - base;
            for (std::size_t j = 0; j < n; ++j) {
                // Skips the binormal, which this function does not output.
                const LitFrame f = litFrameAt(pts, n, j, r, false);
                put3(normals + 3 * (o + j), f.normal);
                put3(tangents + 3 * (o + j), f.tangent);
            }
        },
        kStrandGrain);
}

void strandLineFrames(const StrandLines& lines, float* normals, float* tangents) {
    if (usable(lines)) strandLineFrames(lines, 0, lines.strands->strandCount(), normals, tangents);
}

// Writes stride floats per point: u along the strand, then the width, then 0.5 in whatever
// remains.
void strandLineUvs(const StrandLines& lines, std::size_t first, std::size_t end, std::size_t stride, float* out) {
    if (!usable(lines)) return;
    const StrandSet& s = *lines.strands;
    end = std::min(end, s.strandCount());
    if (first >= end) return;
    // A stride of 0 is taken as 1, so there is always room for u.
    const std::size_t k = std::max<std::size_t>(stride, 1);
    const std::vector<float>& widths = s.widths();
    const bool hasWidths = !widths.empty() && widths.size() == s.pointCount();
    const std::size_t base = s.strandBegin(first);
    const std::vector<uint64_t>& ids = s.ids();
    parallelRange(
        first, end,
        [&](std::size_t i) {
            const std::size_t n = s.strandPointCount(i);
            const std::size_t b = s.strandBegin(i);
            // The strand's offset is added only when the layout has a width beside it; with stride
            // 1, u stays within 0 to 1.
            const float offset = k >= 2 ? strandUOffset(ids[i]) : 0.0f;
            for (std::size_t j = 0; j < n; ++j) {
                float* o = out + k * (b + j - base);
                // Goes by point count, not length: 3 points give 0, 0.5 and 1. A lone point gets 0
                // instead of 0 / 0.
                const float u = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
                o[0] = u + offset;
                // -1 cannot be mistaken for a real width and tells the reader that the set has
                // none.
                if (k >= 2) o[1] = hasWidths ? widths[b + j] : -1.0f;
                for (std::size_t q = 2; q < k; ++q) o[q] = 0.5f;
            }
        },
        kStrandGrain);
}

void strandLineUvs(const StrandLines& lines, std::size_t stride, float* out) {
    if (usable(lines)) strandLineUvs(lines, 0, lines.strands->strandCount(), stride, out);
}

// Writes four floats per strand and returns a key over what was written, so equal normals give an
// equal key even from another scalp object.
uint64_t strandRootNormals(const StrandLines& lines, float* out) {
    const std::size_t n = lines.strands ? lines.strands->strandCount() : 0;
    // No strands: nothing is written, but the key is still a fixed odd number.
    if (n == 0) return hashCombine(bufferDigest(nullptr, 0), 0) | 1u;
    const LitFrameSource source(*lines.strands, lines.scalp.get());
    constexpr std::size_t kBlock = 16384;
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<uint64_t> digests(blocks);
    parallelRange(
        0, blocks,
        [&](std::size_t blk) {
            const std::size_t a = blk * kBlock, b = std::min(n, a + kBlock);
            for (std::size_t i = a; i < b; ++i) {
                const Vec3f r = source.rootNormal(i);
                float* o = out + 4 * i;
                put3(o, r);
                // Must be set although it carries nothing: the digest below covers it, and
                // leftover memory would make the key vary.
                o[3] = 0.0f;
            }
            // Reads back what the loop above has just written, so it has to stay after it.
            digests[blk] = bufferDigest(out + 4 * a, 4 * (b - a) * sizeof(float));
        },
        1);
    return hashCombine(bufferDigest(digests.data(), digests.size() * sizeof(uint64_t)), n) | 1u;
}

// Colours and lit buffers stay empty when the lines lack them, and each buffer is sized before it
// is filled.
DisplayGeometry expandStrandLines(const StrandLines& lines) {
    DisplayGeometry g;
    if (!lines.strands) return g;
    const StrandSet& s = *lines.strands;
    const std::size_t points = s.pointCount();
    sizeDisplayBuffer(g.positions, 3 * points);
    strandLinePositions(lines, g.positions.data());
    // Uses the count made with the lines; a StrandLines filled in by hand must carry a matching
    // one.
    sizeDisplayBuffer(g.indices, lines.index_count);
    strandLineIndices(lines, g.indices.data());
    if (lines.colors) {
        sizeDisplayBuffer(g.colors, 4 * points);
        strandLineColors(lines, g.colors.data());
    }
    if (lines.lit) {
        sizeDisplayBuffer(g.normals, 3 * points);
        sizeDisplayBuffer(g.tangents, 3 * points);
        strandLineFrames(lines, g.normals.data(), g.tangents.data());
        sizeDisplayBuffer(g.uvs, points);
        strandLineUvs(lines, 1, g.uvs.data());
        g.uv_floats = 1;
    }
    return g;
}

// Two vertices per point, across the lit frame's binormal; strands of two
// points or more add two triangles per segment.
DisplayGeometry buildRibbons(const StrandSet& s, const ScalpMesh* scalp, bool lit, float widthScale,
                             const StrandColors* lookColors, const std::vector<Vec3f>* strandColours) {
    DisplayGeometry g;
    g.triangles = true;
    const std::size_t n = s.strandCount();
    const std::size_t points = s.pointCount();
    std::vector<uint64_t> start(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t p = s.strandPointCount(i);
        // Six indices per segment, so 4 points take 18. The sums give each strand its own slice to
        // write in parallel.
        start[i + 1] = start[i] + (p >= 2 ? 6 * (p - 1) : 0);
    }
    sizeDisplayBuffer(g.positions, 6 * points);
    sizeDisplayBuffer(g.indices, start[n]);
    // Unlit ribbons always carry colours, because their shading is baked in; lit ones do so only
    // for look colours.
    const bool colored = lit ? lookColors != nullptr : true;
    if (colored) sizeDisplayBuffer(g.colors, 8 * points);
    if (lit) {
        sizeDisplayBuffer(g.normals, 6 * points);
        sizeDisplayBuffer(g.tangents, 6 * points);
        sizeDisplayBuffer(g.uvs, 2 * points);
        g.uv_floats = 1;
    }
    const std::vector<float>& widths = s.widths();
    const bool hasWidths = !widths.empty() && widths.size() == points;
    const std::vector<uint64_t>& ids = s.ids();
    const LitFrameSource source(s, scalp);
    const Vec3f light = ribbonLightDirection();
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const std::size_t np = s.strandPointCount(i);
            if (np == 0) return;
            const std::size_t b = s.strandBegin(i);
            const Vec3f* pts = s.strandPoints(i);
            const Vec3f r = source.rootNormal(i);
            // Goes into the lit u below although ribbons store a single float there, unlike
            // strandLineUvs with stride 1.
            const float offset = strandUOffset(ids[i]);
            const Vec3f strandColour =
                strandColours && i < strandColours->size() ? (*strandColours)[i] : kDefaultStrandColor;
            for (std::size_t j = 0; j < np; ++j) {
                const std::size_t p = b + j;
                const LitFrame f = litFrameAt(pts, np, j, r, true);
                // A width of 0.02 at scale 1.5 gives 0.015 to either side of the point; without
                // widths 0.01 stands in.
                const float half = 0.5f * widthScale * (hasWidths ? widths[p] : 0.01f);
                // Point p owns vertices 2p and 2p + 1, even in strands too short for a triangle,
                // so vertex numbers follow from point numbers.
                const std::size_t v = 2 * p;
                put3(&g.positions[3 * v], pts[j] - f.binormal * half);
                put3(&g.positions[3 * v + 3], pts[j] + f.binormal * half);
                if (lit) {
                    // Both edges share one u, since it runs along the strand and not across it.
                    const float u = (np > 1 ? static_cast<float>(j) / static_cast<float>(np - 1) : 0.0f) + offset;
                    for (std::size_t k = 0; k < 2; ++k) {
                        put3(&g.normals[3 * (v + k)], f.normal);
                        put3(&g.tangents[3 * (v + k)], f.tangent);
                        g.uvs[v + k] = u;
                    }
                    if (lookColors) {
                        const Vec3f c = lookColors->colorAt(i, p);
                        const float a = lookColors->lookValueAt(i, p);
                        for (std::size_t k = 0; k < 2; ++k) {
                            float* o = &g.colors[4 * (v + k)];
                            put3(o, c);
                            o[3] = a;
                        }
                    }
                } else {
                    const Vec3f sn = cross(f.binormal, f.tangent).normalized();
                    // The absolute value shades both faces alike. The result runs from 0.35 for a
                    // face edge-on to the light up to 1 for one facing it.
                    const float shade = std::fabs(dot(sn, light)) * 0.65f + 0.35f;
                    for (std::size_t k = 0; k < 2; ++k) {
                        float* o = &g.colors[4 * (v + k)];
                        put3(o, strandColour * shade);
                        o[3] = 1.0f;
                    }
                }
            }
            uint32_t* o = g.indices.data() + start[i];
            for (std::size_t k = 0; k + 1 < np; ++k) {
                const uint32_t v = static_cast<uint32_t>(2 * (b + k));
                // Splits the quad along v + 1 to v + 2, with both triangles wound the same way.
                // From v = 0 it reads 0, 1, 2, 1, 3, 2.
                const uint32_t tri[6] = {v, v + 1, v + 2, v + 1, v + 3, v + 2};
                std::memcpy(o + 6 * k, tri, sizeof tri);
            }
        },
        kStrandGrain);
    return g;
}

DisplayGeometry expandStrandRibbons(const StrandLines& lines, float widthScale) {
    // Even an empty result says that it holds triangles.
    if (!lines.strands) {
        DisplayGeometry g;
        g.triangles = true;
        return g;
    }
    const StrandColors* c = lines.colors.get();
    if (lines.lit) return buildRibbons(*lines.strands, lines.scalp.get(), true, widthScale, c, nullptr);
    // Only a plain list with one colour per strand can be used here; anything else passes null and
    // the ribbons take the default strand colour.
    const bool perStrand = c && !c->red && c->strand_colors.size() == lines.strands->strandCount();
    return buildRibbons(*lines.strands, lines.scalp.get(), false, widthScale, nullptr,
                        perStrand ? &c->strand_colors : nullptr);
}

// Draws a small hexagon over each root: a centre and six rim vertices, joined by six triangles.
DisplayGeometry rootMarkers(const StrandSet& strands, const ScalpMesh* scalp) {
    DisplayGeometry g;
    g.triangles = true;
    const std::size_t n = strands.strandCount();
    if (n == 0) return g;
    const float area = scalp && scalp->totalArea > 0.0f ? scalp->totalArea : 1.0f;
    // Scales with the square root of the area per strand, so markers shrink as strands crowd: area
    // 1 gives 0.3 for one strand and 0.03 for 100.
    const float r = 0.3f * std::sqrt(area / static_cast<float>(n));
    sizeDisplayBuffer(g.positions, 21 * n);
    sizeDisplayBuffer(g.indices, 18 * n);
    const std::vector<StrandRoot>& roots = strands.roots();
    constexpr float kTwoPi = 6.28318530717958647692f;
    parallelRange(
        0, n,
        [&](std::size_t i) {
            const bool onScalp = scalp && i < roots.size() && scalp->contains(roots[i]);
            const std::size_t np = strands.strandPointCount(i);
            float* o = &g.positions[21 * i];
            if (np == 0) {
                // Nothing to mark: a collapsed marker keeps every later
                // strand's vertices in place.
                const Vec3f at = onScalp ? scalp->positionAt(roots[i]) : Vec3f();
                for (int k = 0; k < 7; ++k) put3(o + 3 * k, at);
            } else {
                const Vec3f* pts = strands.strandPoints(i);
                Vec3f m = onScalp ? scalp->normalAt(roots[i])
                                  : (np >= 2 ? (pts[1] - pts[0]).normalized() : Vec3f(0.0f, 1.0f, 0.0f));
                // Turns away NaN as well as vectors that are too short, because a comparison with
                // NaN is false.
                if (!(m.length() >= 0.5f)) m = Vec3f(0.0f, 1.0f, 0.0f);
                // Lifts the marker by a fifth of its radius, which keeps it from lying in the
                // surface.
                const Vec3f q = pts[0] + m * (0.2f * r);
                // Picks an axis well away from m; crossing m with a nearly parallel one would
                // leave no usable direction.
                const Vec3f e = std::fabs(m.x) < 0.9f ? Vec3f(1.0f, 0.0f, 0.0f) : Vec3f(0.0f, 0.0f, 1.0f);
                const Vec3f u = cross(e, m).normalized();
                const Vec3f w = cross(m, u);
                put3(o, q);
                for (int k = 0; k < 6; ++k) {
                    // Steps of 60 degrees; u and w span the plane across m.
                    const float t = static_cast<float>(k) * kTwoPi / 6.0f;
                    put3(o + 3 * (k + 1), q + (u * cosOf(t) + w * sinOf(t)) * r);
                }
            }
            uint32_t* idx = &g.indices[18 * i];
            const uint32_t base = static_cast<uint32_t>(7 * i);
            for (uint32_t k = 0; k < 6; ++k) {
                idx[3 * k] = base;
                idx[3 * k + 1] = base + k + 1;
                // The remainder closes the fan: k = 5 gives base + 1 again, where base + 7 would
                // be the next marker's centre.
                idx[3 * k + 2] = base + (k + 1) % 6 + 1;
            }
        },
        kStrandGrain);
    return g;
}

// Unit length keeps the dot product in buildRibbons within 1, and so the shade too.
Vec3f ribbonLightDirection() { return Vec3f(0.4f, 0.8f, 0.45f).normalized(); }

}  // namespace quorvane
