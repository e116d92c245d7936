/*
 * Works out which strands differ between two results of a node, so that nodes further down can
 * redo only those. A node remembers the serial of each result it took in; matching it against the
 * source's current and previous serials yields an empty record, the stored record, or null. Null
 * means the difference is unknown, while an empty record means nothing changed, and the two must
 * not be mixed up. compareStrands makes a record by comparing two sets byte by byte, and
 * verifyIncremental holds an incremental result and its record against a full evaluation and the
 * previous result.
 */
#include <quorvane/graph/graph.h>
#include <quorvane/foundation/built_once.h>

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <cmath>
#include <cstring>

namespace quorvane {

namespace {

// Compares raw bytes, so two NaNs with the same bits are equal while 0.0 and -0.0 differ. T must
// be a type whose bytes are its whole value.
template <typename T>
bool sameArray(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.data() == b.data() && a.size() == b.size()) return true;
    // The empty test keeps memcmp from being handed the null data pointer an empty vector may
    // have.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Layers are compared position by position, so their order matters.
bool sameAttachments(const StrandSet& a, const StrandSet& b) {
    if (a.cardLayers().size() != b.cardLayers().size() || a.featherLayers().size() != b.featherLayers().size())
        return false;
    for (std::size_t i = 0; i < a.cardLayers().size(); ++i) {
        if (a.cardLayers()[i] != b.cardLayers()[i]) return false;
    }
    for (std::size_t i = 0; i < a.featherLayers().size(); ++i) {
        if (a.featherLayers()[i] != b.featherLayers()[i]) return false;
    }
    return true;
}

// Channel names and defaults equal; a NaN default counts as different.
bool sameChannelLayout(const StrandSet& a, const StrandSet& b) {
    const std::vector<std::string> strandNames = a.strandChannelNames();
    const std::vector<std::string> pointNames = a.pointChannelNames();
    // Must come before the loops: they look up each of a's names in b and dereference the answer.
    if (strandNames != b.strandChannelNames() || pointNames != b.pointChannelNames()) return false;
    for (const std::string& name : strandNames) {
        if (!(*a.strandChannelDefault(name) == *b.strandChannelDefault(name))) return false;
    }
    for (const std::string& name : pointNames) {
        if (!(*a.pointChannelDefault(name) == *b.pointChannelDefault(name))) return false;
    }
    return true;
}

// False for empty widths and for any length other than the point count; only then can widths be
// indexed by the strand offsets.
bool widthsPerPoint(const StrandSet& s) { return !s.widths().empty() && s.widths().size() == s.pointCount(); }

// One buffer as it stands in both sets. The pointers are borrowed, so both sets must outlive the
// comparison.
struct ComparedArray {
    const unsigned char* a;
    const unsigned char* b;
    std::size_t elementBytes;
    // True: a strand covers the elements offsets[s] to offsets[s + 1]. False: it has the single
    // element s.
    bool perPoint;
};

}  // namespace

// Every caller shares this one immutable record, so answering "nothing changed" allocates only the
// first time.
std::shared_ptr<const StrandChanges> Graph::unchangedRecord() {
    static BuiltOnce<const std::shared_ptr<const StrandChanges>> record;
    return record.get([] { return std::make_shared<const StrandChanges>(); });
}

std::shared_ptr<const StrandChanges> Graph::changesForInput(uint32_t id, std::size_t slot, uint32_t source) const {
    const GraphNode& g = node(id);
    if (slot >= g.inputSerials.size()) return nullptr;
    return changesBetween(g, slot, node(source));
}

// Example: the source's resultSerial is 12 and its previousSerial 9. A reader that saw 12 gets the
// empty record, one that saw 9 gets the change from 9 to 12, and one that saw 7 gets null, since
// no record reaches back that far.
std::shared_ptr<const StrandChanges> Graph::changesBetween(const GraphNode& g, std::size_t slot, const GraphNode& src) {
    if (slot >= g.inputSerials.size()) return nullptr;
    const uint64_t seen = g.inputSerials[slot];
    // Zero gets no record even if previousSerial is zero too.
    if (seen == 0 || !src.cacheValid) return nullptr;
    if (seen == src.resultSerial) return unchangedRecord();
    if (seen == src.previousSerial) {
        // A slot with no entry in inputOutputs is taken to read output 0.
        const std::size_t outIndex = static_cast<std::size_t>(slot < g.inputOutputs.size() ? g.inputOutputs[slot] : 0);
        return outIndex < src.outputChanges.size() ? src.outputChanges[outIndex] : nullptr;
    }
    return nullptr;
}

// True when next still uses previous's position buffer and has the same strands, ids, roots,
// instances, attachments and channel layout. Values of channels and widths may differ.
bool Graph::keepsPoints(const std::shared_ptr<const StrandSet>& previous,
                        const std::shared_ptr<const StrandSet>& next) {
    if (!previous || !next) return false;
    if (previous == next) return true;
    const StrandSet& a = *previous;
    const StrandSet& b = *next;
    if (a.pointCount() != b.pointCount() || a.strandCount() != b.strandCount()) return false;
    // Compares addresses on purpose: equal positions in a buffer of their own give false.
    if (a.positions().data() != b.positions().data()) return false;
    if (a.instances() != b.instances() || !sameAttachments(a, b)) return false;
    if (!sameChannelLayout(a, b)) return false;
    if (widthsPerPoint(a) != widthsPerPoint(b)) return false;
    return sameArray(a.offsets(), b.offsets()) && sameArray(a.ids(), b.ids()) && a.roots().size() == b.roots().size() &&
           (a.roots().empty() || a.roots().data() == b.roots().data() ||
            std::memcmp(a.roots().data(), b.roots().data(), a.roots().size() * sizeof(StrandRoot)) == 0);
}

// Returns null when the difference can't be told strand by strand, such as another strand count,
// layout, id or root. Otherwise the record lists the changed strands in ascending order, without
// duplicates.
std::shared_ptr<const StrandChanges> Graph::compareStrands(const std::shared_ptr<const StrandSet>& previous,
                                                           const std::shared_ptr<const StrandSet>& next) {
    if (!previous || !next) return nullptr;
    if (previous == next) return unchangedRecord();
    const StrandSet& a = *previous;
    const StrandSet& b = *next;
    if (a.strandCount() != b.strandCount() || a.pointCount() != b.pointCount() || !sameAttachments(a, b))
        return nullptr;
    if (!sameChannelLayout(a, b)) return nullptr;
    if (!sameArray(a.offsets(), b.offsets()) || !sameArray(a.ids(), b.ids())) return nullptr;
    if (a.roots().size() != b.roots().size() ||
        (!a.roots().empty() && a.roots().data() != b.roots().data() &&
         std::memcmp(a.roots().data(), b.roots().data(), a.roots().size() * sizeof(StrandRoot)) != 0))
        return nullptr;
    if (a.widths().size() != b.widths().size()) return nullptr;

    std::vector<ComparedArray> arrays;
    const auto add = [&arrays](const void* x, const void* y, std::size_t bytes, bool perPoint) {
        // A buffer both sets share can't differ, so it is left out. If all are shared, no strand
        // is listed.
        if (x != y && x && y)
            arrays.push_back(
                {static_cast<const unsigned char*>(x), static_cast<const unsigned char*>(y), bytes, perPoint});
    };
    add(a.positions().data(), b.positions().data(), sizeof(Vec3f), true);
    // Testing a alone is enough, because both sets have equal point counts and widths of equal
    // length by now.
    if (widthsPerPoint(a)) add(a.widths().data(), b.widths().data(), sizeof(float), true);
    for (const std::string& name : a.strandChannelNames()) {
        const std::vector<float>* x = a.strandChannel(name);
        const std::vector<float>* y = b.strandChannel(name);
        // A channel with one value per strand can be pinned to strands. One of any other length
        // must match entirely, or the comparison gives up.
        if (x->size() == a.strandCount() && y->size() == b.strandCount())
            add(x->data(), y->data(), sizeof(float), false);
        else if (x->size() != y->size() || !sameArray(*x, *y))
            return nullptr;
    }
    for (const std::string& name : a.pointChannelNames()) {
        const std::vector<float>* x = a.pointChannel(name);
        const std::vector<float>* y = b.pointChannel(name);
        if (x->size() == a.pointCount() && y->size() == b.pointCount())
            add(x->data(), y->data(), sizeof(float), true);
        else if (x->size() != y->size() || !sameArray(*x, *y))
            return nullptr;
    }

    const std::size_t strands = a.strandCount();
    const std::vector<uint64_t>& offsets = a.offsets();
    const std::size_t blockSize = 4096;
    // Rounds up: 5000 strands make 2 blocks, the second holding 4096 to 4999; 0 strands make none.
    const std::size_t blocks = (strands + blockSize - 1) / blockSize;
    // One list per block, so parallel blocks never append to the same vector.
    std::vector<std::vector<uint32_t>> changed(blocks);
    const auto body = [&](std::size_t block) {
        const std::size_t end = std::min(strands, (block + 1) * blockSize);
        for (std::size_t s = block * blockSize; s < end; ++s) {
            for (const ComparedArray& array : arrays) {
                // With offsets 0, 3, 6, strand 1 has first 3 and count 3; for a float array that
                // is 12 bytes starting at byte 12. A strand without points has count 0 and skips
                // the compare.
                const std::size_t first = array.perPoint ? static_cast<std::size_t>(offsets[s]) : s;
                const std::size_t count = array.perPoint ? static_cast<std::size_t>(offsets[s + 1] - offsets[s]) : 1;
                const std::size_t at = first * array.elementBytes;
                if (count && std::memcmp(array.a + at, array.b + at, count * array.elementBytes) != 0) {
                    changed[block].push_back(static_cast<uint32_t>(s));
                    // One differing array is enough; going on could list the strand twice.
                    break;
                }
            }
        }
    };
    parallelRange(0, blocks, body, 1);
    auto record = std::make_shared<StrandChanges>();
    // Joining in block order keeps the list ascending however the blocks were scheduled.
    for (const auto& list : changed) record->strands.insert(record->strands.end(), list.begin(), list.end());
    // Instances belong to no single strand, so they get a flag of their own.
    record->instancesChanged = a.instances() != b.instances();
    return record;
}

// Values that hold no strands are handed back as they are. For strands, positions and widths are
// copied in steps of their own after the set itself.
NodeValue Graph::copyValueDeep(const NodeValue& value) {
    const std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
    if (!strands) return value;
    auto copy = std::make_shared<StrandSet>(*strands);
    copy->copyPositionsFrom(*strands);
    copy->copyWidthsFrom(*strands);
    return std::shared_ptr<const StrandSet>(std::move(copy));
}

namespace {

// Uses a's offsets for both sets, so the caller must first have checked that offsets and channel
// names match.
bool sameStrand(const StrandSet& a, const StrandSet& b, std::size_t s) {
    if (s < a.roots().size() && s < b.roots().size() && a.roots()[s] != b.roots()[s]) return false;
    const std::size_t first = a.strandBegin(s);
    const std::size_t count = a.strandPointCount(s);
    if (count && std::memcmp(a.positions().data() + first, b.positions().data() + first, count * sizeof(Vec3f)) != 0)
        return false;
    if (widthsPerPoint(a) && widthsPerPoint(b) && count &&
        std::memcmp(a.widths().data() + first, b.widths().data() + first, count * sizeof(float)) != 0)
        return false;
    for (const std::string& name : a.strandChannelNames()) {
        const std::vector<float>* x = a.strandChannel(name);
        const std::vector<float>* y = b.strandChannel(name);
        // A channel too short to reach this strand counts as having no value there; having one on
        // only one side is a difference.
        const bool hx = x && s < x->size();
        const bool hy = y && s < y->size();
        if (hx != hy) return false;
        // Bits are compared so that an unchanged NaN is not reported as a change.
        if (hx && floatBits((*x)[s]) != floatBits((*y)[s])) return false;
    }
    for (const std::string& name : a.pointChannelNames()) {
        const std::vector<float>* x = a.pointChannel(name);
        const std::vector<float>* y = b.pointChannel(name);
        const bool hx = x && first + count <= x->size();
        const bool hy = y && first + count <= y->size();
        if (hx != hy) return false;
        if (hx && count && std::memcmp(x->data() + first, y->data() + first, count * sizeof(float)) != 0) return false;
    }
    return true;
}

}  // namespace

// Returns an empty string when all holds, otherwise the end of a sentence for the caller's error
// message.
std::string Graph::verifyIncremental(const NodeValue& incremental, const NodeValue& full, const NodeValue& previous,
                                     const StrandChanges* changes) {
    const std::shared_ptr<const StrandSet> inc = strandsFromValue(&incremental);
    const std::shared_ptr<const StrandSet> ful = strandsFromValue(&full);
    if (inc && ful) {
        if (inc->contentHash() != ful->contentHash()) return "its strands differ from a full evaluation's";
        const std::shared_ptr<const StrandSet> prev = strandsFromValue(&previous);
        // With everything marked changed, or no earlier strands, there is no claim about single
        // strands to check.
        if ((changes && changes->all) || !prev) return std::string();
        if (inc->strandCount() != prev->strandCount() || inc->pointCount() != prev->pointCount() ||
            !sameArray(inc->ids(), prev->ids()) || !sameArray(inc->offsets(), prev->offsets()) ||
            inc->strandChannelNames() != prev->strandChannelNames() ||
            inc->pointChannelNames() != prev->pointChannelNames())
            return "it says only some strands changed, but the set's layout did";
        std::vector<char> marked(inc->strandCount(), 0);
        // Without a record nothing is marked, so every strand must equal its previous self.
        if (changes) {
            for (uint32_t s : changes->strands) {
                // Has to precede the write, which would otherwise run past marked.
                if (s >= inc->strandCount()) return "it lists a strand past the set's end";
                marked[s] = 1;
            }
        }
        for (std::size_t s = 0; s < inc->strandCount(); ++s) {
            // Only unlisted changes are errors; listing a strand that stayed the same is allowed.
            if (!marked[s] && !sameStrand(*inc, *prev, s))
                return "strand " + std::to_string(s) + " changed but is not listed as changed";
        }
        return std::string();
    }
    const std::shared_ptr<const GuideSet> ig = guidesFromValue(&incremental);
    const std::shared_ptr<const GuideSet> fg = guidesFromValue(&full);
    if (ig && fg)
        return guideSetHash(*ig) == guideSetHash(*fg) ? std::string() : "its guides differ from a full evaluation's";
    // Reached when the two values are not both strands or both guides, so any one pointer set here
    // means the kinds differ.
    if (inc || ful || ig || fg) return "it made another kind of value than a full evaluation";
    return std::string();
}

// Answers for output 0. With withPreview false, and a "_preview" channel present, strand numbers
// are translated through previewIndexMap.
std::shared_ptr<const StrandChanges> Graph::strandChangesSince(uint32_t id, uint64_t seen, bool withPreview) const {
    const GraphNode& g = node(id);
    if (seen == 0 || !g.cacheValid) return nullptr;
    if (seen == g.resultSerial) return unchangedRecord();
    std::shared_ptr<const StrandChanges> record =
        seen == g.previousSerial && !g.outputChanges.empty() ? g.outputChanges[0] : nullptr;
    const std::shared_ptr<const StrandSet> strands =
        g.cachedOutputs.empty() ? nullptr : strandsFromValue(&g.cachedOutputs[0]);
    if (withPreview || !record || !strands || !strands->strandChannel("_preview")) return record;
    // The map can serve only if the stripped serials belong to both results in question and the
    // preview hash is the same for both.
    if (g.stripSerial != g.resultSerial || g.previousStripSerial != seen || g.previewHash != g.previousPreviewHash)
        return nullptr;
    // A record that marks everything has no numbers to translate.
    if (record->all || g.previewHash == 0) return record;
    if (!g.previewIndexMap) return nullptr;
    auto mapped = std::make_shared<StrandChanges>();
    const std::vector<int32_t>& map = *g.previewIndexMap;
    for (uint32_t s : record->strands) {
        // Strands mapped to -1 are dropped. With map {0, -1, 1}, changed strands {1, 2} become
        // {1}.
        if (s < map.size() && map[s] != -1) mapped->strands.push_back(static_cast<uint32_t>(map[s]));
    }
    mapped->instancesChanged = record->instancesChanged;
    return mapped;
}

}  // namespace quorvane
