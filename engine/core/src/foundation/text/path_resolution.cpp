#include <quorvane/foundation/paths.h>

#include "path_text.h"

#include <quorvane/foundation/fork_guard.h>
#include <quorvane/foundation/path_nul.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvane {
namespace {

thread_local const PathResolver* tCurrentResolver = nullptr;

// Any status error, including those that mean "not there", counts as missing.
bool candidateExists(const std::filesystem::path& candidate) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(candidate, error);
    if (error) return false;
    const std::filesystem::file_type type = status.type();
    return type != std::filesystem::file_type::none && type != std::filesystem::file_type::not_found;
}

}  // namespace

const PathResolver* currentResolver() { return tCurrentResolver; }

void setCurrentResolver(const PathResolver* resolver) { tCurrentResolver = resolver; }

ResolverScope::ResolverScope(const PathResolver* resolver) : previous_(tCurrentResolver) {
    if (resolver) tCurrentResolver = resolver;
}

ResolverScope::~ResolverScope() { setCurrentResolver(previous_); }

bool isAbsolutePath(std::string_view text) {
    if (text.empty()) return false;
    if (text.front() == '/' || text.front() == '\\') return true;
    return detail::toPlatformPath(text).is_absolute();
}

namespace {

std::mutex gGuardMutex;
std::shared_ptr<const PathGuard> gGuard;
// A forked child keeps the guard: it confines the child's paths as the
// parent's.
const bool gGuardKept = (detail::keepAcrossFork(gGuardMutex), true);

std::string resolveUnguarded(std::string_view text) {
    // Joined and folded, the text's bytes after a NUL would lead the path
    // elsewhere than the text shows ("a.png\0/../b.png" opening b.png).
    refuseNulInPath<std::runtime_error>(text);
    std::string expanded = expandEnvironment(text);
    if (expanded.empty() || isAbsolutePath(expanded)) return expanded;
    const PathResolver* resolver = tCurrentResolver;
    if (!resolver || !*resolver) return expanded;
    std::string answer = (*resolver)(expanded);
    return answer.empty() ? expanded : answer;
}

}  // namespace

void setPathGuard(PathGuard guard) {
    std::shared_ptr<const PathGuard> next;
    if (guard) next = std::make_shared<const PathGuard>(std::move(guard));
    const std::lock_guard<std::mutex> lock(gGuardMutex);
    gGuard = std::move(next);
}

void checkPathGuard(const std::string& path) {
    if (path.empty()) return;
    std::shared_ptr<const PathGuard> guard;
    {
        const std::lock_guard<std::mutex> lock(gGuardMutex);
        guard = gGuard;
    }
    if (guard) (*guard)(path);
}

std::string resolvePath(std::string_view text) {
    std::string answer = resolveUnguarded(text);
    checkPathGuard(answer);
    return answer;
}

PathResolver searchPathResolver(std::vector<std::string> folders) {
    return [folders = std::move(folders)](const std::string& relative) -> std::string {
        refuseNulInPath<std::runtime_error>(relative);
        const std::filesystem::path tail = detail::toPlatformPath(relative);
        std::string fallback;
        bool haveFallback = false;
        for (const std::string& folder : folders) {
            if (folder.empty()) continue;
            // Reached only when no folder before it holds the path, so a
            // stored folder that cannot be read is named when it matters.
            refuseNulInPath<std::runtime_error>(folder);
            const std::filesystem::path candidate =
                (detail::toPlatformPath(expandEnvironment(folder)) / tail).lexically_normal();
            if (candidateExists(candidate)) return detail::toNativeText(candidate);
            if (!haveFallback) {
                fallback = detail::toNativeText(candidate);
                haveFallback = true;
            }
        }
        return fallback;
    };
}

std::string resolvePathInFolders(std::string_view text, std::vector<std::string> folders) {
    const PathResolver resolver = searchPathResolver(std::move(folders));
    const ResolverScope scope(&resolver);
    return resolvePath(text);
}

std::filesystem::path absolutePlainPath(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path;
    // Lexically, "link/.." would be the link's own folder; the file system
    // takes the link first, so the steps up to the last ".." are asked of it.
    std::filesystem::path upTo, rest;
    bool stepsUp = false;
    for (const std::filesystem::path& part : absolute) {
        if (part == "..") {
            stepsUp = true;
            upTo /= rest;
            upTo /= part;
            rest.clear();
        } else if (stepsUp) {
            rest /= part;
        } else {
            upTo /= part;
        }
    }
    std::filesystem::path plain = absolute;
    if (stepsUp) {
        std::error_code ignored;
        const std::filesystem::path real = std::filesystem::weakly_canonical(upTo, ignored);
        plain = ignored ? absolute : real / rest;
    }
    plain = plain.lexically_normal();
    if (!plain.has_filename() && plain.has_parent_path() && plain != plain.root_path()) plain = plain.parent_path();
    return plain;
}

}  // namespace quorvane
