/*
 * Builds shaded triangle geometry for strand meshes and for feather layers, and publishes the two
 * as one display item. Strand meshes are laid out by prefix sums first, so that strands can be
 * filled in parallel into ranges of their own; layer polygons are split into fans, with normals
 * and tangents gathered from the faces around a vertex. DisplayBuilder::buildStrandMesh decides
 * which of the two is shown, stops early when its key has not moved, and joins them with
 * appendGeometry.
 */
#include "display_internal.h"

#include <quorvane/display/display.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/cards/layer_mesh.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>

namespace quorvane {

namespace {

// The position is counted in vertices, not floats: vertex 2 fills floats 6 to 8.
void put3(DisplayBuffer<float>& v, std::size_t at, const Vec3f& p) {
    v[3 * at] = p.x;
    v[3 * at + 1] = p.y;
    v[3 * at + 2] = p.z;
}

// Settles once per strand set where colours come from: point channels, else strand channels, else
// the fallback. It keeps pointers into the set's channels, so the set must outlive it and its
// channels must not be changed meanwhile.
struct ColourSource {
    const std::vector<float>* c[3] = {nullptr, nullptr, nullptr};
    bool perPoint = false;
    Vec3f fallback;

    ColourSource(const StrandSet& s, const Vec3f& hairColor) : fallback(hairColor) {
        static const char* const names[3] = {"colorR", "colorG", "colorB"};
        bool ok = true;
        for (int k = 0; k < 3; ++k) {
            c[k] = s.pointChannel(names[k]);
            // A source counts only if its three channels are present with the expected length;
            // that is what lets at() index without checks.
            ok = ok && c[k] && c[k]->size() == s.pointCount();
        }
        if (ok) {
            perPoint = true;
            return;
        }
        ok = true;
        for (int k = 0; k < 3; ++k) {
            c[k] = s.strandChannel(names[k]);
            ok = ok && c[k] && c[k]->size() == s.strandCount();
        }
        // An incomplete trio is cleared as a whole, so at() can decide by looking at the first
        // pointer alone.
        if (!ok) c[0] = c[1] = c[2] = nullptr;
    }
    Vec3f at(std::size_t strand, std::size_t point) const {
        if (!c[0]) return fallback;
        const std::size_t x = perPoint ? point : strand;
        return Vec3f((*c[0])[x], (*c[1])[x], (*c[2])[x]);
    }
};

// Must run before put3 and setVertex, which write by index and do not grow the streams. Indices
// are left to the caller, as their number depends on the faces.
void sizeStreams(DisplayGeometry& g, std::size_t n) {
    g.positions.resize(3 * n);
    g.normals.resize(3 * n);
    g.tangents.resize(3 * n);
    g.bitangents.resize(3 * n);
    g.uvs.resize(2 * n);
    g.colors.resize(4 * n);
}

// Fills everything but the position, which callers store with put3. The normal also goes into the
// bitangent stream, and the second texture coordinate stays 0.
void setVertex(DisplayGeometry& g, std::size_t v, const Vec3f& n, const Vec3f& t, float u, const Vec3f& c) {
    put3(g.normals, v, n);
    put3(g.bitangents, v, n);
    put3(g.tangents, v, t);
    g.uvs[2 * v] = u;
    g.uvs[2 * v + 1] = 0.0f;
    g.colors[4 * v] = c.x;
    g.colors[4 * v + 1] = c.y;
    g.colors[4 * v + 2] = c.z;
    g.colors[4 * v + 3] = 1.0f;
}

}  // namespace

// Geometry without indices counts as empty: an empty second changes nothing, and an empty first is
// replaced whole, flags included. Otherwise the flags of first stay.
void appendGeometry(DisplayGeometry& first, const DisplayGeometry& second) {
    if (second.indices.empty()) return;
    if (first.indices.empty()) {
        first = second;
        return;
    }
    // Taken before the positions are joined, since it is the old vertex count: with 8 vertices in
    // first, index 2 of second becomes 10.
    const uint32_t base = static_cast<uint32_t>(first.positions.size() / 3);
    auto cat = [](DisplayBuffer<float>& a, const DisplayBuffer<float>& b) { a.insert(a.end(), b.begin(), b.end()); };
    cat(first.positions, second.positions);
    cat(first.normals, second.normals);
    cat(first.tangents, second.tangents);
    cat(first.bitangents, second.bitangents);
    cat(first.uvs, second.uvs);
    cat(first.colors, second.colors);
    for (uint32_t i : second.indices) first.indices.push_back(i + base);
}

DisplayGeometry strandMeshGeometry(const std::vector<StrandMeshSource>& meshes, const ScalpMesh* scalp,
                                   const DisplaySettings& settings) {
    DisplayGeometry g;
    g.triangles = g.shaded_mesh = true;
    // Summing up front sizes the streams once for the whole set of meshes. The loop below has to
    // skip and count in the same way, or its offsets would not match this total.
    uint64_t total = 0;
    for (const StrandMeshSource& m : meshes)
        if (m.strands) total += strandMeshVertexCount(*m.strands, m.settings);
    sizeStreams(g, total);
    std::size_t offset = 0;
    for (const StrandMeshSource& m : meshes) {
        if (!m.strands) continue;
        const StrandSet& s = *m.strands;
        const std::size_t count = strandMeshVertexCount(s, m.settings);
        if (count == 0) continue;
        // Holds this mesh alone, so it is indexed from 0, while the streams are shared; hence the
        // "b - offset" in the lookups below.
        std::vector<Vec3f> pos(count);
        buildStrandMeshVertices(s, scalp, m.settings, pos.data());
        for (std::size_t i = 0; i < count; ++i) put3(g.positions, offset + i, pos[i]);
        const int32_t R = strandMeshRingSize(m.settings);
        // A ring of 2 is a flat ribbon. Other sizes make a tube, which has one more vertex for the
        // tip.
        const bool tube = R != 2;
        const ColourSource colours(s, settings.hair_color);
        const std::size_t n = s.strandCount();
        // Running sums of vertex counts: strand i owns the vertices from base[i] up to base[i +
        // 1], so tasks can write without locks.
        std::vector<std::size_t> base(n + 1, offset);
        for (std::size_t i = 0; i < n; ++i)
            base[i + 1] = base[i] + strandVertexCount(s.strandPointCount(i), R);
        std::vector<std::size_t> indexBase(n + 1, g.indices.size());
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t np = s.strandPointCount(i);
            // Two triangles per side and segment, plus a closing fan for a tube. Four points with
            // a ring of 6 give 2 * 3 * 6 + 6 = 42 triangles; as a ribbon they give 6. The loops
            // below must write exactly this many.
            const std::size_t tris = np >= 2 ? 2 * (np - 1) * static_cast<std::size_t>(tube ? R : 1) + (tube ? R : 0) : 0;
            indexBase[i + 1] = indexBase[i] + 3 * tris;
        }
        // Grown before the parallel part because the tasks hold pointers into the buffer, which a
        // later resize could move.
        g.indices.resize(indexBase[n]);
        parallelRange(
            0, n,
            [&](std::size_t i) {
                const std::size_t np = s.strandPointCount(i);
                // No segment means no triangles; it also keeps np - 1 from being 0 in the division
                // below.
                if (np < 2) return;
                const Vec3f* pts = s.strandPoints(i);
                const std::size_t b = base[i];
                const std::size_t rs = static_cast<std::size_t>(R);
                const std::size_t p0 = s.strandBegin(i);
                for (std::size_t d = 0; d < np; ++d) {
                    // The tangent runs from the previous point to the next one; at the two ends
                    // the point itself takes the place of the missing neighbour.
                    const Vec3f t = (pts[std::min(d + 1, np - 1)] - pts[d > 0 ? d - 1 : 0]).normalized();
                    const float u = static_cast<float>(d) / static_cast<float>(np - 1);
                    const Vec3f c = colours.at(i, p0 + d);
                    if (!tube) {
                        const Vec3f A = pos[b - offset + 2 * d], B = pos[b - offset + 2 * d + 1];
                        // A ribbon's normal is perpendicular to both its length and its width.
                        // When the two edges coincide the cross product vanishes, so some
                        // perpendicular of the tangent is used.
                        const Vec3f x = cross(t, A - B);
                        const Vec3f nn = x.length() > 1e-12f ? x.normalized() : anyPerpendicular(t);
                        setVertex(g, b + 2 * d, nn, t, u, c);
                        setVertex(g, b + 2 * d + 1, nn, t, u, c);
                    } else {
                        for (std::size_t k = 0; k < rs; ++k) {
                            // A tube's normal points from the strand's point out to the ring
                            // vertex; a radius near zero needs the same substitute.
                            const Vec3f off = pos[b - offset + d * rs + k] - pts[d];
                            const Vec3f nn = off.length() > 1e-12f ? off.normalized() : anyPerpendicular(t);
                            setVertex(g, b + d * rs + k, nn, t, u, c);
                        }
                    }
                }
                // The tip vertex comes after the np rings, at np * R, and its normal points along
                // the last segment.
                if (tube) {
                    const Vec3f t = (pts[np - 1] - pts[np - 2]).normalized();
                    setVertex(g, b + np * rs, t, t, 1.0f, colours.at(i, p0 + np - 1));
                }
                uint32_t* o = &g.indices[indexBase[i]];
                const uint32_t bb = static_cast<uint32_t>(b), RR = static_cast<uint32_t>(R);
                const uint32_t sides = tube ? RR : 1;
                for (uint32_t j = 0; j + 1 < np; ++j)
                    for (uint32_t k = 0; k < sides; ++k) {
                        const uint32_t a = bb + j * RR + k, p = bb + (j + 1) * RR + k;
                        // The modulo joins the last side of a tube to the first: with R = 6 and k
                        // = 5 the neighbour is 0. For a ribbon k is 0 and the neighbour is the
                        // other edge, 1.
                        const uint32_t q = bb + (j + 1) * RR + (k + 1) % RR, w = bb + j * RR + (k + 1) % RR;
                        const uint32_t tri[6] = {a, p, q, a, q, w};
                        std::copy(tri, tri + 6, o);
                        o += 6;
                    }
                // A fan from the last ring to the tip closes the end; the root end gets no such
                // cap.
                if (tube) {
                    const uint32_t last = bb + static_cast<uint32_t>(np - 1) * RR;
                    const uint32_t tip = bb + static_cast<uint32_t>(np) * RR;
                    for (uint32_t k = 0; k < RR; ++k) {
                        const uint32_t tri[3] = {last + k, tip, last + (k + 1) % RR};
                        std::copy(tri, tri + 3, o);
                        o += 3;
                    }
                }
            },
            64);
        // Moves on by the full vertex count, including strands that were skipped above for having
        // too few points.
        offset += count;
    }
    return g;
}

