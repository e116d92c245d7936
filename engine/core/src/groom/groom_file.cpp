#include <quorvane/groom/groom_file.h>

#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>

#include "groom_numbers.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace quorvane {

namespace {

// A groom with no folder of its own (read by a bare name or from text, or
// made in memory) looks for its relative names in the working folder.
const char* const kWorkingFolder = ".";

// A search path counts from the groom's folder when it is relative once its
// variables are expanded; an absolute one stays as written, its variables
// expanded again at each look.
std::string searchFolderFrom(const std::string& base, const std::string& entry) {
    const std::string expanded = expandEnvironment(entry);
    // Kept as written: joined and folded, the bytes after a NUL would lead
    // elsewhere, and the search refuses the folder by name when it gets to it.
    if (expanded.empty() || isAbsolutePath(expanded) || holdsNul(entry)) return entry;
    const std::filesystem::path joined = std::filesystem::u8path(base) / std::filesystem::u8path(expanded);
    const bool stepsUp = std::any_of(joined.begin(), joined.end(), [](const std::filesystem::path& part) {
        return part == "..";
    });
    if (!stepsUp) return joined.lexically_normal().u8string();
    // Its ".." steps go where opening the folder goes, through links.
    std::error_code error;
    const std::filesystem::path plain = absolutePlainPath(joined, error);
    return (error ? joined.lexically_normal() : plain).u8string();
}

// A path the groom names, taken from `folder` when it is relative once its
// variables are expanded; an empty or absolute one as written.
void anchorAt(const std::string& folder, std::string& path) {
    const std::string expanded = expandEnvironment(path);
    // A text holding a NUL stays as written, for its reader to refuse by name.
    if (expanded.empty() || isAbsolutePath(expanded) || holdsNul(path)) return;
    path = (std::filesystem::u8path(folder) / std::filesystem::u8path(expanded)).lexically_normal().u8string();
}

}  // namespace

namespace {

// The folder a groom's relative names are read through: its held folder
// while its directory is the one that folder was held for.
const HeldFolder* heldFor(const GroomFile& file) {
    const HeldGroomFolder* held = file.heldFolder.get();
    if (!held || !held->folder.isOpen() || file.directory.empty() || held->directory != file.directory) return nullptr;
    return &held->folder;
}

GroomFile openedIn(GroomFile file, const std::filesystem::path& working) {
    file.directory = working.u8string();
    // Read by a bare name, the groom held the working folder of its read:
    // kept while the working folder is still that one.
    if (file.heldFolder && file.heldFolder->directory.empty()) {
        struct stat held, named;
        const bool same = ::fstat(file.heldFolder->folder.descriptor(), &held) == 0 &&
                          ::stat(working.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                          held.st_ino == named.st_ino;
        file.heldFolder =
            same ? sharedGroomFolder(HeldFolder::open(file.heldFolder->folder.anchoredPath()), file.directory) : nullptr;
    }
    anchorAt(file.directory, file.scalpCache.file);
    anchorAt(file.directory, file.guideCache.file);
    for (auto& entry : file.simCaches) anchorAt(file.directory, entry.second.file);
    anchorAt(file.directory, file.cardBake.prefix);
    return file;
}

}  // namespace

std::string workingFolder() {
    std::error_code error;
    const std::filesystem::path working = absolutePlainPath(kWorkingFolder, error);
    return error ? std::string() : working.u8string();
}

std::string fromWorkingFolder(const std::string& working, const std::string& path) {
    if (working.empty() || path.empty() || isAbsolutePath(path)) return path;
    // Its ".." steps go where opening the path goes, through links; the
    // path is absolute by then, so no working folder is asked again.
    std::error_code error;
    const std::filesystem::path plain =
        absolutePlainPath(std::filesystem::u8path(working) / std::filesystem::u8path(path), error);
    return error ? path : plain.u8string();
}

GroomFile openedGroomFile(GroomFile file) {
    if (!file.directory.empty()) return file;
    const std::string working = workingFolder();
    if (working.empty()) return file;
    return openedIn(std::move(file), working);
}

GroomFile openGroomFileIn(const std::string& path, const std::string& working) {
    // With no folder to take (the working folder was deleted), a relative
    // name would be read from the dead folder ("../hero.groom" still opens)
    // and its relative files from whichever folder is current later.
    if (working.empty() && !path.empty() && !isAbsolutePath(path))
        throw GroomFileError(quotedPath(path) + " is relative and the working folder cannot be found");
    const std::string opened = fromWorkingFolder(working, path);
    if (opened == path) return openedGroomFile(readGroomFile(path));
    // Read by the absolute text made from the one folder: the file and the
    // folder its relative names count from are one, whatever the working
    // folder is meanwhile. Messages name the file as the caller did.
    return detail::readGroomFileThrough(opened, path);
}

GroomFile openGroomFile(const std::string& path) { return openGroomFileIn(path, workingFolder()); }

std::vector<std::string> groomFileFolders(const std::string& folder, const std::vector<std::string>& searchPaths) {
    const std::string base = folder.empty() ? std::string(kWorkingFolder) : folder;
    std::vector<std::string> folders;
    folders.reserve(1 + searchPaths.size());
    folders.push_back(base);
    for (const std::string& entry : searchPaths) folders.push_back(searchFolderFrom(base, entry));
    return folders;
}

std::vector<std::string> groomFileFolders(const GroomFile& file, const std::string& folder) {
    return groomFileFolders(folder.empty() ? file.directory : folder, file.searchPaths);
}

std::string resolveGroomFilePath(const GroomFile& file, const std::string& path, const std::string& folder) {
    if (path.empty()) return std::string();
    return resolvePathInFolders(path, groomFileFolders(file, folder));
}

std::string groomReadPath(const GroomFile& file, const std::string& path) {
    const HeldFolder* held = heldFor(file);
    if (!held || path.empty() || holdsNul(path) || !isAbsolutePath(path)) return path;
    const std::filesystem::path below =
        std::filesystem::u8path(path).lexically_normal().lexically_relative(std::filesystem::u8path(file.directory));
    if (below.empty() || below.is_absolute() || *below.begin() == ".." || below == ".") return path;
    return (held->anchoredPath() / below).u8string();
}

std::vector<std::string> groomReadFolders(const GroomFile& file) {
    const HeldFolder* held = heldFor(file);
    if (!held) return groomFileFolders(file);
    return groomFileFolders(held->anchoredPath().u8string(), file.searchPaths);
}

PathResolver groomReadResolver(const GroomFile& file) {
    PathResolver named = searchPathResolver(groomFileFolders(file));
    if (!heldFor(file)) return named;
    return [named = std::move(named), held = searchPathResolver(groomReadFolders(file)),
            folder = file.heldFolder](const std::string& relative) {
        // The anchor has no parent of its own text: a ".." step after it
        // would be folded away, not taken.
        const std::filesystem::path normal = std::filesystem::u8path(relative).lexically_normal();
        if (!normal.empty() && *normal.begin() == "..") return named(relative);
        return held(relative);
    };
}

const std::string& checkUpAxis(const std::string& axis) {
    if (axis == "Y" || axis == "Z") return axis;
    throw GroomFileError("groom file: upAxis is \"Y\" or \"Z\", not \"" + axis + "\"");
}

}  // namespace quorvane
