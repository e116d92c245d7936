/*
 * Stores edits to guides as keys, each a bend (ax, ay) and a length scale at a position t along
 * the guide, and converts between keys, points and JSON. recordSculptEdits compares a working
 * hierarchy with the input as its present edits show it, and has deriveSculptKeys turn changed
 * guides into keys; applySculptEdits plays keys back through applySculptKeys. Both directions rely
 * on the same segment midpoints and frames of the input guide, so a change to one needs the
 * matching change in the other. The functions on node names parse the text, edit the entries and
 * return the given text itself when nothing matched.
 */
#include <quorvane/session/sculpt.h>

#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "session_json.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

constexpr uint64_t kSculptHashSeed = 0xe436eb9a4c95edd4ull;
// Edits are divided by the strength they were recorded at.
constexpr float kMinRecordStrength = 0.001f;

// The negated comparison refuses NaN too. Only the size counts: -0.5 passes, 0.0005 throws.
void requireStrength(float strength) {
    if (!(std::fabs(strength) >= kMinRecordStrength))
        throw std::invalid_argument("the Sculpt node's strength is 0: raise it to sculpt");
}

SculptEditsByNode editsFromJson(const std::string& text) {
    const json doc = quorvane::platform::parseJsonC<json>(text);
    if (!doc.is_object()) throw std::runtime_error("not an object");
    SculptEditsByNode out;
    const json none = json::object();
    for (auto node = doc.begin(); node != doc.end(); ++node) {
        const json& guides = detail::memberOr(node.value(), "guides", none);
        SculptEdits edits;
        for (auto g = guides.begin(); g != guides.end(); ++g) {
            const json& numbers = g.value();
            // key() throws on an iterator over anything but an object, so the label used in number
            // errors needs a fallback.
            const char* key = guides.is_object() ? g.key().c_str() : "guides";
            std::vector<SculptKey> keys;
            // Four numbers make a key: t, ax, ay, scale. A shorter remainder is ignored, so ten
            // numbers give two keys.
            for (std::size_t i = 0; i + 4 <= numbers.size(); i += 4) {
                SculptKey k;
                k.t = detail::jsonFloat(numbers[i], key);
                k.ax = detail::jsonFloat(numbers[i + 1], key);
                k.ay = detail::jsonFloat(numbers[i + 2], key);
                k.scale = detail::jsonFloat(numbers[i + 3], key);
                keys.push_back(k);
            }
            // Every t is finite (refused above otherwise), so the order is strict weak.
            std::sort(keys.begin(), keys.end(), [](const SculptKey& a, const SculptKey& b) { return a.t < b.t; });
            if (keys.empty()) continue;
            edits.guides[detail::guideIdFromKey(g.key())] = std::move(keys);
        }
        if (!edits.guides.empty()) out[node.key()] = std::move(edits);
    }
    return out;
}

// Node keys that move with `oldName` (its inner nodes too), moved or copied
// under their new names.
bool moveNode(SculptEditsByNode& edits, const std::string& oldName, const std::string& newName, bool copy) {
    if (oldName.empty() || oldName == newName) return false;
    // Matches are collected first and stored after the walk, because an entry added during it
    // could match again: renaming a to a/b would turn the new a/b into a/b/b, and so on.
    std::vector<std::pair<std::string, SculptEdits>> collected;
    for (auto it = edits.begin(); it != edits.end();) {
        const std::string moved = movedNodeName(it->first, oldName, newName);
        if (moved.empty()) {
            ++it;
            continue;
        }
        if (copy) {
            collected.emplace_back(moved, it->second);
            ++it;
        } else {
            collected.emplace_back(moved, std::move(it->second));
            it = edits.erase(it);
        }
    }
    // An entry already stored under a new name is replaced, not merged.
    for (auto& [name, e] : collected) edits[name] = std::move(e);
    return !collected.empty();
}

}  // namespace

SculptEditsByNode SculptEdits::fromJson(const std::string& text) {
    if (isBlankText(text)) return SculptEditsByNode();
    if (!detail::jsonNestsWithin(text)) throw std::invalid_argument("sculptData: " + detail::nestingMessage());
    try {
        return editsFromJson(text);
    } catch (const std::bad_alloc&) {
        // Running out of memory says nothing about the text, so it passes through unchanged; other
        // standard exceptions become invalid_argument with the sculptData prefix.
        throw;
    } catch (const std::exception& e) {
        throw std::invalid_argument(std::string("sculptData: ") + e.what());
    }
}

