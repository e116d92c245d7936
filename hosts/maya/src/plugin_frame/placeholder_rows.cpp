/*
 * Defines the constant texts for the marker set's type name and draw classification.
 */
#include "placeholder_rows.h"

namespace quorvane::maya {

namespace placeholder {
const char* const MarkerSet::typeName = "quorvaneMarkerSet";
const char* const MarkerSet::classification = "drawdb/geometry/quorvaneMarkerSet";
}  // namespace placeholder

}  // namespace quorvane::maya
