/*
 * Stores a time as a number and the unit it counts in. Comparisons bring both sides to seconds,
 * while sums and differences convert the right side to the left side's unit and keep that unit.
 * The UI unit is static, shared by all times rather than stored in each.
 */
#pragma once

// A time value in a unit; frame rates are exact ratios (29.97 = 30000/1001).

class MTime {
public:
    // Values are implicit and follow the order, so a unit inserted in the middle renumbers those
    // after it.
    enum Unit {
        kInvalid,
        kHours,
        kMinutes,
        kSeconds,
        kMilliseconds,
        kGames,      // 15
        kFilm,       // 24
        kPALFrame,   // 25
        kNTSCFrame,  // 30
        kShowScan,   // 48
        kPALField,   // 50
        kNTSCField,  // 60
        k2FPS,
        k3FPS,
        k4FPS,
        k5FPS,
        k6FPS,
        k8FPS,
        k10FPS,
        k12FPS,
        k16FPS,
        k20FPS,
        k40FPS,
        k75FPS,
        k80FPS,
        k100FPS,
        k120FPS,
        k125FPS,
        k150FPS,
        k200FPS,
        k240FPS,
        k250FPS,
        k300FPS,
        k375FPS,
        k400FPS,
        k500FPS,
        k600FPS,
        k750FPS,
        k1200FPS,
        k1500FPS,
        k2000FPS,
        k3000FPS,
        k6000FPS,
        k23_976FPS,
        k29_97FPS,
        k29_97DF,
        k47_952FPS,
        k59_94FPS,
        k44100FPS,
        k48000FPS,
        k90FPS,
        kLast
    };

    MTime() = default;
    // The unit defaults to film, not to the current UI unit: MTime(12) is 12 frames at 24 per
    // second, half a second.
    MTime(double value, Unit unit = kFilm) : value_(value), unit_(unit) {}

    double value() const { return value_; }
    Unit unit() const { return unit_; }
    double as(Unit unit) const;
    // Replaces the number and keeps the unit, so the same value means a different time in another
    // unit.
    void setValue(double value) { value_ = value; }
    void setUnit(Unit unit);
    // Equal times may differ in value and unit: 24 film frames equal 1 second. The seconds are
    // compared as doubles with no tolerance.
    bool operator==(const MTime& other) const { return seconds() == other.seconds(); }
    bool operator!=(const MTime& other) const { return !(*this == other); }
    bool operator<(const MTime& other) const { return seconds() < other.seconds(); }
    bool operator<=(const MTime& other) const { return seconds() <= other.seconds(); }
    bool operator>(const MTime& other) const { return other < *this; }
    bool operator>=(const MTime& other) const { return other <= *this; }
    // The left operand sets the unit of the result: 24 film frames plus 1 second is 24 + 24, or 48
    // film frames.
    MTime operator+(const MTime& other) const { return MTime(value_ + other.as(unit_), unit_); }
    MTime operator-(const MTime& other) const { return MTime(value_ - other.as(unit_), unit_); }

    static Unit uiUnit();
    static bool setUIUnit(Unit unit);

private:
    double seconds() const;
    double value_ = 0.0;
    Unit unit_ = kFilm;
};
