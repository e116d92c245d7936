// Parsing an archive at open: the root group, time samplings, indexed
// metadata and the whole object and property tree. Every count, size and
// offset is checked before use, so a damaged file fails with a message.
#include <quorvane/alembic/error.h>

#include "abc/reader_state.h"

#include <cstring>

namespace quorvane::alembic::detail {
namespace {

using ogawa::FormatError;

// Deeper trees than this only come from offsets that loop back.
constexpr int kMaxDepth = 256;

// Reads a byte block front to back for the parsers below. It keeps a reference to the buffer and
// the pointer to the label, so both must outlive it, and the buffer must not be resized while a
// cursor is in use.
class Cursor {
public:
    Cursor(const std::vector<uint8_t>& buf, const char* what) : buf_(buf), what_(what) {}
    bool atEnd() const { return pos_ >= buf_.size(); }
    // The hint picks the stored width: 0 is one byte, 1 is two, anything else four. The bytes fill
    // the low end of a zeroed value, which relies on a little-endian host: 05 01 with hint 1 gives
    // 261.
    uint32_t u32(uint32_t hint = 2) {
        const size_t n = hint == 0 ? 1 : hint == 1 ? 2 : 4;
        need(n);
        uint32_t v = 0;
        std::memcpy(&v, buf_.data() + pos_, n);
        pos_ += n;
        return v;
    }
    uint8_t u8() {
        need(1);
        return buf_[pos_++];
    }
    double f64() {
        need(8);
        double v;
        std::memcpy(&v, buf_.data() + pos_, 8);
        pos_ += 8;
        return v;
    }
    std::string text(uint64_t n) {
        need(n);
        std::string s(reinterpret_cast<const char*>(buf_.data() + pos_), n);
        pos_ += n;
        return s;
    }

private:
    void need(uint64_t n) const {
        // pos_ advances only after this check passes, so it stays within the buffer and the
        // subtraction cannot wrap. Comparing pos_ + n with the size could overflow for a huge n.
        if (n > buf_.size() - pos_) throw FormatError(std::string("truncated ") + what_);
    }
    const std::vector<uint8_t>& buf_;
    const char* what_;
    size_t pos_ = 0;
};

// Every header and group of a written archive is stored once, so the tree
// can hold no more entries, child references and header bytes than the file
// has room for; a file whose offsets share groups to claim more is refused
// before it can exhaust memory (a shared header block would otherwise be
// copied, with the names and metadata in it, once per reference).
struct Parser {
    // Must stay ahead of the limits: members are initialised in declaration order, and the limits
    // read state.file, which has to be set by then.
    ArchiveReaderState& state;
    uint64_t entries = 0;
    uint64_t references = 0;
    uint64_t headerBytes = 0;
    // The limits scale with the file: 400 bytes allow 116 entries, 66 references and 1600 header
    // bytes.
    const uint64_t maxEntries = state.file->fileSize() / 4 + 16;
    const uint64_t maxReferences = state.file->fileSize() / 8 + 16;
    const uint64_t maxHeaderBytes = state.file->fileSize() * 4;

    void count() {
        if (++entries > maxEntries) throw FormatError("the archive claims more objects and properties than it holds");
    }

    // Header blocks are disjoint in a written file; the slack leaves room for
    // a writer that stores identical blocks once, while keeping the work
    // linear in the file's size.
    std::vector<uint8_t> readHeaders(const ogawa::DataRef& ref) {
        // The total is checked before readAll(), so the block that breaks the limit is not loaded.
        headerBytes += ref.size;
        if (headerBytes > maxHeaderBytes) {
            throw FormatError("the archive's headers add up to more bytes than it holds");
        }
        return state.file->readAll(ref);
    }

    std::vector<uint64_t> children(uint64_t group) {
        std::vector<uint64_t> out = state.file->groupChildren(group);
        // A group counts again on each visit, so many parents pointing at one group use up the
        // limit although it is stored once.
        references += out.size();
        if (references > maxReferences) throw FormatError("the archive's groups refer to more children than it holds");
        return out;
    }

