// MTime: exact frame-rate ratios, and the settable UI unit.

#include <maya/MTime.h>

#include "model/model.h"

namespace {

// Units per second as a ratio (numerator / denominator).
struct Rate {
    // The two parts stay apart because 30000/1001 has no exact double, while both of its terms do.
    double perSecondNumerator;
    double perSecondDenominator;
};

Rate rateOf(MTime::Unit unit) {
    switch (unit) {
        case MTime::kHours:
            // Units longer than a second put their length in the denominator: one hour passes
            // every 3600 seconds.
            return {1.0, 3600.0};
        case MTime::kMinutes:
            return {1.0, 60.0};
        case MTime::kSeconds:
            return {1.0, 1.0};
        case MTime::kMilliseconds:
            return {1000.0, 1.0};
        case MTime::kGames:
            return {15.0, 1.0};
        case MTime::kFilm:
            return {24.0, 1.0};
        case MTime::kPALFrame:
            return {25.0, 1.0};
        case MTime::kNTSCFrame:
            return {30.0, 1.0};
        case MTime::kShowScan:
            return {48.0, 1.0};
        case MTime::kPALField:
            return {50.0, 1.0};
        case MTime::kNTSCField:
            return {60.0, 1.0};
        case MTime::k23_976FPS:
            return {24000.0, 1001.0};
        case MTime::k29_97FPS:
        // Drop-frame changes how frames are labelled, not how fast they run, so both units share
        // one rate.
        case MTime::k29_97DF:
            return {30000.0, 1001.0};
        case MTime::k47_952FPS:
            return {48000.0, 1001.0};
        case MTime::k59_94FPS:
            return {60000.0, 1001.0};
        case MTime::k44100FPS:
            return {44100.0, 1.0};
        case MTime::k48000FPS:
            return {48000.0, 1.0};
        case MTime::k90FPS:
            return {90.0, 1.0};
        default:
            break;
    }
    // Indexed by the distance from k2FPS, so the entries must follow the order of the enum from
    // k2FPS to k6000FPS without gaps.
    static const double fixed[] = {2,   3,   4,   5,   6,   8,   10,  12,  16,  20,  40,   75,   80,   100,  120, 125,
                                   150, 200, 240, 250, 300, 375, 400, 500, 600, 750, 1200, 1500, 2000, 3000, 6000};
    if (unit >= MTime::k2FPS && unit <= MTime::k6000FPS) return {fixed[unit - MTime::k2FPS], 1.0};
    // Any other unit, kInvalid included, counts as film, so the conversions have no zero rate to
    // divide by.
    return {24.0, 1.0};
}

MTime::Unit uiUnitValue = MTime::kFilm;

}  // namespace

double MTime::seconds() const {
    const Rate r = rateOf(unit_);
    // 30 frames at 30000/1001 give 30 * 1001 / 30000 = 1.001 seconds.
    return value_ * r.perSecondDenominator / r.perSecondNumerator;
}

double MTime::as(Unit unit) const {
    // The same unit returns the value untouched, with no rounding at all.
    if (unit == unit_) return value_;
    const Rate from = rateOf(unit_);
    // For 15 NTSC frames as film this gives 15 * (24 * 1) / (1 * 30) = 12.
    const Rate to = rateOf(unit);
    // One rounding for the common cases: value * (toNum * fromDen) / (toDen * fromNum).
    return value_ * (to.perSecondNumerator * from.perSecondDenominator) /
           (to.perSecondDenominator * from.perSecondNumerator);
}

void MTime::setUnit(Unit unit) {
    // Must come before unit_ changes, because as() reads the old unit from it.
    value_ = as(unit);
    unit_ = unit;
}

MTime::Unit MTime::uiUnit() { return uiUnitValue; }

// A unit outside the enum's open range is refused and the current one stays. Setting the unit
// converts no existing MTime.
bool MTime::setUIUnit(Unit unit) {
    if (unit <= kInvalid || unit >= kLast) return false;
    uiUnitValue = unit;
    return true;
}

namespace mayastandin {
// Must name the same unit as the initialiser of uiUnitValue, so that a reset matches a fresh
// start.
void resetTimeUnit() { uiUnitValue = MTime::kFilm; }
}  // namespace mayastandin
