/*
 * Performs one step of Catmull-Clark subdivision. Building a level turns a face list into edges,
 * adjacency and a smoothing kind per vertex; the refine methods then only read those tables, so
 * one level can refine many arrays. Refined vertices are numbered with the old vertices first,
 * then one per edge, then one per face, and the child faces index into that same numbering. Points
 * and UVs are smoothed, plain values are interpolated linearly, and colours are refined per
 * face-vertex.
 */
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/subdivision.h>

#include <algorithm>
#include <utility>

namespace quorvane {

namespace {

using Level = SubdivisionPlan::Level;

// One side of a face, keyed by its two vertices in either direction. Sorting these records puts
// the sides that share an edge next to each other.
struct EdgeRecord {
    uint64_t key;
    int32_t faceVertex;
};

// Runs serially up to the grain size and in parallel above it, so a body may write only the slots
// that belong to its own index.
template <typename Body>
void forEach(size_t count, size_t grain, const Body& body) {
    if (count > grain) {
        parallelRange(0, count, body, grain);
    } else {
        for (size_t i = 0; i < count; ++i) body(i);
    }
}

inline Vec3f divide(const Vec3f& a, float d) { return a / d; }
inline Vec2f divide(const Vec2f& a, float d) { return Vec2f(a.x / d, a.y / d); }

// The smooth rules for any value type with + and * float (points, UVs).
template <typename T>
std::vector<T> refineSmooth(const Level& level, const std::vector<T>& in) {
    // With v = 8, e = 12 and f = 6 (a cube), out holds moved vertices at 0 to 7, edge points at 8
    // to 19 and face points at 20 to 25.
    const size_t v = static_cast<size_t>(level.vertexCount);
    const size_t e = static_cast<size_t>(level.edgeCount);
    const size_t f = level.faces.faceCount();
    std::vector<T> out(v + e + f);
    const std::vector<int32_t>& offsets = level.faces.offsets;
    const std::vector<int32_t>& verts = level.faces.vertices;

    // Face points come first because both later passes read them back from out; the edge and
    // vertex passes read old positions from in, so moved vertices don't feed into them.
    forEach(f, 1024, [&](size_t face) {
        const int32_t begin = offsets[face], end = offsets[face + 1];
        T sum{};
        for (int32_t j = begin; j < end; ++j) sum = sum + in[verts[j]];
        out[v + e + face] = end > begin ? sum * (1.0f / static_cast<float>(end - begin)) : sum;
    });
    forEach(e, 1024, [&](size_t edge) {
        const auto& ends = level.edgeVertices[edge];
        const auto& faces = level.edgeFaces[edge];
        // An edge without a second face takes its plain midpoint; otherwise it is the mean of its
        // two ends and the two adjacent face points.
        if (faces[1] < 0) {
            out[v + edge] = (in[ends[0]] + in[ends[1]]) * 0.5f;
        } else {
            out[v + edge] = (in[ends[0]] + in[ends[1]] + out[v + e + faces[0]] + out[v + e + faces[1]]) * 0.25f;
        }
    });
    forEach(v, 1024, [&](size_t vertex) {
        const T& p = in[vertex];
        switch (level.vertexKind[vertex]) {
            // Interior rule: (mean of neighbours + mean of face points + (n - 2)·p) / n. With n =
            // 4 the vertex keeps half its own position and each mean contributes a quarter. A
            // vertex without neighbours stays put, which also avoids dividing by zero.
            case 0: {
                const int32_t nb = level.neighbourOffsets[vertex], ne = level.neighbourOffsets[vertex + 1];
                const int32_t n = ne - nb;
                if (n <= 0) {
                    out[vertex] = p;
                    break;
                }
                T neighbourSum{};
                for (int32_t k = nb; k < ne; ++k) neighbourSum = neighbourSum + in[level.neighbours[k]];
                const T meanNeighbours = neighbourSum * (1.0f / static_cast<float>(n));
                const int32_t fb = level.vertexFaceOffsets[vertex], fe = level.vertexFaceOffsets[vertex + 1];
                T faceSum{};
                for (int32_t k = fb; k < fe; ++k) faceSum = faceSum + out[v + e + level.vertexFaces[k]];
                const T meanFaces = fe > fb ? faceSum * (1.0f / static_cast<float>(fe - fb)) : faceSum;
                const T sum = meanNeighbours + meanFaces + p * static_cast<float>(n - 2);
                out[vertex] = divide(sum, static_cast<float>(n));
                break;
            }
            // Boundary rule with weights 1/8, 6/8, 1/8. It uses only the two boundary neighbours,
            // so faces inside don't pull on the border. Kind 1 is given only to vertices with
            // exactly two boundary edges, so both slots are filled.
            case 1: {
                const auto& b = level.boundaryNeighbours[vertex];
                out[vertex] = divide(in[b[0]] + in[b[1]] + p * 6.0f, 8.0f);
                break;
            }
            default:
                out[vertex] = p;
                break;
        }
    });
    return out;
}

}  // namespace

// Derives all adjacency from the face list alone. Edges are numbered in ascending order of their
// (low, high) vertex pair, so the same faces give the same numbering on each run. Vertex indices
// must lie below vertexCountIn, because they index the count arrays unchecked.
std::unique_ptr<Level> Level::build(FaceList facesIn, int32_t vertexCountIn) {
    auto level = std::make_unique<Level>();
    level->vertexCount = vertexCountIn;
    level->faces = std::move(facesIn);
    const std::vector<int32_t>& offsets = level->faces.offsets;
    const std::vector<int32_t>& verts = level->faces.vertices;
    const size_t faceVertexCount = verts.size();
    const size_t faceCount = level->faces.faceCount();
    const size_t v = static_cast<size_t>(vertexCountIn);

    std::vector<int32_t> next(faceVertexCount);
    std::vector<int32_t> faceOf(faceVertexCount);
    for (size_t f = 0; f < faceCount; ++f) {
        for (int32_t j = offsets[f]; j < offsets[f + 1]; ++j) {
            // The last side of a face runs back to its first vertex: in a face covering 4 to 7,
            // next[7] is 4.
            next[j] = j + 1 < offsets[f + 1] ? j + 1 : offsets[f];
            faceOf[j] = static_cast<int32_t>(f);
        }
    }

    std::vector<EdgeRecord> records(faceVertexCount);
    forEach(faceVertexCount, 4096, [&](size_t j) {
        const uint32_t a = static_cast<uint32_t>(verts[j]);
        const uint32_t b = static_cast<uint32_t>(verts[next[j]]);
        // Ordering the ends gives both directions one key: sides 7 to 3 and 3 to 7 both become (3
        // << 32) | 7.
        const uint64_t lo = std::min(a, b), hi = std::max(a, b);
        records[j] = EdgeRecord{(lo << 32) | hi, static_cast<int32_t>(j)};
    });
    std::sort(records.begin(), records.end(), [](const EdgeRecord& x, const EdgeRecord& y) {
        // The tie-break on face-vertex makes the order total, so the side that sets an edge's
        // direction and first face is the lowest one, however the sort treats equal keys.
        return x.key != y.key ? x.key < y.key : x.faceVertex < y.faceVertex;
    });

    level->faceVertexEdge.assign(faceVertexCount, -1);
    for (size_t r = 0; r < records.size();) {
        size_t end = r + 1;
        while (end < records.size() && records[end].key == records[r].key) ++end;
        const int32_t edge = static_cast<int32_t>(level->edgeVertices.size());
        const int32_t j = records[r].faceVertex;
        const int32_t from = verts[j], to = verts[next[j]];
        level->edgeVertices.push_back({from, to});
        // Only an edge with exactly two sides and distinct ends gets a second face. One used once,
        // or by three or more sides, gets -1 and follows the boundary rules from here on.
        const int32_t second = (end - r == 2 && from != to) ? faceOf[records[r + 1].faceVertex] : -1;
        level->edgeFaces.push_back({faceOf[j], second});
        for (size_t k = r; k < end; ++k) level->faceVertexEdge[records[k].faceVertex] = edge;
        r = end;
    }
    level->edgeCount = static_cast<int32_t>(level->edgeVertices.size());

    // Counting pass for the packed neighbour and face lists. It skips edges with equal ends, and
    // the fill pass below must skip the same ones or the offsets would no longer match.
    std::vector<int32_t> neighbourCount(v, 0), boundaryCount(v, 0), faceUses(v, 0);
    for (size_t edge = 0; edge < level->edgeVertices.size(); ++edge) {
        const auto& ends = level->edgeVertices[edge];
        if (ends[0] == ends[1]) continue;
        ++neighbourCount[ends[0]];
        ++neighbourCount[ends[1]];
        if (level->edgeFaces[edge][1] < 0) {
            ++boundaryCount[ends[0]];
            ++boundaryCount[ends[1]];
        }
    }
    for (int32_t vert : verts) ++faceUses[vert];

    level->neighbourOffsets.assign(v + 1, 0);
    level->vertexFaceOffsets.assign(v + 1, 0);
    // Running sums turn counts into ranges: neighbour counts 2, 3, 1 give offsets 0, 2, 5, 6, so
    // vertex 1 owns entries 2 to 4.
    for (size_t i = 0; i < v; ++i) {
        level->neighbourOffsets[i + 1] = level->neighbourOffsets[i] + neighbourCount[i];
        level->vertexFaceOffsets[i + 1] = level->vertexFaceOffsets[i] + faceUses[i];
    }
    level->neighbours.resize(level->neighbourOffsets[v]);
    level->vertexFaces.resize(level->vertexFaceOffsets[v]);
    level->boundaryNeighbours.assign(v, {-1, -1});
    // Write cursors start at each vertex's range and advance as entries land, leaving the offsets
    // themselves intact.
    std::vector<int32_t> neighbourFill(level->neighbourOffsets.begin(), level->neighbourOffsets.end() - 1);
    std::vector<int32_t> boundaryFill(v, 0);
    for (size_t edge = 0; edge < level->edgeVertices.size(); ++edge) {
        const auto& ends = level->edgeVertices[edge];
        if (ends[0] == ends[1]) continue;
        level->neighbours[neighbourFill[ends[0]]++] = ends[1];
        level->neighbours[neighbourFill[ends[1]]++] = ends[0];
        if (level->edgeFaces[edge][1] < 0) {
            for (int side = 0; side < 2; ++side) {
                const int32_t at = ends[side];
                // Only two boundary neighbours fit. A vertex with more becomes kind 2 below, whose
                // rule doesn't read them.
                if (boundaryFill[at] < 2) level->boundaryNeighbours[at][boundaryFill[at]] = ends[1 - side];
                ++boundaryFill[at];
            }
        }
    }
    std::vector<int32_t> faceFill(level->vertexFaceOffsets.begin(), level->vertexFaceOffsets.end() - 1);
    for (size_t j = 0; j < faceVertexCount; ++j) level->vertexFaces[faceFill[verts[j]]++] = faceOf[j];

    level->vertexKind.assign(v, 0);
    // Kind 2 holds a vertex fixed: it is unused, has more than two boundary edges, or is a corner
    // used by a single face. Exactly two boundary edges otherwise give kind 1, and the rest stay
    // kind 0.
    for (size_t i = 0; i < v; ++i) {
        if (faceUses[i] == 0 || boundaryCount[i] > 2) {
            level->vertexKind[i] = 2;
        } else if (boundaryCount[i] == 2) {
            level->vertexKind[i] = faceUses[i] == 1 ? 2 : 1;
        }
    }
    return level;
}

// Face-vertex j yields quad j, so an n-gon splits into n quads and the children of a face stay
// together. Root mapping and colour refinement depend on this numbering. Each quad runs corner,
// following edge point, face point, preceding edge point, which keeps the parent's winding.
FaceList Level::childFaces() const {
    const size_t faceVertexCount = faces.vertices.size();
    const int32_t v = vertexCount, e = edgeCount;
    FaceList out;
    out.offsets.resize(faceVertexCount + 1);
    out.vertices.resize(4 * faceVertexCount);
    for (size_t j = 0; j <= faceVertexCount; ++j) out.offsets[j] = static_cast<int32_t>(4 * j);
    for (size_t f = 0; f < faces.faceCount(); ++f) {
        const int32_t begin = faces.offsets[f], end = faces.offsets[f + 1];
        for (int32_t j = begin; j < end; ++j) {
            const int32_t prev = j == begin ? end - 1 : j - 1;
            int32_t* quad = &out.vertices[4 * static_cast<size_t>(j)];
            quad[0] = faces.vertices[j];
            quad[1] = v + faceVertexEdge[j];
            quad[2] = v + e + static_cast<int32_t>(f);
            quad[3] = v + faceVertexEdge[prev];
        }
    }
    return out;
}

std::vector<Vec3f> Level::refinePoints(const std::vector<Vec3f>& points) const { return refineSmooth(*this, points); }

std::vector<Vec2f> Level::refineUvs(const std::vector<Vec2f>& uvs) const { return refineSmooth(*this, uvs); }

// Linear counterpart of the smooth rules: old vertices keep their values, edge points take the
// midpoint and face points the mean. Components are interleaved, so component k of vertex i sits
// at i * components + k.
std::vector<float> Level::refineValues(const std::vector<float>& values, int components) const {
    const size_t c = static_cast<size_t>(components);
    const size_t v = static_cast<size_t>(vertexCount);
    const size_t e = static_cast<size_t>(edgeCount);
    const size_t f = faces.faceCount();
    std::vector<float> out((v + e + f) * c);
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(v * c), out.begin());
    forEach(e, 2048, [&](size_t edge) {
        const auto& ends = edgeVertices[edge];
        for (size_t k = 0; k < c; ++k) {
            out[(v + edge) * c + k] = (values[ends[0] * c + k] + values[ends[1] * c + k]) * 0.5f;
        }
    });
    forEach(f, 2048, [&](size_t face) {
        const int32_t begin = faces.offsets[face], end = faces.offsets[face + 1];
        // An empty face gets weight zero, so its values come out as zero instead of dividing by
        // zero.
        const float w = end > begin ? 1.0f / static_cast<float>(end - begin) : 0.0f;
        for (size_t k = 0; k < c; ++k) {
            float sum = 0.0f;
            for (int32_t j = begin; j < end; ++j) sum += values[faces.vertices[j] * c + k] * w;
            out[(v + e + face) * c + k] = sum;
        }
    });
    return out;
}

