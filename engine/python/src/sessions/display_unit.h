#pragma once

// The pieces of the display unit, registered by bindDisplay in this order.

#include "core/array_view.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

namespace quorvane::py_bind {

// Owns a float array the display bindings computed or copied for one call,
// so that its view reaches Python without a second copy.
struct FloatArray {
    std::vector<float> values;
};

// A read-only (rows, columns) view over values moved into a new FloatArray.
ArrayView floatArrayView(std::vector<float> values, int64_t columns);

void bindDisplaySettings(pybind11::module_& module);  // _FloatArray, DisplayTheme, DisplaySettings
void bindDisplayItems(pybind11::module_& module);     // DisplayGeometry, DisplayItem
void bindDisplayBuilder(pybind11::module_& module);   // DisplayBuilder, ScalpMapView, GroomSession.scalp_map_view
void bindDisplayHelpers(pybind11::module_& module);   // buffer_digest and the other module functions

}  // namespace quorvane::py_bind
