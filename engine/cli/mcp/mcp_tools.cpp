#include "mcp_tools.h"

#include "mcp_arguments.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/alembic/error.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/memory_reserve.h>
#include <quorvane/groom/groom_scene.h>
#include <quorvane/foundation/kept_results.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/session/groom_session.h>

#include <quorvane/platform/json.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quorvane::cli {

namespace {

// Source-tree data folders: a build setting, empty by default, so an
// installed program never loads data from a folder it does not ship.
#ifndef QUORVANE_SOURCE_DATA_DIR
#define QUORVANE_SOURCE_DATA_DIR ""
#endif

std::string sourceTreeFolder(const char* sub) {
    const std::string base = QUORVANE_SOURCE_DATA_DIR;
    return base.empty() ? std::string() : (fs::u8path(base) / sub).u8string();
}

}  // namespace

std::string outsideRootMessage(const std::string& path, const std::string& root) {
    return "'" + path + "' is outside the folder this server may read and write (" + root +
           "): use a path inside it, relative to it";
}

bool holdsEnvironmentVariable(const std::string& text) { return expandEnvironment(text) != text; }

std::string environmentVariableMessage(const std::string& path, const std::string& root) {
    return "'" + path +
           "' holds an environment variable: use a path inside the folder this server may read and write (" + root +
           ")";
}

ToolResult ToolResult::fromJson(const nlohmann::json& value) {
    ToolResult result;
    nlohmann::json item = {{"type", "text"},
                           {"text", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}};
    result.contentJson = nlohmann::json::array({item}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return result;
}

ToolResult ToolResult::error(const std::string& message) {
    ToolResult result = fromJson(nlohmann::json{{"error", message}});
    result.isError = true;
    return result;
}

ToolResult ToolResult::doneWithoutReport() noexcept {
    ToolResult result;
    try {
        result.contentJson = kDoneWithoutReportContent;
    } catch (const std::bad_alloc&) {
        // "[]" stays: still an answer that is no error.
    }
    return result;
}

bool resolveRoot(const std::string& value, std::string* root) {
    std::error_code ec;
    fs::path start = value.empty() ? fs::current_path(ec) : fs::u8path(value);
    if (ec) return false;
    const fs::path absolute = fs::absolute(start, ec);
    if (ec) return false;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    if (ec || !fs::is_directory(canonical, ec)) return false;
    *root = canonical.u8string();
    return true;
}

std::string executableFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::string();
    return self.parent_path().u8string();
}

std::string firstFolder(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        if (candidate.empty()) continue;
        std::error_code ec;
        if (!fs::is_directory(fs::u8path(candidate), ec) || ec) continue;
        const fs::path canonical = fs::weakly_canonical(fs::u8path(candidate), ec);
        return ec ? std::string() : canonical.u8string();
    }
    return std::string();
}

namespace {

// The path joined to the root when relative, then resolved as the file system
// resolves it.
fs::path resolvedUnder(const std::string& root, const std::string& path) {
    fs::path p = fs::u8path(path);
    if (!p.is_absolute()) p = fs::u8path(root) / p;
    return physicalPath(p);
}

bool isUnder(const std::string& root, const fs::path& resolved) {
    if (resolved.empty()) return false;
    const fs::path r = resolved.lexically_relative(fs::u8path(root));
    return !r.empty() && !r.is_absolute() && *r.begin() != "..";
}

}  // namespace

bool isInsideRoot(const std::string& root, const std::string& path) { return isUnder(root, resolvedUnder(root, path)); }

namespace {

void checkPathText(const std::string& path, const std::string& root) {
    if (path.empty()) throw ToolError("no path given");
    refuseNulInPath<ToolError>(path);
    // A variable would make the path mean something else once the engine expands it.
    if (holdsEnvironmentVariable(path)) throw ToolError(environmentVariableMessage(path, root));
}

// The path without the separators and "." steps after its last name:
// "x.abc/" and "x.abc/." name x.abc by their text, as the folder they stand
// in names it, so a link at x.abc is never followed for them. A ".." stays:
// where it leads is the file system's to say.
fs::path nameByItsText(const fs::path& given) {
    fs::path shorter = given;
    while (shorter.has_relative_path() && (shorter.filename().empty() || shorter.filename() == ".")) {
        shorter = shorter.parent_path();
        const fs::path name = shorter.filename();
        if (!name.empty() && name != "." && name != "..") return shorter;
    }
    return given;
}

}  // namespace

