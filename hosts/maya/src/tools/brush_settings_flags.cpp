/*
 * Keeps one table of brush flags, registers it on a command's syntax, and copies the flags a
 * parsed command sets into a BrushToolSettings. Applying runs in a fixed order whatever the order
 * on the command line: a UTF-8 check of the texts, the values that engine parsers read, the alpha,
 * then numbers, switches and plain texts. Values pass through a few shared locals, so each is used
 * right after it is read. A refused value ends the call with a reported error.
 */
#include "brush_settings_flags.h"

#include "command_frame.h"

#include <quorvane/image/brush_alpha.h>
#include <quorvane/session/flow.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/paint/paint_map.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane::maya {

namespace {

// The largest placement length and tube radius a flag sets, in scene units:
// a guide longer than this is no hair a click should make.
constexpr float kMaxPlaceLength = 10000.0f;
// The strength the brush keeps, as the viewport's strength slider bounds it.
constexpr float kMaxStrength = 10.0f;

// One flag as MSyntax::addFlag wants it. The count can be at most 4, because addBrushSettingsFlags
// passes four argument types.
struct FlagRow {
    const char* shortName;
    const char* longName;
    MSyntax::MArgType type;
    int count;  // arguments of the type
};

// A row here registers a flag and, for kString, has its text checked for UTF-8. It applies
// nothing: a new flag also needs its own step in applyBrushSettingsFlags, which looks flags up by
// long name.
constexpr FlagRow kFlags[] = {
    {"-m", "-mode", MSyntax::kString, 1},
    {"-r", "-radius", MSyntax::kDouble, 1},
    {"-s", "-strength", MSyntax::kDouble, 1},
    {"-l", "-level", MSyntax::kLong, 1},
    {"-g", "-group", MSyntax::kString, 1},
    {"-pr", "-propagate", MSyntax::kBoolean, 1},
    {"-len", "-length", MSyntax::kDouble, 1},
    {"-seg", "-segments", MSyntax::kLong, 1},
    {"-tr", "-tubeRadius", MSyntax::kDouble, 1},
    {"-so", "-selectedOnly", MSyntax::kBoolean, 1},
    {"-sym", "-symmetry", MSyntax::kString, 1},
    {"-syc", "-symmetryCenter", MSyntax::kDouble, 1},
    {"-at", "-attribute", MSyntax::kString, 1},
    {"-v", "-value", MSyntax::kDouble, 1},
    {"-mn", "-matchNeighbors", MSyntax::kBoolean, 1},
    {"-sng", "-soloNewGuides", MSyntax::kBoolean, 1},
    {"-ptb", "-placeTube", MSyntax::kString, 1},
    {"-sp", "-spacing", MSyntax::kDouble, 1},
    {"-col", "-collide", MSyntax::kBoolean, 1},
    {"-msk", "-maskByScalp", MSyntax::kBoolean, 1},
    {"-sr", "-stretch", MSyntax::kBoolean, 1},
    {"-tch", "-tubeChannel", MSyntax::kString, 1},
    {"-pn", "-partName", MSyntax::kString, 1},
    {"-fsk", "-flowSink", MSyntax::kString, 1},
    {"-tg", "-targets", MSyntax::kString, 1},
    {"-pk", "-paintKind", MSyntax::kString, 1},
    {"-ptx", "-paintTexture", MSyntax::kString, 1},
    {"-prz", "-paintResolution", MSyntax::kLong, 1},
    {"-hdn", "-hardness", MSyntax::kDouble, 1},
    {"-fop", "-falloffProfile", MSyntax::kString, 1},
    {"-stp", "-strengthProfile", MSyntax::kString, 1},
    {"-sms", "-smoothStrength", MSyntax::kDouble, 1},
    {"-pco", "-paintColor", MSyntax::kDouble, 4},
    {"-pch", "-paintChannels", MSyntax::kString, 1},
    {"-pmd", "-paintMode", MSyntax::kString, 1},
    {"-alp", "-alpha", MSyntax::kString, 1},
    {"-alr", "-alphaRotation", MSyntax::kString, 1},
    {"-ala", "-alphaAngle", MSyntax::kDouble, 1},
    {"-als", "-alphaSpacing", MSyntax::kDouble, 1},
    {"-ali", "-alphaInvert", MSyntax::kBoolean, 1},
};

// Reads the flag's first argument when the flag is set and the argument
// can be read.
template <class Parser, class Value>
bool given(const Parser& parser, const char* flag, Value& value) {
    // False means either absent or unreadable, and callers treat both alike by leaving the setting
    // as it is.
    return parser.isFlagSet(flag) && parser.getFlagArgument(flag, 0, value);
}

// On false, text keeps what it held, which may be an earlier flag's value, so use it only after a
// true return. An empty argument still counts as given.
template <class Parser>
bool givenText(const Parser& parser, const char* flag, std::string& text) {
    MString value;
    if (!given(parser, flag, value)) return false;
    text = value.asChar();
    return true;
}

// The angle is discarded; the call is made for the exception it raises on a bad kind. It comes
// before the assignment, so a refused kind leaves flow_sink unchanged.
void setFlowSink(BrushToolSettings& s, const std::string& kind) {
    if (!kind.empty()) flowSinkAngle(kind);  // the engine's check of the kind
    s.flow_sink = kind;
}

void setAlphaByName(BrushToolSettings& s, const std::string& name) {
    if (name.empty()) {
        s.setAlpha("");
        return;
    }
    // Names must match exactly and the first match wins. The settings are given the entry's path,
    // not its name.
    for (const BrushAlphaEntry& entry : listBrushAlphas())
        if (entry.name == name) {
            s.setAlpha(entry.path);
            return;
        }
    throw std::invalid_argument("no brush alpha named " + name);
}

}  // namespace