// The text has the form {"node": {"guides": {"1": [t, ax, ay, scale, ...]}}}, with ids as decimal
// strings because JSON keys must be strings. Nodes without guides are left out.
std::string SculptEdits::toJson(const SculptEditsByNode& edits) {
    json doc = json::object();
    for (const auto& [name, node] : edits) {
        if (node.guides.empty()) continue;
        json guides = json::object();
        for (const auto& [id, keys] : node.guides) {
            json flat = json::array();
            for (const SculptKey& k : keys) {
                flat.push_back(detail::jsonFloat(k.t));
                flat.push_back(detail::jsonFloat(k.ax));
                flat.push_back(detail::jsonFloat(k.ay));
                flat.push_back(detail::jsonFloat(k.scale));
            }
            guides[std::to_string(id)] = std::move(flat);
        }
        doc[name] = json{{"guides", std::move(guides)}};
    }
    return doc.dump();
}

uint64_t SculptEdits::hash(const SculptEdits& edits) {
    uint64_t h = kSculptHashSeed;
    for (const auto& [id, keys] : edits.guides) {
        h = hashCombine(h, id);
        h = hashCombine(h, keys.size());
        for (const SculptKey& k : keys) {
            h = hashCombineFloat(h, k.t);
            h = hashCombineFloat(h, k.ax);
            h = hashCombineFloat(h, k.ay);
            h = hashCombineFloat(h, k.scale);
        }
    }
    return h;
}

// The t of a segment is its midpoint as a share of the whole length: segments of 1 and 3 give
// 0.125 and 0.625. With fewer than two points, or no positive total length, the result is false
// and both lists are empty.
bool sculptSegmentParams(const std::vector<Vec3f>& points, SculptSegmentParams& out) {
    out.t.clear();
    out.lengths.clear();
    if (points.size() < 2) return false;
    double total = 0.0;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const float len = (points[i + 1] - points[i]).length();
        out.lengths.push_back(len);
        total += len;
    }
    if (!(total > 0.0)) {
        out.lengths.clear();
        return false;
    }
    double before = 0.0;
    for (const float len : out.lengths) {
        out.t.push_back(static_cast<float>((before + len / 2.0) / total));
        before += len;
    }
    return true;
}

// Returns one frame per segment. The normal is carried along by the smallest rotation that takes
// one tangent to the next, so the frames follow the curve without adding twist of their own.
std::vector<Frame> sculptFrames(const std::vector<Vec3f>& points, const StrandRoot& root, const ScalpMesh* scalp) {
    std::vector<Frame> frames;
    if (points.size() < 2) return frames;
    Vec3f t(0.0f, 1.0f, 0.0f);
    Vec3f n(1.0f, 0.0f, 0.0f);
    if (scalp && scalp->contains(root)) {
        t = scalp->normalAt(root);
        const auto& tri = scalp->triangles[static_cast<std::size_t>(root.face)];
        Vec3f e = scalp->points[static_cast<std::size_t>(tri[1])] - scalp->points[static_cast<std::size_t>(tri[0])];
        // The face's first edge, less its part along the scalp normal, gives a start normal that
        // turns with the face. A degenerate edge falls back to any perpendicular.
        e = e - t * dot(e, t);
        const float len = e.length();
        n = len > 1e-12f ? e / len : anyPerpendicular(t);
    }
    frames.reserve(points.size() - 1);
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const Vec3f seg = points[i + 1] - points[i];
        const float len = seg.length();
        // A segment of no length takes the previous tangent, which leaves the normal as it was.
        const Vec3f d = len > 0.0f ? seg / len : t;
        const float c = dot(t, d);
        // For nearly opposite tangents 1 + c goes to 0 and the formula below breaks down, so the
        // normal is turned by half a circle about an axis perpendicular to t.
        if (c < -0.999999f) {
            const Vec3f a = anyPerpendicular(t);
            n = a * (2.0f * dot(a, n)) - n;
        } else if (c <= 0.999999f) {
            const Vec3f v = cross(t, d);
            // Rodrigues' rotation about v, whose length is the sine of the angle; (1 - c) / sin²
            // shortens to 1 / (1 + c), so no angle is needed.
            n = n * c + cross(v, n) + v * (dot(v, n) / (1.0f + c));
        }
        // Removes the rounding error that would otherwise build up from segment to segment.
        n = n - d * dot(n, d);
        const float nl = n.length();
        n = nl > 1e-12f ? n / nl : anyPerpendicular(d);
        Frame f;
        f.tangent = d;
        f.normal = n;
        f.binormal = cross(d, n);
        frames.push_back(f);
        t = d;
    }
    return frames;
}

