#pragma once

// Stored file names: environment variables, the per-thread resolver that
// decides where relative names point, search folders, and the portable
// form hosts store. Texts are UTF-8.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Maps an expanded relative path text to a path text; an empty answer means
// none. An empty function object counts as no resolver.
using PathResolver = std::function<std::string(const std::string&)>;

// Replaces $NAME, ${NAME} and %NAME% by the variables' values. A reference
// to a variable without a value stays exactly as written; values are not
// scanned again; there is no escape ($$ and %% stay).
std::string expandEnvironment(std::string_view text);

// The variable's value, read now; present (maybe empty) when it is set.
std::optional<std::string> environmentVariable(std::string_view name);

// The user's profile folder, base of the default user libraries: USERPROFILE
// on Windows, HOME elsewhere; none when unset.
std::optional<std::string> profileFolder();

// A leading '/' or '\' is absolute on every platform; otherwise the
// platform's own rule decides. An empty text is relative.
bool isAbsolutePath(std::string_view text);

// Expands variables; a relative result goes to the thread's current
// resolver, whose non-empty answer wins. Exceptions of the resolver pass. A
// text holding a NUL is refused: std::runtime_error "'<text>' holds a NUL
// character", the NUL shown as "\0".
std::string resolvePath(std::string_view text);

// A process-wide check of the paths the engine is about to open (the MCP
// server confines stored paths to its folders); it throws to refuse one.
// resolvePath runs it on every answer. An empty guard checks nothing.
using PathGuard = std::function<void(const std::string&)>;
void setPathGuard(PathGuard guard);
// Runs the current guard on a path, if there is a guard and a path.
void checkPathGuard(const std::string& path);

// A resolver that looks for the path in the folders in order (their
// variables expanded at each call) and answers the first existing
// candidate, else the candidate in the first non-empty folder. A path, or a
// folder it reaches, that holds a NUL is refused as resolvePath refuses one.
PathResolver searchPathResolver(std::vector<std::string> folders);

// resolvePath with a searchPathResolver over the folders current for the call.
std::string resolvePathInFolders(std::string_view text, std::vector<std::string> folders);

// The thread's current resolver, not owned; null on a new thread (workers of
// the parallel loop included).
const PathResolver* currentResolver();
void setCurrentResolver(const PathResolver* resolver);

// Installs a resolver for a stretch of work on this thread and puts the
// previous one back at its end. A null resolver keeps the current one, so
// nested scopes inherit. Must end on the thread that began it.
class ResolverScope {
public:
    explicit ResolverScope(const PathResolver* resolver);
    ~ResolverScope();
    ResolverScope(const ResolverScope&) = delete;
    ResolverScope& operator=(const ResolverScope&) = delete;

private:
    const PathResolver* previous_;
};

// The text a host stores: relative to the first folder that holds the path,
// or with `beside` relative to the first folder by "..", else the path as
// given; always with forward slashes. Texts with '$' or '%' stay unchanged.
std::string portablePath(std::string_view text, const std::vector<std::string>& folders, bool beside);

// The weakly canonical form of the path, or its lexically normal form when
// the filesystem cannot answer.
std::filesystem::path normalizedPath(std::string_view text);

// The path made absolute from the working folder, without "." steps, repeated
// separators or a trailing separator. Its ".." steps go where opening the path
// goes: the part up to the last of them is made canonical (a ".." after a link
// leaves the link's target, not the link's folder), the rest is kept as
// written. The path as given, the error set, when the working folder cannot
// be found.
std::filesystem::path absolutePlainPath(const std::filesystem::path& path, std::error_code& error);

}  // namespace quorvane
