#pragma once

// The crash log's file. Its folder and the local time's offset from UTC are
// taken when the hooks are installed, so that making the file at the fault
// allocates nothing, takes no lock (the faulting code may hold the heap's or
// the time zone's) and calls only open and write.

#include <cstddef>
#include <cstdint>

namespace quorvane::maya {

// A local date and time, to the second.
struct CrashClock {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Takes the temporary folder and the local time zone's offset now; false,
// and no log at a later fault, without a temporary folder or when its path
// leaves no room for the log's name.
bool prepareCrashLogFile();

// Creates "<folder>/QuorvaneCrash_<yyyymmdd>_<hhmmss>_<process id>.log" as a
// new file, never through a link and never opening a pipe; -1 when it
// cannot be made (no folder prepared, or a file of that name exists).
int createCrashLogFile();
// The path of the file the last createCrashLogFile made ("" before any).
const char* lastCrashLogPath();

// The date and time `utcSeconds` after 1970 shows at `offsetSeconds` east of UTC.
CrashClock crashLocalTime(int64_t utcSeconds, long offsetSeconds);

// The log's path in `path`; false when it does not fit.
bool formatCrashLogPath(char* path, size_t size, const char* folder, const CrashClock& clock, long processId);

// Writes the whole text (a write cut short or interrupted goes on); false
// when the file takes no more.
bool writeCrashText(int file, const char* text);

}  // namespace quorvane::maya
