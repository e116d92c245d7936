#pragma once

// Where an import copies a groom file's map images and card bake in the
// scene's data folder, and under which names, so that no existing file is
// ever overwritten. Nothing is written here: every copy is queued with the
// bytes its source holds now, for the command's redo to write.

#include <quorvane/groom/groom_file.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::maya {

// The scene's file services the plan needs (the Maya tools keep them).
class SceneFiles {
public:
    virtual ~SceneFiles() = default;
    virtual bool samePath(const std::string& a, const std::string& b) const = 0;
    // The first free name beside the path: stem + "_" + 2, 3, ... + extension.
    virtual std::string uniquePath(const std::string& path) const = 0;
    // The file's bytes; none when it cannot be read.
    virtual std::optional<std::string> readFileBytes(const std::string& path) const = 0;
    // Another groom shape of the scene uses the card bake prefix.
    virtual bool isMapFileShared(const std::string& prefix) const = 0;
    // The scene's data folder of a sub-folder ("masks", "cards").
    virtual std::string sceneDataFolder(const std::string& subFolder) const = 0;
    // The groom node's file-safe folder name.
    virtual std::string nodeFolderName() const = 0;
    // A path made portable against the scene folders, as nodes store it.
    virtual std::string resolveScenePath(const std::string& path) const = 0;
};

// A copy to write; the copies of one set (a card bake's files) are written
// all or none, each map image is a set of its own.
struct PendingWrite {
    std::string path;
    std::string bytes;
    std::size_t set = 0;
};

struct ImportCopyPlan {
    std::vector<std::string> copied;   // destinations queued, in order
    std::vector<std::string> missing;  // maps whose image is not there
    std::vector<std::string> warnings;
    std::vector<PendingWrite> pendingWrites;
    std::size_t sets = 0;  // the sets numbered so far
    std::string bake;      // the prefix the node's card bake now has; "" for none
    std::string cardMaps;  // the node's new card maps text; "" to keep its own
};

// Queues a copy of source onto destination, in the given set, unless the
// destination already holds exactly the source's bytes. A source that
// cannot be read is not copied (a warning says so); false then. The bytes
// are read by `read` when given (the source through the groom's held
// folder), the source named by its own path.
bool queueFileCopy(const SceneFiles& files, const std::string& source, const std::string& destination,
                   ImportCopyPlan& plan, std::size_t set, const std::string& read = std::string());

// Copies the images of the groom's texture maps, in name order, into the
// node's masks folder and points the maps at the copies (as scene paths).
void planMapCopies(const SceneFiles& files, GroomFile& file, ImportCopyPlan& plan);

// Copies the file's card bake to the node's first free cards prefix and
// makes the card maps text that names it, with a new bake number.
void planCardBakeCopy(const SceneFiles& files, const GroomFile& file, ImportCopyPlan& plan);

// Card bake prefix candidate k (1, 2, ...) of node folder name N in the
// cards folder: cards + "/" + N + "_" for 1, cards + "/" + N + "_k_" after.
std::string cardPrefixCandidate(const std::string& cardsFolder, const std::string& node, int k);

// The process-wide bake number: 1000000 plus the bakes taken so far,
// this one included (the first is 1000001).
int32_t takeBakeNumber();

}  // namespace quorvane::maya
