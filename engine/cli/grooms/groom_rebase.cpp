/*
 * Keeps a groom's file references reaching the same files when its folder changes. folderMove
 * pairs a resolver over the old folders with the list of new ones, and the graph and map functions
 * apply that pair as a PathRebase. searchPathsMoved rewrites the search paths themselves, and
 * folderMove builds its new folders from that result.
 */
#include "groom_rebase.h"

#include <quorvane/foundation/paths.h>
#include <quorvane/groom/groom_file.h>

#include <filesystem>
#include <system_error>

namespace quorvane::cli {

namespace fs = std::filesystem;

namespace {

PathRebase folderMove(const std::string& from, const std::string& to, const std::vector<std::string>& searchPaths) {
    // An unknown folder on either side, or two spellings of one folder such as "a/b" and "a/./b",
    // gives the default PathRebase.
    if (from.empty() || to.empty() || fs::u8path(from).lexically_normal() == fs::u8path(to).lexically_normal())
        return PathRebase();
    return PathRebase(searchPathResolver(groomFileFolders(from, searchPaths)),
                      groomFileFolders(to, searchPathsMoved(searchPaths, from, to)));
}

}  // namespace

FolderRebase::FolderRebase(const std::string& from, const std::string& to, const std::vector<std::string>& searchPaths)
    : PathRebase(folderMove(from, to, searchPaths)) {}

std::string rebasedGraphJson(const std::string& graphJson, const std::string& from, const std::string& to,
                             const std::vector<std::string>& searchPaths) {
    return rebasedGraphFiles(graphJson, FolderRebase(from, to, searchPaths));
}

// A texture map's text is a file whatever it looks like: the catalogue says
// so by its kind.
std::map<std::string, MapCatalogEntry> rebasedMaps(const std::map<std::string, MapCatalogEntry>& maps,
                                                   const PathRebase& rebase) {
    // Works on a copy: the caller's catalogue, the entry names and entries of other kinds stay as
    // they are.
    std::map<std::string, MapCatalogEntry> moved = maps;
    for (auto& [name, entry] : moved)
        if (entry.kind == "texture") rebase.rebase(entry.path);
    return moved;
}

std::vector<std::string> searchPathsMoved(const std::vector<std::string>& searchPaths, const std::string& from,
                                          const std::string& to) {
    // Compared and walked as absolute folders: a groom read by a bare name
    // counts from the working folder.
    std::error_code error;
    const fs::path oldBase = fs::absolute(fs::u8path(from.empty() ? "." : from), error).lexically_normal();
    if (error) return searchPaths;
    const fs::path newBase = fs::absolute(fs::u8path(to.empty() ? "." : to), error).lexically_normal();
    if (error) return searchPaths;
    // The way from the new folder back to the old one: "/g/old" seen from "/g/shots/a" is
    // "../../old", so the entry "tex" becomes "../../old/tex".
    const fs::path back = oldBase.lexically_relative(newBase);
    // Empty means no relative way exists, "." that the folder is the same; either way the entries
    // stay.
    if (back.empty() || back == ".") return searchPaths;
    std::vector<std::string> moved;
    moved.reserve(searchPaths.size());
    for (const std::string& entry : searchPaths) {
        const std::string expanded = expandEnvironment(entry);
        // Judged after expansion, since a variable may hold an absolute path; the entry is kept as
        // written.
        if (expanded.empty() || isAbsolutePath(expanded)) {
            moved.push_back(entry);
        } else if (expanded != entry) {  // its variables stay in the text
            // Not normalised: a ".." after a variable would cancel its name, though its value may
            // span several folders.
            moved.push_back((back / fs::u8path(entry)).generic_u8string());
        } else {
            fs::path normal = (back / fs::u8path(entry)).lexically_normal();
            if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();  // "a/." is "a/"
            moved.push_back(normal.generic_u8string());
        }
    }
    return moved;
}

}  // namespace quorvane::cli
