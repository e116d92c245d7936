#pragma once

// Moving a groom's stored relative paths to a new folder, so that a groom
// saved somewhere else still reads the files it read before. Of what a groom
// file holds, the graph's params and the map catalogue's textures name files
// from the groom's folder, and so do its relative search paths; the cache,
// bake and card bake files are read joined to the reading folder already, so
// none of those moves.

#include <quorvane/graph/file_rebase.h>
#include <quorvane/graph/map_catalog.h>

#include <map>
#include <string>
#include <vector>

namespace quorvane::cli {

// One move from the folder `from` (the first of the folders the groom looks
// in, its search paths after it) to the folder `to`, its relative search
// paths moved with it (searchPathsMoved). It moves nothing when either
// folder is empty or both are the same.
class FolderRebase : public PathRebase {
public:
    FolderRebase(const std::string& from, const std::string& to, const std::vector<std::string>& searchPaths);
};

// rebasedGraphFiles of the graph text for the move from `from` to `to`.
std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths);

// The map catalogue with every texture map's file moved as the graph's
// files are; vertex maps name no file. The same maps when nothing moves.
std::map<std::string, MapCatalogEntry> rebasedMaps(const std::map<std::string, MapCatalogEntry>& maps,
                                                   const PathRebase& rebase);

// The search paths written for a groom moved from the folder `from` to `to`:
// each one that is relative once its variables are expanded gets the way
// from `to` back to `from` in front (its variables kept), so it names the
// folder it named; an absolute one, and every one when the folders are the
// same, stays as written.
std::vector<std::string> searchPathsMoved(const std::vector<std::string>& searchPaths, const std::string& from,
                                          const std::string& to);

}  // namespace quorvane::cli
