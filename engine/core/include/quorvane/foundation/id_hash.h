#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane {

// The hash of a table keyed by ids a file gives (strand, guide, feather or
// clump ids): the library hashes an integer as itself, so ids that are
// multiples of a table's bucket count would all share one bucket. Keyed by
// the process's random key; each table keeps the key it was made with.
struct IdHash {
    IdHash() noexcept;
    std::size_t operator()(std::uint64_t id) const noexcept;

private:
    std::uint64_t k0_;
    std::uint64_t k1_;
};

// The same for a table keyed by texts a file or a scene gives (paths,
// channel and token names): the library's string hash is a fixed public
// function, so keys can be made to share its buckets.
struct TextHash {
    TextHash() noexcept;
    std::size_t operator()(std::string_view text) const noexcept;

private:
    std::uint64_t k0_;
    std::uint64_t k1_;
};

}  // namespace quorvane
