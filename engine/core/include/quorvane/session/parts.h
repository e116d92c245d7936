#pragma once

// A groom's parts: named lines on the scalp that hair does not mix across,
// bound to the scalp as roots, with their JSON text and their moves to other
// scalps.

#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane {

class ScalpMesh;
class ScalpMapping;
class StrandSet;
class SubdivisionPlan;
struct ScalpFit;

struct Part {
    std::string name;
    std::vector<StrandRoot> points;  // in line order
};

struct PartSet {
    std::vector<Part> parts;  // names need not be distinct; lookups take the first

    bool empty() const { return parts.empty(); }
    // The first part of exactly this name, or null.
    const Part* find(const std::string& name) const;
    uint64_t contentHash() const;

    // Blank text gives an empty set. Throws std::runtime_error
    // "part data version is newer than this Quorvane supports" or
    // "invalid part data: ..."; never returns a partial set.
    static PartSet fromJson(const std::string& text);
    std::string toJson() const;

    // Re-rooted on the mapping's new mesh; points that find no place are
    // dropped, and so are parts left with fewer than two. Throws
    // std::invalid_argument "transfer: the new scalp has no faces".
    PartSet transferred(const ScalpMapping& mapping) const;
    PartSet transferred(const ScalpMesh& oldScalp, const ScalpMesh& newScalp, const ScalpFit& fit) const;

    // Carried between a render-subdivided scalp and its cage; nothing is dropped.
    PartSet toCage(const SubdivisionPlan& plan) const;
    PartSet toRefined(const SubdivisionPlan& plan) const;
};

// The scalp roots closest to the points, skipping points with none; throws
// std::invalid_argument "a part needs at least two points on the scalp".
Part makePart(const std::string& name, const std::vector<Vec3f>& points, const ScalpMesh& scalp);

// Appends the part drawn by a stroke, resampled to at most `samples` points,
// and returns the name given to it ("part" for an empty name, a number added
// when the name is taken). Throws std::invalid_argument "a part needs a longer
// stroke" or makePart's error; the set is unchanged then.
std::string partFromStroke(PartSet& set, const std::string& name, const std::vector<Vec3f>& stroke,
                           const ScalpMesh& scalp, std::size_t samples = 64);

// Parts where the flow of the strands' first segments splits by at least
// `splitAngle` degrees, named "auto1", "auto2", ...; lines shorter than
// `minLength` times the square root of the scalp's area are left out.
PartSet autoParts(const StrandSet& strands, const ScalpMesh& scalp, float splitAngle, float minLength);

}  // namespace quorvane
