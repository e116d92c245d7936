/*
 * Turns each feather of a strand set up about its root to clear the feathers it lies on, the scalp
 * and an optional collider mesh. PlumeOp::evaluate groups strands into feathers, then fills one
 * shared Run in a fixed order: frames and boxes, rank keys, neighbour grid, lies-over lists,
 * levels. plumeLevels sorts those lists so that liftFeather works from the bottom level up, each
 * lifted feather leaving a FeatherSurface that higher ones are tested against. Turns are measured
 * from the input points, which stay unchanged, and the results go into a copy.
 */
#include <quorvane/foundation/id_hash.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/collision/collision_surface.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include "feather_ops/plume_levels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvane {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
// The largest finite float seeds the running minima and maxima, so a range that no point has
// touched keeps its minimum above its maximum.
constexpr float kBig = 3.4028235e38f;
// 17 stations bound 16 equal spans from root to tip. The literal 16 and 15 in turnAt and the
// division by 16 in liftFeather follow from this count and must change with it.
constexpr int kStations = 17;
// Step by which evaluate shifts the ids of one feather layer past those of the layer before it.
constexpr uint64_t kLayerBand = 4194304;

// One feather: the strands that share an id, its rest frame, its rank and the turn found for it.
// setUpFeather fills the geometry from the input points; after that only the key, isNeighbour, the
// profile and moved change.
struct PlumeFeather {
    int32_t id = 0;
    std::vector<uint32_t> strands;
    std::size_t shaft = 0;
    // The pivot and a unit frame at right angles: direction runs from root towards tip along the
    // body, normal points off it, and side is the axis all turns go about.
    Vec3f root, normal, direction, side;
    // radius is the greatest distance of a point from the root, length the greatest extent along
    // direction; a curved or wide feather has a radius larger than its length.
    float radius = 0.0f, length = 0.0f, key = 0.0f, strength = 1.0f;
    // False keeps the feather out of other feathers' neighbour lists. It still gets a list of its
    // own, so it may lie on others while none lies on it.
    bool isNeighbour = true;
    // Turn in radians at each station, root first. It grows pass by pass in liftFeather and is
    // scaled by strength only at the end.
    std::array<float, kStations> profile{};
    bool moved = false;
    // Box in the rest frame that holds the feather at every rigid turn from 0 to the maximum
    // angle; half sizes are in the order direction, side, normal.
    Vec3f boxCentre;
    std::array<float, 3> boxHalf{{0.0f, 0.0f, 0.0f}};

    float turnAt(float s) const {
        s = std::min(std::max(s, 0.0f), 1.0f);
        const float x = 16.0f * s;
        // The cap at 15 keeps k + 1 inside the array: s = 1 gives x = 16, so k = 15 with weight 1,
        // which is the last station. For s = 0.53, x = 8.48 and the result lies 0.48 of the way
        // from station 8 to 9.
        const int k = std::min(static_cast<int>(std::floor(x)), 15);
        return profile[k] + (profile[k + 1] - profile[k]) * (x - static_cast<float>(k));
    }
    // Callers pass input positions, not turned ones, so a point keeps its station however far the
    // feather has moved. Points behind the root count as 0, as does each point of a feather
    // without length.
    float stationOf(const Vec3f& p) const {
        return length > 0.0f ? std::min(std::max(dot(p - root, direction) / length, 0.0f), 1.0f) : 0.0f;
    }
};

// Height map of a lifted feather, on a grid in a plane tilted with its middle. Each cell holds the
// highest and lowest point found there along heightAxis. Zero columns mean there is no surface,
// and liftFeather skips it.
struct FeatherSurface {
    Vec3f origin, uAxis, vAxis, heightAxis;
    float uStart = 0, vStart = 0, du = 1, dv = 1, depth = 0;
    int32_t columns = 0, rows = 0;
    std::vector<float> top, bottom;
    Vec3f boxMin, boxMax;
    // Cells start with top at the lowest and bottom at the highest float, so an untouched cell
    // fails this test.
    bool filled(std::size_t cell) const { return top[cell] >= bottom[cell]; }
};

enum class RankBy { RootDistance, Length, Channel, Random };

// State shared by all the steps of one evaluation. The pointers and the strands reference own
// nothing, so what they point to must outlive the Run. Parallel steps write only to the slots of
// their own feather and read the rest.
struct Run {
    const StrandSet& strands;
    const ScalpMesh* scalp = nullptr;
    float offset = 0, bodyOffset = 0, stiffness = 1, maxAngle = 0, depth = 0;
    int64_t iterations = 0;
    RankBy rankBy = RankBy::RootDistance;
    Vec3f rankDirection;
    bool roofTile = false, invert = false;
    uint64_t seed = 0;
    const std::vector<float>* rankChannel = nullptr;
    const ScalarField* strength = nullptr;
    const std::vector<float>* isShaft = nullptr;
    const std::vector<float>* shaftU = nullptr;
    const float* vane[3] = {nullptr, nullptr, nullptr};
    // E1 is bodyOffset + offset plus a sliver, and E2 is E1 + offset: with the defaults 0.005 and
    // 0.01 about 0.015 and 0.025. E1 widens the distance test between feathers, E2 the box test.
    float E1 = 0, E2 = 0, maxRadius = 0, cellSize = 1;
    std::vector<PlumeFeather> feathers;
    // All three hold feather indices. neighbours has the near feathers whatever their rank, and is
    // kept because refineRoofTiles orders some of them again; below has just those the feather
    // lies on.
    std::vector<std::vector<uint32_t>> neighbours, below, levels;
    std::unordered_map<uint64_t, std::vector<uint32_t>, IdHash> grid;

    explicit Run(const StrandSet& s) : strands(s) {}

    // A channel of the wrong size counts as absent, so callers can index the result by strand
    // number without a further check.
    const std::vector<float>* strandChannel(const char* name) const {
        const std::vector<float>* c = strands.strandChannel(name);
        return c && c->size() == strands.strandCount() ? c : nullptr;
    }
};

// NaN or a coordinate past 64 bits falls into cell 0.
int64_t cellOf(float x, float size) {
    const float f = std::floor(x / size);
    // The cast is undefined outside the 64-bit range, and NaN fails both comparisons. The bounds
    // also stop short of the true limits, which leaves room for findLowerFeathers to add or
    // subtract 1.
    return f >= -9.2233715e18f && f < 9.2233715e18f ? static_cast<int64_t>(f) : 0;
}

// Mixes the three coordinates in turn, so swapping two of them gives another key in general. Two
// cells may still share a key; findLowerFeathers measures real distances, so that only adds
// candidates.
uint64_t cellKey(int64_t cx, int64_t cy, int64_t cz) {
    uint64_t h = hash64(static_cast<uint64_t>(cx));
    h = hash64(h ^ (static_cast<uint64_t>(cy) + kHashGoldenIncrement + (h << 6) + (h >> 2)));
    return hash64(h ^ (static_cast<uint64_t>(cz) + kHashGoldenIncrement + (h << 6) + (h >> 2)));
}

