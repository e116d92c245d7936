/*
 * Turns the JSON arguments of three tool calls into an evaluation, an exported file or a preview
 * image of an open groom. Each call first finds its groom by name, then checks arguments, runs the
 * scene and builds a ToolResult. The calls share the groom's current frame: an evaluation or
 * preview given a frame stores it there, and later calls that name no frame use it, the export
 * included. An export with its own frames leaves it alone. Refusals are thrown as ToolError.
 */
#include "mcp_run_tools.h"

#include "commands.h"
#include "mcp_groom_tools.h"
#include "mcp_tool_checks.h"
#include "open_grooms.h"
#include "preview_render.h"
#include "foundation/float_range.h"

#include <quorvane/graph/frame_time.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/platform/c_number.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>

namespace quorvane::cli {

using nlohmann::json;

namespace {

// A double, because it is compared with a frame count worked out in doubles. The refusal in
// exportTool spells out 1000 itself, so the two must change together.
constexpr double kMaxExportFrames = 1000.0;

const char* const kFramesMessage = "frames is a frame (\"12\") or a range (\"1-24\")";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One decimal number from text[*at]: sign, digits, fraction, exponent.
bool readDecimal(const std::string& text, size_t* at, double* value) {
    // Works on a copy of the position: *at moves only on success, though *value may already be
    // overwritten when the number proves not finite. The extent is scanned by hand, so "inf" and
    // "nan" are refused, and "0x10" reads as 0 and stops at the x.
    size_t i = *at;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "-"
    // fail.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // The exponent is taken only when a digit follows it. "12e" therefore reads as 12 and
        // leaves the e, which parseFrames refuses as left-over text.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    const std::string number = text.substr(start, i - start);
    *value = quorvane::platform::strtodC(number.c_str(), nullptr);
    // Text of the right shape can still be too large for a double, as "1e999" is.
    if (!std::isfinite(*value)) return false;
    *at = i;
    return true;
}

double densityArgument(const json& arguments) {
    const double density = numberArgument(arguments, "density", 1.0);
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(density >= 0.0 && density <= 1.0)) throw ToolError("density must be 0 to 1");
    return density;
}

}  // namespace

// "12" gives 12 and 12, "1-24" gives 1 and 24. Since each number takes its own sign first, "-5--2"
// gives -5 and -2, and "1e-3" is a single frame. Only leading spaces are skipped: "1 - 24" is
// refused. The order of the two frames is not checked here.
void parseFrames(const std::string& text, double* first, double* last) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (!readDecimal(text, &at, first)) throw ToolError(kFramesMessage);
    *last = *first;
    if (at < text.size() && text[at] == '-') {
        ++at;
        if (!readDecimal(text, &at, last)) throw ToolError(kFramesMessage);
    }
    if (at != text.size()) throw ToolError(kFramesMessage);
}

ToolResult evaluateTool(McpTools& tools, const json& arguments) {
    Groom& groom = tools.impl().groom(stringArgument(arguments, "groom", ""));
    // Must come before the summary, which learns the frame from the groom alone.
    if (arguments.contains("frame")) groom.frame = arguments["frame"].get<double>();
    const double density = densityArgument(arguments);
    json result = evaluationSummary(groom, static_cast<float>(density), stringArgument(arguments, "node", ""), true);
    result["groom"] = groom.name;
    result["frame"] = groom.frame;
    return ToolResult::fromJson(result);
}

ToolResult exportTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    ExportOptions options;
    // The writers make their temporaries and spools beside the target, in
    // the folder held for it.
    const OutputTarget target = impl.outputTarget(stringArgument(arguments, "path", ""));
    // The anchored path is for opening the file; the format test and the answer use target.path
    // instead.
    options.output = target.anchored();
    if (!arguments.contains("frames")) {
        options.firstFrame = options.lastFrame = groom.frame;
    } else if (arguments["frames"].is_number()) {
        options.firstFrame = options.lastFrame = arguments["frames"].get<double>();
    } else {
        parseFrames(arguments["frames"].get<std::string>(), &options.firstFrame, &options.lastFrame);
    }
    options.step = numberArgument(arguments, "step", 1.0);
    const double density = numberArgument(arguments, "density", 1.0);
    // Beyond float's range the density would become an infinity (by an undefined conversion).
    const std::optional<float> fitted = detail::floatInRange(density);
    // Only the fit into a float is tested here, unlike densityArgument's 0 to 1.
    if (!fitted) throw ToolError("density must be finite");
    options.density = *fitted;
    options.scales = stringArgument(arguments, "scales", "mesh");
    // Both ends count: 1 to 1000 by 1 gives 1000 and passes, 0 to 1000 gives 1001 and is refused.
    // A step of zero or less skips the division and goes on to exportFrames.
    if (options.step > 0.0 && (options.lastFrame - options.firstFrame) / options.step + 1.0 > kMaxExportFrames)
        throw ToolError("at most 1000 frames in one export");
    ExportSummary summary;
    try {
        summary = exportFrames(*groom.scene, options, nullptr);
    } catch (const std::invalid_argument& e) {
        // Only invalid arguments become a refusal; other exceptions, such as std::bad_alloc, pass
        // through unchanged.
        throw ToolError(e.what());
    }
    const std::string format = isVrsceneOutput(target.path) ? "vrscene"
                               : isUsdOutput(target.path)   ? "usd"
                                                            : "alembic";
    json result{{"groom", groom.name},
                {"path", impl.displayPath(target.path)},
                {"format", format},
                {"frames", summary.frames},
                {"strandsPerFrame", summary.frames ? summary.strands / summary.frames : 0},
                {"ms", static_cast<int64_t>(std::llround(summary.milliseconds))}};
    // What the frames went without (a bake not attached, a tile that could
    // not be read) is said with the file, as an evaluation's result says it.
    json notes = json::object();
    if (groom.scene->session)
        for (const auto& [name, note] : groom.scene->session->nodeNotes()) notes[name] = note;
    if (!notes.empty()) result["notes"] = notes;
    return ToolResult::fromJson(result);
}