std::string McpTools::Impl::resolvePath(const std::string& path) const {
    checkPathText(path, root);
    // The answer is the very path the test was made on.
    const fs::path resolved = resolvedUnder(root, path);
    if (!isUnder(root, resolved)) throw ToolError(outsideRootMessage(path, root));
    return resolved.u8string();
}

std::string McpTools::Impl::resolveOutputPath(const std::string& path) { return outputTarget(path).path; }

OutputTarget McpTools::Impl::outputTarget(const std::string& path) {
    OutputTarget target;
    checkPathText(path, root);
    const fs::path given = nameByItsText(fs::u8path(path));
    const fs::path givenName = given.filename();
    const std::string isFolder = "'" + path + "' is a folder: give a file name";
    // The file's own name is taken as written: a link standing there is
    // replaced by the file, as every writer's rename replaces what is at its
    // target, and is never followed to choose the file's place or format.
    // Only its folder is resolved as the file system takes it.
    const bool named = !givenName.empty() && givenName != "." && givenName != "..";
    fs::path resolved;
    if (named) {
        const fs::path folderText = given.parent_path();
        const fs::path folder = resolvedUnder(root, folderText.empty() ? std::string(".") : folderText.u8string());
        if (!isUnder(root, folder)) throw ToolError(outsideRootMessage(path, root));
        resolved = folder / givenName;
    } else {
        resolved = fs::u8path(resolvePath(path));
    }
    target.path = resolved.u8string();
    const fs::path relative = resolved.lexically_relative(fs::u8path(root));
    if (relative.empty() || relative == ".") throw ToolError(isFolder);
    // The missing folders are made where the way resolved to, links on it
    // followed (the resolved folder lies inside the root), one name at a
    // time from the root's descriptor: a folder swapped for a link since the
    // check is refused, never followed, and none is made in a folder moved
    // off the way meanwhile.
    target.folder = rootFolder.folderBelow(relative.parent_path(), true);
    if (!target.folder.isOpen()) {
        if (errno == ELOOP) throw ToolError(outsideRootMessage(path, root));
        throw ToolError("cannot write '" + target.path + "': " + std::strerror(errno));
    }
    target.name = relative.filename().u8string();
    // A folder at the name, or a link to one, is no file's place.
    struct stat info;
    if (::fstatat(target.folder.descriptor(), target.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode))
        throw ToolError(isUnder(root, physicalPath(resolved)) ? isFolder : outsideRootMessage(path, root));
    anchors.emplace_back(target.folder.anchoredPath().u8string(), fs::u8path(target.path).parent_path().u8string());
    return target;
}

std::string McpTools::Impl::shown(std::string message) const {
    for (auto anchor = anchors.rbegin(); anchor != anchors.rend(); ++anchor) {
        const std::string& from = anchor->first;
        for (std::size_t at = message.find(from); at != std::string::npos; at = message.find(from, at)) {
            // "/proc/self/fd/7" is not the start of "/proc/self/fd/71".
            const std::size_t after = at + from.size();
            if (after < message.size() && message[after] >= '0' && message[after] <= '9') {
                at = after;
                continue;
            }
            message.replace(at, from.size(), anchor->second);
            at += anchor->second.size();
        }
    }
    // A file read through a groom's held folder is named where that folder is.
    return anchorsShown(std::move(message));
}

