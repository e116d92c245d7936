/*
 * Plans the copies of a groom's map images and card bake: picks each destination and queues the
 * source's bytes in the ImportCopyPlan. planMapCopies and planCardBakeCopy choose the names, and
 * both hand the file to queueFileCopy, which queues nothing when the destination already holds the
 * same bytes. They number their writes from the plan's shared sets counter, so one import passes
 * the same plan to both. planMapCopies rewrites the map paths in the file itself, while
 * planCardBakeCopy leaves the file alone and puts its result in the plan. Throughout, the path a
 * source is named by is kept apart from the path it is read by.
 */
#include "import_commands/import_copies.h"

#include "import_commands/groom_file_summary.h"

#include <quorvane/cardmaps/card_bake_files.h>
#include <quorvane/foundation/path_nul.h>

#include <atomic>

namespace quorvane::maya {

namespace {

const char* kCommand = "quorvaneImportGroom";

// The extension with its dot, without an alternate data stream suffix.
std::string extensionOf(const std::string& path) {
    // Looks at the last path part alone, so the dot in "v1.2/clump" is not taken for an extension.
    // A name such as ".png" has none either.
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot);
    // "clump.png:meta" gives ".png".
    const std::size_t stream = extension.find(':');
    if (stream != std::string::npos) extension.erase(stream);
    return extension;
}

// Drops the whole run of separators before the name: "a//b.png" gives "a". A bare name and a file
// right under the root, "/b.png", both give "".
std::string parentFolderOf(const std::string& path) {
    std::size_t end = path.find_last_of("/\\");
    if (end == std::string::npos) return "";
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    return path.substr(0, end);
}

// A file that cannot be read counts as different, so callers move on to another name instead of
// reusing it.
bool sameBytes(const SceneFiles& files, const std::string& a, const std::string& b) {
    const auto x = files.readFileBytes(a);
    const auto y = files.readFileBytes(b);
    return x && y && *x == *y;
}

}  // namespace

// True means the caller may point at the destination, also when nothing was queued because the
// bytes are already there.
bool queueFileCopy(const SceneFiles& files, const std::string& source, const std::string& destination,
                   ImportCopyPlan& plan, std::size_t set, const std::string& read) {
    std::optional<std::string> bytes = files.readFileBytes(read.empty() ? source : read);
    if (!bytes) {
        plan.warnings.push_back(std::string(kCommand) + ": cannot read " + source + "; it is not copied");
        return false;
    }
    // No other name is tried here: the caller has to pass a destination that is free or holds the
    // same bytes.
    if (pathExists(destination)) {
        const auto there = files.readFileBytes(destination);
        if (there && *there == *bytes) return true;
    }
    plan.copied.push_back(destination);
    plan.pendingWrites.push_back(PendingWrite{destination, std::move(*bytes), set});
    return true;
}

void planMapCopies(const SceneFiles& files, GroomFile& file, ImportCopyPlan& plan) {
    const std::string masks = files.sceneDataFolder("masks") + "/" + files.nodeFolderName();
    for (auto& [name, entry] : file.data.maps) {
        if (entry.kind != "texture") continue;
        const std::string source = resolveGroomFilePath(file, entry.path);
        // Read through the folder the groom was found in: the version of
        // the image the groom came with, whatever is published meanwhile.
        const std::string read = groomReadPath(file, source);
        if (!pathExists(read)) {
            plan.missing.push_back(name);
            plan.warnings.push_back(std::string(kCommand) + ": " + name + "'s image " + source +
                                    " is not there; the map names it as it is");
            entry.path = files.resolveScenePath(source);
            continue;
        }
        // The copy is named after the map, not the image: map "clump" with image "a/b.png" goes to
        // "clump.png" in the masks folder.
        std::string destination = masks + "/" + name + extensionOf(source);
        if (files.samePath(parentFolderOf(source), masks)) {
            destination = genericPathText(source);
        } else if (pathExists(destination) && !sameBytes(files, read, destination)) {
            // Other bytes hold the name, so a numbered one is taken. Equal bytes keep the name,
            // which lets a repeated import reuse its earlier copy.
            destination = files.uniquePath(destination);
        }
        // An image already in the masks folder is its own destination and takes no set number.
        // Otherwise a number is used up even if nothing gets queued, so numbers may have gaps.
        if (!files.samePath(source, destination) &&
            !queueFileCopy(files, source, destination, plan, plan.sets++, read)) {
            entry.path = files.resolveScenePath(source);
            continue;
        }
        entry.path = files.resolveScenePath(destination);
    }
}

std::string cardPrefixCandidate(const std::string& cardsFolder, const std::string& node, int k) {
    std::string prefix = cardsFolder + "/" + node + "_";
    if (k >= 2) prefix += std::to_string(k) + "_";
    return prefix;
}

int32_t takeBakeNumber() {
    // One atomic increment both counts and returns, so two threads cannot get the same number.
    static std::atomic<int32_t> bakes{0};
    return 1000000 + ++bakes;
}

// Each early return leaves bake and cardMaps as they were. Past those, both are set even when no
// file needs copying.
void planCardBakeCopy(const SceneFiles& files, const GroomFile& file, ImportCopyPlan& plan) {
    if (file.cardBake.prefix.empty()) return;
    const std::string source = genericPathText(file.cardBake.prefix);
    // Its files would be looked for, and copied, by the text before the NUL.
    if (holdsNul(source)) {
        plan.warnings.push_back(std::string(kCommand) + ": the card bake " + nulInPathMessage(source) +
                                "; the groom keeps its own bake");
        return;
    }
    // Its files are read through the folder the groom was found in.
    const std::string read = groomReadPath(file, source);
    if (!cardBakeExists(read)) {
        plan.warnings.push_back(std::string(kCommand) + ": the card bake " + source +
                                "* is not there; the groom keeps its own bake");
        return;
    }
    const std::string node = files.nodeFolderName();
    const std::string cards = files.sceneDataFolder("cards") + "/" + node;
    const auto suffixes = cardBakeSuffixes();
    std::string prefix;
    for (int k = 1;; ++k) {
        const std::string candidate = cardPrefixCandidate(cards, node, k);
        // The bake already lies at this candidate and stays there. This comes before the shared
        // test, so a shared prefix does not move it.
        if (files.samePath(source + "Atlas.json", candidate + "Atlas.json")) {
            prefix = candidate;
            break;
        }
        // A prefix another shape uses is passed over even if its files are identical.
        if (files.isMapFileShared(candidate)) continue;
        bool free = true;
        for (const std::string& name : *suffixes) {
            const std::string there = candidate + name;
            const std::string from = read + name;
            // A clash needs the file on both sides with different bytes; a name that one side
            // lacks does not rule the candidate out.
            if (pathExists(there) && pathExists(from) && !sameBytes(files, from, there)) {
                free = false;
                break;
            }
        }
        if (free) {
            prefix = candidate;
            break;
        }
    }
    // Taken once, before the loop, so that the bake's files share one set.
    const std::size_t set = plan.sets++;
    for (const std::string& name : *suffixes) {
        const std::string from = source + name;
        const std::string to = prefix + name;
        if (pathExists(read + name) && !files.samePath(from, to))
            queueFileCopy(files, from, to, plan, set, read + name);
    }
    // The text holds the scene path, while plan.bake keeps the prefix as built.
    plan.cardMaps = formatCardMaps(files.resolveScenePath(prefix), file.cardBake.strands, takeBakeNumber());
    plan.bake = prefix;
}

}  // namespace quorvane::maya
