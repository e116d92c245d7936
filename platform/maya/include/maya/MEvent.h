/*
 * Records one mouse event, its position, button and modifier keys, fixed at construction and read
 * back through const queries.
 */
#pragma once

// A mouse event handed to a tool context.

#include <maya/MStatus.h>

class MEvent {
public:
    enum MouseButtonType { kLeftMouse = 1 << 6, kMiddleMouse = 1 << 7, kRightMouse = 1 << 8 };
    // Separate bits, so keys combine: shift with control is 1 + 4 = 5, and both tests then answer
    // true.
    enum ModifierType { shiftKey = 1 << 0, controlKey = 1 << 2, altKey = 1 << 3 };

    MStatus getPosition(short& x, short& y) const {
        x = x_;
        y = y_;
        return MStatus::kSuccess;
    }
    MouseButtonType mouseButton(MStatus* status = nullptr) const {
        if (status) *status = MStatus::kSuccess;
        return button_;
    }
    bool isModifierShift(MStatus* = nullptr) const { return (modifiers_ & shiftKey) != 0; }
    bool isModifierControl(MStatus* = nullptr) const { return (modifiers_ & controlKey) != 0; }
    bool isModifierAlt(MStatus* = nullptr) const { return (modifiers_ & altKey) != 0; }
    // Compares the whole mask, so a bit outside the three named modifiers also makes this false.
    bool isModifierNone(MStatus* = nullptr) const { return modifiers_ == 0; }
    bool isModifierKeyRelease(MStatus* = nullptr) const { return false; }

    MEvent(short x, short y, MouseButtonType button, int modifiers)
        : x_(x), y_(y), button_(button), modifiers_(modifiers) {}

private:
    short x_ = 0, y_ = 0;
    MouseButtonType button_ = kLeftMouse;
    int modifiers_ = 0;
};
