#pragma once

// The GPU look preview of one groom shape on screen: the stroke plan it keeps
// across the shape's computes, the runs of that plan (or of a live drag's
// values) into the viewport's line buffers, and the reasons and figures its
// reports read. The viewport makes one per shape it draws; the two
// process-wide tables here find a shape's preview and its dragged values.

#include "gpu_preview_hook.h"
#include "preview_buffers.h"

#include <quorvane/look/dragged_params.h>
#include <quorvane/look/look_bounds.h>
#include <quorvane/look/look_node_role.h>
#include <quorvane/look/look_plan_state.h>

#include <quorvane/platform/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quorvane {
namespace gpu {
class LookEngine;
}
}  // namespace quorvane

namespace quorvane::maya {

class GroomShape;

struct RunTimes {
    double cpuMs = 0.0;
    double setBaseMs = 0.0;
    double runMs = 0.0;
    double prepareMs = 0.0;
    double runUploadMB = 0.0;
    double prepareParts[3] = {0.0, 0.0, 0.0};
    uint64_t uploads = 0;
};

// The shape's preview as the viewport, the shape and the command use it. It
// is what the shape reaches through gpuLookPreviewOf.
class GpuShapePreview final : public GpuLookPreview {
public:
    explicit GpuShapePreview(GroomShape* shape);
    ~GpuShapePreview() override;
    GpuShapePreview(const GpuShapePreview&) = delete;
    GpuShapePreview& operator=(const GpuShapePreview&) = delete;

    bool plan(GroomShape& shape) override;
    bool replanAfterCompute(GroomShape& shape) override;
    void reset(GroomShape& shape) override;

    bool evaluateLines(GroomShape& shape, const ViewportLines& lines, PreviewBuffers& out);
    bool evaluateLinesLive(GroomShape& shape, const DraggedParams& dragged, const ViewportLines& lines,
                           PreviewBuffers& out);
    bool tryDrag(GroomShape& shape, const DraggedParams& dragged, std::string& why);
    bool planLive(GroomShape& shape, const DraggedParams& dragged, const PlanRequest& request, LookPlan& out,
                  std::string& why);
    void setDrawn(bool drawn, const std::string& why);
    void dropDisplayBuffers();
    bool ensureEngine();
    bool writesInPlace() const;

    // The statistics and the check against the CPU, as compact JSON.
    std::string statsJson(bool wait);

    GroomShape* shape;
    std::unique_ptr<gpu::LookEngine> engine;
    LookPlanState planState;
    std::string baseChanges;
    PreviewBounds bounds;
    PreviewBounds grownBounds;
    std::unique_ptr<PreviewDisplayBuffers> displayBuffers;
    std::string whyLines;
    std::string vp2Buffer;
    std::string drawnWhy;
    std::string stages;
    bool drawn = false;
    uint64_t runs = 0;
    uint64_t lineRuns = 0;
    double cpuMs = 0.0;
    uint64_t dabs = 0;
    std::string why;
    RunTimes last;
    RunTimes slowest;

    // The strands the planner compares its output with: the session's last
    // evaluation (made to evaluate first unless `current`); none while the
    // result is carried onto a moving scalp.
    static std::function<std::shared_ptr<const StrandSet>()> shown(GroomShape& shape, bool current);
};

struct DragEntry {
    DraggedParams dragged;
    uint64_t generation = 0;  // up by one whenever dragged is replaced or cleared
};

std::map<GroomShape*, GpuShapePreview*>& previewRegistry();
std::map<GroomShape*, DragEntry>& dragRegistry();

// The shape's preview, or null.
GpuShapePreview* previewFor(GroomShape* shape);
// The shape's dragged values, made empty when absent and `create`.
DragEntry* dragEntryFor(GroomShape* shape, bool create);
// After a compute that carried a GPU start node: whether the stroke plan holds.
bool replanAfterCompute(GroomShape* shape);

// Points the shape's hook at the registry above, so that every shape finds
// its preview; the plug-in installs it at load.
void installPreviewLookup();

}  // namespace quorvane::maya

namespace quorvane::maya {

// Runs the plan into the viewport's buffers (or the preview's own); false
// with the reason in the preview's whyLines. Never throws.
bool runIntoBuffers(GpuShapePreview& preview, GroomShape& shape, const LookPlan& plan, const ViewportLines& lines,
                    PreviewBuffers& out);

// The check of a preview's plan against the CPU evaluation: `from` names the
// start node ("*" the chain's first stage; empty: the first that plans).
std::string checkJson(GpuShapePreview& preview, GroomShape& shape, const std::string& from);

// Adds under the key an object of the deviation's max, mean and count.
void writeDeviation(nlohmann::json& out, const char* key, const PointDeviation& deviation);

}  // namespace quorvane::maya
