/*
 * Lets tests check what an engine was told to do, and run simple kernels whose results can be
 * worked out by hand. The engine stores bytes by buffer id and logs applied writes and dispatches,
 * but a dispatch runs no kernel and so changes no buffer. The kernels are ordinary table entries:
 * KernelInstall swaps them in, and they work directly on the arguments they are given. The strand
 * builder supplies small sets with predictable ids and coordinates.
 */
#pragma once

// Test helpers: an engine that does not run on the host (it keeps buffers
// in host vectors and records every call) and small kernels installed
// through the kernel table's hook.

#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_kernel.h>
#include <quorvane/foundation/strand_set.h>

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvane::gpu::test {

class RecordingEngine : public LookEngine {
public:
    struct Write {
        int32_t id;
        uint64_t offset;
        uint64_t bytes;
    };
    struct Dispatch {
        int32_t kernel;
        uint32_t block;
        uint32_t x;
        uint32_t y;
    };

    int32_t backend() const override { return 1; }
    void resetRun() override {}
    std::unique_ptr<LookEngine> makeSibling() override { return std::make_unique<RecordingEngine>(); }
    // Takes a copy of the sibling's bytes, so later changes on either side stay apart. A sibling
    // of another engine type, or one without that buffer, throws.
    void borrowBuffer(int32_t id, LookEngine& sibling, int32_t siblingId) override {
        auto& other = dynamic_cast<RecordingEngine&>(sibling);
        buffers[id] = other.buffers.at(siblingId);
    }
    void upload(int32_t id, const void* data, uint64_t bytes, bool) override {
        // Sizes are rounded up to whole words with at least one word: 5 bytes make an 8-byte
        // buffer with a zeroed tail, and 0 bytes make 4. Any buffer already under the id is
        // replaced.
        std::vector<uint8_t> b(std::max<uint64_t>(4, (bytes + 3) / 4 * 4), 0);
        if (bytes) std::memcpy(b.data(), data, bytes);
        buffers[id] = std::move(b);
        ++uploadsOf[id];
    }
    void write(int32_t id, uint64_t offset, const void* data, uint64_t bytes) override {
        auto it = buffers.find(id);
        // A write to an unknown id, or of no bytes, is dropped and not logged, so writes lists
        // just the ones that took effect.
        if (it == buffers.end() || bytes == 0) return;
        if (offset + bytes > it->second.size()) throw std::runtime_error("write past the end");
        std::memcpy(it->second.data() + offset, data, bytes);
        writes.push_back({id, offset, bytes});
    }
    // A buffer that is already large enough keeps its contents. A smaller one is replaced by
    // zeros, not grown, so its old bytes are lost.
    void reserve(int32_t id, uint64_t bytes) override {
        auto it = buffers.find(id);
        if (it != buffers.end() && it->second.size() >= bytes) return;
        buffers[id] = std::vector<uint8_t>(std::max<uint64_t>(4, (bytes + 3) / 4 * 4), 0);
    }
    bool hasBuffer(int32_t id) const override { return buffers.count(id) != 0; }
    void dropBuffer(int32_t id) override { buffers.erase(id); }
    // The caller's outputs are left alone: buffer 9 is reserved for the points, and copyOutputs
    // does nothing.
    bool bindOutputs(const LookOutputs&, bool, uint64_t pointBytes, uint64_t) override {
        reserve(9, pointBytes);
        return false;
    }
    void copyOutputs(bool, uint64_t) override {}
    void copy(int32_t from, int32_t to, uint64_t bytes, uint64_t so, uint64_t d) override {
        if (bytes == 0) return;
        // memmove lets source and target overlap within one buffer, and at() throws when either id
        // is absent.
        std::memmove(buffers.at(to).data() + d, buffers.at(from).data() + so, bytes);
    }
    // Keeps the number of blocks and discards their contents.
    void setConstants(const void*, std::size_t count, std::size_t) override { blockCount = count; }
    void dispatch(int32_t kernel, uint32_t block, const KernelBindings&, uint32_t x, uint32_t y) override {
        dispatches.push_back({kernel, block, x, y});
    }
    void beginTiming() override {}
    void timestamp(uint64_t) override {}
    void endTiming(uint64_t) override {}
    bool readTimings(bool, std::vector<uint64_t>&, double&) override { return false; }
    std::vector<uint8_t> readBack(int32_t id, uint64_t bytes) override {
        // The result has the length asked for: a missing buffer reads as zeros and a shorter one
        // is padded with them.
        std::vector<uint8_t> out(bytes, 0);
        auto it = buffers.find(id);
        if (it != buffers.end())
            std::memcpy(out.data(), it->second.data(), std::min<uint64_t>(bytes, it->second.size()));
        return out;
    }

    std::map<int32_t, std::vector<uint8_t>> buffers;
    std::map<int32_t, int> uploadsOf;
    std::vector<Write> writes;
    std::vector<Dispatch> dispatches;
    std::size_t blockCount = 0;
};

// n strands of k points each along x, strand i at y = i.
inline std::shared_ptr<StrandSet> lineStrands(std::size_t n, std::size_t k, bool widths = false) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<Vec3f> points;
        std::vector<float> w;
        for (std::size_t j = 0; j < k; ++j) {
            points.push_back(Vec3f(static_cast<float>(j), static_cast<float>(i), 0.0f));
            w.push_back(0.1f + 0.01f * static_cast<float>(j));
        }
        // Ids start at 100, so strand 0 has id 100 and a test can tell an id from an index.
        set->addStrand(100 + i, points, w);
    }
    // Every strand is added with widths, and the set's widths are cleared afterwards when they are
    // not wanted.
    if (!widths) set->mutableWidths().clear();
    return set;
}

