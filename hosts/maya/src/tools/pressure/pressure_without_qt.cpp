// A build without Qt has no pen events to watch: full pressure always.

#include "pressure_filter.h"

namespace quorvane::maya {

void installPressureFilter() {}
void removePressureFilter() {}
float currentPressure() { return 1.0f; }

}  // namespace quorvane::maya
