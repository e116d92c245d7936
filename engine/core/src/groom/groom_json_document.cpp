/*
 * Builds a JSON tree from parser events and frees such a tree without allocating. The parser calls
 * Builder, which writes each value straight into the caller's root, so a half-built tree can still
 * be reached when an event throws. parseGroomDocument empties that root when the parse fails or
 * memory runs out; after a success the caller has to release it. releaseGroomDocument walks the
 * tree with a fixed array of levels on the call stack.
 */
#include "groom_json_document.h"

#include "foundation/text/json_nesting.h"
#include <quorvane/platform/json_parse.h>

#include <new>
#include <utility>
#include <vector>

namespace quorvane::detail {

namespace {

using json = nlohmann::json;

// Builds the document as the library's own parser does (a repeated key keeps
// its last value), into a root the caller owns.
class Builder : public nlohmann::json_sax<json> {
public:
    explicit Builder(json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }
    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool key(string_t& name) override {
        // The lookup creates a null member for a new name and finds the existing one for a
        // repeated name, so the 2 in {"a":1,"a":2} overwrites the 1. The address holds while other
        // members are added, as map nodes do not move.
        member_ = &open_.back()->get_ref<json::object_t&>()[name];
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        message = error.what();
        return false;
    }

    std::string message;

private:
    // Stores a value at the current position: the root while nothing is open, the end of an open
    // array, or the member key() named last. The returned address lets open() descend into a
    // container just placed.
    template <class Value>
    json* place(Value&& value) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            json::array_t& items = parent.get_ref<json::array_t&>();
            // Growing the array may move its elements, but open_ holds no pointer to them: an
            // array receives values only while it is the innermost open container.
            items.emplace_back(std::forward<Value>(value));
            return &items.back();
        }
        *member_ = json(std::forward<Value>(value));
        return member_;
    }
    template <class Value>
    bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }
    bool open(json::value_t type) {
        json* value = place(type);
        open_.push_back(value);
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> open_;
    // A nested object overwrites this, which does no harm: the outer object's next key() sets it
    // again before a value is placed.
    json* member_ = nullptr;
};

}  // namespace

std::string parseGroomDocument(const std::string& text, json& document) {
    document = nullptr;
    Builder builder(document);
    try {
        if (quorvane::platform::saxParseJsonC<json>(text, &builder)) return std::string();
    } catch (const std::bad_alloc&) {
        releaseGroomDocument(document);
        throw;
    }
    releaseGroomDocument(document);
    return builder.message;
}

void releaseGroomDocument(json& document) noexcept {
    // Each level empties its containers' children before it empties the
    // container, so every value the library frees holds nothing to move.
    struct Level {
        json* value;
        std::size_t next;
        json::object_t::iterator member;
    };
    constexpr std::size_t kDepth = kJsonNestingLimit + 2;
    Level levels[kDepth];
    std::size_t depth = 0;
    const auto enter = [&](json& value) {
        if (value.is_object()) {
            levels[depth++] = {&value, 0, value.get_ref<json::object_t&>().begin()};
        } else if (value.is_array()) {
            levels[depth++] = {&value, 0, {}};
        }
    };
    enter(document);
    // For [[1],2] the outer array is entered, then [1]; the 1 is passed over, [1] is cleared, the
    // 2 is passed over and the outer array is cleared last.
    while (depth > 0) {
        Level& level = levels[depth - 1];
        json* child = nullptr;
        if (level.value->is_object()) {
            json::object_t& members = level.value->get_ref<json::object_t&>();
            // The iterator moves on before the child is entered, so the walk resumes at the next
            // sibling. It stays valid because members are erased only after the last one was
            // visited.
            if (level.member != members.end()) child = &(level.member++)->second;
        } else {
            json::array_t& items = level.value->get_ref<json::array_t&>();
            if (level.next < items.size()) child = &items[level.next++];
        }
        if (child == nullptr) {
            if (level.value->is_object())
                level.value->get_ref<json::object_t&>().clear();
            else
                level.value->get_ref<json::array_t&>().clear();
            --depth;
        } else if (child->is_structured() && !child->empty() && depth < kDepth) {
            // Scalars and empty containers need no level. A container met with all levels in use
            // is freed by its parent's clear().
            enter(*child);
        }
    }
    // For a root that is a scalar the loop does nothing, and this assignment alone frees it.
    document = nullptr;
}

}  // namespace quorvane::detail
