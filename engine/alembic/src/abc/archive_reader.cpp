/*
 * Opens an archive from a path or from memory and gives access to it through small reader objects.
 * Opening parses the whole tree into one ArchiveReaderState; the object, compound, scalar and
 * array readers pair that state with a pointer to an entry in the tree. Headers are answered from
 * memory, while sample data is read from the archive on request: a sample index becomes a stored
 * slot, the slot a reference, and the reference a data block that starts with a 16-byte key.
 * Looking up a missing name gives an empty reader, whereas a bad index throws.
 */
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/error.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/path_nul.h>

#include "abc/reader_state.h"

#include <cstring>
#include <limits>

namespace quorvane::alembic {

using detail::ArchiveReaderState;
using detail::ObjectEntry;
using detail::PropertyEntry;

namespace detail {

// Does not return. sampleData() depends on that, as its catch block ends without a value.
void ArchiveReaderState::fail(const std::string& cause) const {
    throw AlembicError("Alembic: cannot read '" + path + "': " + cause);
}

// out must have room for size bytes. The low-level error knows no file name, so it is turned into
// one that carries the path.
void ArchiveReaderState::copy(const ogawa::DataRef& ref, uint64_t offset, uint64_t size, void* out) const {
    try {
        file->read(ref, offset, size, out);
    } catch (const ogawa::FormatError& err) {
        fail(err.what());
    }
}

std::vector<uint8_t> ArchiveReaderState::copyAll(const ogawa::DataRef& ref) const {
    std::vector<uint8_t> out(static_cast<size_t>(ref.size));
    copy(ref, 0, ref.size, out.data());
    return out;
}

// Maps a sample index to the slot that stores it, since runs of equal samples at either end are
// stored once. Slot 0 serves the samples before firstChanged, the next slots hold firstChanged to
// lastChanged, and later samples reuse the last slot. With 10 samples and a range of 3 to 6, index
// 2 gives slot 0, index 3 slot 1, index 5 slot 3, and indices 6 to 9 slot 4.
size_t ArchiveReaderState::storedIndex(const PropertyEntry& entry, uint64_t index) const {
    const PropertyHeader& h = entry.header;
    if (index >= h.sampleCount) {
        fail("sample " + std::to_string(index) + " of '" + entry.object->header.fullName + "/" + h.name +
             "' is past its " + std::to_string(h.sampleCount) + " samples");
    }
    // A constant property needs its own test: with a range of 0 to 0 the next line would give slot
    // 1, but slot 0 is the one meant.
    if (index < h.firstChanged || (h.firstChanged == 0 && h.lastChanged == 0)) return 0;
    if (index >= h.lastChanged) return h.lastChanged - h.firstChanged + 1;
    return static_cast<size_t>(index - h.firstChanged + 1);
}

}  // namespace detail

namespace {

// Every failure while opening, whatever its source, names the file.
template <class MakeBytes>
std::shared_ptr<ArchiveReaderState> open(const std::string& path, MakeBytes&& makeBytes) {
    try {
        auto state = std::make_shared<ArchiveReaderState>();
        state->path = path;
        // makeBytes() runs inside the try block, so a failure to open the file is reported in the
        // same way as a parsing error.
        state->file = std::make_unique<ogawa::Reader>(makeBytes());
        detail::parseArchive(*state);
        return state;
    } catch (const AlembicError&) {
        // Passed on unchanged, or the message would get the prefix a second time.
        throw;
    } catch (const std::bad_alloc&) {
        // This handler has to precede the one for std::exception, from which bad_alloc derives.
        throw AlembicError("Alembic: cannot read '" + path + "': out of memory");
    } catch (const std::exception& e) {
        throw AlembicError("Alembic: cannot read '" + path + "': " + e.what());
    }
}

// Joins the object's path and the property's own name, "/a" and "x" to "/a/x". Compounds in
// between are left out.
std::string propertyPath(const PropertyEntry& e) {
    const std::string& obj = e.object->header.fullName;
    return (obj == "/" ? "" : obj) + "/" + e.header.name;
}

uint64_t sampleRef(const ArchiveReaderState& a, const PropertyEntry& e, size_t slot) {
    // The parser does not compare the number of references with the header's sample count, so the
    // check falls here, at each read.
    if (slot >= e.sampleRefs.size()) a.fail("'" + propertyPath(e) + "' stores fewer samples than its header says");
    return e.sampleRefs[slot];
}

// The stored form of one sample: a 16-byte key, then the data.
ogawa::DataRef sampleData(const ArchiveReaderState& a, const PropertyEntry& e, uint64_t ref) {
    try {
        const ogawa::DataRef d = a.file->data(ref);
        // Size 0 is let through as an empty sample. Callers therefore get either 0 or at least 16,
        // and can subtract the key after testing for the former.
        if (d.size != 0 && d.size < 16) a.fail("a sample of '" + propertyPath(e) + "' is shorter than its key");
        return d;
    } catch (const ogawa::FormatError& err) {
        a.fail(err.what());
    }
}

// Returns exactly wanted texts, each ended by a NUL in the data. The bytes "ab", NUL, "c", NUL
// with 3 wanted give "ab", "c" and an empty text; bytes after the last NUL are dropped.
std::vector<std::string> splitStrings(const uint8_t* p, uint64_t size, uint64_t wanted) {
    std::vector<std::string> out;
    uint64_t start = 0;
    for (uint64_t i = 0; i < size && out.size() < wanted; ++i) {
        if (p[i] == 0) {
            out.emplace_back(reinterpret_cast<const char*>(p + start), i - start);
            start = i + 1;
        }
    }
    out.resize(wanted);
    return out;
}

}  // namespace

// --- ArchiveReader ----------------------------------------------------------

ArchiveReader::ArchiveReader(const std::string& path)
    : state_(open(path, [&] {
          // Has to come before openFile(): C file functions end a path at its first NUL and could
          // open a different file from the one named.
          refuseNulInPath<AlembicError>(path);
          return ogawa::Bytes::openFile(path);
      })) {}

// name is used where a path would be: path() returns it and error messages quote it, but no file
// of that name is opened.
ArchiveReader ArchiveReader::fromBytes(const void* data, size_t size, const std::string& name) {
    ArchiveReader reader;
    reader.state_ = open(name, [&] { return ogawa::Bytes::copyOf(data, size); });
    return reader;
}

ArchiveReader::~ArchiveReader() = default;
// A moved-from reader has no state, and the accessors below do not test for that, so it can only
// be assigned to or destroyed.
ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader& ArchiveReader::operator=(ArchiveReader&&) noexcept = default;

const std::string& ArchiveReader::path() const { return state_->path; }
uint64_t ArchiveReader::heldFileStamp() const { return state_->file->heldStamp(); }
const MetaData& ArchiveReader::metaData() const { return state_->metaData; }
ObjectReader ArchiveReader::top() const { return ObjectReader(state_, &state_->top); }
uint32_t ArchiveReader::timeSamplingCount() const { return static_cast<uint32_t>(state_->samplings.size()); }

const TimeSampling& ArchiveReader::timeSampling(uint32_t index) const {
    if (index >= state_->samplings.size()) {
        state_->fail("there is no time sampling " + std::to_string(index));
    }
    return state_->samplings[index];
}

// Unlike timeSampling(), an index out of range gives 0 here instead of an error.
uint32_t ArchiveReader::maxSamplesForTimeSampling(uint32_t index) const {
    return index < state_->maxSamples.size() ? state_->maxSamples[index] : 0;
}

int32_t ArchiveReader::libraryVersion() const { return state_->libraryVersion; }

// --- ObjectReader -----------------------------------------------------------

const ObjectHeader& ObjectReader::header() const { return shown_ ? *shown_ : entry_->header; }
size_t ObjectReader::childCount() const { return entry_ ? entry_->children.size() : 0; }

// Builds the reader for a child that may stand in for another object through source. The entry,
// and with it the children, properties and metadata, is then the source's, while the name and path
// are those of the place where the child was reached.
ObjectReader ObjectReader::childAt(const ObjectEntry* child) const {
    // shown_ is tested too because everything below a substituted object needs a new path. If "/b"
    // has "/a" as its source, the child "m" has no source itself but must appear as "/b/m", not
    // "/a/m".
    if (!child->source && !shown_) return ObjectReader(archive_, child);
    const ObjectEntry* seen = child->source ? child->source : child;
    auto shown = std::make_shared<ObjectHeader>();
    shown->name = child->header.name;
    const std::string& parent = fullName();
    shown->fullName = (parent == "/" ? std::string() : parent) + "/" + child->header.name;
    shown->metaData = seen->header.metaData;
    return ObjectReader(archive_, seen, std::move(shown));
}

ObjectReader ObjectReader::child(size_t index) const {
    if (!entry_ || index >= entry_->children.size()) {
        // fullName() needs an entry, so an empty reader is reported with no name.
        throw AlembicError("Alembic: '" + (entry_ ? fullName() : std::string()) + "' has no child " +
                           std::to_string(index));
    }
    return childAt(entry_->children[index].get());
}

// A missing name is an ordinary answer, not an error: the result is an empty reader, which can be
// queried further and again gives empty results.
ObjectReader ObjectReader::child(const std::string& name) const {
    if (!entry_) return ObjectReader();
    auto it = entry_->childIndex.find(name);
    if (it == entry_->childIndex.end()) return ObjectReader();
    return childAt(entry_->children[it->second].get());
}

CompoundReader ObjectReader::properties() const {
    if (!entry_) return CompoundReader();
    return CompoundReader(archive_, entry_->properties.get());
}

// --- CompoundReader ---------------------------------------------------------

const PropertyHeader& CompoundReader::header() const { return entry_->header; }
size_t CompoundReader::propertyCount() const { return entry_ ? entry_->children.size() : 0; }

const PropertyHeader& CompoundReader::propertyHeader(size_t index) const {
    if (!entry_ || index >= entry_->children.size()) {
        throw AlembicError("Alembic: property index " + std::to_string(index) + " is out of range");
    }
    return entry_->children[index]->header;
}

// The pointer leads into the parsed tree, so it is valid only as long as the archive's state.
const PropertyHeader* CompoundReader::findHeader(const std::string& name) const {
    if (!entry_) return nullptr;
    auto it = entry_->childIndex.find(name);
    return it == entry_->childIndex.end() ? nullptr : &entry_->children[it->second]->header;
}

// Gives the path of the object that owns the entry. Below an object reached through source this is
// the source's path, not the one ObjectReader shows.
const std::string& CompoundReader::objectPath() const {
    // The result is a reference, so an empty reader needs a string that outlives the call.
    static BuiltOnce<const std::string> none;
    return entry_ ? entry_->object->header.fullName : none.get([] { return std::string(); });
}

namespace {

// Tells two cases apart: an unknown name gives null, but a property of another kind throws. A
// scalar-like array has the kind Array, so scalar() refuses it.
const PropertyEntry* findEntry(const PropertyEntry* compound, const std::string& name, PropertyKind kind,
                               const char* kindName) {
    if (!compound) return nullptr;
    auto it = compound->childIndex.find(name);
    if (it == compound->childIndex.end()) return nullptr;
    const PropertyEntry* e = compound->children[it->second].get();
    if (e->header.kind != kind) {
        throw AlembicError("Alembic: property '" + propertyPath(*e) + "' is not " + kindName);
    }
    return e;
}

// Does not return null, which lets the callers that take an index build their reader without a
// test.
const PropertyEntry* entryAt(const PropertyEntry* compound, size_t index, PropertyKind kind, const char* kindName) {
    if (!compound || index >= compound->children.size()) {
        throw AlembicError("Alembic: property index " + std::to_string(index) + " is out of range");
    }
    const PropertyEntry* e = compound->children[index].get();
    if (e->header.kind != kind) {
        throw AlembicError("Alembic: property '" + propertyPath(*e) + "' is not " + kindName);
    }
    return e;
}

}  // namespace

ScalarReader CompoundReader::scalar(const std::string& name) const {
    const PropertyEntry* e = findEntry(entry_, name, PropertyKind::Scalar, "a scalar property");
    return e ? ScalarReader(archive_, e) : ScalarReader();
}

ArrayReader CompoundReader::array(const std::string& name) const {
    const PropertyEntry* e = findEntry(entry_, name, PropertyKind::Array, "an array property");
    return e ? ArrayReader(archive_, e) : ArrayReader();
}

CompoundReader CompoundReader::compound(const std::string& name) const {
    const PropertyEntry* e = findEntry(entry_, name, PropertyKind::Compound, "a compound property");
    return e ? CompoundReader(archive_, e) : CompoundReader();
}

ScalarReader CompoundReader::scalar(size_t index) const {
    return ScalarReader(archive_, entryAt(entry_, index, PropertyKind::Scalar, "a scalar property"));
}

ArrayReader CompoundReader::array(size_t index) const {
    return ArrayReader(archive_, entryAt(entry_, index, PropertyKind::Array, "an array property"));
}

CompoundReader CompoundReader::compound(size_t index) const {
    return CompoundReader(archive_, entryAt(entry_, index, PropertyKind::Compound, "a compound property"));
}

// --- ScalarReader -----------------------------------------------------------

const PropertyHeader& ScalarReader::header() const { return entry_->header; }

// The index was checked against the table when the header was parsed. The reader itself must not
// be empty.
const TimeSampling& ScalarReader::timeSampling() const { return archive_->samplings[entry_->header.timeSamplingIndex]; }

namespace {

// With no sample or just one there is nothing to search, and the answer is 0. For a count of 0
// that index is still refused by a later read.
uint64_t nearestSample(const TimeSampling& sampling, uint64_t count, double seconds) {
    return count < 2 ? 0 : sampling.nearIndex(seconds, count).first;
}

}  // namespace

uint64_t ScalarReader::indexAt(double seconds) const {
    return valid() ? nearestSample(timeSampling(), sampleCount(), seconds) : 0;
}

// Compares the size of a whole value, not its type, so two data types of equal size both pass.
// Strings have no fixed size and are refused.
void ScalarReader::checkSize(size_t bytes) const {
    const DataType& t = entry_->header.dataType;
    if (t.isString() || t.byteSize() != bytes) {
        throw AlembicError("Alembic: property '" + propertyPath(*entry_) + "' holds " + toString(t) +
                           ", not a value of " + std::to_string(bytes) + " bytes");
    }
}

// For strings, out must point to as many constructed std::string objects as the extent; otherwise
// it must have room for one value of byteSize() bytes.
void ScalarReader::read(uint64_t index, void* out) const {
    const ArchiveReaderState& a = *archive_;
    const DataType& t = entry_->header.dataType;
    if (t.isString()) {
        const std::vector<std::string> s = strings(index);
        std::string* dst = static_cast<std::string*>(out);
        for (size_t i = 0; i < s.size(); ++i) dst[i] = s[i];
        return;
    }
    const size_t slot = a.storedIndex(*entry_, index);
    const ogawa::DataRef d = sampleData(a, *entry_, sampleRef(a, *entry_, slot));
    // The size must match exactly, key included: a 12-byte value needs a block of 28 bytes.
    if (d.size != t.byteSize() + 16) {
        a.fail("a sample of '" + propertyPath(*entry_) + "' holds " + std::to_string(d.size < 16 ? 0 : d.size - 16) +
               " bytes, not " + std::to_string(t.byteSize()));
    }
    a.copy(d, 16, t.byteSize(), out);
}

std::vector<std::string> ScalarReader::strings(uint64_t index) const {
    const ArchiveReaderState& a = *archive_;
    const DataType& t = entry_->header.dataType;
    if (t.pod != Pod::String) a.fail("'" + propertyPath(*entry_) + "' does not hold strings");
    const size_t slot = a.storedIndex(*entry_, index);
    const ogawa::DataRef d = sampleData(a, *entry_, sampleRef(a, *entry_, slot));
    // A block with no bytes after the key stands for empty texts, one for each component of the
    // extent.
    if (d.size <= 16) return std::vector<std::string>(t.extent);
    const std::vector<uint8_t> stored = a.copyAll(d);
    return splitStrings(stored.data() + 16, d.size - 16, t.extent);
}

// --- ArrayReader ------------------------------------------------------------

const PropertyHeader& ArrayReader::header() const { return entry_->header; }

const TimeSampling& ArrayReader::timeSampling() const { return archive_->samplings[entry_->header.timeSamplingIndex]; }

uint64_t ArrayReader::indexAt(double seconds) const {
    return valid() ? nearestSample(timeSampling(), sampleCount(), seconds) : 0;
}

// Each slot of an array property has two references, the data and then the dimensions, so slot 3
// uses references 6 and 7.
ArraySample ArrayReader::read(uint64_t index) const {
    const ArchiveReaderState& a = *archive_;
    const PropertyEntry& e = *entry_;
    const DataType& t = e.header.dataType;
    const size_t slot = a.storedIndex(e, index);
    const ogawa::DataRef d = sampleData(a, e, sampleRef(a, e, slot * 2));
    ogawa::DataRef dims;
    try {
        dims = a.file->data(sampleRef(a, e, slot * 2 + 1));
    } catch (const ogawa::FormatError& err) {
        a.fail(err.what());
    }
    ArraySample out;
    out.dataType = t;
    if (d.size < 16) {
        out.dimensions = {0};
        return out;
    }
    const uint64_t dataBytes = d.size - 16;
    // Each dimension takes 8 bytes. A shorter block leaves the list empty, and the count is then
    // worked out from the data alone.
    if (dims.size >= 8) {
        const uint64_t rank = dims.size / 8;
        out.dimensions.resize(rank);
        a.copy(dims, 0, rank * 8, out.dimensions.data());
    }
    if (t.isString()) {
        if (t.pod == Pod::Wstring)
            a.fail("'" + propertyPath(e) + "' holds wide strings, which this layer does not read");
        std::vector<uint8_t> stored(static_cast<size_t>(dataBytes));
        a.copy(d, 16, dataBytes, stored.data());
        const uint8_t* p = stored.data();
        uint64_t n = 1;
        bool overflow = out.dimensions.empty();
        for (uint64_t v : out.dimensions) {
            // Testing by division finds an overflow before the product wraps; a zero dimension is
            // skipped to avoid dividing by it.
            if (v != 0 && n > std::numeric_limits<uint64_t>::max() / v) overflow = true;
            n *= v;
        }
        // Each text ends in a NUL, so this is the number of texts the data can supply. Dimensions
        // of 5 with extent 1 and 3 NULs give a count of 3. Below, n is compared with it first,
        // which keeps n * extent from wrapping.
        uint64_t nuls = 0;
        for (uint64_t i = 0; i < dataBytes; ++i) nuls += p[i] == 0;
        // Dimensions that claim more texts than the data holds are not trusted.
        if (overflow || n > nuls || n * t.extent > nuls) n = nuls / t.extent;
        if (out.dimensions.empty() || overflow) out.dimensions = {n};
        out.count = n;
        out.strings = splitStrings(p, dataBytes, n * t.extent);
        return out;
    }
    const uint64_t valueBytes = t.byteSize();
    uint64_t n = 1;
    bool fits = !out.dimensions.empty();
    for (uint64_t v : out.dimensions) {
        if (v != 0 && n > std::numeric_limits<uint64_t>::max() / v) fits = false;
        n *= v;
    }
    // The dimensions hold only if they account for the data exactly. With 12-byte values and 36
    // bytes of data, a dimension of 4 is replaced by 3. Comparing n with the quotient first keeps
    // n * valueBytes from wrapping.
    if (!fits || n > dataBytes / valueBytes || n * valueBytes != dataBytes) {
        n = dataBytes / valueBytes + (dataBytes % valueBytes ? 1 : 0);
        out.dimensions = {n};
    }
    out.count = n;
    out.bytes.assign(static_cast<size_t>(n * valueBytes), 0);
    if (!out.bytes.empty()) a.copy(d, 16, std::min<uint64_t>(dataBytes, n * valueBytes), out.bytes.data());
    return out;
}

// Finds a sample's data without reading it: returns its file offset past the key and sets bytes to
// its length. An element may be a whole value or a part made of full components. With 4-byte
// components and extent 3, sizes 4 and 12 pass, 8 fails because it does not divide 12, and 6
// because it splits a component. When bytes comes back as 0, the offset must not be read from.
uint64_t ArrayReader::locate(uint64_t index, size_t elementSize, uint64_t& bytes) const {
    const ArchiveReaderState& a = *archive_;
    const DataType& t = entry_->header.dataType;
    if (t.isString() || elementSize == 0 || (podSize(t.pod) * t.extent) % elementSize != 0 ||
        elementSize % podSize(t.pod) != 0) {
        throw AlembicError("Alembic: property '" + propertyPath(*entry_) + "' holds " + toString(t) +
                           ", not elements of " + std::to_string(elementSize) + " bytes");
    }
    const size_t slot = a.storedIndex(*entry_, index);
    const ogawa::DataRef d = sampleData(a, *entry_, sampleRef(a, *entry_, slot * 2));
    const uint64_t dataBytes = d.size < 16 ? 0 : d.size - 16;
    // Whole values only, as the sample's count reads them.
    bytes = dataBytes - dataBytes % t.byteSize();
    return d.offset + 16;
}

// at is a position in the file, as locate() returns it, not one within the sample. Going through
// copy() gives errors the archive's path.
void ArrayReader::copyStored(uint64_t at, uint64_t bytes, void* out) const {
    ogawa::DataRef ref;
    ref.offset = at;
    ref.size = bytes;
    archive_->copy(ref, 0, bytes, out);
}

uint64_t ArrayReader::valueCount(uint64_t index) const {
    if (!valid()) return 0;
    const DataType& t = entry_->header.dataType;
    uint64_t bytes = 0;
    // The component size divides the value size, so for a non-string property locate() accepts it
    // and only its byte count is used. 36 bytes of 12-byte values give 3.
    locate(index, podSize(t.pod), bytes);
    return t.byteSize() == 0 ? 0 : bytes / t.byteSize();
}

// The 16 bytes in front of the data, or zeros for an empty sample. Indices that share a slot
// return the same key.
std::vector<uint8_t> ArrayReader::key(uint64_t index) const {
    const ArchiveReaderState& a = *archive_;
    const size_t slot = a.storedIndex(*entry_, index);
    const ogawa::DataRef d = sampleData(a, *entry_, sampleRef(a, *entry_, slot * 2));
    std::vector<uint8_t> out(16, 0);
    if (d.size >= 16) a.copy(d, 0, 16, out.data());
    return out;
}

}  // namespace quorvane::alembic
