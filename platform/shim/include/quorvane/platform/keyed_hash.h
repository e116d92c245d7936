#pragma once

// Keyed hashes of texts and ids for tables whose keys come from files:
// names of nodes, params, presets, strand ids and the like. The library's string hash is a
// fixed, public function, so a file's author can choose keys that all fall
// in one bucket and make every insertion and lookup walk all the others;
// under a key drawn at random once per process, keys that share buckets
// cannot be found faster than by trying them one by one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__linux__)
#include <sys/random.h>
#else
#include <random>
#endif

namespace quorvane::platform {

namespace detail {

// The key of a keyed hash: 128 bits.
struct HashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

inline std::uint64_t rotateLeft(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// SipHash-1-3 of the bytes under the key: without the key, keys that share
// slots cannot be found faster than by trying them one by one.
inline std::uint64_t keyedHash(const HashKey& key, std::string_view text) {
    std::uint64_t v0 = 0x736f6d6570736575ull ^ key.k0, v1 = 0x646f72616e646f6dull ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ull ^ key.k0, v3 = 0x7465646279746573ull ^ key.k1;
    const auto round = [&]() {
        v0 += v1;
        v1 = rotateLeft(v1, 13);
        v1 ^= v0;
        v0 = rotateLeft(v0, 32);
        v2 += v3;
        v3 = rotateLeft(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotateLeft(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotateLeft(v1, 17);
        v1 ^= v2;
        v2 = rotateLeft(v2, 32);
    };
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        for (int b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
        v3 ^= word;
        round();
        v0 ^= word;
    }
    std::uint64_t last = static_cast<std::uint64_t>(size) << 56;
    for (std::size_t b = 0; at + b < size; ++b) last |= static_cast<std::uint64_t>(bytes[at + b]) << (8 * b);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

// The keyed hash of an id: its eight bytes as they lie in memory.
inline std::uint64_t keyedIdHash(const HashKey& key, std::uint64_t id) {
    char bytes[sizeof id];
    std::memcpy(bytes, &id, sizeof id);
    return keyedHash(key, std::string_view(bytes, sizeof bytes));
}

inline std::uint64_t mixedBits(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// A fresh hash key from the system's random source. Where that gives
// nothing (no entropy yet, a sandbox), the clock and this process's
// addresses stand in: unknown to whoever wrote the file, and never a
// failure of a read.
inline HashKey drawnHashKey() {
    HashKey k;
    bool drawn = false;
#if defined(__linux__)
    drawn = getrandom(&k, sizeof k, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof k);
#else
    try {
        std::random_device device;
        k.k0 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        k.k1 = (static_cast<std::uint64_t>(device()) << 32) ^ device();
        drawn = true;
    } catch (...) {
    }
#endif
    if (!drawn) {
        static const char code = 0;  // where this library was loaded
        const std::uint64_t now =
            static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        k.k0 ^= mixedBits(now ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&k)));
        k.k1 ^= mixedBits(k.k0 ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&code)));
    }
    return k;
}

// The process's hash key, drawn on first use. It is kept in atomics that
// need no guard to start: a child forked while another thread draws it
// would wait for ever on a guard that thread held. Threads that draw at
// once each keep their own draw; every index hashes with the key it was
// made with, so only one of them needs to be the process's.
inline HashKey processHashKey() {
    static std::atomic<std::uint64_t> k0{0}, k1{0};
    static std::atomic<bool> kept{false};
    static std::atomic_flag claimed = ATOMIC_FLAG_INIT;
    if (kept.load(std::memory_order_acquire))
        return {k0.load(std::memory_order_relaxed), k1.load(std::memory_order_relaxed)};
    const HashKey key = drawnHashKey();
    if (!claimed.test_and_set(std::memory_order_acq_rel)) {
        k0.store(key.k0, std::memory_order_relaxed);
        k1.store(key.k1, std::memory_order_relaxed);
        kept.store(true, std::memory_order_release);
    }
    return key;
}

}  // namespace detail

// The hash of a std::unordered_map or std::unordered_set keyed by texts a
// file gives. Each table keeps the key it was made with, so every text in
// it is placed alike even while threads race to draw the process's key.
struct KeyedStringHash {
    detail::HashKey key = detail::processHashKey();
    std::size_t operator()(std::string_view text) const noexcept {
        return static_cast<std::size_t>(detail::keyedHash(key, text));
    }
};

// The hash of a table keyed by ids a file gives (strand, guide, feather or
// clump ids): the library hashes an integer as itself, so ids that are
// multiples of a table's bucket count would all share one bucket.
struct KeyedIdHash {
    detail::HashKey key = detail::processHashKey();
    std::size_t operator()(std::uint64_t id) const noexcept {
        return static_cast<std::size_t>(detail::keyedIdHash(key, id));
    }
};

}  // namespace quorvane::platform
