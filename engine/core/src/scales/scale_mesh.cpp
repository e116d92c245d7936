/*
 * Turns the instances placed on strands into one triangle mesh of scales, and keeps it so the next
 * build can copy scales that did not change. ScaleMeshCache::build resolves the placements, picks
 * prototype or quad for each, gives each scale its slice of the shared arrays and runs buildScale
 * over them in parallel. buildScale sets up a frame, hashes its inputs, then copies the old
 * vertices or shapes new ones: rigid, laid on the skin, drawn along the strand or bent with it.
 * StrandRail gives frames along a strand and ScaleColorSource the colours. Slices must be fixed
 * before the parallel loop, and the table of old scales replaced only after it.
 */
#include <quorvane/foundation/id_hash.h>
#include <quorvane/scales/scales.h>

#include <quorvane/collision/collision_surface.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/collision/distance_field_cache.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "foundation/float_range.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvane {

namespace {

// Both draws start from a scale's id; separate salts keep its random value and its stack height
// from following each other. A new salt would give existing scales new values.
constexpr uint64_t kRandomSalt = 0x5ca1e5eedull;
constexpr uint64_t kStackSalt = 0x57ac4;
constexpr std::size_t kScaleGrain = 16;

// A NaN fails both comparisons and comes back as it is.
float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The normalised vector, or the fallback when its length is at most `limit`.
Vec3f unitOr(const Vec3f& v, float limit, const Vec3f& fallback) {
    // With a limit of 0 only a vector of no length takes the fallback. A NaN length does too, as
    // the comparison is then false.
    const float length = v.length();
    return length > limit ? v / length : fallback;
}

// Measures of a prototype in its own space, taken once for a build. A null prototype means no
// usable mesh: its scales become quads, and the default length and height still serve their tilt
// and stacking.
struct PrototypeExtent {
    const InstancePrototype* prototype = nullptr;
    float yMin = 0.0f;
    float length = 1.0f;
    float height = 0.1f;
    uint64_t hash = 0;
};

PrototypeExtent extentOf(const InstancePrototype* prototype) {
    PrototypeExtent e;
    if (!prototype || prototype->points.empty() || prototype->triangles.empty()) return e;
    e.prototype = prototype;
    float yMin = std::numeric_limits<float>::infinity(), yMax = -yMin, zMax = -yMin;
    for (const Vec3f& p : prototype->points) {
        yMin = std::min(yMin, p.y);
        yMax = std::max(yMax, p.y);
        zMax = std::max(zMax, p.z);
    }
    e.yMin = yMin;
    // The length is a divisor in the colour and blend shares later on, so a prototype with no
    // extent in y takes 1 instead of 0.
    e.length = yMax - yMin > 0.0f ? yMax - yMin : 1.0f;
    // The height is measured up from z 0. A prototype with nothing above that takes a tenth of its
    // length, so tilt and stacking still have a thickness to work with: a flat one of length 2
    // counts as 0.2 high.
    e.height = zMax > 0.0f ? zMax : e.length * 0.1f;
    uint64_t h = hash64(prototype->hash);
    // The normals go in on top of the prototype's own hash, so that a change to them alone stops
    // old vertices from being reused.
    for (const Vec3f& n : prototype->normals) {
        h = hashCombine(h, floatBits(n.x));
        h = hashCombine(h, floatBits(n.y));
        h = hashCombine(h, floatBits(n.z));
    }
    e.hash = h;
    return e;
}

// Strand ids to indices; the first of two strands sharing an id keeps it.
std::unordered_map<uint64_t, std::size_t, IdHash> strandIndexById(const StrandSet& strands) {
    std::unordered_map<uint64_t, std::size_t, IdHash> map;
    // Set ahead of reserve, which works out the number of buckets from it.
    map.max_load_factor(1.0f);
    map.reserve(strands.strandCount());
    const std::vector<uint64_t>& ids = strands.ids();
    for (std::size_t i = 0; i < ids.size(); ++i) map.emplace(ids[i], i);
    return map;
}

// What every scale of one build reads.
struct BuildInputs {
    // The references point at locals of ScaleMeshCache::build and at the cache itself, so this
    // must not outlive that call. Many threads read it at once, and nothing it refers to may
    // change meanwhile.
    const StrandSet& strands;
    const InstanceSet& set;
    const std::vector<InstanceSet::Placed>& placed;
    const std::vector<PrototypeExtent>& extents;
    const std::vector<uint8_t>& quads;
    const ScalpMesh* skin;
    const MeshDistanceField* field;
    // Stands in each scale's hash for the skin's shape and the sizes of the distance field.
    uint64_t conformKey;
    const ScaleColorSource& colors;
    const std::unordered_map<uint64_t, std::size_t, IdHash>& strandIndex;
    // The mesh of the last build, or null when there is none; entries tells where in it a scale's
    // vertices begin.
    const ScaleMesh* previous;
    const std::unordered_map<uint64_t, ScaleMeshCache::Entry, IdHash>& entries;
};

// What one scale reports back. Each index writes its own slot, so build can add up the counts
// after the parallel loop without a lock.
struct ScaleMarks {
    uint64_t hash = 0;
    bool reused = false;
    // Set for scales shaped against the skin or a strand. A quad or a plain rigid scale that was
    // computed anew is neither reused nor rebuilt.
    bool rebuilt = false;
};

// The per-vertex deformations of one scale that is neither reused nor a quad.
struct ScaleFrame {
    Vec3f x, yScaled, zScaled, origin;  // the stored frame (origin raised)
    // The origin before the raise. Heights for conforming are measured from here, so the raise
    // stays part of them.
    Vec3f placedOrigin;
    Vec3f zdir, yTilted, zTilted;
    float lenX = 0.0f, lenY = 0.0f, lenZ = 0.0f;
    float raise = 0.0f;
    float plateLength = 0.0f;
    float offset = 0.0f;
    float distance = 0.0f;
    uint8_t deformAxis = 1;
};

void rigidVertex(const ScaleFrame& f, const Vec3f& p, const Vec3f& n, Vec3f& position, Vec3f& normal, Vec3f& tangent) {
    position = f.origin + p.x * f.x + p.y * f.yScaled + p.z * f.zScaled;
    // Dividing an axis by its squared length turns a length of 2 into one half, which keeps
    // normals square to a surface scaled unevenly along perpendicular axes. An axis of almost no
    // length is left alone, as the division would blow up.
    const auto d = [](const Vec3f& a) {
        const float l2 = dot(a, a);
        return l2 <= 1e-30f ? a : a / l2;
    };
    const Vec3f sum = n.x * d(f.x) + n.y * d(f.yScaled) + n.z * d(f.zScaled);
    normal = unitOr(sum, 1e-12f, f.zTilted);
    tangent = f.yTilted;
}

void conformVertex(const ScaleFrame& f, const ScalpMesh& skin, const MeshDistanceField* field, float reach,
                   Vec3f& position, Vec3f& normal, Vec3f& tangent) {
    // Splits the vertex into a height over the placed plane and a base point in it. The base is
    // dropped onto the skin and the height set up again along the skin's normal, so the plate
    // takes on the skin's curve and keeps its thickness.
    const float h = dot(position - f.placedOrigin, f.zdir);
    const Vec3f base = position - h * f.zdir;
    Vec3f q, m;
    float d = 0.0f;
    Vec3f g;
    // The field answers first: stepping back from the base by the distance along the gradient
    // lands on the skin. Without a field, or where it has no answer, the mesh itself is searched
    // within reach.
    if (field && field->signedDistance(base, d, g)) {
        q = base - d * g;
        m = g;
    } else {
        const SurfacePoint hit = skin.closestPoint(base, reach);
        // With no skin within reach the vertex keeps its rigid place; the same goes for a normal
        // of no length below.
        if (hit.root.face < 0) return;
        q = hit.position;
        m = hit.normal;
    }
    const float length = m.length();
    if (length <= 1e-6f) return;
    const Vec3f mhat = m / length;
    // A vertex lower than the offset is lifted to it: a height of 0.01 with an offset of 0.02 ends
    // up at 0.02.
    position = q + mhat * std::max(h, f.offset);
    normal = rotateFromTo(f.zdir, mhat, normal);
    tangent = rotateFromTo(f.zdir, mhat, tangent);
}

void followVertex(const ScaleFrame& f, const StrandRail& rail, const PrototypeExtent& e, const Vec3f& p, const Vec3f& n,
                  Vec3f& position, Vec3f& normal, Vec3f& tangent) {
    // The prototype's y becomes a distance from the root. With false, a vertex below y 0 reads the
    // root itself and not a point ahead of it.
    const StrandRail::Sample s = rail.sample(f.lenY * p.y, false);
    const Vec3f b = cross(s.axis, s.tangent);
    const float lx = std::max(f.lenX, 1e-12f), ly = std::max(f.lenY, 1e-12f), lz = std::max(f.lenZ, 1e-12f);
    const Vec3f along = s.position + s.axis * (lx * p.x) + b * (f.lenZ * p.z + f.raise);
    const Vec3f alongNormal = unitOr(s.axis * (n.x / lx) + s.tangent * (n.y / ly) + b * (n.z / lz), 1e-12f, b);
    // The weight eases from 0 at the lowest y to 1 at a quarter of the length, so the base stays
    // where the earlier steps put it and the rest follows the strand. For yMin 0 and length 1, y
    // 0.125 gives a = 0.5 and w = 0.5.
    const float a = clampf((p.y - e.yMin) / (0.25f * e.length), 0.0f, 1.0f);
    const float w = (3.0f - 2.0f * a) * a * a;
    position = (1.0f - w) * position + w * along;
    normal = unitOr((1.0f - w) * normal + w * alongNormal, 1e-12f, alongNormal);
    tangent = unitOr((1.0f - w) * tangent + w * s.tangent, 1e-12f, s.tangent);
}

void bendVertex(const ScaleFrame& f, const StrandRail& rail, double theta, const Vec3f& p, const Vec3f& n,
                Vec3f& position, Vec3f& normal, Vec3f& tangent) {
    float c1, a, c2, m1, mA, m2;
    // Picks the prototype axis that runs along the strand. The three coordinates are only turned
    // in a cycle, as (z, x, y) or (y, z, x), so the shape is never mirrored. An axis value other
    // than 0 or 2 means y.
    if (f.deformAxis == 0) {
        c1 = p.z, a = p.x, c2 = p.y, m1 = n.z, mA = n.x, m2 = n.y;
    } else if (f.deformAxis == 2) {
        c1 = p.y, a = p.z, c2 = p.x, m1 = n.y, mA = n.z, m2 = n.x;
    } else {
        c1 = p.x, a = p.y, c2 = p.z, m1 = n.x, mA = n.y, m2 = n.z;
    }
    // True lets the part of a scale that reaches back past the root go straight on instead of
    // piling up at it.
    const StrandRail::Sample s = rail.sample(a * f.lenY + f.distance, true);
    const Vec3f& F = s.tangent;
    const Vec3f& G = s.axis;
    const float cosT = static_cast<float>(std::cos(theta)), sinT = static_cast<float>(std::sin(theta));
    // Turns the rail's axis about the tangent by theta. The angle is the same for all vertices of
    // a scale, so any change of direction along it comes from the rail.
    const Vec3f U = G * cosT + cross(F, G) * sinT + F * (dot(F, G) * (1.0f - cosT));
    const Vec3f V = cross(U, F);
    const float lx = std::max(f.lenX, 1e-12f), ly = std::max(f.lenY, 1e-12f), lz = std::max(f.lenZ, 1e-12f);
    // The three lengths go with the roles and not with the prototype's axes: lenX scales the side,
    // lenY the run along the strand and lenZ the depth, whichever axis was picked above.
    position = s.position + U * (c1 * lx + f.offset) + V * (c2 * f.lenZ);
    normal = unitOr(U * (m1 / lx) + F * (mA / ly) + V * (m2 / lz), 1e-12f, V);
    tangent = F;
}

// Writes only to the record, the marks and the array slices of scale j, which is what lets calls
// for different j run at once. The first vertex, first triangle and counts of the record must be
// filled in already.
void buildScale(const BuildInputs& in, std::size_t j, ScaleMesh& mesh, ScaleMarks& marks) {
    const InstanceSet::Placed& P = in.placed[j];
    const InstanceSet::Instance& I = in.set.instances[P.index];
    const PrototypeExtent& E = in.extents[P.prototype];
    const bool quad = in.quads[j] != 0;
    ScaleMesh::Scale& scale = mesh.scales[j];
    scale.id = P.id;
    scale.strand = I.strand;
    scale.instance = P.index;
    scale.prototype = P.prototype;
    scale.variant = I.variant;
    scale.material = I.material;
    // Drawn from the id and not from j, so a scale keeps its value when others are added or
    // removed.
    scale.random = unitFromHash(hash64(P.id ^ kRandomSalt));

    const auto found = in.strandIndex.find(I.strand);
    const std::size_t strand = found == in.strandIndex.end() ? 0 : found->second;
    const StrandRoot root = in.strands.roots()[strand];
    if (in.skin && in.skin->contains(root) && in.skin->hasUvs()) scale.rootUv = in.skin->uvAt(root);
    const Vec3f* points = in.strands.strandPoints(strand);
    const std::size_t pointCount = in.strands.strandPointCount(strand);
    const bool bent = !I.onSkin && I.deform;
    const float strandLength = pointCount >= 2 ? polylineLength(points, pointCount) : 0.0f;
    // A bent scale takes the colour where it sits on the strand, others that of the root. At
    // distance 0.5 on a strand 2 long, the share is 0.25.
    scale.color = in.colors.colorAt(strand, bent && strandLength > 0.0f ? P.distance / strandLength : 0.0f);

    ScaleFrame f;
    f.lenX = P.x.length();
    f.lenY = P.y.length();
    f.lenZ = P.z.length();
    f.zdir = f.lenZ > 0.0f ? P.z / f.lenZ : Vec3f(0.0f, 0.0f, 1.0f);
    const Vec3f ydir = f.lenY > 0.0f ? P.y / f.lenY : Vec3f(0.0f, 1.0f, 0.0f);
    f.plateLength = f.lenY * E.length;
    const float plateHeight = f.lenZ * E.height;
    // Leans the plate so that its tip rises by about tile times its own height. A plate 1 long and
    // 0.1 high with tile 1 leans by atan(0.1), some 5.7 degrees; lift is added on top. A bent
    // scale gets no tilt, since the strand gives its direction.
    float tilt = f.plateLength > 0.0f ? std::atan2(plateHeight * std::max(I.tile, 0.0f), f.plateLength) : 0.0f;
    if (!bent)
        tilt += I.lift;
    else
        tilt = 0.0f;
    const float c = std::cos(tilt), s = std::sin(tilt);
    f.yTilted = ydir * c + f.zdir * s;
    f.zTilted = f.zdir * c - ydir * s;
    // Adds a share of the stack height, drawn from the id, so that overlapping plates do not all
    // lie in one plane. With a plate 0.1 high, stack 0.5 and a draw of 0.4, the raise is the
    // offset plus 0.02.
    f.raise = bent ? 0.0f : I.offset + unitFromHash(hash64(P.id ^ kStackSalt)) * plateHeight * std::max(I.stack, 0.0f);
    f.x = P.x;
    f.yScaled = f.yTilted * f.lenY;
    f.zScaled = f.zTilted * f.lenZ;
    f.placedOrigin = P.origin;
    f.origin = P.origin + f.zdir * f.raise;
    f.offset = I.offset;
    f.distance = P.distance;
    f.deformAxis = I.deformAxis;
    scale.x = f.x;
    scale.y = f.yScaled;
    scale.z = f.zScaled;
    scale.origin = f.origin;
    scale.quad = quad;

    // Conforming and following can both hold for one scale. Bending excludes them, as it needs an
    // instance that is not on the skin. Strand shapes need two points to have a direction, and a
    // quad takes none of the three.
    const bool conform = !quad && I.onSkin && I.conform && in.skin;
    const bool followStrand = !quad && I.onSkin && I.followStrand && pointCount >= 2;
    const bool bentAlong = !quad && bent && pointCount >= 2;

    // Stands for what shapes the points, normals and tangents. An input that comes to affect them
    // has to be mixed in here, or a changed scale would keep its old vertices. The skin's key goes
    // in for all scales, so a new skin shape recomputes those that do not conform too.
    uint64_t h = hash64(E.hash);
    h = hashCombine(h, in.conformKey);
    uint64_t flags = quad ? 1 : 0;
    if (conform) flags += 2;
    if (followStrand) flags += 4;
    // Each combination gets a number of its own: bending along axis 2 gives 8 + 32 = 40, out of
    // reach of the lower three flags.
    if (bentAlong) flags += 8 + 16 * uint64_t(I.deformAxis);
    h = hashCombine(h, flags);
    for (const Vec3f* v : {&scale.x, &scale.y, &scale.z, &scale.origin, &f.zdir}) {
        h = hashCombine(h, floatBits(v->x));
        h = hashCombine(h, floatBits(v->y));
        h = hashCombine(h, floatBits(v->z));
    }
    h = hashCombine(h, floatBits(I.offset));
    if (bentAlong) h = hashCombine(h, floatBits(P.distance));
    // The strand's points count only for shapes that read them. A rigid scale can be reused after
    // its strand moved, as long as its own frame stayed put.
    if (followStrand || bentAlong)
        for (std::size_t k = 0; k < pointCount; ++k) {
            h = hashCombine(h, floatBits(points[k].x));
            h = hashCombine(h, floatBits(points[k].y));
            h = hashCombine(h, floatBits(points[k].z));
        }
    marks.hash = h;

    const uint32_t v0 = scale.firstVertex;
    const std::size_t count = scale.vertexCount;
    uint32_t* indices = mesh.triangles.data() + 3 * std::size_t(scale.firstTriangle);
    Vec2f* uvs = mesh.uvs.data() + v0;
    Vec3f* colors = mesh.colors.data() + v0;
    const InstancePrototype* proto = E.prototype;
    if (quad) {
        const uint32_t q[6] = {v0, v0 + 1, v0 + 2, v0, v0 + 2, v0 + 3};
        std::copy(q, q + 6, indices);
        uvs[0] = Vec2f(0.0f, 0.0f), uvs[1] = Vec2f(1.0f, 0.0f), uvs[2] = Vec2f(1.0f, 1.0f), uvs[3] = Vec2f(0.0f, 1.0f);
    } else {
        // Prototype indices start at 0 and are shifted to where this scale's vertices begin in the
        // shared array.
        for (std::size_t k = 0; k < proto->triangles.size(); ++k) indices[k] = proto->triangles[k] + v0;
        const bool hasUvs = proto->uvs.size() == proto->points.size();
        for (std::size_t k = 0; k < count; ++k) uvs[k] = hasUvs ? proto->uvs[k] : Vec2f(0.0f, 0.0f);
    }
    for (std::size_t k = 0; k < count; ++k) {
        float t;
        // Corners 0 and 1 of a quad are its base, 2 and 3 its tip.
        float along = quad ? (k < 2 ? 0.0f : 1.0f) : 0.0f;
        if (!quad) {
            const Vec3f& p = proto->points[k];
            along = I.deformAxis == 0 ? p.x : (I.deformAxis == 2 ? p.z : p.y);
            t = (p.y - E.yMin) / E.length;
        } else {
            t = along;
        }
        // On a bent scale the colour follows the vertex's place on the strand: along 1, lenY 0.2
        // and distance 0.5 on a strand 2 long give 0.35. Shares outside 0 to 1 are held to the
        // ends by colorAt.
        if (bent && strandLength > 0.0f) t = (along * f.lenY + P.distance) / strandLength;
        colors[k] = in.colors.colorAt(strand, t);
    }

    Vec3f* outPoints = mesh.points.data() + v0;
    Vec3f* outNormals = mesh.normals.data() + v0;
    Vec3f* outTangents = mesh.tangents.data() + v0;
    // Colours, UVs and indices were written above either way, so only the shaped arrays are
    // copied. The old and new first vertex may differ, since other scales can have come or gone;
    // the count and range checks keep the copy inside both arrays.
    if (in.previous) {
        const auto entry = in.entries.find(scale.id);
        if (entry != in.entries.end() && entry->second.hash == h && entry->second.vertexCount == count &&
            std::size_t(entry->second.firstVertex) + count <= in.previous->points.size()) {
            const std::size_t from = entry->second.firstVertex;
            std::copy_n(in.previous->points.data() + from, count, outPoints);
            std::copy_n(in.previous->normals.data() + from, count, outNormals);
            std::copy_n(in.previous->tangents.data() + from, count, outTangents);
            marks.reused = true;
            return;
        }
    }
    if (quad) {
        // The origin is the middle of the base edge: half the width goes to each side, and the
        // full y axis leads to the tip.
        const Vec3f half = f.x * 0.5f;
        outPoints[0] = f.origin - half;
        outPoints[1] = f.origin + half;
        outPoints[2] = f.origin + half + f.yScaled;
        outPoints[3] = f.origin - half + f.yScaled;
        for (int k = 0; k < 4; ++k) {
            outNormals[k] = f.zTilted;
            outTangents[k] = f.yTilted;
        }
        return;
    }
    marks.rebuilt = conform || followStrand || bentAlong;
    // How far the searches for skin may go: twice the plate's longer side, plus the raise that
    // lifted it.
    const float reach = 2.0f * std::max(f.lenX, f.plateLength) + f.raise;
    if (bentAlong) {
        const StrandRail rail(points, pointCount, P.x);
        const StrandRail::Sample s0 = rail.sample(P.distance, true);
        // Takes the part of the placed x axis that is square to the strand and measures its signed
        // angle from the rail's axis at the same spot. This keeps the roll the scale was placed
        // with; an x axis already on the rail's axis gives 0.
        const Vec3f u = unitOr(P.x - s0.tangent * dot(P.x, s0.tangent), 1e-12f, s0.axis);
        const Vec3f k = cross(s0.axis, u);
        const double theta = std::atan2(static_cast<double>(dot(k, s0.tangent)), static_cast<double>(dot(s0.axis, u)));
        for (std::size_t v = 0; v < count; ++v)
            bendVertex(f, rail, theta, proto->points[v], proto->normals[v], outPoints[v], outNormals[v],
                       outTangents[v]);
        return;
    }
    std::unique_ptr<StrandRail> rail;
    if (followStrand) rail = std::make_unique<StrandRail>(points, pointCount, P.x);
    // The order matters. Conforming starts from the rigid vertex, and following blends over what
    // conforming left. The push out of the skin comes last, because the blend towards the strand
    // can carry a vertex back below it.
    for (std::size_t v = 0; v < count; ++v) {
        const Vec3f& p = proto->points[v];
        rigidVertex(f, p, proto->normals[v], outPoints[v], outNormals[v], outTangents[v]);
        if (conform) conformVertex(f, *in.skin, in.field, reach, outPoints[v], outNormals[v], outTangents[v]);
        if (followStrand) followVertex(f, *rail, E, p, proto->normals[v], outPoints[v], outNormals[v], outTangents[v]);
        if (conform)
            pushOutWithField(*in.skin, in.field, outPoints[v], std::max(I.offset, 0.0f), std::max(f.plateLength, 1e-6f),
                             reach, nullptr);
    }
}

}  // namespace

