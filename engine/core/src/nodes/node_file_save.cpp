#include <quorvane/nodes/node_file_save.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_library.h>
#include <quorvane/presets/preset_library.h>

#include "foundation/text/path_text.h"
#include "node_library_state.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>

namespace quorvane {

namespace {

namespace fs = std::filesystem;

std::string slashText(const fs::path& path) {
    std::string text = detail::toSlashText(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

std::string saveNodeFile(const std::string& text, const std::string& dir) {
    const nlohmann::json definition = quorvane::platform::parseJsonC<nlohmann::json>(checkNodeFile(text));
    // The checked id holds only a-z, 0-9, _, - and dots: a plain file name.
    const std::string id = definition.at("id").get<std::string>();
    const std::string folder = dir.empty() ? nodeUserDir() : dir;
    if (folder.empty()) throw GraphError("no folder to save the node in (set QUORVANE_USER_NODES)");

    // Before the folder is made: made by name, it would be the one the bytes
    // before the NUL name.
    refuseNulInPath<GraphError>(folder);
    const fs::path folderPath = detail::toPlatformPath(folder);
    std::error_code ec;
    fs::create_directories(folderPath, ec);  // a failure shows as the write's
    const fs::path target = folderPath / fs::path(id + ".qvnode");
    const std::string cannotWrite = "cannot write " + slashText(target);
    // Once the file is in place the save is done: what follows the move (the
    // path it answers, the library's mark) is made now, so that a shortage
    // after it cannot report undone a file that was written.
    std::string written = slashText(target);
    nodeLibraryState();

    ReplacingWrite write(target);
    try {
        std::ostream& out = write.open();
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (text.empty() || text.back() != '\n') out.put('\n');
        write.commit();
    } catch (const std::runtime_error&) {
        throw GraphError(cannotWrite);
    }
    refreshNodeLibrary();
    return written;
}

std::string importNodeFile(const std::string& path, const std::string& dir) {
    const std::string text = readTextFile(path);
    try {
        checkNodeFile(text);
    } catch (const GraphError& error) {
        throw GraphError(detail::toSlashText(detail::toPlatformPath(path).filename()) + ": " + error.what());
    }
    return saveNodeFile(text, dir);
}

}  // namespace quorvane
