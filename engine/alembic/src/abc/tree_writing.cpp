// Writing the tree at close: every property group, the property headers of
// every compound, every object's group with its children's headers and
// hashes, and the archive's root group, in the format's layout.
#include <quorvane/alembic/error.h>

#include "abc/writer_state.h"

#include <cstring>

namespace quorvane::alembic::detail {
namespace {

// The format's writer library version; readers want at least 9999.
constexpr int32_t kLibraryVersion = 10808;
// Stored as a four-byte block of its own, the root group's first child.
constexpr int32_t kFileVersion = 0;

// Appends the low 1, 2 or 4 bytes of the value for hint 0, 1 or any other, in the machine's byte
// order, which puts the low byte first on little-endian hosts. The value must fit the width, as
// higher bytes are dropped: 300 with hint 0 would be stored as 44.
void pushWithHint(std::vector<uint8_t>& out, uint32_t value, uint32_t hint) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    if (hint == 0) {
        out.push_back(p[0]);
    } else if (hint == 1) {
        out.insert(out.end(), p, p + 2);
    } else {
        out.insert(out.end(), p, p + 4);
    }
}

void pushDouble(std::vector<uint8_t>& out, double value) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + 8);
}

struct Hash128 {
    uint64_t h[2] = {0, 0};
};

// What the format hashes of a property header.
void hashPropertyHeader(const PropertyNode& node, const TimeSampling& ts, Spooky& spooky) {
    std::vector<uint8_t> data(node.name.begin(), node.name.end());
    const std::string md = node.metaData.serialize();
    data.insert(data.end(), md.begin(), md.end());
    if (node.kind != NodeKind::Compound) {
        data.push_back(static_cast<uint8_t>(node.dataType.pod));
        data.push_back(node.dataType.extent);
        // Only scalars get this extra zero byte, so a scalar and an array alike in all else still
        // hash differently.
        if (node.kind == NodeKind::Scalar) data.push_back(0);
        pushDouble(data, ts.timePerCycle());
        pushWithHint(data, static_cast<uint32_t>(ts.storedTimes().size()), 2);
        for (double t : ts.storedTimes()) pushDouble(data, t);
    }
    if (!data.empty()) spooky.update(data.data(), data.size());
}

// Appends one header: a 32-bit info word, the sample fields unless it is a compound, the name, and
// the metadata text when it is not in the index. The info word tells which optional fields follow
// and how wide they are.
void writePropertyInfo(ArchiveWriterState& archive, const PropertyNode& node, std::vector<uint8_t>& out) {
    const std::string md = node.metaData.serialize();
    const uint32_t mdSize = static_cast<uint32_t>(md.size());
    const uint32_t nameSize = static_cast<uint32_t>(node.name.size());
    // One width serves all the numbers after the info word, so the largest decides: a 5-byte name
    // with 300 samples gives hint 1, and both take two bytes. firstChanged and lastChanged are not
    // compared, which relies on them not exceeding nextSampleIndex.
    uint32_t maxSize = mdSize;
    if (maxSize < nameSize) maxSize = nameSize;
    if (node.kind != NodeKind::Compound) {
        if (maxSize < node.nextSampleIndex) maxSize = node.nextSampleIndex;
        if (maxSize < node.timeSampling) maxSize = node.timeSampling;
    }
    uint32_t hint = 0;
    if (maxSize > 255 && maxSize < 65536)
        hint = 1;
    else if (maxSize >= 65536)
        hint = 2;
    uint32_t info = 0x000c & (hint << 2);
    // May add the text to the index, so headers must be written before the index is serialized.
    const uint32_t mdIndex = archive.metaDataIndex.indexOf(md);
    info |= 0xff00000 & (mdIndex << 20);
    if (node.kind != NodeKind::Compound) {
        info |= 0x0003 & static_cast<uint32_t>(node.kind);
        // Scalar is 1 and Array is 2, so an array with isScalarLike set is stored as 3 and one
        // without as 2.
        info |= node.isScalarLike ? 1u : 0u;
        info |= 0x00f0 & (static_cast<uint32_t>(node.dataType.pod) << 4);
        if (node.timeSampling != 0) info |= 0x0100;
        bool needsFirstLast = false;
        // Both zero means no change after the first sample. Changes running from sample 1 to the
        // last are the implied default and need no range: 10 samples with 1 and 9 store none,
        // while 3 and 7 set 0x0200 and store both.
        if (node.firstChanged == 0 && node.lastChanged == 0) {
            info |= 0x800;
        } else if (node.firstChanged != 1 || node.lastChanged != node.nextSampleIndex - 1) {
            info |= 0x0200;
            needsFirstLast = true;
        }
        info |= 0xff000 & (static_cast<uint32_t>(node.dataType.extent) << 12);
        if (node.isHomogenous) info |= 0x400;
        pushWithHint(out, info, 2);
        pushWithHint(out, node.nextSampleIndex, hint);
        if (needsFirstLast) {
            pushWithHint(out, node.firstChanged, hint);
            pushWithHint(out, node.lastChanged, hint);
        }
        if (node.timeSampling != 0) pushWithHint(out, node.timeSampling, hint);
    } else {
        pushWithHint(out, info, 2);
    }
    pushWithHint(out, nameSize, hint);
    out.insert(out.end(), node.name.begin(), node.name.end());
    if (mdIndex == 0xff) {
        pushWithHint(out, mdSize, hint);
        out.insert(out.end(), md.begin(), md.end());
    }
}

