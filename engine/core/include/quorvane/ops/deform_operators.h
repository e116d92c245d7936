#pragma once

// What the deform nodes share with hosts and tests: the Part node's stage
// inputs and part lines, and the per-strand directions of Displace and
// Gravity.

#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

class Operator;
class ParamSet;
class ScalpMesh;
class StrandSet;
class VectorField;
struct PartLines;

namespace gpu {
struct PartInputs;

// Per strand (or listed strand, in list order) the unit direction away from
// its nearest part line and its root's distance from it; distance -1 where no
// line lies within width, the strand is shorter than 2 points or unrooted,
// and for every strand when the lines (null or empty) or the scalp are missing.
std::shared_ptr<const PartInputs> partInputs(const StrandSet& strands, const PartLines* lines, const ScalpMesh* scalp,
                                             const std::string& part, float width,
                                             const std::vector<uint32_t>* strandList = nullptr);
}  // namespace gpu

// The parts the hair splits into (splitAngle, minLength of the params); null
// when it splits nowhere.
std::shared_ptr<const PartLines> autoPartLines(const ParamSet& params, const StrandSet& strands,
                                               const ScalpMesh& scalp);
// The lines a Part node with these params uses: found with partsFrom "auto",
// else the drawn ones when they hold a line; null otherwise.
std::shared_ptr<const PartLines> partLinesFor(const ParamSet& params, const StrandSet& strands, const ScalpMesh& scalp,
                                              const std::shared_ptr<const PartLines>& drawn);
// The automatic lines a Part node found for these strands (its last output,
// by preview identity); false when it has none for them.
bool cachedAutoPartLines(const Operator& op, const std::shared_ptr<const StrandSet>& strands,
                         std::shared_ptr<const PartLines>& destination);

// The direction field's vector for a strand at unit length, or zero when too
// short: Displace zeroes a length of 1e-6 or less, Gravity one below 1e-6.
Vec3f unitDirectionAt(const VectorField& direction, const StrandSet& strands, std::size_t strand, bool gravity);

}  // namespace quorvane