// Turns v by the smallest rotation that takes a to b. Both must have unit length, since their dot
// product is used as the cosine.
Vec3f rotateFromTo(const Vec3f& a, const Vec3f& b, const Vec3f& v) {
    const float c = dot(a, b);
    if (c > 0.9999999f) return v;
    // Opposite directions have no single axis of rotation and bring 1 + c close to 0, so v is
    // flipped rather than divided by that.
    if (c < -0.999999f) return -v;
    const Vec3f k = cross(a, b);
    return v * c + cross(k, v) + k * (dot(k, v) / (1.0f + c));
}

// Works out the distance from the root, the direction and a side axis at each point. The axis is
// carried from point to point by the smallest rotation, so it does not spin about the strand by
// itself. Points spaced 1 and then 2 apart get arc 0, 1, 3.
StrandRail::StrandRail(const Vec3f* p, std::size_t n, const Vec3f& reference)
    : points(p, p + n), tangents(n), axes(n), arc(n, 0.0f) {
    for (std::size_t i = 1; i < n; ++i) arc[i] = arc[i - 1] + (p[i] - p[i - 1]).length();
    for (std::size_t i = 0; i < n; ++i) {
        Vec3f before(0.0f, 0.0f, 0.0f), after(0.0f, 0.0f, 0.0f);
        if (i > 0) before = unitOr(p[i] - p[i - 1], 0.0f, before);
        if (i + 1 < n) after = unitOr(p[i + 1] - p[i], 0.0f, after);
        // Adds unit directions, so a long segment does not outweigh a short one. A repeated point
        // adds nothing on its side, and where the strand doubles back on itself the sum vanishes
        // and the previous tangent is kept.
        tangents[i] = unitOr(before + after, 1e-12f, i == 0 ? Vec3f(0.0f, 1.0f, 0.0f) : tangents[i - 1]);
    }
    const auto perpendicularTo = [](const Vec3f& v, const Vec3f& t) {
        return unitOr(v - t * dot(v, t), 1e-12f, anyPerpendicular(t).normalized());
    };
    // A reference that runs along the strand leaves nothing square to it, and some perpendicular
    // is taken instead.
    if (n > 0) axes[0] = perpendicularTo(reference, tangents[0]);
    for (std::size_t i = 1; i < n; ++i)
        axes[i] = perpendicularTo(rotateFromTo(tangents[i - 1], tangents[i], axes[i - 1]), tangents[i]);
}

