#pragma once
// Reading archives: the file is memory-mapped once and its object and
// property tree parsed at open; afterwards every query only reads the
// immutable map, so one reader answers from several threads at once without
// a lock.
#include <quorvane/alembic/data_type.h>
#include <quorvane/alembic/metadata.h>
#include <quorvane/alembic/time_sampling.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::alembic {

namespace detail {
struct ArchiveReaderState;
struct ObjectEntry;
struct PropertyEntry;
}  // namespace detail

enum class PropertyKind : uint8_t { Compound = 0, Scalar = 1, Array = 2 };

struct PropertyHeader {
    std::string name;
    PropertyKind kind = PropertyKind::Compound;
    DataType dataType;
    MetaData metaData;
    uint32_t timeSamplingIndex = 0;
    uint32_t sampleCount = 0;
    // Samples before firstChanged repeat sample 0, samples after lastChanged
    // repeat lastChanged; both 0 means every sample equals the first.
    uint32_t firstChanged = 0;
    uint32_t lastChanged = 0;
    bool isScalarLike = false;
    bool isHomogenous = false;

    bool isCompound() const { return kind == PropertyKind::Compound; }
    bool isScalar() const { return kind == PropertyKind::Scalar; }
    bool isArray() const { return kind == PropertyKind::Array; }
    bool isConstant() const { return firstChanged == 0; }
};

struct ObjectHeader {
    std::string name;
    std::string fullName;
    MetaData metaData;
};

// One sample of an array property: count values of the data type (the
// product of the dimensions), as raw bytes or, for strings, as texts.
struct ArraySample {
    DataType dataType;
    std::vector<uint64_t> dimensions;
    uint64_t count = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> strings;

    // The values as elements of T; T must cover whole values
    // (float for float32_t[3] gives three per value).
    template <class T>
    std::vector<T> as() const {
        std::vector<T> out(bytes.size() / sizeof(T));
        if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
        return out;
    }
};

class CompoundReader;
using ArchiveStatePtr = std::shared_ptr<const detail::ArchiveReaderState>;

class ScalarReader {
public:
    ScalarReader() = default;
    bool valid() const { return entry_ != nullptr; }
    const PropertyHeader& header() const;
    // 0 for an invalid handle, so absent optional properties count no samples.
    uint32_t sampleCount() const { return valid() ? header().sampleCount : 0; }
    const TimeSampling& timeSampling() const;
    // Writes one value (extent elements) of the data type at out.
    void read(uint64_t index, void* out) const;
    // The sample that stands for a time (see ArrayReader::indexAt).
    uint64_t indexAt(double seconds) const;
    template <class T>
    T value(uint64_t index) const {
        checkSize(sizeof(T));
        T v{};
        read(index, &v);
        return v;
    }
    std::vector<std::string> strings(uint64_t index) const;

private:
    friend class CompoundReader;
    void checkSize(size_t bytes) const;
    ScalarReader(ArchiveStatePtr archive, const detail::PropertyEntry* entry)
        : archive_(std::move(archive)), entry_(entry) {}
    ArchiveStatePtr archive_;
    const detail::PropertyEntry* entry_ = nullptr;
};

class ArrayReader {
public:
    ArrayReader() = default;
    bool valid() const { return entry_ != nullptr; }
    const PropertyHeader& header() const;
    uint32_t sampleCount() const { return valid() ? header().sampleCount : 0; }
    const TimeSampling& timeSampling() const;
    // The sample that stands for a time by the property's own sampling, as
    // the format's readers select one by default: the nearest (the floor on
    // a tie). A property stored once, as writers store what does not move
    // beside what does, answers every time with its one sample; an invalid
    // handle or one without samples answers 0.
    uint64_t indexAt(double seconds) const;
    ArraySample read(uint64_t index) const;
    // The values of a sample of plain data as elements of T, read once from
    // the file (T must divide the value size: float for float32_t[3]).
    template <class T>
    std::vector<T> values(uint64_t index) const {
        uint64_t bytes = 0;
        const uint64_t at = locate(index, sizeof(T), bytes);
        std::vector<T> out(static_cast<size_t>(bytes / sizeof(T)));
        if (!out.empty()) copyStored(at, out.size() * sizeof(T), out.data());
        return out;
    }
    // How many whole values a sample of plain data holds, read from its size
    // alone: what copying it would make, measured before anything is copied.
    uint64_t valueCount(uint64_t index) const;
    // The 16-byte content key the writer stored with the sample.
    std::vector<uint8_t> key(uint64_t index) const;

private:
    friend class CompoundReader;
    // Where the stored bytes of a sample's values begin in the file, checked
    // against the data type; `bytes` is how many there are.
    uint64_t locate(uint64_t index, size_t elementSize, uint64_t& bytes) const;
    void copyStored(uint64_t at, uint64_t bytes, void* out) const;
    ArrayReader(ArchiveStatePtr archive, const detail::PropertyEntry* entry)
        : archive_(std::move(archive)), entry_(entry) {}
    ArchiveStatePtr archive_;
    const detail::PropertyEntry* entry_ = nullptr;
};