// Picks the shaft and root, builds the frame from them, then measures all points in that frame.
// The order matters: the direction needs the root and normal, and the extents and box need the
// whole frame. Expects at least one strand, each with at least one point.
void setUpFeather(Run& run, PlumeFeather& f, float maxAngle) {
    const StrandSet& s = run.strands;
    f.shaft = f.strands.front();
    bool marked = false;
    if (run.isShaft)
        for (uint32_t i : f.strands)
            if ((*run.isShaft)[i] > 0.5f) {
                f.shaft = i;
                marked = true;
                break;
            }
    const StrandRoot root = s.roots()[f.shaft];
    const bool onScalp = run.scalp && run.scalp->contains(root);
    // Three sources for the root, in order: the first point of a strand marked as shaft, the
    // shaft's place on the scalp triangle, or the first point of the strand with the smallest
    // shaftU. Without shaftU the first strand serves.
    if (marked) {
        f.root = s.strandPoints(f.shaft)[0];
    } else if (onScalp) {
        const ScalpMesh::Triangle& t = run.scalp->triangles[root.face];
        f.root =
            barycentricMix(run.scalp->points[t[0]], run.scalp->points[t[1]], run.scalp->points[t[2]], root.u, root.v);
    } else {
        std::size_t first = f.strands.front();
        if (run.shaftU)
            for (uint32_t i : f.strands)
                if ((*run.shaftU)[i] < (*run.shaftU)[first]) first = i;
        f.root = s.strandPoints(first)[0];
    }
    Vec3f n(0.0f, 1.0f, 0.0f);
    if (onScalp) {
        n = run.scalp->normalAt(root);
    } else if (run.vane[0]) {
        n = Vec3f(run.vane[0][f.shaft], run.vane[1][f.shaft], run.vane[2][f.shaft]);
        // Written as a negated comparison so that a NaN normal is replaced as well as one that is
        // too short.
        if (!(n.length() > 1e-6f)) n = Vec3f(0.0f, 1.0f, 0.0f);
    }
    f.normal = n.length() > 1e-12f ? n / n.length() : Vec3f(0.0f, 1.0f, 0.0f);
    Vec3f mean(0.0f, 0.0f, 0.0f);
    std::size_t count = 0;
    for (uint32_t i : f.strands)
        for (std::size_t k = 0; k < s.strandPointCount(i); ++k) {
            mean = mean + (s.strandPoints(i)[k] - f.root);
            ++count;
        }
    if (count) mean = mean / static_cast<float>(count);
    // Takes the normal's share out of the mean offset, so direction lies flat against the body. If
    // nothing is left, as with a single point at the root, any perpendicular will do.
    const Vec3f d = mean - f.normal * dot(mean, f.normal);
    f.direction = d.length() > 1e-9f ? d / d.length() : anyPerpendicular(f.normal).normalized();
    f.side = cross(f.direction, f.normal).normalized();
    // The sweep from 0 to maxAngle is sampled at five angles, S apart; 60 degrees gives 0, 15, 30,
    // 45 and 60.
    const float S = maxAngle / 4.0f;
    float dsMin = kBig, dsMax = -kBig, nMin = kBig, nMax = -kBig, dMin = kBig, dMax = -kBig;
    float cosJ[5], sinJ[5];
    for (int j = 0; j < 5; ++j) {
        cosJ[j] = std::cos(static_cast<float>(j) * S);
        sinJ[j] = std::sin(static_cast<float>(j) * S);
    }
    for (uint32_t i : f.strands)
        for (std::size_t k = 0; k < s.strandPointCount(i); ++k) {
            const Vec3f v = s.strandPoints(i)[k] - f.root;
            f.radius = std::max(f.radius, v.length());
            const float ds = dot(v, f.side), dn = dot(v, f.normal), dd = dot(v, f.direction);
            f.length = std::max(f.length, dd);
            dsMin = std::min(dsMin, ds), dsMax = std::max(dsMax, ds);
            for (int j = 0; j < 5; ++j) {
                // The point's height and reach after turning about side by j * S: a point straight
                // out along direction rises along the normal. The offset along side does not
                // change with the turn, so it is taken once, above.
                const float np = cosJ[j] * dn + sinJ[j] * dd, dp = cosJ[j] * dd - sinJ[j] * dn;
                nMin = std::min(nMin, np), nMax = std::max(nMax, np);
                dMin = std::min(dMin, dp), dMax = std::max(dMax, dp);
            }
        }
    float st = run.strength->at(s, f.shaft);
    // A strength that is not finite becomes 0, which leaves the feather where it is.
    f.strength = std::isfinite(st) ? std::min(std::max(st, 0.0f), 1.0f) : 0.0f;
    // Between two sampled angles a point follows an arc that bulges past them by at most this
    // much. At 15 degrees apart that is (1 - cos 7.5) * radius, about 0.0086 of the radius.
    const float U = (1.0f - std::cos(S / 2.0f)) * f.radius;
    f.boxCentre = f.root + ((dMin + dMax) / 2.0f) * f.direction + ((dsMin + dsMax) / 2.0f) * f.side +
                  ((nMin + nMax) / 2.0f) * f.normal;
    f.boxHalf = {(dMax - dMin) / 2.0f + U, (dsMax - dsMin) / 2.0f + U, (nMax - nMin) / 2.0f + U};
}

// Tests whether a, at some turn, could come into the zone around J where it would have to be
// lifted. J is the lower feather, so the roles are not interchangeable: only J's box is widened.
bool boxesOverlap(const Run& run, const PlumeFeather& J, const PlumeFeather& a) {
    const float F = run.depth > 0.0f ? run.depth : 0.25f * J.radius;
    // J's box grows by E2 upwards and F downwards along its normal, so its centre shifts by half
    // the difference. With E2 = 0.03 and F = 0.25 the shift is -0.11 and the half size grows by
    // 0.14, which reaches from -0.25 to +0.03.
    const Vec3f cJ = J.boxCentre + ((run.E2 - F) / 2.0f) * J.normal;
    const float hJ[3] = {run.E2 + J.boxHalf[0], run.E2 + J.boxHalf[1], (run.E2 + F) / 2.0f + J.boxHalf[2]};
    const Vec3f axesJ[3] = {J.direction, J.side, J.normal};
    const Vec3f axesA[3] = {a.direction, a.side, a.normal};
    const Vec3f T = a.boxCentre - cJ;
    // Only the six face directions are tried as separating axes, not the edge pairs. The test may
    // thus report an overlap for boxes that just miss, which costs some work, but a gap it finds
    // is real.
    for (const Vec3f& L : {J.direction, a.direction, J.side, a.side, J.normal, a.normal}) {
        float rJ = 0.0f, ra = 0.0f;
        for (int k = 0; k < 3; ++k) {
            rJ += std::fabs(dot(L, axesJ[k])) * hJ[k];
            ra += std::fabs(dot(L, axesA[k])) * a.boxHalf[k];
        }
        if (std::fabs(dot(T, L)) > rJ + ra) return false;
    }
    return true;
}

