#pragma once

// The JSON library, as every source of the project includes it. Its own
// teardown moves a container's children onto a stack it allocates, so a
// value dropped once memory is spent throws inside a destructor and ends the
// process: the request a server was answering, the document a failed save
// was building, anything an error unwinds past. Here the project's two JSON
// types, nlohmann::json and nlohmann::ordered_json, take their values apart
// with no allocation at all, so dropping a value cannot fail.
//
// An ordered object's members sit in a vector of pairs whose keys are
// const, so the library's erase copies every later key into the slot
// before it: a key past the small-string size allocates, and a copy that
// fails leaves a slot destroyed and never made again, freed a second time
// when the object goes. Here its erase by a key or by iterators moves the
// keys, allocating nothing. The library's erase by a key given as text (a
// template of the key's type) still copies: erase by a std::string or by
// the iterator find gave.
//
// Every source includes the library through this header and never directly,
// so that no part of a program is built with the library's own teardown (a
// source walk checks it).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

namespace quorvane::platform::detail {

template <class Json>
bool hasChildren(const Json& value) noexcept {
    return value.is_structured() && !value.empty();
}

template <class Json>
Json& lastChild(Json& value) noexcept {
    if (value.is_array()) return value.template get_ref<typename Json::array_t&>().back();
    return std::prev(value.template get_ref<typename Json::object_t&>().end())->second;
}

template <class Json>
void dropLastChild(Json& value) noexcept {
    if (value.is_array()) {
        value.template get_ref<typename Json::array_t&>().pop_back();
    } else {
        auto& members = value.template get_ref<typename Json::object_t&>();
        members.erase(std::prev(members.end()));
    }
}

// Empties the container `root` of every child, freeing and never
// allocating, in one walk of the tree with no stack and no recursion
// however deep it nests. A child is dropped once it is a leaf or an empty
// container, whose own teardown is then a free alone. To go down into a
// last child that has children, the way back up is kept in the slot the
// child leaves: `parent`'s last slot holds the grandparent. Moving a value
// moves a pointer, never its contents.
template <class Json>
void emptyWithoutAllocating(Json& root) noexcept {
    Json current = std::move(root);
    Json parent;  // null above the root
    std::size_t depth = 0;
    for (;;) {
        if (hasChildren(current)) {
            Json& last = lastChild(current);
            if (!hasChildren(last)) {
                dropLastChild(current);
                continue;
            }
            Json child = std::move(last);
            last = std::move(parent);
            parent = std::move(current);
            current = std::move(child);
            ++depth;
            continue;
        }
        if (depth == 0) break;
        Json grandparent = std::move(lastChild(parent));
        dropLastChild(parent);
        current = std::move(parent);  // frees the emptied child
        parent = std::move(grandparent);
        --depth;
    }
    root = std::move(current);
}

// What the library's teardown frees once a value has no children left.
template <class Json>
void freeStorage(typename Json::value_t type, typename Json::object_t* object, typename Json::array_t* array,
                 typename Json::string_t* string, typename Json::binary_t* binary) noexcept {
    using value_t = typename Json::value_t;
    const auto free = [](auto* storage) {
        std::allocator<std::remove_pointer_t<decltype(storage)>> allocator;
        std::allocator_traits<decltype(allocator)>::destroy(allocator, storage);
        std::allocator_traits<decltype(allocator)>::deallocate(allocator, storage, 1);
    };
    if (type == value_t::object) free(object);
    if (type == value_t::array) free(array);
    if (type == value_t::string) free(string);
    if (type == value_t::binary) free(binary);
}

// Erases [first, last) of an ordered object's members, moving each later
// member down over the gap with its key moved, not copied: the key it
// leaves is about to be destroyed.
template <class Members>
typename Members::iterator eraseMovingKeys(Members& members, typename Members::iterator first,
                                           typename Members::iterator last) noexcept {
    using Member = typename Members::value_type;
    using Key = typename Members::key_type;
    if (first == last) return first;
    const auto offset = first - members.begin();
    const auto gap = last - first;
    for (auto it = first; members.end() - it > gap; ++it) {
        Member& next = *(it + gap);
        it->~Member();
        ::new (static_cast<void*>(std::addressof(*it)))
            Member(std::move(const_cast<Key&>(next.first)), std::move(next.second));
    }
    for (auto left = gap; left > 0; --left) members.pop_back();
    return members.begin() + offset;
}

}  // namespace quorvane::platform::detail

template <>
inline nlohmann::ordered_json::object_t::iterator nlohmann::ordered_json::object_t::erase(iterator first,
                                                                                        iterator last) {
    return ::quorvane::platform::detail::eraseMovingKeys(*this, first, last);
}

template <>
inline nlohmann::ordered_json::object_t::iterator nlohmann::ordered_json::object_t::erase(iterator pos) {
    return ::quorvane::platform::detail::eraseMovingKeys(*this, pos, std::next(pos));
}

template <>
inline nlohmann::ordered_json::object_t::size_type nlohmann::ordered_json::object_t::erase(const key_type& key) {
    for (auto it = this->begin(); it != this->end(); ++it) {
        if (m_compare(it->first, key)) {
            ::quorvane::platform::detail::eraseMovingKeys(*this, it, std::next(it));
            return 1;
        }
    }
    return 0;
}

// The library's teardown for one JSON type: a container is emptied in
// place (lent to a value of its type for the walk, then taken back), then
// its storage freed. Only a member of the type may lend its storage.
#define QUORVANE_JSON_TEARDOWN_WITHOUT_ALLOCATING(Json)                                     \
    template <>                                                                            \
    inline void Json::json_value::destroy(Json::value_t t) {                               \
        if ((t == Json::value_t::array && !array->empty()) ||                              \
            (t == Json::value_t::object && !object->empty())) {                            \
            Json whole;                                                                    \
            whole.m_type = t;                                                              \
            whole.m_value = *this;                                                         \
            ::quorvane::platform::detail::emptyWithoutAllocating(whole);                   \
            whole.m_type = Json::value_t::null;                                            \
        }                                                                                  \
        ::quorvane::platform::detail::freeStorage<Json>(t, object, array, string, binary); \
    }

QUORVANE_JSON_TEARDOWN_WITHOUT_ALLOCATING(nlohmann::json)
QUORVANE_JSON_TEARDOWN_WITHOUT_ALLOCATING(nlohmann::ordered_json)

#undef QUORVANE_JSON_TEARDOWN_WITHOUT_ALLOCATING
