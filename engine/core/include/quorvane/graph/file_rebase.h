#pragma once

// Writing a groom's relative file texts for the place it is saved to, so that
// the saved groom reads the files the groom read: the graph's node params
// (a Compound's inner nodes too), and any other text found the same way.

#include <quorvane/foundation/paths.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvane {

// One move of relative texts: `resolver` answers where a text is found now
// (an empty one, or an empty answer, leaves the text as it is, from the
// working folder); `movedFolders` are the folders the saved groom looks in,
// its own folder first, then its search paths.
class PathRebase {
public:
    PathRebase() = default;  // moves nothing
    PathRebase(PathResolver resolver, const std::vector<std::string>& movedFolders);
    // False when nothing moves: made so, or no folder to move to.
    bool moves() const { return moves_; }
    // The file a relative text names now; empty for a text that never moves
    // (empty, absolute, or holding a variable or a NUL), and when nothing
    // moves.
    std::filesystem::path found(const std::string& text) const;
    // The text written for the new place when the saved groom would find
    // another file by it than is found now (its own folder answers first, so
    // a file of the name there stands in for one a search path found): the
    // file it names, relative to the saved groom's folder, or as it resolved
    // when no way leads there from that folder. False when the saved groom
    // finds the same file by it, and it stays as it is.
    bool rebase(std::string& text) const;

private:
    PathResolver resolver_, movedResolver_;
    std::filesystem::path movedBase_;
    bool moves_ = false;
};

// The graph text with every relative file text of its nodes' params (a
// Compound's and a library node's inner nodes too, however their definition
// is held) written as PathRebase::rebase writes it. A file text is a mapped
// value's texture, a text its node opens as a file, or, for a param no node
// declares, a plain text that ends in a file's extension, steps up a folder
// ("..") or names an entry that is found; expressions, names of the scene's
// things, texts the saved groom finds the same file by, absolute texts,
// texts with variables and a script's own text stay. The text itself when
// nothing moves or the graph is no graph the reader takes.
std::string rebasedGraphFiles(const std::string& graphJson, const PathRebase& rebase);

}  // namespace quorvane
