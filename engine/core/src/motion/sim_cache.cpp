#include <quorvane/motion/sim_cache.h>

#include "guide_solver.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace quorvane {

namespace {

std::atomic<uint64_t> frameCounter{0};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool finite(const GuideSet& set) {
    for (const Guide& g : set.guides)
        for (const Vec3f& p : g.points)
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    return true;
}

std::string runawayMessage(int32_t frame) {
    return "frame " + std::to_string(frame) + " has points that are not numbers (NaN or infinite); check its settings";
}

}  // namespace

std::string simCacheKey(const std::string& node) { return "sim:" + node; }

SimCache::SimCache() : solver_(std::make_unique<GuideSolver>()) {}
SimCache::~SimCache() = default;

void SimCache::dropFrames() {
    frames_.clear();
    stepMilliseconds_ = 0.0;
    runaway_ = false;
    runawayFrame_ = 0;
}

void SimCache::configure(const SimSettings& settings, double fps) {
    const uint64_t s = settings.hash();
    if (!(fps > 0.0)) fps = 24.0;
    if (!(s == settingsStamp_ && fps == framesPerSecond_)) dropFrames();
    settings_ = settings;
    framesPerSecond_ = fps;
    settingsStamp_ = s;
}

void SimCache::clearFrames() { dropFrames(); }

double SimCache::restart(const SimInputs& inputs, uint64_t inputsStamp) {
    const auto start = std::chrono::steady_clock::now();
    dropFrames();
    solver_->start(settings_, framesPerSecond_, settings_.startFrame, inputs);
    storeFrame(inputsStamp);
    stepMilliseconds_ = millisecondsSince(start);
    return stepMilliseconds_;
}

bool SimCache::step(const SimInputs& inputs, uint64_t inputsStamp, int32_t frames) {
    if (!solver_->started() || !inputs.guides || !solver_->matches(inputs.guides.get())) {
        dropFrames();
        return false;
    }
    if (runaway_) throw std::runtime_error(runawayMessage(runawayFrame_));
    const auto start = std::chrono::steady_clock::now();
    const int32_t n = frames < 2 ? 1 : frames;
    solver_->step(inputs, n, [&](int32_t i) {
        if (runaway_) return;
        storeFrame(i == n ? inputsStamp : 0);
    });
    stepMilliseconds_ = millisecondsSince(start) / n;
    if (runaway_) throw std::runtime_error(runawayMessage(runawayFrame_));
    return true;
}

void SimCache::storeFrame(uint64_t inputsStamp) {
    std::shared_ptr<const GuideSet> guides = solver_->guides();
    // A runaway frame is not cached: earlier frames stay, and NaN never
    // reaches the graph or a bake.
    if (!finite(*guides)) {
        runaway_ = true;
        runawayFrame_ = solver_->frame();
        return;
    }
    const uint64_t count = frameCounter.fetch_add(1) + 1;
    frames_[solver_->frame()] = Frame{std::move(guides), hashCombine(0xdd1707bfcfb4cd53ull, count), inputsStamp};
}

std::shared_ptr<const GuideSet> SimCache::frameAt(int32_t frame) const {
    const auto it = frames_.find(frame);
    return it == frames_.end() ? nullptr : it->second.guides;
}

uint64_t SimCache::frameStamp(int32_t frame) const {
    const auto it = frames_.find(frame);
    return it == frames_.end() ? 0 : it->second.stamp;
}

uint64_t SimCache::frameInputsStamp(int32_t frame) const {
    const auto it = frames_.find(frame);
    return it == frames_.end() ? 0 : it->second.inputsStamp;
}

int32_t SimCache::lastFrame() const { return frames_.empty() ? settings_.startFrame - 1 : frames_.rbegin()->first; }

std::vector<std::pair<int32_t, int32_t>> SimCache::ranges() const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& entry : frames_) {
        if (!out.empty() && static_cast<int64_t>(entry.first) == static_cast<int64_t>(out.back().second) + 1)
            out.back().second = entry.first;
        else
            out.emplace_back(entry.first, entry.first);
    }
    return out;
}

namespace {

// A frame's entry among the frames and the block its set shares with its
// count of owners.
uint64_t frameRecordBytes() {
    return heapBlockBytes(treeNodeBytes(sizeof(std::pair<const int32_t, SimCache::Frame>))) +
           heapBlockBytes(2 * sizeof(void*) + sizeof(GuideSet));
}

}  // namespace

uint64_t SimCache::frameBytes(const GuideSet& guides) { return frameRecordBytes() + guideSetHeapBytes(guides); }

uint64_t SimCache::steppedFrameBytes(const GuideSet& inputs, const SimSettings& settings) {
    static BuiltOnce<const uint64_t> plainTubeBytes;
    const uint64_t plainTube = plainTubeBytes.get([] { return guideHeapBytes(Guide()); });
    const bool wet = settings.water || settings.rain > 0.0f;
    const uint64_t layer = heapBlockBytes(treeNodeBytes(sizeof(std::pair<const std::string, std::vector<float>>)));
    uint64_t total = frameRecordBytes() + heapBlockBytes(static_cast<uint64_t>(inputs.guides.size()) * sizeof(Guide));
    for (const Guide& guide : inputs.guides) {
        const uint64_t points = guide.points.size();
        total += plainTube + heapBlockBytes(points * sizeof(Vec3f));
        if (wet) total += layer + heapBlockBytes(points * sizeof(float));
    }
    return total;
}

uint64_t SimCache::solverBytes(const GuideSet& inputs, const SimSettings& settings) {
    const bool wet = settings.water || settings.rain > 0.0f;
    const uint64_t guides = inputs.guides.size();
    uint64_t points = 0;
    for (const Guide& guide : inputs.guides) points += guide.points.size();
    // Per point: its guide, the profile's two, position, velocity, the
    // eleven of the parameter table, animated target, output position,
    // orientation, wetness, and the rest frames' four, kept for the frame
    // before and this one; a step's copy of its guide's start.
    const uint64_t perPoint = 3 * sizeof(float) + 2 * sizeof(Vec3f) + 11 * sizeof(float) + 2 * sizeof(Vec3f) +
                              sizeof(Quat) + (wet ? sizeof(float) : 0) +
                              2 * (sizeof(Vec3f) + sizeof(float) + sizeof(Quat) + sizeof(float));
    // Per guide: id, root, point offset, root corner, length, rest gravity,
    // rest root frame and its mark, and the two root frames kept.
    const uint64_t perGuide = sizeof(uint64_t) + sizeof(StrandRoot) + sizeof(uint64_t) + sizeof(int32_t) +
                              sizeof(float) + sizeof(Vec3f) + 3 * sizeof(RootFrame) + sizeof(uint8_t);
    const uint64_t arrays = 26 + 2 * 5;
    return sizeof(GuideSolver) + points * perPoint + guides * perGuide + arrays * heapBlockBytes(1);
}

uint64_t SimCache::bytes() const {
    // The figure hosts show and compare across versions: a fixed cost per
    // guide and the bytes of its points and per-point values. What the heap
    // really keeps (frameBytes) is the memory check's own count.
    uint64_t total = 0;
    for (const auto& entry : frames_) {
        if (!entry.second.guides) continue;
        for (const Guide& guide : entry.second.guides->guides) {
            total += 224 + 12 * static_cast<uint64_t>(guide.points.size());
            for (const auto& values : guide.pointAttributes) total += 4 * static_cast<uint64_t>(values.second.size());
        }
    }
    return total;
}

}  // namespace quorvane