// The result is in frame coordinates: x along the normal, y along the binormal, z along the
// tangent. a = 0 with b = pi/2 gives about (1, 0, 0), a right-angle bend onto the normal. The
// early return avoids dividing by zero.
Vec3f sculptDirection(float a, float b) {
    const float g = std::sqrt(a * a + b * b);
    if (g < 1e-12f) return Vec3f(0.0f, 0.0f, 1.0f);
    const float k = sinOf(g) / g;
    return Vec3f(k * b, -a * k, cosOf(g));
}

// Needs keys sorted by t. Between keys at 0.2 and 0.6 with ax 0 and 1, t = 0.3 gives u = 0.25 and
// ax = 0.25. Beyond either end the end key is returned whole, with its own t and not the one asked
// for.
SculptKey sampleSculptKeys(const std::vector<SculptKey>& keys, float t) {
    if (keys.empty()) return SculptKey{t, 0.0f, 0.0f, 1.0f};
    if (t <= keys.front().t) return keys.front();
    if (t >= keys.back().t) return keys.back();
    const auto next =
        std::upper_bound(keys.begin(), keys.end(), t, [](float x, const SculptKey& k) { return x < k.t; });
    // A NaN t fails both end tests and makes upper_bound return end(), so this check keeps *next
    // from reading past the keys.
    if (next == keys.end() || next == keys.begin()) return keys.back();
    const SculptKey& k1 = *next;
    const SculptKey& k0 = *(next - 1);
    const float span = k1.t - k0.t;
    const float u = span > 0.0f ? (t - k0.t) / span : 0.0f;
    if (!(span > 0.0f) || u == 0.0f) return SculptKey{t, k0.ax, k0.ay, k0.scale};
    return SculptKey{t, k0.ax + (k1.ax - k0.ax) * u, k0.ay + (k1.ay - k0.ay) * u, k0.scale + (k1.scale - k0.scale) * u};
}

// Rebuilds the guide outwards from its first point, which stays in place. Each segment is bent
// against its own input frame and added to the end of the one before, so a bend shifts all later
// points but does not turn the later segments.
std::vector<Vec3f> applySculptKeys(const Guide& guide, const std::vector<SculptKey>& keys, float s,
                                   const ScalpMesh* scalp) {
    SculptSegmentParams params;
    if (guide.points.size() < 2 || keys.empty() || s == 0.0f || !sculptSegmentParams(guide.points, params))
        return guide.points;
    const std::vector<Frame> frames = sculptFrames(guide.points, guide.root, scalp);
    std::vector<Vec3f> out(guide.points.size());
    out[0] = guide.points[0];
    for (std::size_t i = 0; i + 1 < guide.points.size(); ++i) {
        const float li = params.lengths[i];
        if (!(li > 0.0f)) {
            out[i + 1] = out[i];
            continue;
        }
        const SculptKey k = sampleSculptKeys(keys, params.t[i]);
        const float a = k.ax * s;
        const float b = k.ay * s;
        const float g = std::sqrt(a * a + b * b);
        const Frame& f = frames[i];
        Vec3f dir = f.tangent;
        if (!(g < 1e-12f)) {
            const float sg = sinOf(g) / g;
            dir = f.tangent * cosOf(g) + (f.normal * b - f.binormal * a) * sg;
        }
        // Strength blends the scale towards 1: scale 3 at s = 0.5 gives 2. Scale 0 at s = 2 gives
        // -1, which is held at 0 so that a segment can shrink away but not flip.
        const float m = (k.scale - 1.0f) * s + 1.0f;
        out[i + 1] = out[i] + dir * (li * (m > 0.0f ? m : 0.0f));
    }
    return out;
}

