/*
 * Changes the display theme shared by the whole plug-in from the command's flags, then asks the
 * views to redraw in an interactive session. The flag table serves twice: it builds the syntax the
 * arguments are parsed with, and its order pairs each colour flag with a theme field. A reset is
 * applied before the other flags, so one call can reset the theme and set new values on top.
 */
#include "display_theme_command.h"

#include "command_frame.h"

#include <maya/M3dView.h>
#include <maya/MArgDatabase.h>
#include <maya/MGlobal.h>

#include <algorithm>
#include <array>
#include <locale>
#include <optional>
#include <sstream>

namespace quorvane::maya {

namespace {

struct ThemeFlag {
    const char* shortName;
    const char* longName;
};

// The order matters: entry 0 is the point size, entries 1 to 10 match the colours array in
// runDisplayTheme, and the reset comes last. A new colour needs the same place in both lists and a
// higher loop count.
const ThemeFlag themeFlags[] = {
    {"-ps", "-pointSize"}, {"-sl", "-selected"}, {"-ss", "-softSelected"}, {"-fz", "-frozen"},
    {"-pa", "-parts"},     {"-fl", "-flow"},     {"-ff", "-flowField"},    {"-tb", "-tubes"},
    {"-in", "-instances"}, {"-cd", "-cards"},    {"-cc", "-clumpCenters"}, {"-rs", "-reset"},
};

// Up to three numbers of the text, read as a stream reads them, replace the
// colour's red, green and blue; the first unreadable one ends the reading.
struct Rgb {
    float *red, *green, *blue;
};
// The fourth component is not exposed, so setting a colour leaves it as it was.
Rgb rgbOf(std::array<float, 4>& c) { return {&c[0], &c[1], &c[2]}; }
Rgb rgbOf(Vec3f& c) { return {&c.x, &c.y, &c.z}; }

void setRgb(const Rgb& colour, const MString& text) {
    std::istringstream in(text.asChar());
    // A new stream takes the global locale, which might expect a decimal comma; the classic one
    // reads "0.5" the same everywhere.
    in.imbue(std::locale::classic());
    float* const components[] = {colour.red, colour.green, colour.blue};
    // A failed read stores zero in its target, so it goes to a local first. "0.2 0.5 x" sets red
    // and green and keeps the old blue.
    float value = 0.0f;
    for (float* component : components) {
        if (!(in >> value)) return;
        *component = value;
    }
}

MStatus runDisplayTheme(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(displayThemeSyntax(), argList, &status);
    if (!status) return status;
    // Refused before anything changes: std::max keeps an infinite size and
    // would draw every point over the whole view.
    const std::optional<float> size = finiteFlagFloat(args, "-pointSize", 0.0);
    if (!size) return reportCommandError(DisplayThemeCmd::commandName, notFiniteText("-pointSize").c_str());
    DisplayTheme& theme = sharedDisplayTheme();
    // Read before the reset, which overwrites the whole struct with its version. The count thus
    // goes on from the old value: 7 becomes 8, with or without a reset.
    const int64_t version = theme.version;
    if (args.isFlagSet("-reset")) theme = DisplayTheme{};
    // A negative size becomes 0.
    if (args.isFlagSet("-pointSize")) theme.point_size = std::max(0.0f, *size);
    const Rgb colours[] = {rgbOf(theme.selected),     rgbOf(theme.soft_selected), rgbOf(theme.frozen),
                           rgbOf(theme.parts),        rgbOf(theme.flow),          rgbOf(theme.flow_field),
                           rgbOf(theme.tubes),        rgbOf(theme.instances),     rgbOf(theme.cards),
                           rgbOf(theme.clump_centers)};
    for (int i = 0; i < 10; ++i) {
        // The + 1 skips the point size: i = 4 gives "-flow", and colours[4] is theme.flow.
        const char* flag = themeFlags[i + 1].longName;
        if (args.isFlagSet(flag)) setRgb(colours[i], flagString(args, flag, MString()));
    }
    theme.version = version + 1;
    if (MGlobal::mayaState() == MGlobal::kInteractive) M3dView::scheduleRefreshAllViews();
    return MStatus::kSuccess;
}

}  // namespace

const char* const DisplayThemeCmd::commandName = "quorvaneDisplayTheme";

void* DisplayThemeCmd::creator() { return new DisplayThemeCmd; }

MStatus DisplayThemeCmd::doIt(const MArgList& args) {
    return runGuarded("DisplayThemeCmd::doIt", [&] { return runDisplayTheme(args); });
}

MSyntax displayThemeSyntax() {
    MSyntax syntax;
    for (const ThemeFlag& flag : themeFlags) {
        const std::string name = flag.longName;
        // The reset takes no value. A colour is one string holding its numbers, such as "1 0.5 0".
        if (name == "-reset")
            syntax.addFlag(flag.shortName, flag.longName);
        else
            syntax.addFlag(flag.shortName, flag.longName, name == "-pointSize" ? MSyntax::kDouble : MSyntax::kString);
    }
    return syntax;
}

}  // namespace quorvane::maya
