#include <quorvane/groom/groom_file.h>

#include <quorvane/foundation/paths.h>

namespace quorvane {

std::string resolveGroomFilePath(const GroomFile& file, const std::string& path, const std::string& folder) {
    if (path.empty()) return std::string();
    std::vector<std::string> folders;
    if (!folder.empty())
        folders.push_back(folder);
    else if (!file.directory.empty())
        folders.push_back(file.directory);
    folders.insert(folders.end(), file.searchPaths.begin(), file.searchPaths.end());
    return resolvePathInFolders(path, std::move(folders));
}

const std::string& checkUpAxis(const std::string& axis) {
    if (axis == "Y" || axis == "Z") return axis;
    throw GroomFileError("groom file: upAxis is \"Y\" or \"Z\", not \"" + axis + "\"");
}

}  // namespace quorvane
