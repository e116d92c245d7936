#pragma once

// Storage for the Python objects that refer into the elements of an owner's
// vector (a marker of a GroomFile). While one such object lives, replacing
// the vector hands its old buffer to a keeper the objects share instead of
// freeing it, so they keep reading live memory (they no longer reach the
// owner; fresh reads do). Touched only with the interpreter lock held.

#include <pybind11/pybind11.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

template <typename Element>
class RetiredStorage {
public:
    // The share an object referring into `owner`'s vector holds: one keeper
    // per owner and buffer, made at the first such object.
    std::shared_ptr<const void> keeperOf(const void* owner) {
        const auto found = keepers_.find(owner);
        if (found != keepers_.end()) return found->second->self.lock();
        // Made before it is listed: a shortage in either lists nothing.
        auto keeper = std::shared_ptr<Keeper>(new Keeper{this, owner, {}, {}}, [](Keeper* gone) {
            gone->storage->forget(gone);
            delete gone;
        });
        keeper->self = keeper;
        keepers_.emplace(owner, keeper.get());
        return keeper;
    }

    // Assigns `elements` to `field`, `owner`'s vector; never fails.
    void replace(const void* owner, std::vector<Element>& field, std::vector<Element> elements) noexcept {
        retire(owner, field);
        field = std::move(elements);
    }

private:
    struct Keeper {
        RetiredStorage* storage;
        const void* owner;
        std::vector<Element> retired;
        std::weak_ptr<Keeper> self;
    };

    // Moving a vector keeps its buffer where it is: the referring objects
    // still point at it.
    void retire(const void* owner, std::vector<Element>& field) noexcept {
        const auto found = keepers_.find(owner);
        if (found == keepers_.end()) return;
        found->second->retired = std::move(field);
        keepers_.erase(found);
    }

    // The last referring object went: its owner's entry, if still this
    // keeper's, goes too, so owners read once leave nothing behind.
    void forget(Keeper* gone) noexcept {
        const auto found = keepers_.find(gone->owner);
        if (found != keepers_.end() && found->second == gone) keepers_.erase(found);
    }

    std::unordered_map<const void*, Keeper*> keepers_;
};

// A Python object holding `share`, for a referring object to keep alive.
inline pybind11::object sharedKeeper(std::shared_ptr<const void> share) {
    using Share = std::shared_ptr<const void>;
    auto held = std::make_unique<Share>(std::move(share));
    pybind11::capsule object(held.get(), [](void* p) { delete static_cast<Share*>(p); });
    held.release();
    return std::move(object);
}

}  // namespace quorvane::py_bind