// Per strand: out = in + gValue[0] * (the strand's first stage-row value, 1, 0).
inline void offsetKernel(const KernelArgs& a, const GroupRange& r) {
    forEachGroup(a, r, [](const KernelArgs& args, uint32_t x, uint32_t y, uint32_t) {
        const Look& look = *args.look;
        for (uint32_t lane = 0; lane < 64; ++lane) {
            ThreadId id;
            id.group = {x, y, 0};
            id.local = {lane, 0, 0};
            const uint64_t s = threadIndex(look, id, 64);
            // Ends the group at the first lane past the last strand: with 70 strands the second
            // group works on 6 lanes. This relies on the index rising with the lane.
            if (s >= look.gStrandCount) return;
            uint32_t begin, end;
            // Offsets come in two layouts. With the low byte set, each strand has its own begin
            // and end, so strand 3 reads words 6 and 7; otherwise neighbours share a boundary and
            // it reads words 3 and 4.
            if (look.gTable2[3] & 0xff) {
                begin = args.gOffsets.words[2 * s];
                end = args.gOffsets.words[2 * s + 1];
            } else {
                begin = args.gOffsets.words[s];
                end = args.gOffsets.words[s + 1];
            }
            // Stays 0 when no strand data is bound or the row lies past its end. A row is 16
            // bytes, so row 2 needs at least 48.
            float rowValue = 0.0f;
            if (args.gStrandData.words) {
                const uint64_t record = look.gDataBlock + s;
                if ((record + 1) * 16 <= args.gStrandData.bytes)
                    std::memcpy(&rowValue, args.gStrandData.words + 4 * record, 4);
            }
            const float* in = reinterpret_cast<const float*>(args.gIn.words);
            float* out = reinterpret_cast<float*>(args.gOut.words);
            for (uint32_t p = begin; p < end; ++p) {
                out[3 * p] = in[3 * p] + look.gValue[0] * rowValue;
                out[3 * p + 1] = in[3 * p + 1] + look.gValue[0];
                out[3 * p + 2] = in[3 * p + 2];
            }
        }
    });
}

// Per strand: every point's width becomes gValue[0].
inline void widthKernel(const KernelArgs& a, const GroupRange& r) {
    forEachGroup(a, r, [](const KernelArgs& args, uint32_t x, uint32_t y, uint32_t) {
        const Look& look = *args.look;
        for (uint32_t lane = 0; lane < 64; ++lane) {
            ThreadId id;
            id.group = {x, y, 0};
            id.local = {lane, 0, 0};
            const uint64_t s = threadIndex(look, id, 64);
            if (s >= look.gStrandCount) return;
            const bool pairs = (look.gTable2[3] & 0xff) != 0;
            const uint32_t begin = pairs ? args.gOffsets.words[2 * s] : args.gOffsets.words[s];
            const uint32_t end = pairs ? args.gOffsets.words[2 * s + 1] : args.gOffsets.words[s + 1];
            // Widths take one float per point, so p indexes them directly, unlike the three floats
            // of a position.
            float* out = reinterpret_cast<float*>(args.gOut.words);
            for (uint32_t p = begin; p < end; ++p) out[p] = look.gValue[0];
        }
    });
}

inline void throwingKernel(const KernelArgs&, const GroupRange&) { throw std::runtime_error("the kernel failed"); }

// Installs kernels for a test's life and puts back the entries they replaced.
struct KernelInstall {
    std::vector<std::pair<int, KernelRange>> previous;
    // Each entry is read before it is replaced, so previous holds what stood there at that moment,
    // in the order of installation.
    KernelInstall(std::initializer_list<std::pair<int, KernelRange>> kernels) {
        for (const auto& k : kernels) {
            previous.emplace_back(k.first, detail::cpuKernel(k.first));
            detail::setCpuKernel(k.first, k.second);
        }
    }
    ~KernelInstall() {
        // Undone in reverse so that an id listed twice ends correctly: if A and then B replaced K,
        // previous holds K and A, and restoring A and then K leaves K in place.
        for (auto it = previous.rbegin(); it != previous.rend(); ++it) detail::setCpuKernel(it->first, it->second);
    }
};

}  // namespace quorvane::gpu::test
