// An ordered JSON text parsed through the C-locale entry is built with a key
// index, and is the value the library's own builder makes of it: the
// members in the text's order, a key given twice in its first place with
// the later value, the same errors. This program's operator new can refuse
// the allocations past a budget, as a heap that is spent does: the parse
// then fails with std::bad_alloc, never with a wrong value.

#include <quorvane/platform/json_parse.h>
#include <quorvane/platform/ordered_json_index.h>

#include "allocation_through.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::atomic<long> allocationsLeft{-1};  // -1: no budget

void* allocate(std::size_t size) {
    const long left = allocationsLeft.load(std::memory_order_relaxed);
    if (left == 0) throw std::bad_alloc();
    if (left > 0) allocationsLeft.store(left - 1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

// While it lives, the allocations past the first `budget` are refused.
class HeapBudget {
public:
    explicit HeapBudget(long budget) { allocationsLeft.store(budget); }
    ~HeapBudget() { allocationsLeft.store(-1); }
};

}  // namespace

void* testAllocate(std::size_t size) { return allocate(size); }

namespace {

using nlohmann::ordered_json;
using quorvane::platform::parseJsonC;

// An object of `count` members "k0", "k1", ... whose values are made by `value`.
std::string wideObject(int count, const std::string& value = "1") {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + value;
    return text + "}";
}

// Texts whose objects are small, at the index's edge, and wide; nested in
// objects and arrays; with keys given twice, near and far apart.
std::vector<std::string> texts() {
    return {
        R"({})",
        R"({"b":1,"a":2,"c":3})",
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"b":2,"a":[1,{"y":2}]})",
        R"({"a":1,"a":{"z":[{"q":1,"q":2}]},"a":"last"})",
        R"([{"b":1,"a":2},{"a":3,"b":4},[],{}])",
        R"({"outer":{"inner":{"deep":[{"k":1},{"k":2,"k":3}]}}, "":0, "":1})",
        R"("text")",
        R"(12.5)",
        wideObject(8),
        wideObject(9),
        wideObject(10),
        wideObject(17),
        wideObject(3000),
        wideObject(300, wideObject(12)),
        "[" + wideObject(40) + "," + wideObject(40, "[1,2]") + "," + wideObject(3) + "]",
        // The later value of a key far from its first, and one just after.
        wideObject(500).substr(0, wideObject(500).size() - 1) + R"(,"k3":"late","k499":"later","k0":null})",
        // Keys that are long, empty, escaped, and not ASCII.
        R"({"\u00e9":1,"é":2,"a\"b":3,"":4,"a key longer than any short string would hold":5,"\u0000x":6})",
    };
}

TEST(OrderedJsonParse, BuildsTheValueTheLibrarysBuilderBuilds) {
    for (const std::string& text : texts()) {
        const ordered_json ours = parseJsonC<ordered_json>(text);
        const ordered_json library = ordered_json::parse(text);
        EXPECT_EQ(ours.dump(), library.dump()) << text.substr(0, 200);
        EXPECT_EQ(ours, library) << text.substr(0, 200);
    }
}

// The ordered texts are built by the builder with the key index: it gathers
// an object's members and gives the object room for exactly them, where the
// library's builder grows the object member by member (1,000 in room for
// 1,024). The value is the same; the room shows which builder made it.
TEST(OrderedJsonParse, AnOrderedTextIsBuiltWithTheKeyIndex) {
    const ordered_json ours = parseJsonC<ordered_json>("[" + wideObject(1000) + "]");
    const auto& members = ours[0].get_ref<const ordered_json::object_t&>();
    EXPECT_EQ(members.size(), 1000u);
    EXPECT_EQ(members.capacity(), members.size());
    const ordered_json library = ordered_json::parse("[" + wideObject(1000) + "]");
    EXPECT_EQ(ours, library);
}

// Written out by hand: a repeated key keeps its first place, wherever it
// comes again and however wide the object.
TEST(OrderedJsonParse, ARepeatedKeyKeepsItsFirstPlaceWithTheLaterValue) {
    EXPECT_EQ(parseJsonC<ordered_json>(R"({"b":1,"a":2,"b":3})").dump(), R"({"b":3,"a":2})");
    const ordered_json wide =
        parseJsonC<ordered_json>(wideObject(1000).substr(0, wideObject(1000).size() - 1) + R"(,"k1":{"n":2},"new":0})");
    ASSERT_EQ(wide.size(), 1001u);
    auto member = wide.items().begin();
    ++member;
    EXPECT_EQ(member.key(), "k1");
    EXPECT_EQ(member.value().dump(), R"({"n":2})");
    EXPECT_EQ(std::prev(wide.end()).key(), "new");
}

// A text that does not parse fails as the library's parse fails: the same
// error, or the discarded value without exceptions; so does one with more
// than white space after its value, and comments unless they are allowed.
TEST(OrderedJsonParse, FailsAsTheLibrarysParseFails) {
    const std::vector<std::string> bad = {
        R"({"a":1,)", R"({"a" 1})", R"({"a":1} x)", R"([1,{"b":]])", wideObject(100) + ",", R"({"a":1 /* c */})", ""};
    for (const std::string& text : bad) {
        EXPECT_TRUE(parseJsonC<ordered_json>(text, nullptr, false).is_discarded()) << text;
        std::string ours = "no error", library = "no error";
        try {
            parseJsonC<ordered_json>(text);
        } catch (const nlohmann::json::exception& error) {
            ours = error.what();
        }
        try {
            const ordered_json value = ordered_json::parse(text);
            library = value.dump();
        } catch (const nlohmann::json::exception& error) {
            library = error.what();
        }
        EXPECT_EQ(ours, library) << text.substr(0, 100);
    }
    EXPECT_EQ(parseJsonC<ordered_json>(std::string(R"({"a":1 /* c */, "b":2})"), nullptr, true, true).dump(),
              R"({"a":1,"b":2})");
}