// Needs at least one point; buildScale makes a rail only from two or more. Past the tip the strand
// goes on in a straight line whatever the flag, while ahead of the root it does so only when
// asked.
StrandRail::Sample StrandRail::sample(float s, bool extrapolateBefore) const {
    const std::size_t n = points.size();
    const float total = arc[n - 1];
    if (extrapolateBefore && s < 0.0f) return {points[0] + s * tangents[0], tangents[0], axes[0]};
    if (s < total) {
        const float sc = std::max(s, 0.0f);
        // Finds the first point farther along than sc, which is the end of its segment; segments
        // of no length are stepped over. With arc 0, 1, 3 and s = 2, i is 2 and f is 0.5.
        std::size_t i = static_cast<std::size_t>(std::upper_bound(arc.begin(), arc.end(), sc) - arc.begin());
        i = std::min(std::max<std::size_t>(i, 1), n - 1);
        const float segment = arc[i] - arc[i - 1];
        const float f = segment > 0.0f ? clampf((sc - arc[i - 1]) / segment, 0.0f, 1.0f) : 0.0f;
        Sample out;
        out.position = points[i - 1] + (points[i] - points[i - 1]) * f;
        out.tangent = unitOr((1.0f - f) * tangents[i - 1] + f * tangents[i], 1e-12f, tangents[i - 1]);
        const Vec3f axis = (1.0f - f) * axes[i - 1] + f * axes[i];
        // A blend of two axes is no longer quite square to the blended tangent, so the part along
        // it is taken off again.
        out.axis = unitOr(axis - out.tangent * dot(axis, out.tangent), 1e-12f, axes[i - 1]);
        return out;
    }
    return {points[n - 1] + (s - total) * tangents[n - 1], tangents[n - 1], axes[n - 1]};
}

