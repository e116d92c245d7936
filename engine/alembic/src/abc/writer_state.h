#pragma once
// What an open archive writer holds: the container file, the object and
// property tree with each property's stored sample references, and the map
// of written samples through which identical data is stored once.
#include <quorvane/alembic/archive_writer.h>

#include "ogawa/ogawa_writer.h"
#include "util/hashes.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::alembic::detail {

enum class NodeKind : uint8_t { Compound = 0, Scalar = 1, Array = 2 };

// Identifies sample content across the archive: strings and other data are
// keyed apart, as the format's writer does.
struct SampleKey {
    uint64_t numBytes = 0;
    bool isString = false;
    Digest digest;
    bool operator<(const SampleKey& o) const {
        if (numBytes != o.numBytes) return numBytes < o.numBytes;
        if (isString != o.isString) return isString < o.isString;
        return digest < o.digest;
    }
    bool operator==(const SampleKey& o) const {
        return numBytes == o.numBytes && isString == o.isString && digest == o.digest;
    }
};

struct WrittenSample {
    ogawa::ChildRef ref = ogawa::kEmptyData;
    uint64_t numPods = 0;
};

struct ObjectNode;

struct PropertyNode {
    std::string name;
    NodeKind kind = NodeKind::Compound;
    DataType dataType;
    MetaData metaData;
    uint32_t timeSampling = 0;
    ObjectNode* object = nullptr;
    std::vector<std::unique_ptr<PropertyNode>> children;

    // Sample bookkeeping, as the format's header records it.
    std::vector<ogawa::ChildRef> refs;
    uint32_t nextSampleIndex = 0;
    uint32_t firstChanged = 0;
    uint32_t lastChanged = 0;
    bool isScalarLike = true;
    bool isHomogenous = true;
    bool hasPrevious = false;
    SampleKey previousKey;
    WrittenSample previous;
    uint64_t previousPoints = 0;
    Digest hash;
    // The content key worked out ahead for the next sample (hashAhead).
    bool hasAhead = false;
    const void* aheadData = nullptr;
    uint64_t aheadBytes = 0;
    Digest aheadDigest;

    PropertyNode* findChild(const std::string& childName) const {
        for (const auto& c : children)
            if (c->name == childName) return c.get();
        return nullptr;
    }
};

struct ObjectNode {
    std::string name;
    std::string fullName;
    MetaData metaData;
    ObjectNode* parent = nullptr;
    std::unique_ptr<PropertyNode> properties;
    std::vector<std::unique_ptr<ObjectNode>> children;
};

// Indexes metadata texts shorter than 256 bytes, at most 254 of them; others
// are stored inline (index 255).
class MetaDataIndex {
public:
    uint32_t indexOf(const std::string& text);
    std::vector<uint8_t> serialize() const;

private:
    std::map<std::string, uint32_t> map_;
};

struct ArchiveWriterState {
    // `mode`: the temporary archive's mode at creation; `made`: where it
    // was made (see ogawa::Writer).
    ArchiveWriterState(const std::string& path, unsigned mode, const MetaData& md,
                       std::filesystem::path* made = nullptr)
        : file(path, mode, made), archiveMetaData(md) {}

    ogawa::Writer file;
    MetaData archiveMetaData;
    std::vector<TimeSampling> samplings{TimeSampling()};
    std::vector<uint32_t> maxSamples{0};
    std::map<SampleKey, WrittenSample> written;
    ObjectNode top;
    std::vector<std::function<void()>> closeHooks;
    MetaDataIndex metaDataIndex;
    TaskRunner runner;
    bool closing = false;

    // Stores one sample's bytes (data preceded by its key), or refers to the
    // same bytes written before.
    WrittenSample store(const SampleKey& key, const void* data, uint64_t size, uint64_t numPods);
};

void setScalarSample(ArchiveWriterState& archive, PropertyNode& node, const void* value);
void setArraySample(ArchiveWriterState& archive, PropertyNode& node, const void* data, uint64_t count);
void setPreviousSample(ArchiveWriterState& archive, PropertyNode& node);
void hashArrayAhead(ArchiveWriterState& archive, PropertyNode& node, const void* data, uint64_t count);

// Writes the groups and headers of the whole tree and the archive's root
// group, then freezes the file.
void writeArchiveTree(ArchiveWriterState& archive);

}  // namespace quorvane::alembic::detail