std::string McpTools::Impl::rootMovedMessage(const std::string& note) const {
    // A root that could not be held at the start has no folder to compare:
    // its calls fail on their own.
    if (!rootFolder.isOpen()) return std::string();
    struct stat held, named;
    if (::fstat(rootFolder.descriptor(), &held) != 0) return std::string();
    if (::stat(fs::u8path(root).c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return std::string();
    std::string message = "the folder this server may read and write (" + root + ") was moved or replaced";
    std::error_code ec;
    const fs::path now = fs::read_symlink(rootFolder.anchoredPath(), ec);
    if (!ec && now.is_absolute() && fs::exists(now, ec)) message += " (it is now " + now.u8string() + ")";
    return message + note + ": start the server again with --root naming the folder to use";
}

std::string McpTools::Impl::displayPath(const std::string& path) const {
    const fs::path resolved = resolvedUnder(root, path);
    if (!isUnder(root, resolved)) return path;
    const fs::path r = resolved.lexically_relative(fs::u8path(root));
    if (r.empty()) return path;
    // Shown as it is: on POSIX a backslash is part of a name.
    return r.generic_u8string();
}

StoredPathGuard::StoredPathGuard(const McpTools::Impl& context) {
    std::vector<std::string> allowed{context.root};
    for (const std::string* folder : {&context.presetsDir, &context.meshesDir, &context.docsDir})
        if (!folder->empty()) allowed.push_back(*folder);
    const std::string root = context.root;
    setPathGuard([allowed, root](const std::string& path) {
        // The engine opens a relative answer against the current folder.
        std::error_code ec;
        const fs::path absolute = fs::absolute(fs::u8path(path), ec);
        const std::string text = ec ? path : absolute.u8string();
        for (const std::string& folder : allowed)
            if (isInsideRoot(folder, text)) return;
        throw ToolError(outsideRootMessage(path, root));
    });
}

StoredPathGuard::~StoredPathGuard() { setPathGuard(nullptr); }

McpTools::McpTools(const std::string& root, const std::string& exeFolder) : impl_(std::make_unique<Impl>()) {
    impl_->root = root;
    const fs::path e = fs::u8path(exeFolder);
    const auto in = [&](const fs::path& p) { return exeFolder.empty() ? std::string() : p.u8string(); };
    impl_->presetsDir = firstFolder({in(e / ".." / "presets"), in(e / "presets"), sourceTreeFolder("presets")});
    impl_->meshesDir = firstFolder({in(e / ".." / "meshes"), in(e / "meshes"), sourceTreeFolder("meshes")});
    impl_->docsDir = firstFolder({in(e / ".." / "docs" / "pages"), sourceTreeFolder("docs")});
    impl_->rootFolder = HeldFolder::open(fs::u8path(root));
    for (const std::string* folder : {&impl_->root, &impl_->presetsDir, &impl_->meshesDir, &impl_->docsDir})
        if (!folder->empty()) impl_->readFolders.add(*folder);
    // The library takes the shipped node folder as found, empty included, so
    // a folder of an earlier server does not linger.
    setShippedNodeDir(firstFolder({in(e / ".." / "nodes"), in(e / "nodes"), sourceTreeFolder("nodes")}));
    buildToolTable(*impl_);
}

McpTools::~McpTools() = default;

std::string McpTools::tools() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Tool& tool : impl_->tools)
        list.push_back({{"name", tool.name},
                        {"title", tool.title},
                        {"description", tool.description},
                        {"inputSchema", quorvane::platform::parseJsonC<nlohmann::json>(tool.inputSchema)}});
    return list.dump();
}

bool McpTools::has(const std::string& name) const {
    for (const Tool& tool : impl_->tools)
        if (tool.name == name) return true;
    return false;
}

