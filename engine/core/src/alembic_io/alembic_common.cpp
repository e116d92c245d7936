#include "alembic_common.h"

#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/path_nul.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <set>

namespace quorvane::abcio {

SampleBracket bracketSamples(const alembic::TimeSampling& sampling, uint64_t count, double t) {
    SampleBracket b;
    if (count < 2) return b;
    const auto floor = sampling.floorIndex(t, count);
    const auto ceil = sampling.ceilIndex(t, count);
    b.first = floor.first;
    b.second = ceil.first;
    if (std::fabs(ceil.second - t) < 1e-7) {
        b.first = ceil.first;
        b.second = ceil.first;
    } else if (std::fabs(floor.second - t) < 1e-7) {
        b.second = floor.first;
    } else if (floor.first != ceil.first && ceil.second > floor.second) {
        double w = (t - floor.second) / (ceil.second - floor.second);
        b.weight = w < 0.0 ? 0.0 : (w > 1.0 ? 1.0 : w);
    }
    return b;
}

CurveCounts checkCurvesSample(uint64_t positionCount, const std::vector<int32_t>& counts, const std::string& label) {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] < 0) throw AlembicError(label + ": curve " + std::to_string(i) + " has a negative vertex count");
        sum += static_cast<uint64_t>(counts[i]);
    }
    if (positionCount < sum) {
        throw AlembicError(label + ": the vertex counts add up to " + std::to_string(sum) +
                           " points but the sample holds " + std::to_string(positionCount));
    }
    return {counts.size(), sum};
}

void throwCreateFailure(const std::string& path) {
    // Nothing was there to create: the refusal says so alone.
    if (path.empty()) throw AlembicError("no path given");
    if (holdsNul(path)) throw AlembicError(nulInPathMessage(path));
    try {
        throw;
    } catch (const ArchiveCreateError& e) {
        throw AlembicError("cannot create '" + path + "': " + e.reason());
    } catch (const std::bad_alloc&) {
        throw;  // a shortage stays one: its caller names what could not be done
    } catch (const std::exception& e) {
        throw AlembicError("cannot create '" + path + "': " + e.what());
    }
}

std::string readFailureMessage(const std::string& path, const std::string& what) {
    // Nothing was named to read: the refusal says so alone.
    if (path.empty()) return "no path given";
    if (holdsNul(path)) return nulInPathMessage(path);
    const std::string named = "cannot read '" + path + "': ";
    for (const std::string& prefix : {"Alembic: " + named, named})
        if (what.rfind(prefix, 0) == 0) return named + what.substr(prefix.size());
    return named + what;
}

int32_t roundedInt32(float value) {
    if (!std::isfinite(value)) return 0;
    const double r = std::round(static_cast<double>(value));
    if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

std::vector<std::string> propertyNames(const std::vector<std::string>& names,
                                       const std::vector<std::string>& reserved) {
    std::set<std::string> taken(reserved.begin(), reserved.end());
    const auto kept = [&reserved](const std::string& name) {
        return !name.empty() && name.find('/') == std::string::npos &&
               std::find(reserved.begin(), reserved.end(), name) == reserved.end();
    };
    for (const std::string& name : names)
        if (kept(name)) taken.insert(name);
    std::vector<std::string> out;
    out.reserve(names.size());
    for (const std::string& name : names) {
        if (kept(name)) {
            out.push_back(name);
            continue;
        }
        std::string base = name.empty() ? std::string("_") : name;
        std::replace(base.begin(), base.end(), '/', '_');
        out.push_back(takeFreeName(base, taken));
    }
    return out;
}

}  // namespace quorvane::abcio
