/*
 * Stores hair flow as pins and sinks on a scalp and turns them into a tangent direction at any
 * point. A pin keeps its direction in the tangent frame of its root, so moving one to another mesh
 * goes through world space: out of the old frame and into the new one. FlowSet handles hashing,
 * JSON and these moves, either between scalps or between a cage and its refined mesh. FlowField
 * resolves a set against one scalp, blends the nearest pins with the sinks in reach, and caches
 * the result per vertex for quick lookups at roots.
 */
#include <quorvane/session/flow.h>

#include <quorvane/foundation/frame.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/scalp/transfer.h>

#include "session_json.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr std::size_t kNearestPins = 6;

// Undoes the dot products that makeFlowPin and carried use to store a direction, which holds
// because the frame's axes are unit length and perpendicular.
Vec3f frameToWorld(const TangentFrame& f, const Vec3f& local) {
    return f.tangent * local.x + f.bitangent * local.y + f.normal * local.z;
}

// A missing key makes at() throw a json::exception, which fromJson turns into
// std::invalid_argument.
StrandRoot rootFromJson(const json& e) {
    StrandRoot r;
    r.face = detail::jsonInteger<int32_t>(e.at("face"), "face");
    r.u = detail::jsonFloat(e.at("u"), "u");
    r.v = detail::jsonFloat(e.at("v"), "v");
    return r;
}

void putRoot(json& o, const StrandRoot& r) {
    o["face"] = r.face;
    o["u"] = detail::jsonFloat(r.u);
    o["v"] = detail::jsonFloat(r.v);
}

}  // namespace

// The tangent is the face's first edge with its normal part removed. With normal (0, 0, 1) and
// edge (2, 0, 1) it is (1, 0, 0), and the bitangent is (0, 1, 0). Stored pins are relative to this
// frame, so another choice of edge or handedness would turn every saved direction. The root's face
// must be valid; callers check that first.
TangentFrame tangentFrameAt(const ScalpMesh& scalp, const StrandRoot& root) {
    const Vec3f n = scalp.normalAt(root).normalized();
    const auto& tri = scalp.triangles[static_cast<std::size_t>(root.face)];
    const Vec3f e = scalp.points[static_cast<std::size_t>(tri[1])] - scalp.points[static_cast<std::size_t>(tri[0])];
    Vec3f t = e - n * dot(n, e);
    // An edge that is degenerate or runs along the normal leaves nothing to normalize, so some
    // perpendicular takes its place.
    if (t.length() < 1e-8f) t = anyPerpendicular(n);
    t = t.normalized();
    return TangentFrame{t, cross(n, t), n};
}

// Flattens the direction into the tangent plane and stores it at unit length with no normal part.
// The line and seq fields keep their defaults, so a caller moving a pin has to copy them.
FlowPin makeFlowPin(const ScalpMesh& scalp, const SurfacePoint& at, const Vec3f& direction) {
    if (!scalp.contains(at.root)) throw std::invalid_argument("flow pin: not a point on the scalp");
    const TangentFrame f = tangentFrameAt(scalp, at.root);
    Vec3f d = direction - f.normal * dot(f.normal, direction);
    const float len = d.length();
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(len >= 1e-8f)) throw std::invalid_argument("flow pin: the direction is along the surface normal");
    d = d / len;
    FlowPin pin;
    pin.root = at.root;
    pin.local = Vec3f(dot(d, f.tangent), dot(d, f.bitangent), 0.0f);
    return pin;
}

// Angles in degrees, turned from the direction pointing away from the sink's centre: 0 flows
// outward, 180 inward, and 70 or -70 spirals outward in one sense or the other.
float flowSinkAngle(const std::string& kind) {
    if (kind == "whorl") return 70.0f;
    if (kind == "whorlcw") return -70.0f;
    if (kind == "converge") return 180.0f;
    if (kind == "part") return 0.0f;
    throw std::invalid_argument("flow sink: unknown kind '" + kind + "' (whorl, whorlcw, converge, part)");
}

