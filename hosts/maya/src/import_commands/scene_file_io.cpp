#include "scene_file_io.h"

#include "common/map_files.h"

#include <maya/MGlobal.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/standard_streams.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

std::optional<std::string> readRegularFileBytes(const std::string& path) {
#ifdef _WIN32
    std::error_code error;
    if (!fs::is_regular_file(fs::u8path(path), error)) return std::nullopt;
    std::ifstream in(fs::u8path(path), std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size <= 0) return std::string();
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    in.read(bytes.data(), size);
    // A file that shrank while it was read keeps what was there.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
#else
    // Opened without blocking and judged on the open descriptor: a pipe put
    // at a map's name would wait for a writer, a device would never end.
    const int fd =
        openAboveStandardStreams([&] { return ::open(fs::u8path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The size read is the one the file had when opened: one that grows
    // meanwhile is not followed.
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    // A file that shrank while it was read keeps what was there.
    bytes.resize(done);
    return bytes;
#endif
}

std::string readFileBytes(const std::string& path) { return readRegularFileBytes(path).value_or(std::string()); }

bool writeFileBytes(const std::string& path, const std::string& bytes, const std::string& label,
                    std::string* failure) {
    const fs::path target = fs::u8path(path);
    if (target.has_parent_path()) {
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
    }
    countMapFileWrite();
    std::string reason = "can't write " + path;
    // Through a temporary moved onto the name: a link planted there is
    // replaced, never written through, and a pipe is refused, never opened.
    try {
        ReplacingWrite write(target);
        std::ostream& out = write.open();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        write.commit();
        return true;
    } catch (const std::exception&) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(target, error);
        if (!error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status) &&
            !fs::is_directory(status))
            reason = "'" + path + "' is not a file";
    }
    MGlobal::displayWarning(MString((label + ": " + reason).c_str()));
    if (failure) *failure = reason;
    return false;
}

std::string uniqueFilePath(const std::string& path) {
    const fs::path original = fs::u8path(path);
    if (!somethingAt(original)) return path;
    const fs::path folder = original.parent_path();
    const std::string stem = original.stem().u8string();
    const std::string extension = original.extension().u8string();
    for (unsigned long n = 2;; ++n) {
        const fs::path candidate = folder / fs::u8path(stem + "_" + std::to_string(n) + extension);
        if (!somethingAt(candidate)) return forwardSlashes(candidate.u8string());
    }
}

}  // namespace quorvane::maya
