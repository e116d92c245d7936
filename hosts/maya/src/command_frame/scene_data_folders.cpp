#include "scene_data_folders.h"

#include "common/map_files.h"
#include "scene_folders.h"

#include <maya/MFn.h>
#include <maya/MGlobal.h>
#include <maya/MString.h>

#include <algorithm>

namespace quorvane::maya {

namespace {

// The file name without its last extension; a name that is only an
// extension (".ma") is its own stem, as the file system library has it.
std::string stemOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name == "." || name == "..") return name;
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::string paintedMapsFolder(const std::string& subFolder) {
    MString sceneName;
    std::string folder;
    // Scene names may be Windows paths whatever the platform, so the name is
    // split at either separator here rather than by the file system library.
    // A folder given as nothing (a scene name without one, a workspace
    // query that answered nothing) is the working folder, as an empty
    // folder is everywhere else, never the file system's root; the root
    // itself ("/") still is.
    if (MGlobal::executeCommand("file -q -sceneName", sceneName) && sceneName.length() > 0) {
        const std::string scene = sceneName.asChar();
        const bool inAFolder = scene.find_first_of("/\\") != std::string::npos;
        folder = folderOf(scene);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        folder += (inAFolder ? "/quorvane/" : "quorvane/") + stemOf(scene);
    } else {
        MString rootText;
        MGlobal::executeCommand("workspace -q -rootDirectory", rootText);
        std::string root = rootText.asChar();
        const bool given = !root.empty();
        while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
        folder = root + (given ? "/quorvane/untitled" : "quorvane/untitled");
    }
    if (!subFolder.empty()) folder += "/" + subFolder;
    return folder;
}

std::string mapOwnerName(const MDagPath& groom) {
    MDagPath path(groom);
    if (path.hasFn(MFn::kShape)) path.pop();
    return fileSafeNodeName(path.fullPathName().asChar());
}

}  // namespace quorvane::maya