MStatus addBrushSettingsFlags(MSyntax& syntax) {
    for (const FlagRow& row : kFlags) {
        const MSyntax::MArgType none = MSyntax::kNoArg;
        // Pads the unused places with kNoArg: -paintColor, with count 4, yields four kDouble,
        // while -mode yields one kString and three kNoArg.
        const auto arg = [&](int k) { return k < row.count ? row.type : none; };
        const MStatus status = syntax.addFlag(row.shortName, row.longName, arg(0), arg(1), arg(2), arg(3));
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

// Defined here rather than in the header, so it links only for the parser types instantiated at
// the end of the file.
template <class Parser>
MStatus applyBrushSettingsFlags(const Parser& parser, BrushToolSettings& s, const MString& command) {
    const auto refuse = [&](const std::string& message) { return reportCommandError(command, message.c_str()); };
    // Group, attribute, part and map names and texture paths end in the
    // groom's JSON texts: one that is not UTF-8 is refused by its flag.
    for (const FlagRow& row : kFlags) {
        // This pass finishes before any setting is written, so one bad text refuses the whole
        // command with the settings untouched, even if other flags are valid.
        std::string text;
        if (row.type == MSyntax::kString && givenText(parser, row.longName, text) && !isUtf8Text(text))
            return refuse(notUtf8Text(row.longName));
    }

    // The engine's parsers, whose own messages are the answer.
    using TextSetter = std::function<void(BrushToolSettings&, const std::string&)>;
    // Array order is the order of application, so -mode runs first even when typed last.
    // -placeTube also runs ahead of -tubeRadius further down, which therefore has the last word on
    // the tube's width.
    const std::pair<const char*, TextSetter> parsed[] = {
        {"-mode", [](BrushToolSettings& t, const std::string& v) { t.parseBrushKind(v); }},
        {"-symmetry", [](BrushToolSettings& t, const std::string& v) { t.parseSymmetry(v); }},
        {"-targets", [](BrushToolSettings& t, const std::string& v) { t.parseStrokeTargets(v); }},
        {"-tubeChannel",
         [](BrushToolSettings& t, const std::string& v) { t.brush.tube_channel = parseTubeChannel(v); }},
        {"-falloffProfile", [](BrushToolSettings& t, const std::string& v) { t.setFalloffProfile(v); }},
        {"-strengthProfile", [](BrushToolSettings& t, const std::string& v) { t.setStrengthProfile(v); }},
        {"-placeTube", [](BrushToolSettings& t, const std::string& v) { parsePlacementTube(t.place, v); }},
        {"-flowSink", setFlowSink},
        {"-alphaRotation", [](BrushToolSettings& t, const std::string& v) { t.parseAlphaRotation(v); }},
    };
    for (const auto& [flag, set] : parsed) {
        std::string text;
        if (!givenText(parser, flag, text)) continue;
        // Only std::invalid_argument becomes a command error here; a setter added to the table
        // must signal a bad value with that type.
        try {
            set(s, text);
        } catch (const std::invalid_argument& e) {
            return refuse(e.what());
        }
    }

    std::string text;
    if (givenText(parser, "-alpha", text)) {
        // Catches more widely than the loop above, so a std::exception raised while listing or
        // setting an alpha is also reported under the flag's name.
        try {
            setAlphaByName(s, text);
        } catch (const std::exception& e) {
            return refuse(std::string("-alpha: ") + e.what());
        }
    }

    // Every number is checked finite, also once narrowed to the float the
    // settings keep, before any clamp: NaN passes std::clamp and would reach
    // every dab.
    const auto finite = [](double value, float& out) {
        // Both forms are tested because 1e39 is finite as a double but becomes infinity as a
        // float. The output is written even when the check fails, so callers must not use it then.
        out = static_cast<float>(value);
        return std::isfinite(value) && std::isfinite(out);
    };
    const auto notFinite = [&](const char* flag) { return refuse(std::string(flag) + " is a finite number"); };
    // False when the flag is set with a number that is not finite.
    float f = 0.0f;
    // Tells an absent flag from a good number, since number() returns true for both. When the flag
    // is absent, f still holds an earlier flag's value, so test this before using f and before the
    // next number() call.
    bool set = false;
    const auto number = [&](const char* flag) {
        double value = 0.0;
        set = given(parser, flag, value);
        return !set || finite(value, f);
    };

    int whole = 0;
    bool on = false;
    if (!number("-alphaAngle")) return notFinite("-alphaAngle");
    if (set) s.alpha_angle = f;
    if (!number("-alphaSpacing")) return notFinite("-alphaSpacing");
    if (set) s.setAlphaSpacing(f);
    if (given(parser, "-alphaInvert", on)) s.alpha_invert = on;
    if (givenText(parser, "-paintKind", text)) {
        // The comparison is case-sensitive, and an empty text is refused too.
        if (text != "guides" && text != "vertices" && text != "texture")
            return refuse("-paintKind takes guides, vertices or texture");
        s.paint_kind = text;
    }
    // Both bounds are allowed: 10 passes and 10.5 is refused. The message spells the limits out as
    // text, so it must change along with kMaxStrength.
    if (!number("-strength")) return notFinite("-strength");
    if (set) {
        // The strength slider's own bounds: a stroke far past them moves
        // points past a float's range.
        if (f < -kMaxStrength || f > kMaxStrength) return refuse("-strength is -10 to 10");
        s.brush.strength = f;
    }
    if (given(parser, "-level", whole)) s.brush.level = whole;
    if (givenText(parser, "-group", text)) s.brush.group = text;
    if (given(parser, "-propagate", on)) s.brush.propagate = on;
    if (!number("-length")) return notFinite("-length");
    if (set) {
        // Zero is refused here, though -tubeRadius accepts it. The test sees the narrowed float,
        // so a tiny length such as 1e-50 has already become 0 and is refused as well.
        if (!(f > 0.0f) || f > kMaxPlaceLength) return refuse("-length is above 0, at most 10000");
        s.place.length = f;
    }
    if (given(parser, "-segments", whole)) s.setSegments(whole);
    if (!number("-tubeRadius")) return notFinite("-tubeRadius");
    if (set) {
        if (f < 0.0f || f > kMaxPlaceLength) return refuse("-tubeRadius is 0 to 10000");
        // One radius fills both entries: -tubeRadius 2 stores {2, 2}.
        s.place.tube.width = {f, f};
    }
    if (!number("-spacing")) return notFinite("-spacing");
    if (set) s.place.spacing = f;
    if (given(parser, "-matchNeighbors", on)) s.place.match_neighbors = on;
    if (given(parser, "-soloNewGuides", on)) s.place.solo_new_guides = on;
    if (given(parser, "-collide", on)) s.brush.collide = on;
    if (given(parser, "-maskByScalp", on)) s.mask_by_scalp = on;
    if (given(parser, "-stretch", on)) s.brush.stretch = on;
    if (given(parser, "-selectedOnly", on)) s.selected_only = on;
    if (!number("-symmetryCenter")) return notFinite("-symmetryCenter");
    if (set) s.brush.mirror_center = f;
    if (givenText(parser, "-attribute", text)) s.brush.attribute = text;
    if (givenText(parser, "-partName", text)) s.part_name = text;
    if (!number("-value")) return notFinite("-value");
    if (set) s.brush.value = f;
    if (givenText(parser, "-paintTexture", text)) s.paint_texture = text;
    if (given(parser, "-paintResolution", whole)) s.setPaintResolution(whole);
    if (!number("-hardness")) return notFinite("-hardness");
    if (set) s.setHardness(f);
    if (!number("-smoothStrength")) return notFinite("-smoothStrength");
    if (set) s.setSmoothStrength(f);
    if (parser.isFlagSet("-paintColor")) {
        // Works on a copy that starts from the current colour, so a component that cannot be read
        // keeps its present value.
        std::array<float, 4> colour = s.paint_color;
        double value = 0.0;
        for (unsigned int k = 0; k < 4; ++k)
            if (parser.getFlagArgument("-paintColor", k, value) && !finite(value, colour[k]))
                return notFinite("-paintColor");
        // Reached only once no component was refused. With 0.2 0.4 nan 1 the loop returns at the
        // third, and the stored colour stays whole instead of half changed.
        s.setPaintColor(colour[0], colour[1], colour[2], colour[3]);
    }
    if (givenText(parser, "-paintChannels", text)) {
        // The assignment happens after the parser returns, so a refused text keeps the old
        // channels. The flag's name is put before the parser's message, unlike for the table of
        // setters above.
        try {
            s.paint_channels = parsePaintChannels(text);
        } catch (const std::invalid_argument& e) {
            return refuse(std::string("-paintChannels: ") + e.what());
        }
    }
    if (givenText(parser, "-paintMode", text)) {
        try {
            s.brush.paint_mode = parsePaintMode(text);
        } catch (const std::invalid_argument& e) {
            return refuse(std::string("-paintMode: ") + e.what());
        }
    }
    // Also the outcome when no flag is set, with the settings unchanged.
    return MStatus::kSuccess;
}

// Each parser type needs a line here and a matching extern template in the header; without the
// instantiation, a caller using another parser would fail to link.
template MStatus applyBrushSettingsFlags<MArgParser>(const MArgParser&, BrushToolSettings&, const MString&);
template MStatus applyBrushSettingsFlags<MArgDatabase>(const MArgDatabase&, BrushToolSettings&, const MString&);

}  // namespace quorvane::maya
