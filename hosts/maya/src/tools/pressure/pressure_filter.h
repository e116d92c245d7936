#pragma once

// The pen's pressure, kept by an event filter on the Qt application: tablet
// moves and presses store it, a real mouse press resets it to full.

namespace quorvane::maya {

// Installs the one filter when a Qt application exists; a second call, or a
// call before the application exists, does nothing.
void installPressureFilter();
// Takes the filter off the application and deletes it; the pressure reads
// 1.0 again. Nothing happens when none is installed.
void removePressureFilter();
// The stored pressure within [0.05, 1]; a value that is not a number reads 1.
float currentPressure();

}  // namespace quorvane::maya
