#pragma once

// What one evaluation runs in, and the values a host feeds a graph by name.

#include <quorvane/graph/node_value.h>
#include <quorvane/foundation/paths.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane {

struct MapCatalogEntry;

// The values a host feeds a graph by name, each with the content hash that
// stands for it in cache keys; names missing here are looked up in parent.
struct ExternalInputs {
    struct Entry {
        NodeValue value;
        uint64_t hash = 0;
    };
    std::map<std::string, Entry> entries;
    const ExternalInputs* parent = nullptr;  // not owned

    // This object's entry, else the nearest parent's; null when none holds it.
    const Entry* find(const std::string& name) const;
    // Registering a name again replaces its entry.
    void set(const std::string& name, NodeValue value, uint64_t hash);
};

// From 0xcf294d6e7526d148, every entry in name order: its name, then its hash.
uint64_t hashExternalInputs(const ExternalInputs& inputs);

// Where the notes of the node being evaluated go; written from any thread.
struct NotesSink {
    std::mutex mutex;
    std::vector<std::string> texts;
};

struct EvalContext {
    float previewDensity = 1.0f;  // 1 for render
    double time = 0.0;            // seconds
    double framesPerSecond = 24.0;
    bool viewport = true;
    bool dragging = false;                      // the host is dragging a param (viewport only)
    const ExternalInputs* externals = nullptr;  // kept alive by the caller
    const PathResolver* searchPaths = nullptr;
    bool buildCards = true;
    uint64_t maxPoints = 0;      // the viewport's point budget
    bool keepPreview = false;    // false: results drop the preview-only strands
    int32_t strandSegments = 0;  // 0 or less: from the graph's strand resolutions
    double groomScale = 1.0;
    NotesSink* notesSink = nullptr;

    // The context part of every cache key.
    uint64_t hash() const;
    // Adds a note to the current node's notes (empty texts and repeats are
    // dropped); callable from an operator's parallel loops.
    void note(const std::string& text) const;
    const ExternalInputs::Entry* external(const std::string& name) const {
        return externals ? externals->find(name) : nullptr;
    }
    // The entry of the "maps" catalog named so; null for an empty name or none.
    const MapCatalogEntry* findMap(const std::string& name) const;
    // Changes whenever what the named map reads changes (its image file, the
    // scalp's colour set of that name); 0 for an empty name.
    uint64_t mapStamp(const std::string& name) const;
};

}  // namespace quorvane