namespace {

// Tools that change no open groom: one that ran out of memory may run again
// once the caches are given back, with nothing done twice.
bool runsAgainSafely(const std::string& tool) {
    static const char* const kTools[] = {"save_groom", "export",      "render_preview", "evaluate",
                                         "get_graph",  "get_guides",  "list_nodes",     "describe_node",
                                         "get_docs",   "list_grooms", "list_presets",   "list_sample_meshes"};
    for (const char* known : kTools)
        if (tool == known) return true;
    return false;
}

// "cannot save 'g'": what the call could not do, made before it runs.
std::string whatTheCallDoes(const std::string& tool, const nlohmann::json& arguments) {
    std::string groom;
    for (const char* key : {"groom", "name"}) {
        const auto found = arguments.find(key);
        if (found != arguments.end() && found->is_string() && groom.empty()) groom = found->get<std::string>();
    }
    const std::string verb = tool == "save_groom"       ? "save"
                             : tool == "export"         ? "export"
                             : tool == "render_preview" ? "render a preview of"
                             : tool == "evaluate"       ? "evaluate"
                                                        : "run " + tool + " on";
    if (groom.empty()) return verb.rfind("run ", 0) == 0 ? "cannot run " + tool : "cannot " + verb;
    return "cannot " + verb + " '" + groom + "'";
}

// What a call may change of an open groom in memory, seen before and after it.
struct GroomMark {
    const GroomScene* scene = nullptr;
    std::uint64_t editsMade = 0;
    std::uint64_t stepsUndone = 0;
    double frame = 0.0;
};

std::map<std::string, GroomMark> groomMarks(const std::map<std::string, Groom>& grooms) {
    std::map<std::string, GroomMark> marks;
    for (const auto& [name, groom] : grooms) marks[name] = {groom.scene.get(), groom.editsMade, groom.stepsUndone, groom.frame};
    return marks;
}

// What the call changed in memory, which stands whatever became of the root:
// said beside the move's refusal, so that a change is not taken for refused
// (and made again) while one undo would take it back.
std::vector<std::string> changesMade(const std::map<std::string, GroomMark>& before,
                                     const std::map<std::string, Groom>& grooms) {
    std::vector<std::string> changes;
    for (const auto& [name, groom] : grooms) {
        const auto was = before.find(name);
        if (was == before.end() || was->second.scene != groom.scene.get()) {
            changes.push_back("opened the groom " + quotedPath(name) + " (it stays open)");
            continue;
        }
        if (was->second.editsMade != groom.editsMade)
            changes.push_back("made its change to the groom " + quotedPath(name) + " (it stands: undo takes it back)");
        if (was->second.stepsUndone != groom.stepsUndone)
            changes.push_back("undid steps of the groom " + quotedPath(name) + " (they stay undone)");
        // The frame an evaluation or a preview was asked at is the groom's
        // from then on, as list_grooms answers it.
        if (was->second.frame != groom.frame)
            changes.push_back("put the groom " + quotedPath(name) + " at frame " + nlohmann::json(groom.frame).dump() +
                              " (it stays there)");
    }
    for (const auto& [name, mark] : before)
        if (!grooms.count(name)) changes.push_back("closed the groom " + quotedPath(name));
    return changes;
}

}  // namespace

void McpTools::releaseCaches() {
    // The parked grooms' results go with the process's idle memory; those
    // the call is on are its own.
    for (auto& entry : impl_->grooms) {
        GroomSession* session = entry.second.scene ? entry.second.scene->session.get() : nullptr;
        if (session && !session->keptResults().parked()) session->releaseEvaluationCaches();
    }
    releaseCachesAfterShortage();
}

namespace {

// Every open groom is parked between calls, so that what their node results
// hold gives way to the next call's work (the grooms no call is on, least
// recently worked on first) before a refusal, and stays within the share of
// the process's memory kept results may hold. No groom is closed for it: a
// result let go of is made again when its groom is next asked.
struct ParkedAfterCall {
    McpTools::Impl& impl;
    ~ParkedAfterCall() {
        for (auto& entry : impl.grooms)
            if (entry.second.scene && entry.second.scene->session) entry.second.scene->session->keptResults().park();
        boundKeptResults();
    }
};

}  // namespace

