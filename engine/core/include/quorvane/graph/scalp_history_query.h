#pragma once

// Which earlier scalp frames a graph's Jiggle nodes read, so that a host
// samples the scalp's history no further back than needed.

#include <cstdint>
#include <vector>

namespace quorvane {

class Graph;

// The most plain earlier frames (frame - 1 ... frame - N) any Jiggle on the
// node's active upstream reads; 0 for an unknown node.
int32_t scalpHistoryFrames(const Graph& graph, uint32_t node);

// The further frames looping Jiggles need, their earlier frames wrapped into
// the loop range; frame numbers (not seconds), ascending.
std::vector<double> scalpHistoryLoopFrames(const Graph& graph, uint32_t node, double frame);

// Whether time t is one of the plain frames frame - count ... frame (or
// frame itself); the session merges loop frames with the same test.
bool isPlainHistoryFrame(double frame, double count, double t);

// An earlier frame moved into the loop [loopStart, loopEnd) when the
// evaluated frame is at or after the start and the earlier one before it, so
// the pose at loopEnd stands for the pose at loopStart; otherwise unchanged.
double loopedFrame(double earlier, double evaluated, double loopStart, double loopEnd);

}  // namespace quorvane