// Writes a compound's children and then its own group; fills the compound's
// hash of its children.
ogawa::ChildRef writeProperty(ArchiveWriterState& archive, PropertyNode& node, Hash128& hashOut);

// Children go to the file first, because a group stores their references. Headers follow as one
// block in the same order, placed last in the group; an empty compound has no such block. Each
// child's 16-byte hash is fed in child order, so reordering children changes the hash.
ogawa::ChildRef writeCompoundGroup(ArchiveWriterState& archive, PropertyNode& node, Spooky& childHashes) {
    std::vector<ogawa::ChildRef> children;
    std::vector<uint8_t> headers;
    for (auto& child : node.children) {
        Hash128 h;
        children.push_back(writeProperty(archive, *child, h));
        childHashes.update(h.h, 16);
    }
    for (auto& child : node.children) writePropertyInfo(archive, *child, headers);
    if (!headers.empty()) children.push_back(archive.file.writeData(headers.data(), headers.size()));
    return archive.file.writeGroup(children);
}

ogawa::ChildRef writeProperty(ArchiveWriterState& archive, PropertyNode& node, Hash128& hashOut) {
    const TimeSampling& ts = archive.samplings[node.timeSampling];
    if (node.kind == NodeKind::Compound) {
        Spooky spooky;
        const ogawa::ChildRef ref = writeCompoundGroup(archive, node, spooky);
        // The compound's own header is hashed after its children's hashes; the order is part of
        // the result.
        hashPropertyHeader(node, ts, spooky);
        spooky.final(&hashOut.h[0], &hashOut.h[1]);
        return ref;
    }
    uint32_t numSamples = node.nextSampleIndex;
    // A property that never changed counts as one sample however often it was set: 10 equal
    // samples count as 1.
    if (node.lastChanged == 0 && numSamples > 0) numSamples = 1;
    // Keeps the largest count per sampling, which writeArchiveTree stores beside the sampling's
    // times.
    if (archive.maxSamples[node.timeSampling] < numSamples) archive.maxSamples[node.timeSampling] = numSamples;
    Spooky spooky;
    hashPropertyHeader(node, ts, spooky);
    if (numSamples != 0) spooky.update(node.hash.words, 16);
    spooky.final(&hashOut.h[0], &hashOut.h[1]);
    return archive.file.writeGroup(node.refs);
}