std::shared_ptr<const GuideSet> applySculptEdits(const std::shared_ptr<const GuideSet>& guides,
                                                 const SculptEdits& edits, float strength, const ScalpMesh* scalp) {
    if (!guides || edits.guides.empty() || strength == 0.0f) return guides;
    std::shared_ptr<GuideSet> copy;
    for (std::size_t i = 0; i < guides->guides.size(); ++i) {
        const Guide& g = guides->guides[i];
        const auto it = edits.guides.find(g.id);
        if (it == edits.guides.end()) continue;
        // The set is copied at the first guide that has edits; if none has, the caller gets its
        // own pointer back.
        if (!copy) copy = std::make_shared<GuideSet>(*guides);
        copy->guides[i].points = applySculptKeys(g, it->second, strength, scalp);
    }
    if (!copy) return guides;
    return copy;
}

// Inverts applySculptKeys with one key per input segment, placed at the very t that function
// samples, so playback reads each key without blending. Throws if the strength is near 0 or the
// point counts differ.
std::vector<SculptKey> deriveSculptKeys(const Guide& input, const std::vector<Vec3f>& sculpted, float s,
                                        const ScalpMesh* scalp) {
    requireStrength(s);
    if (sculpted.size() != input.points.size())
        throw std::invalid_argument("a sculpted guide has another point count than its input");
    std::vector<SculptKey> keys;
    SculptSegmentParams params;
    if (input.points.size() < 2 || !sculptSegmentParams(input.points, params)) return keys;
    const std::vector<Frame> frames = sculptFrames(input.points, input.root, scalp);
    keys.reserve(params.t.size());
    for (std::size_t i = 0; i < params.t.size(); ++i) {
        float ax = 0.0f;
        float ay = 0.0f;
        float r = 1.0f;
        const float li = params.lengths[i];
        // An input segment of no length has no direction or ratio to measure, so it gets the
        // neutral key: no bend, scale 1.
        if (li > 0.0f) {
            const Vec3f v = sculpted[i + 1] - sculpted[i];
            const float f = v.length();
            if (f > 0.0f) {
                const Vec3f unit = v / f;
                const float x = dot(unit, frames[i].tangent);
                const float y = dot(unit, frames[i].normal);
                const float z = dot(unit, frames[i].binormal);
                const float q = std::sqrt(y * y + z * z);
                // atan2 stays accurate near 0 and 180 degrees, where acos of the dot product loses
                // digits.
                const float angle = static_cast<float>(std::atan2(static_cast<double>(q), static_cast<double>(x)));
                if (q > 1e-12f) {
                    // The signs mirror applySculptKeys, which adds normal * b - binormal * a.
                    ax = -(z / q) * angle;
                    ay = (y / q) * angle;
                }
                r = f / li;
            } else {
                r = 0.0f;
            }
        }
        // Dividing by s undoes the strength: at s = 0.5 a segment stretched to twice its length is
        // stored as scale 3, which plays back as (3 - 1) * 0.5 + 1 = 2.
        keys.push_back(SculptKey{params.t[i], ax / s, ay / s, (r - 1.0f) / s + 1.0f});
    }
    return keys;
}

bool isIdentitySculpt(const std::vector<SculptKey>& keys) {
    for (const SculptKey& k : keys)
        if (!(std::fabs(k.ax) <= 1e-6f) || !(std::fabs(k.ay) <= 1e-6f) || !(std::fabs(k.scale - 1.0f) <= 1e-6f))
            return false;
    return true;
}

