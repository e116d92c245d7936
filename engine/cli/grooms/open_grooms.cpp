#include "open_grooms.h"

#include "mcp_graph_tools.h"
#include "mcp_tool_checks.h"
#include "mcp_tools.h"

#include "foundation/text/json_nesting.h"
#include "graph/documents/node_params.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/graph/frame_time.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/presets/preset_fit.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>
#include <quorvane/image/texture_cache.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace quorvane::cli {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string joinedNames(const std::map<std::string, Groom>& grooms) {
    std::string names;
    for (const auto& entry : grooms) {
        if (!names.empty()) names += ", ";
        names += entry.first;
    }
    return names;
}

}  // namespace

Groom::Groom() = default;
Groom::Groom(Groom&&) noexcept = default;
Groom& Groom::operator=(Groom&&) noexcept = default;
Groom::~Groom() = default;

bool isBlankGraph(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    if (first == text.size()) return true;
    std::size_t last = text.size() - 1;
    while (isBlank(text[last])) --last;
    if (text[first] != '{' || text[last] != '}') return false;
    for (std::size_t i = first + 1; i < last; ++i)
        if (!isBlank(text[i])) return false;
    return true;
}

std::string graphJsonOf(const Groom& groom) {
    const std::string& text = groom.scene->session->data().graphJson;
    return isBlankGraph(text) ? defaultGraphJson() : text;
}

std::string hierarchyJsonOf(const Groom& groom) { return groom.scene->session->data().hierarchyJson; }

const std::string& groomFolder(const Groom& groom) { return groom.scene->file.directory; }

std::optional<double> scalpSize(const Groom& groom) {
    const GroomSession& session = *groom.scene->session;
    const std::shared_ptr<const ScalpMesh>& scalp = session.data().scalp;
    if (!scalp) return std::nullopt;
    std::optional<double> size = pointBounds(scalp->points);
    if (size && session.groomScale() > 0.0) *size /= session.groomScale();
    return size;
}

nlohmann::json roundedVec3Json(const Vec3f& v) {
    const auto round4 = [](float c) { return std::round(static_cast<double>(c) * 10000.0) / 10000.0; };
    return nlohmann::json::array({round4(v.x), round4(v.y), round4(v.z)});
}

void rethrowOutOfMemory(const GroomSession& session) {
    const std::exception_ptr failure = session.lastFailure();
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Any other failure is the summary's to report.
    }
}

namespace {

// What the last failed tile of a UDIM set the evaluation read says (refused
// by the path guard, over the decode budget, unreadable): tiles load while
// the map is sampled, where a failure only samples as zeros.
std::string tileSetError(const std::string& resolved) { return cachedTileSetError(resolved); }

// The nodes whose stored files the path guard refuses, and those whose tile
// sets lost a tile, each said once in the errors: a node the output does not
// need is not evaluated, and would otherwise say nothing. A Compound's inner
// nodes are walked in every form their definition comes in, each named by
// the graph's node that holds them; a script's own text is code, not a path.
void addRefusedFiles(const Groom& groom, std::vector<std::string>& errors) {
    // A graph too deep for the reader evaluates nothing, and walking it would
    // recurse past the stack.
    const std::string graphText = graphJsonOf(groom);
    if (!detail::jsonNestsWithin(graphText)) return;
    const nlohmann::json graph = quorvane::platform::parseJsonC<nlohmann::json>(graphText, nullptr, false);
    if (!graph.is_object() || !graph.contains("nodes") || !graph["nodes"].is_array()) return;
    // Looked at as the evaluation reads them: through the groom's held folder.
    const PathResolver resolver = groomReadResolver(groom.scene->file);
    for (const nlohmann::json& node : graph["nodes"]) {
        if (!node.is_object() || !node.contains("params") || !node["params"].is_object()) continue;
        const std::string name = node.value("name", std::string());
        const nlohmann::json holder = nlohmann::json::array({node});
        forEachNodeParam(holder, [&](const std::string&, const nlohmann::json& value) {
            forEachFileText(value, [&](const std::string& text) {
                std::string why;
                try {
                    const ResolverScope scope(&resolver);
                    why = anchorsShown(tileSetError(resolvePath(text)));
                } catch (const std::exception& refused) {
                    why = anchorsShown(refused.what());
                }
                if (why.empty()) return;
                for (const std::string& error : errors)
                    if (error.find(why) != std::string::npos) return;
                errors.push_back("node '" + name + "': " + why);
            });
        });
    }
}

}  // namespace