// Writes the object's properties, then its child objects, then one block of child headers and
// hashes, so child i sits at position i + 1 in the group. The top object passes a null hashOut,
// and its name and metadata are then left out of the hashing.
ogawa::ChildRef writeObject(ArchiveWriterState& archive, ObjectNode& node, Hash128* hashOut) {
    std::vector<ogawa::ChildRef> children;
    Spooky propertyHashes;
    children.push_back(writeCompoundGroup(archive, *node.properties, propertyHashes));
    std::vector<uint64_t> childHashes;
    for (auto& child : node.children) {
        Hash128 h;
        children.push_back(writeObject(archive, *child, &h));
        childHashes.push_back(h.h[0]);
        childHashes.push_back(h.h[1]);
    }
    std::vector<uint8_t> data;
    for (auto& child : node.children) {
        pushWithHint(data, static_cast<uint32_t>(child->name.size()), 2);
        data.insert(data.end(), child->name.begin(), child->name.end());
        const std::string md = child->metaData.serialize();
        const uint32_t mdIndex = archive.metaDataIndex.indexOf(md);
        pushWithHint(data, mdIndex, 0);
        if (mdIndex == 0xff) {
            pushWithHint(data, static_cast<uint32_t>(md.size()), 2);
            data.insert(data.end(), md.begin(), md.end());
        }
    }
    // Words 0 and 1 hold the properties' hash, words 2 and 3 the children's, which stay zero
    // without children. These 32 bytes end the block, so even a childless object has one.
    uint64_t hashes[4] = {0, 0, 0, 0};
    propertyHashes.final(&hashes[0], &hashes[1]);
    Spooky objectHash;
    if (!childHashes.empty()) {
        objectHash.update(childHashes.data(), childHashes.size() * 8);
        objectHash.final(&hashes[2], &hashes[3]);
    }
    const uint8_t* hp = reinterpret_cast<const uint8_t*>(hashes);
    data.insert(data.end(), hp, hp + 32);
    // The same hash goes on after final, so final must leave its state usable. Only the
    // properties' 16 bytes are added, since the children's hashes are already in.
    objectHash.update(hashes, 16);
    children.push_back(archive.file.writeData(data.data(), data.size()));
    if (hashOut) {
        const std::string md = node.metaData.serialize();
        if (!md.empty()) objectHash.update(md.data(), md.size());
        objectHash.update(node.name.data(), node.name.size());
        objectHash.final(&hashOut->h[0], &hashOut->h[1]);
    }
    return archive.file.writeGroup(children);
}

}  // namespace

// Returns 0 for empty text, 1 to 254 for an indexed one and 0xff when the caller must store the
// text inline. The first text gets 1 and a repeated text gets its earlier number. The 256-byte
// limit lets serialize store each length in one byte.
uint32_t MetaDataIndex::indexOf(const std::string& text) {
    if (text.empty()) return 0;
    if (text.size() < 256) {
        auto it = map_.find(text);
        if (it != map_.end()) return it->second + 1;
        if (map_.size() < 254) {
            const uint32_t index = static_cast<uint32_t>(map_.size());
            map_.emplace(text, index);
            return index + 1;
        }
    }
    return 0xff;
}

std::vector<uint8_t> MetaDataIndex::serialize() const {
    // The map runs in text order, but readers find a text by its number, so the texts are first
    // put back in the order they were added.
    std::vector<const std::string*> ordered(map_.size());
    for (const auto& [text, index] : map_) ordered[index] = &text;
    std::vector<uint8_t> out;
    for (const std::string* s : ordered) {
        out.push_back(static_cast<uint8_t>(s->size()));
        out.insert(out.end(), s->begin(), s->end());
    }
    return out;
}

void writeArchiveTree(ArchiveWriterState& archive) {
    std::vector<ogawa::ChildRef> root;
    root.push_back(archive.file.writeData(&kFileVersion, 4));
    root.push_back(archive.file.writeData(&kLibraryVersion, 4));
    // Must come before the samplings and the metadata index are written, because walking the tree
    // fills maxSamples and metaDataIndex.
    root.push_back(writeObject(archive, archive.top, nullptr));
    const std::string md = archive.archiveMetaData.serialize();
    root.push_back(archive.file.writeData(md.data(), md.size()));
    std::vector<uint8_t> samplings;
    // samplings and maxSamples are parallel, so each added sampling needs its own entry in both.
    for (size_t i = 0; i < archive.samplings.size(); ++i) {
        const TimeSampling& ts = archive.samplings[i];
        pushWithHint(samplings, archive.maxSamples[i], 2);
        pushDouble(samplings, ts.timePerCycle());
        pushWithHint(samplings, static_cast<uint32_t>(ts.storedTimes().size()), 2);
        for (double t : ts.storedTimes()) pushDouble(samplings, t);
    }
    root.push_back(archive.file.writeData(samplings.data(), samplings.size()));
    const std::vector<uint8_t> indexed = archive.metaDataIndex.serialize();
    root.push_back(archive.file.writeData(indexed.data(), indexed.size()));
    archive.file.finish(archive.file.writeGroup(root));
}

}  // namespace quorvane::alembic::detail