// Depends on the order of pins and sinks as well as their values, so reordering equal content
// gives another hash. FlowField mixes the result with the scalp's shape hash.
uint64_t FlowSet::contentHash() const {
    uint64_t h = hashCombine(0x6a09e667f3bcc909ull, pins.size());
    for (const FlowPin& p : pins) {
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(p.root.face)));
        h = hashCombineFloat(h, p.root.u);
        h = hashCombineFloat(h, p.root.v);
        h = hashCombineFloat(h, p.local.x);
        h = hashCombineFloat(h, p.local.y);
        h = hashCombineFloat(h, p.local.z);
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(p.line) * 100003 + p.seq));
    }
    for (const FlowSink& s : sinks) {
        h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(s.root.face)));
        h = hashCombineFloat(h, s.root.u);
        h = hashCombineFloat(h, s.root.v);
        h = hashCombineFloat(h, s.angle);
        h = hashCombineFloat(h, s.radius);
    }
    return h;
}

FlowSet FlowSet::fromJson(const std::string& text) {
    if (isBlankText(text)) return FlowSet();
    // Nesting is measured on the raw text before parsing, so input nested too deeply is refused
    // before the parser descends into it.
    if (!detail::jsonNestsWithin(text)) throw std::invalid_argument("flow: " + detail::nestingMessage());
    FlowSet set;
    try {
        const json doc = quorvane::platform::parseJsonC<json>(text);
        const json none = json::array();
        const json& pins = detail::memberOr(doc, "pins", none);
        for (const json& e : pins) {
            FlowPin pin;
            pin.root = rootFromJson(e);
            const json& dir = e.at("dir");
            pin.local.z = detail::jsonFloat(dir.at(2), "dir");
            pin.local.y = detail::jsonFloat(dir.at(1), "dir");
            pin.local.x = detail::jsonFloat(dir.at(0), "dir");
            // Both keys are optional, and a pin without them keeps the struct's defaults. This
            // matches toJson, which omits them for pins that belong to no line.
            if (const auto it = e.find("line"); it != e.end()) pin.line = detail::jsonInteger<int32_t>(*it, "line");
            if (const auto it = e.find("seq"); it != e.end()) pin.seq = detail::jsonInteger<int32_t>(*it, "seq");
            set.pins.push_back(pin);
        }
        const json& sinks = detail::memberOr(doc, "sinks", none);
        for (const json& e : sinks) {
            FlowSink sink;
            sink.root = rootFromJson(e);
            // A sink without an angle gets 70, the same value flowSinkAngle gives for a whorl.
            sink.angle = detail::jsonFloatOr(e, "angle", 70.0f);
            sink.radius = detail::jsonFloatOr(e, "radius", 1.0f);
            set.sinks.push_back(sink);
        }
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("flow: ") + e.what());
    }
    return set;
}

std::string FlowSet::toJson() const {
    json pinList = json::array();
    for (const FlowPin& p : pins) {
        json o = json::object();
        putRoot(o, p.root);
        o["dir"] =
            json::array({detail::jsonFloat(p.local.x), detail::jsonFloat(p.local.y), detail::jsonFloat(p.local.z)});
        // A negative line means the pin is not part of one, and its seq is then not written, so it
        // does not survive a round trip.
        if (p.line >= 0) {
            o["line"] = p.line;
            o["seq"] = p.seq;
        }
        pinList.push_back(std::move(o));
    }
    json doc = json::object();
    doc["version"] = 1;
    doc["pins"] = std::move(pinList);
    // The key is left out when there are no sinks, and fromJson reads its absence as an empty
    // list.
    if (!sinks.empty()) {
        json sinkList = json::array();
        for (const FlowSink& s : sinks) {
            json o = json::object();
            putRoot(o, s.root);
            o["angle"] = detail::jsonFloat(s.angle);
            o["radius"] = detail::jsonFloat(s.radius);
            sinkList.push_back(std::move(o));
        }
        doc["sinks"] = std::move(sinkList);
    }
    return doc.dump();
}

