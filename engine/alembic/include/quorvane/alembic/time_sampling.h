#pragma once
// When the samples of a property lie in time.
#include <cstdint>
#include <utility>
#include <vector>

namespace quorvane::alembic {

// Identity (one sample per second from 0), uniform (start, time per cycle),
// cyclic (several times repeating every cycle) and acyclic (a list of times).
class TimeSampling {
public:
    // The identity sampling every archive holds at index 0.
    TimeSampling();
    static TimeSampling uniform(double timePerCycle, double startTime);
    static TimeSampling cyclic(double timePerCycle, std::vector<double> timesInCycle);
    static TimeSampling acyclic(std::vector<double> times);
    // As stored in the file: the acyclic marker or a cycle with its times.
    static TimeSampling fromStored(double timePerCycle, std::vector<double> storedTimes);

    bool isUniform() const { return !acyclic_ && storedTimes_.size() == 1; }
    bool isCyclic() const { return !acyclic_ && storedTimes_.size() > 1; }
    bool isAcyclic() const { return acyclic_; }
    // The file's marker for acyclic samplings.
    static double acyclicTimePerCycle();

    double timePerCycle() const { return timePerCycle_; }
    const std::vector<double>& storedTimes() const { return storedTimes_; }

    double sampleTime(uint64_t index) const;
    // Index and time of the last sample not after the time (the first when
    // the time is before it), over numSamples samples.
    std::pair<uint64_t, double> floorIndex(double time, uint64_t numSamples) const;
    // Index and time of the first sample not before the time.
    std::pair<uint64_t, double> ceilIndex(double time, uint64_t numSamples) const;
    // The nearer of floor and ceiling; the floor on a tie.
    std::pair<uint64_t, double> nearIndex(double time, uint64_t numSamples) const;

    bool operator==(const TimeSampling& other) const;

private:
    double timePerCycle_ = 1.0;
    std::vector<double> storedTimes_{0.0};
    bool acyclic_ = false;
};

}  // namespace quorvane::alembic
