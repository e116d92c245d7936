/*
 * Builds and maintains what a triangle mesh derives from its points and triangles: normals, areas
 * and hashes. The constructor checks every triangle index once, and the later passes and lookups
 * index the points on the strength of that check. Setters for optional data such as UVs, colours,
 * rest points and pieces compare sizes before they store anything, so a rejected call leaves the
 * mesh as it was. withPoints makes a new pose, recomputing what depends on positions and copying
 * the rest. The free functions at the end measure a mesh and rescale points to a wanted area.
 */
#include <quorvane/scalp/scalp_mesh.h>

#include <quorvane/foundation/built_once.h>

#include "scalp_mesh_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace quorvane {

// The points are widened before they are subtracted, so neither the differences nor their products
// can overflow for finite floats. The order of the triangle's corners sets the direction of the
// result, and its length is twice the area. Indices must already be in range.
std::array<double, 3> triangleCrossInDouble(const std::vector<Vec3f>& points, const ScalpMesh::Triangle& triangle) {
    const Vec3f& a = points[static_cast<std::size_t>(triangle[0])];
    const Vec3f& b = points[static_cast<std::size_t>(triangle[1])];
    const Vec3f& c = points[static_cast<std::size_t>(triangle[2])];
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

namespace {

// Half the length of the edges' cross product n (their float cross product),
// measured past the overflow and underflow of its squares: a scalp in units
// past about 4.3e9 or below about 1e-9 keeps its areas. Past about 1.8e19
// units n itself is past a float while half of it may not be: it is then
// taken in double, so only an area a float cannot hold is infinite.
float triangleAreaOf(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& n) {
    // n must be the cross product of these same three points; while it is finite it is used as it
    // is and the points are not read.
    if (isFinite(n)) return 0.5f * n.lengthWithoutOverflow();
    const double ux = double(b.x) - a.x, uy = double(b.y) - a.y, uz = double(b.z) - a.z;
    const double vx = double(c.x) - a.x, vy = double(c.y) - a.y, vz = double(c.z) - a.z;
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as a negated comparison so that NaN also returns infinity, and so that no double
    // beyond float range reaches the cast below, which would be undefined.
    if (!(area <= std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    return static_cast<float>(area);
}

// May return infinity. Callers choose what that means: storedTriangleArea turns it into 0,
// meshArea leaves the triangle out, and poseArea keeps it as a ratio.
float triangleArea(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    return triangleAreaOf(a, b, c, cross(b - a, c - a));
}

// The point normals summed in double, for a mesh whose edges' cross products
// pass a float (beyond about 1.3e19 units): their directions are still
// there, so the normals stay unit rather than becoming zero. Only such a
// mesh is summed so; every other keeps its float sums unchanged.
std::vector<Vec3f> normalsPastFloatCrossProducts(const std::vector<Vec3f>& points,
                                                 const std::vector<ScalpMesh::Triangle>& triangles) {
    struct Sum {
        double x = 0.0, y = 0.0, z = 0.0;
    };
    std::vector<Sum> sums(points.size());
    for (const ScalpMesh::Triangle& tri : triangles) {
        const auto [nx, ny, nz] = triangleCrossInDouble(points, tri);
        // Only non-finite coordinates lead here, since finite floats cannot overflow these
        // doubles. Skipping the triangle keeps it from spoiling the sums of points it shares with
        // others.
        if (!(std::isfinite(nx) && std::isfinite(ny) && std::isfinite(nz))) continue;
        for (const int32_t corner : tri) {
            Sum& sum = sums[static_cast<std::size_t>(corner)];
            sum.x += nx;
            sum.y += ny;
            sum.z += nz;
        }
    }
    std::vector<Vec3f> normals(points.size());
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const Sum& n = sums[i];
        // Dividing by the largest component first keeps the squares near 1. A sum of (3e40, 4e40,
        // 0) becomes (0.75, 1, 0) with length 1.25, and the normal is (0.6, 0.8, 0).
        const double m = std::max(std::max(std::fabs(n.x), std::fabs(n.y)), std::fabs(n.z));
        // A point without a usable triangle, or whose triangles cancel out, keeps the default
        // Vec3f.
        if (!(m > 0.0) || !std::isfinite(m)) continue;
        const double x = n.x / m, y = n.y / m, z = n.z / m, length = std::sqrt(x * x + y * y + z * z);
        normals[i] =
            Vec3f(static_cast<float>(x / length), static_cast<float>(y / length), static_cast<float>(z / length));
    }
    return normals;
}

// Area of one triangle as the mesh stores it; a non-finite area counts as 0.
float storedTriangleArea(const Vec3f& a, const Vec3f& b, const Vec3f& c) {
    const float area = triangleArea(a, b, c);
    return std::isfinite(area) ? area : 0.0f;
}

// Needed for positions handed in by a caller, whose count may differ from that of the mesh the
// indices were checked against.
bool triangleInRange(const ScalpMesh::Triangle& t, size_t pointCount) {
    for (int32_t i : t) {
        if (i < 0 || static_cast<size_t>(i) >= pointCount) return false;
    }
    return true;
}

}  // namespace

// An index out of range throws from computeDerived, so no mesh with bad indices comes into being
// here. The combined hash is updated afterwards, once the derived values exist.
ScalpMesh::ScalpMesh(std::vector<Vec3f> pointsIn, std::vector<Triangle> trianglesIn)
    : points(std::move(pointsIn)), triangles(std::move(trianglesIn)), lazyBvh(std::make_shared<LazyBvh>()) {
    computeDerived(true);
    updateShapeAndContentHash();
}

// Fills normals, areas and pointsHash in a single pass over the triangles. With validate false the
// indices are not checked and topologyHash is left alone, so the caller must supply triangles that
// were already checked and set that hash itself, as withPoints does.
void ScalpMesh::computeDerived(bool validate) {
    const size_t pointCount = points.size();
    pointNormals.assign(pointCount, Vec3f());
    triangleAreas.resize(triangles.size());
    totalArea = 0.0f;
    bool crossPastFloat = false;

    pointsHash = detail::hashPointsStart(points);
    uint64_t topology = validate ? detail::topologyHashStart(triangles.size()) : 0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        for (int32_t index : tri) {
            if (validate) {
                // All three indices are checked before any point of this triangle is read.
                if (index < 0 || static_cast<size_t>(index) >= pointCount) {
                    throw std::out_of_range("ScalpMesh: triangle index out of range");
                }
                topology = detail::combineSigned(topology, index);
            }
            // pointsHash takes in the indices as well as the positions, so it also reflects which
            // points the triangles join.
            pointsHash = detail::combineSigned(pointsHash, index);
        }
        const Vec3f& a = points[tri[0]];
        const Vec3f& b = points[tri[1]];
        const Vec3f& c = points[tri[2]];
        const Vec3f n = cross(b - a, c - a);
        crossPastFloat = crossPastFloat || !isFinite(n);
        float area = triangleAreaOf(a, b, c, n);
        // Keeps one unmeasurable triangle from making totalArea infinite for the whole mesh.
        if (!std::isfinite(area)) area = 0.0f;
        triangleAreas[t] = area;
        totalArea += area;
        // Unnormalised, so larger triangles weigh more.
        pointNormals[tri[0]] += n;
        pointNormals[tri[1]] += n;
        pointNormals[tri[2]] += n;
    }
    // Normalised past the overflow of the squares too, so a large scalp's
    // normals are unit, not zero.
    for (Vec3f& n : pointNormals) n = n.normalized();
    // Has to follow the loop: a single non-finite cross product spoils the float sums of its
    // points, so all the normals are replaced by sums made again in double.
    if (crossPastFloat) pointNormals = normalsPastFloatCrossProducts(points, triangles);
    if (validate) topologyHash = topology;
}

// Clears everything first, so a mesh whose rest points were removed keeps no old areas and has a
// rest hash of 0. The triangle indices are valid here because setRestPoints requires as many rest
// points as points.
void ScalpMesh::computeRestDerived() {
    restTriangleAreas.clear();
    storedRestTotalArea = 0.0f;
    restPointsHash = 0;
    if (restPoints.empty()) return;
    restTriangleAreas.resize(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        const float area = storedTriangleArea(restPoints[tri[0]], restPoints[tri[1]], restPoints[tri[2]]);
        restTriangleAreas[t] = area;
        storedRestTotalArea += area;
    }
    restPointsHash = detail::restPointsHash(restPoints);
}

ScalpMesh ScalpMesh::withPoints(std::vector<Vec3f> newPoints) const {
    // Equal counts are what keep the copied triangle indices in range, since computeDerived(false)
    // below does not check them.
    if (newPoints.size() != points.size()) {
        throw std::invalid_argument("ScalpMesh: new points must match the mesh's point count");
    }
    ScalpMesh out;
    out.points = std::move(newPoints);
    out.triangles = triangles;
    out.topologyHash = topologyHash;
    out.computeDerived(false);

    // None of these depend on the posed positions, so values and hashes are copied together
    // instead of being computed again. The combined hash is updated after them so that it can take
    // them in.
    out.cornerUvs = cornerUvs;
    out.cornerUvsHash = cornerUvsHash;
    out.colorSets = colorSets;
    out.colorSetHashes = colorSetHashes;
    out.restPoints = restPoints;
    out.restTriangleAreas = restTriangleAreas;
    out.storedRestTotalArea = storedRestTotalArea;
    out.restPointsHash = restPointsHash;
    out.trianglesPerPolygon = trianglesPerPolygon;
    out.polygonsHash = polygonsHash;
    out.renderSubdivision = renderSubdivision;
    out.renderSubdivisionFrom = renderSubdivisionFrom;
    out.subdivisionLevel = subdivisionLevel;
    out.cageFaceCount = cageFaceCount;
    out.cage = cage;
    out.pieces = pieces;
    out.piecesHash = piecesHash;
    out.updateShapeAndContentHash();

    // Successive poses keep refitting the topology of the first tree built.
    out.lazyBvh = std::make_shared<LazyBvh>();
    if (lazyBvh) {
        // An inherited base wins over this mesh's own tree. If A has built a tree, B made from A
        // gets it, and C made from B gets A's tree too, even when B has built one since.
        if (lazyBvh->refitBase) {
            out.lazyBvh->refitBase = lazyBvh->refitBase;
        } else if (lazyBvh->mainBuilt.load(std::memory_order_acquire)) {
            // main.tree is read only once the acquire load has seen mainBuilt set, as another
            // thread may still be building it. If it is not built yet, the new pose simply starts
            // without a base.
            out.lazyBvh->refitBase = lazyBvh->main.tree;
        }
    }
    return out;
}

// Corner k of triangle t is stored at 3 * t + k, so 10 triangles need 30 entries. An empty list is
// accepted and removes the UVs.
void ScalpMesh::setCornerUvs(std::vector<Uv> uvs) {
    if (!uvs.empty() && uvs.size() != 3 * triangles.size()) {
        throw std::invalid_argument("ScalpMesh: expected one UV per triangle corner");
    }
    cornerUvs = std::move(uvs);
    cornerUvsHash = detail::cornerUvsHash(cornerUvs);
    updateShapeAndContentHash();
}

void ScalpMesh::setColorSet(const std::string& name, std::vector<Rgba> colors) {
    if (colors.size() != 3 * triangles.size()) {
        throw std::invalid_argument("ScalpMesh: expected one color per triangle corner");
    }
    // Hashed before the move below, which leaves colors without dependable contents.
    const uint64_t hash = detail::colorSetHash(name, colors);
    colorSets[name] = std::move(colors);
    colorSetHashes[name] = hash;
    updateShapeAndContentHash();
}

void ScalpMesh::removeColorSet(const std::string& name) {
    // An unknown name changes nothing, so the hashes stay as they are.
    if (colorSets.erase(name) == 0) return;
    colorSetHashes.erase(name);
    updateShapeAndContentHash();
}

// An empty list removes the rest pose. Areas and rest hash are rebuilt before the combined hash is
// updated.
void ScalpMesh::setRestPoints(std::vector<Vec3f> rest) {
    if (!rest.empty() && rest.size() != points.size()) {
        throw std::invalid_argument("ScalpMesh: rest points must match the mesh's point count");
    }
    restPoints = std::move(rest);
    computeRestDerived();
    updateShapeAndContentHash();
}

// Polygons take consecutive runs of triangles: {2, 1, 3} assigns triangles 0-1, 2 and 3-5.
// buildFaces walks these runs without a bounds check, which is why the sum must match exactly. A
// count of 0 gives no face, and an empty list makes every triangle a face of its own.
void ScalpMesh::setPolygons(std::vector<int32_t> trianglesPerPolygonIn) {
    // 64 bits, so that adding many int32 counts cannot overflow before the comparison.
    int64_t sum = 0;
    for (int32_t n : trianglesPerPolygonIn) {
        if (n < 0) throw std::invalid_argument("ScalpMesh: a polygon with a negative triangle count");
        sum += n;
    }
    if (!trianglesPerPolygonIn.empty() && sum != static_cast<int64_t>(triangles.size())) {
        throw std::invalid_argument("ScalpMesh: the polygons' triangles (" + std::to_string(sum) +
                                    ") are not the mesh's (" + std::to_string(triangles.size()) + ")");
    }
    trianglesPerPolygon = std::move(trianglesPerPolygonIn);
    polygonsHash = detail::polygonsHash(trianglesPerPolygon);
}

void ScalpMesh::setRenderSubdivision(int32_t levels, std::string from) {
    renderSubdivision = std::max(levels, 0);
    renderSubdivisionFrom = std::move(from);
    updateShapeAndContentHash();
}

// Pieces must cover the mesh in order, without gaps or overlaps, in triangles and points alike. If
// the first has 10 triangles and 8 points, the second must start at triangle 10 and point 8. An
// empty list removes the division.
void ScalpMesh::setPieces(std::vector<ScalpPiece> piecesIn) {
    if (piecesIn.empty()) {
        pieces.reset();
        piecesHash = 0;
        updateShapeAndContentHash();
        return;
    }
    uint64_t triangleTotal = 0;
    uint64_t pointTotal = 0;
    for (const ScalpPiece& piece : piecesIn) {
        if (piece.firstTriangle != triangleTotal || piece.firstPoint != pointTotal) {
            throw std::invalid_argument("ScalpMesh: the scalp '" + piece.name + "' does not follow the one before it");
        }
        triangleTotal += piece.triangleCount;
        pointTotal += piece.pointCount;
    }
    if (triangleTotal != triangles.size() || pointTotal != points.size()) {
        throw std::invalid_argument("ScalpMesh: the scalps' triangles and points are not the mesh's");
    }
    piecesHash = detail::piecesHash(piecesIn);
    // The list is const and shared, so poses made by withPoints hold the same one. A later
    // setPieces swaps this mesh's pointer and leaves theirs untouched.
    pieces = std::make_shared<const std::vector<ScalpPiece>>(std::move(piecesIn));
    updateShapeAndContentHash();
}

// Only records how the mesh came about; it subdivides nothing. renderSubdivisionFrom is also
// written by setRenderSubdivision, so the later of the two calls decides its value.
void ScalpMesh::setRefinement(int32_t level, uint64_t cageFaces, std::string from) {
    subdivisionLevel = level;
    cageFaceCount = cageFaces;
    renderSubdivisionFrom = std::move(from);
}

// Passing null undoes the link and resets the offset to 0. The result tells whether the mesh is
// now a piece.
bool ScalpMesh::setPieceOf(const std::shared_ptr<const ScalpMesh>& whole, int32_t triangleOffset) {
    pieceOf = whole;
    isPiece = whole != nullptr;
    pieceTriangleOffset = isPiece ? triangleOffset : 0;
    return isPiece;
}

// Does not check root.face, unlike uvAt, colorAt and restPositionOr, so the caller must pass a
// root that lies on this mesh.
Vec3f ScalpMesh::positionAt(const StrandRoot& root) const {
    const Triangle& t = triangles[root.face];
    return barycentricMix(points[t[0]], points[t[1]], points[t[2]], root.u, root.v);
}

Vec3f ScalpMesh::normalAt(const StrandRoot& root) const {
    const Triangle& t = triangles[root.face];
    // A mix of unit vectors is shorter than 1 unless they agree: halfway between two perpendicular
    // normals it is about 0.71. Hence the second normalisation.
    return barycentricMix(pointNormals[t[0]], pointNormals[t[1]], pointNormals[t[2]], root.u, root.v).normalized();
}

ScalpMesh::Uv ScalpMesh::uvAt(const StrandRoot& root) const {
    if (cornerUvs.empty() || !contains(root)) return Uv();
    const size_t base = 3 * static_cast<size_t>(root.face);
    if (base + 2 >= cornerUvs.size()) return Uv();
    // The weights add up to 1: u = 0.25 and v = 0.5 leave 0.25 for the first corner. Blending
    // corners rather than points lets neighbouring triangles hold different values along a shared
    // edge.
    const float w = 1.0f - root.u - root.v;
    const Uv& a = cornerUvs[base];
    const Uv& b = cornerUvs[base + 1];
    const Uv& c = cornerUvs[base + 2];
    return Uv(a.x * w + b.x * root.u + c.x * root.v, a.y * w + b.y * root.u + c.y * root.v);
}

Rgba ScalpMesh::colorAt(const std::string& name, const StrandRoot& root) const {
    const auto it = colorSets.find(name);
    // A missing set and a root outside the mesh both give the default Rgba, so a caller cannot
    // tell these cases apart from the result.
    if (it == colorSets.end() || !contains(root)) return Rgba();
    const std::vector<Rgba>& set = it->second;
    const size_t base = 3 * static_cast<size_t>(root.face);
    if (base + 2 >= set.size()) return Rgba();
    const float w = 1.0f - root.u - root.v;
    const Rgba& a = set[base];
    const Rgba& b = set[base + 1];
    const Rgba& c = set[base + 2];
    return Rgba(a.r * w + b.r * root.u + c.r * root.v, a.g * w + b.g * root.u + c.g * root.v,
                a.b * w + b.b * root.u + c.b * root.v, a.a * w + b.a * root.u + c.a * root.v);
}

Vec3f ScalpMesh::restPositionOr(const StrandRoot& root, const Vec3f& fallback) const {
    if (restPoints.empty() || !contains(root)) return fallback;
    const Triangle& t = triangles[root.face];
    return barycentricMix(restPoints[t[0]], restPoints[t[1]], restPoints[t[2]], root.u, root.v);
}

// Points into the mesh's own storage, so it must not be used after the set is removed or the mesh
// is gone.
const std::vector<Rgba>* ScalpMesh::colorSet(const std::string& name) const {
    const auto it = colorSets.find(name);
    return it == colorSets.end() ? nullptr : &it->second;
}

std::vector<std::string> ScalpMesh::colorSetNames() const {
    std::vector<std::string> names;
    names.reserve(colorSets.size());
    for (const auto& entry : colorSets) names.push_back(entry.first);
    return names;
}

// Without a rest pose the current pose stands in for it. The triangle index is not checked.
float ScalpMesh::restTriangleArea(size_t triangle) const {
    return hasRest() ? restTriangleAreas[triangle] : triangleAreas[triangle];
}

// Adds up in double, which loses less than the float totals when there are many small triangles.
double ScalpMesh::areaAtRest() const {
    const std::vector<float>& areas = hasRest() ? restTriangleAreas : triangleAreas;
    double sum = 0.0;
    for (float a : areas) sum += a;
    return sum;
}

// Estimates the area of a pose as the rest area times the typical stretch of a triangle. With
// ratios 1.0, 1.0, 1.1 and 9.0 the middle one is at index 4 / 2 = 2, so a rest area of 10 gives
// 11, and the one badly stretched triangle has no say.
double ScalpMesh::poseArea(const std::vector<Vec3f>& positions) const {
    if (restPoints.empty() || positions.size() != restPoints.size()) return meshArea(positions, triangles);
    std::vector<double> ratios;
    ratios.reserve(triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        const float rest = restTriangleAreas[t];
        const Triangle& tri = triangles[t];
        // A triangle with no rest area has no ratio to offer, and dividing by it would give
        // infinity or NaN.
        if (!(rest > 0.0f) || !triangleInRange(tri, positions.size())) continue;
        const float posed = triangleArea(positions[tri[0]], positions[tri[1]], positions[tri[2]]);
        // An infinite posed area stays in as an infinite ratio. It sorts towards the end and
        // affects the result only if such ratios reach the middle.
        ratios.push_back(static_cast<double>(posed) / static_cast<double>(rest));
    }
    if (ratios.empty()) return meshArea(positions, triangles);
    // The upper median: a few stretched triangles do not move it.
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end(), [](double a, double b) {
        // NaN ratios sort last, so the ordering stays strict and weak.
        if (std::isnan(a)) return false;
        if (std::isnan(b)) return true;
        return a < b;
    });
    double restSum = 0.0;
    // Covers all the triangles, including those skipped above, so the median stretch is applied to
    // the full rest area.
    for (float a : restTriangleAreas) restSum += a;
    return restSum * *middle;
}

