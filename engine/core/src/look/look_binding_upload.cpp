// A binding's upload: its chunks flattened into the words the kernels read,
// packed into the engine's buffer, and the binding it replaced let go of on
// the release thread.

#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/parallel.h>

#include "look_engine_support.h"

#include "foundation/threads/background_release.h"

#include <atomic>

namespace quorvane {
namespace gpu {

namespace {

// Chunk k of a binding as the kernels read it: per strand two header words
// (the row count, or 31 with the count in the first record word; 32 when
// turns follow; the records' word offset from bit 6; the nearest guide's
// squared distance), then its records and, when any turn is not 0, its turns.
// Written straight from the chunk, so that a whole upload is one parallel
// pass into the engine's buffer.
class ChunkWords {
public:
    ChunkWords(const Binding& binding, std::size_t k, uint32_t packing)
        : chunk_(k < binding.chunks.size() ? binding.chunks[k].get() : nullptr), packing_(packing) {
        const uint64_t first = uint64_t(k) * bindingChunkSize();
        if (first < binding.strandCount) n_ = std::min<uint64_t>(binding.strandCount - first, bindingChunkSize());
    }

    std::size_t strands() const { return n_; }

    // The record words of every strand, and whether one has more rows than
    // the GPU's sixteen.
    uint64_t dataWords(bool* overGpuLimit) const {
        uint64_t words = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            const Rows r = rowsOf(j);
            if (r.count > 16) *overGpuLimit = true;
            words += recordWords(r);
        }
        return words;
    }

    // Headers at headers[0 .. 2n), records from data[0]; header offsets count
    // from base.
    void write(uint32_t base, uint32_t* headers, uint32_t* data) const {
        uint32_t at = 0;
        for (std::size_t j = 0; j < n_; ++j) {
            const Rows r = rowsOf(j);
            headers[2 * j + 1] = j < nearestCount() ? bitsOf(chunk_->nearestSq[j]) : 0u;
            uint32_t header = std::min<uint32_t>(r.count, 31) | (r.turned ? 1u << 5 : 0u) | (at << 6);
            headers[2 * j] = header + (base << 6);
            uint32_t* out = data + at;
            if (r.count >= 31) *out++ = r.count;
            if (packing_ == 1) {
                if (chunk_->wideGuides)
                    for (uint32_t i = 0; i < r.count; ++i)
                        out[i] = (uint32_t(chunk_->weights[r.begin + i]) << 16) | chunk_->guides32[r.begin + i];
                else
                    for (uint32_t i = 0; i < r.count; ++i)
                        out[i] = (uint32_t(chunk_->weights[r.begin + i]) << 16) | chunk_->guides16[r.begin + i];
                out += r.count;
            } else {
                for (uint32_t i = 0; i < r.count; ++i) {
                    out[2 * i] = chunk_->wideGuides ? chunk_->guides32[r.begin + i] : chunk_->guides16[r.begin + i];
                    out[2 * i + 1] = chunk_->weights[r.begin + i];
                }
                out += 2 * r.count;
            }
            if (r.turned) {
                for (uint32_t i = 0; i < r.count; ++i) out[i] = 0u;
                forTurns(r, [&](uint32_t row, float turn) { out[row] = bitsOf(turn); });
            }
            at += static_cast<uint32_t>(recordWords(r));
        }
    }

private:
    struct Rows {
        uint32_t begin = 0;
        uint32_t count = 0;
        bool turned = false;  // a turn is not 0 (or is NaN)
    };

    std::size_t nearestCount() const { return chunk_ ? chunk_->nearestSq.size() : 0; }

    uint64_t recordWords(const Rows& r) const {
        return (r.count >= 31 ? 1 : 0) + uint64_t(packing_) * r.count + (r.turned ? r.count : 0);
    }

    // The chunk's listed turns of these rows in order, a row listed twice
    // taking its last.
    template <typename F>
    void forTurns(const Rows& r, F&& f) const {
        const std::vector<uint32_t>& rows = chunk_->turnRows;
        const uint32_t end = r.begin + r.count;
        for (auto it = std::lower_bound(rows.begin(), rows.end(), r.begin); it != rows.end() && *it < end; ++it) {
            const std::size_t k = static_cast<std::size_t>(it - rows.begin());
            if (k < chunk_->turns.size()) f(*it - r.begin, chunk_->turns[k]);
        }
    }

