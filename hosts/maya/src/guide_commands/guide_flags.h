#pragma once

// The guide command's flags as one table, in the order its syntax adds them.
// Action flags are the ones the one-action rule counts.

#include <maya/MSyntax.h>

#include <vector>

namespace quorvane::maya {

struct GuideFlag {
    const char* longName;
    const char* shortName;
    MSyntax::MArgType first;
    MSyntax::MArgType second;
    bool multi;
    bool action;
};

const std::vector<GuideFlag>& guideFlags();

// One selection-list object, the active selection by default, no query or edit.
MSyntax guidesSyntax();

}  // namespace quorvane::maya
