#pragma once

// The viewport timing report: the stages, item uploads and shader states of
// the last drawing update of any groom, printed as one line of JSON for the
// statistics command.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace quorvane::maya {

struct ItemStats {
    double acquireMs = 0.0, writeMs = 0.0, commitMs = 0.0, bindMs = 0.0;
    double megabytes = 0.0;
    uint64_t partialStrands = 0;
    int32_t refaced = 0;
    bool gpuFrames = false;
    std::array<double, 6> gpuParts{};
    double gpuMB = 0.0;
    bool follow = false;
    std::string streams;
};

struct ShaderStats {
    uint64_t instance = 0;
    int32_t kind = -1;
    bool hair = false;
    bool coverage = false;
    int32_t registered = 0;
    float lineDensity = 0.0f;
    float widthScale = 0.0f;
};

struct ViewportStats {
    double updateMs = 0.0, buildMs = 0.0, uploadMs = 0.0, pullMs = 0.0, previewMs = 0.0, gridMs = 0.0,
           settingsMs = 0.0, afterMs = 0.0, lodMs = 0.0;
    std::map<std::string, ItemStats> items;
    std::map<std::string, ShaderStats> shaders;
    uint64_t serial = 0;
    bool facing = false;
};

// The level of detail's record, filled by the level-of-detail items; the
// levels hold INT32_MIN while no level is chosen.
struct LodStats {
    bool on = false;
    int32_t level = INT32_MIN;
    uint64_t drawnStrands = 0, totalStrands = 0, groups = 0;
    bool clumped = false;
    uint64_t thinnedGroups = 0, impostors = 0, blendSegments = 0, items = 0;
    double ms = 0.0, indicesMs = 0.0, megabytes = 0.0;
    int64_t updates = 0, rebuilds = 0;
    double selectMs = 0.0;
    uint64_t slotsWritten = 0;
    int32_t farLevel = INT32_MIN;
    int64_t slotsBound = 0;
    uint64_t baseSerial = 0;
    uint64_t staleSlots = 0;
};

// Counters the report reads besides the two records; never reset by it.
struct ViewportCounters {
    std::atomic<int64_t> hairDrawsUnknown{0};
    uint64_t dots = 0, clumpCenterDots = 0;
    int64_t linesHashed = 0, linesSampled = 0, linesBlendItem = 0;
    int64_t cardsSampled = 0, cardsTested = 0;
    LodStats lod;
};

ViewportStats& currentViewportStats();
ViewportStats& publishedViewportStats();
ViewportCounters& viewportCounters();

// The published record and the counters as one JSON object on one line.
std::string viewportStatsJson();

}  // namespace quorvane::maya