// Keeps a reference to the strands and bare pointers into their channels, so the strands must
// outlive this object and stay unchanged while it is used.
ScaleColorSource::ScaleColorSource(const StrandSet& strands) : strands_(strands) {
    const char* names[3] = {"colorR", "colorG", "colorB"};
    bool pointOk = true, strandOk = true;
    for (int c = 0; c < 3; ++c) {
        const std::vector<float>* point = strands.pointChannel(names[c]);
        const std::vector<float>* strand = strands.strandChannel(names[c]);
        // Once a channel is missing or of the wrong size the flag stays false, and the lines after
        // the loop drop what was taken before. A colour therefore comes from three whole channels
        // or from none.
        pointOk = pointOk && point && point->size() == strands.pointCount();
        strandOk = strandOk && strand && strand->size() == strands.strandCount();
        point_[c] = pointOk ? point->data() : nullptr;
        strand_[c] = strandOk ? strand->data() : nullptr;
    }
    if (!pointOk) point_[0] = point_[1] = point_[2] = nullptr;
    if (!strandOk) strand_[0] = strand_[1] = strand_[2] = nullptr;
    const std::vector<float>* melanin = strands.strandChannel("melanin");
    const std::vector<float>* redness = strands.strandChannel("melaninRedness");
    if (melanin && melanin->size() == strands.strandCount()) melanin_ = melanin->data();
    if (redness && redness->size() == strands.strandCount()) redness_ = redness->data();
}

