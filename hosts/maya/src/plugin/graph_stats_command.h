#pragma once

// "quorvaneGraphStats <shape>": the window the Python interface and the
// profiling tools look into one groom shape through: the engine's statistics,
// the background bookkeeping, viewport timings, hair shading, the hair look
// and the raw geometry the viewport draws. It changes nothing, but the
// geometry answers first settle pending background work.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvane {
struct FlowField;
struct PartLines;
}  // namespace quorvane

namespace quorvane::maya {

class GroomShape;
struct GroomFrame;

class GraphStatsCmd : public MPxCommand {
public:
    ~GraphStatsCmd() override = default;
    static void* creator() { return new GraphStatsCmd; }
    static MSyntax newSyntax();
    MStatus doIt(const MArgList& args) override;
};

// The viewport's statistics JSON texts, which the viewport fills in; until it
// does each answers "{}".
struct ViewportStatsHooks {
    std::string (*viewportStats)();
    std::string (*hairLightingStats)();
    std::string (*hairGridStats)(GroomShape& shape);
};
ViewportStatsHooks& viewportStatsHooks();

// The shape's own counters that "-frameInfo" shows beside its frame.
struct FrameCounters {
    uint64_t evaluations = 0, backgroundEvaluations = 0;
    bool pending = false;
    double commitMs = 0.0;
    uint64_t commits = 0, chained = 0;
    std::string settledBy;
};
FrameCounters frameCounters(GroomShape& shape);

// The answers' texts. A coordinate or number that is not finite is written
// as null, so every answer parses as JSON.
std::string frameInfoJson(const GroomFrame* frame, const FrameCounters& counters);
std::string overlaysJson(const PartLines* parts, const FlowField* flow, const GroomFrame* frame);

}  // namespace quorvane::maya
