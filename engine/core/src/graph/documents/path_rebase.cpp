#include <quorvane/graph/file_rebase.h>

#include <quorvane/foundation/path_nul.h>

#include <system_error>
#include <utility>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The file a resolver answers for the text, absolute and normal so that two
// answers compare as files: a missing answer is the text itself, which
// opening reads from the working folder.
fs::path answered(const PathResolver& resolver, const std::string& text) {
    std::string answer = resolver ? resolver(text) : std::string();
    if (answer.empty()) answer = text;
    std::error_code error;
    const fs::path path = fs::absolute(fs::u8path(answer), error);
    return (error ? fs::u8path(answer) : path).lexically_normal();
}

}  // namespace

PathRebase::PathRebase(PathResolver resolver, const std::vector<std::string>& movedFolders)
    : resolver_(std::move(resolver)) {
    moves_ = !movedFolders.empty() && !movedFolders.front().empty();
    if (!moves_) return;
    movedResolver_ = searchPathResolver(movedFolders);
    std::error_code error;
    const fs::path base = fs::u8path(movedFolders.front());
    const fs::path absolute = fs::absolute(base, error);
    movedBase_ = (error ? base : absolute).lexically_normal();
}

fs::path PathRebase::found(const std::string& text) const {
    // A variable is the reader's to expand wherever the groom is read.
    if (!moves_ || text.empty() || holdsNul(text) || expandEnvironment(text) != text || isAbsolutePath(text))
        return fs::path();
    return answered(resolver_, text);
}

bool PathRebase::rebase(std::string& text) const {
    const fs::path named = found(text);
    if (named.empty() || answered(movedResolver_, text) == named) return false;
    const fs::path relative = named.lexically_relative(movedBase_);
    text = relative.empty() ? named.generic_u8string() : relative.generic_u8string();
    return true;
}

}  // namespace quorvane