// Tries colours per point, then per strand, then melanin, then the default. A strand index out of
// range fails each test and ends at the default.
Vec3f ScaleColorSource::colorAt(std::size_t strand, float t) const {
    const std::size_t n = strand < strands_.strandCount() ? strands_.strandPointCount(strand) : 0;
    if (point_[0] && n >= 1) {
        // A NaN share reads the root.
        const float f = static_cast<float>(n - 1) * (t > 0.0f ? std::min(t, 1.0f) : 0.0f);
        // With five points and t 0.6, f is 2.4: the colour lies 0.4 of the way from point 2 to
        // point 3. At t 1 both indices are the last point.
        const std::size_t i0 = detail::clampedInteger<std::size_t>(std::floor(f), 0, n - 1);
        const std::size_t i1 = std::min(i0 + 1, n - 1);
        const float w = f - static_cast<float>(i0);
        const std::size_t b = strands_.strandBegin(strand);
        const auto mix = [&](const float* c) { return c[b + i0] + (c[b + i1] - c[b + i0]) * w; };
        return Vec3f(mix(point_[0]), mix(point_[1]), mix(point_[2]));
    }
    if (strand_[0] && strand < strands_.strandCount())
        return Vec3f(strand_[0][strand], strand_[1][strand], strand_[2][strand]);
    // Redness is optional and counts as 0.2 when the strands do not carry it.
    if (melanin_ && strand < strands_.strandCount())
        return melaninColor(melanin_[strand], redness_ ? redness_[strand] : 0.2f, Vec3f(1.0f, 1.0f, 1.0f));
    return defaultHairColor();
}