// Updates edits in place and returns the ids of the guides that changed, including those whose
// edits were erased. Guides missing from the working hierarchy, or with another point count there,
// keep the edits they had.
std::vector<uint64_t> recordSculptEdits(SculptEdits& edits, const GuideSet& input, const GuideHierarchy& working,
                                        float strength, const ScalpMesh* scalp) {
    requireStrength(strength);
    std::vector<uint64_t> changedIds;
    for (const Guide& in : input.guides) {
        const HierarchyGuide* g = working.findGuide(in.id);
        if (!g || g->points.size() != in.points.size() || g->points.size() < 2) continue;
        const auto entry = edits.guides.find(in.id);
        const std::vector<Vec3f> shown =
            entry != edits.guides.end() ? applySculptKeys(in, entry->second, strength, scalp) : in.points;
        // The tolerance grows with the guide: a length of 10 allows a point to be off by 0.001.
        const float tolerance = 1e-4f * polylineLength(shown.data(), shown.size());
        const float tolerance2 = tolerance * tolerance;
        bool changed = false;
        for (std::size_t i = 1; i < shown.size() && !changed; ++i) {
            // Offsets are taken from each curve's first point, so moving a whole guide does not
            // count as a sculpt.
            const Vec3f delta = (g->points[i] - g->points[0]) - (shown[i] - shown[0]);
            changed = dot(delta, delta) > tolerance2;
        }
        if (!changed) continue;
        // Derived from the input, not from the shown curve, so the new keys already contain the
        // earlier edits and replace them.
        std::vector<SculptKey> keys = deriveSculptKeys(in, g->points, strength, scalp);
        if (isIdentitySculpt(keys))
            edits.guides.erase(in.id);
        else
            edits.guides[in.id] = std::move(keys);
        changedIds.push_back(in.id);
    }
    return changedIds;
}

std::string sculptInputKey(const std::string& nodeName) { return "sculpt:" + nodeName; }

std::shared_ptr<GuideHierarchy> sculptHierarchy(const GuideSet& guides, const std::string& groupName,
                                                const ScalpMesh* scalp) {
    auto h = std::make_shared<GuideHierarchy>();
    const int32_t group = h->addGroup(groupName.empty() ? std::string("sculpt") : groupName, 0);
    if (guides.hasColor) h->setGroupColor(group, guides.color);
    h->addGuides(group, guides, TubeProfile());
    // Without a scalp that has triangles, this step is skipped and the hierarchy is returned as
    // filled.
    if (scalp && !scalp->triangles.empty()) h->evaluate(scalp);
    return h;
}

// An empty result means the key is not affected. The '/' test keeps mere prefixes out: renaming
// hair to fur turns hair/tip into fur/tip and leaves hair2 alone.
std::string movedNodeName(const std::string& key, const std::string& oldName, const std::string& newName) {
    if (key == oldName) return newName;
    if (key.size() > oldName.size() + 1 && key.compare(0, oldName.size(), oldName) == 0 && key[oldName.size()] == '/')
        return newName + key.substr(oldName.size());
    return std::string();
}

std::string renameSculptNode(const std::string& text, const std::string& oldName, const std::string& newName) {
    SculptEditsByNode edits = SculptEdits::fromJson(text);
    return moveNode(edits, oldName, newName, false) ? SculptEdits::toJson(edits) : text;
}

std::string copySculptNode(const std::string& text, const std::string& source, const std::string& copy) {
    SculptEditsByNode edits = SculptEdits::fromJson(text);
    return moveNode(edits, source, copy, true) ? SculptEdits::toJson(edits) : text;
}

// Moves run in order, each on the result of the one before: a to b, then b to c, takes a's edits
// to c.
std::string moveSculptNodes(const std::string& text, const std::vector<std::pair<std::string, std::string>>& moves) {
    SculptEditsByNode edits = SculptEdits::fromJson(text);
    bool changed = false;
    // moveNode must stand left of ||, or the first success would short-circuit the remaining
    // moves.
    for (const auto& [from, to] : moves) changed = moveNode(edits, from, to, false) || changed;
    return changed ? SculptEdits::toJson(edits) : text;
}

// Erases the exact name only; inner nodes such as node/inner keep their edits.
std::string clearSculptNode(const std::string& text, const std::string& node) {
    SculptEditsByNode edits = SculptEdits::fromJson(text);
    return edits.erase(node) != 0 ? SculptEdits::toJson(edits) : text;
}

// Lists only nodes with at least one key, since parsing drops empty guides and nodes.
std::vector<std::string> sculptedNodes(const std::string& text) {
    std::vector<std::string> names;
    for (const auto& entry : SculptEdits::fromJson(text)) names.push_back(entry.first);
    return names;
}

}  // namespace quorvane
