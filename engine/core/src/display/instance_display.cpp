/*
 * Turns the instances placed on strands into three drawable items: line markers, prototype meshes
 * and a scale mesh. DisplayBuilder::buildInstances first folds the inputs that matter into a key
 * and stops if it has not moved. Otherwise it resolves the placements, on strands carried to the
 * current scalp when a follow carry supplies both scalps, and instanceGeometry splits them between
 * meshes and markers. The state object remembers the last set, widths and strand subset between
 * updates, so its comparisons must run before its fields are overwritten.
 */
#include "display_internal.h"
#include "instance_display_state.h"

#include <quorvane/foundation/id_hash.h>
#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>
#include <quorvane/cards/follow_carry.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scales/scales.h>
#include <quorvane/cards/scalp_carry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <unordered_set>

namespace quorvane {

namespace {

// Placements past this count are not drawn at all, whereas those past the triangle limit below
// fall back to markers.
constexpr std::size_t kMaxDrawnInstances = 200000;
constexpr uint64_t kMaxPrototypeTriangles = 2000000;

void put3(float* o, const Vec3f& v) {
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
}

// A prototype whose indices all name its points and which has a normal per
// point; anything else is drawn as markers.
bool meshable(const InstancePrototype* p) {
    // instanceGeometry reads a normal for each point and copies the indices without further
    // checks, so it relies on these tests. Null table entries are rejected here too.
    if (!p || p->triangles.size() < 3 || p->triangles.size() % 3 != 0) return false;
    if (p->normals.size() < p->points.size()) return false;
    for (uint32_t t : p->triangles)
        if (t >= p->points.size()) return false;
    return true;
}

}  // namespace

// All vertex arrays are sized before the parallel loop, and each iteration writes just its own
// elements, so no locking is needed. Attribute arrays shorter than the points are filled with
// defaults.
DisplayGeometry scaleMeshGeometry(const ScaleMesh& mesh) {
    DisplayGeometry g;
    g.triangles = true;
    g.shaded_mesh = true;
    const std::size_t n = mesh.points.size();
    g.positions.resize(3 * n);
    g.normals.resize(3 * n);
    g.bitangents.resize(3 * n);
    g.tangents.resize(3 * n);
    g.colors.resize(4 * n);
    g.uvs.resize(2 * n);
    parallelRange(
        0, n,
        [&](std::size_t i) {
            put3(&g.positions[3 * i], mesh.points[i]);
            const Vec3f nn = i < mesh.normals.size() ? mesh.normals[i] : Vec3f();
            put3(&g.normals[3 * i], nn);
            // The bitangent slot carries a second copy of the normal, not a vector computed from
            // the tangent.
            put3(&g.bitangents[3 * i], nn);
            put3(&g.tangents[3 * i], i < mesh.tangents.size() ? mesh.tangents[i] : Vec3f());
            put3(&g.colors[4 * i], i < mesh.colors.size() ? mesh.colors[i] : Vec3f(1.0f, 1.0f, 1.0f));
            g.colors[4 * i + 3] = 1.0f;
            const Vec2f uv = i < mesh.uvs.size() ? mesh.uvs[i] : Vec2f();
            // The two texture coordinates are swapped: a mesh uv of (0.2, 0.7) is stored as 0.7,
            // 0.2.
            g.uvs[2 * i] = uv.y;
            g.uvs[2 * i + 1] = uv.x;
        },
        4096);
    g.indices.assign(mesh.triangles.begin(), mesh.triangles.end());
    return g;
}

// Returns strand indices in ascending order, each once however many instances share the strand.
// Instances naming an id that the set lacks add nothing.
std::vector<std::size_t> strandsWithInstances(const StrandSet& strands) {
    std::vector<std::size_t> out;
    const std::shared_ptr<const InstanceSet>& set = strands.instances();
    if (!set) return out;
    std::unordered_set<uint64_t, IdHash> ids;
    for (const InstanceSet::Instance& in : set->instances) ids.insert(in.strand);
    const std::vector<uint64_t>& strandIds = strands.ids();
    for (std::size_t i = 0; i < strandIds.size(); ++i)
        if (ids.count(strandIds[i])) out.push_back(i);
    return out;
}

// Appends to both geometries in two passes. The first, serial pass gives each placement its
// offsets; the second fills the arrays in parallel, which works because those offsets never
// overlap.
void instanceGeometry(DisplayGeometry& markers, DisplayGeometry& meshes, const std::vector<InstanceSet::Placed>& placed,
                      const std::vector<const InstancePrototype*>& prototypes) {
    meshes.triangles = true;
    meshes.surface = true;
    const std::size_t n = std::min(placed.size(), kMaxDrawnInstances);
    std::vector<bool> drawable(prototypes.size());
    for (std::size_t p = 0; p < prototypes.size(); ++p) drawable[p] = meshable(prototypes[p]);

    // Offsets count from the start of this call's output, in vertices, indices and whole markers.
    // Either the mesh offsets or the marker number applies, depending on the flag.
    struct Slot {
        bool mesh = false;
        std::size_t vertex = 0;
        std::size_t index = 0;
        std::size_t marker = 0;
    };
    std::vector<Slot> slots(n);
    uint64_t triangles = 0;
    std::size_t vertices = 0, indices = 0, markerCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t p = placed[i].prototype;
        Slot& s = slots[i];
        if (p < prototypes.size() && drawable[p]) {
            const InstancePrototype& proto = *prototypes[p];
            const uint64_t t = proto.triangles.size() / 3;
            // The budget is a running sum, so one placement that does not fit does not stop later
            // ones. With prototypes of 300000 triangles, six fit at 1800000 and the seventh
            // becomes a marker, yet a following one of 200000 still fits exactly.
            if (triangles + t <= kMaxPrototypeTriangles) {
                triangles += t;
                s.mesh = true;
                s.vertex = vertices;
                s.index = indices;
                vertices += proto.points.size();
                indices += proto.triangles.size();
                continue;
            }
        }
        s.marker = markerCount++;
    }
    // Existing contents are kept, so new indices must be shifted by the vertices already present.
    const std::size_t baseVertex = meshes.positions.size() / 3;
    const std::size_t baseIndex = meshes.indices.size();
    meshes.positions.resize(3 * (baseVertex + vertices));
    meshes.normals.resize(3 * (baseVertex + vertices));
    meshes.indices.resize(baseIndex + indices);
    const std::size_t baseMarker = markers.positions.size() / 3;
    const std::size_t baseMarkerIndex = markers.indices.size();
    markers.positions.resize(3 * (baseMarker + 6 * markerCount));
    markers.indices.resize(baseMarkerIndex + 24 * markerCount);

