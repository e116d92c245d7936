/*
 * Registers the flags of the brush context command, applies edits to the context's settings and
 * answers queries about them. makeObj stores the context that the edit, query and debug paths all
 * work on, so both flag handlers refuse until it has run. An edit applies the shared settings
 * flags first, then this command's own flags, then the debug flags, so one command can choose a
 * mode and run a stroke with it. A debug stroke drives the context's BrushTool through its host
 * and can fill the step times and reports that later queries return. A query answers one flag, the
 * first set one in the order of the query rows.
 */
#include "brush_context_cmd.h"

#include "brush_context.h"
#include "count_result.h"
#include "brush_query_rows.h"
#include "brush_settings_flags.h"
#include "brush_stroke_cmd.h"
#include "command_frame.h"
#include "context_stroke_host.h"
#include "gpu_kernels_wait.h"
#include "groom_shape.h"
#include "pressure_filter.h"
#include "step_report.h"
#include "texture_modes.h"
#include "view_tools.h"
#include "viewport_stats.h"

#include <maya/M3dView.h>
#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <quorvane/graph/operator.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

namespace quorvane::maya {

namespace {

const MString kCommand(BrushContextCmd::kName);

MStatus refuse(const std::string& message) { return reportCommandError(kCommand, message.c_str()); }

void refreshActiveView() { M3dView::active3dView().refresh(false, true); }

// What a step report reads of the shape and the viewport.
StepFacts stepFacts(GroomShape* shape) {
    // Without a shape only the viewport part is filled; the other facts keep their defaults.
    StepFacts facts;
    facts.draw = viewportStatsJson();
    if (!shape) return facts;
    facts.computeMs = shape->live().lastComputeMs;
    const std::shared_ptr<const StrandChanges> changes = shape->frameChanges();
    // -1 stands for no count: either there is no change record or the record says that all strands
    // changed. A count of 0 means a record that lists no strand.
    facts.changedStrands = changes && !changes->all ? static_cast<long long>(changes->strands.size()) : -1;
    // Asking a pending shape for its statistics would settle it and so
    // change what is being timed.
    const bool resultPending = shape->backgroundCommitPending();
    // An empty JSON object keeps the report's stats readable as an object while the result is
    // pending.
    facts.stats = resultPending ? "{}" : shape->graphStats();
    // A stroke hold of 2 is reported as not pending even though a background commit is still under
    // way.
    facts.pending = resultPending && shape->currentStrokeHold() != 2;
    return facts;
}

// Each kind goes to the setResult overload of its own type, so a script receives a string, a
// number or a switch and not text for everything.
void setAnswer(MPxContextCommand& command, const QueryAnswer& answer) {
    switch (answer.kind) {
        case QueryAnswer::Text:
            command.setResult(MString(answer.text.c_str()));
            break;
        case QueryAnswer::Number:
            command.setResult(answer.number);
            break;
        case QueryAnswer::Whole:
            command.setResult(answer.whole);
            break;
        case QueryAnswer::Switch:
            command.setResult(answer.on);
            break;
    }
}

// True only when the flag is set and its first argument reads as a Value. An absent flag leaves
// value alone, so the caller's variables can be shared between flags.
template <class Value>
bool given(const MArgParser& args, const char* flag, Value& value) {
    return args.isFlagSet(flag) && args.getFlagArgument(flag, 0, value);
}

short pixelShort(float value) { return static_cast<short>(std::clamp(value, -32768.0f, 32767.0f)); }

}  // namespace

MPxContext* BrushContextCmd::makeObj() {
    // The pointer is kept beside the returned one because the later edit and query calls reach the
    // context through it.
    context = new BrushContext;
    return context;
}

MStatus BrushContextCmd::appendSyntax() {
    MSyntax s = syntax();
    MStatus status = addBrushSettingsFlags(s);  // -radius among them
    if (!status) return status;
    // The debug flags that take pixels are single strings, so a whole list of words and
    // coordinates travels as one quoted argument. The kNoArg flags are values that queryFlags
    // reports.
    for (const auto& [shortName, longName, type] : {
             std::tuple{"-dbs", "-debugStroke", MSyntax::kString},
             std::tuple{"-prs", "-pressure", MSyntax::kBoolean},
             std::tuple{"-erg", "-eraseGuides", MSyntax::kBoolean},
             std::tuple{"-erp", "-eraseParts", MSyntax::kBoolean},
             std::tuple{"-erf", "-eraseFlow", MSyntax::kBoolean},
             std::tuple{"-ds", "-dragSlider", MSyntax::kString},
             std::tuple{"-dbp", "-debugPick", MSyntax::kString},
             std::tuple{"-dbh", "-debugHover", MSyntax::kString},
             std::tuple{"-hb", "-heldUndoBytes", MSyntax::kNoArg},
             std::tuple{"-pup", "-previewUpload", MSyntax::kNoArg},
             std::tuple{"-fim", "-fileImage", MSyntax::kNoArg},
             std::tuple{"-dst", "-debugStrokeTimes", MSyntax::kNoArg},
             std::tuple{"-dsd", "-debugStrokeDraws", MSyntax::kNoArg},
         }) {
        status = s.addFlag(shortName, longName, type);
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

MStatus BrushContextCmd::doEditFlags() {
    return runGuarded("BrushContextCmd::doEditFlags", [&] { return editFlags(); });
}

MStatus BrushContextCmd::doQueryFlags() {
    return runGuarded("BrushContextCmd::doQueryFlags", [&] { return queryFlags(); });
}

MStatus BrushContextCmd::editFlags() {
    if (!context) return refuse("the brush context is not made yet");
    const MArgParser& args = *parser();
    BrushToolSettings& s = context->settings();
    // Settings are stored as they are read and a refusal rolls nothing back: with "-strength 0.3
    // -dragSlider wide" the command fails but the strength stays 0.3.
    MStatus status = applyBrushSettingsFlags(args, s, kCommand);
    if (!status) return status;

    double number = 0.0;
    bool on = false;
    MString text;
    // A radius that is not finite would reach every dab.
    if (given(args, "-radius", number)) {
        // Both widths are tested because a finite double can overflow a float: 1e39 passes the
        // first test and fails the second.
        if (!std::isfinite(number) || !std::isfinite(static_cast<float>(number)))
            return refuse("-radius is a finite number");
        // The screen radius is at least one pixel, so 0.5, 0 and negative numbers are all stored
        // as 1.
        s.screen_radius = std::max(static_cast<float>(number), 1.0f);
    }
    if (given(args, "-pressure", on)) s.pressure = on;
    if (given(args, "-eraseGuides", on)) s.erase_guides = on;
    if (given(args, "-eraseParts", on)) s.erase_parts = on;
    if (given(args, "-eraseFlow", on)) s.erase_flow = on;
    if (given(args, "-dragSlider", text)) {
        const std::string slider = text.asChar();
        // An empty string is accepted like "none", and both are stored as an empty dragSlider.
        if (slider != "radius" && slider != "strength" && slider != "none" && !slider.empty())
            return refuse("-dragSlider takes radius, strength or none");
        context->dragSlider = slider == "none" ? std::string() : slider;
    }
    MToolsInfo::setDirtyFlag(*context);
    context->refreshDisplayAids();

    BrushTool& tool = context->brushTool();
    ContextStrokeHost& host = *context->host;
    // The debug flags come after the settings are stored and the display aids refreshed, so they
    // see the values given in the same command.
    if (given(args, "-debugPick", text)) {
        const auto pixel = parsePixel(text.asChar());
        if (!pixel) return refuse("-debugPick takes \"x y\"");
        const int level = tool.pickLevel(host, toolView(M3dView::active3dView()), pixel->first, pixel->second);
        // -2 means that no guide was picked. Any other level may have changed the group in the
        // settings, so the tool is marked dirty and the solo message is queued for idle time.
        if (level != -2) {
            MToolsInfo::setDirtyFlag(*context);
            MGlobal::executeCommandOnIdle(MString(soloGroupMessageCommand(s.brush.group).c_str()));
        }
        setResult(level);
    }
    if (given(args, "-debugHover", text)) {
        const auto pixel = parsePixel(text.asChar());
        if (!pixel) return refuse("-debugHover takes \"x y\"");
        const auto outlines = tool.affectedLines(host, toolView(M3dView::active3dView()), pixel->first, pixel->second);
        setCountResult(outlines.size());
    }
    if (given(args, "-debugStroke", text)) {
        // The words are parsed in full before anything runs, so a bad word refuses the command
        // without starting a stroke. Whether shift selects depends on the current settings and is
        // passed in.
        DebugStrokeWords words;
        try {
            words = parseDebugStroke(text.asChar(), s.shiftSelects());
        } catch (const std::invalid_argument& e) {
            return refuse(e.what());
        }
        setResult(words.selection ? debugSelection(words.pairs) : debugStroke(words));
    }
    return MStatus::kSuccess;
}

int BrushContextCmd::debugSelection(const PixelPairs& pairs) {
    BrushContext& c = *context;
    ContextStrokeHost& host = *c.host;
    // Leaving here keeps the context's selection fields as they were.
    if (pairs.empty() || !host.hasGroom()) return 0;
    // The event handlers' selecting flag stays off: a pointer event that
    // comes after a failed debug selection starts afresh.
    c.selectMoved = false;
    // The first pair plays the press and the later ones the drag, so a single pair takes no paint
    // step and goes straight to the finish.
    c.selectX = pixelShort(pairs[0].first);
    c.selectY = pixelShort(pairs[0].second);
    // The selection is recorded before the first paint step can change it.
    c.selectionBefore = host.selection();
    c.selectionAdded.clear();
    for (size_t i = 1; i < pairs.size(); ++i) c.selectionPaintStep(pairs[i].first, pairs[i].second);
    c.finishSelectionPaint();
    return static_cast<int>(host.selection().size());
}

int BrushContextCmd::debugStroke(const DebugStrokeWords& words) {
    BrushContext& c = *context;
    BrushTool& tool = c.brushTool();
    ContextStrokeHost& host = *c.host;
    const ToolView view = toolView(M3dView::active3dView());
    BrushToolSettings& s = tool.settings;

    // Shift smooths for this stroke: a Shape brush smooths its sections,
    // any other brush becomes Smooth; the mode comes back at the end.
    const BrushMode mode = s.brush.mode;
    if (words.shift) {
        if (mode == BrushMode::ShapeTube)
            s.brush.smooth_sections = true;
        else
            s.brush.mode = BrushMode::Smooth;
    }
    // The destructor restores the mode on every way out: the early returns, the normal end and a
    // rethrown exception. It is declared after the shift change, and nothing between the two
    // returns.
    struct PutBack {
        BrushToolSettings& s;
        BrushMode mode;
        bool shift;
        ~PutBack() {
            if (!shift) return;
            s.brush.mode = mode;
            s.brush.smooth_sections = false;
        }
    } putBack{s, mode, words.shift};

    // The recorder writes into the context's own lists. It begins before the empty check and
    // before the stroke starts, so an undrawn or empty stroke does not leave the reports of an
    // earlier one to be queried.
    StepRecorder recorder(c.debugStrokeTimes, c.debugStrokeDraws);
    recorder.begin();
    const bool sync = debugStrokeSyncWanted();
    const auto report = [&] {
        recorder.record(
            sync, [] { syncGpu(); }, [&] { return stepFacts(c.groomShape()); });
    };
    const PixelPairs& pairs = words.pairs;
    if (pairs.empty()) return 0;
    // A start that is turned down, as on a locked groom or over empty space, answers 0 and needs
    // no cancel.
    if (!tool.startStroke(host, view, pairs[0].first, pairs[0].second, currentPressure(), words.ctrl)) return 0;
    bool changed = false;
    try {
        // A drawn stroke reports after its start, after each further pair and once after its end,
        // so 5 pairs give 1 + 4 + 1 = 6 reports.
        if (words.draw) {
            refreshActiveView();
            report();
        }
        for (size_t i = 1; i < pairs.size(); ++i) {
            tool.continueStroke(host, view, pairs[i].first, pairs[i].second, currentPressure());
            if (words.draw) {
                refreshActiveView();
                report();
            }
        }
        // The answer is read while the stroke is still open, before finishStroke ends it.
        changed = tool.changed();
        c.strokeEndMark();
        tool.finishStroke(host, view);
    } catch (...) {
        // The stroke ends without an edit, as an event that throws ends it.
        tool.cancelStroke(&host);
        throw;
    }
    if (!tool.stroking()) c.resetStrokePreview();
    if (c.groomShape()) refreshActiveView();
    if (words.draw) report();
    return changed ? 1 : 0;
}

MStatus BrushContextCmd::queryFlags() {
    if (!context) return refuse("the brush context is not made yet");
    const MArgParser& args = *parser();
    BrushContext& c = *context;
    // The lambdas hold references to the context, and the rows made from them are used only within
    // this call.
    QuerySources sources;
    sources.dragSlider = [&] { return c.dragSlider; };
    sources.heldUndoBytes = [] { return static_cast<double>(brushStrokeHeldBytes()); };
    sources.previewUpload = lastTextureUploadKind;
    sources.fileImage = lastMapImageSource;
    sources.stepTimes = [&] { return stepTimesText(c.debugStrokeTimes); };
    sources.stepReports = [&] { return stepReportsArray(c.debugStrokeDraws); };
    const std::vector<QueryRow> rows = brushQueryRows(c.settings(), sources);
    // The order of the rows decides, not the order on the command line. With no matching flag the
    // query succeeds and sets no result.
    if (const QueryRow* row = firstSetRow(rows, [&](const char* flag) { return args.isFlagSet(flag); }))
        setAnswer(*this, row->answer());
    return MStatus::kSuccess;
}

}  // namespace quorvane::maya
