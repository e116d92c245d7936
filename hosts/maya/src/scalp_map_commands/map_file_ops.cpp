#include "map_file_ops.h"

#include "common/file_copies.h"
#include "common/map_files.h"
#include "scene_data_folders.h"
#include "scene_file_io.h"

#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/scalp/map_names.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

void warn(const std::string& text) { MGlobal::displayWarning(MString(text.c_str())); }

}  // namespace

bool isPngPath(const std::string& path) {
    std::string extension = fs::u8path(path).extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".png";
}

int moveWithoutReplacing(const fs::path& source, const fs::path& target) {
#ifdef __linux__
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A file system without that rename: looked at first.
    std::error_code error;
    if (fs::exists(fs::symlink_status(target, error))) return EEXIST;
    fs::rename(source, target, error);
    return error ? error.value() : 0;
}

std::string copyWithoutReplacing(const std::string& source, const std::string& target) {
    // Copied to a free name beside the target, then moved onto the target
    // only while nothing stands there: a file the user makes at the name
    // meanwhile stays theirs. The name is a short one of the writer's own,
    // not the target's with more after it, so that it fits wherever the
    // target's name fits.
    const std::string aside = uniqueFilePath(detail::sideFileName(fs::u8path(target)).u8string());
    const std::string failure = copyFilesAsSet({source}, {aside});
    if (!failure.empty()) return failure;
    const int failed = moveWithoutReplacing(fs::u8path(aside), fs::u8path(target));
    if (failed == 0) return std::string();
    std::error_code ignored;
    fs::remove(fs::u8path(aside), ignored);
    return std::generic_category().message(failed);
}

bool moveMapFile(const std::string& source, const std::string& target, const std::string& label, bool copy) {
    if (source.empty() || target.empty()) return true;
    countMapFileWrite();
    // An undo or redo moves the image back onto a name the user may have
    // used since: what stands there now is theirs, never replaced.
    const char* verb = copy ? ": could not copy " : ": could not move ";
    if (copy) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(fs::u8path(target), error))) {
            warn(label + verb + source + " to " + target + ": something else is there now");
            return false;
        }
        const std::string failure = copyWithoutReplacing(source, target);
        if (failure.empty()) return true;
        warn(label + verb + source + " to " + target + " (" + failure + ")");
        return false;
    }
    const int failed = moveWithoutReplacing(fs::u8path(source), fs::u8path(target));
    if (failed == EEXIST)
        warn(label + verb + source + " to " + target + ": something else is there now");
    else if (failed != 0)
        warn(label + verb + source + " to " + target);
    return failed == 0;
}

std::string copyOnPaint(const MDagPath& groom, const std::string& mapName, const std::string& currentFile) {
    // The map's name becomes a file name: one that is no map name (a path
    // like ../../x) would place the copy outside the groom's folder.
    if (!isValidMapName(mapName))
        throw std::runtime_error("map names are letters, digits and _ (not starting with a digit)");
    const std::string folder = paintedMapsFolder("masks") + "/" + mapOwnerName(groom);
    const std::string target = uniqueFilePath(folder + "/" + mapName + ".png");
    std::error_code error;
    fs::create_directories(fs::u8path(folder), error);
    // A shared file that is missing is not copied: painting then creates the
    // groom's own file at the target.
    if (fs::exists(fs::u8path(currentFile), error)) {
        countMapFileWrite();
        const std::string failure = copyWithoutReplacing(currentFile, target);
        if (!failure.empty())
            throw std::runtime_error("could not copy " + currentFile + " to " + target + ": " + failure);
    }
    MGlobal::displayInfo(MString(("Quorvane: " + mapName + "'s file is shared with another groom; this groom " +
                                  "now paints its own copy, " + target)
                                     .c_str()));
    return target;
}

}  // namespace quorvane::maya
