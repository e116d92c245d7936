#pragma once

// The value an ordered JSON text makes, built in time about linear in the
// text. The library's builder adds each key of an object with the ordered
// object's own operator[], which compares it with every member before it:
// an object of n members costs n²/2 comparisons (40,000 params, 5 s). Here
// each open object gathers its members beside a key index and takes them
// all at its end, with the library's result: the text's order, and a key
// given twice keeps its first place with the later value. Members gathered
// in a vector of their own also move, not copy, as it grows (the object's
// pairs have const keys, so its vector copies every value it moves).

#include <quorvane/platform/ordered_json_index.h>

#include <quorvane/platform/json.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#if JSON_DIAGNOSTICS
#error "the ordered builder does not link values to their parents as the library's diagnostics need"
#endif

namespace quorvane::platform::detail {

// A SAX handler for the library's parser, as nlohmann::detail::
// json_sax_dom_parser is, for a JSON type whose objects keep their order.
template <class Json>
class OrderedDomBuilder {
public:
    using number_integer_t = typename Json::number_integer_t;
    using number_unsigned_t = typename Json::number_unsigned_t;
    using number_float_t = typename Json::number_float_t;
    using string_t = typename Json::string_t;
    using binary_t = typename Json::binary_t;

    OrderedDomBuilder(Json& root, bool allowExceptions) : root_(root), allowExceptions_(allowExceptions) {}
    OrderedDomBuilder(const OrderedDomBuilder&) = delete;
    OrderedDomBuilder& operator=(const OrderedDomBuilder&) = delete;

    bool null() {
        take(nullptr);
        return true;
    }
    bool boolean(bool value) {
        take(value);
        return true;
    }
    bool number_integer(number_integer_t value) {
        take(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        take(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t&) {
        take(value);
        return true;
    }
    bool string(string_t& value) {
        take(value);
        return true;
    }
    bool binary(binary_t& value) {
        take(std::move(value));
        return true;
    }

    bool start_object(std::size_t) {
        Json* object = take(Json::value_t::object);
        if (openObjects_ == objects_.size()) objects_.emplace_back();
        ++openObjects_;
        open_.push_back(object);
        return true;
    }

    bool key(string_t& key) {
        Gathered& gathered = objects_[openObjects_ - 1];
        const std::size_t at = gathered.index.find(gathered.members, key);
        if (at != Index::npos) {
            element_ = &gathered.members[at].second;
            return true;
        }
        gathered.members.emplace_back(key, Json());
        element_ = &gathered.members.back().second;
        gathered.index.catchUp(gathered.members);
        return true;
    }

    bool end_object() {
        Gathered& gathered = objects_[openObjects_ - 1];
        auto& members = open_.back()->template get_ref<typename Json::object_t&>();
        members.reserve(gathered.members.size());
        for (auto& member : gathered.members) members.emplace_back(std::move(member.first), std::move(member.second));
        gathered.members.clear();
        gathered.index.clear();
        // A wide object's room is not kept for the small ones after it.
        if (gathered.members.capacity() > kKeptMembers) Members().swap(gathered.members);
        --openObjects_;
        open_.pop_back();
        return true;
    }

    bool start_array(std::size_t) {
        open_.push_back(take(Json::value_t::array));
        return true;
    }

    bool end_array() {
        open_.pop_back();
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        if (allowExceptions_) throw error;
        return false;
    }

private:
    using Members = std::vector<std::pair<std::string, Json>>;
    using Index = KeyIndex<Members>;
    static constexpr std::size_t kKeptMembers = 1024;

    // The members of one open object so far. The levels are kept for the
    // objects opened after at the same depth, and their room with them.
    struct Gathered {
        Members members;
        Index index;
    };

    // Puts a value where the text has it: the root, the next element of the
    // open array, or the member whose key came last.
    template <class Value>
    Json* take(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            auto& elements = container.template get_ref<typename Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *element_ = Json(std::forward<Value>(value));
        return element_;
    }

    Json& root_;
    const bool allowExceptions_;
    std::vector<Json*> open_;  // the containers open, innermost last
    std::vector<Gathered> objects_;
    std::size_t openObjects_ = 0;
    Json* element_ = nullptr;
};

}  // namespace quorvane::platform::detail