// Lets go of the cache's own hold on the mesh; a caller that still has the pointer keeps it alive.
void ScaleMeshCache::clear() {
    mesh.reset();
    entries.clear();
    scaleCount = rebuiltCount = reusedCount = quadCount = 0;
}

std::shared_ptr<const ScaleMesh> ScaleMeshCache::build(const StrandSet& strands,
                                                       const std::shared_ptr<const ScalpMesh>& scalp,
                                                       const PrototypeLookup& lookup, const ScaleMeshOptions& options) {
    scaleCount = rebuiltCount = reusedCount = quadCount = 0;
    const std::shared_ptr<const InstanceSet>& set = strands.instances();
    // Nothing to mesh also empties the cache, so a later build starts afresh instead of matching
    // against an old mesh.
    if (!set || !set->hasMeshedInstances()) {
        clear();
        return nullptr;
    }
    const std::shared_ptr<const ScalpMesh> skin = scalp && !scalp->triangles.empty() ? scalp : nullptr;
    std::vector<InstanceSet::Placed> placed = set->resolve(strands, skin.get());
    placed.erase(std::remove_if(placed.begin(), placed.end(), [](const InstanceSet::Placed& p) { return !p.meshed; }),
                 placed.end());
    if (placed.empty()) {
        clear();
        return nullptr;
    }

    std::vector<PrototypeExtent> extents;
    extents.reserve(set->prototypes.size());
    for (const std::string& name : set->prototypes) {
        // Built-in names go first, so the lookup cannot replace one. A mesh it marks as not usable
        // counts as missing, and its scales become quads.
        const InstancePrototype* prototype = builtinPrototypeMesh(name);
        if (!prototype && lookup) {
            prototype = lookup(name);
            if (prototype && !prototype->usable) prototype = nullptr;
        }
        extents.push_back(extentOf(prototype));
    }
    // A prototype index past the names has no mesh: point it at an empty extent.
    const std::size_t noneIndex = extents.size();
    extents.push_back(PrototypeExtent());
    for (InstanceSet::Placed& p : placed)
        if (p.prototype >= noneIndex) p.prototype = static_cast<uint32_t>(noneIndex);

    const std::size_t count = placed.size();
    std::vector<uint8_t> quads(count, 0);
    uint64_t autoTriangles = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const PrototypeExtent& e = extents[placed[j].prototype];
        // No mesh always means a quad. Outside the viewport the rest keep their full shape. In it,
        // preview 2 asks for a quad, 0 leaves the choice to the budget below, and other values
        // keep the mesh.
        if (!e.prototype) {
            quads[j] = 1;
            continue;
        }
        if (!options.viewport) continue;
        const uint8_t preview = set->instances[placed[j].index].preview;
        if (preview == 2)
            quads[j] = 1;
        else if (preview == 0)
            autoTriangles += e.prototype->triangles.size() / 3;
    }
    // All or nothing: the automatic scales turn into quads together, so neighbours do not end up
    // mixed. A budget of 0 sets no limit. With 3000 scales of 100 triangles, the 300000 pass a
    // budget of 200000 and all become quads.
    if (options.viewport && options.triangleBudget != 0 && autoTriangles > options.triangleBudget)
        for (std::size_t j = 0; j < count; ++j)
            if (extents[placed[j].prototype].prototype && set->instances[placed[j].index].preview == 0) quads[j] = 1;

    auto mesh = std::make_shared<ScaleMesh>();
    mesh->scales.resize(count);
    uint64_t vertices = 0, triangles = 0;
    for (std::size_t j = 0; j < count; ++j) {
        ScaleMesh::Scale& s = mesh->scales[j];
        const InstancePrototype* prototype = extents[placed[j].prototype].prototype;
        // Slices follow one another without gaps: a quad after a plate of 25 vertices starts at
        // 25, and the next scale at 29.
        s.firstVertex = static_cast<uint32_t>(vertices);
        s.firstTriangle = static_cast<uint32_t>(triangles);
        s.vertexCount = quads[j] ? 4u : static_cast<uint32_t>(prototype->points.size());
        s.triangleCount = quads[j] ? 2u : static_cast<uint32_t>(prototype->triangles.size() / 3);
        vertices += s.vertexCount;
        triangles += s.triangleCount;
    }
    // Sized in full beforehand, as the threads write through plain pointers into these arrays and
    // growing one would move it under them.
    mesh->points.assign(vertices, Vec3f(0.0f, 0.0f, 0.0f));
    mesh->normals.assign(vertices, Vec3f(0.0f, 0.0f, 0.0f));
    mesh->tangents.assign(vertices, Vec3f(0.0f, 0.0f, 0.0f));
    mesh->uvs.assign(vertices, Vec2f(0.0f, 0.0f));
    mesh->colors.assign(vertices, Vec3f(0.0f, 0.0f, 0.0f));
    mesh->triangles.assign(3 * triangles, 0u);

    const std::unordered_map<uint64_t, std::size_t, IdHash> strandIndex = strandIndexById(strands);

    // Conforming scales share one distance field of the skin, sized by the
    // largest plate and the smallest offset among them.
    float largest = 0.0f, smallestOffset = std::numeric_limits<float>::infinity();
    bool anyConform = false;
    for (std::size_t j = 0; j < count; ++j) {
        const InstanceSet::Instance& I = set->instances[placed[j].index];
        if (quads[j] || !I.onSkin || !I.conform) continue;
        anyConform = true;
        largest = std::max({largest, placed[j].x.length(), placed[j].y.length()});
        smallestOffset = std::min(smallestOffset, I.offset);
    }
    // Without a conforming scale the search leaves infinity here, which must not reach the cell
    // size and the key.
    if (!anyConform) smallestOffset = 0.0f;
    std::shared_ptr<const MeshDistanceField> field;
    uint64_t conformKey = 0;
    const float cell = std::max(smallestOffset, 0.0f);
    if (skin) {
        if (anyConform) {
            DistanceFieldSettings settings;
            settings.cellSize = 0.0f;
            settings.nearCells = 4;
            field = meshDistanceField(skin, cell, 2.0f * largest, settings);
        }
        // One larger conforming plate or a smaller offset changes the field for all, and so the
        // key and the hash of each scale.
        conformKey = hashCombine(hashCombine(skin->shapeHash, floatBits(cell)), floatBits(2.0f * largest));
    }

    const ScaleColorSource colors(strands);
    // This is the member, not the local mesh of the same name that is about to be filled. Holding
    // the pointer keeps the old vertices alive while they are copied.
    const std::shared_ptr<const ScaleMesh> previous = this->mesh;
    const BuildInputs inputs{strands,     *set,       placed, extents,     quads,          skin.get(),
                             field.get(), conformKey, colors, strandIndex, previous.get(), entries};
    std::vector<ScaleMarks> marks(count);
    ScaleMesh& target = *mesh;
    parallelRange(
        std::size_t(0), count, [&](std::size_t j) { buildScale(inputs, j, target, marks[j]); }, kScaleGrain);

    // Not before this point: buildScale looks up old scales in this same table through the inputs.
    entries.clear();
    entries.max_load_factor(1.0f);
    entries.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const ScaleMesh::Scale& s = mesh->scales[j];
        // If two scales share an id, the later one is remembered. The hash check in buildScale
        // keeps the other from taking its vertices unless their hashes agree.
        entries[s.id] = Entry{marks[j].hash, s.firstVertex, s.vertexCount};
        if (s.quad) ++quadCount;
        if (marks[j].reused) ++reusedCount;
        if (marks[j].rebuilt) ++rebuiltCount;
    }
    scaleCount = count;
    this->mesh = mesh;
    return mesh;
}

std::shared_ptr<const ScaleMesh> buildScaleMesh(const StrandSet& strands, const std::shared_ptr<const ScalpMesh>& scalp,
                                                const PrototypeLookup& lookup, const ScaleMeshOptions& options) {
    // The cache starts empty and lasts for this call only, so nothing is reused; the returned
    // pointer keeps the mesh alive after it.
    ScaleMeshCache cache;
    return cache.build(strands, scalp, lookup, options);
}

}  // namespace quorvane