    Rows rowsOf(std::size_t j) const {
        Rows r;
        if (!chunk_ || j + 1 >= chunk_->rowStart.size()) return r;
        r.begin = chunk_->rowStart[j];
        r.count = chunk_->rowStart[j + 1] - r.begin;
        if (chunk_->turnRows.empty()) return r;
        // Only a row's last listed turn counts: one listed twice may be 0 in the end.
        bool any = false;
        forTurns(r, [&](uint32_t, float) { any = true; });
        if (!any) return r;
        std::vector<float>& turns = turnScratch();
        turns.assign(r.count, 0.0f);
        forTurns(r, [&](uint32_t row, float turn) { turns[row] = turn; });
        for (float t : turns) r.turned = r.turned || !(t == 0.0f);
        return r;
    }

    static std::vector<float>& turnScratch() {
        thread_local std::vector<float> scratch;
        return scratch;
    }

    const BindingChunk* chunk_ = nullptr;
    uint32_t packing_ = 1;
    std::size_t n_ = 0;
};

}  // namespace

std::vector<FlatChunk> LookEngine::flattenBindingChunks(const Binding& binding, const std::vector<std::size_t>& chunks,
                                                        uint32_t packing) const {
    std::vector<FlatChunk> out(chunks.size());
    std::atomic<bool> overflow{false};
    const bool host = runsOnHost();
    parallelRange(
        0, chunks.size(),
        [&](std::size_t i) {
            const ChunkWords words(binding, chunks[i], packing);
            bool over = false;
            const uint64_t data = words.dataWords(&over);
            if (over && !host) {
                overflow.store(true);
                return;
            }
            FlatChunk& flat = out[i];
            flat.headers.resize(2 * words.strands());
            flat.data.resize(data);
            words.write(0, flat.headers.data(), flat.data.data());
        },
        1);
    if (overflow.load()) refuse("a strand blends more guides than the GPU takes");
    return out;
}

namespace {

void rebaseChunk(FlatChunk& chunk, uint32_t base) {
    for (std::size_t j = 0; j < chunk.headers.size(); j += 2) chunk.headers[j] += base << 6;
}

// Lets go of the binding an upload replaced, on the release thread: a
// million strands' rows take milliseconds to free. Chunks the new binding
// shares stay.
void releaseBinding(std::shared_ptr<const void> binding, std::vector<std::shared_ptr<const void>> chunks) {
    // The binding first: the chunks it holds are then dropped in one place.
    chunks.insert(chunks.begin(), std::move(binding));
    quorvane::detail::releaseInBackground(std::move(chunks));
}

// The words scratch 0 holds at most: a strand's header keeps its data's
// word index in 26 bits.
constexpr uint64_t kBindingWordLimit = 0x4000000ull;

// The identity of each chunk, which tells an upload the chunks that changed.
std::vector<uint64_t> chunkKeysOf(const Binding& binding) {
    std::vector<uint64_t> keys(binding.chunks.size());
    for (std::size_t k = 0; k < keys.size(); ++k) keys[k] = reinterpret_cast<uintptr_t>(binding.chunks[k].get());
    return keys;
}

uint32_t packingOf(const Binding& binding) { return binding.guidePositions.size() <= 65535 ? 1 : 2; }

// Whether an upload into a stage whose scratch 0 holds `state` (`there`
// when the buffer exists) must be rebuilt whole: a new buffer, another
// chunk count or packing, or on a host engine another binding that shares
// no chunk in place (where a partial update would compare every chunk
// for nothing).
bool needsWholeUpload(const StageState& state, bool there, const std::vector<uint64_t>& keys, uint32_t packing,
                      bool host, const Binding& binding) {
    if (!there || state.chunkKeys.size() != keys.size() || static_cast<uint32_t>(state.wordOffsets[0]) != packing)
        return true;
    if (!host || state.keys[0] == &binding) return false;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] == state.chunkKeys[k]) return false;
    return true;
}

std::vector<std::size_t> changedChunks(const StageState& state, const std::vector<uint64_t>& keys) {
    std::vector<std::size_t> changed;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (keys[k] != state.chunkKeys[k]) changed.push_back(k);
    return changed;
}

