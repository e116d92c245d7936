/*
 * Answers each query flag from a table of rows that pair the flag with a closure, so nothing is
 * read until a row's answer is called. A caller builds the rows with brushQueryRows, picks one
 * with firstSetRow and then calls its answer. Table order decides which flag wins when several are
 * set. Most rows read the brush settings; the last ones call the functions in the sources and give
 * a fixed fallback where one is not set. Float settings pass through number(), which keeps their
 * short decimal form.
 */
#include "brush_query_rows.h"

#include <quorvane/tools/brush_settings.h>
#include <quorvane/tools/guide_placing.h>
#include <quorvane/paint/paint_map.h>
#include <quorvane/platform/c_number.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <sstream>

namespace quorvane::maya {

// The braces fill the members in declaration order, so reordering QueryAnswer would break these
// four lines. The kind names the one member that holds the answer; the others keep empty or zero
// values. Pass text as std::string: a bare string literal converts to bool before it converts to
// std::string, and would come back as a Switch.
QueryAnswer QueryAnswer::of(std::string value) { return {Text, std::move(value)}; }
QueryAnswer QueryAnswer::of(double value) { return {Number, {}, value}; }
QueryAnswer QueryAnswer::of(int value) { return {Whole, {}, 0.0, value}; }
QueryAnswer QueryAnswer::of(bool value) { return {Switch, {}, 0.0, 0, value}; }

namespace {

std::string colourText(const std::array<float, 4>& colour) {
    std::ostringstream text;
    // A new stream takes the global locale, which may write a decimal comma; the classic one keeps
    // the point. Red at full alpha gives "1 0 0 1".
    text.imbue(std::locale::classic());
    for (size_t i = 0; i < colour.size(); ++i) text << (i ? " " : "") << colour[i];
    return text.str();
}

// The edit takes an alpha by name: the file name without its extension.
std::string alphaName(const std::string& path) {
    // Only the last extension goes: "maps/soft.round.png" answers "soft.round".
    return path.empty() ? std::string() : std::filesystem::path(path).stem().generic_string();
}

// A float setting answers as the double its shortest text names, so 0.3
// stored reads back 0.3 rather than the float's binary neighbour.
QueryAnswer number(float value) {
    // The shortest text of a float fits well inside 32 characters. to_chars writes no terminator,
    // so the range stops one short to leave room for the zero added below. Widening 0.3f directly
    // would give about 0.3000000119; going through the text "0.3" gives the double 0.3.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    return QueryAnswer::of(quorvane::platform::strtodC(text, nullptr));
}

}  // namespace

std::vector<QueryRow> brushQueryRows(const BrushToolSettings& settings, const QuerySources& sources) {
    // These are references, not copies. The closures below capture them, so a local copy would be
    // gone by the time an answer is called. It also means an answer shows the setting as it is at
    // the call, not as it was when the table was built.
    const BrushToolSettings& s = settings;
    const QuerySources& q = sources;
    // The casts to int choose the Whole answer. -tubeRadius reports the first width of the tube,
    // or 0.1 when the width list is empty, since front() on an empty vector is undefined.
    return {
        {"-mode", [&] { return QueryAnswer::of(s.brushModeName()); }},
        {"-radius", [&] { return number(s.screen_radius); }},
        {"-strength", [&] { return number(s.brush.strength); }},
        {"-level", [&] { return QueryAnswer::of(static_cast<int>(s.brush.level)); }},
        {"-group", [&] { return QueryAnswer::of(s.brush.group); }},
        {"-propagate", [&] { return QueryAnswer::of(s.brush.propagate); }},
        {"-length", [&] { return number(s.place.length); }},
        {"-segments", [&] { return QueryAnswer::of(static_cast<int>(s.place.segments)); }},
        {"-tubeRadius", [&] { return number(s.place.tube.width.empty() ? 0.1f : s.place.tube.width.front()); }},
        {"-spacing", [&] { return number(s.place.spacing); }},
        {"-matchNeighbors", [&] { return QueryAnswer::of(s.place.match_neighbors); }},
        {"-soloNewGuides", [&] { return QueryAnswer::of(s.place.solo_new_guides); }},
        {"-placeTube", [&] { return QueryAnswer::of(placementTubeText(s.place)); }},
        {"-collide", [&] { return QueryAnswer::of(s.brush.collide); }},
        {"-maskByScalp", [&] { return QueryAnswer::of(s.mask_by_scalp); }},
        {"-stretch", [&] { return QueryAnswer::of(s.brush.stretch); }},
        {"-tubeChannel", [&] { return QueryAnswer::of(tubeChannelName(s.brush.tube_channel)); }},
        {"-pressure", [&] { return QueryAnswer::of(s.pressure); }},
        {"-partName", [&] { return QueryAnswer::of(s.part_name); }},
        {"-flowSink", [&] { return QueryAnswer::of(s.flow_sink); }},
        {"-selectedOnly", [&] { return QueryAnswer::of(s.selected_only); }},
        {"-eraseGuides", [&] { return QueryAnswer::of(s.erase_guides); }},
        {"-eraseParts", [&] { return QueryAnswer::of(s.erase_parts); }},
        {"-eraseFlow", [&] { return QueryAnswer::of(s.erase_flow); }},
        {"-targets", [&] { return QueryAnswer::of(s.targetsText()); }},
        {"-symmetry", [&] { return QueryAnswer::of(s.symmetryName()); }},
        {"-symmetryCenter", [&] { return number(s.brush.mirror_center); }},
        {"-attribute", [&] { return QueryAnswer::of(s.brush.attribute); }},
        {"-value", [&] { return number(s.brush.value); }},
        {"-paintKind", [&] { return QueryAnswer::of(s.paint_kind); }},
        {"-paintTexture", [&] { return QueryAnswer::of(s.paint_texture); }},
        {"-paintResolution", [&] { return QueryAnswer::of(static_cast<int>(s.paint_resolution)); }},
        {"-hardness", [&] { return number(s.brush.hardness); }},
        {"-falloffProfile", [&] { return QueryAnswer::of(s.falloffProfileText()); }},
        {"-strengthProfile", [&] { return QueryAnswer::of(s.strengthProfileText()); }},
        {"-smoothStrength", [&] { return number(s.smooth_strength); }},
        {"-paintColor", [&] { return QueryAnswer::of(colourText(s.paint_color)); }},
        {"-paintChannels", [&] { return QueryAnswer::of(channelMaskText(s.paint_channels)); }},
        {"-paintMode", [&] { return QueryAnswer::of(paintModeName(s.brush.paint_mode)); }},
        {"-alpha", [&] { return QueryAnswer::of(alphaName(s.alpha)); }},
        {"-alphaRotation", [&] { return QueryAnswer::of(s.alphaRotationName()); }},
        {"-alphaAngle", [&] { return number(s.alpha_angle); }},
        {"-alphaSpacing", [&] { return number(s.alpha_spacing); }},
        {"-alphaInvert", [&] { return QueryAnswer::of(s.alpha_invert); }},
        {"-dragSlider",
         [&] {
             // Calling an empty std::function throws, so each source is tested first. Here an
             // unset source and an empty slider name both answer "none"; the rows below fall back
             // to 0, "unknown", an empty text or "[]", which still parses as a JSON array.
             const std::string slider = q.dragSlider ? q.dragSlider() : std::string();
             return QueryAnswer::of(slider.empty() ? std::string("none") : slider);
         }},
        {"-heldUndoBytes", [&] { return QueryAnswer::of(q.heldUndoBytes ? q.heldUndoBytes() : 0.0); }},
        {"-previewUpload",
         [&] { return QueryAnswer::of(q.previewUpload ? q.previewUpload() : std::string("unknown")); }},
        {"-fileImage", [&] { return QueryAnswer::of(q.fileImage ? q.fileImage() : std::string("unknown")); }},
        {"-debugStrokeTimes", [&] { return QueryAnswer::of(q.stepTimes ? q.stepTimes() : std::string()); }},
        {"-debugStrokeDraws", [&] { return QueryAnswer::of(q.stepReports ? q.stepReports() : std::string("[]")); }},
    };
}

// With both -mode and -radius set, -mode is returned because its row comes first. The pointer
// refers into the caller's vector, so the rows must stay alive and unchanged while it is used.
const QueryRow* firstSetRow(const std::vector<QueryRow>& rows, const std::function<bool(const char*)>& isSet) {
    for (const QueryRow& row : rows)
        if (isSet(row.flag)) return &row;
    // The caller has to test for null before calling answer.
    return nullptr;
}

}  // namespace quorvane::maya
