#include <quorvane/foundation/id_hash.h>

#include <quorvane/platform/keyed_hash.h>

namespace quorvane {

// The keyed hash stays out of the public header: the platform's headers are
// not installed with the engine.
IdHash::IdHash() noexcept {
    const platform::detail::HashKey key = platform::detail::processHashKey();
    k0_ = key.k0;
    k1_ = key.k1;
}

std::size_t IdHash::operator()(std::uint64_t id) const noexcept {
    return static_cast<std::size_t>(platform::detail::keyedIdHash({k0_, k1_}, id));
}

TextHash::TextHash() noexcept {
    const platform::detail::HashKey key = platform::detail::processHashKey();
    k0_ = key.k0;
    k1_ = key.k1;
}

std::size_t TextHash::operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(platform::detail::keyedHash({k0_, k1_}, text));
}

}  // namespace quorvane
