#include <quorvane/platform/keyed_hash.h>
#include <quorvane/nodes/node_library.h>

#include <quorvane/foundation/file_look.h>
#include <quorvane/foundation/frame_files.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/presets/preset_library.h>
#include <quorvane/nodes/script_node.h>

#include "foundation/text/json_nesting.h"
#include "foundation/text/path_text.h"
#include "node_library_state.h"
#include "presets/text_file_read.h"
#include <quorvane/platform/json_parse.h>

#include <quorvane/platform/json.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_set>

namespace quorvane {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kCheckWindowNs = 1000000000;

std::string slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool isNodeFile(const fs::path& path) { return path.extension() == ".qvnode"; }

// The folder's node files in listing order; the first listing error ends it.
// Listed and, below, looked at as they are read: a process confined to its
// folders lists none beyond them.
std::vector<fs::path> nodeFilesIn(const std::string& folder) {
    std::vector<fs::path> files;
    std::vector<std::string> names;
    listFolder(detail::toPlatformPath(folder).string(), names);
    const fs::path base = detail::toPlatformPath(folder);
    for (const std::string& name : names)
        if (isNodeFile(fs::path(name))) files.push_back(base / name);
    return files;
}

std::string textMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The "id" of a file's text when it is a JSON object holding a text one.
std::string idInText(const std::string& text) {
    if (!detail::jsonNestsWithin(text)) return std::string();
    const json value = quorvane::platform::parseJsonC<json>(text, nullptr, false);
    return value.is_object() ? textMember(value, "id") : std::string();
}

// The record of a file already read (text) or not readable (readError).
LibraryNodeInfo entryFromText(const std::string& path, const std::string* text, const std::string& readError) {
    LibraryNodeInfo record;
    record.path = slashes(path);
    if (text) {
        try {
            record.definition = checkNodeFile(*text);
        } catch (const std::exception& error) {
            record.error = error.what();
        }
    } else {
        record.error = readError;
    }
    const std::string& source = !record.definition.empty() ? record.definition : text ? *text : record.definition;
    const json value =
        detail::jsonNestsWithin(source) ? quorvane::platform::parseJsonC<json>(source, nullptr, false) : json();
    if (value.is_object()) {
        record.kind = value.contains("script") ? "script" : "compound";
        record.id = textMember(value, "id");
        record.description = textMember(value, "description");
        record.author = textMember(value, "author");
        record.license = textMember(value, "license");
        record.icon = textMember(value, "icon");
        record.label = trimSpace(textMember(value, "label"));
        record.category = trimSpace(textMember(value, "category"));
        const auto version = value.find("version");
        if (version != value.end() && version->is_number_integer()) {
            const bool fits = !version->is_number_unsigned() ||
                              version->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
            record.version = fits ? version->get<int64_t>() : 0;
        }
    }
    if (record.label.empty())
        record.label = !record.id.empty() ? record.id : detail::toSlashText(detail::toPlatformPath(path).stem());
    return record;
}

// The files of one scan, read and checked on demand, so that a check that
// asks the library for another node (a compound holding "node:<id>") is
// answered from this scan while the scanning thread holds the library's lock.
class ScanUnderWay {
public:
    explicit ScanUnderWay(std::vector<std::string> paths) {
        files_.resize(paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) files_[i].path = std::move(paths[i]);
    }

    std::vector<LibraryNodeInfo> checkAll() {
        std::vector<LibraryNodeInfo> records;
        records.reserve(files_.size());
        for (std::size_t i = 0; i < files_.size(); ++i) {
            ensureChecked(i);
            if (!files_[i].gone) records.push_back(std::move(files_[i].record));
        }
        return records;
    }

    // The first file claiming the id, checked now when it has not been; a
    // file whose check is under way (a cycle) answers none.
    std::optional<LibraryNodeInfo> answer(const std::string& id) {
        if (id.empty()) return std::nullopt;
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (idOf(i) != id) continue;
            if (files_[i].stage == Stage::Checking) return std::nullopt;
            ensureChecked(i);
            if (!files_[i].record.error.empty()) return std::nullopt;
            return files_[i].record;
        }
        return std::nullopt;
    }

    std::vector<LibraryNodeInfo> recordsSoFar() const {
        std::vector<LibraryNodeInfo> records;
        for (const PendingFile& file : files_)
            if (file.stage == Stage::Done && !file.gone) records.push_back(file.record);
        return records;
    }

private:
    enum class Stage { Unread, Read, Checking, Done };

    struct PendingFile {
        std::string path;
        Stage stage = Stage::Unread;
        bool readable = false;
        // Deleted or renamed away since the folder was listed: no node any
        // more, and nothing is wrong with it.
        bool gone = false;
        std::string text;
        std::string readError;
        bool idKnown = false;
        std::string id;
        LibraryNodeInfo record;
    };

    void ensureRead(std::size_t i) {
        PendingFile& file = files_[i];
        if (file.stage != Stage::Unread) return;
        try {
            std::optional<std::string> text = detail::readTextFileIfThere(file.path);
            // Nothing stood there as it was read: gone, whatever stands there by now.
            file.gone = !text;
            if (text) {
                file.text = std::move(*text);
                file.readable = true;
            } else {
                file.readError = "cannot read " + file.path;
            }
        } catch (const std::exception& error) {
            file.readError = error.what();
        }
        file.stage = Stage::Read;
    }

    const std::string& idOf(std::size_t i) {
        PendingFile& file = files_[i];
        if (file.stage == Stage::Done) return file.record.id;
        if (!file.idKnown) {
            ensureRead(i);
            if (file.readable) file.id = idInText(file.text);
            file.idKnown = true;
        }
        return file.id;
    }

