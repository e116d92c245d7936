#pragma once

// The settings object behind Python's BrushSettings: the engine record first,
// so a reference to it is the engine's settings, then the mask it owns.

#include <quorvane/tools/brush_settings.h>

namespace quorvane::py_bind {

struct PyBrushSettings : BrushSettings {
    GuideWeights maskStore;
    bool hasMask = false;

    PyBrushSettings() = default;
    PyBrushSettings(const PyBrushSettings& other)
        : BrushSettings(other), maskStore(other.maskStore), hasMask(other.hasMask) {
        pointMask();
    }
    PyBrushSettings& operator=(const PyBrushSettings& other) {
        if (this != &other) {
            BrushSettings::operator=(other);
            maskStore = other.maskStore;
            hasMask = other.hasMask;
            pointMask();
        }
        return *this;
    }

    // The engine record's mask names this object's own map, never another's.
    void pointMask() { mask = hasMask ? &maskStore : nullptr; }
};

}  // namespace quorvane::py_bind
