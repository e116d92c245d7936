#pragma once

// The grooms the MCP server keeps open between tool calls, with their undo
// steps, and the summary tools give after evaluating one.

#include <quorvane/foundation/vec.h>

#include "tools/host/text_patch.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
class GroomScene;
class GroomSession;
struct ViewResult;
}  // namespace quorvane

namespace quorvane::cli {

// A text held by undo steps; steps whose text is the same share one copy.
using SharedText = std::shared_ptr<const std::string>;

// A change's label and what it replaced: the graph text whole (steps share
// equal ones), and of the hierarchy, which may run to gigabytes, only the
// runs it changed. The newest hierarchy text (the groom's tip) gives every
// older one back, patch by patch.
struct UndoStep {
    std::string label;
    SharedText graphJson;
    TextPatch hierarchy;
    // The hierarchy text before the step, kept whole instead of the patch
    // when that is smaller (a step that writes the whole text anew).
    SharedText hierarchyBefore;
    // The hierarchy text after the step, kept only where the next step did
    // not start from it (something set the session's text in between).
    SharedText hierarchyAfter;
};

constexpr std::size_t kMaxUndoSteps = 64;

// One open groom; moving it moves its scene.
struct Groom {
    Groom();
    Groom(Groom&&) noexcept;
    Groom& operator=(Groom&&) noexcept;
    ~Groom();

    std::string name;
    std::unique_ptr<GroomScene> scene;
    std::vector<UndoStep> undo;  // oldest first
    SharedText hierarchyTip;     // the hierarchy text after the newest step
    std::string path;            // the file it was opened from or last saved to
    std::string mesh;            // the scalp it was made on
    double frame = 1.0;
    // Edits made and steps undone since it was opened: a call the root's
    // move fell in tells by them what it changed in memory, which stands.
    std::uint64_t editsMade = 0;
    std::uint64_t stepsUndone = 0;
};

// Empty, white space only, or an empty object.
bool isBlankGraph(const std::string& text);
// The session's graph text, the default graph when that is blank.
std::string graphJsonOf(const Groom& groom);
// The session's hierarchy text as stored.
std::string hierarchyJsonOf(const Groom& groom);
// The folder the groom's relative stored paths count from: its file's, or
// the root for a groom not saved yet.
const std::string& groomFolder(const Groom& groom);
// The largest side of the scalp's box, in the groom's own scale; none
// without a scalp or for a flat one.
std::optional<double> scalpSize(const Groom& groom);

// Evaluates the groom at its frame and reports counts, bounds, errors,
// notes and the time taken (with the slowest nodes' times when asked).
nlohmann::json evaluationSummary(Groom& groom, float density, const std::string& node, bool nodeTimings);

// A node a tool is asked to show: it must be in the groom's graph (checked
// before evaluating) and the view must have shown it, which it does only for
// a node that makes strands (checked after). ToolError otherwise.
void checkViewNode(const Groom& groom, const std::string& node);
void checkViewedNode(const std::string& node, const ViewResult& view);

// A view whose evaluation ran out of memory fails the tool with the call's
// out-of-memory answer rather than a summary error "std::bad_alloc".
void rethrowOutOfMemory(const GroomSession& session);

// The three components to 4 decimals, halves away from zero.
nlohmann::json roundedVec3Json(const Vec3f& v);

}  // namespace quorvane::cli