class CompoundReader {
public:
    CompoundReader() = default;
    bool valid() const { return entry_ != nullptr; }
    const PropertyHeader& header() const;
    size_t propertyCount() const;
    const PropertyHeader& propertyHeader(size_t index) const;
    // Null when absent.
    const PropertyHeader* findHeader(const std::string& name) const;
    // Invalid handles when absent; AlembicError when the property exists
    // with another kind.
    ScalarReader scalar(const std::string& name) const;
    ArrayReader array(const std::string& name) const;
    CompoundReader compound(const std::string& name) const;
    ScalarReader scalar(size_t index) const;
    ArrayReader array(size_t index) const;
    CompoundReader compound(size_t index) const;
    // Full path of the owning object, for messages.
    const std::string& objectPath() const;

private:
    friend class ObjectReader;
    CompoundReader(ArchiveStatePtr archive, const detail::PropertyEntry* entry)
        : archive_(std::move(archive)), entry_(entry) {}
    ArchiveStatePtr archive_;
    const detail::PropertyEntry* entry_ = nullptr;
};

// An instance reads as the object it stands for, under the instance's own
// name and place: its header carries the instance's name and full name with
// the source's metadata, and its properties and children are the source's,
// their full names under the instance.
class ObjectReader {
public:
    ObjectReader() = default;
    bool valid() const { return entry_ != nullptr; }
    const ObjectHeader& header() const;
    const std::string& name() const { return header().name; }
    const std::string& fullName() const { return header().fullName; }
    const MetaData& metaData() const { return header().metaData; }
    size_t childCount() const;
    ObjectReader child(size_t index) const;
    // Invalid when there is no child of that name.
    ObjectReader child(const std::string& name) const;
    CompoundReader properties() const;

private:
    friend class ArchiveReader;
    ObjectReader(ArchiveStatePtr archive, const detail::ObjectEntry* entry,
                 std::shared_ptr<const ObjectHeader> shown = nullptr)
        : archive_(std::move(archive)), entry_(entry), shown_(std::move(shown)) {}
    ObjectReader childAt(const detail::ObjectEntry* child) const;
    ArchiveStatePtr archive_;
    const detail::ObjectEntry* entry_ = nullptr;
    // The header shown in place of the entry's, inside an instance.
    std::shared_ptr<const ObjectHeader> shown_;
};

class ArchiveReader {
public:
    // AlembicError "Alembic: cannot read '<path>': <cause>" when the file is
    // missing, is not a finished archive or is damaged.
    explicit ArchiveReader(const std::string& path);
    // Reads an archive held in memory (the bytes are copied); name is used in
    // messages.
    static ArchiveReader fromBytes(const void* data, size_t size, const std::string& name);
    ~ArchiveReader();
    ArchiveReader(ArchiveReader&&) noexcept;
    ArchiveReader& operator=(ArchiveReader&&) noexcept;

    const std::string& path() const;
    // The stamp of what the file this reader holds open contains
    // (openFileContentStamp): after its name is deleted the file is still
    // there to read, and a change of this stamp says something has written
    // it or cut it short. 0 for an archive read from memory.
    uint64_t heldFileStamp() const;
    const MetaData& metaData() const;
    ObjectReader top() const;
    uint32_t timeSamplingCount() const;
    const TimeSampling& timeSampling(uint32_t index) const;
    // The largest sample count any property of that sampling stored.
    uint32_t maxSamplesForTimeSampling(uint32_t index) const;
    int32_t libraryVersion() const;

private:
    ArchiveReader() = default;
    ArchiveStatePtr state_;
};

}  // namespace quorvane::alembic