DisplayGeometry layerMeshGeometry(const StrandSet& strands, const DisplaySettings& settings) {
    DisplayGeometry g;
    g.triangles = g.shaded_mesh = true;
    if (!anyLayerGeometry(strands)) return g;
    const LayerMesh mesh = buildLayerMesh(strands.featherLayers());
    const std::size_t V = mesh.positions.size();
    if (V == 0) return g;
    const std::vector<Vec3f> colours = featherShaftColors(strands, mesh, settings.hair_color);
    std::vector<Vec3f> normals(V), tangents(V);
    std::vector<float> us(V, 0.0f);
    std::size_t corner = 0;
    // Without an index for this corner the corner's own number is used, and a number past the end
    // of the list gives 0.
    auto cornerU = [&](std::size_t c) {
        const std::size_t uv = c < mesh.uvIndices.size() ? static_cast<std::size_t>(mesh.uvIndices[c]) : c;
        return uv < mesh.us.size() ? mesh.us[uv] : 0.0f;
    };
    for (int32_t size : mesh.faceSizes) {
        const std::size_t k = static_cast<std::size_t>(size);
        const int32_t* f = &mesh.faceIndices[corner];
        const Vec3f& p0 = mesh.positions[static_cast<std::size_t>(f[0])];
        // Sum of the fan's cross products, left unnormalised so that larger faces weigh more: a
        // unit square adds a vector of length 2, one of half the side 0.5.
        Vec3f sum;
        for (std::size_t i = 2; i < k; ++i)
            sum += cross(mesh.positions[static_cast<std::size_t>(f[i - 1])] - p0,
                         mesh.positions[static_cast<std::size_t>(f[i])] - p0);
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t v = static_cast<std::size_t>(f[i]);
            if (k >= 3) normals[v] += sum;
            // Corners that share a vertex but differ in u overwrite one another, so the last face
            // visited decides.
            us[v] = cornerU(corner + i);
        }
        for (std::size_t i = 0; i < k; ++i) {
            const std::size_t a = static_cast<std::size_t>(f[i]), b = static_cast<std::size_t>(f[(i + 1) % k]);
            // Edge times its change in u points toward growing u whichever way the edge is walked:
            // +x with u rising by 1 and -x with u falling by 1 both give +x.
            const Vec3f e = (mesh.positions[b] - mesh.positions[a]) * (cornerU(corner + (i + 1) % k) - cornerU(corner + i));
            tangents[a] += e;
            tangents[b] += e;
        }
        corner += k;
    }
    sizeStreams(g, V);
    for (std::size_t v = 0; v < V; ++v) {
        put3(g.positions, v, mesh.positions[v]);
        const Vec3f nn = normals[v].length() > 1e-12f ? normals[v].normalized() : Vec3f(0.0f, 1.0f, 0.0f);
        // Takes out the part along the normal so that the two are perpendicular; if nothing is
        // left, a perpendicular of the normal is used.
        const Vec3f tt = tangents[v] - nn * dot(tangents[v], nn);
        setVertex(g, v, nn, tt.length() > 1e-12f ? tt.normalized() : anyPerpendicular(nn), us[v],
                  v < colours.size() ? colours[v] : settings.hair_color);
    }
    corner = 0;
    for (int32_t size : mesh.faceSizes) {
        const int32_t* f = &mesh.faceIndices[corner];
        // A fan around the first corner: five corners give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
        for (int32_t i = 2; i < size; ++i)
            g.indices.insert(g.indices.end(), {static_cast<uint32_t>(f[0]), static_cast<uint32_t>(f[i - 1]),
                                               static_cast<uint32_t>(f[i])});
        corner += static_cast<std::size_t>(size);
    }
    return g;
}

