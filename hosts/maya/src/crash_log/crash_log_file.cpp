#include "crash_log_file.h"

#include <quorvane/foundation/standard_streams.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace quorvane::maya {

namespace {

// The longest path of a log, as on Windows.
constexpr size_t maxLogPath = 324;
// The longest name the folder is joined with: "/", the name and its end.
constexpr size_t maxLogName = sizeof("/QuorvaneCrash_99999999_999999_99999999999.log");

// Set on Maya's main thread at install; read at the fault.
char logFolder[maxLogPath - maxLogName + 1] = "";
long zoneOffset = 0;
// Written only by the thread that holds the report's latch.
char lastLogPath[maxLogPath] = "";

}  // namespace

CrashClock crashLocalTime(int64_t utcSeconds, long offsetSeconds) {
    const int64_t local = utcSeconds + offsetSeconds;
    int64_t days = local / 86400;
    int64_t inDay = local % 86400;
    if (inDay < 0) {
        inDay += 86400;
        --days;
    }
    CrashClock clock;
    clock.hour = static_cast<int>(inDay / 3600);
    clock.minute = static_cast<int>(inDay / 60 % 60);
    clock.second = static_cast<int>(inDay % 60);
    // Days since 1970 to the proleptic Gregorian date, by 400-year eras
    // counted from 1 March 0000.
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t dayOfEra = shifted - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    clock.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    clock.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    clock.year = static_cast<int>(yearOfEra + era * 400 + (clock.month <= 2 ? 1 : 0));
    return clock;
}

bool formatCrashLogPath(char* path, size_t size, const char* folder, const CrashClock& clock, long processId) {
    if (size == 0) return false;
    const int written =
        std::snprintf(path, size, "%s/QuorvaneCrash_%04d%02d%02d_%02d%02d%02d_%ld.log", folder, clock.year, clock.month,
                      clock.day, clock.hour, clock.minute, clock.second, processId);
    return written >= 0 && static_cast<size_t>(written) < size;
}

bool prepareCrashLogFile() {
    logFolder[0] = '\0';
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.native().size() >= sizeof logFolder) return false;
    std::memcpy(logFolder, folder.c_str(), folder.native().size() + 1);
    // The zone as it is now: looking it up at the fault would take the C
    // library's time-zone lock.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    zoneOffset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
    return true;
}

int createCrashLogFile() {
    if (logFolder[0] == '\0') return -1;
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return -1;
    char path[maxLogPath];
    if (!formatCrashLogPath(path, sizeof path, logFolder, crashLocalTime(now.tv_sec, zoneOffset),
                            static_cast<long>(getpid())))
        return -1;
    // Only a new file: a link planted at the name is not followed, and a
    // pipe there neither blocks nor takes the log.
    const int file = quorvane::aboveStandardStreams(
        ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (file >= 0) std::memcpy(lastLogPath, path, sizeof lastLogPath);
    return file;
}

const char* lastCrashLogPath() { return lastLogPath; }

bool writeCrashText(int file, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(file, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace quorvane::maya