    parallelRange(
        0, n,
        [&](std::size_t i) {
            const InstanceSet::Placed& in = placed[i];
            const Slot& s = slots[i];
            if (s.mesh) {
                const InstancePrototype& proto = *prototypes[in.prototype];
                // Dividing an axis by its squared length gives the inverse scale that normals need
                // when the axes are perpendicular: an axis of length 2 becomes one of length 0.5.
                // A nearly zero axis is returned as it is to avoid dividing by zero.
                auto inverse = [](const Vec3f& a) {
                    const float l2 = dot(a, a);
                    return l2 <= 1e-30f ? a : a / l2;
                };
                const Vec3f ix = inverse(in.x), iy = inverse(in.y), iz = inverse(in.z);
                const std::size_t v0 = baseVertex + s.vertex;
                for (std::size_t k = 0; k < proto.points.size(); ++k) {
                    const Vec3f& p = proto.points[k];
                    put3(&meshes.positions[3 * (v0 + k)], in.origin + in.x * p.x + in.y * p.y + in.z * p.z);
                    const Vec3f& q = proto.normals[k];
                    Vec3f nn = ix * q.x + iy * q.y + iz * q.z;
                    const float len = nn.length();
                    // A normal that collapses to nearly nothing becomes the y direction, so the
                    // division cannot produce NaN.
                    nn = len > 1e-12f ? nn / len : Vec3f(0.0f, 1.0f, 0.0f);
                    put3(&meshes.normals[3 * (v0 + k)], nn);
                }
                for (std::size_t k = 0; k < proto.triangles.size(); ++k)
                    meshes.indices[baseIndex + s.index + k] = static_cast<uint32_t>(v0 + proto.triangles[k]);
                return;
            }
            const std::size_t m0 = baseMarker + 6 * s.marker;
            // The marker is a wire pyramid: its tip at origin + y, its base square around the
            // origin, half an axis out along x and z. Its 12 edges are four from the tip, four
            // spokes from the origin and four around the base, making 24 indices.
            const Vec3f pts[6] = {in.origin + in.x * 0.5f, in.origin - in.x * 0.5f, in.origin + in.y, in.origin,
                                  in.origin + in.z * 0.5f, in.origin - in.z * 0.5f};
            for (int k = 0; k < 6; ++k) put3(&markers.positions[3 * (m0 + static_cast<std::size_t>(k))], pts[k]);
            static const uint32_t segments[24] = {2, 0, 2, 4, 2, 1, 2, 5, 3, 0, 3, 4,
                                                  3, 1, 3, 5, 0, 4, 4, 1, 1, 5, 5, 0};
            uint32_t* o = &markers.indices[baseMarkerIndex + 24 * s.marker];
            for (int k = 0; k < 24; ++k) o[k] = static_cast<uint32_t>(m0) + segments[k];
        },
        64);
}

