/*
 * Stores the difference between two texts as hunks, so that either text can be rebuilt from the
 * other. Both texts are cut into chunks by their content, walked in step, and matched up again at
 * the nearest equal chunks after a difference. The bytes skipped on each side become one hunk.
 * Hunks are in ascending order and do not overlap on either side, which the replay in both
 * directions relies on.
 */
#include "text_patch.h"

#include <quorvane/foundation/id_hash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace quorvane {

namespace {

// No cut is taken before this size, though the last chunk of a text may be shorter.
constexpr std::size_t kMinChunk = 32;
// Forces a cut in text where the hash finds none, such as a long run of one byte.
constexpr std::size_t kMaxChunk = 1024;
// Seven bits of the rolling hash: a cut every 128 bytes or so past the minimum.
constexpr uint64_t kCutMask = 0xfe00000000000000ull;

// Every step can be inverted, so distinct inputs give distinct results.
constexpr uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

const std::array<uint64_t, 256>& gearTable() {
    static constexpr std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = mix(i);
        return t;
    }();
    return table;
}

// Only a place in a text, not its bytes, so it has meaning only together with the text it was cut
// from.
struct Chunk {
    std::size_t at = 0;
    std::size_t size = 0;
    uint64_t hash = 0;
};

// Cuts depend on the last 64 bytes only, so two texts that differ in one
// place cut alike again soon after it.
std::vector<Chunk> chunksOf(const std::string& text) {
    const std::array<uint64_t, 256>& gear = gearTable();
    std::vector<Chunk> out;
    out.reserve(text.size() / 96 + 1);
    // The rolling hash runs on across cuts, so it does not depend on where a chunk began; the
    // content hash restarts with each chunk.
    uint64_t rolling = 0, content = 0xcbf29ce484222325ull;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Each shift moves older bytes upward until they drop out after 64 steps. The mask tests
        // the top bits because the low ones reflect only the latest few bytes.
        rolling = (rolling << 1) + gear[byte];
        content = (content ^ byte) * 0x100000001b3ull;
        const std::size_t size = i + 1 - start;
        if ((size >= kMinChunk && (rolling & kCutMask) == 0) || size >= kMaxChunk) {
            out.push_back({start, size, mix(content ^ size)});
            start = i + 1;
            content = 0xcbf29ce484222325ull;
        }
    }
    if (start < text.size()) out.push_back({start, text.size() - start, mix(content ^ (text.size() - start))});
    return out;
}

// The hash and size rule out most pairs cheaply; the byte comparison decides, so a hash collision
// cannot pair different chunks.
bool sameChunk(const std::string& a, const Chunk& x, const std::string& b, const Chunk& y) {
    return x.hash == y.hash && x.size == y.size && std::memcmp(a.data() + x.at, b.data() + y.at, x.size) == 0;
}

using ChunkIndex = std::unordered_map<uint64_t, std::vector<std::size_t>, IdHash>;

ChunkIndex indexOf(const std::vector<Chunk>& chunks) {
    ChunkIndex index;
    index.reserve(chunks.size());
    // Going upward keeps each list sorted, which the binary search in nextSame needs.
    for (std::size_t i = 0; i < chunks.size(); ++i) index[chunks[i].hash].push_back(i);
    return index;
}

// The first chunk at or past `from` that equals `chunk`, or npos.
std::size_t nextSame(const ChunkIndex& index, const std::vector<Chunk>& chunks, const std::string& text,
                     std::size_t from, const std::string& other, const Chunk& chunk) {
    const auto found = index.find(chunk.hash);
    if (found == index.end()) return std::string::npos;
    const std::vector<std::size_t>& at = found->second;
    for (auto it = std::lower_bound(at.begin(), at.end(), from); it != at.end(); ++it)
        if (sameChunk(text, chunks[*it], other, chunk)) return *it;
    return std::string::npos;
}

void addHunk(TextPatch& patch, const std::string& before, std::size_t b0, std::size_t b1, const std::string& after,
             std::size_t a0, std::size_t a1) {
    if (b0 == b1 && a0 == a1) return;
    TextPatch::Hunk hunk;
    hunk.beforeAt = b0;
    hunk.afterAt = a0;
    hunk.before.assign(before, b0, b1 - b0);
    hunk.after.assign(after, a0, a1 - a0);
    patch.hunks.push_back(std::move(hunk));
}