const std::vector<ScalpPiece>& ScalpMesh::piecesOrEmpty() const {
    // Static, so the reference returned for a mesh without pieces stays valid after the call.
    static BuiltOnce<const std::vector<ScalpPiece>> empty;
    return pieces ? *pieces : empty.get([] { return std::vector<ScalpPiece>(); });
}

// If names repeat, the first piece in mesh order is returned. The pointer leads into the shared
// list, so it lasts only as long as that list is held.
const ScalpPiece* ScalpMesh::pieceNamed(const std::string& name) const {
    if (!pieces) return nullptr;
    for (const ScalpPiece& piece : *pieces) {
        if (piece.name == name) return &piece;
    }
    return nullptr;
}

// Triangles with an index out of range or a non-finite area are left out, so the sum covers just
// what can be measured.
double meshArea(const std::vector<Vec3f>& points, const std::vector<ScalpMesh::Triangle>& triangles) {
    double sum = 0.0;
    for (const ScalpMesh::Triangle& t : triangles) {
        if (!triangleInRange(t, points.size())) continue;
        const float area = triangleArea(points[t[0]], points[t[1]], points[t[2]]);
        if (std::isfinite(area)) sum += area;
    }
    return sum;
}

bool scalePointsToArea(std::vector<Vec3f>& points, const std::vector<ScalpMesh::Triangle>& triangles,
                       double targetArea) {
    // The negated comparison also turns away a NaN target.
    if (points.empty() || !(targetArea > 0.0) || !std::isfinite(targetArea)) return false;
    const double area = meshArea(points, triangles);
    if (!(area > 0.0)) return false;
    const double ratio = targetArea / area;
    // Within a millionth of the target the points are left exactly as they are, which avoids
    // rounding changes when the scaling is repeated.
    if (std::fabs(ratio - 1.0) < 1e-6) return false;
    // Area grows with the square of length, so going from area 4 to 9 has ratio 2.25 and scales
    // lengths by 1.5.
    const float s = static_cast<float>(std::sqrt(ratio));
    double cx = 0.0, cy = 0.0, cz = 0.0;
    for (const Vec3f& p : points) {
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    const double n = static_cast<double>(points.size());
    // The centre is the mean of all the points, used by a triangle or not. It stays in place while
    // the others move towards or away from it.
    const Vec3f c(static_cast<float>(cx / n), static_cast<float>(cy / n), static_cast<float>(cz / n));
    for (Vec3f& p : points) p = (p - c) * s + c;
    return true;
}

// Returns the same pointer when there is no mesh, no rest pose or nothing to scale. Otherwise the
// change goes into a copy, because others may share the const mesh; the posed points are not
// scaled, and setRestPoints brings the rest areas and hashes up to date.
std::shared_ptr<const ScalpMesh> withRestScaledToArea(std::shared_ptr<const ScalpMesh> mesh, double targetArea) {
    if (!mesh || !mesh->hasRest()) return mesh;
    std::vector<Vec3f> rest = mesh->restPoints;
    if (!scalePointsToArea(rest, mesh->triangles, targetArea)) return mesh;
    auto scaled = std::make_shared<ScalpMesh>(*mesh);
    scaled->setRestPoints(std::move(rest));
    return scaled;
}

}  // namespace quorvane