ToolResult renderPreviewTool(McpTools& tools, const json& arguments) {
    McpTools::Impl& impl = tools.impl();
    Groom& groom = impl.groom(stringArgument(arguments, "groom", ""));
    if (arguments.contains("frame")) groom.frame = numberArgument(arguments, "frame", groom.frame);

    PreviewOptions options;
    if (arguments.contains("views")) {
        // The caller's list replaces the default views instead of adding to them.
        options.views.clear();
        for (const json& view : arguments["views"]) {
            if (!view.is_string()) throw ToolError("views are names: front, side, back, three_quarter, top");
            options.views.push_back(view.get<std::string>());
        }
    }
    // Judged as a double: a size beyond 32 bits must not wrap into range.
    const double size = numberArgument(arguments, "size", 512.0);
    // 4294967808 would wrap to 512; it becomes 0 instead, as does NaN, and renderPreview gets that
    // 0 to judge.
    options.size = size >= -2147483648.0 && size < 2147483648.0 ? static_cast<int32_t>(size) : 0;
    double maxStrands = numberArgument(arguments, "max_strands", 50000.0);
    // Clamped before the conversion to an unsigned integer, which is undefined for negative or
    // huge doubles: 50 becomes 100, 1e9 becomes 300000. NaN is caught first because the min and
    // max would turn it into 300000.
    maxStrands = std::isnan(maxStrands) ? 100.0 : std::max(100.0, std::min(300000.0, maxStrands));
    options.maxStrands = static_cast<uint64_t>(maxStrands);
    options.zUp = groom.scene->file.upAxis == "Z";
    const double density = densityArgument(arguments);

    GroomScene& scene = *groom.scene;
    ViewRequest request;
    request.density = static_cast<float>(density);
    request.viewNode = stringArgument(arguments, "node", "");
    request.time = frameToSeconds(groom.frame, scene.file.framesPerSecond);
    checkViewNode(groom, request.viewNode);
    const ViewResult& view = scene.view(request);
    rethrowOutOfMemory(*scene.session);
    checkViewedNode(request.viewNode, view);
    // The shared pointers keep the strands and scalp alive through the drawing, whatever becomes
    // of the view.
    const std::shared_ptr<const StrandSet> strands = view.strands();
    const std::shared_ptr<const ScalpMesh> scalp = view.scalp ? view.scalp : scene.session->scalp();
    const std::vector<std::string> errors = view.errors;

    PreviewImage image;
    try {
        image = renderPreview(scalp.get(), strands.get(), options);
    } catch (const std::invalid_argument& e) {
        throw ToolError(e.what());
    }
    json preview{{"groom", groom.name},
                 {"views", options.views},
                 {"width", image.width},
                 {"height", image.height},
                 {"columns", image.columns},
                 {"strands", image.strandCount},
                 {"strandsDrawn", image.drawnStrands}};
    if (image.stride > 1)
        preview["note"] = "drew 1 in " + std::to_string(image.stride) + " strands (max_strands " +
                          std::to_string(options.maxStrands) + "): the preview looks thinner than the groom";
    // Node errors do not stop the preview: the image is returned with them beside it.
    if (!errors.empty()) preview["errors"] = errors;
    if (arguments.contains("save_to")) {
        const OutputTarget target = impl.outputTarget(stringArgument(arguments, "save_to", ""));
        // Tested before the write, so a wrong extension leaves no image behind.
        if (!hasExtension(target.path, ".png")) throw ToolError("save_to must be a .png file");
        writeWholeFile(target.anchored(), std::string(image.png.begin(), image.png.end()));
        preview["saved"] = impl.displayPath(target.path);
    }
    ToolResult result;
    // The preview's facts travel as JSON text inside a JSON string. The replace handler swaps
    // invalid UTF-8, which would otherwise make dump throw, for a replacement character.
    result.contentJson =
        json::array({json{{"type", "image"}, {"data", base64Encode(image.png)}, {"mimeType", "image/png"}},
                     json{{"type", "text"}, {"text", preview.dump(-1, ' ', false, json::error_handler_t::replace)}}})
            .dump(-1, ' ', false, json::error_handler_t::replace);
    return result;
}

}  // namespace quorvane::cli
