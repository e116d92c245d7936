#include "scene_file_io.h"

#include "common/map_files.h"

#include <maya/MGlobal.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/image/png.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace quorvane::maya {

namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

// The file a path names, its folder resolved (".", "..", a linked folder),
// so that two spellings of one file are known as one.
std::string fileName(const fs::path& target) {
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    const fs::path folder = fs::canonical(parent, error);
    if (error) return fs::absolute(target, error).lexically_normal().native();
    return (folder / target.filename()).native();
}

std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Why a file could not be written, in the commands' words: a pipe, device
// or socket at the name is "not a file", anything else "can't write".
std::string cannotWriteReason(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(fs::u8path(path), error);
    if (!error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_symlink(status) &&
        !fs::is_directory(status))
        return quotedPath(path) + " is not a file";
    return "can't write " + path;
}

// The same for the file of a set its writer's message names; a refusal that
// names no file of the set (a name holding a NUL) keeps its own words.
std::string setFailureReason(const std::vector<std::string>& targets, const std::string& what) {
    for (const std::string& target : targets) {
        const std::string head = "can't write " + target;
        if (what.compare(0, head.size(), head) == 0 &&
            (what.size() == head.size() || what.compare(head.size(), 2, ": ") == 0))
            return cannotWriteReason(target);
    }
    return what;
}

}  // namespace

std::string readFileBytes(const std::string& path) { return readRegularFileBytes(path).value_or(std::string()); }

bool writeFileBytes(const std::string& path, const std::string& bytes, const std::string& label,
                    std::string* failure) {
    const fs::path target = fs::u8path(path);
    if (target.has_parent_path()) {
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
    }
    countMapFileWrite();
    std::string reason;
    // Through a temporary moved onto the name: a link planted there is
    // replaced, never written through, and a pipe is refused, never opened.
    try {
        ReplacingWrite write(target);
        std::ostream& out = write.open();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        write.commit();
        return true;
    } catch (const std::exception&) {
        reason = cannotWriteReason(path);
    }
    MGlobal::displayWarning(MString((label + ": " + reason).c_str()));
    if (failure) *failure = reason;
    return false;
}

bool writeFileSetBytes(const std::vector<std::string>& paths, const std::vector<std::string>& contents,
                       const std::string& label, std::string* failure) {
    std::vector<std::string> targets, names;
    std::vector<std::vector<uint8_t>> files;
    std::vector<fs::path> madeFolders;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path target = fs::u8path(paths[i]);
        if (target.has_parent_path()) {
            for (fs::path folder = target.parent_path(); !folder.empty() && !somethingAt(folder);
                 folder = folder.parent_path()) {
                madeFolders.push_back(folder);
                if (folder == folder.parent_path()) break;
            }
            std::error_code ignored;
            fs::create_directories(target.parent_path(), ignored);
        }
        countMapFileWrite();
        // A path given again, however it is spelled, takes its last bytes, as
        // writing them in turn would; the set would refuse it as a second file.
        const std::vector<uint8_t> bytes(contents[i].begin(), contents[i].end());
        const std::string name = fileName(target);
        const auto known = std::find(names.begin(), names.end(), name);
        if (known != names.end()) {
            files[static_cast<std::size_t>(known - names.begin())] = bytes;
            continue;
        }
        names.push_back(name);
        targets.push_back(paths[i]);
        files.push_back(bytes);
    }
    try {
        writeBinaryFiles(targets, files);
        return true;
    } catch (const std::exception& error) {
        // None of the set was written: the folders made for it go too.
        std::sort(madeFolders.begin(), madeFolders.end(),
                  [](const fs::path& a, const fs::path& b) { return a.native().size() > b.native().size(); });
        for (const fs::path& folder : madeFolders) {
            std::error_code ignored;
            if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
        }
        const std::string reason = setFailureReason(targets, error.what());
        MGlobal::displayWarning(MString((label + ": " + reason).c_str()));
        if (failure) *failure = reason;
        return false;
    }
}

bool namesStillFree(const std::vector<std::string>& paths, const std::string& label) {
    for (const std::string& path : paths) {
        if (!somethingAt(fs::u8path(path))) continue;
        MGlobal::displayWarning(
            MString((label + ": can't write " + path + ": something else is there now").c_str()));
        return false;
    }
    return true;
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
