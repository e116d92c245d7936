// The JSON texts of the statistics command, written by hand in the fixed
// formats its readers expect.

#include "graph_stats_command.h"

#include "groom_shape.h"
#include "hair_draw.h"
#include "hair_grid.h"
#include "viewport_stats.h"

#include <quorvane/session/flow.h>
#include <quorvane/session/part_lines.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include <quorvane/platform/c_number.h>

namespace quorvane::maya {

namespace {

// %.9g of a finite number; JSON has no NaN or infinity, so those are null.
void appendNumber(std::string& out, double value, const char* format) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    quorvane::platform::snprintfC(buffer, sizeof buffer, format, value);
    out += buffer;
}

void appendPoints(std::string& out, const std::vector<Vec3f>& points) {
    for (size_t i = 0; i < points.size(); ++i) {
        if (i) out += ", ";
        out += '[';
        appendNumber(out, points[i].x, "%.9g");
        out += ", ";
        appendNumber(out, points[i].y, "%.9g");
        out += ", ";
        appendNumber(out, points[i].z, "%.9g");
        out += ']';
    }
}

void appendList(std::string& out, const char* name, const std::vector<Vec3f>* points) {
    out += "], \"";
    out += name;
    out += "\": [";
    if (points) appendPoints(out, *points);
}

}  // namespace

ViewportStatsHooks& viewportStatsHooks() {
    static ViewportStatsHooks hooks{viewportStatsJson, hairShadingReport, hairGridReport};
    return hooks;
}

FrameCounters frameCounters(GroomShape& shape) {
    FrameCounters counters;
    counters.evaluations = shape.live().evaluationCount;
    counters.backgroundEvaluations = shape.contextEvaluationCount();
    counters.pending = shape.backgroundCommitPending() && shape.currentStrokeHold() != 2;
    counters.commitMs = shape.lastCommitDuration();
    counters.commits = shape.commits();
    counters.chained = static_cast<uint64_t>(shape.chainedJobCount());
    counters.settledBy = shape.lastSettledBy();
    return counters;
}

std::string frameInfoJson(const GroomFrame* frame, const FrameCounters& counters) {
    const std::shared_ptr<const StrandSet> strands = frame ? frame->view.strands() : nullptr;
    std::string out = "{\"seconds\": ";
    appendNumber(out, frame ? frame->time : 0.0, "%.6f");
    char buffer[448];
    std::snprintf(buffer, sizeof buffer,
                  ", \"live\": %s, \"liveEvaluation\": %" PRIu64 ", \"version\": %" PRIu64 ", \"strands\": %" PRIu64
                  ", \"evaluations\": %" PRIu64 ", \"backgroundEvaluations\": %" PRIu64
                  ", \"pending\": %s, \"commitMs\": ",
                  frame && frame->evaluationNumber != 0 ? "true" : "false", frame ? frame->evaluationNumber : 0,
                  frame ? frame->evaluationStamp : 0, static_cast<uint64_t>(strands ? strands->strandCount() : 0),
                  counters.evaluations, counters.backgroundEvaluations, counters.pending ? "true" : "false");
    out += buffer;
    appendNumber(out, counters.commitMs, "%.3f");
    std::snprintf(buffer, sizeof buffer, ", \"commits\": %" PRIu64 ", \"chained\": %" PRIu64 ", \"settledBy\": \"",
                  counters.commits, counters.chained);
    out += buffer;
    out += counters.settledBy;
    out += "\"}";
    return out;
}

std::string overlaysJson(const PartLines* parts, const FlowField* flow, const GroomFrame* frame) {
    std::string out = "{\"parts\": [";
    if (parts) {
        for (size_t i = 0; i < parts->lines.size(); ++i) {
            if (i) out += ", ";
            out += '[';
            appendPoints(out, parts->lines[i]);
            out += ']';
        }
    }
    appendList(out, "pins", flow ? &flow->positions() : nullptr);
    appendList(out, "directions", flow ? &flow->directions() : nullptr);
    appendList(out, "sinks", flow ? &flow->sinkPositions() : nullptr);
    appendList(out, "clumpCenters", frame && frame->view.clumpCenters ? frame->view.clumpCenters.get() : nullptr);
    out += "]}";
    return out;
}

}  // namespace quorvane::maya
