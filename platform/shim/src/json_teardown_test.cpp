// A JSON value is dropped without allocating, so that nothing an error
// unwinds past can fail for memory: this program's operator new fails every
// allocation while a test holds it shut, as a heap that is spent does.

#include <quorvane/platform/json.h>

#include "allocation_through.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> heapShut{false};
std::atomic<long> refused{0};

void* allocate(std::size_t size) {
    if (heapShut.load(std::memory_order_relaxed)) {
        refused.fetch_add(1, std::memory_order_relaxed);
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

// The allocations asked for while it lives, all refused.
class HeapShut {
public:
    HeapShut() {
        refused.store(0);
        heapShut.store(true);
    }
    ~HeapShut() { heapShut.store(false); }
    long refusedSoFar() const { return refused.load(); }
};

}  // namespace

void* testAllocate(std::size_t size) { return allocate(size); }

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A chain of `depth` containers, each the first member of the one above.
template <class Json>
Json chain(int depth, bool objects) {
    Json top = objects ? Json::object() : Json::array();
    Json* at = &top;
    for (int i = 0; i < depth; ++i) {
        if (objects) {
            (*at)["a key longer than a short string holds"] = Json::object();
            (*at)["b"] = {1, "two", 3.5, {{"x", {1, 2}}}, Json::array(), Json::object()};
            at = &(*at)["a key longer than a short string holds"];
        } else {
            at->push_back(Json::array());
            at->push_back(std::string(40, 'x'));
            at = &(*at)[0];
        }
    }
    return top;
}

// Each document by a maker, as the library copies a value by recursion,
// which a deep chain would overflow.
template <class Json>
std::vector<std::pair<std::string, Json (*)()>> documents() {
    return {
        {"a deep chain of arrays", [] { return chain<Json>(200000, false); }},
        {"a deep chain of objects", [] { return chain<Json>(50000, true); }},
        {"a wide array of objects",
         [] {
             Json wide = Json::array();
             for (int i = 0; i < 20000; ++i)
                 wide.push_back({{"name", std::string(30, 'n')}, {"values", {i, i + 1, {{"q", i}}}}});
             return wide;
         }},
        {"a parsed document",
         [] {
             return Json::parse(
                 R"({"a":[1,[2,[3,{"b":[[],{},"text past the small string size"]}]]],"c":{"d":{}}})");
         }},
        {"an empty array", [] { return Json::array(); }},
        {"a string", [] { return Json(std::string(100, 's')); }},
        {"binary", [] { return Json::binary({1, 2, 3}); }},
    };
}

// Dropped by its end, by an assignment over it, and as an element erased
// from a container, with the heap shut.
template <class Json>
void dropsEachWithTheHeapShut() {
    for (const auto& [name, make] : documents<Json>()) {
        Json dropped = make(), assigned = make(), holder = Json::array();
        holder.push_back(make());
        HeapShut shut;
        { Json gone = std::move(dropped); }
        assigned = 5;
        holder.erase(holder.begin());
        EXPECT_EQ(shut.refusedSoFar(), 0) << name;
        EXPECT_EQ(assigned, 5) << name;
        EXPECT_TRUE(holder.empty()) << name;
    }
}

TEST(JsonTeardown, AValueIsDroppedWithoutAllocatingHoweverItNests) {
    dropsEachWithTheHeapShut<json>();
    dropsEachWithTheHeapShut<ordered_json>();
}

// A value taken apart leaves its neighbours as they were.
TEST(JsonTeardown, DroppingAMemberLeavesTheRestWhole) {
    const std::string text = R"({"keep":[1,{"x":[2,3]},"s"],"drop":{"deep":[[[[{"y":1}]]]],"z":"q"},"last":{"k":[4]}})";
    for (const char* member : {"drop", "keep", "last"}) {
        json value = json::parse(text);
        json expected = json::parse(text);
        expected.erase(member);
        {
            HeapShut shut;
            value.erase(member);
        }
        EXPECT_EQ(value, expected) << member;
    }
    ordered_json ordered = ordered_json::parse(text);
    {
        HeapShut shut;
        ordered.erase("last");
    }
    EXPECT_EQ(ordered.dump(), R"({"keep":[1,{"x":[2,3]},"s"],"drop":{"deep":[[[[{"y":1}]]]],"z":"q"}})");
}

// An ordered object's members after the erased ones are moved down with
// their keys, none copied: keys past the small-string size would allocate,
// and a copy refused midway left a slot destroyed, freed again at the end.
TEST(JsonTeardown, ErasingAnOrderedMemberMovesTheKeysAfterIt) {
    const std::vector<std::string> keys = {"the first key, longer than a short string", "the second key, as long as the first",
                                           "the third key, as long as the others", "the fourth key, the last of them"};
    const auto made = [&] {
        ordered_json object = ordered_json::object();
        for (std::size_t i = 0; i < keys.size(); ++i) object[keys[i]] = {{"at", i}, {"text", std::string(40, 't')}};
        return object;
    };
    enum class Form { Key, Iterator, Range };
    for (const Form form : {Form::Key, Form::Iterator, Form::Range}) {
        for (std::size_t at = 0; at < keys.size(); ++at) {
            const std::size_t count = form == Form::Range ? std::min<std::size_t>(2, keys.size() - at) : 1;
            ordered_json object = made();
            ordered_json expected = ordered_json::object();
            for (std::size_t i = 0; i < keys.size(); ++i)
                if (i < at || i >= at + count) expected[keys[i]] = made()[keys[i]];
            auto& members = object.get_ref<ordered_json::object_t&>();
            {
                HeapShut shut;
                if (form == Form::Key) {
                    EXPECT_EQ(object.erase(keys[at]), 1u);
                } else if (form == Form::Iterator) {
                    object.erase(object.find(keys[at]));
                } else {
                    members.erase(members.begin() + static_cast<std::ptrdiff_t>(at),
                                  members.begin() + static_cast<std::ptrdiff_t>(at + count));
                }
                EXPECT_EQ(shut.refusedSoFar(), 0) << static_cast<int>(form) << " at " << at;
            }
            EXPECT_EQ(object.dump(), expected.dump()) << static_cast<int>(form) << " at " << at;
        }
    }
}

}  // namespace
