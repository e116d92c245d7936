/*
 * Checks how a node's parameters become mesh settings, which strands are kept when their number is
 * limited, and when two lists of mesh sources count as equal. readStrandMeshParams takes its
 * values through the getters of FakeParams and then clamps them. pickStrandsById ranks strands by
 * hash64 of their ids and returns positions in the set, so the tests map these back to ids where
 * order matters. strandMeshSourcesEqual is tried with one difference at a time.
 */
#include <quorvane/cards/strand_mesh.h>

#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <variant>

namespace quorvane {
namespace {

// The getters of a node's ParamSet: a missing name or another kind gives the
// fallback.
struct FakeParams {
    // The kind stored decides which getter finds a value, so the tests write std::string and
    // int64_t out in full to be sure of the alternative chosen.
    std::map<std::string, std::variant<bool, int64_t, double, std::string>> values;

    // T must be exactly one of the four kinds in the variant, or get_if does not compile. That is
    // why getFloat and getInt32 read the wide kind and narrow it afterwards.
    template <class T>
    T get(const std::string& name, T fallback) const {
        auto it = values.find(name);
        if (it == values.end()) return fallback;
        const T* v = std::get_if<T>(&it->second);
        return v ? *v : fallback;
    }
    std::string getText(const std::string& n, const std::string& f) const { return get<std::string>(n, f); }
    int64_t getInt(const std::string& n, int64_t f) const { return get<int64_t>(n, f); }
    double getNumber(const std::string& n, double f) const { return get<double>(n, f); }
    bool getBool(const std::string& n, bool f) const { return get<bool>(n, f); }
    // The narrowed getters; the test's values all fit.
    float getFloat(const std::string& n, double f) const { return static_cast<float>(getNumber(n, f)); }
    int32_t getInt32(const std::string& n, int64_t f) const { return static_cast<int32_t>(getInt(n, f)); }
};

// All strands have the same two points, so only the ids tell them apart. The strand at index i has
// ids[i], which lets a test turn picked indices back into ids.
StrandSet strandsWithIds(const std::vector<uint64_t>& ids) {
    StrandSet set;
    for (uint64_t id : ids) set.addStrand(id, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    return set;
}

TEST(StrandMeshParams, DefaultsAndTheNodesReading) {
    const StrandMeshParams d = readStrandMeshParams(FakeParams{});
    EXPECT_EQ(d.settings.style, 0);
    EXPECT_EQ(d.settings.sides, 4);
    EXPECT_EQ(d.settings.widthScale, 1.0f);
    EXPECT_EQ(d.settings.minWidth, 0.0f);
    EXPECT_FALSE(d.settings.strandUVs);
    EXPECT_EQ(d.density, 1.0f);
    EXPECT_EQ(d.maxStrands, 0);

    FakeParams p;
    // 0.25 and 0.5 are exact in both double and float, so the narrowed values can be compared with
    // EXPECT_EQ.
    p.values = {{"style", std::string("ribbon")},
                {"sides", int64_t{7}},
                {"widthScale", 0.25},
                {"strandUVs", true},
                {"density", 0.5},
                {"maxStrands", int64_t{12}}};
    const StrandMeshParams r = readStrandMeshParams(p);
    EXPECT_EQ(r.settings.style, 1);
    EXPECT_EQ(r.settings.sides, 7);
    EXPECT_EQ(r.settings.widthScale, 0.25f);
    EXPECT_TRUE(r.settings.strandUVs);
    EXPECT_EQ(r.density, 0.5f);
    EXPECT_EQ(r.maxStrands, 12);
}

TEST(StrandMeshParams, TextsClampsAndOtherKinds) {
    struct Case {
        const char* what;
        FakeParams params;
        int32_t style;
        float density;
        int64_t maxStrands;
        int32_t sides;
    };
    // The style text must match exactly, or the style stays 0. Density is held to 0 to 1, with NaN
    // ending at 0 rather than at the default 1, and a negative maxStrands becomes 0. A value of
    // another kind is not converted: sides given as 6.0 stays at the default 4.
    const std::vector<Case> cases = {
        {"capitalised Ribbon", {{{"style", std::string("Ribbon")}}}, 0, 1.0f, 0, 4},
        {"ribbon with a space", {{{"style", std::string("ribbon ")}}}, 0, 1.0f, 0, 4},
        {"density above 1", {{{"density", 2.0}}}, 0, 1.0f, 0, 4},
        {"density below 0", {{{"density", -0.5}}}, 0, 0.0f, 0, 4},
        {"NaN density", {{{"density", std::nan("")}}}, 0, 0.0f, 0, 4},
        {"negative maxStrands", {{{"maxStrands", int64_t{-3}}}}, 0, 1.0f, 0, 4},
        {"sides as a number", {{{"sides", 6.0}}}, 0, 1.0f, 0, 4},
        {"style as an int", {{{"style", int64_t{1}}}}, 0, 1.0f, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StrandMeshParams r = readStrandMeshParams(c.params);
        EXPECT_EQ(r.settings.style, c.style);
        EXPECT_EQ(r.density, c.density);
        EXPECT_EQ(r.maxStrands, c.maxStrands);
        EXPECT_EQ(r.settings.sides, c.sides);
    }
}

TEST(PickStrandsById, CountAtOrAboveAllKeepsEveryIndex) {
    const StrandSet set = strandsWithIds({9, 4, 7});
    // With nothing to drop, the result is every index in set order, not in the order of the keys.
    EXPECT_EQ(pickStrandsById(set, 3), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(pickStrandsById(set, 100), (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_TRUE(pickStrandsById(StrandSet(), 0).empty());
}

TEST(PickStrandsById, SmallestKeysAscendingAndNested) {
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < 200; ++i) ids.push_back(i * 31 + 5);
    const StrandSet set = strandsWithIds(ids);
    std::vector<uint64_t> previous;
    // The counts must rise, because each pick is checked to contain the one before it.
    for (uint64_t c : {1, 10, 50, 199}) {
        const std::vector<uint64_t> picked = pickStrandsById(set, c);
        ASSERT_EQ(picked.size(), c);
        // Picks come back in index order, not key order. std::includes below also needs both its
        // ranges sorted.
        EXPECT_TRUE(std::is_sorted(picked.begin(), picked.end()));
        // Every kept key is below every dropped one.
        uint64_t maxKept = 0;
        for (uint64_t i : picked) maxKept = std::max(maxKept, hash64(ids[i]));
        std::size_t below = 0;
        // Counts the ids of the whole set whose key is no larger than the largest kept one. Any
        // dropped strand with a smaller key would push this above c.
        for (uint64_t id : ids) below += hash64(id) <= maxKept ? 1 : 0;
        EXPECT_EQ(below, c);
        // A lower count keeps a subset of a higher one.
        EXPECT_TRUE(std::includes(picked.begin(), picked.end(), previous.begin(), previous.end()));
        previous = picked;
    }
    // The choice follows the ids, not their order in the set.
    std::vector<uint64_t> reversed(ids.rbegin(), ids.rend());
    // Strand i of one set is strand 199 - i of the other, so the indices differ even when the
    // choice is the same. Only the ids behind them, sorted, can be compared.
    const std::vector<uint64_t> a = pickStrandsById(set, 20);
    const std::vector<uint64_t> b = pickStrandsById(strandsWithIds(reversed), 20);
    std::vector<uint64_t> idsA, idsB;
    for (uint64_t i : a) idsA.push_back(ids[i]);
    for (uint64_t i : b) idsB.push_back(reversed[i]);
    std::sort(idsA.begin(), idsA.end());
    std::sort(idsB.begin(), idsB.end());
    EXPECT_EQ(idsA, idsB);
}

TEST(PickStrandsById, EqualKeysGoToTheLowerIndex) {
    // Equal ids have equal keys, so only the index can decide, and the result does not hang on how
    // a sort treats ties.
    const StrandSet set = strandsWithIds({5, 5, 5, 5});
    EXPECT_EQ(pickStrandsById(set, 2), (std::vector<uint64_t>{0, 1}));
}

TEST(StrandMeshSources, EqualityByNameSettingsAndStrandObject) {
    auto strands = std::make_shared<const StrandSet>(strandsWithIds({1, 2}));
    const std::vector<StrandMeshSource> a = {{"mesh1", strands, StrandMeshSettings{}}};
    EXPECT_TRUE(strandMeshSourcesEqual(a, a));
    EXPECT_TRUE(strandMeshSourcesEqual({}, {}));
    EXPECT_FALSE(strandMeshSourcesEqual(a, {}));

    // Equal content in a separately built set is another set.
    auto copy = std::make_shared<const StrandSet>(strandsWithIds({1, 2}));
    EXPECT_FALSE(strandMeshSourcesEqual(a, {{"mesh1", copy, StrandMeshSettings{}}}));
    EXPECT_FALSE(strandMeshSourcesEqual(a, {{"mesh2", strands, StrandMeshSettings{}}}));

    struct Change {
        const char* what;
        void (*apply)(StrandMeshSettings&);
    };
    // Each entry changes one field, so a field left out of the comparison fails under its own
    // name. The lambdas capture nothing, which lets them convert to plain function pointers.
    const std::vector<Change> changes = {
        {"style", [](StrandMeshSettings& s) { s.style = 1; }},
        {"sides", [](StrandMeshSettings& s) { s.sides = 5; }},
        {"widthScale", [](StrandMeshSettings& s) { s.widthScale = 2.0f; }},
        {"minWidth", [](StrandMeshSettings& s) { s.minWidth = 0.1f; }},
        {"strandUVs", [](StrandMeshSettings& s) { s.strandUVs = true; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        StrandMeshSettings changed;
        c.apply(changed);
        EXPECT_FALSE(strandMeshSourcesEqual(a, {{"mesh1", strands, changed}}));
    }
    // A NaN width never equals, not even itself.
    StrandMeshSettings nan;
    // A list with a NaN setting therefore counts as changed at each comparison, even against
    // itself.
    nan.widthScale = std::numeric_limits<float>::quiet_NaN();
    const std::vector<StrandMeshSource> n = {{"mesh1", strands, nan}};
    EXPECT_FALSE(strandMeshSourcesEqual(n, n));
}

}  // namespace
}  // namespace quorvane
