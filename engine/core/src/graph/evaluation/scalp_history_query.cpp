/*
 * Works out which past scalp frames the Jiggle nodes active at or above a node need.
 * scalpHistoryFrames gives the longest run of frames counted straight back from the current one.
 * scalpHistoryLoopFrames adds the frames that looping nodes reach by wrapping, leaving out those
 * the straight run already covers.
 */
#include <quorvane/graph/scalp_history_query.h>

#include <quorvane/graph/graph.h>
#include <quorvane/graph/operator.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvane {

namespace {

bool isJiggle(const Operator& op) { return op.typeName() == "Jiggle"; }

}  // namespace

// Moves a time before the loop start up by whole spans: -1 in a loop from 0 to 10 becomes 9. An
// empty range, a current frame before the start, or a time already at or past the start leaves t
// unchanged.
double loopedFrame(double t, double f, double s, double e) {
    const double span = e - s;
    if (!(span > 0.0) || !(f >= s) || !(t < s)) return t;
    double wrapped = t + std::ceil((s - t) / span) * span;
    // Rounding can land on the end, which belongs to the next pass.
    if (wrapped >= e) wrapped -= span;
    return wrapped;
}

bool isPlainHistoryFrame(double frame, double count, double t) {
    const double d = frame - t;
    return std::fabs(d - std::round(d)) < 0.001 && d > -0.5 && d < count + 0.5;
}

int32_t scalpHistoryFrames(const Graph& graph, uint32_t node) {
    if (!graph.hasNode(node)) return 0;
    // Starting at 0 makes a negative history count as none.
    int64_t most = 0;
    graph.forEachActiveUpstream(node, [&](const std::string&, const Operator& op) {
        if (isJiggle(op)) most = std::max(most, op.params().getInt("history", 0));
        return true;
    });
    return static_cast<int32_t>(std::min<int64_t>(most, INT32_MAX));
}

std::vector<double> scalpHistoryLoopFrames(const Graph& graph, uint32_t node, double frame) {
    std::vector<double> times;
    if (!graph.hasNode(node)) return times;
    const double plain = static_cast<double>(scalpHistoryFrames(graph, node));
    graph.forEachActiveUpstream(node, [&](const std::string&, const Operator& op) {
        if (!isJiggle(op) || !op.params().getBool("loop", false)) return true;
        const auto start = static_cast<double>(op.params().getInt("loopStart", 0));
        const auto end = static_cast<double>(op.params().getInt("loopEnd", 0));
        for (int64_t i = 1; i <= op.params().getInt("history", 0); ++i) {
            const double t = loopedFrame(frame - static_cast<double>(i), frame, start, end);
            // At frame 2 with history 5 and loop 0 to 10, the times are 1, 0, 9, 8, 7; the first
            // two are plain, so 7, 8 and 9 stay.
            if (!isPlainHistoryFrame(frame, plain, t)) times.push_back(t);
        }
        return true;
    });
    std::sort(times.begin(), times.end());
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || std::fabs(t - kept.back()) > 1e-6) kept.push_back(t);
    return kept;
}

}  // namespace quorvane