// Two ways to move: the closest and bounds methods send positions through the fit and snap them to
// the new surface, keeping world directions, while other methods use the mapping's own target and
// rotation. Pins and sinks that find no place are dropped, so the result can be shorter than the
// input.
FlowSet FlowSet::transferred(const ScalpMapping& mapping) const {
    const auto& from = mapping.fromMesh();
    const auto& to = mapping.toMesh();
    if (!to || to->triangles.empty()) throw std::invalid_argument("transfer: the new scalp has no faces");
    FlowSet out;
    if (!from) return out;
    const TransferMethod method = mapping.method();
    const bool byPosition = method == TransferMethod::closest || method == TransferMethod::bounds;
    for (const FlowPin& p : pins) {
        if (!from->contains(p.root)) continue;
        const Vec3f w = frameToWorld(tangentFrameAt(*from, p.root), p.local);
        SurfacePoint at;
        Vec3f dir = w;
        if (byPosition) {
            at = to->closestPoint(mapping.fit().apply(from->positionAt(p.root)));
        } else {
            const MappedPoint m = mapping.map(p.root);
            // A negative face marks a point the mapping has no target for.
            if (m.target.root.face < 0) continue;
            at = m.target;
            dir = m.rotation * w;
        }
        try {
            // Building the pin anew projects the direction onto the new surface and restores unit
            // length, both of which a different normal there can upset.
            FlowPin moved = makeFlowPin(*to, at, dir);
            moved.line = p.line;
            moved.seq = p.seq;
            out.pins.push_back(moved);
        } catch (const std::invalid_argument&) {
            // A pin with no place or no tangent direction on the new scalp is dropped.
        }
    }
    for (const FlowSink& s : sinks) {
        if (!from->contains(s.root)) continue;
        FlowSink moved = s;
        if (byPosition) {
            moved.root = to->closestPoint(mapping.fit().apply(from->positionAt(s.root))).root;
            // The radius is a world length and has to follow the change of scale. The angle is
            // relative to the outward direction and stays as it is.
            moved.radius = s.radius * mapping.fit().scale;
        } else {
            const MappedPoint m = mapping.map(s.root);
            if (m.target.root.face < 0) continue;
            moved.root = m.target.root;
            moved.radius = s.radius * m.scale;
        }
        out.sinks.push_back(moved);
    }
    return out;
}

FlowSet FlowSet::transferred(const ScalpMesh& oldScalp, const ScalpMesh& newScalp, const ScalpFit& fit) const {
    // The mapping holds its meshes by shared pointer; these outlive it here.
    const auto keep = [](const ScalpMesh*) {};
    return transferred(ScalpMapping(std::shared_ptr<const ScalpMesh>(&oldScalp, keep),
                                    std::shared_ptr<const ScalpMesh>(&newScalp, keep), fit));
}

namespace {

// Moves a set between two meshes through a root mapping. Unlike transferred it drops nothing:
// every pin and sink keeps its position in the list, and a pin whose root is invalid on either
// side gets the new root but keeps its local direction.
template <class MapRoot>
FlowSet carried(const FlowSet& set, const ScalpMesh& source, const ScalpMesh& target, MapRoot mapRoot) {
    FlowSet out = set;
    for (FlowPin& p : out.pins) {
        const StrandRoot mapped = mapRoot(p.root);
        if (source.contains(p.root) && target.contains(mapped)) {
            const TangentFrame a = tangentFrameAt(source, p.root);
            const TangentFrame b = tangentFrameAt(target, mapped);
            Vec3f d = frameToWorld(a, p.local);
            const float c = dot(a.normal, b.normal);
            // For nearly opposite normals the divisor 1 + c approaches zero and the turning axis
            // is undefined, so the direction is left unturned.
            if (c > -0.999f) {
                const Vec3f k = cross(a.normal, b.normal);
                // The smallest rotation taking the old normal to the new one, without
                // trigonometry. From normal z to normal x, c is 0 and k is y, so a direction along
                // x becomes one along -z.
                d = d * c + cross(k, d) + k * (dot(k, d) / (1.0f + c));
            }
            // The normal part is kept, not flattened as in makeFlowPin, so a direction that leans
            // off the surface still does after the move.
            p.local = Vec3f(dot(d, b.tangent), dot(d, b.bitangent), dot(d, b.normal));
        }
        p.root = mapped;
    }
    for (FlowSink& s : out.sinks) s.root = mapRoot(s.root);
    return out;
}

}  // namespace

// The pins are read as roots on the refined mesh here and on the cage in toRefined, so the two
// meshes swap places as source and target.
FlowSet FlowSet::toCage(const SubdivisionPlan& plan, const ScalpMesh& refined, const ScalpMesh& cage) const {
    return carried(*this, refined, cage, [&plan](const StrandRoot& r) { return plan.cageRoot(r); });
}

