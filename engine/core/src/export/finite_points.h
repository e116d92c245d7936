#pragma once

// The one rule of the curves writers (USD, Alembic, Unreal groom, V-Ray) for
// points that are not numbers: refused before the writer changes anything.
// Written out, NaN or infinity would put a point somewhere else in every
// reader and leave the extent missing the curves.

#include <quorvane/strand_set.h>

#include <cstddef>
#include <optional>
#include <string>

namespace quorvane::detail {

// The first strand holding a point with a coordinate that is not finite.
std::optional<std::size_t> firstStrandNotFinite(const StrandSet& strands);

// "a point of strand <i> is not finite", the words every writer uses.
std::string pointNotFiniteMessage(std::size_t strand);

}  // namespace quorvane::detail
