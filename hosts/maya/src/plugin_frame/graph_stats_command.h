#pragma once

// "quorvaneGraphStats <shape>": the window the Python interface and the
// profiling tools look into one groom shape through: the engine's statistics,
// the background bookkeeping, viewport timings, hair shading, the hair look
// and the raw geometry the viewport draws. It changes nothing, but the
// geometry answers first settle pending background work.

#include <maya/MPxCommand.h>
#include <maya/MSyntax.h>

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

// The answers' texts. A coordinate or number that is not finite is written
// as null, so every answer parses as JSON.
std::string frameInfoJson(GroomShape& shape);
std::string overlaysJson(const PartLines* parts, const FlowField* flow, const GroomFrame* frame);

}  // namespace quorvane::maya