FlowSet FlowSet::toRefined(const SubdivisionPlan& plan, const ScalpMesh& cage, const ScalpMesh& refined) const {
    return carried(*this, cage, refined, [&plan](const StrandRoot& r) { return plan.refinedRoot(r); });
}

// Pins and sinks that do not fit the scalp are skipped, yet the hash covers the whole set. The
// parallel arrays are filled together so that one index names the same pin or sink in each, and
// they must be complete before the vertex pass at the end evaluates the field.
FlowField::FlowField(const FlowSet& flow, const ScalpMesh& scalp) {
    contentHash_ = hashCombine(flow.contentHash(), scalp.shapeHash);
    for (const FlowPin& p : flow.pins) {
        if (!scalp.contains(p.root)) continue;
        const Vec3f w = frameToWorld(tangentFrameAt(scalp, p.root), p.local);
        const float len = w.length();
        if (!(len >= 1e-8f)) continue;
        positions_.push_back(scalp.positionAt(p.root));
        directions_.push_back(w / len);
        lines_.push_back(p.line);
        seqs_.push_back(p.seq);
    }
    index_ = PointIndex(positions_);
    for (const FlowSink& s : flow.sinks) {
        // A radius must be positive because sinkDirection divides by it; the negated test also
        // drops NaN.
        if (!scalp.contains(s.root) || !(s.radius > 0.0f)) continue;
        sinkPositions_.push_back(scalp.positionAt(s.root));
        sinkNormals_.push_back(scalp.normalAt(s.root).normalized());
        sinkAngles_.push_back(s.angle * kDegreesToRadians);
        sinkRadii_.push_back(s.radius);
    }
    if (empty()) return;
    const std::size_t n = scalp.points.size();
    std::vector<Vec3f> accumulated(n);
    for (const auto& t : scalp.triangles) {
        const Vec3f& p0 = scalp.points[static_cast<std::size_t>(t[0])];
        const Vec3f x =
            cross(scalp.points[static_cast<std::size_t>(t[1])] - p0, scalp.points[static_cast<std::size_t>(t[2])] - p0);
        // The cross product's length is twice the triangle's area, so larger triangles count for
        // more in the vertex normal.
        for (const int32_t c : t) accumulated[static_cast<std::size_t>(c)] += x;
    }
    vertexDirections_.resize(n);
    const auto body = [&](std::size_t i) {
        // A vertex with no triangle, or only flat ones, has no normal to normalize and takes the y
        // axis instead.
        Vec3f nrm = accumulated[i].length() == 0.0f ? Vec3f(0.0f, 1.0f, 0.0f) : accumulated[i].normalized();
        // Has to call directionAt, which works from pins and sinks alone; directionAtRoot would
        // read the very array being filled.
        vertexDirections_[i] = directionAt(scalp.points[i], nrm);
    };
    parallelRange(0, n, body, 1024);
}

// Averages the nearest pins, weighted by closeness, in the plane of the given normal. It returns
// the zero vector when there are no pins or their directions cancel, and callers must allow for
// that.
Vec3f FlowField::baseDirectionAt(const Vec3f& x, const Vec3f& n) const {
    if (positions_.empty()) return Vec3f();
    std::size_t idx[kNearestPins];
    float d2[kNearestPins];
    const std::size_t found = index_.nearest(x, kNearestPins, idx, d2);
    if (found == 0) return Vec3f();
    // When every square passes a float's range (a point some 1.8e19 units
    // from the pins) they weigh by their ratios, taken in double.
    double wide[kNearestPins];
    const bool far = !(d2[0] < std::numeric_limits<float>::infinity());
    if (far) index_.nearest(x, found, idx, wide);
    const Vec3f nh = n.normalized();
    // The floor keeps the ratio defined when the point sits exactly on a pin, where it would
    // otherwise be 0 / 0.
    const float d0 = std::max(1e-12f, d2[0]);
    const double wide0 = far ? std::max(1e-12, wide[0]) : 0.0;
    Vec3f sum;
    for (std::size_t k = 0; k < found; ++k) {
        const Vec3f& dir = directions_[idx[k]];
        const Vec3f p = dir - nh * dot(nh, dir);
        const float len = p.length();
        if (len < 1e-6f) continue;
        // Weights are relative to the nearest pin, so scaling all distances leaves them alone.
        // With squared distances 1 and 4 the ratios are 1 / 1.25 = 0.8 and 1 / 4.25 = 0.24,
        // squared to 0.64 and about 0.055.
        const float r = far ? static_cast<float>(wide0 / (0.25 * wide0 + wide[k])) : d0 / (0.25f * d0 + d2[k]);
        sum += p / len * (r * r);
    }
    return sum.length() > 1e-12f ? sum.normalized() : Vec3f();
}

