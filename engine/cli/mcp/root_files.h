#pragma once

// The folders the MCP server reads and writes under, held open by descriptor
// from the start. A path is checked by name, and another process may swap a
// folder of it for a link between that check and the use: every file the
// tools and the engine open under these folders is reached from the folder's
// descriptor instead, name by name and never through a link, so the check
// and the use are one step.

#include <quorvane/foundation/held_folder.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::cli {

// The path the file system reaches by name now: each link followed where it
// stands (dangling ones too) and each ".." taken from the folder actually
// reached. Empty after 40 links.
std::filesystem::path physicalPath(const std::filesystem::path& path);

class HeldFolders {
public:
    // Holds the folder (an absolute, resolved path) when it can be opened.
    void add(const std::string& folder);
    // For reading, open(2) flags: a file in one of the folders is reached
    // from that folder's descriptor; a path named in them that leads out
    // fails with EACCES; any other path is opened by name. A path through a
    // held folder's descriptor (a groom's) reads from that folder when it
    // lies in one of these, and fails with EACCES when it does not.
    int open(const std::string& path, int flags) const;
    // The held folder whose tree holds the resolved path, with the path
    // relative to it; null when none does.
    const HeldFolder* holding(const std::filesystem::path& resolved, std::filesystem::path* relative) const;

private:
    std::vector<std::pair<std::filesystem::path, HeldFolder>> folders_;
};

// A file a tool writes: its folder is held, reached from the root. Writers
// are given `anchored`, a path through the folder's descriptor, so that what
// they create and rename stays in that folder.
struct OutputTarget {
    std::string path;  // the absolute path results show and messages name
    HeldFolder folder;
    std::string name;  // the last component
    std::string anchored() const { return (folder.anchoredPath() / name).u8string(); }
};

// While it lives, every file the engine opens for reading goes through the
// folders' open; at its end only its own opener goes, whatever other
// servers' calls began or ended meanwhile.
class ReadsThroughFolders {
public:
    explicit ReadsThroughFolders(const HeldFolders& folders);

private:
    ReadOpenerScope scope_;
};

}  // namespace quorvane::cli
