/*
 * Holds a node's params and answers typed reads of them. A typed read looks at the stored value
 * first, then the shared defaults, then the caller's fallback; a connected ramp comes before all
 * of these. Reads by name are noted in an optional log, and limits are applied on the way out, so
 * the stored values stay as they were set. Narrowing to float or 32 bits throws a ParamNumberError
 * when the number does not fit. Writes keep track of which values were filled in and which were
 * authored.
 */
#include "foundation/text/finite_number.h"
#include "foundation/float_range.h"

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/param.h>
#include <quorvane/platform/c_number.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quorvane {

namespace {

// Ramps read from params keep their keys inside [0, 1] and in order.
Ramp normalizedRamp(Ramp ramp) {
    // Written so that a NaN fails the first comparison and takes the 0 branch.
    const auto clamp01 = [](float x) { return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f; };  // NaN gives 0
    for (auto& key : ramp.keys) {
        key.first = clamp01(key.first);
        key.second = clamp01(key.second);
    }
    // Sorted after the clamp, so the order is that of the final positions and no NaN is left among
    // them.
    ramp.sort();
    return ramp;
}

// A bound turned into an integer without an undefined cast.
int64_t boundToInt(double x) {
    // The negated tests send a NaN to INT64_MIN instead of into the cast. 2^63 is the first double
    // above the int64 range, so the upper test is strict: 1e19 gives INT64_MAX.
    if (!(x > -9223372036854775808.0)) return INT64_MIN;
    if (!(x < 9223372036854775808.0)) return INT64_MAX;
    return static_cast<int64_t>(x);
}

// The shortest text that reads back as the same double, as a graph file
// would hold it ("1e+39").
std::string shortestText(double x) {
    if (!std::isfinite(x)) return detail::numberText(x);
    char text[32];
    // 17 significant digits are enough to tell any two doubles apart, so the loop ends with a text
    // that reads back. 0.1 already stops at one digit, and the longest result, 24 characters, fits
    // the buffer.
    for (int digits = 1; digits <= 17; ++digits) {
        quorvane::platform::snprintfC(text, sizeof text, "%.*g", digits, x);
        if (quorvane::platform::strtodC(text, nullptr) == x) break;
    }
    return text;
}

}  // namespace

// Const for the set itself, but it adds to the log that readLog_ points to, under the log's own
// mutex, so that concurrent reads can be recorded. Without a log it costs one test.
void ParamSet::noteRead(const std::string& name) const {
    if (!readLog_) return;
    std::lock_guard<std::mutex> lock(readLog_->mutex);
    readLog_->names.insert(name);
}

const ParamSet::Limits* ParamSet::limitsOf(const std::string& name) const {
    if (!limits_) return nullptr;
    auto it = limits_->find(name);
    return it == limits_->end() ? nullptr : &it->second;
}

// Looks only at stored values, never at defaults. The read is noted even when the name is missing
// and this throws. The reference points into the map and ends with the entry.
const ParamValue& ParamSet::value(const std::string& name) const {
    noteRead(name);
    auto it = values_.find(name);
    if (it == values_.end()) throw GraphError("unknown parameter '" + name + "'");
    return it->second;
}

