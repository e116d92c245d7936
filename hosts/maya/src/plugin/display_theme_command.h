#pragma once

// quorvaneDisplayTheme: sets the viewport's point size and overlay colours,
// or puts them back to their defaults, and redraws the views.

#include "viewport_theme.h"

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

namespace quorvane::maya {

class DisplayThemeCmd : public MPxCommand {
public:
    static const char* const commandName;
    ~DisplayThemeCmd() override = default;
    static void* creator();
    MStatus doIt(const MArgList& args) override;
};

MSyntax displayThemeSyntax();

}  // namespace quorvane::maya