// For two different feathers exactly one lies over the other, since ids are unique. By key this is
// one total order and cannot form a ring; the roof tile rule uses a direction of its own for each
// pair, so it can, and refineRoofTiles deals with that.
bool liesOver(const Run& run, const PlumeFeather& a, const PlumeFeather& J) {
    float d;
    if (run.roofTile) {
        const Vec3f m = -(a.direction + J.direction);
        // Positive when a is rooted farther back against the pair's mean direction. With both
        // pointing along +x, m is -x, so a feather rooted at x = 0 lies over one at x = 1.
        // Opposite directions cancel out and leave the ids to decide.
        d = m.length() <= 1e-9f ? 0.0f : dot(m / m.length(), a.root - J.root);
        if (!std::isfinite(d)) return J.id < a.id;
        // Keys were already negated in evaluate, so invert is applied here for roof tiles only.
        // Ties go by id either way.
        if (run.invert) d = -d;
    } else {
        d = a.key - J.key;
    }
    if (d != 0.0f) return d > 0.0f;
    return J.id < a.id;
}

// Fills neighbours and below for one feather. It runs in parallel, so it writes only to its own
// two lists and looks the grid up with find, which never inserts.
void findLowerFeathers(Run& run, uint32_t ai) {
    const PlumeFeather& a = run.feathers[ai];
    const int64_t cx = cellOf(a.root.x, run.cellSize), cy = cellOf(a.root.y, run.cellSize),
                  cz = cellOf(a.root.z, run.cellSize);
    std::vector<uint32_t>& list = run.neighbours[ai];
    // The cell size is twice the largest neighbour radius plus E1, so two feathers with radii up
    // to that maximum can pass the distance test only from the same or adjoining cells.
    for (int64_t i = -1; i <= 1; ++i)
        for (int64_t j = -1; j <= 1; ++j)
            for (int64_t k = -1; k <= 1; ++k) {
                const auto cell = run.grid.find(cellKey(cx + i, cy + j, cz + k));
                if (cell == run.grid.end()) continue;
                for (uint32_t J : cell->second) {
                    const PlumeFeather& f = run.feathers[J];
                    // A dot product under 0.35 means the normals are more than about 70 degrees
                    // apart, as on opposite sides of a thin limb; such feathers do not stack.
                    if (J == ai || !f.isNeighbour || dot(f.normal, a.normal) < 0.35f) continue;
                    if ((f.root - a.root).length() <= f.radius + a.radius + run.E1) list.push_back(J);
                }
            }
    // Feather indices follow ascending ids, so sorting makes the lists independent of the order in
    // which cells were visited.
    std::sort(list.begin(), list.end());
    for (uint32_t J : list)
        if (liesOver(run, a, run.feathers[J]) && boxesOverlap(run, run.feathers[J], a)) run.below[ai].push_back(J);
}

// Tarjan's strongly connected components, iteratively, from node 0 upward.
std::vector<int32_t> strongComponents(const std::vector<std::vector<uint32_t>>& edges) {
    const std::size_t n = edges.size();
    std::vector<int32_t> index(n, -1), low(n, 0), component(n, -1);
    std::vector<uint8_t> onStack(n, 0);
    std::vector<uint32_t> stack;
    std::vector<std::pair<uint32_t, std::size_t>> call;
    int32_t counter = 0, components = 0;
    for (uint32_t start = 0; start < n; ++start) {
        if (index[start] >= 0) continue;
        call.emplace_back(start, 0);
        while (!call.empty()) {
            // These are references into call and end with the next emplace_back or pop_back. That
            // is why the loop goes round again right after pushing, and why v is copied before the
            // pop.
            auto& [v, next] = call.back();
            if (next == 0 && index[v] < 0) {
                index[v] = low[v] = counter++;
                stack.push_back(v);
                onStack[v] = 1;
            }
            if (next < edges[v].size()) {
                // next is advanced before descending, so when w is finished the loop resumes v at
                // its following edge.
                const uint32_t w = edges[v][next++];
                if (index[w] < 0) {
                    call.emplace_back(w, 0);
                } else if (onStack[w]) {
                    // Only nodes still on the stack can belong to v's component; an edge into a
                    // finished component must not lower v's value.
                    low[v] = std::min(low[v], index[w]);
                }
                continue;
            }
            // v was the first node of its component to be reached, so everything above it on the
            // stack belongs to it.
            if (low[v] == index[v]) {
                uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    onStack[w] = 0;
                    component[w] = components;
                } while (w != v);
                ++components;
            }
            const uint32_t done = v;
            call.pop_back();
            // Hands the result up to the caller's node, the step a recursive version would do on
            // return.
            if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
        }
    }
    return component;
}

// Breaks rings in the roof tile order. Feathers that reach each other through below form a
// component; inside one, the pairwise directions give way to a single shared one. Links between
// components stay, since they cannot be part of a ring.
void refineRoofTiles(Run& run) {
    const std::vector<int32_t> component = strongComponents(run.below);
    std::unordered_map<int32_t, std::vector<uint32_t>, IdHash> groups;
    for (uint32_t a = 0; a < component.size(); ++a) groups[component[a]].push_back(a);
    std::vector<int32_t> order;
    for (const auto& g : groups) order.push_back(g.first);
    // The map has no defined order, so the components are taken by number to keep the run
    // repeatable.
    std::sort(order.begin(), order.end());
    for (int32_t c : order) {
        const std::vector<uint32_t>& members = groups[c];
        // A feather is never its own neighbour, so a component of one holds no ring.
        if (members.size() < 2) continue;
        Vec3f sum(0.0f, 0.0f, 0.0f);
        for (uint32_t a : members) sum = sum + run.feathers[a].direction;
        // Points against the mean direction of the group, as the pair rule does for two feathers.
        // If the directions cancel out, a fixed axis stands in, so that the group still has one
        // common order.
        const Vec3f g = sum.length() > 1e-9f ? -(sum / sum.length()) : Vec3f(0.0f, 0.0f, 1.0f);
        for (uint32_t a : members) {
            std::vector<uint32_t>& below = run.below[a];
            below.erase(std::remove_if(below.begin(), below.end(), [&](uint32_t J) { return component[J] == c; }),
                        below.end());
            const PlumeFeather& fa = run.feathers[a];
            // Goes back to neighbours rather than the removed links, because a pair may now be
            // ordered the other way round and its box test then has the roles swapped.
            for (uint32_t J : run.neighbours[a]) {
                if (component[J] != c) continue;
                const PlumeFeather& fJ = run.feathers[J];
                float x = dot(fa.root - fJ.root, g);
                if (std::isfinite(x) && run.invert) x = -x;
                const bool over = (x != 0.0f && std::isfinite(x)) ? x > 0.0f : fJ.id < fa.id;
                if (over && boxesOverlap(run, fJ, fa)) below.push_back(J);
            }
            std::sort(below.begin(), below.end());
        }
    }
}

}  // namespace