// With each allocation refused in turn, the parse fails with bad_alloc and
// leaves nothing half made; with room enough it gives the whole value.
TEST(OrderedJsonParse, ARefusedAllocationFailsTheParse) {
    const std::string text = "[" + wideObject(40, R"({"x":[1,"a string longer than a short one"]})") + "," +
                             wideObject(20) + R"(,{"k1":2,"k1":3}])";
    const std::string expected = ordered_json::parse(text).dump();
    bool whole = false;
    for (long budget = 0; !whole && budget < 100000; ++budget) {
        try {
            ordered_json value;
            {
                const HeapBudget heap(budget);
                value = parseJsonC<ordered_json>(text);
            }
            EXPECT_EQ(value.dump(), expected) << "with " << budget << " allocations";
            whole = true;
        } catch (const std::bad_alloc&) {
        }
    }
    EXPECT_TRUE(whole) << "the parse never had room enough";
}

// Members set by computed keys through the index: the order and the values
// of object[key], members appended by other means meanwhile found too.
TEST(OrderedJsonParse, OrderedMembersSetsAsTheObjectsOwnSubscript) {
    ordered_json ours = ordered_json::object();
    ordered_json library = ordered_json::object();
    quorvane::platform::OrderedMembers<ordered_json> members(ours);
    for (int i = 0; i < 500; ++i) {
        const std::string key = "k" + std::to_string((i * 7) % 300);
        members[key] = i;
        library[key] = i;
    }
    ours["appended"] = 1;
    library["appended"] = 1;
    EXPECT_TRUE(members.contains("appended"));
    EXPECT_TRUE(members.contains("k299"));
    EXPECT_FALSE(members.contains("k300"));
    EXPECT_EQ(members.find("k5") ? members.find("k5")->get<int>() : -1, library["k5"].get<int>());
    members["appended"] = 2;
    library["appended"] = 2;
    EXPECT_EQ(ours.dump(), library.dump());
    ordered_json none;
    quorvane::platform::OrderedMembers<ordered_json> fromNull(none);
    fromNull["a"] = 1;
    EXPECT_EQ(none.dump(), R"({"a":1})");
}

// A key that counts how often the index reads it: each hash and each
// comparison of a find reads one.
struct CountedKey {
    std::string text;
    static inline long reads = 0;
    operator std::string_view() const {
        ++reads;
        return text;
    }
};
using CountedMembers = std::vector<std::pair<CountedKey, int>>;
using CountedIndex = quorvane::platform::detail::KeyIndex<CountedMembers>;

// `count` printable 8-byte keys whose hashes under `hash` share their low
// 13 bits: they fall on one slot of every table up to 8,192 slots, which is
// the size an object of 2,000 members is indexed in.
template <class Hash>
std::vector<std::string> collidingKeys(std::size_t count, Hash hash) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> keys;
    std::size_t target = 0;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::string key(8, '0');
        for (std::uint64_t i = 0, x = n; i < 8; ++i, x /= 62) key[7 - i] = digits[x % 62];
        const std::size_t low = static_cast<std::size_t>(hash(std::string_view(key))) & 8191u;
        if (keys.empty()) target = low;
        if (low == target) keys.push_back(key);
    }
    return keys;
}

// The reads of `keys` put one by one into an index, as a parse or a loop of
// object[key] does; every key is then found at its place.
long readsToIndex(const std::vector<std::string>& keys, CountedIndex index) {
    CountedMembers members;
    CountedKey::reads = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        index.catchUp(members);
        if (index.find(members, keys[i]) == CountedIndex::npos) members.push_back({{keys[i]}, static_cast<int>(i)});
    }
    const long reads = CountedKey::reads;
    index.catchUp(members);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(index.find(members, keys[i]), i) << keys[i];
    return reads;
}

// Keys chosen to share a slot, against the fixed public hash the library
// gives strings or against the index's own hash under a known key, cost
// the index about one read each: the key it hashes with is its process's,
// which a file's author cannot know. Under the key they were made for, the
// same keys cost a read of every member before them.
TEST(OrderedJsonIndex, KeysChosenToCollideCostAboutOneReadEach) {
    constexpr std::size_t kKeys = 2000;
    const quorvane::platform::detail::HashKey known{0x0123456789abcdefull, 0xfedcba9876543210ull};
    struct Case {
        const char* against;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"the library's string hash", collidingKeys(kKeys, std::hash<std::string_view>())},
        {"the index's hash under a known key",
         collidingKeys(kKeys, [&](std::string_view key) { return quorvane::platform::detail::keyedHash(known, key); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.against);
        EXPECT_LT(readsToIndex(c.keys, CountedIndex()), static_cast<long>(8 * kKeys));
        // A parse of an object of these keys is the library's value.
        std::string text = "{";
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            text += (i ? ",\"" : "\"") + c.keys[i] + "\":" + std::to_string(i);
        text += "}";
        EXPECT_EQ(parseJsonC<ordered_json>(text), ordered_json::parse(text));
    }
    EXPECT_GT(readsToIndex(cases[1].keys, CountedIndex(known)), static_cast<long>(kKeys * kKeys / 4));
}

}  // namespace
