/*
 * Implements the interactive guide selection tool and the context command that creates, edits and
 * queries it. A press starts the lasso and fixes the mode, drags add points and draw the line, and
 * the release hands both to selectGuidesInView together with the context's request. The command
 * writes that same request through its flags, so an edit takes effect at the next pick. Its
 * -debugLasso flag runs a pick from text, without mouse events and without touching the gesture in
 * progress.
 */
#include "guide_select_context.h"

#include "command_frame.h"

#include <quorvane/platform/c_number.h>

#include <maya/M3dView.h>
#include <maya/MColor.h>
#include <maya/MEvent.h>
#include <maya/MPoint.h>
#include <maya/MSyntax.h>

#include <quorvane/tools/brush_tool_settings.h>

#include <cstdlib>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace quorvane::maya {

namespace {

const char* const kCommand = "quorvaneSelectCtx";

// The case with both keys has to be tested first; otherwise Ctrl+Shift would be taken for Shift
// alone and toggle instead of add.
std::string modeOf(const MEvent& event) {
    const bool shift = event.isModifierShift(), ctrl = event.isModifierControl();
    if (shift && ctrl) return "add";
    if (shift) return "toggle";
    if (ctrl) return "deselect";
    return "replace";
}

ScreenPoint positionOf(const MEvent& event) {
    short x = 0, y = 0;
    event.getPosition(x, y);
    return {static_cast<float>(x), static_cast<float>(y)};
}

// Pairs of numbers separated by spaces; a trailing odd number is dropped.
std::vector<ScreenPoint> lassoFromText(const std::string& text) {
    std::istringstream words(text);
    // Keeps the splitting at white space independent of the global locale, which a host
    // application may change.
    words.imbue(std::locale::classic());
    std::vector<float> numbers;
    for (std::string word; words >> word;) {
        char* end = nullptr;
        const float value = quorvane::platform::strtofC(word.c_str(), &end);
        // The whole word has to be a number: "12px" stops at the p and is refused, as is a word
        // where no digit was read.
        if (end == word.c_str() || *end != '\0')
            throw std::invalid_argument("-debugLasso takes numbers, not '" + word + "'");
        numbers.push_back(value);
    }
    std::vector<ScreenPoint> lasso;
    // Stopping at i + 1 keeps the pair inside the list: nine numbers give four points and the
    // ninth is left out.
    for (size_t i = 0; i + 1 < numbers.size(); i += 2) lasso.emplace_back(numbers[i], numbers[i + 1]);
    return lasso;
}

}  // namespace

GuideSelectContext::GuideSelectContext() { setTitleString("Quorvane Select Guides"); }

void GuideSelectContext::toolOnSetup(MEvent&) {
    setHelpString(
        "Lasso or click guides of the selected groom: the rest freeze, so brushes work on the selection (nothing "
        "picked: all unfrozen). Shift: toggle, Ctrl: deselect, Ctrl+Shift: add.");
}

MStatus GuideSelectContext::doPress(MEvent& event, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return runGuarded("GuideSelectContext::doPress", [&] {
        // Assigning, not appending, drops points left over from a gesture that never reached its
        // release.
        lasso = {positionOf(event)};
        // The modifiers count at the press. Letting go of Shift during the drag does not change
        // the mode.
        mode = modeOf(event);
        return MStatus(MStatus::kSuccess);
    });
}

MStatus GuideSelectContext::doDrag(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) {
    return runGuarded("GuideSelectContext::doDrag", [&] {
        lasso.push_back(positionOf(event));
        // The whole path is drawn again on each drag, not just the newest segment.
        draw.beginDrawable(MHWRender::MUIDrawManager::kAutomatic, 0);
        draw.setColor(MColor(1.0f, 0.85f, 0.2f, 1.0f));
        draw.setLineWidth(1.5f);
        // Open while drawn; the pick closes the polygon itself.
        for (size_t i = 1; i < lasso.size(); ++i)
            draw.line2d(MPoint(lasso[i - 1].first, lasso[i - 1].second, 0.0, 1.0),
                        MPoint(lasso[i].first, lasso[i].second, 0.0, 1.0));
        draw.endDrawable();
        return MStatus(MStatus::kSuccess);
    });
}

