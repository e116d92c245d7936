#pragma once

// The one rule of the curves writers (USD, Alembic, Unreal groom, V-Ray; the
// game export writes through the Alembic and Unreal ones) for points and
// widths that are not numbers: refused before the writer changes anything.
// Written out, NaN or infinity would put a point somewhere else in every
// reader and leave the extent missing the curves; such a width makes a
// renderer drop the curve or blow it up.

#include <quorvane/foundation/strand_set.h>

#include <cstddef>
#include <optional>
#include <string>

namespace quorvane::detail {

// The first strand holding a point with a coordinate that is not finite.
std::optional<std::size_t> firstStrandNotFinite(const StrandSet& strands);

// The first strand holding a width that is not finite. Points past the end
// of the width array have none (the writers give them 1).
std::optional<std::size_t> firstStrandWidthNotFinite(const StrandSet& strands);

// "a point of strand <i> is not finite", the words every writer uses.
std::string pointNotFiniteMessage(std::size_t strand);

// "a width of strand <i> is not finite".
std::string widthNotFiniteMessage(std::size_t strand);

// What a writer refuses the strands for, points before widths; nothing when
// every point and width is finite.
std::optional<std::string> curvesNotFinite(const StrandSet& strands);

}  // namespace quorvane::detail