// Where a partial update puts the blocks of the changed chunks, given their
// new words: each in its place while it still fits there, else after the
// last block. False when that passes the words scratch 0 was reserved for:
// the binding is then rebuilt whole.
bool placeChangedChunks(const StageState& state, const std::vector<std::size_t>& changed,
                        const std::vector<uint64_t>& words, std::vector<uint32_t>& bases, uint64_t& end) {
    end = state.wordsUsed;
    bases.assign(changed.size(), 0);
    for (std::size_t i = 0; i < changed.size(); ++i) {
        const std::size_t k = changed[i];
        if (words[i] <= state.chunkCapacity[k]) {
            bases[i] = state.chunkBase[k];
            continue;
        }
        bases[i] = static_cast<uint32_t>(end);
        end += words[i];
        if (end > state.wordsReserved) return false;
    }
    return true;
}

// The record words of each listed chunk; false when a strand blends more
// guides than an engine that does not run on the host takes.
bool chunkDataWords(const Binding& binding, const std::vector<std::size_t>* chunks, uint32_t packing, bool host,
                    std::vector<uint64_t>& words) {
    words.assign(chunks ? chunks->size() : binding.chunks.size(), 0);
    std::atomic<bool> overflow{false};
    parallelRange(
        0, words.size(),
        [&](std::size_t i) {
            bool over = false;
            words[i] = ChunkWords(binding, chunks ? (*chunks)[i] : i, packing).dataWords(&over);
            if (over && !host) overflow.store(true);
        },
        64);
    return !overflow.load();
}

uint64_t wholeReserveWords(uint64_t headerWords, const std::vector<uint64_t>& sizes) {
    uint64_t D = 0;
    for (uint64_t n : sizes) D += n;
    return bindingReserveWords(headerWords, D);
}

}  // namespace

void LookEngine::refuseBindingsPastLimit(const StagePlan& plan, uint64_t runStrands) const {
    // A plan the run refuses before its stages' inputs is left to it.
    if (plan.stages.size() > kMaxPlanStages) return;
    if (!plan.mappedValues.empty() && plan.mappedValues.size() != plan.stages.size()) return;
    const bool host = runsOnHost();
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const Stage& stage = plan.stages[s];
        if (stage.kind != StageKind::Interpolate) continue;
        const InterpolateInputs* inputs = s < plan.inputs.size() ? plan.inputs[s].interpolate.get() : nullptr;
        // The upload's other refusals stay its own.
        if (!inputs || !inputs->state || !inputs->state->binding || !inputs->guideRows) continue;
        const Binding& binding = *inputs->state->binding;
        const uint64_t L = strandLimitWith(stage, runStrands);
        if (binding.strandCount != L) continue;
        // The state the plan's check hands the upload: this stage's own while
        // it keeps its kind, else the one a host engine parked for the kind
        // at this index, else a fresh one.
        const int32_t kind = static_cast<int32_t>(stage.kind);
        const StageState* state = nullptr;
        bool there = false;
        if (s < stageStates_.size() && stageStates_[s].kind == kind) {
            state = &stageStates_[s];
            there = hasBuffer(scratchId(s, 0));
        } else if (host) {
            const auto parked = parkedStates_.find({s, kind});
            if (parked != parkedStates_.end()) {
                state = &parked->second.state;
                there = static_cast<bool>(parked->second.buffers[0]);
            }
        }
        const std::vector<uint64_t> keys = chunkKeysOf(binding);
        const uint32_t packing = packingOf(binding);
        std::vector<uint64_t> words;
        if (state && !needsWholeUpload(*state, there, keys, packing, host, binding)) {
            // A partial update that fits the words reserved is no rebuild.
            const std::vector<std::size_t> changed = changedChunks(*state, keys);
            if (changed.empty()) continue;
            if (!chunkDataWords(binding, &changed, packing, host, words)) continue;
            std::vector<uint32_t> bases;
            uint64_t end = 0;
            if (placeChangedChunks(*state, changed, words, bases, end)) continue;
        }
        if (!chunkDataWords(binding, nullptr, packing, host, words)) continue;
        if (wholeReserveWords(2 * L, words) >= kBindingWordLimit)
            refuse("Interpolate's binding is too large for the GPU");
    }
}

