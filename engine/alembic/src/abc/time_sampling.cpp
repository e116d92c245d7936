/*
 * Converts between sample indices and times for samples that are evenly spaced, repeat a pattern
 * of times each cycle, or have a list of times of their own. Samplings are built through factories
 * that check the times, and the lookups rely on those checks: at least one time, finite and
 * strictly increasing. floorIndex does the search, while ceilIndex and nearIndex start from its
 * answer and look at the next sample. Lookups clamp to the samples that exist and return index 0
 * with time 0 when there are none.
 */
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/time_sampling.h>
#include <quorvane/platform/c_number.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvane::alembic {
namespace {

// The format's tolerance when a time is compared with a sample's time.
constexpr double kTimeEpsilon = 1e-5;

bool nearlyEqual(double a, double b) { return std::fabs(a - b) <= kTimeEpsilon; }

void checkIncreasing(const std::vector<double>& times) {
    for (size_t i = 1; i < times.size(); ++i) {
        // Written as a negated "less than" so that equal times are refused too.
        if (!(times[i - 1] < times[i])) {
            throw AlembicError("Alembic: sample time " + std::to_string(i) + " (" +
                               quorvane::platform::formatC("%f", times[i]) + ") is not greater than the previous one");
        }
    }
}

}  // namespace

TimeSampling::TimeSampling() = default;

// A marker rather than a real period. cyclic() accepts only smaller values, so a stored sampling
// with exactly this one can be told to be acyclic.
double TimeSampling::acyclicTimePerCycle() { return std::numeric_limits<double>::max() / 32.0; }

TimeSampling TimeSampling::uniform(double timePerCycle, double startTime) { return cyclic(timePerCycle, {startTime}); }

TimeSampling TimeSampling::cyclic(double timePerCycle, std::vector<double> timesInCycle) {
    // The negated comparisons also refuse a value that is not a number.
    if (!(timePerCycle > 0.0) || !(timePerCycle < acyclicTimePerCycle())) {
        throw AlembicError("Alembic: time per cycle must be greater than 0 and finite, got " +
                           quorvane::platform::formatC("%f", timePerCycle));
    }
    if (timesInCycle.empty()) throw AlembicError("Alembic: a cyclic time sampling needs at least one time");
    for (double t : timesInCycle) {
        if (!std::isfinite(t)) throw AlembicError("Alembic: sample times must be finite");
    }
    checkIncreasing(timesInCycle);
    // A span equal to the period is still accepted.
    if (timesInCycle.back() - timesInCycle.front() > timePerCycle) {
        throw AlembicError("Alembic: cyclic sample times span more than the time per cycle");
    }
    TimeSampling ts;
    ts.timePerCycle_ = timePerCycle;
    ts.storedTimes_ = std::move(timesInCycle);
    ts.acyclic_ = false;
    return ts;
}

TimeSampling TimeSampling::acyclic(std::vector<double> times) {
    if (times.empty()) throw AlembicError("Alembic: an acyclic time sampling needs at least one time");
    for (double t : times) {
        if (!std::isfinite(t)) throw AlembicError("Alembic: sample times must be finite");
    }
    checkIncreasing(times);
    TimeSampling ts;
    ts.timePerCycle_ = acyclicTimePerCycle();
    ts.storedTimes_ = std::move(times);
    ts.acyclic_ = true;
    return ts;
}

TimeSampling TimeSampling::fromStored(double timePerCycle, std::vector<double> storedTimes) {
    if (timePerCycle == acyclicTimePerCycle()) return acyclic(std::move(storedTimes));
    return cyclic(timePerCycle, std::move(storedTimes));
}

double TimeSampling::sampleTime(uint64_t index) const {
    if (acyclic_) {
        // Only an acyclic sampling can run out of times; the others go on for any index.
        if (index >= storedTimes_.size()) {
            throw AlembicError("Alembic: sample index " + std::to_string(index) + " is past the " +
                               std::to_string(storedTimes_.size()) + " times of an acyclic sampling");
        }
        return storedTimes_[index];
    }
    const uint64_t n = storedTimes_.size();
    if (n == 1) return storedTimes_[0] + timePerCycle_ * static_cast<double>(index);
    // With times {0, 0.3} and a period of 1, index 5 is the second time of cycle 2: 0.3 + 2 = 2.3.
    return storedTimes_[index % n] + timePerCycle_ * static_cast<double>(index / n);
}