    const MetaData& indexed(uint32_t index) {
        if (index >= state.indexedMetaData.size()) {
            throw FormatError("a metadata index " + std::to_string(index) + " is past the " +
                              std::to_string(state.indexedMetaData.size()) + " stored ones");
        }
        return state.indexedMetaData[index];
    }

    // The group's last child is a data block with the headers, and child i is the group of header
    // i. A nested compound recurses into that group; for a scalar or array the group's children
    // become the sample references, and no sample data is read here.
    void parseCompound(PropertyEntry& compound, uint64_t groupRef, const ObjectEntry* object, int depth) {
        if (depth > kMaxDepth) throw FormatError("the property tree is nested too deeply");
        const std::vector<uint64_t> children = this->children(groupRef);
        // Without a header block the compound simply has no properties. Past this return children
        // is not empty, so children.size() - 1 below cannot wrap.
        if (children.empty() || !ogawa::Reader::isData(children.back())) return;
        const std::vector<uint8_t> buf = readHeaders(state.file->data(children.back()));
        Cursor cur(buf, "property headers");
        size_t index = 0;
        while (!cur.atEnd()) {
            count();
            auto entry = std::make_unique<PropertyEntry>();
            entry->object = object;
            PropertyHeader& h = entry->header;
            // One word packs the fixed fields, and its hint sets the width of the numbers after
            // it. For example 0x5030A6 is type 2 (array), hint 1 (two-byte numbers), data type 10,
            // extent 3 and metadata index 5, with the four flag bits 0x100 to 0x800 clear.
            const uint32_t info = cur.u32();
            const uint32_t ptype = info & 0x3;
            // Type 3 also becomes an Array below, but with isScalarLike set.
            h.isScalarLike = (ptype & 1) != 0;
            h.kind = ptype == 0 ? PropertyKind::Compound : ptype == 1 ? PropertyKind::Scalar : PropertyKind::Array;
            const uint32_t hint = (info & 0xc) >> 2;
            if (hint > 2) throw FormatError("a property header has a bad size hint");
            if (!h.isCompound()) {
                const uint8_t pod = static_cast<uint8_t>((info & 0xf0) >> 4);
                if (!isValidPod(pod))
                    throw FormatError("a property header has an unknown data type " + std::to_string(pod));
                h.dataType.pod = static_cast<Pod>(pod);
                h.dataType.extent = static_cast<uint8_t>((info & 0xff000) >> 12);
                // ArrayReader::read() divides by the extent and by the value size, so a zero must
                // not get through.
                if (h.dataType.extent == 0) throw FormatError("a property header has an extent of 0");
                h.isHomogenous = (info & 0x400) != 0;
                h.sampleCount = cur.u32(hint);
                // The changed range says which samples are stored, see storedIndex(). It is either
                // given, or 0 to 0 for a constant property, or by default all samples: a count of
                // 5 gives 1 to 4. A count of 1 in the default form gives 1 to 0, which the check
                // below refuses.
                if (info & 0x200) {
                    h.firstChanged = cur.u32(hint);
                    h.lastChanged = cur.u32(hint);
                } else if (info & 0x800) {
                    h.firstChanged = 0;
                    h.lastChanged = 0;
                } else {
                    h.firstChanged = 1;
                    h.lastChanged = h.sampleCount - 1;
                }
                if (h.firstChanged > h.lastChanged || h.lastChanged > h.sampleCount ||
                    (h.sampleCount == 0 && h.lastChanged != 0)) {
                    throw FormatError("a property header has inconsistent sample indices");
                }
                if (info & 0x100) h.timeSamplingIndex = cur.u32(hint);
                // The readers' timeSampling() indexes the table without a test of its own and
                // relies on this one.
                if (h.timeSamplingIndex >= state.samplings.size()) {
                    throw FormatError("a property names time sampling " + std::to_string(h.timeSamplingIndex) + " of " +
                                      std::to_string(state.samplings.size()));
                }
            }
            const uint32_t nameSize = cur.u32(hint);
            if (nameSize == 0) throw FormatError("a property header has an empty name");
            h.name = cur.text(nameSize);
            const uint32_t mdIndex = (info & 0xff00000) >> 20;
            // 255 marks metadata written in place after the name; other values point into the
            // shared table.
            if (mdIndex == 0xff) {
                const uint32_t mdSize = cur.u32(hint);
                h.metaData = MetaData::deserialize(cur.text(mdSize));
            } else {
                h.metaData = indexed(mdIndex);
            }
            // The last child is the header block, so 4 children leave room for at most 3
            // properties.
            if (index >= children.size() - 1 || ogawa::Reader::isData(children[index])) {
                throw FormatError("property '" + h.name + "' has no group of its own");
            }
            if (h.isCompound()) {
                parseCompound(*entry, children[index], object, depth + 1);
            } else {
                entry->sampleRefs = this->children(children[index]);
            }
            // The position recorded is the one push_back() fills next, so it has to be taken
            // before the entry is added.
            if (!compound.childIndex.emplace(h.name, compound.children.size()).second) {
                throw FormatError("two properties named '" + h.name + "'");
            }
            compound.children.push_back(std::move(entry));
            ++index;
        }
    }

