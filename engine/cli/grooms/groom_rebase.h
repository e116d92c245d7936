#pragma once

// Moving a groom's stored relative paths to a new folder, so that a groom
// saved somewhere else still reads the files it read before. Of what a groom
// file holds, the graph's params and the map catalogue's textures name files
// from the groom's folder, and so do its relative search paths; the cache,
// bake and card bake files are read joined to the reading folder already, so
// none of those moves.

#include <quorvane/foundation/paths.h>
#include <quorvane/graph/map_catalog.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quorvane::cli {

// One move from the folder `from` (the first of the folders the groom looks
// in, its search paths after it) to the folder `to`.
class FolderRebase {
public:
    FolderRebase(const std::string& from, const std::string& to, const std::vector<std::string>& searchPaths);
    // False when either folder is empty or both are the same: nothing moves.
    bool moves() const { return moves_; }
    // Where a relative text leads from the old folder; empty for a text that
    // never moves (empty, absolute, or holding a variable or a NUL).
    std::filesystem::path reached(const std::string& text) const;
    // The text written for the new folder when the saved groom would find
    // another file by it than the groom finds now (the new folder answers
    // first, so a file of the name there stands in for one a search path
    // found): the file it names, relative to the new folder. False when the
    // saved groom finds the same file by it, and it stays as it is.
    bool rebase(std::string& text) const;

private:
    std::filesystem::path oldBase_, newBase_;
    PathResolver resolver_, movedResolver_;
    bool moves_ = false;
};

// The graph text with every relative file text of its nodes' params (a
// Compound's inner nodes too) that the folder `from` reaches (the first of
// the folders the groom looks in) written as FolderRebase::rebase writes it.
// A file text is a mapped value's texture, or a plain text that ends in a
// file's extension, steps up a folder ("..") or names an entry of `from`;
// expressions, texts the saved groom finds the same file by, absolute texts,
// texts with variables and a script's own text stay. The text itself when
// nothing moves.
std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths);

// The map catalogue with every texture map's file moved as the graph's
// files are; vertex maps name no file. The same maps when nothing moves.
std::map<std::string, MapCatalogEntry> rebasedMaps(const std::map<std::string, MapCatalogEntry>& maps,
                                                   const FolderRebase& rebase);

// The search paths written for a groom moved from the folder `from` to `to`:
// each one that is relative once its variables are expanded gets the way
// from `to` back to `from` in front (its variables kept), so it names the
// folder it named; an absolute one, and every one when the folders are the
// same, stays as written.
std::vector<std::string> searchPathsMoved(const std::vector<std::string>& searchPaths, const std::string& from,
                                          const std::string& to);

}  // namespace quorvane::cli