std::pair<uint64_t, double> TimeSampling::floorIndex(double time, uint64_t numSamples) const {
    if (numSamples < 1) return {0, 0.0};
    const double minTime = sampleTime(0);
    // A time that is not a number reads as the first sample.
    if (!(time > minTime)) return {0, minTime};
    const double maxTime = sampleTime(numSamples - 1);
    if (time >= maxTime) return {numSamples - 1, maxTime};

    // Narrows lo and hi until they are neighbours around the time. For times 0 to 4 and 2.5, idx
    // goes 2, 3, 2 and the search ends with lo = 2.
    if (acyclic_) {
        uint64_t lo = 0;
        uint64_t hi = std::min<uint64_t>(numSamples, storedTimes_.size()) - 1;
        uint64_t idx = hi / 2;
        while (lo < idx && idx < hi) {
            const double t = storedTimes_[idx];
            if (time == t) return {idx, t};
            if (time < t)
                hi = idx;
            else
                lo = idx;
            idx = (hi + lo) / 2;
        }
        // A time within the tolerance below the next sample counts as that sample.
        if (nearlyEqual(time, storedTimes_[hi])) return {hi, storedTimes_[hi]};
        return {lo, storedTimes_[lo]};
    }
    if (storedTimes_.size() == 1) {
        const double cycle = timePerCycle_;
        double raw = (time - minTime) / cycle;
        // Clamped before the conversion, which is undefined past the range.
        uint64_t idx = raw < 0                                      ? 0
                       : raw >= static_cast<double>(numSamples - 1) ? numSamples - 1
                                                                    : static_cast<uint64_t>(raw);
        double sampTime = minTime + cycle * static_cast<double>(idx);
        const double hiTime = minTime + cycle * static_cast<double>(idx + 1);
        // The division can round to a neighbouring index, so the result is checked against real
        // sample times. From start 1 with a step of 0.5, time 2.2 gives raw 2.4 and sample 2 at
        // 2.0, while 2.499995 is moved up to sample 3 at 2.5.
        if (sampTime > time && idx > 0 && !nearlyEqual(time, sampTime)) {
            --idx;
            sampTime = minTime + cycle * static_cast<double>(idx);
        } else if (idx < numSamples - 1 && nearlyEqual(time, hiTime)) {
            ++idx;
            sampTime = hiTime;
        }
        return {idx, sampTime};
    }
    const uint64_t n = storedTimes_.size();
    const double period = timePerCycle_;
    double integral = 0.0;
    const double fractional = std::modf((time - minTime) / period, &integral);
    // A fraction this close to 1 is a cycle boundary that rounding left just short, so it counts
    // as the next cycle.
    if (nearlyEqual(fractional, 1.0)) integral += 1.0;
    const uint64_t cycles = static_cast<uint64_t>(integral);
    const double blockTime = static_cast<double>(cycles) * period;
    const double rem = time - blockTime;
    uint64_t idx = 0;
    while (idx < n && storedTimes_[idx] < rem) ++idx;
    // The loop finds the first time not before rem; past the last one, the last is taken. With
    // times {0, 0.3}, period 1 and time 2.1, rem is 0.1 and idx 1, whose 2.3 is too late, so the
    // step back below gives 2.0 and index 4.
    if (idx == n) --idx;
    double sampTime = blockTime + storedTimes_[idx];
    if (!nearlyEqual(time, sampTime) && idx > 0 && time < sampTime) {
        --idx;
        sampTime = blockTime + storedTimes_[idx];
    }
    uint64_t index = n * cycles + idx;
    // The cycle arithmetic can step past the stored samples; clamp to them.
    if (index >= numSamples) {
        index = numSamples - 1;
        sampTime = sampleTime(index);
    }
    return {index, sampTime};
}

std::pair<uint64_t, double> TimeSampling::ceilIndex(double time, uint64_t numSamples) const {
    if (numSamples < 1) return {0, 0.0};
    const uint64_t maxIndex = numSamples - 1;
    const double minTime = sampleTime(0);
    if (!(time > minTime)) return {0, minTime};
    const double maxTime = sampleTime(maxIndex);
    if (time >= maxTime) return {maxIndex, maxTime};
    const auto floor = floorIndex(time, numSamples);
    // A time within the tolerance of the floor sample stays on it instead of moving to the next.
    if (floor.first == maxIndex || nearlyEqual(time, floor.second)) return floor;
    return {floor.first + 1, sampleTime(floor.first + 1)};
}

std::pair<uint64_t, double> TimeSampling::nearIndex(double time, uint64_t numSamples) const {
    if (numSamples < 1) return {0, 0.0};
    const auto floor = floorIndex(time, numSamples);
    // Without this return the next line would ask for a sample past the last, which throws for an
    // acyclic sampling that has no more times.
    if (floor.first == numSamples - 1) return floor;
    const std::pair<uint64_t, double> ceil(floor.first + 1, sampleTime(floor.first + 1));
    // Strictly closer, so a time halfway between two samples goes to the earlier one.
    if (std::fabs(ceil.second - time) < std::fabs(time - floor.second)) return ceil;
    return floor;
}

// Periods may differ by up to 1e-9, but the stored times must match exactly.
bool TimeSampling::operator==(const TimeSampling& other) const {
    return acyclic_ == other.acyclic_ && storedTimes_.size() == other.storedTimes_.size() &&
           std::fabs(timePerCycle_ - other.timePerCycle_) <= 1e-9 && storedTimes_ == other.storedTimes_;
}

}  // namespace quorvane::alembic