void DisplayBuilder::buildInstances(const DisplayInputs& inputs, const DisplaySettings& settings) {
    // Colours are set before the key test, so a theme change reaches the items without rebuilding
    // geometry.
    items[4].color = settings.theme.instances;
    items[5].color = settings.theme.instances;
    detail::InstanceDisplayState& st = *instanceState_;

    // Hiding leaves the set null, which still changes the key through the shown flag, so empty
    // items replace the old ones.
    const bool shown = settings.show_hair && settings.instances && !(inputs.stroke && settings.sculpt_display == 2);
    const std::shared_ptr<const InstanceSet> set =
        shown && inputs.strands ? inputs.strands->instances() : std::shared_ptr<const InstanceSet>();

    uint64_t key = keyStart(inputs.strands_version);
    if (set) {
        bool byWidth = false, onScalp = false;
        for (const InstanceSet::Instance& in : set->instances) {
            byWidth = byWidth || in.scaleByWidth;
            onScalp = onScalp || in.onSkin || in.deform;
        }
        bool widthsSame = true;
        if (byWidth) {
            // The widths are digested again only when the strands differ from those last digested.
            // An equal digest then means that width-scaled instances keep their size.
            if (inputs.strands_serial != st.widthsSerial || inputs.strands != st.widthsOf) {
                const std::vector<float>& w = inputs.strands->widths();
                const uint64_t d = blockedFloatDigest(w.data(), w.size());
                widthsSame = d == st.widthsDigest;
                st.widthsDigest = d;
                st.widthsSerial = inputs.strands_serial;
                st.widthsOf = inputs.strands;
            }
        }
        // The same set object is not enough, as its strands may have moved. Either the strands are
        // the ones seen last time, or the change record starts from them and says the points were
        // kept.
        const bool sameSet = set == st.lastSet &&
                             ((inputs.strands_serial == st.lastSerial && inputs.strands_version == st.lastVersion) ||
                              (inputs.changes_since == st.lastSerial && inputs.changes && inputs.changes->pointsKept));
        // The counter gives a fresh value whenever the placements may differ, which moves the key
        // without hashing every instance.
        if (!(sameSet && widthsSame)) st.setKey = hashCombine(0x1257, ++st.counter);
        st.lastSet = set;
        st.lastSerial = inputs.strands_serial;
        st.lastVersion = inputs.strands_version;
        key = hashCombine(key, st.setKey);
        key = keyBool(key, shown);
        // A prototype that is not supplied counts as 0, so its later arrival or a changed hash
        // triggers a rebuild.
        for (const std::string& name : set->prototypes) {
            uint64_t digest = 0;
            if (inputs.prototypes) {
                auto it = inputs.prototypes->find(name);
                if (it != inputs.prototypes->end()) digest = it->second.hash;
            }
            key = hashCombine(key, digest);
        }
        // The scalp shape enters the key just when some instance sits on the skin or deforms, so
        // other sets ignore scalp edits here.
        if (onScalp) key = hashCombine(key, inputs.scalp ? inputs.scalp->shapeHash : 0);
    } else {
        key = keyBool(key, shown);
    }
    if (inputs.follow_carry) {
        const FollowCarry& fc = *inputs.follow_carry;
        key = hashCombine(key, fc.restScalp() ? fc.restScalp()->shapeHash : 0);
        key = hashCombine(key, fc.currentScalp() ? fc.currentScalp()->shapeHash : 0);
    }
    // Releases the cached subset, and the strands it was cut from, once neither instances nor a
    // carry need it. Hiding instances during a carry keeps it.
    if (!set && !inputs.follow_carry) {
        st.subset.reset();
        st.subsetOf.reset();
    }
    if (!keyMoved(1, key)) return;

    DisplayGeometry markers, meshes, scales;
    meshes.triangles = meshes.surface = true;
    scales.triangles = scales.shaded_mesh = true;
    if (set) {
        std::vector<const InstancePrototype*> table;
        table.reserve(set->prototypes.size());
        for (const std::string& name : set->prototypes) {
            // Built-in names win over host prototypes, and an unusable built-in is not replaced by
            // a host one. Each name adds exactly one entry, null if nothing usable is found,
            // because placements refer to prototypes by position.
            const InstancePrototype* p = builtinPrototypeMesh(name);
            if (p) {
                table.push_back(p->usable ? p : nullptr);
                continue;
            }
            if (inputs.prototypes) {
                auto it = inputs.prototypes->find(name);
                if (it != inputs.prototypes->end() && it->second.usable) p = &it->second;
            }
            table.push_back(p);
        }
        std::shared_ptr<const StrandSet> placeOn = inputs.strands;
        const ScalpMesh* scalp = inputs.scalp.get();
        if (inputs.follow_carry && inputs.follow_carry->restScalp() && inputs.follow_carry->currentScalp()) {
            // Cutting out the strands that hold instances spares carrying the rest. The cut is
            // reused until a different strand set arrives, even while the scalp keeps moving.
            if (inputs.strands != st.subsetOf) {
                st.subsetOf = inputs.strands;
                st.subset =
                    std::make_shared<const StrandSet>(inputs.strands->subset(strandsWithInstances(*inputs.strands)));
            }
            placeOn =
                carryOntoScalp(st.subset, *inputs.follow_carry->restScalp(), *inputs.follow_carry->currentScalp());
            // The placements must be resolved against the same scalp the strands were carried to.
            scalp = inputs.follow_carry->currentScalp().get();
        }
        const InstanceSet& placing = placeOn && placeOn->instances() ? *placeOn->instances() : *set;
        std::vector<InstanceSet::Placed> placed = placing.resolve(*placeOn, scalp);
        // Placements flagged as meshed get neither a marker nor a prototype copy, and are removed
        // first so that they do not use up the drawing limits.
        placed.erase(
            std::remove_if(placed.begin(), placed.end(), [](const InstanceSet::Placed& p) { return p.meshed; }),
            placed.end());
        instanceGeometry(markers, meshes, placed, table);

        const std::map<std::string, InstancePrototype>* hostPrototypes = inputs.prototypes;
        const PrototypeLookup lookup = [hostPrototypes](const std::string& name) -> const InstancePrototype* {
            if (!hostPrototypes) return nullptr;
            auto it = hostPrototypes->find(name);
            return it == hostPrototypes->end() ? nullptr : &it->second;
        };
        const std::shared_ptr<const ScaleMesh> mesh = st.scales.build(
            *inputs.strands, inputs.scalp, lookup, ScaleMeshOptions{true, kViewportScaleTriangleBudget});
        if (mesh) scales = scaleMeshGeometry(*mesh);
    } else {
        st.scales.clear();
    }
    // All three items are published even when empty, so geometry from an earlier update does not
    // linger.
    publishItem(items[4], std::move(markers));
    publishItem(items[5], std::move(meshes));
    publishItem(items[6], std::move(scales));
}

}  // namespace quorvane
