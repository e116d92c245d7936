#pragma once

// The MCP server's context and tool table: the root folder the tools may
// read and write, the shipped data folders, and the rules every tool path
// goes through.

#include "open_grooms.h"
#include "root_files.h"

#include <nlohmann/json_fwd.hpp>
#include <quorvane/foundation/path_nul.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane::cli {

// A tool's user-facing failure; its message reaches the client unchanged,
// but for a NUL in it (a name the caller sent may hold one), shown as "\0":
// read as a C string, the message would end there.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(const std::string& message) : std::runtime_error(withNulShown(message)) {}
};

// "content" (an array of content items) and "isError".
// The content of ToolResult::doneWithoutReport, as the server also writes it
// from fixed texts when it has no room to build an answer.
inline constexpr char kDoneWithoutReportContent[] =
    "[{\"text\":\"{\\\"done\\\":true,\\\"report\\\":\\\"the call went through; its report ran out of memory\\\"}\","
    "\"type\":\"text\"}]";

struct ToolResult {
    std::string contentJson = "[]";  // compact JSON array
    bool isError = false;

    // One text item holding the value serialised compactly.
    static ToolResult fromJson(const nlohmann::json& value);
    // {"error": message}, isError true.
    static ToolResult error(const std::string& message);
    // A call whose files were written but whose report ran out of memory:
    // done, as the files say (an empty content when even this has no room).
    static ToolResult doneWithoutReport() noexcept;
};

class McpTools {
public:
    using ToolHandler = std::function<ToolResult(McpTools&, const nlohmann::json&)>;
    struct Tool {
        std::string name, title, description;
        std::string inputSchema;  // compact JSON object
        ToolHandler handler;
    };

    struct Impl {
        std::string root;
        std::string presetsDir;
        std::string meshesDir;
        std::string docsDir;
        std::map<std::string, Groom> grooms;  // by name, in byte order
        std::vector<Tool> tools;
        // The root held from the start, and with the data folders the
        // folders every read of a call is reached from.
        HeldFolder rootFolder;
        HeldFolders readFolders;
        // The folders handed to writers during the call, by their anchored
        // path: messages name them by their own path instead.
        std::vector<std::pair<std::string, std::string>> anchors;

        // The open groom of that name, or the only one for an empty name;
        // ToolError naming the open grooms otherwise.
        Groom& groom(const std::string& name);
        // A fresh groom under the name (replacing one open there) on the
        // scene, at the start of its caches' time range or frame 1.
        Groom& putGroom(const std::string& name, std::unique_ptr<GroomScene> scene);
        // Runs the change on copies of the graph and hierarchy texts and
        // applies what it changed as one undo step; failures propagate and
        // record nothing.
        void edit(Groom& groom, const std::string& label,
                  const std::function<void(std::string& graphJson, std::string& hierarchyJson)>& change);
        // Takes back up to count steps; their labels, newest first.
        std::vector<std::string> undo(Groom& groom, int64_t count);

        // A tool's path argument as an absolute path inside the root; ToolError otherwise.
        std::string resolvePath(const std::string& path) const;
        // resolvePath, refusing a folder, with the missing parent folders made
        // where the way resolves, name by name below the root's descriptor,
        // never through a link swapped in since.
        std::string resolveOutputPath(const std::string& path);
        // The same, with the folder the file goes in held for the writer.
        OutputTarget outputTarget(const std::string& path);
        // The message with every anchored folder of this call named by its path.
        std::string shown(std::string message) const;
        // Empty while the root's path still leads to the folder held since
        // the start; else the refusal every call gets, naming the root (and
        // where its folder is now, when that is known), the note after it.
        std::string rootMovedMessage(const std::string& note = std::string()) const;
        // Relative to the root with forward slashes when inside it, else as given.
        std::string displayPath(const std::string& path) const;
    };

    McpTools(const std::string& root, const std::string& executableFolder);
    ~McpTools();
    McpTools(const McpTools&) = delete;
    McpTools& operator=(const McpTools&) = delete;

    // One object per tool, in table order (compact JSON array).
    std::string tools() const;
    bool has(const std::string& name) const;
    // A call that runs out of memory gives the caches back and, when it
    // changes no groom, runs once more before it answers
    // "cannot <what>: out of memory".
    ToolResult call(const std::string& name, const nlohmann::json& arguments);
    // Drops what the open grooms' evaluations and the process-wide caches
    // hold, and holds the memory reserve again.
    void releaseCaches();

    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    // One run of the tool; a call that ran out of memory answers nothing of
    // its own and sets ranOut (to what ran out, when that is known).
    ToolResult attempt(const std::string& name, const nlohmann::json& arguments, std::optional<std::string>* ranOut);

    std::unique_ptr<Impl> impl_;
};

// Registers the server's 26 tools, in the order tools/list gives them.
void buildToolTable(McpTools::Impl& context);

// The --root value (empty: the current folder) as an absolute, weakly
// canonical folder path; false when it is not an existing folder.
bool resolveRoot(const std::string& value, std::string* root);
std::string executableFolder();
// The first existing folder of the candidates, weakly canonical; empty when none.
std::string firstFolder(const std::vector<std::string>& candidates);
// Relative paths count from the root; links are followed, dangling ones too.
bool isInsideRoot(const std::string& root, const std::string& path);

// While it lives, every stored path the engine resolves or opens must lie
// inside the root or one of the context's data folders; others are refused
// with the outside message. One at a time.
class StoredPathGuard {
public:
    explicit StoredPathGuard(const McpTools::Impl& context);
    ~StoredPathGuard();
    StoredPathGuard(const StoredPathGuard&) = delete;
    StoredPathGuard& operator=(const StoredPathGuard&) = delete;
};

// Where a path that leaves the root is refused, and why.
std::string outsideRootMessage(const std::string& path, const std::string& root);
// A variable the engine would expand makes a path mean something else than
// the text that was checked: such texts are refused with this message.
bool holdsEnvironmentVariable(const std::string& text);
std::string environmentVariableMessage(const std::string& path, const std::string& root);

}  // namespace quorvane::cli
