/*
 * Stores parts as named lists of scalp roots, reads and writes them as JSON, hashes them, and
 * carries them from one scalp to another. New parts come from points or a drawn stroke projected
 * onto the scalp. Roots read from JSON are not checked against any scalp, so code that resolves
 * them must test them first. Transfers and conversions return a new set and leave the original as
 * it was.
 */
#include <quorvane/session/parts.h>

#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/subdivision.h>
#include <quorvane/scalp/transfer.h>

#include "session_json.h"
#include <quorvane/platform/json_parse.h>

#include <algorithm>
#include <stdexcept>

namespace quorvane {

namespace {

using nlohmann::json;

std::runtime_error invalidPartData(const std::string& what) { return std::runtime_error("invalid part data: " + what); }

// A missing key or a wrong type throws a json exception, which fromJson turns into its own error.
// Values after the third in a point are ignored.
Part partFromJson(const json& e) {
    Part part;
    part.name = e.at("name").get<std::string>();
    const json& points = e.at("points");
    for (const json& p : points) {
        StrandRoot root;
        root.face = detail::jsonInteger<int32_t>(p.at(0), "face");
        root.u = detail::jsonFloat(p.at(1), "u");
        root.v = detail::jsonFloat(p.at(2), "v");
        part.points.push_back(root);
    }
    return part;
}

}  // namespace

// With duplicate names the first part wins. The pointer goes into the vector, so adding or
// removing parts can invalidate it.
const Part* PartSet::find(const std::string& name) const {
    for (const Part& part : parts)
        if (part.name == name) return &part;
    return nullptr;
}

uint64_t PartSet::contentHash() const {
    uint64_t h = hash64(parts.size());
    for (const Part& part : parts) {
        h = hashCombineBytes(h, part.name);
        for (const StrandRoot& r : part.points) {
            // Widened with its sign, so a face of -1 hashes as 64 set bits.
            h = hashCombine(h, static_cast<uint64_t>(static_cast<int64_t>(r.face)));
            h = hashCombineFloat(h, r.u);
            h = hashCombineFloat(h, r.v);
        }
    }
    return h;
}

PartSet PartSet::fromJson(const std::string& text) {
    if (isBlankText(text)) return PartSet();
    // Checked before parsing, so text nested too deeply is refused before the parser sees it.
    if (!detail::jsonNestsWithin(text)) throw invalidPartData(detail::nestingMessage());
    json doc;
    int64_t version = 1;
    try {
        doc = quorvane::platform::parseJsonC<json>(text);
        // Only compared: a version past 64 bits is newer, never refused as a number.
        version = detail::jsonComparedInteger(doc.value("version", json(1)));
    } catch (const json::exception& e) {
        throw invalidPartData(e.what());
    }
    // Tested before the parts are read, so a newer layout is reported as such and not as broken
    // data.
    if (version > 1) throw std::runtime_error("part data version is newer than this Quorvane supports");
    PartSet set;
    try {
        const json none = json::array();
        const json& parts = detail::memberOr(doc, "parts", none);
        // Parts collect in a local set, so one bad entry refuses the whole text and no partial set
        // gets out.
        for (const json& e : parts) set.parts.push_back(partFromJson(e));
    } catch (const json::exception& e) {
        throw invalidPartData(e.what());
    }
    return set;
}

std::string PartSet::toJson() const {
    json list = json::array();
    for (const Part& part : parts) {
        json points = json::array();
        for (const StrandRoot& r : part.points)
            points.push_back(json::array({r.face, detail::jsonFloat(r.u), detail::jsonFloat(r.v)}));
        list.push_back(json{{"name", part.name}, {"points", std::move(points)}});
    }
    json doc = json::object();
    doc["parts"] = std::move(list);
    doc["version"] = 1;
    // The json object sorts its keys, so the same set gives the same text. A name that is not
    // valid UTF-8 makes dump throw.
    return doc.dump();
}

PartSet PartSet::transferred(const ScalpMapping& mapping) const {
    const auto& from = mapping.fromMesh();
    const auto& to = mapping.toMesh();
    if (!to || to->triangles.empty()) throw std::invalid_argument("transfer: the new scalp has no faces");
    const TransferMethod method = mapping.method();
    // These two methods place the fitted position of a point on the nearest spot of the new scalp;
    // the others go through the mapping's own root lookup.
    const bool byPosition = method == TransferMethod::closest || method == TransferMethod::bounds;
    PartSet out;
    for (const Part& part : parts) {
        Part moved;
        moved.name = part.name;
        for (const StrandRoot& r : part.points) {
            // A root outside the old scalp has no position to carry over, so it is dropped.
            if (!from || !from->contains(r)) continue;
            StrandRoot target;
            if (byPosition)
                target = to->closestPoint(mapping.fit().apply(from->positionAt(r))).root;
            else
                target = mapping.map(r).target.root;
            if (target.face >= 0) moved.points.push_back(target);
        }
        // Fewer than two points make no line, so the part goes as a whole: three points of which
        // one is lost stay as two, but two of which one is lost vanish.
        if (moved.points.size() >= 2) out.parts.push_back(std::move(moved));
    }
    return out;
}

PartSet PartSet::transferred(const ScalpMesh& oldScalp, const ScalpMesh& newScalp, const ScalpFit& fit) const {
    // The mapping holds its meshes by shared pointer; these outlive it here.
    const auto keep = [](const ScalpMesh*) {};
    return transferred(ScalpMapping(std::shared_ptr<const ScalpMesh>(&oldScalp, keep),
                                    std::shared_ptr<const ScalpMesh>(&newScalp, keep), fit));
}

// Roots are replaced one for one, so names, order and point counts stay, even where a root finds
// no place.
PartSet PartSet::toCage(const SubdivisionPlan& plan) const {
    PartSet out = *this;
    for (Part& part : out.parts)
        for (StrandRoot& r : part.points) r = plan.cageRoot(r);
    return out;
}

PartSet PartSet::toRefined(const SubdivisionPlan& plan) const {
    PartSet out = *this;
    for (Part& part : out.parts)
        for (StrandRoot& r : part.points) r = plan.refinedRoot(r);
    return out;
}

// Points go to their closest place on the scalp. Those that find none come back with a negative
// face and are skipped, so the count is checked only afterwards.
Part makePart(const std::string& name, const std::vector<Vec3f>& points, const ScalpMesh& scalp) {
    Part part;
    part.name = name;
    for (const Vec3f& p : points) {
        const SurfacePoint hit = scalp.closestPoint(p);
        if (hit.root.face >= 0) part.points.push_back(hit.root);
    }
    if (part.points.size() < 2) throw std::invalid_argument("a part needs at least two points on the scalp");
    return part;
}

std::string partFromStroke(PartSet& set, const std::string& name, const std::vector<Vec3f>& stroke,
                           const ScalpMesh& scalp, std::size_t samples) {
    // The negated comparison also refuses a stroke whose length is NaN.
    if (stroke.size() < 2 || !(polylineLength(stroke.data(), stroke.size()) >= 0.00001f))
        throw std::invalid_argument("a part needs a longer stroke");
    const std::string base = name.empty() ? std::string("part") : name;
    std::string chosen = base;
    // The plain name is tried first, then numbers from 1: with N and N1 taken, the result is N2.
    for (uint64_t k = 1; set.find(chosen); ++k) chosen = base + std::to_string(k);
    // At least two samples, but no more than the stroke has points: 200 points give 2 for a
    // request of 1, and 10 points asked for 64 give 10.
    const std::size_t n = std::min(std::max<std::size_t>(samples, 2), stroke.size());
    const std::vector<Vec3f> points = resampleUniform(stroke.data(), stroke.size(), n);
    // makePart runs before the push, so if it throws the set is unchanged.
    set.parts.push_back(makePart(chosen, points, scalp));
    return chosen;
}

}  // namespace quorvane