// Gives one sink's direction at a point and its weight from 0 to 1. The distance is measured in
// the plane of the given normal, so height above or below the sink does not count.
std::pair<Vec3f, float> FlowField::sinkDirection(std::size_t i, const Vec3f& x, const Vec3f& n) const {
    const Vec3f nh = n.normalized();
    Vec3f d = x - sinkPositions_[i];
    d = d - nh * dot(nh, d);
    const float m = d.length();
    const float r = sinkRadii_[i];
    // Outside the radius the sink has no say, and at its very centre there is no outward direction
    // to turn.
    if (m >= r || m < r * 1e-6f || std::isnan(m)) return {Vec3f(), 0.0f};
    const Vec3f dh = d / m;
    const float t = m / r;
    // Full strength up to 35% of the radius, then a smooth fade to zero at the rim. At t = 0.675,
    // f is 0.5 and the weight is 2 * 0.25 = 0.5.
    const float f = t < 0.35f ? 1.0f : 1.0f - (t - 0.35f) / 0.65f;
    const float weight = (3.0f - 2.0f * f) * f * f;
    const float a = sinkAngles_[i];
    return {dh * cosOf(a) + cross(nh, dh) * sinOf(a), weight};
}

Vec3f FlowField::directionAt(const Vec3f& x, const Vec3f& n) const {
    const Vec3f base = baseDirectionAt(x, n);
    if (sinkPositions_.empty()) return base;
    Vec3f s;
    float w = 0.0f;
    for (std::size_t i = 0; i < sinkPositions_.size(); ++i) {
        const auto [dir, weight] = sinkDirection(i, x, n);
        if (weight > 0.0f) {
            s += dir * weight;
            w += weight;
        }
    }
    if (!(w > 0.0f)) return base;
    // Sinks take their share first and the pins fill what is left up to 1. One sink of weight 0.5
    // leaves half to the pins; weights 1 and 0.5 are scaled by 1 / 1.5 and leave them nothing.
    const float c = w > 1.0f ? 1.0f / w : 1.0f;
    const Vec3f v = s * c + base * (1.0f - std::min(w, 1.0f));
    return v.length() > 1e-12f ? v.normalized() : base;
}

// Mixes the cached corner directions where it can and evaluates the field directly otherwise. The
// cache is used only if its size matches the scalp's point count, so the scalp passed in should be
// the one the field was built on.
Vec3f FlowField::directionAtRoot(const ScalpMesh& scalp, const StrandRoot& root, const Vec3f& normal) const {
    const bool valid = scalp.contains(root);
    if (!vertexDirections_.empty() && valid && vertexDirections_.size() == scalp.points.size()) {
        const auto& t = scalp.triangles[static_cast<std::size_t>(root.face)];
        Vec3f v = barycentricMix(vertexDirections_[static_cast<std::size_t>(t[0])],
                                 vertexDirections_[static_cast<std::size_t>(t[1])],
                                 vertexDirections_[static_cast<std::size_t>(t[2])], root.u, root.v);
        const Vec3f nh = normal.normalized();
        v = v - nh * dot(nh, v);
        // A short mix means the corners disagree or have no direction. Midway between unit vectors
        // 90 degrees apart the length is 0.71 and is accepted; opposite ones cancel, and the field
        // is evaluated at the point itself.
        if (v.length() >= 0.5f) return v.normalized();
        return directionAt(scalp.positionAt(root), normal);
    }
    return directionAt(valid ? scalp.positionAt(root) : Vec3f(), normal);
}

}  // namespace quorvane
