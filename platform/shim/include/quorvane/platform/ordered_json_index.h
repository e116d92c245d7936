#pragma once

// Members of an ordered JSON object found by key in about constant time.
// The library's ordered object is a vector of (key, value) pairs that finds
// a key by comparing it with every member: building an object of n members
// key by key, as a parse or a loop of object[key] = value does, costs n²/2
// comparisons, seconds for a few hundred kilobytes and hours for the 16 MB
// a preset or node file may hold. The index here is kept beside the pairs,
// which stay the one order of the members: a key's first place is its
// place, and a later value for it replaces the value there. Keys are placed
// by a keyed hash whose key is drawn at random once per process: a file's
// keys cannot be chosen to fall on one slot, as they could against a fixed,
// public hash, and the members' order never depends on it.

#include <quorvane/platform/json.h>
#include <quorvane/platform/keyed_hash.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quorvane::platform {

namespace detail {

// A hash index of the keys of a vector of (key, value) pairs, over the
// first members: those past them (never more than a few) are compared one
// by one. Members may be appended to the vector at any time (catchUp takes
// them in); none may be erased or moved within it while the index is used.
// A failed allocation leaves the index as it was, still right.
// The i-th member (the library's ordered object hides its vector's
// subscript behind its own, by key).
template <class Members>
auto& memberAt(Members& members, std::size_t i) {
    return members.begin()[static_cast<std::ptrdiff_t>(i)];
}

template <class Members>
class KeyIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // Each index keeps its hash key, so one built here is read alike
    // wherever its code was instantiated.
    KeyIndex() noexcept : key_(processHashKey()) {}
    explicit KeyIndex(const HashKey& key) noexcept : key_(key) {}

    // Where `key` sits among the members, or npos.
    std::size_t find(const Members& members, std::string_view key) const {
        for (std::size_t i = indexed_; i < members.size(); ++i)
            if (std::string_view(memberAt(members, i).first) == key) return i;
        if (slots_.empty()) return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hashOf(key) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = slots_[s];
            if (slot == 0) return npos;
            if (std::string_view(memberAt(members, slot - 1).first) == key) return slot - 1;
        }
    }

    // Indexes the members appended since, once they are more than a few.
    void catchUp(const Members& members) {
        const std::size_t size = members.size() < kMostIndexed ? members.size() : kMostIndexed;
        if (size <= indexed_ || size - indexed_ <= kCompared) return;
        if (2 * size > slots_.size()) {
            std::size_t capacity = 64;
            while (capacity < 4 * size) capacity *= 2;
            std::vector<std::uint32_t> grown(capacity, 0);
            for (std::size_t i = 0; i < size; ++i) place(grown, members, i);
            slots_.swap(grown);
        } else {
            for (std::size_t i = indexed_; i < size; ++i) place(slots_, members, i);
        }
        indexed_ = size;
    }

    // For another object: empty, a small table kept for reuse (a large one
    // would cost its whole length to empty for each small object after it).
    void clear() noexcept {
        if (slots_.size() > kKeptSlots) {
            release();
            return;
        }
        if (indexed_ > 0) std::fill(slots_.begin(), slots_.end(), 0u);
        indexed_ = 0;
    }

    // Frees the table too.
    void release() noexcept {
        std::vector<std::uint32_t>().swap(slots_);
        indexed_ = 0;
    }

private:
    // Members past the indexed ones that are compared one by one: an object
    // this small is never indexed at all.
    static constexpr std::size_t kCompared = 8;
    // A slot holds a member's place + 1 in 32 bits; members past this many
    // (more than any memory holds) would be compared one by one.
    static constexpr std::size_t kMostIndexed = 0xfffffffeu;
    static constexpr std::size_t kKeptSlots = 256;

    std::size_t hashOf(std::string_view key) const { return static_cast<std::size_t>(keyedHash(key_, key)); }

    void place(std::vector<std::uint32_t>& slots, const Members& members, std::size_t i) const {
        const std::size_t mask = slots.size() - 1;
        std::size_t s = hashOf(memberAt(members, i).first) & mask;
        while (slots[s] != 0) s = (s + 1) & mask;
        slots[s] = static_cast<std::uint32_t>(i + 1);
    }

    HashKey key_;
    std::vector<std::uint32_t> slots_;  // a member's place + 1; 0 for none
    std::size_t indexed_ = 0;           // members [0, indexed_) are in slots_
};

}  // namespace detail

// object[key] for many keys of one ordered object, each in about constant
// time: what a loop that sets or looks up members by computed keys goes
// through. The object is a JSON object (a null one becomes an empty object,
// as under object[key]); for a const one, only find and contains. Members
// may be appended to it meanwhile by any means; none may be erased while
// this lives. A reference given out is good until the next member is
// appended, as the library's is.
template <class Json>
class OrderedMembers {
public:
    explicit OrderedMembers(Json& object) : members_(&membersOf(object)) {}

    // The member of this key, a null one appended at the end when there is none.
    Json& operator[](const std::string& key) {
        index_.catchUp(*members_);
        const std::size_t at = index_.find(*members_, key);
        if (at != Index::npos) return detail::memberAt(*members_, at).second;
        members_->emplace_back(key, Json());
        return members_->back().second;
    }

    // The member of this key, or null.
    Json* find(std::string_view key) {
        index_.catchUp(*members_);
        const std::size_t at = index_.find(*members_, key);
        return at == Index::npos ? nullptr : &detail::memberAt(*members_, at).second;
    }

    bool contains(std::string_view key) { return find(key) != nullptr; }

private:
    using Value = std::remove_const_t<Json>;
    using Members =
        std::conditional_t<std::is_const<Json>::value, const typename Value::object_t, typename Value::object_t>;
    using Index = detail::KeyIndex<typename Value::object_t>;

    static Members& membersOf(Json& object) {
        if constexpr (!std::is_const<Json>::value)
            if (object.is_null()) object = Value::object();
        return object.template get_ref<Members&>();
    }

    Members* members_;  // the object's own storage, which stays put when the value moves
    Index index_;
};

}  // namespace quorvane::platform
