// Setting samples: the repeat-compression and content deduplication of the
// format's writer, sample by sample.
#include <quorvane/alembic/error.h>

#include "abc/writer_state.h"

#include <cstring>
#include <limits>
#include <string>

namespace quorvane::alembic::detail {
namespace {

// Flattens string elements into NUL-terminated text, the stored form.
std::vector<uint8_t> flattenStrings(const std::string* strings, uint64_t count, const std::string& where) {
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < count; ++i) {
        const std::string& s = strings[i];
        // The NUL is what separates stored strings, so one inside a string would read back as two.
        if (s.find('\0') != std::string::npos) {
            throw AlembicError("Alembic: a string of '" + where + "' holds a NUL character");
        }
        out.insert(out.end(), s.begin(), s.end());
        // Added for an empty string too, so the count survives: {"ab", ""} becomes the 4 bytes a,
        // b, 0, 0.
        out.push_back(0);
    }
    return out;
}

std::string where(const PropertyNode& node) { return node.object->fullName + "/" + node.name; }

// Mixes the number of values into the content's digest, so an array's hash covers its dimensions
// as well as its bytes.
Digest hashDimensions(uint64_t count, const Digest& digest) {
    Spooky spooky;
    spooky.update(&count, 8);
    spooky.update(digest.words, 16);
    Digest out;
    spooky.final(&out.words[0], &out.words[1]);
    return out;
}

// Keeps one running hash over all samples of the property, repeats included. The first sample sets
// it and later ones are mixed in, so the order of samples matters. It must run before
// nextSampleIndex is raised, because index 0 is how it knows the first sample.
void foldHash(PropertyNode& node, const Digest& digest) {
    if (node.nextSampleIndex == 0) {
        node.hash = digest;
    } else {
        uint64_t d0 = digest.words[0];
        uint64_t d1 = digest.words[1];
        Spooky::shortEnd(node.hash.words[0], node.hash.words[1], d0, d1);
    }
}

ogawa::ChildRef writeDimensions(ArchiveWriterState& archive, const PropertyNode& node, uint64_t count) {
    // Rank-1 dimensions of plain data follow from the data size; strings
    // always carry theirs.
    if (!node.dataType.isString()) return ogawa::kEmptyData;
    return archive.file.writeData(&count, 8);
}

void checkOpen(const ArchiveWriterState& archive, const PropertyNode& node) {
    if (archive.closing) {
        throw AlembicError("Alembic: cannot set a sample of '" + where(node) + "': the archive is closing");
    }
    const TimeSampling& ts = archive.samplings[node.timeSampling];
    // nextSampleIndex is the index about to be set: with 3 stored times, indices 0 to 2 pass and a
    // fourth sample throws.
    if (ts.isAcyclic() && node.nextSampleIndex >= ts.storedTimes().size()) {
        throw AlembicError("Alembic: '" + where(node) + "' has more samples than its acyclic time sampling has times");
    }
}

// The bytes of count values of a plain data type; false when they wrap.
bool plainBytes(const DataType& type, uint64_t count, uint64_t* bytes) {
    const uint64_t valueBytes = type.extent * podSize(type.pod);
    // Divides instead of multiplying, so the test itself can't overflow. The zero test comes first
    // to keep the division valid.
    if (valueBytes == 0 || count > std::numeric_limits<uint64_t>::max() / valueBytes) return false;
    *bytes = count * valueBytes;
    return true;
}

// Shared path of scalar and array samples. All its refusals come before the references and the
// hash are touched, so after a throw the property still stands at its previous sample.
void setSample(ArchiveWriterState& archive, PropertyNode& node, const void* data, uint64_t count, bool array) {
    checkOpen(archive, node);
    // A key worked out ahead serves this sample only.
    const bool ahead = node.hasAhead;
    node.hasAhead = false;
    const DataType& type = node.dataType;
    // A count whose size wraps would store a short (or empty) sample as if it
    // were the one asked for.
    const uint64_t valueBytes = type.isString() ? type.extent : type.extent * podSize(type.pod);
    // For plain types this bounds the bytes; for strings only the number of strings, as their text
    // isn't measured until it is flattened.
    if (count > std::numeric_limits<uint64_t>::max() / valueBytes) {
        throw AlembicError("Alembic: a sample of " + std::to_string(count) + " values is too large for '" +
                           where(node) + "'");
    }
    const uint64_t pods = count * type.extent;
    std::vector<uint8_t> flat;
    const void* bytes = data;
    uint64_t numBytes = 0;
    if (type.isString()) {
        if (type.pod == Pod::Wstring) throw AlembicError("Alembic: wide strings are not written by this layer");
        flat = flattenStrings(static_cast<const std::string*>(data), pods, where(node));
        bytes = flat.data();
        numBytes = flat.size();
    } else {
        numBytes = pods * podSize(type.pod);
        // A null pointer is accepted for an empty sample.
        if (numBytes && !data) throw AlembicError("Alembic: no data given for a sample of '" + where(node) + "'");
    }
    SampleKey key;
    key.numBytes = numBytes;
    key.isString = type.isString();
    // The digest worked out ahead is used only for the same address and size. The contents aren't
    // compared again, so the buffer must stay unchanged between hashArrayAhead and this call.
    key.digest = ahead && node.aheadData == bytes && node.aheadBytes == numBytes
                     ? node.aheadDigest
                     : murmur3(numBytes ? bytes : "", numBytes);

    if (node.nextSampleIndex == 0 || !node.hasPrevious || !(key == node.previousKey)) {
        // firstChanged stays 0 until a sample differs from sample 0, and repeats before that get
        // no references. If samples 0-2 are equal, 3 differs, 4 and 5 repeat it and 6 differs, the
        // references are those of 0, 3, 3, 3, 6: one for sample 0, then one for each of 3 to 6.
        if (node.firstChanged != 0) {
            // The samples since the last change repeat the previous one; they
            // are stored (as references) only now that a change follows.
            for (uint32_t i = node.lastChanged + 1; i < node.nextSampleIndex; ++i) {
                node.refs.push_back(node.previous.ref);
                if (array) node.refs.push_back(writeDimensions(archive, node, node.previousPoints));
            }
        }
        const WrittenSample stored = archive.store(key, bytes, numBytes, pods);
        node.refs.push_back(stored.ref);
        if (array) {
            node.refs.push_back(writeDimensions(archive, node, count));
            // One sample with any other number of values clears this for good.
            if (node.isScalarLike && count != 1) node.isScalarLike = false;
            if (node.isHomogenous && count != stored.numPods) node.isHomogenous = false;
        }
        node.previous = stored;
        node.previousKey = key;
        node.previousPoints = count;
        node.hasPrevious = true;
        if (node.firstChanged == 0) node.firstChanged = node.nextSampleIndex;
        node.lastChanged = node.nextSampleIndex;
    }
    // For a changed sample these fields were updated just above, and for a repeat they still
    // describe it, so both are hashed the same way.
    foldHash(node, array ? hashDimensions(node.previousPoints, node.previousKey.digest) : node.previousKey.digest);
    ++node.nextSampleIndex;
}

}  // namespace