// Writes `from` with each hunk's `from` run replaced by its `to` run.
std::string applyHunks(const std::string& from, const TextPatch& patch, bool forward) {
    // A cheap first test; the loop also compares the old bytes of each hunk.
    if (from.size() != (forward ? patch.beforeSize : patch.afterSize))
        throw std::invalid_argument("text patch: the text is not the one the patch was made from");
    std::string out;
    out.reserve(forward ? patch.afterSize : patch.beforeSize);
    std::size_t at = 0;
    for (const TextPatch::Hunk& hunk : patch.hunks) {
        const std::size_t start = forward ? hunk.beforeAt : hunk.afterAt;
        const std::string& old = forward ? hunk.before : hunk.after;
        // A start before the end of the last hunk would make the length below wrap around.
        if (start < at || from.compare(start, old.size(), old) != 0)
            throw std::invalid_argument("text patch: the text is not the one the patch was made from");
        out.append(from, at, start - at);
        out += forward ? hunk.after : hunk.before;
        at = start + old.size();
    }
    out.append(from, at, std::string::npos);
    return out;
}

}  // namespace

// Counts reserved capacity rather than text length, as that is what the patch holds in memory.
uint64_t TextPatch::bytes() const {
    uint64_t total = sizeof(TextPatch) + hunks.capacity() * sizeof(Hunk);
    for (const Hunk& hunk : hunks) total += hunk.before.capacity() + hunk.after.capacity();
    return total;
}

TextPatch diffTexts(const std::string& before, const std::string& after) {
    TextPatch patch;
    patch.beforeSize = before.size();
    patch.afterSize = after.size();
    // No hunks, but the sizes are already set, so replaying the patch still checks its input.
    if (before == after) return patch;
    const std::vector<Chunk> a = chunksOf(before), b = chunksOf(after);
    const ChunkIndex inA = indexOf(a), inB = indexOf(b);
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (sameChunk(before, a[i], after, b[j])) {
            ++i, ++j;
            continue;
        }
        // The nearest pair of equal chunks ahead, by chunks skipped on both
        // sides; none left: the rest is one run.
        std::size_t bestI = a.size(), bestJ = b.size(), best = (a.size() - i) + (b.size() - j);
        // A pair at distance d costs at least d, so the search ends once d reaches the best cost.
        // If b[j] equals a[i + 2], that is found at d = 0 with cost 2, and only d = 1 is left to
        // try.
        for (std::size_t d = 0; d < best; ++d) {
            if (i + d < a.size()) {
                const std::size_t k = nextSame(inB, b, after, j, before, a[i + d]);
                if (k != std::string::npos && d + (k - j) < best) best = d + (k - j), bestI = i + d, bestJ = k;
            }
            if (j + d < b.size()) {
                const std::size_t k = nextSame(inA, a, before, i, after, b[j + d]);
                if (k != std::string::npos && d + (k - i) < best) best = d + (k - i), bestI = k, bestJ = j + d;
            }
        }
        const std::size_t b0 = a[i].at, a0 = b[j].at;
        // With no pair found, the run reaches the end of both texts.
        const std::size_t b1 = bestI < a.size() ? a[bestI].at : before.size();
        const std::size_t a1 = bestJ < b.size() ? b[bestJ].at : after.size();
        addHunk(patch, before, b0, b1, after, a0, a1);
        // The current pair is unequal, so at least one index moves forward and the loop ends.
        i = bestI, j = bestJ;
    }
    // One side may have chunks left over, which become the last hunk. If both ran out, both runs
    // are empty and addHunk drops them.
    const std::size_t b0 = i < a.size() ? a[i].at : before.size();
    const std::size_t a0 = j < b.size() ? b[j].at : after.size();
    addHunk(patch, before, b0, before.size(), after, a0, after.size());
    return patch;
}

std::string patchForward(const std::string& before, const TextPatch& patch) {
    return applyHunks(before, patch, true);
}

// Uses the same hunks with the roles swapped: after texts are checked and replaced by before
// texts.
std::string patchBackward(const std::string& after, const TextPatch& patch) {
    return applyHunks(after, patch, false);
}

}  // namespace quorvane
