/*
 * Keeps one process-wide snapshot of the folders stored paths resolve from, and answers path
 * questions from it. refreshSceneFolders asks Maya for everything, builds a new resolver and puts
 * the results in place under the mutex; the getters copy out under the same mutex. Nothing here
 * refreshes by itself, so an answer is as old as the last refresh. A groom shape from a referenced
 * file resolves with that file's folder in front of the scene folders, while other nodes share the
 * default resolver.
 */
#include "scene_folders.h"

#include "node_settings.h"

#include <maya/MFn.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnReference.h>
#include <maya/MGlobal.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MObjectHandle.h>

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/graph/frame_time.h>

#include <map>
#include <mutex>
#include <utility>

namespace quorvane::maya {

namespace {

struct SceneFolders {
    std::mutex mutex;
    std::vector<std::string> folders;
    SharedResolver resolver;
    std::map<int, std::string> referenced;  // by MObjectHandle::hashCode of a groom shape
};

// Constructed on the first call, once even when several threads race for it.
SceneFolders& state() {
    static SceneFolders folders;
    return folders;
}

// Gathers the usable references first, then asks them in turn which one holds each referenced
// groom shape.
std::map<int, std::string> collectReferencedFolders() {
    std::vector<std::pair<MObject, std::string>> references;
    for (MItDependencyNodes it(MFn::kReference); !it.isDone(); it.next()) {
        const MObject node = it.thisNode();
        MStatus status;
        MFnReference reference(node, &status);
        if (!status) continue;
        const std::string name = reference.name().asChar();
        // Maya keeps these two for its own bookkeeping; they stand for no referenced file.
        if (name == "sharedReferenceNode" || name == "_UNKNOWN_REF_NODE_") continue;
        if (!reference.isLoaded()) continue;
        std::string folder = folderOf(reference.fileName(true, false, false).asChar());
        // Asked again with the path flag set when the first answer has no folder part; a reference
        // without a folder either way is left out.
        if (folder.empty()) folder = folderOf(reference.fileName(true, true, false).asChar());
        if (folder.empty()) continue;
        references.emplace_back(node, std::move(folder));
    }
    std::map<int, std::string> referenced;
    if (references.empty()) return referenced;
    for (MItDependencyNodes it(MFn::kPluginShape); !it.isDone(); it.next()) {
        const MObject shape = it.thisNode();
        MFnDependencyNode fn(shape);
        if (fn.typeName() != "quorvaneShape" || !fn.isFromReferencedFile()) continue;
        for (const auto& [node, folder] : references) {
            // A shape in a nested reference is also held by the outer one. The exact test picks
            // the reference it comes from directly, so the first match ends the search.
            if (!MFnReference(node).containsNodeExactly(shape)) continue;
            referenced[static_cast<int>(MObjectHandle(shape).hashCode())] = folder;
            break;
        }
    }
    return referenced;
}

}  // namespace

// "C:\shots\sq1\shot.ma" gives "C:\shots\sq1"; "shot.ma" gives an empty string, which callers here
// take as no folder.
std::string folderOf(const std::string& path) {
    const std::size_t last = path.find_last_of("/\\");
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

void refreshSceneFolders() {
    std::vector<std::string> folders;
    MString scene;
    // An untitled scene has an empty name and so adds no folder. The scene's folder goes in before
    // the workspace root because the order is the search order.
    if (MGlobal::executeCommand("file -q -sceneName", scene)) {
        const std::string folder = folderOf(scene.asChar());
        if (!folder.empty()) folders.push_back(folder);
    }
    MString root;
    if (MGlobal::executeCommand("workspace -q -rootDirectory", root) && root.length() > 0)
        folders.push_back(root.asChar());
    // Built before the swap below takes the folders away.
    auto resolver = std::make_shared<const PathResolver>(searchPathResolver(folders));
    std::map<int, std::string> referenced = collectReferencedFolders();
    SceneFolders& s = state();
    {
        // Held for the exchange alone, after the Maya queries are done. The old folders and map
        // end up in the locals and are freed once the lock is released.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.folders.swap(folders);
        s.resolver = std::move(resolver);
        s.referenced.swap(referenced);
    }
}

std::vector<std::string> sceneFolders() {
    SceneFolders& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.folders;
}

SharedResolver defaultResolver() {
    SceneFolders& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.resolver;
}

std::string referencedFolder(const MObject& node) {
    if (node.isNull()) return std::string();
    MStatus status;
    MFnDependencyNode fn(node, &status);
    // A node that is not from a reference returns before the table is looked at.
    if (!status || !fn.isFromReferencedFile()) return std::string();
    const int key = static_cast<int>(MObjectHandle(node).hashCode());
    SceneFolders& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.referenced.find(key);
    return found == s.referenced.end() ? std::string() : found->second;
}

// Takes the lock twice in turn, never nested: the mutex is not recursive, so calling these getters
// while holding it would deadlock.
std::vector<std::string> nodeSearchFolders(const MObject& node) {
    std::vector<std::string> folders = sceneFolders();
    const std::string referenced = referencedFolder(node);
    if (!referenced.empty()) folders.insert(folders.begin(), referenced);
    return folders;
}

// Nodes without a referenced folder get the same pointer, so callers can compare resolvers; for
// the others each call builds a new one.
SharedResolver nodeResolver(const MObject& node) {
    if (referencedFolder(node).empty()) return defaultResolver();
    return std::make_shared<const PathResolver>(searchPathResolver(nodeSearchFolders(node)));
}

namespace {

// The scope gets a raw pointer, so the shared pointer must live through the call. The temporaries
// passed below last until their full expression ends.
std::string resolveWith(const SharedResolver& resolver, const std::string& path) {
    ResolverScope scope(resolver.get());
    return resolvePath(path);
}

}  // namespace

std::string resolveNodePath(const MObject& node, const std::string& path) { return resolveWith(nodeResolver(node), path); }

std::string resolveDefaultPath(const std::string& path) { return resolveWith(defaultResolver(), path); }

// The atlas's name is the prefix with a fixed ending, which the resolver
// keeps as it keeps any last name.
std::string resolveCardBakePrefix(const MObject& node, const std::string& prefix) {
    const std::string atlas = cardAtlasFile(prefix);
    const std::size_t ending = atlas.size() - prefix.size();
    std::string resolved = resolveNodePath(node, atlas);
    // With an ending of 10 characters, a resolved path of 40 keeps its first 30. The check keeps
    // the unsigned subtraction from wrapping on a shorter result.
    resolved.resize(resolved.size() >= ending ? resolved.size() - ending : 0);
    return resolved;
}

std::string storedScenePath(const std::string& path) { return portablePath(path, sceneFolders(), false); }

// The time is read as a frame number in the current UI unit, so 48 frames at 24 per second give 2
// seconds.
double mayaTimeToSeconds(const MTime& time) {
    return frameToSeconds(time.as(MTime::uiUnit()), sceneFramesPerSecond());
}

MTime secondsToMayaTime(double seconds) {
    return MTime(secondsToFrame(seconds, sceneFramesPerSecond()), MTime::uiUnit());
}

}  // namespace quorvane::maya
