#pragma once
// The content hashes the file format stores: MurmurHash3 (x64, 128 bits)
// keys each sample, SpookyHash V2 folds headers and children into the
// object and property hashes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvane::alembic::detail {

struct Digest {
    uint64_t words[2] = {0, 0};
    bool operator==(const Digest& o) const { return words[0] == o.words[0] && words[1] == o.words[1]; }
    bool operator<(const Digest& o) const {
        return words[0] != o.words[0] ? words[0] < o.words[0] : words[1] < o.words[1];
    }
};

Digest murmur3(const void* data, size_t length);

// Streaming SpookyHash with the library's seeds; Update then Final equals one
// hash of the concatenated bytes, so the bytes are gathered and hashed once.
class Spooky {
public:
    void update(const void* data, size_t length);
    void final(uint64_t* hash1, uint64_t* hash2) const;
    static void hash128(const void* data, size_t length, uint64_t* hash1, uint64_t* hash2);
    static void shortEnd(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t& h3);

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace quorvane::alembic::detail