const ParamValue* ParamSet::findValue(const std::string& name) const {
    noteRead(name);
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

// Gives the default even where a value is stored over it, and null when there are no defaults or
// none of that name.
const ParamValue* ParamSet::findDefault(const std::string& name) const {
    noteRead(name);
    if (!defaults_) return nullptr;
    auto it = defaults_->find(name);
    return it == defaults_->end() ? nullptr : &it->second;
}

std::shared_ptr<const FieldValue> ParamSet::findShared(const std::string& name) const {
    noteRead(name);
    auto it = fieldInputs_.find(name);
    return it == fieldInputs_.end() ? nullptr : it->second;
}

// True for a stored map reference and also for a connected field, whatever value is stored beside
// it.
bool ParamSet::isMapped(const std::string& name) const {
    noteRead(name);
    auto it = values_.find(name);
    if (it != values_.end() && std::holds_alternative<MapRef>(it->second)) return true;
    return fieldInputs_.count(name) != 0;
}

// Null for a missing name and for a value of another kind alike, so a getter that meets a text
// where it wants a number moves on to the default instead of failing.
template <typename T>
static const T* lookup(const std::map<std::string, ParamValue>* map, const std::string& name) {
    if (!map) return nullptr;
    auto it = map->find(name);
    return it == map->end() ? nullptr : std::get_if<T>(&it->second);
}

bool ParamSet::getBool(const std::string& name, bool fallback) const {
    noteRead(name);
    if (const bool* v = lookup<bool>(&values_, name)) return *v;
    if (const bool* v = lookup<bool>(defaults_.get(), name)) return *v;
    return fallback;
}

std::string ParamSet::getText(const std::string& name, const std::string& fallback) const {
    noteRead(name);
    if (const std::string* v = lookup<std::string>(&values_, name)) return *v;
    if (const std::string* v = lookup<std::string>(defaults_.get(), name)) return *v;
    return fallback;
}

Vec3f ParamSet::getVec3(const std::string& name, const Vec3f& fallback) const {
    noteRead(name);
    if (const Vec3f* v = lookup<Vec3f>(&values_, name)) return *v;
    if (const Vec3f* v = lookup<Vec3f>(defaults_.get(), name)) return *v;
    return fallback;
}

double ParamSet::getNumber(const std::string& name, double fallback) const {
    noteRead(name);
    double stored = 0.0;
    bool found = false;
    if (const double* v = lookup<double>(&values_, name)) {
        stored = *v;
        found = true;
    } else if (const int64_t* i = lookup<int64_t>(&values_, name)) {
        stored = static_cast<double>(*i);
        found = true;
    }
    // Limits hold for stored values only; a default or the fallback is returned as it is. With
    // limits 0 to 10 a stored 12 gives 10.
    if (found) {
        // Written as negated tests so that a stored NaN takes the bound.
        if (const Limits* limits = limitsOf(name)) {
            if (limits->min && !(stored >= *limits->min)) stored = *limits->min;
            if (limits->max && !(stored <= *limits->max)) stored = *limits->max;
        }
        return stored;
    }
    if (const double* v = lookup<double>(defaults_.get(), name)) return *v;
    if (const int64_t* i = lookup<int64_t>(defaults_.get(), name)) return static_cast<double>(*i);
    return fallback;
}

// Reads integers only: a stored 2.5 is passed over in favour of the default. Unlike getNumber, the
// limits here apply to whatever was chosen, the default and the fallback included.
int64_t ParamSet::getInt(const std::string& name, int64_t fallback) const {
    noteRead(name);
    int64_t result = fallback;
    if (const int64_t* v = lookup<int64_t>(&values_, name)) {
        result = *v;
    } else if (const int64_t* d = lookup<int64_t>(defaults_.get(), name)) {
        result = *d;
    }
    if (const Limits* limits = limitsOf(name)) {
        // Bounds are rounded inwards so that the result stays within them: a minimum of 1.5 turns
        // 1 into 2, and a maximum of 3.5 turns 4 into 3.
        if (limits->min && *limits->min > static_cast<double>(result)) {
            result = boundToInt(std::ceil(*limits->min));
        } else if (limits->max && static_cast<double>(result) > *limits->max) {
            result = boundToInt(std::floor(*limits->max));
        }
    }
    return result;
}

// Refuses what a cast would turn into an infinity: 1e39 throws with "1e+39 is out of range for a
// float".
float paramFloat(const std::string& name, double value) {
    if (const std::optional<float> f = detail::floatInRange(value)) return *f;
    throw ParamNumberError(name, shortestText(value) + (std::isfinite(value) ? " is out of range for a float"
                                                                             : " is not a finite number"));
}

// The limits are applied before the narrowing, so a stored 1e39 with a maximum of 10 gives 10 and
// does not throw.
float ParamSet::getFloat(const std::string& name, double fallback) const {
    return paramFloat(name, getNumber(name, fallback));
}

int32_t ParamSet::getInt32(const std::string& name, int64_t fallback) const {
    const int64_t x = getInt(name, fallback);
    // Tested while still 64 bits wide, since the cast would silently change the number: 2147483648
    // throws.
    if (x < INT32_MIN || x > INT32_MAX)
        throw ParamNumberError(name, std::to_string(x) + " is out of range for a 32-bit integer");
    return static_cast<int32_t>(x);
}

Ramp ParamSet::getRamp(const std::string& name, const Ramp& fallback) const {
    noteRead(name);
    auto input = rampInputs_.find(name);
    // An entry holding a null ramp counts as not connected, and the stored value is used.
    if (input != rampInputs_.end() && input->second) return normalizedRamp(*input->second);
    if (const Ramp* r = lookup<Ramp>(&values_, name)) return normalizedRamp(*r);
    // A plain number is a constant ramp, made a float first: past float's
    // range it is refused, not clamped to a key of 1 through an infinity.
    if (const double* d = lookup<double>(&values_, name)) return normalizedRamp(Ramp::constant(paramFloat(name, *d)));
    // No range check is needed here: the largest int64 is about 9.2e18, far inside float's range.
    if (const int64_t* i = lookup<int64_t>(&values_, name))
        return normalizedRamp(Ramp::constant(static_cast<float>(*i)));
    if (const Ramp* r = lookup<Ramp>(defaults_.get(), name)) return normalizedRamp(*r);
    if (const double* d = lookup<double>(defaults_.get(), name))
        return normalizedRamp(Ramp::constant(paramFloat(name, *d)));
    // The fallback is returned as given, neither clamped nor sorted.
    return fallback;
}

void ParamSet::set(const std::string& name, ParamValue value) {
    values_[name] = std::move(value);
    // A value set here counts as authored, even when it replaces one that was filled in.
    defaultFilled_.erase(name);
}

// Changes what is read without changing who wrote it: a new name is marked as filled in, and an
// existing one keeps the mark it has. Using set() here would turn filled-in values into authored
// ones.
void ParamSet::setEffective(const std::string& name, ParamValue value) {
    auto it = values_.find(name);
    if (it == values_.end()) {
        values_.emplace(name, std::move(value));
        defaultFilled_.insert(name);
    } else {
        it->second = std::move(value);
    }
}

void ParamSet::erase(const std::string& name) {
    values_.erase(name);
    // Dropped together with the value, so that no mark outlives its entry.
    defaultFilled_.erase(name);
}

// Returns a copy without the filled-in names. An authored param changed by setEffective is still
// included, with its current value.
ParamSet::ValueMap ParamSet::authoredValues() const {
    ValueMap out;
    for (const auto& entry : values_) {
        if (!defaultFilled_.count(entry.first)) out.insert(entry);
    }
    return out;
}

// Replaces an earlier field of that name and shares ownership of the new one until it is replaced
// or the inputs are cleared.
void ParamSet::setFieldInput(const std::string& name, std::shared_ptr<const FieldValue> field) {
    fieldInputs_[name] = std::move(field);
}

void ParamSet::setRampInput(const std::string& name, std::shared_ptr<const Ramp> ramp) {
    rampInputs_[name] = std::move(ramp);
}

// Lets go of the connected fields and ramps only. Stored values, their marks and the defaults
// stay, so reads fall back to them.
void ParamSet::clearInputs() {
    fieldInputs_.clear();
    rampInputs_.clear();
}

}  // namespace quorvane
