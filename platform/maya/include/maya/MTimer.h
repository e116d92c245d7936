#pragma once

// Elapsed wall time between beginTimer and endTimer, in seconds. The
// stand-in reads its own steady clock, which only tests move
// (mayastandin/steady_clock.h), so timings in tests are exact.

class MTimer {
public:
    MTimer() = default;
    void beginTimer();
    void endTimer();
    // Seconds from the last beginTimer to the last endTimer; 0 until both ran.
    double elapsedTime() const;
    void clear();

private:
    long long begin_ = 0, end_ = 0;
    bool begun_ = false, ended_ = false;
};