WrittenSample ArchiveWriterState::store(const SampleKey& key, const void* data, uint64_t size, uint64_t numPods) {
    auto it = written.find(key);
    // Shared across the whole archive: equal content set on another property gets the block
    // already written, along with the numPods of its first writing.
    if (it != written.end()) return it->second;
    WrittenSample sample;
    sample.numPods = numPods;
    if (size == 0) {
        sample.ref = ogawa::kEmptyData;
    } else {
        // A block is the 16-byte digest followed by the data, so 60 bytes of values take 76.
        // Readers have to skip the first 16.
        const void* pieces[2] = {key.digest.words, data};
        const uint64_t sizes[2] = {16, size};
        sample.ref = file.writeData(pieces, sizes, 2);
    }
    written.emplace(key, sample);
    return sample;
}

void setScalarSample(ArchiveWriterState& archive, PropertyNode& node, const void* value) {
    setSample(archive, node, value, 1, false);
}

void setArraySample(ArchiveWriterState& archive, PropertyNode& node, const void* data, uint64_t count) {
    setSample(archive, node, data, count, true);
}

// Has the effect of setting the same data again without needing or hashing it. No reference is
// added here; setSample fills in those required when a later sample differs.
void setPreviousSample(ArchiveWriterState& archive, PropertyNode& node) {
    checkOpen(archive, node);
    node.hasAhead = false;
    if (!node.hasPrevious) {
        throw AlembicError("Alembic: '" + where(node) + "' has no previous sample to repeat");
    }
    const bool array = node.kind == NodeKind::Array;
    foldHash(node, array ? hashDimensions(node.previousPoints, node.previousKey.digest) : node.previousKey.digest);
    ++node.nextSampleIndex;
}

// Does the costly hashing before the sample is set. It stores no sample and leaves nextSampleIndex
// alone; setArraySample must follow with the same buffer and count to make use of it.
void hashArrayAhead(ArchiveWriterState& archive, PropertyNode& node, const void* data, uint64_t count) {
    checkOpen(archive, node);
    uint64_t numBytes = 0;
    // Strings are flattened and wrapping counts refused by set(), which
    // hashes them itself.
    if (node.dataType.isString() || !plainBytes(node.dataType, count, &numBytes) || (numBytes && !data)) return;
    node.aheadDigest = murmur3(numBytes ? data : "", numBytes);
    node.aheadData = data;
    node.aheadBytes = numBytes;
    node.hasAhead = true;
}

}  // namespace quorvane::alembic::detail