ToolResult McpTools::call(const std::string& name, const nlohmann::json& arguments) {
    const ParkedAfterCall parked{*impl_};
    holdMemoryReserve();
    // A shortage after the call's files were written is no failure of the call.
    const std::uint64_t writesBefore = writesDone();
    std::string doing;
    try {
        doing = whatTheCallDoes(name, arguments);
    } catch (const std::bad_alloc&) {
        return ToolResult::error("out of memory");
    }
    std::optional<std::string> ranOut;
    ToolResult result = attempt(name, arguments, &ranOut);
    if (!ranOut) return result;
    // What the caches hold is made again on demand: given back before the
    // call is refused.
    releaseCaches();
    if (runsAgainSafely(name)) {
        ranOut.reset();
        result = attempt(name, arguments, &ranOut);
        if (!ranOut) return result;
        releaseCaches();
    }
    if (writesDone() != writesBefore) return ToolResult::doneWithoutReport();
    try {
        // A shortage that names its node or step says so itself.
        return ToolResult::error(
            impl_->shown(ranOut->empty() ? doing + ": out of memory" : "out of memory: " + *ranOut));
    } catch (const std::bad_alloc&) {
        return ToolResult::error("out of memory");
    }
}

ToolResult McpTools::attempt(const std::string& name, const nlohmann::json& arguments,
                             std::optional<std::string>* ranOut) {
    const Tool* found = nullptr;
    for (const Tool& tool : impl_->tools)
        if (tool.name == name) found = &tool;
    if (!found) return ToolResult::error("unknown tool '" + name + "'");
    impl_->anchors.clear();
    // Reads and writes go through the folder held since the start, checks
    // and lookups by the root's path: once the path leads elsewhere, the two
    // would be two folders (a file written, then "no such file"), so no call
    // runs, and one the move fell in answers the move, not what it met.
    std::string moved = impl_->rootMovedMessage();
    if (!moved.empty()) return ToolResult::error(moved);
    const std::uint64_t writesBefore = writesDone();
    const std::map<std::string, GroomMark> marksBefore = groomMarks(impl_->grooms);
    // The move is the answer, with what the call did before it that stands:
    // the files it wrote, and what it changed of the open grooms.
    const auto movedMeanwhile = [this, writesBefore, &marksBefore]() -> std::optional<ToolResult> {
        if (impl_->rootMovedMessage().empty()) return std::nullopt;
        std::vector<std::string> done;
        if (writesDone() != writesBefore) done.push_back("wrote its files into that folder");
        for (std::string& change : changesMade(marksBefore, impl_->grooms)) done.push_back(std::move(change));
        std::string note;
        for (std::size_t i = 0; i < done.size(); ++i)
            note += (i == 0 ? " while the call ran, which " : " and ") + done[i];
        const std::string message = impl_->rootMovedMessage(note);
        if (message.empty()) return std::nullopt;
        return ToolResult::error(message);
    };
    // Everything the call reads under the server's folders, the engine's
    // reads included, is reached from their descriptors.
    const ReadsThroughFolders reads(impl_->readFolders);
    const auto error = [this, &movedMeanwhile](const std::string& message) {
        if (std::optional<ToolResult> refused = movedMeanwhile()) return std::move(*refused);
        return ToolResult::error(impl_->shown(message));
    };
    try {
        const nlohmann::json args =
            checkArguments(quorvane::platform::parseJsonC<nlohmann::json>(found->inputSchema), arguments);
        ToolResult result = found->handler(*this, args);
        if (std::optional<ToolResult> refused = movedMeanwhile()) return std::move(*refused);
        return result;
    } catch (const ToolError& e) {
        return error(e.what());
    } catch (const GraphError& e) {
        return error(std::string("graph: ") + e.what());
    } catch (const AlembicError& e) {
        return error(std::string("alembic: ") + e.what());
    } catch (const nlohmann::json::exception& e) {
        return error(std::string("bad JSON: ") + e.what());
    } catch (const OutOfMemoryError& e) {
        // Said after the call's own words: what ran out where.
        ranOut->emplace(e.what());
    } catch (const std::bad_alloc&) {
        ranOut->emplace();
    } catch (const std::exception& e) {
        return error(e.what());
    }
    // A shortage after the root moved is answered as any failure then is:
    // the move, with what stands of the call (its change, its files), never
    // a run again that finds the root gone and forgets them.
    try {
        if (std::optional<ToolResult> refused = movedMeanwhile()) {
            ranOut->reset();
            return std::move(*refused);
        }
    } catch (const std::bad_alloc&) {
    }
    return ToolResult::error("out of memory");
}

}  // namespace quorvane::cli