void DisplayBuilder::buildStrandMesh(const DisplayInputs& inputs, const DisplaySettings& settings) {
    const Vec3f hc = settings.hair_color;
    // Set before the key check, so the item's colour follows the settings even when the geometry
    // is not rebuilt.
    items[16].color = {hc.x, hc.y, hc.z, 1.0f};
    const int32_t s = sculptState(inputs, settings);
    const bool meshes = settings.strand_mesh_view && settings.draw_strand_mesh && s != 2;
    // Layers give way when the mesh view is on and there are strand meshes, even if drawing those
    // is switched off. Sculpt state 2 hides both kinds.
    const bool layers = s != 2 && !settings.cards_view &&
                        !(settings.strand_mesh_view && !inputs.strand_meshes.empty()) && inputs.strands &&
                        anyLayerGeometry(*inputs.strands);
    uint64_t k = keyStart(inputs.strand_meshes_version);
    k = keyBool(k, meshes);
    k = keyBool(k, layers);
    // The strands version and the hair colour join the key only when they matter to what is shown,
    // so editing strands does not rebuild a view without layers.
    if (layers) k = hashCombine(k, inputs.strands_version);
    if ((meshes && !inputs.strand_meshes.empty()) || layers)
        for (float x : {hc.x, hc.y, hc.z}) k = keyFloat(k, x);
    if (!keyMoved(8, k)) return;
    DisplayGeometry g;
    // If neither kind is shown, this empty geometry is still published and replaces what the item
    // held before.
    g.triangles = g.shaded_mesh = true;
    if (meshes && !inputs.strand_meshes.empty()) g = strandMeshGeometry(inputs.strand_meshes, inputs.scalp.get(), settings);
    if (layers) appendGeometry(g, layerMeshGeometry(*inputs.strands, settings));
    publishItem(items[16], std::move(g));
}

}  // namespace quorvane