// Takes feathers off in order of readiness: count holds how many below are still to be placed, and
// one joins the queue when that reaches 0. For {{}, {0}, {0, 1}} the levels are {0}, {1} and {2}.
// No feathers give no levels. Entries must be valid indices; a repeated one is harmless, being
// counted on both sides.
std::vector<std::vector<uint32_t>> plumeLevels(const std::vector<std::vector<uint32_t>>& below) {
    const std::size_t n = below.size();
    std::vector<std::size_t> count(n);
    std::vector<std::vector<uint32_t>> above(n);
    std::vector<int32_t> level(n, 0);
    for (uint32_t a = 0; a < n; ++a) {
        count[a] = below[a].size();
        for (uint32_t J : below[a]) above[J].push_back(a);
    }
    std::vector<uint32_t> queue;
    for (uint32_t a = 0; a < n; ++a)
        if (below[a].empty()) queue.push_back(a);
    int32_t levels = 0;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const uint32_t o = queue[q];
        levels = std::max(levels, level[o] + 1);
        for (uint32_t w : above[o]) {
            // By the time w is queued each feather under it has passed here, so its level is final
            // before it is read.
            level[w] = std::max(level[w], level[o] + 1);
            if (--count[w] == 0) queue.push_back(w);
        }
    }
    // Feathers in a ring wait for one another and never reach 0, nor do those lying on them, so
    // the queue ends short.
    if (queue.size() < n) throw GraphError("Plume: the feathers' order goes round in a ring");
    std::vector<std::vector<uint32_t>> out(static_cast<std::size_t>(levels));
    // Indices rise within a level, and no level is empty.
    for (uint32_t a = 0; a < n; ++a) out[level[a]].push_back(a);
    return out;
}