    void ensureChecked(std::size_t i) {
        if (files_[i].stage == Stage::Done) return;
        ensureRead(i);
        files_[i].stage = Stage::Checking;
        LibraryNodeInfo record =
            entryFromText(files_[i].path, files_[i].readable ? &files_[i].text : nullptr, files_[i].readError);
        PendingFile& file = files_[i];
        file.record = std::move(record);
        file.text.clear();
        file.text.shrink_to_fit();
        file.stage = Stage::Done;
    }

    std::vector<PendingFile> files_;
};

thread_local ScanUnderWay* tScanUnderWay = nullptr;

class ScanScope {
public:
    explicit ScanScope(ScanUnderWay* scan) : previous_(tScanUnderWay) { tScanUnderWay = scan; }
    ~ScanScope() { tScanUnderWay = previous_; }
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

private:
    ScanUnderWay* previous_;
};

// Brings the cache up to date under the lock, then hands it to the reader
// while still holding it.
template <class Reader>
auto withCurrentLibrary(Reader reader) {
    const std::vector<std::string> folders = nodeSearchDirs();
    NodeLibraryState& state = nodeLibraryState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    const int64_t now = detail::nodeLibraryClock();
    const bool sameDirs = state.valid && state.dirs == folders;
    if (!(sameDirs && now - state.lastCheck < kCheckWindowNs)) {
        state.lastCheck = now;
        // The scan reads the files of the listing the signature was made
        // of: one listing of each folder per refresh.
        NodeFolderListing listing = listNodeFolders(folders);
        if (!(sameDirs && listing.signature == state.signature)) {
            state.entries = scanListedNodeFiles(listing);
            state.signature = std::move(listing.signature);
            state.dirs = folders;
            state.validById.clear();
            for (std::size_t i = 0; i < state.entries.size(); ++i)
                if (state.entries[i].error.empty()) state.validById.emplace(state.entries[i].id, i);
            state.valid = true;
        }
    }
    return reader(state);
}

}  // namespace

LibraryNodeInfo readLibraryEntry(const std::string& path) {
    try {
        const std::string text = readTextFile(path);
        return entryFromText(path, &text, std::string());
    } catch (const GraphError& error) {
        return entryFromText(path, nullptr, error.what());
    }
}

NodeFolderListing listNodeFolders(const std::vector<std::string>& folders) {
    NodeFolderListing listing;
    for (const std::string& folder : folders) {
        // Listed by name, the folder would be the one the bytes before the
        // NUL name.
        refuseNulInPath<GraphError>(folder);
        listing.signature += folder;
        listing.signature += '|';
        std::vector<fs::path> files = nodeFilesIn(folder);
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            // The file's stamp changes with every rewrite, a copy's set-back
            // time, a file renamed over it and one rewritten within the
            // clock's tick included; 0 for one that is gone or is no file.
            const uint64_t stamp = lookAtFileContent(file.string()).stamp;
            listing.signature += slashes(detail::toSlashText(file));
            listing.signature += ':' + std::to_string(stamp) + ';';
            listing.paths.push_back(detail::toNativeText(file));
        }
    }
    return listing;
}

std::string nodeFolderSignature(const std::vector<std::string>& folders) { return listNodeFolders(folders).signature; }

std::vector<LibraryNodeInfo> scanNodeFolders(const std::vector<std::string>& folders) {
    return scanListedNodeFiles(listNodeFolders(folders));
}

std::vector<LibraryNodeInfo> scanListedNodeFiles(const NodeFolderListing& listing) {
    ScanUnderWay scan(listing.paths);
    std::vector<LibraryNodeInfo> read;
    {
        const ScanScope scope(&scan);
        read = scan.checkAll();
    }

    std::vector<LibraryNodeInfo> records;
    std::unordered_set<std::string, platform::KeyedStringHash> seen;
    for (LibraryNodeInfo& record : read) {
        if (!record.id.empty() && !seen.insert(record.id).second) continue;
        records.push_back(std::move(record));
    }
    std::vector<std::string> keys;
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        keys.push_back(lowered(records[i].label));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        return records[a].id < records[b].id;
    });
    std::vector<LibraryNodeInfo> sorted;
    sorted.reserve(records.size());
    for (std::size_t i : order) sorted.push_back(std::move(records[i]));
    return sorted;
}

std::vector<LibraryNodeInfo> libraryEntries() {
    if (tScanUnderWay) return tScanUnderWay->recordsSoFar();
    // A held frame sees the library as its first look found it.
    return *frameFileRead<std::vector<LibraryNodeInfo>>("node library", [] {
        return std::make_shared<const std::vector<LibraryNodeInfo>>(
            withCurrentLibrary([](const NodeLibraryState& state) { return state.entries; }));
    });
}

std::optional<LibraryNodeInfo> findLibraryEntry(const std::string& id) {
    if (tScanUnderWay) return tScanUnderWay->answer(id);
    // A held frame's keys are given the node file as its first look read
    // it, or its absence.
    return *frameFileRead<std::optional<LibraryNodeInfo>>("node file\n" + id, [&] {
        return std::make_shared<const std::optional<LibraryNodeInfo>>(
            withCurrentLibrary([&](const NodeLibraryState& state) -> std::optional<LibraryNodeInfo> {
                const auto found = state.validById.find(id);
                if (found == state.validById.end()) return std::nullopt;
                return state.entries[found->second];
            }));
    });
}

}  // namespace quorvane