void checkViewNode(const Groom& groom, const std::string& node) {
    if (!node.empty()) findGraphNode(quorvane::platform::parseJsonC<nlohmann::json>(graphJsonOf(groom)), node);
}

void checkViewedNode(const std::string& node, const ViewResult& view) {
    if (!node.empty() && view.viewedNode.empty())
        throw ToolError("node '" + node + "' makes no strands: name one that does (get_graph lists them)");
}

nlohmann::json evaluationSummary(Groom& groom, float density, const std::string& node, bool nodeTimings) {
    checkViewNode(groom, node);
    GroomScene& scene = *groom.scene;
    ViewRequest request;
    request.time = frameToSeconds(groom.frame, scene.file.framesPerSecond);
    request.density = density;
    request.viewNode = node;
    const auto start = std::chrono::steady_clock::now();
    const ViewResult& view = scene.view(request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    rethrowOutOfMemory(*scene.session);
    checkViewedNode(node, view);

    nlohmann::json summary = nlohmann::json::object();
    const std::shared_ptr<const StrandSet> strands = view.strands();
    summary["strands"] = strands ? strands->strandCount() : 0;
    summary["points"] = strands ? strands->pointCount() : 0;
    summary["guides"] = view.hierarchy ? view.hierarchy->guides.size() : 0;
    if (density < 1.0f) summary["density"] = static_cast<double>(density);
    if (!view.viewedNode.empty()) summary["node"] = view.viewedNode;
    if (view.hasBounds)
        summary["bounds"] = {{"max", roundedVec3Json(view.boundsHigh)}, {"min", roundedVec3Json(view.boundsLow)}};
    std::vector<std::string> errors = view.errors;
    addRefusedFiles(groom, errors);
    summary["errors"] = errors;
    const GroomSession& session = *scene.session;
    nlohmann::json notes = nlohmann::json::object();
    for (const auto& [name, note] : session.nodeNotes()) notes[name] = note;
    if (!notes.empty()) summary["notes"] = notes;
    summary["ms"] = static_cast<int64_t>(ms + 0.5);
    if (nodeTimings) {
        std::vector<std::pair<std::string, double>> times = session.nodeTimes();
        std::sort(times.begin(), times.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (times.size() > 12) times.resize(12);
        nlohmann::json nodeMs = nlohmann::json::object();
        for (const auto& [name, t] : times) nodeMs[name] = std::round(t * 10.0) / 10.0;
        summary["nodeMs"] = nodeMs;
    }
    return summary;
}

namespace {

// A groom a call reaches is its own until the call answers: parked between
// calls, its node results may go at any time (McpTools::call).
Groom& workedOn(Groom& groom) {
    if (groom.scene && groom.scene->session) groom.scene->session->keptResults().unpark();
    return groom;
}

}  // namespace

Groom& McpTools::Impl::groom(const std::string& name) {
    if (!name.empty()) {
        const auto found = grooms.find(name);
        if (found != grooms.end()) return workedOn(found->second);
        throw ToolError("no groom named '" + name + "'" +
                        (grooms.empty() ? std::string(" (none is open)") : " (open: " + joinedNames(grooms) + ")"));
    }
    if (grooms.size() == 1) return workedOn(grooms.begin()->second);
    if (grooms.empty()) throw ToolError("no groom is open: make one with new_groom or open one with open_groom");
    throw ToolError("several grooms are open (" + joinedNames(grooms) + "): say which with \"groom\"");
}

Groom& McpTools::Impl::putGroom(const std::string& name, std::unique_ptr<GroomScene> scene) {
    Groom& entry = grooms[name];
    Groom fresh;
    fresh.name = name;
    fresh.scene = std::move(scene);
    double first = 0.0;
    if (fresh.scene && fresh.scene->timeRange(&first, nullptr))
        fresh.frame = secondsToFrame(first, fresh.scene->file.framesPerSecond);
    entry = std::move(fresh);
    return entry;
}

namespace {

// The text, shared with the newest step when that step holds the same one.
SharedText sharedWithNewest(const std::string& text, const std::vector<UndoStep>& steps) {
    if (!steps.empty()) {
        const SharedText& held = steps.back().graphJson;
        if (held && *held == text) return held;
    }
    return std::make_shared<const std::string>(text);
}

}  // namespace

void McpTools::Impl::edit(Groom& groom, const std::string& label,
                          const std::function<void(std::string&, std::string&)>& change) {
    // The "before" texts are the step's own before the change runs, so
    // nothing the change does to the session can alter them.
    const SharedText graphBefore = sharedWithNewest(graphJsonOf(groom), groom.undo);
    std::string hierarchyBefore = groom.scene->session->data().hierarchyJson;
    std::string graph = *graphBefore;
    std::string hierarchy = hierarchyBefore;
    change(graph, hierarchy);
    const bool graphChanged = graph != *graphBefore;
    const bool hierarchyChanged = hierarchy != hierarchyBefore;
    if (!graphChanged && !hierarchyChanged) return;
    GroomSession& session = *groom.scene->session;
    if (graphChanged) session.setGraphJson(graph);
    if (hierarchyChanged) session.setHierarchyJson(hierarchy);

    UndoStep step{label, graphBefore, {}, nullptr, nullptr};
    if (hierarchyChanged) step.hierarchy = diffTexts(hierarchyBefore, hierarchy);
    step.hierarchy.beforeSize = hierarchyBefore.size();
    step.hierarchy.afterSize = hierarchy.size();
    if (step.hierarchy.bytes() > sizeof(TextPatch) + hierarchyBefore.size()) {
        step.hierarchyBefore = std::make_shared<const std::string>(hierarchyBefore);
        step.hierarchy.hunks.clear();
    }
    // A step that does not start where the one before it ended keeps that
    // step's end whole: its patch cannot be walked back from this one's.
    const bool follows = groom.hierarchyTip && *groom.hierarchyTip == hierarchyBefore;
    if (!groom.undo.empty() && !follows) groom.undo.back().hierarchyAfter = groom.hierarchyTip;
    if (hierarchyChanged || !follows)
        groom.hierarchyTip =
            std::make_shared<const std::string>(hierarchyChanged ? std::move(hierarchy) : std::move(hierarchyBefore));
    groom.undo.push_back(std::move(step));
    if (groom.undo.size() > kMaxUndoSteps) groom.undo.erase(groom.undo.begin());
    ++groom.editsMade;
}

std::vector<std::string> McpTools::Impl::undo(Groom& groom, int64_t count) {
    std::vector<std::string> labels;
    GroomSession& session = *groom.scene->session;
    for (int64_t i = 0; i < count && !groom.undo.empty(); ++i) {
        UndoStep& step = groom.undo.back();
        const SharedText& after = step.hierarchyAfter ? step.hierarchyAfter : groom.hierarchyTip;
        SharedText before = step.hierarchyBefore;
        if (!before && step.hierarchy.hunks.empty() && after && after->size() == step.hierarchy.beforeSize)
            before = after;
        if (!before)
            before = std::make_shared<const std::string>(patchBackward(after ? *after : std::string(), step.hierarchy));
        session.setGraphJson(*step.graphJson);
        session.setHierarchyJson(*before);
        labels.push_back(std::move(step.label));
        groom.hierarchyTip = std::move(before);
        groom.undo.pop_back();
        ++groom.stepsUndone;
    }
    return labels;
}

}  // namespace quorvane::cli