// Takes one colour per face-vertex and returns four, in the order childFaces lays out its quads.
// Nothing is averaged across faces, so a colour break along an edge survives refinement, and the
// result can feed the next level directly.
std::vector<Rgba> Level::refineFaceVaryingColors(const std::vector<Rgba>& colors) const {
    std::vector<Rgba> out(4 * faces.vertices.size());
    const auto add = [](const Rgba& a, const Rgba& b) { return Rgba(a.r + b.r, a.g + b.g, a.b + b.b, a.a + b.a); };
    const auto half = [](const Rgba& a) { return Rgba(a.r / 2.0f, a.g / 2.0f, a.b / 2.0f, a.a / 2.0f); };
    forEach(faces.faceCount(), 1024, [&](size_t face) {
        const int32_t begin = faces.offsets[face], end = faces.offsets[face + 1];
        const float n = static_cast<float>(end - begin);
        Rgba centre;
        for (int32_t j = begin; j < end; ++j) {
            const Rgba& c = colors[j];
            centre = add(centre, Rgba(c.r / n, c.g / n, c.b / n, c.a / n));
        }
        for (int32_t j = begin; j < end; ++j) {
            const int32_t next = j + 1 < end ? j + 1 : begin;
            const int32_t prev = j == begin ? end - 1 : j - 1;
            Rgba* quad = &out[4 * static_cast<size_t>(j)];
            quad[0] = colors[j];
            quad[1] = half(add(colors[j], colors[next]));
            quad[2] = centre;
            quad[3] = half(add(colors[j], colors[prev]));
        }
    });
    return out;
}

}  // namespace quorvane
