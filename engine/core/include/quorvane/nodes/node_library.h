#pragma once

// The node library: the node files of the node folders read into records,
// one per id (the first file in search order claims it), cached for the
// process. A look within a second of the last check serves the cache; a
// later one lists the folders and reads them again only when a node file was
// added, removed, resized or rewritten.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

// One node file as the library holds it. A record with an empty error is a
// valid library node: its definition and id are never empty.
struct LibraryNodeInfo {
    std::string id;
    int64_t version = 0;
    std::string label;     // trimmed; else the id; else the file name without extension
    std::string category;  // trimmed
    std::string description;
    std::string author;
    std::string license;
    std::string icon;
    std::string path;        // forward slashes
    std::string definition;  // checkNodeFile's answer; empty when the file failed
    std::string error;
    std::string kind;  // "script", "compound", or empty without a JSON object
};

// A copy of the library, in the order of the last scan. Never fails.
std::vector<LibraryNodeInfo> libraryEntries();

// The valid record of the id (compared byte for byte), or none. A look made
// while the library is being scanned (a compound file whose graph holds
// "node:<id>") is answered from the scan under way on the same thread.
std::optional<LibraryNodeInfo> findLibraryEntry(const std::string& id);

// The node files of the folders as one listing saw them, each folder's by
// name, with the signature (below) of what it saw.
struct NodeFolderListing {
    std::vector<std::string> paths;
    std::string signature;
};
NodeFolderListing listNodeFolders(const std::vector<std::string>& folders);

// The records of every node file in the folders, de-duplicated by id and
// sorted by lowered label, then id. A file deleted or renamed away since the
// folders were listed is no record.
std::vector<LibraryNodeInfo> scanNodeFolders(const std::vector<std::string>& folders);
std::vector<LibraryNodeInfo> scanListedNodeFiles(const NodeFolderListing& listing);

// One file's record; failures land in its error.
LibraryNodeInfo readLibraryEntry(const std::string& path);

// The params of a graph node made from the entry: {"definition": file},
// compact, the file fitted from the size it records to the groom size when
// one is given. GraphError "library node '<id>': <error>" for an entry that
// did not load.
std::string libraryNodeParamsJson(const LibraryNodeInfo& entry, std::optional<double> size);

// Node files are read with readTextFile (preset_library.h).

// Changes when a node file in the folders is added, removed, resized or
// rewritten, or replaced by a copy whose time was set back; only ever
// compared for equality.
std::string nodeFolderSignature(const std::vector<std::string>& folders);

}  // namespace quorvane