namespace {

// Rasterises the feather as it lies after liftFeather, so it must run after that for the same
// feather. The points come from out, the lifted copy, and the grid plane takes the feather's turn
// at half length.
FeatherSurface buildFeatherSurface(const PlumeFeather& a, const StrandSet& out, float depth, float offset) {
    FeatherSurface f;
    const float angle = a.turnAt(0.5f);
    f.origin = a.root;
    f.uAxis = rotateAxisAngle(a.direction, a.side, angle);
    f.heightAxis = rotateAxisAngle(a.normal, a.side, angle);
    f.vAxis = a.side;
    f.depth = depth;
    float uMin = kBig, uMax = -kBig, vMin = kBig, vMax = -kBig;
    Vec3f lo(kBig, kBig, kBig), hi(-kBig, -kBig, -kBig);
    for (uint32_t i : a.strands)
        for (std::size_t k = 0; k < out.strandPointCount(i); ++k) {
            const Vec3f p = out.strandPoints(i)[k];
            const float u = dot(p - f.origin, f.uAxis), v = dot(p - f.origin, f.vAxis);
            uMin = std::min(uMin, u), uMax = std::max(uMax, u), vMin = std::min(vMin, v), vMax = std::max(vMax, v);
            lo = componentMin(lo, p);
            hi = componentMax(hi, p);
        }
    // With no extent either way, as for a single point, the surface stays without cells.
    if (!(uMin < uMax) && !(vMin < vMax)) return f;
    const float U = std::max(uMax - uMin, 1e-6f), V = std::max(vMax - vMin, 1e-6f);
    f.columns = 32;
    // Rows keep the cells roughly square, within 2 to 64: a feather 8 long and 1 wide gets 32 * 1
    // / 8 = 4 rows.
    f.rows = static_cast<int32_t>(std::min(std::max(std::ceil(32.0f * V / U), 2.0f), 64.0f));
    // The slight stretch keeps the farthest point inside the last cell instead of exactly on its
    // outer edge, where liftFeather's bounds test would reject it.
    f.du = (U / 32.0f) * 1.00001f;
    f.dv = (V / static_cast<float>(f.rows)) * 1.00001f;
    f.uStart = uMin;
    f.vStart = vMin;
    const std::size_t cells = std::size_t(f.columns) * std::size_t(f.rows);
    f.top.assign(cells, -kBig);
    f.bottom.assign(cells, kBig);
    const auto splat = [&](const Vec3f& q) {
        const Vec3f r = q - f.origin;
        const auto index = [](float x, int32_t limit) {
            const float c = std::min(std::max(x, 0.0f), static_cast<float>(limit - 1));
            return static_cast<int32_t>(c);
        };
        const int32_t col = index((dot(r, f.uAxis) - f.uStart) / f.du, f.columns);
        const int32_t row = index((dot(r, f.vAxis) - f.vStart) / f.dv, f.rows);
        const std::size_t cell = std::size_t(f.columns) * std::size_t(row) + std::size_t(col);
        const float h = dot(r, f.heightAxis);
        f.top[cell] = std::max(f.top[cell], h);
        f.bottom[cell] = std::min(f.bottom[cell], h);
    };
    for (uint32_t i : a.strands) {
        const std::size_t n = out.strandPointCount(i);
        const Vec3f* p = out.strandPoints(i);
        if (n == 0) continue;
        splat(p[0]);
        for (std::size_t k = 1; k < n; ++k) {
            // Steps of at most half a cell keep a segment from jumping over cells; the cap of 256
            // bounds the work on very long ones.
            const float steps = std::ceil((p[k] - p[k - 1]).length() / (0.5f * std::min(f.du, f.dv)));
            const int32_t m = static_cast<int32_t>(std::min(std::max(steps, 1.0f), 256.0f));
            for (int32_t j = 1; j <= m; ++j) splat(p[k - 1] + (static_cast<float>(j) / m) * (p[k] - p[k - 1]));
        }
    }
    // Gaps are judged and filled from this copy. Reading the live grid would let a freshly filled
    // cell fill the next, and the surface would creep into real openings.
    const std::vector<float> top = f.top, bottom = f.bottom;
    const auto filled = [&](int32_t r, int32_t c) {
        const std::size_t cell = std::size_t(f.columns) * std::size_t(r) + std::size_t(c);
        return top[cell] >= bottom[cell];
    };
    for (int32_t r = 0; r < f.rows; ++r)
        for (int32_t c = 0; c < f.columns; ++c) {
            if (filled(r, c)) continue;
            const std::size_t cell = std::size_t(f.columns) * std::size_t(r) + std::size_t(c);
            const auto take = [&](int32_t r1, int32_t c1, int32_t r2, int32_t c2) {
                const std::size_t x = std::size_t(f.columns) * std::size_t(r1) + std::size_t(c1);
                const std::size_t y = std::size_t(f.columns) * std::size_t(r2) + std::size_t(c2);
                f.top[cell] = std::max(f.top[cell], std::max(top[x], top[y]));
                f.bottom[cell] = std::min(f.bottom[cell], std::min(bottom[x], bottom[y]));
            };
            // Closes a gap one cell wide between two filled cells, in its row or its column. It
            // takes the higher top and the lower bottom of both, so a point crossing the gap meets
            // no dip.
            if (c > 0 && c + 1 < f.columns && filled(r, c - 1) && filled(r, c + 1)) take(r, c - 1, r, c + 1);
            if (r > 0 && r + 1 < f.rows && filled(r - 1, c) && filled(r + 1, c)) take(r - 1, c, r + 1, c);
        }
    // A point can need lifting from as far as depth under the surface or just under offset above
    // it, so the box used to reject points early must be larger by both.
    const float pad = depth + offset + 1e-6f;
    f.boxMin = lo - Vec3f(pad, pad, pad);
    f.boxMax = hi + Vec3f(pad, pad, pad);
    return f;
}

// Working buffers that one thread reuses from feather to feather to save allocations. liftFeather
// clears or resizes each before reading it, so nothing carries over.
struct Scratch {
    std::vector<Vec3f> samples, turned;
    std::vector<float> stations;
    std::vector<std::pair<float, float>> pairs;
    std::vector<const FeatherSurface*> lower, candidates;
};

// Finds the turn profile of one feather, then writes its turned points into positions. Each pass
// turns the samples by the current profile, works out how much more angle each needs, and adds
// that. The surfaces of all feathers in below must be finished. Only this feather's own points are
// written, which lets a level run in parallel.
void liftFeather(Run& run, uint32_t ai, std::vector<FeatherSurface>& surfaces,
                 const std::vector<CollisionSurface>& colliders, std::vector<Vec3f>& positions, Scratch& w) {
    PlumeFeather& a = run.feathers[ai];
    const StrandSet& s = run.strands;
    const float reach = std::max(2.0f * run.bodyOffset, 0.5f * a.radius);
    const float band = std::max(run.bodyOffset, reach) * 1.001f + 1e-6f;
    w.samples.clear();
    w.stations.clear();
    for (uint32_t i : a.strands)
        for (std::size_t k = 0; k < s.strandPointCount(i); ++k) {
            const Vec3f p = s.strandPoints(i)[k];
            // Points in the first tenth next to the root hardly move with the turn, so they would
            // ask for huge angles; they are still turned at the end, but do not steer it.
            if ((p - a.root).length() < 0.1f * a.radius) continue;
            w.samples.push_back(p);
            w.stations.push_back(a.stationOf(p));
        }
    w.lower.clear();
    for (uint32_t J : run.below[ai])
        if (surfaces[J].columns > 0 && surfaces[J].rows > 0) w.lower.push_back(&surfaces[J]);
    const StrandRoot shaftRoot = s.roots()[a.shaft];
    int64_t counted = 0;
    // With a maximum angle of 0 no pass runs, the profile stays zero and the feather does not
    // move.
    while (run.maxAngle > 0.0f) {
        std::vector<CollisionCursor> hints;
        for (const CollisionSurface& c : colliders) hints.push_back(c.cursorAt(shaftRoot, a.root));
        w.turned.resize(w.samples.size());
        Vec3f lo(kBig, kBig, kBig), hi(-kBig, -kBig, -kBig);
        for (std::size_t k = 0; k < w.samples.size(); ++k) {
            // Turned afresh from the input point with the whole profile, so rounding does not
            // build up over the passes.
            w.turned[k] = a.root + rotateAxisAngle(w.samples[k] - a.root, a.side, a.turnAt(w.stations[k]));
            lo = componentMin(lo, w.turned[k]);
            hi = componentMax(hi, w.turned[k]);
        }
        w.candidates.clear();
        for (const FeatherSurface* f : w.lower)
            if (f->boxMin.x <= hi.x && f->boxMax.x >= lo.x && f->boxMin.y <= hi.y && f->boxMax.y >= lo.y &&
                f->boxMin.z <= hi.z && f->boxMax.z >= lo.z)
                w.candidates.push_back(f);
        w.pairs.clear();
        for (std::size_t k = 0; k < w.turned.size(); ++k) {
            const Vec3f& p = w.turned[k];
            const float dist = (p - a.root).length();
            // Velocity of the point per radian of turn. Its part along a push direction tells how
            // far a small turn moves the point that way.
            const Vec3f t = cross(a.side, p - a.root);
            float need = 0.0f;
            for (const FeatherSurface* f : w.candidates) {
                if (p.x < f->boxMin.x || p.y < f->boxMin.y || p.z < f->boxMin.z || p.x > f->boxMax.x ||
                    p.y > f->boxMax.y || p.z > f->boxMax.z)
                    continue;
                const Vec3f r = p - f->origin;
                const float cu = (dot(r, f->uAxis) - f->uStart) / f->du, cv = (dot(r, f->vAxis) - f->vStart) / f->dv;
                // Checked before the casts, so the indices are in range; NaN fails it too.
                if (!(cu >= 0.0f && cv >= 0.0f && cu < static_cast<float>(f->columns) &&
                      cv < static_cast<float>(f->rows)))
                    continue;
                const std::size_t cell =
                    std::size_t(f->columns) * static_cast<std::size_t>(cv) + static_cast<std::size_t>(cu);
                if (!f->filled(cell)) continue;
                const float h = dot(r, f->heightAxis), goal = f->top[cell] + run.offset;
                // A point counts when it is lower than the surface plus the gap, yet no more than
                // depth beneath its underside. Anything deeper is left alone rather than dragged
                // through the feather.
                if (goal > h && h > f->bottom[cell] - f->depth) {
                    // Gap divided by rate gives the angle. At distance 2, moving straight up, a
                    // gap of 0.1 needs 0.05 radians. The floor of a tenth of the distance limits
                    // the answer when the point moves mostly sideways: 0.1 / 0.2 = 0.5. A point on
                    // the root has rate 0 and is skipped.
                    const float rate = std::max(0.1f * dist, dot(t, f->heightAxis));
                    if (rate > 0.0f) need = std::max(need, (goal - h) / rate);
                }
            }
            for (std::size_t c = 0; c < colliders.size(); ++c) {
                Vec3f m;
                // Each query starts from its own copy of the shaft root's cursor, so whatever it
                // writes there cannot affect the next point.
                CollisionCursor cursor = hints[c];
                if (!colliders[c].query(p, run.bodyOffset, reach, band, m, cursor, nullptr)) continue;
                // m is used as the push the point needs: its length is the gap, its direction the
                // way out.
                const float ml = m.length();
                if (!(ml > 0.0f)) continue;
                const float rate = std::max(0.1f * dist, dot(m / ml, t));
                if (rate > 0.0f) need = std::max(need, ml / rate);
            }
            if (need > 0.0f) w.pairs.emplace_back(w.stations[k], need);
        }
        if (w.pairs.empty()) break;
        float top = 0.0f;
        for (const auto& pr : w.pairs) top = std::max(top, pr.second);
        bool changed = false;
        for (int i = 0; i < kStations; ++i) {
            float bend = 0.0f;
            // At stiffness 1 the bend has no weight, so the costlier sum over the contacts is
            // skipped.
            if (run.stiffness < 1.0f)
                for (const auto& pr : w.pairs) {
                    // The turn eases in from 0 at the root to the full need at the contact and
                    // stays there beyond it. A contact at station 0.5 needing 0.2 gives station 4,
                    // a quarter of the way, x = 0.5 and a bend of 0.1.
                    const float x = pr.first > 0.0f
                                        ? std::min(std::max((static_cast<float>(i) / 16.0f) / pr.first, 0.0f), 1.0f)
                                        : 1.0f;
                    bend = std::max(bend, pr.second * (3.0f - 2.0f * x) * x * x);
                }
            const float want = (1.0f - run.stiffness) * bend + run.stiffness * top;
            // One pass adds at most 0.35 radians, about 20 degrees, since the need is a
            // straight-line estimate that is poor for large turns. The default 60 degrees thus
            // takes at least three passes: 0.35, 0.70, then the cap at 1.047.
            const float next = std::min(a.profile[i] + std::min(want, 0.35f), run.maxAngle);
            if (next != a.profile[i]) changed = true;
            a.profile[i] = next;
        }
        // Without a change the next pass would find the same contacts, as when every station is at
        // the maximum.
        if (!changed || ++counted >= run.iterations) break;
    }
    // Scaled after the loop, so that the passes seek the full turn and a strength of 0.5 gives
    // half of it, even if contacts remain.
    for (float& p : a.profile) p *= a.strength;
    a.moved = std::any_of(a.profile.begin(), a.profile.end(), [](float p) { return p != 0.0f; });
    if (a.moved)
        for (uint32_t i : a.strands) {
            const std::size_t b = s.strandBegin(i);
            for (std::size_t k = 0; k < s.strandPointCount(i); ++k) {
                const Vec3f p = s.strandPoints(i)[k];
                const float turn = a.turnAt(a.stationOf(p));
                if (turn != 0.0f) positions[b + k] = a.root + rotateAxisAngle(p - a.root, a.side, turn);
            }
        }
}

ParamSpec choice(const char* name, const char* value, std::vector<std::string> choices, const char* help) {
    ParamSpec definition(name, ParamValue{std::string(value)}, help);
    definition.choices = std::move(choices);
    return definition;
}

// Null when the evaluation has no scalp input; roots, normals and the body gap then have to do
// without one.
std::shared_ptr<const ScalpMesh> evaluationScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// Declares the ports and parameters. evaluate asks for the parameters by these names and compares
// rankBy with these choices, so a rename has to be made in both places.
class PlumeOp final : public Operator {
public:
    std::string typeName() const override { return "Plume"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any},
                PortSpec{"collider", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"out", PortType::Strands, false, ValueKind::Any}; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    std::string role() const override { return "feathers"; }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override;
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("offset", ParamValue{0.01}, "Gap kept between a feather and each lower-ranked feather under it",
                      "length")
                .minimum(0)
                .softRange(0, 0.1),
            ParamSpec("bodyOffset", ParamValue{0.005},
                      "Gap kept between the feathers and the body (the scalp, and the collider input)", "length")
                .minimum(0)
                .softRange(0, 0.1),
            choice("rankBy", "rootDistance", {"rootDistance", "length", "channel", "random"},
                   "Which feathers lie on top: rootDistance (roots farther along `direction`), length (shorter "
                   "feathers over longer ones: coverts over flight feathers), channel (a higher rankChannel value) or "
                   "random"),
            ParamSpec("direction", ParamValue{Vec3f(0.0f, 0.0f, 0.0f)},
                      "rootDistance: feathers rooted farther along this lie on top. (0, 0, 0): each two neighbouring "
                      "feathers against their mean direction, so each feather's tip lies over the base of the one "
                      "behind it (roof tiles), wherever the feathers point")
                .asWorldDirection()
                .activeWhen("rankBy", {"rootDistance"}),
            ParamSpec("rankChannel", ParamValue{std::string()},
                      "channel: the strand channel ranking the feathers (its shaft's value)")
                .readsChannel(false)
                .activeWhen("rankBy", {"channel"}),
            ParamSpec("invert", ParamValue{false},
                      "Turn the order over: the feathers that would lie on top lie underneath")
                .notAnimatable(),
            ParamSpec("iterations", ParamValue{int64_t(4)},
                      "Passes per feather: each turns it by what its points still need")
                .range(0, 32)
                .softRange(1, 8)
                .notAnimatable()
                .asAdvanced(),
            ParamSpec("stiffness", ParamValue{1.0},
                      "1: each feather turns as a rigid whole about its root; 0: it bends, each part only as much as "
                      "the contacts up to it need",
                      "fraction")
                .range(0, 1),
            ParamSpec("maxAngle", ParamValue{60.0}, "The most a feather turns up off the body, degrees", "angle")
                .range(0, 180)
                .softRange(0, 90),
            ParamSpec("depth", ParamValue{0.0},
                      "How far under a lower feather a point is still lifted over it (scene units; 0: a quarter of "
                      "that feather's length)",
                      "length")
                .minimum(0)
                .softRange(0, 1)
                .asAdvanced(),
            ParamSpec("strength", ParamValue{1.0},
                      "How much of its turn each feather takes, 0-1 (mappable, per feather: its shaft's value)",
                      "fraction")
                .range(0, 1),
            ParamSpec("seed", ParamValue{int64_t(0)}, "rankBy random: the seed")
                .notAnimatable()
                .asAdvanced()
                .activeWhen("rankBy", {"random"}),
        };
    }
};