void LookEngine::uploadBinding(std::size_t s, const InterpolateInputs* inputs, const Stage& stage) {
    if (!inputs || !inputs->state || !inputs->state->binding || !inputs->guideRows)
        refuse("Interpolate's binding and guides missing");
    const Binding& binding = *inputs->state->binding;
    const uint64_t L = strandLimitOf(stage);
    if (binding.strandCount != L) refuse("Interpolate's binding is for other strands");
    StageState& state = stageStates_[s];
    const std::size_t chunkCount = binding.chunks.size();
    const std::vector<uint64_t> keys = chunkKeysOf(binding);
    const uint32_t packing = packingOf(binding);
    const uint64_t headerWords = 2 * L;
    const int32_t id = scratchId(s, 0);
    bool whole = needsWholeUpload(state, hasBuffer(id), keys, packing, runsOnHost(), binding);
    std::vector<std::shared_ptr<const void>> owners(binding.chunks.begin(), binding.chunks.end());
    std::vector<std::shared_ptr<const void>> released;  // the chunks held until now
    if (!whole) {
        const std::vector<std::size_t> changed = changedChunks(state, keys);
        if (!changed.empty()) {
            std::vector<FlatChunk> flat = flattenBindingChunks(binding, changed, packing);
            std::vector<uint64_t> words(changed.size());
            for (std::size_t i = 0; i < changed.size(); ++i) words[i] = flat[i].data.size();
            std::vector<uint32_t> bases;
            uint64_t end = 0;
            if (placeChangedChunks(state, changed, words, bases, end)) {
                for (std::size_t i = 0; i < changed.size(); ++i) {
                    const std::size_t k = changed[i];
                    if (bases[i] != state.chunkBase[k]) {
                        state.chunkBase[k] = bases[i];
                        state.chunkCapacity[k] = static_cast<uint32_t>(flat[i].data.size());
                    }
                    rebaseChunk(flat[i], bases[i]);
                    write(id, static_cast<uint64_t>(k) * bindingChunkSize() * 8, flat[i].headers.data(),
                          flat[i].headers.size() * 4);
                    write(id, static_cast<uint64_t>(bases[i]) * 4, flat[i].data.data(), flat[i].data.size() * 4);
                    runMegabytes_ += (flat[i].headers.size() + flat[i].data.size()) * 4.0 / 1e6;
                }
                state.wordsUsed = end;
                state.chunkKeys = keys;
                released.swap(state.chunkOwners);
                state.chunkOwners = owners;
            } else {
                whole = true;
            }
        }
    }
    if (whole) {
        // Sizes first, then every chunk written in place at its base.
        std::vector<uint64_t> sizes;
        if (!chunkDataWords(binding, nullptr, packing, runsOnHost(), sizes))
            refuse("a strand blends more guides than the GPU takes");
        uint64_t D = 0;
        for (uint64_t n : sizes) D += n;
        const uint64_t R = wholeReserveWords(headerWords, sizes);
        if (R >= kBindingWordLimit) refuse("Interpolate's binding is too large for the GPU");
        std::vector<uint32_t> bases(chunkCount), capacity(chunkCount);
        uint64_t base = headerWords;
        for (std::size_t k = 0; k < chunkCount; ++k) {
            bases[k] = static_cast<uint32_t>(base);
            capacity[k] = static_cast<uint32_t>(sizes[k]);
            base += sizes[k];
        }
        // Every word up to headerWords + D is written: the headers of chunk k
        // at 512 k, its records at its base.
        auto place = [&](uint32_t* words) {
            parallelRange(
                0, chunkCount,
                [&](std::size_t k) {
                    ChunkWords(binding, k, packing).write(bases[k], words + 512 * k, words + bases[k]);
                },
                16);
        };
        if (uint32_t* mapped = mapForWrite(id, 4 * R)) {
            place(mapped);
        } else {
            std::vector<uint32_t> words(headerWords + D);
            place(words.data());
            reserve(id, 4 * R);
            write(id, 0, words.data(), words.size() * 4);
        }
        state.chunkBase = std::move(bases);
        state.chunkCapacity = std::move(capacity);
        state.wordsUsed = headerWords + D;
        state.wordsReserved = R;
        state.chunkKeys = keys;
        released.swap(state.chunkOwners);
        state.chunkOwners = std::move(owners);
        runMegabytes_ += (headerWords + D) * 4.0 / 1e6;
    }
    state.wordOffsets[0] = static_cast<int32_t>(packing);
    state.keys[0] = &binding;
    std::shared_ptr<const void> replaced = std::move(state.owners[0]);
    state.owners[0] = ownerOf(inputs->state->binding);
    releaseBinding(std::move(replaced), std::move(released));
}

uint64_t bindingReserveWords(uint64_t headerWords, uint64_t dataWords) {
    return headerWords + dataWords + dataWords / 16 + 1024;
}

}  // namespace gpu
}  // namespace quorvane
