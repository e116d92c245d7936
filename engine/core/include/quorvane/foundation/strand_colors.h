#pragma once

#include <quorvane/foundation/vec.h>

#include <vector>

namespace quorvane {

class StrandSet;

// One RGB colour per strand: from the strand channels colorR, colorG and
// colorB when all three have one value per strand, else from melanin (and
// melaninRedness) with a white dye; else empty.
std::vector<Vec3f> strandColors(const StrandSet& strands);
// Whether strandColors gives any: for an ask made before they are.
bool hasStrandColors(const StrandSet& strands);

}  // namespace quorvane
