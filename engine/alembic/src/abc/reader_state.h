#pragma once
// The parsed tree of an open archive: built once at open, read-only after.
#include <quorvane/alembic/archive_reader.h>

#include "ogawa/ogawa_reader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::alembic::detail {

struct ObjectEntry;

struct PropertyEntry {
    PropertyHeader header;
    const ObjectEntry* object = nullptr;
    // Scalars: one data reference per stored sample; arrays: data then
    // dimensions per stored sample.
    std::vector<uint64_t> sampleRefs;
    std::vector<std::unique_ptr<PropertyEntry>> children;
    std::map<std::string, size_t> childIndex;
};

struct ObjectEntry {
    ObjectHeader header;
    // An instance's source, tied at open: readers see it in the instance's place.
    const ObjectEntry* source = nullptr;
    std::unique_ptr<PropertyEntry> properties;
    std::vector<std::unique_ptr<ObjectEntry>> children;
    std::map<std::string, size_t> childIndex;
};

struct ArchiveReaderState {
    std::string path;
    std::unique_ptr<ogawa::Reader> file;
    int32_t fileVersion = 0;
    int32_t libraryVersion = 0;
    MetaData metaData;
    std::vector<TimeSampling> samplings;
    std::vector<uint32_t> maxSamples;
    std::vector<MetaData> indexedMetaData;
    ObjectEntry top;

    [[noreturn]] void fail(const std::string& cause) const;
    // Bytes of a data block; a read the file no longer holds fails naming it.
    void copy(const ogawa::DataRef& ref, uint64_t offset, uint64_t size, void* out) const;
    std::vector<uint8_t> copyAll(const ogawa::DataRef& ref) const;
    // The stored sample slot of a sample index (repeats share slots).
    size_t storedIndex(const PropertyEntry& entry, uint64_t index) const;
};

void parseArchive(ArchiveReaderState& state);
// Ties every instance to its source; FormatError for a source the archive
// does not hold and for instances that hold themselves or run away.
void resolveInstances(ArchiveReaderState& state);

}  // namespace quorvane::alembic::detail
