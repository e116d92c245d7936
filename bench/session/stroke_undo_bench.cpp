// The undo history's memory per comb stroke on grooms of 2,000 and 20,000
// guides of 20 points, each stroke bending three guides: what the session
// stroke host keeps (counter kept_per_stroke) against the text of the guides
// the stroke changed, before and after (changed_text), and against the plain
// way of keeping both whole texts per stroke (whole_texts), in the same run;
// with a memcpy of one whole text for the time.

#include "bench_memcpy.h"

#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/tools/session_stroke_host.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quorvane;

constexpr int kPoints = 20;
constexpr int kBent = 3;

GuideHierarchy groomOf(int count) {
    GuideHierarchy h;
    const int32_t group = h.addGroup("primary", 0);
    for (int i = 0; i < count; ++i) {
        const float x = 0.01f * static_cast<float>(i % 200), z = 0.01f * static_cast<float>(i / 200);
        std::vector<Vec3f> points;
        for (int p = 0; p < kPoints; ++p) points.emplace_back(x, static_cast<float>(p) / (kPoints - 1), z);
        h.addGuide(group, points, TubeProfile());
    }
    return h;
}

std::size_t bentGuide(int stroke, int k, std::size_t count) {
    return static_cast<std::size_t>(stroke * 37 + k * 7919) % count;
}

// A guide's own text: the hierarchy text with it less the one without it.
std::size_t guideTextSize(const GuideHierarchy& h, std::size_t index) {
    GuideHierarchy one, none;
    one.groups = none.groups = h.groups;
    one.guides = {h.guides[index]};
    return one.toJson().size() - none.toJson().size();
}

void bendStroke(GuideHierarchy& h, int stroke, std::size_t& changedText) {
    for (int k = 0; k < kBent; ++k) {
        const std::size_t g = bentGuide(stroke, k, h.guides.size());
        changedText += guideTextSize(h, g);
        for (std::size_t p = 1; p < h.guides[g].points.size(); ++p)
            h.guides[g].points[p].x += 0.001f * static_cast<float>(p);
        changedText += guideTextSize(h, g);
    }
}

void BM_SessionHostStrokes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    GuideHierarchy guides = groomOf(count);
    GroomData data;
    data.hierarchyJson = guides.toJson();
    GroomSession session(data);
    SessionStrokeHost host(session);
    int stroke = 0;
    std::size_t changedText = 0;
    // One stroke first: the history's one whole text is not a stroke's cost.
    {
        std::size_t ignored = 0;
        bendStroke(guides, stroke++, ignored);
        StrokeEdit edit;
        edit.setAfter(StrokeEdit::GuideData, guides.toJson());
        host.applyEdit(std::move(edit));
    }
    const uint64_t start = host.keptBytes();
    int strokes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bendStroke(guides, stroke++, changedText);
        StrokeEdit edit;
        edit.label = "comb";
        edit.setAfter(StrokeEdit::GuideData, guides.toJson());
        state.ResumeTiming();
        host.applyEdit(std::move(edit));
        ++strokes;
    }
    const double n = strokes > 0 ? strokes : 1;
    state.counters["kept_per_stroke"] = static_cast<double>(host.keptBytes() - start) / n;
    state.counters["changed_text"] = static_cast<double>(changedText) / n;
    state.counters["whole_text"] = static_cast<double>(data.hierarchyJson.size());
    state.counters["kept_over_changed"] = (static_cast<double>(host.keptBytes() - start) / n) /
                                          (static_cast<double>(changedText) / n);
    // The time of undoing all and redoing all, once, as a check they give the text back.
    const std::string last = host.sessionData(StrokeEdit::GuideData);
    while (host.undo()) {
    }
    while (host.redo()) {
    }
    if (host.sessionData(StrokeEdit::GuideData) != last) state.SkipWithError("redo did not give the text back");
}
BENCHMARK(BM_SessionHostStrokes)->Arg(2000)->Arg(20000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The plain way: both whole texts kept per stroke, no engine types in the loop.
void BM_PlainWholeTexts(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    GuideHierarchy guides = groomOf(count);
    std::string current = guides.toJson();
    std::vector<std::pair<std::string, std::string>> kept;
    int stroke = 1;
    uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::size_t ignored = 0;
        bendStroke(guides, stroke++, ignored);
        std::string after = guides.toJson();
        state.ResumeTiming();
        bytes += current.size() + after.size();
        kept.emplace_back(current, after);
        current = std::move(after);
    }
    state.counters["kept_per_stroke"] = static_cast<double>(bytes) / static_cast<double>(kept.empty() ? 1 : kept.size());
    state.counters["memcpy_ms"] = 1e3 * bench::memcpySeconds(current.size());
}
BENCHMARK(BM_PlainWholeTexts)->Arg(2000)->Arg(20000)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
