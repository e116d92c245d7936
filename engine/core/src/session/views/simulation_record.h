#pragma once

// The session's record of one Simulate node: its stepped cache, its bake,
// the guides handed to the view being made and the inputs last seen.

#include <quorvane/motion/sim_cache.h>
#include <quorvane/groom/simulation_bake.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace quorvane {

class GuideSet;

struct SimulationRecord {
    SimCache cache;
    std::shared_ptr<const BakedSimulation> baked;
    std::shared_ptr<const GuideSet> viewGuides;
    uint64_t viewStamp = 0;
    bool inputsNoted = false;
    double notedTime = 0.0;
    uint64_t notedInputHash = 0;
    uint64_t lastStepHash = 0;
    // What one cached frame of the guides last noted keeps: the measure of a
    // stepping before its first frame exists.
    uint64_t notedFrameBytes = 0;
    // What the solver made for those guides holds: a stepping that starts
    // the node again makes it afresh.
    uint64_t notedSolverBytes = 0;
};

// A stepping refused before its first frame because the process could not
// hold the frames it would cache. Unlike a failure part way it leaves the
// asked-for time without its simulation at all, so a call that wanted the
// strands of that time fails with it.
class SimulationRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bake the session reads that cannot be read (cut short, rewritten, gone),
// with the reader's own error, which names the file: a call that wanted the
// strands of that time fails with that error.
class BakeUnreadable : public std::runtime_error {
public:
    BakeUnreadable(const char* what, std::exception_ptr why) : std::runtime_error(what), cause(std::move(why)) {}
    std::exception_ptr cause;
};

}  // namespace quorvane