    // Child 0 of an object's group holds its properties, the children from 1 on are the groups of
    // its child objects, and the last one is the data block with their headers.
    void parseObject(ObjectEntry& object, uint64_t groupRef, int depth) {
        if (depth > kMaxDepth) throw FormatError("the object tree is nested too deeply");
        count();
        object.properties = std::make_unique<PropertyEntry>();
        // Properties keep a raw pointer to their object, so an ObjectEntry must not move once its
        // parsing has begun. Children meet this by being heap allocated before the recursive call;
        // only their unique_ptr moves afterwards.
        object.properties->object = &object;
        const std::vector<uint64_t> children = this->children(groupRef);
        std::vector<ObjectHeader> headers;
        if (!children.empty() && ogawa::Reader::isData(children.back())) {
            const ogawa::DataRef ref = state.file->data(children.back());
            // The final 32 bytes are not header records and are cut off before the cursor sees
            // them. A block of 32 bytes or fewer lists no children.
            if (ref.size > 32) {
                std::vector<uint8_t> buf = readHeaders(ref);
                buf.resize(buf.size() - 32);
                Cursor cur(buf, "object headers");
                while (!cur.atEnd()) {
                    ObjectHeader h;
                    const uint32_t nameSize = cur.u32();
                    if (nameSize == 0) throw FormatError("an object header has an empty name");
                    h.name = cur.text(nameSize);
                    // The top object's "/" is dropped before joining, so its child "a" becomes
                    // "/a" rather than "//a", and a child "b" of that "/a/b".
                    h.fullName = (object.header.fullName == "/" ? "" : object.header.fullName) + "/" + h.name;
                    const uint8_t mdIndex = cur.u8();
                    if (mdIndex == 0xff) {
                        const uint32_t mdSize = cur.u32();
                        h.metaData = MetaData::deserialize(cur.text(mdSize));
                    } else {
                        h.metaData = indexed(mdIndex);
                    }
                    headers.push_back(std::move(h));
                }
            }
        }
        if (!children.empty() && !ogawa::Reader::isData(children[0])) {
            parseCompound(*object.properties, children[0], &object, 0);
        }
        // The property group and the header block take two places, so 3 headers need at least 5
        // children. This keeps children[i + 1] below in range and short of the header block.
        if (!headers.empty() && headers.size() + 2 > children.size()) {
            throw FormatError("object '" + object.header.fullName + "' lists more children than it stores");
        }
        for (size_t i = 0; i < headers.size(); ++i) {
            const uint64_t ref = children[i + 1];
            if (ogawa::Reader::isData(ref)) {
                throw FormatError("object '" + headers[i].fullName + "' has no group of its own");
            }
            auto child = std::make_unique<ObjectEntry>();
            child->header = std::move(headers[i]);
            parseObject(*child, ref, depth + 1);
            if (!object.childIndex.emplace(child->header.name, object.children.size()).second) {
                throw FormatError("two objects named '" + child->header.fullName + "'");
            }
            object.children.push_back(std::move(child));
        }
    }
};

int32_t readInt32(const ogawa::Reader& file, uint64_t ref, const char* what) {
    const ogawa::DataRef d = file.data(ref);
    if (d.size != 4) throw FormatError(std::string("the ") + what + " is not 4 bytes");
    int32_t v = 0;
    file.read(d, 0, 4, &v);
    return v;
}

}  // namespace

// The samplings and the indexed metadata must be loaded before the tree, because property and
// object headers are checked against them. A throw leaves state partly filled, so the caller has
// to discard it, as open() does.
void parseArchive(ArchiveReaderState& state) {
    const ogawa::Reader& file = *state.file;
    const std::vector<uint64_t> root = file.groupChildren(file.rootGroup());
    // The fixed places are: 0 and 1 the versions, 2 the top object's group, 3 the archive's
    // metadata, 4 the time samplings, 5 the indexed metadata. Further children are ignored.
    if (root.size() < 6 || !ogawa::Reader::isData(root[0]) || !ogawa::Reader::isData(root[1]) ||
        ogawa::Reader::isData(root[2]) || !ogawa::Reader::isData(root[3]) || !ogawa::Reader::isData(root[4]) ||
        !ogawa::Reader::isData(root[5])) {
        throw FormatError("not an Alembic archive (its root group has the wrong layout)");
    }
    state.fileVersion = readInt32(file, root[0], "file version");
    if (state.fileVersion < 0 || state.fileVersion > 0) {
        throw FormatError("unsupported file version " + std::to_string(state.fileVersion));
    }
    state.libraryVersion = readInt32(file, root[1], "library version");
    if (state.libraryVersion < 9999) {
        throw FormatError("unsupported library version " + std::to_string(state.libraryVersion));
    }

    {
        const std::vector<uint8_t> buf = file.readAll(file.data(root[4]));
        Cursor cur(buf, "time samplings");
        while (!cur.atEnd()) {
            const uint32_t maxSample = cur.u32();
            const double tpc = cur.f64();
            const uint32_t n = cur.u32();
            // Bounds n by the doubles the block could hold before the vector is allocated.
            if (n < 1 || n > buf.size() / 8) throw FormatError("a time sampling has a bad number of times");
            std::vector<double> times(n);
            for (uint32_t i = 0; i < n; ++i) times[i] = cur.f64();
            try {
                state.samplings.push_back(TimeSampling::fromStored(tpc, std::move(times)));
            } catch (const AlembicError& e) {
                // Drops nine characters, the length of "Alembic: ", so that the prefix does not
                // reappear in the middle of the message.
                throw FormatError("time sampling " + std::to_string(state.samplings.size()) +
                                  " is invalid: " + std::string(e.what()).substr(9));
            }
            // Kept in step with samplings: both are looked up by the same index.
            state.maxSamples.push_back(maxSample);
        }
        if (state.samplings.empty()) {
            // Every archive holds the identity sampling; tolerate one that lost it.
            state.samplings.push_back(TimeSampling());
            state.maxSamples.push_back(0);
        }
    }

    {
        const ogawa::DataRef d = file.data(root[5]);
        if (d.size > 65536) throw FormatError("the indexed metadata is unexpectedly big");
        const std::vector<uint8_t> buf = file.readAll(d);
        // Index 0 is the empty metadata and takes no space in the block, so the first stored text
        // has index 1.
        state.indexedMetaData.push_back(MetaData());
        Cursor cur(buf, "indexed metadata");
        while (!cur.atEnd()) {
            const uint8_t n = cur.u8();
            state.indexedMetaData.push_back(MetaData::deserialize(cur.text(n)));
        }
    }

    {
        const std::vector<uint8_t> buf = file.readAll(file.data(root[3]));
        state.metaData = MetaData::deserialize(std::string(buf.begin(), buf.end()));
    }

    state.top.header.name = "ABC";
    // Has to be set before parsing, since the children build their full names from it.
    state.top.header.fullName = "/";
    state.top.header.metaData = state.metaData;
    Parser parser{state};
    parser.parseObject(state.top, root[2], 0);
    resolveInstances(state);
}

}  // namespace quorvane::alembic::detail