// Returns the input set itself when there is nothing to do: no featherId channel, no passes, no
// usable ids, or no feather that moved. Otherwise the result is a new set with lifted points, vane
// normals and layer samples. Bad rank settings, a ring in the order or too large a memory need
// throw GraphError.
NodeValue PlumeOp::evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) {
    const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "Plume");
    const NodeValue unchanged{strands};
    const std::vector<float>* featherId = strands->strandChannel("featherId");
    const ParamSet& p = params();
    const int64_t iterations = p.getInt("iterations", 4);
    if (!featherId) {
        context.note("Plume: no feathers (a featherId channel: Propagate's output) to stack");
        return unchanged;
    }
    if (featherId->size() != strands->strandCount() || iterations < 1) return unchanged;
    std::shared_ptr<const ScalpMesh> scalpShared = evaluationScalp(context);
    // A scalp without triangles counts as none, so later code has only null to test. The strength
    // field and run.scalp are given the raw pointer, and this shared one keeps the mesh alive for
    // the whole call.
    if (scalpShared && scalpShared->triangles.empty()) scalpShared.reset();
    ScalarField strength(p, "strength", scalpShared.get(), nullptr);
    strength.prepare(*strands);

    Run run(*strands);
    run.scalp = scalpShared.get();
    run.iterations = iterations;
    run.strength = &strength;
    run.offset = std::max(p.getFloat("offset", 0.01), 0.0f);
    run.bodyOffset = std::max(p.getFloat("bodyOffset", 0.005), 0.0f);
    const std::string rankBy = p.getText("rankBy", "");
    if (rankBy == "rootDistance")
        run.rankBy = RankBy::RootDistance;
    else if (rankBy == "length")
        run.rankBy = RankBy::Length;
    else if (rankBy == "channel")
        run.rankBy = RankBy::Channel;
    else if (rankBy == "random")
        run.rankBy = RankBy::Random;
    else
        throw GraphError("Plume: rankBy must be rootDistance, length, channel or random");
    run.stiffness = std::min(std::max(p.getFloat("stiffness", 1.0), 0.0f), 1.0f);
    // From here on all angles are in radians; the default 60 becomes about 1.047.
    run.maxAngle = std::max(p.getFloat("maxAngle", 60.0) * kDegreesToRadians, 0.0f);
    run.depth = std::max(p.getFloat("depth", 0.0), 0.0f);
    run.invert = p.getBool("invert", false);
    run.seed = static_cast<uint64_t>(p.getInt("seed", 0));
    run.rankDirection = p.getVec3("direction", Vec3f(0.0f, 0.0f, 0.0f));
    if (run.rankBy == RankBy::Channel) {
        const std::string name = p.getText("rankChannel", "");
        run.rankChannel = run.strandChannel(name.c_str());
        if (!run.rankChannel) throw GraphError("Plume: no strand channel '" + name + "' to rank the feathers by");
    }

    // What it holds at its peak: the pairs it gathers the feathers by, the
    // lifted positions and, once the feathers are counted, each one's
    // records (its strands, its surface, its neighbours and those below).
    const uint64_t strandCount = strands->strandCount();
    const uint64_t gathered =
        sizeSum(heapBlockBytes(sizeProduct(strandCount, sizeof(std::pair<int32_t, uint32_t>))),
                sizeSum(heapBlockBytes(sizeProduct(strands->pointCount(), sizeof(Vec3f))),
                        heapBlockBytes(sizeProduct(strandCount, sizeof(uint32_t)))));
    const auto refuse = [&](uint64_t feathers) {
        constexpr uint64_t kEach = sizeof(PlumeFeather) + sizeof(FeatherSurface) + 3 * sizeof(std::vector<uint32_t>);
        const std::string refusal = stepMemoryRefusal(
            "Plume: " + std::to_string(feathers) + " feathers of " + std::to_string(strandCount) + " strands",
            sizeSum(gathered, heapBlockBytes(sizeProduct(feathers, kEach))));
        if (!refusal.empty()) throw GraphError(refusal);
    };
    // The feather count is not known yet, so this asks only for what depends on the strands,
    // before the pairs are reserved. The second call adds the records of each feather.
    refuse(0);
    // Gathering: a feather id is a whole number below 2^31; others are no feather.
    std::vector<std::pair<int32_t, uint32_t>> pairs;
    pairs.reserve(strands->strandCount());
    for (uint32_t i = 0; i < strands->strandCount(); ++i) {
        const float v = (*featherId)[i];
        if (v >= 0.0f && v < 2147483648.0f && strands->strandPointCount(i) >= 1)
            pairs.emplace_back(static_cast<int32_t>(v), i);
    }
    if (pairs.empty()) return unchanged;
    // Sorting by id and then strand puts each feather's strands side by side, so one pass can
    // group them. It also makes feather indices rise with the id and strands rise within a
    // feather.
    std::sort(pairs.begin(), pairs.end());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (k == 0 || pairs[k].first != pairs[k - 1].first) {
            run.feathers.emplace_back();
            run.feathers.back().id = pairs[k].first;
        }
        run.feathers.back().strands.push_back(pairs[k].second);
    }
    refuse(run.feathers.size());
    run.isShaft = run.strandChannel("isShaft");
    run.shaftU = run.strandChannel("shaftU");
    const std::vector<float>* vx = run.strandChannel("vaneNormalX");
    const std::vector<float>* vy = run.strandChannel("vaneNormalY");
    const std::vector<float>* vz = run.strandChannel("vaneNormalZ");
    if (vx && vy && vz) run.vane[0] = vx->data(), run.vane[1] = vy->data(), run.vane[2] = vz->data();
    const std::size_t n = run.feathers.size();
    const std::size_t grain = n >= 17 ? 16 : n;
    parallelRange(
        std::size_t(0), n, [&](std::size_t a) { setUpFeather(run, run.feathers[a], run.maxAngle); }, grain);

    // A direction of practically zero length selects the roof tile rule, which compares pairs
    // directly; the keys then stay 0.
    run.roofTile = run.rankBy == RankBy::RootDistance && run.rankDirection.length() <= 1e-9f;
    const std::vector<float>* preview = run.strandChannel("_preview");
    for (PlumeFeather& f : run.feathers) {
        float key = 0.0f;
        switch (run.rankBy) {
            case RankBy::RootDistance:
                key = run.roofTile ? 0.0f : dot(run.rankDirection, f.root);
                break;
            case RankBy::Length:
                // Negative, so that shorter feathers get the higher key and lie on top. It goes by
                // radius, the reach from the root, rather than the length field.
                key = -f.radius;
                break;
            case RankBy::Channel:
                key = (*run.rankChannel)[f.shaft];
                break;
            case RankBy::Random: {
                // The key depends on the id and the seed alone, so a feather keeps its rank when
                // strands are added or reordered.
                const uint64_t h = hash64(static_cast<uint64_t>(static_cast<int64_t>(f.id)));
                const uint64_t t = ((h << 6) + (h >> 2) + kHashGoldenIncrement + (run.seed ^ 0x9101e5)) ^ h;
                key = unitFromHash(hash64(t));
                break;
            }
        }
        if (run.invert) key = -key;
        // A NaN key would compare as neither higher nor lower and upset the order, so it becomes 0
        // and ties are settled by id.
        f.key = std::isfinite(key) ? key : 0.0f;
        f.isNeighbour = !preview || (*preview)[f.shaft] >= 0.5f;
    }
    run.E1 = run.bodyOffset + run.offset + 1e-6f;
    run.E2 = run.E1 + run.offset;
    for (const PlumeFeather& f : run.feathers)
        if (f.isNeighbour) run.maxRadius = std::max(run.maxRadius, f.radius);
    // Both radii plus E1 is the widest distance findLowerFeathers accepts, so this size lets it
    // look just one cell each way. With a largest radius of 2 and the default gaps it is about
    // 4.015.
    run.cellSize = std::max(2.0f * run.maxRadius + run.E1, 1e-6f);
    run.grid.max_load_factor(1.0f);
    for (uint32_t a = 0; a < n; ++a) {
        const Vec3f& r = run.feathers[a].root;
        run.grid[cellKey(cellOf(r.x, run.cellSize), cellOf(r.y, run.cellSize), cellOf(r.z, run.cellSize))].push_back(a);
    }
    run.neighbours.assign(n, {});
    run.below.assign(n, {});
    parallelRange(
        std::size_t(0), n, [&](std::size_t a) { findLowerFeathers(run, static_cast<uint32_t>(a)); }, grain);
    // Must come before the levels: plumeLevels throws on the rings that the pairwise rule can
    // leave.
    if (run.roofTile) refineRoofTiles(run);
    run.levels = plumeLevels(run.below);

    // Colliders, then the feathers lifted level by level.
    const float reach = std::max(2.0f * run.bodyOffset, 0.5f * run.maxRadius);
    const float band = std::max(run.bodyOffset, reach) * 1.001f + 1e-6f;
    DistanceFieldSettings settings;
    settings.cellSize = 0.0f;
    settings.nearCells = 4;
    std::vector<CollisionSurface> colliders;
    if (scalpShared) {
        CollisionSurface c = makeCollisionSurface(scalpShared, run.bodyOffset, reach, band, settings);
        if (c.mesh) colliders.push_back(std::move(c));
    }
    if (inputs.size() > 1) {
        const std::shared_ptr<const ScalpMesh> collider = scalpFromValue(&inputs[1]);
        if (collider && !collider->triangles.empty()) {
            CollisionSurface c = makeCollisionSurface(collider, run.bodyOffset, reach, band, settings);
            if (c.mesh) colliders.push_back(std::move(c));
        }
    }
    // Work goes on in a copy; strands still holds the rest positions, which the turns and stations
    // below are computed from.
    auto out = std::make_shared<StrandSet>(*strands);
    out->invalidateCaches();
    std::vector<Vec3f>& positions = out->mutablePositions();
    // Full size from the start, since liftFeather keeps pointers into it while other entries of
    // the level are being assigned.
    std::vector<FeatherSurface> surfaces(n);
    // Levels run one after the other, bottom first, and the feathers of one level in parallel.
    // None of them lies on another of its own level, so each reads only surfaces that an earlier
    // level finished.
    for (const std::vector<uint32_t>& level : run.levels) {
        const auto lift = [&](std::size_t k) {
            thread_local Scratch scratch;
            const uint32_t a = level[k];
            liftFeather(run, a, surfaces, colliders, positions, scratch);
            // The same depth rule as in boxesOverlap. If the two differed, a feather could be
            // ruled out that this surface would still have lifted.
            const float depth = run.depth > 0.0f ? run.depth : 0.25f * run.feathers[a].radius;
            surfaces[a] = buildFeatherSurface(run.feathers[a], *out, depth, run.offset);
        };
        parallelRange(std::size_t(0), level.size(), lift, 1);
    }
    if (std::none_of(run.feathers.begin(), run.feathers.end(), [](const PlumeFeather& f) { return f.moved; }))
        return unchanged;

    if (run.vane[0]) {
        float* v[3] = {out->mutableStrandChannel("vaneNormalX")->data(),
                       out->mutableStrandChannel("vaneNormalY")->data(),
                       out->mutableStrandChannel("vaneNormalZ")->data()};
        parallelRange(
            std::size_t(0), n,
            [&](std::size_t a) {
                const PlumeFeather& f = run.feathers[a];
                if (!f.moved) return;
                for (uint32_t i : f.strands) {
                    if (strands->strandPointCount(i) == 0) continue;
                    // One normal serves a whole strand, so it takes the turn at the strand's first
                    // point in its rest position.
                    const float turn = f.turnAt(f.stationOf(strands->strandPoints(i)[0]));
                    if (turn == 0.0f) continue;
                    const Vec3f r = rotateAxisAngle(Vec3f(v[0][i], v[1][i], v[2][i]), f.side, turn);
                    v[0][i] = r.x, v[1][i] = r.y, v[2][i] = r.z;
                }
            },
            n >= 65 ? 64 : n);
    }
    // Layers carry sampled frames of the same feathers, which have to follow the strands. Their
    // ids are local to the layer; adding base gives the id used in the featherId channel.
    if (!strands->featherLayers().empty()) {
        std::unordered_map<int64_t, uint32_t, IdHash> byId;
        for (uint32_t a = 0; a < n; ++a) byId[run.feathers[a].id] = a;
        // 64-bit: many layers of large ids must not wrap the base.
        int64_t base = 0;
        std::vector<std::shared_ptr<const FeatherLayer>> layers;
        for (const std::shared_ptr<const FeatherLayer>& layer : strands->featherLayers()) {
            int64_t maxId = -1;
            for (int32_t id : layer->ids) maxId = std::max<int64_t>(maxId, id);
            if (layer->samples.empty()) {
                layers.push_back(layer);
            } else {
                // The layers are shared and const, so one with samples is copied before it is
                // changed; one without is passed on as it is.
                auto copy = std::make_shared<FeatherLayer>(*layer);
                for (std::size_t j = 0; j < copy->ids.size() && j + 1 < copy->offsets.size(); ++j) {
                    const auto found = byId.find(base + copy->ids[j]);
                    if (found == byId.end() || !run.feathers[found->second].moved) continue;
                    const PlumeFeather& f = run.feathers[found->second];
                    // Samples of feather j run from offsets[j] up to offsets[j + 1], cut off at
                    // the end of the array in case the offsets run past it.
                    const uint64_t end = std::min<uint64_t>(copy->offsets[j + 1], copy->samples.size());
                    for (uint64_t k = copy->offsets[j]; k < end; ++k) {
                        FrameSample& sample = copy->samples[k];
                        // Taken from the position before it is overwritten below, because stations
                        // refer to the rest pose.
                        const float turn = f.turnAt(f.stationOf(sample.position));
                        if (turn == 0.0f) continue;
                        sample.position = f.root + rotateAxisAngle(sample.position - f.root, f.side, turn);
                        // Directions turn about the side axis without the root, and all three by
                        // the same angle, so the frame keeps its shape.
                        sample.tangent = rotateAxisAngle(sample.tangent, f.side, turn);
                        sample.normal = rotateAxisAngle(sample.normal, f.side, turn);
                        sample.binormal = rotateAxisAngle(sample.binormal, f.side, turn);
                    }
                }
                layers.push_back(copy);
            }
            // Moves on by whole bands, enough to pass the largest id: 10 advances it by one band
            // of 4194304, 5000000 by two, 8388608. A layer without ids takes no band, while one
            // without samples still does.
            if (maxId >= 0) base += (maxId / int64_t(kLayerBand) + 1) * int64_t(kLayerBand);
        }
        out->setFeatherLayers(std::move(layers));
    }
    return NodeValue{std::shared_ptr<const StrandSet>(out)};
}

}  // namespace

void registerPlumeOperator(OperatorRegistry& registry) {
    registry.add("Plume",
                 OperatorInfo{"feathers",
                              "Lays feathers over one another (by a rank) and off the body: no vane through another.",
                              "feather layers overlap", "", false},
                 [] { return std::make_unique<PlumeOp>(); });
}

}  // namespace quorvane