MStatus GuideSelectContext::doRelease(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) {
    return runGuarded("GuideSelectContext::doRelease", [&] {
        // The release position is not added, so a press and release without a drag leaves a single
        // point, which is a click.
        selectGuidesInView(request, lasso, mode);
        lasso.clear();
        M3dView::active3dView().refresh(true, true);
        return MStatus(MStatus::kSuccess);
    });
}

void GuideSelectContext::getClassName(MString& name) const { name = "quorvaneSelect"; }

MPxContext* GuideSelectContextCmd::makeObj() {
    // The pointer is kept so that doEditFlags and doQueryFlags can reach this context; both fail
    // while it is null.
    context = new GuideSelectContext;
    return context;
}

MStatus GuideSelectContextCmd::appendSyntax() {
    MSyntax s = syntax();
    for (const auto& [shortName, longName, type] :
         {std::tuple{"-l", "-level", MSyntax::kLong}, std::tuple{"-g", "-group", MSyntax::kString},
          std::tuple{"-ro", "-rootsOnly", MSyntax::kBoolean}, std::tuple{"-dbl", "-debugLasso", MSyntax::kString},
          std::tuple{"-dbm", "-debugMode", MSyntax::kString}, std::tuple{"-sos", "-soloSelection", MSyntax::kBoolean},
          std::tuple{"-sym", "-symmetry", MSyntax::kString}}) {
        const MStatus status = s.addFlag(shortName, longName, type);
        if (!status) return status;
    }
    return MStatus::kSuccess;
}

MStatus GuideSelectContextCmd::doEditFlags() {
    return runGuarded("GuideSelectContextCmd::doEditFlags", [&] {
        if (!context) return MStatus(MStatus::kFailure);
        const MArgParser& args = *parser();
        GuidePickRequest& request = context->request;
        int level = 0;
        bool on = false;
        MString text;
        // The value is stored only if its argument could be read, so a flag that is absent or
        // unreadable leaves the setting as it was.
        if (args.isFlagSet("-level") && args.getFlagArgument("-level", 0, level)) request.level = level;
        if (args.isFlagSet("-group") && args.getFlagArgument("-group", 0, text)) request.group = text.asChar();
        if (args.isFlagSet("-rootsOnly") && args.getFlagArgument("-rootsOnly", 0, on)) request.rootsOnly = on;
        if (args.isFlagSet("-soloSelection") && args.getFlagArgument("-soloSelection", 0, on))
            request.soloSelection = on;
        if (args.isFlagSet("-symmetry") && args.getFlagArgument("-symmetry", 0, text)) {
            // Parsing into a scratch record refuses an unknown text before the request changes.
            // What is stored is the parser's own name for it, so "off" is kept as "none". Flags
            // handled above stay applied after a refusal.
            BrushToolSettings symmetry;
            try {
                symmetry.parseSymmetry(text.asChar());
            } catch (const std::invalid_argument& e) {
                return reportCommandError(kCommand, e.what());
            }
            request.symmetry = symmetry.symmetryName();
        }
        // Comes last so that the pick uses the settings given in the same command. The lasso and
        // mode are locals, which leaves the tool's own gesture alone.
        if (args.isFlagSet("-debugLasso") && args.getFlagArgument("-debugLasso", 0, text)) {
            const std::vector<ScreenPoint> lasso = lassoFromText(text.asChar());
            MString mode("replace");
            if (args.isFlagSet("-debugMode")) args.getFlagArgument("-debugMode", 0, mode);
            setResult(selectGuidesInView(request, lasso, mode.asChar()));
        }
        return MStatus(MStatus::kSuccess);
    });
}

MStatus GuideSelectContextCmd::doQueryFlags() {
    return runGuarded("GuideSelectContextCmd::doQueryFlags", [&] {
        if (!context) return MStatus(MStatus::kFailure);
        const MArgParser& args = *parser();
        const GuidePickRequest& request = context->request;
        // One flag is answered per query: with several set, the first in this order wins.
        // -debugLasso has no answer, so the result stays unset.
        if (args.isFlagSet("-level"))
            setResult(static_cast<int>(request.level));
        else if (args.isFlagSet("-group"))
            setResult(MString(request.group.c_str()));
        else if (args.isFlagSet("-rootsOnly"))
            setResult(request.rootsOnly);
        else if (args.isFlagSet("-soloSelection"))
            setResult(request.soloSelection);
        else if (args.isFlagSet("-symmetry"))
            setResult(MString(request.symmetry.c_str()));
        return MStatus(MStatus::kSuccess);
    });
}

}  // namespace quorvane::maya
