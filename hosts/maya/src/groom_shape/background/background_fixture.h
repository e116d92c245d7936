#pragma once

// The example groom on the plug-in's shape with its first frame committed,
// the idle callbacks released around each test, and a job runner that
// records the order jobs run in and can slow them down.

#include "groom_shape.h"
#include "gpu_preview_hook.h"
#include "node_scene.h"
#include "shape_fixture.h"

#include <maya/MAnimControl.h>

#include <quorvane/graph/frame_time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::maya::testing {

// What the worker threads did, in the order they did it.
struct JobLog {
    struct Run {
        const DetachedEvaluation* job;
        std::thread::id thread;
        bool previousFinished;  // the job started before had run when this one started
    };
    std::mutex mutex;
    std::vector<Run> runs;
    std::atomic<int> delayMs{0};
    std::atomic<int> finished{0};

    std::vector<Run> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return runs;
    }
};

inline JobLog& jobLog() {
    static JobLog log;
    return log;
}

inline void installRecordingRunner() {
    JobLog& log = jobLog();
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        log.runs.clear();
    }
    log.delayMs = 0;
    log.finished = 0;
    GroomShape::setJobRunner([](uint64_t, DetachedEvaluation& job) {
        JobLog& log = jobLog();
        {
            std::lock_guard<std::mutex> lock(log.mutex);
            const bool previous = log.finished.load() == static_cast<int>(log.runs.size());
            log.runs.push_back({&job, std::this_thread::get_id(), previous});
        }
        if (log.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(log.delayMs.load()));
        const double ms = job.run();
        ++log.finished;
        return ms;
    });
}

// Waits (bounded) until the worker's newest job has run.
inline bool waitForJob(const BackgroundWorker& worker) {
    for (int i = 0; i < 2000; ++i) {
        const auto& job = worker.job();
        if (job && job->ran()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        releaseCommitCallbacks();
        releaseWarmupCallbacks();
        setGpuPreviewEnabled(true);
        setGpuLookPreviewLookup(nullptr);
        installRecordingRunner();
        ASSERT_TRUE(registerTypes());
        patch = buildPatchGroom("groom1");
        MAnimControl::setCurrentTime(secondsToMayaTime(1.0 / 24.0));
        shape = dynamic_cast<GroomShape*>(MFnDependencyNode(patch.nodes.shape).userNode());
        ASSERT_NE(shape, nullptr);
        firstCount = strandCount();
        ASSERT_GT(firstCount, 0);
    }
    // The shape's types; a fixture of the loaded plug-in loads it instead.
    virtual MStatus registerTypes() { return registerShapeTypes(); }
    void TearDown() override {
        releaseCommitCallbacks();
        releaseWarmupCallbacks();
        setGpuLookPreviewLookup(nullptr);
        mayastandin::reset();
        GroomShape::setJobRunner(nullptr);
    }

    int strandCount() const { return MPlug(patch.nodes.shape, GroomShape::outStrandCount).asInt(); }

    // The example graph with the Width node's width.
    std::string graphWithWidth(double width) const {
        nlohmann::json graph = patch.document["graph"];
        for (auto& node : graph["nodes"])
            if (node["type"] == "Width") node["params"]["width"] = width;
        return graph.dump();
    }

    // A graph edit announced by the GPU preview command, then Maya's pull.
    void lightGraphEdit(double width) {
        setText(patch.nodes.shape, "graph", graphWithWidth(width));
        shape->setPendingReason(1);
        strandCount();
    }

    // The frame's first strand's first width.
    float firstWidth() const {
        const auto strands = shape->frameStrands();
        return strands && strands->pointCount() ? strands->widths()[0] : -1.0f;
    }

    PatchGroom patch;
    GroomShape* shape = nullptr;
    int firstCount = 0;
};

}  // namespace quorvane::maya::testing
