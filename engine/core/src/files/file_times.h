#pragma once

// A file's times as the engine's looks take them, and whether they can yet
// tell a rewrite: a file system stamps a change with the tick of its clock,
// so two writes of one size within that tick leave size and times alike.

#include <quorvane/foundation/file_look.h>

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace quorvane::detail {

// The status as the looks take it: with its times cut down to the tick
// setCoarseFileTimes names, when one is named.
void takeTimesAsStored(struct stat& info);

// A file's times against the clock now.
struct TimesAgainstClock {
    // Every time lies a whole tick of the clock that stamps it back: a
    // rewrite from now on changes them.
    bool settled = false;
    // For times unsettled only because they lie ahead of now (none within
    // the last tick): the number of the clock's tick now, from 1; 0
    // otherwise. While it stands, a rewrite that kept the times was made
    // within this tick or before it.
    uint64_t aheadInTick = 0;
};

TimesAgainstClock timesAgainstClock(const struct stat& info, bool withChangeTime);

// Whether a rewrite of the file from now on may leave its times as they are:
// it last changed (was written, and with `withChangeTime` had its status
// changed) within one tick of the clock that stamps it before now, or at a
// time ahead of now. Times that show no fraction of a second may come of a
// clock that ticks once in two seconds (FAT), and the clock that stamps a
// network mount's files may lag this machine's by a moment.
bool changedWithinClockTick(const struct stat& info, bool withChangeTime);

// lookAtFile, with the looked-at file's times against the clock (as they
// were when `times` is left alone: no regular file).
FileLook lookAtFileTimed(const std::string& path, TimesAgainstClock& times);

// Size, times (the status change time only `withChangeTime`) and identity;
// never 0.
uint64_t stampOfStatus(const struct stat& info, bool withChangeTime);

}  // namespace quorvane::detail
