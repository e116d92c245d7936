/*
 * Checks which parameters move the settings stamp and which leave it alone, how mapped parameters
 * become arrays, and what the presets return. Most stamp tests compare against the stamp of an
 * empty ParamSet, so they hold for whatever the defaults are; only the first one pins an absolute
 * value.
 */
#include <quorvane/graph/field_value.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/param.h>
#include <quorvane/motion/sim_settings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Goes through readSimSettings, so a test on it covers both the reading of a parameter and its
// hashing.
uint64_t stampOf(const ParamSet& p) { return readSimSettings(p).hash(); }

TEST(SimSettings, DefaultStampIsPinned) {
    // From testdata/default_sim_stamp.py, which follows the stamp rule alone.
    EXPECT_EQ(SimSettings().hash(), 0x72b2bbc817a8716aull);
    // The same constant as for the bare struct: reading no parameters must change no field that is
    // hashed.
    EXPECT_EQ(stampOf(ParamSet()), 0x72b2bbc817a8716aull);
}

TEST(SimSettings, CacheModeNeverEntersTheStampButTheSeedDoes) {
    ParamSet p;
    const uint64_t base = stampOf(p);
    p.set("cacheMode", ParamValue{std::string("cached")});
    EXPECT_FALSE(readSimSettings(p).live);
    EXPECT_EQ(stampOf(p), base);
    // The capital letter makes this a different text, so the settings count as live again.
    p.set("cacheMode", ParamValue{std::string("Cached")});
    EXPECT_TRUE(readSimSettings(p).live);
    p.set("seed", ParamValue{int64_t{3}});
    EXPECT_NE(stampOf(p), base);
}

// Each neutral value either belongs to a group that is switched off or equals the value that keeps
// its group off, as rootStiffness 1 does.
TEST(SimSettings, NeutralGroupsStampAsAbsent) {
    const uint64_t base = stampOf(ParamSet());
    const std::vector<std::pair<std::string, ParamValue>> neutral = {
        {"volumeCellSize", ParamValue{3.0}}, {"dryTime", ParamValue{2.0}},
        {"waterLevel", ParamValue{5.0}},     {"currentDirection", ParamValue{Vec3f(0, 0, 1)}},
        {"rootStiffness", ParamValue{1.0}},  {"wetWeight", ParamValue{0.9}}};
    for (const auto& [name, value] : neutral) {
        // A fresh set for each case, so one parameter cannot switch on the group of another.
        ParamSet p;
        p.set(name, value);
        EXPECT_EQ(stampOf(p), base) << name;
    }
    // One case for each way into the stamp: the always-hashed fields, the optional groups, and the
    // groomedUnderGravity flag, whose false removes a marker. The NaN strength gets in because NaN
    // == 1 is false.
    const std::vector<std::pair<std::string, ParamValue>> moving = {{"volume", ParamValue{0.5}},
                                                                    {"mass", ParamValue{2.0}},
                                                                    {"water", ParamValue{true}},
                                                                    {"rain", ParamValue{0.1}},
                                                                    {"bend", ParamValue{0.6}},
                                                                    {"groomedUnderGravity", ParamValue{false}},
                                                                    {"substeps", ParamValue{int64_t{5}}},
                                                                    {"strength", ParamValue{std::nan("")}}};
    for (const auto& [name, value] : moving) {
        ParamSet p;
        p.set(name, value);
        EXPECT_NE(stampOf(p), base) << name;
    }
    // Once the wet group is on, its fields count.
    ParamSet wet;
    wet.set("water", ParamValue{true});
    // Compared with the wet stamp, not the default one, since turning water on has already changed
    // it.
    const uint64_t w = stampOf(wet);
    wet.set("dryTime", ParamValue{2.0});
    EXPECT_NE(stampOf(wet), w);
}

TEST(SimSettings, MapReferencesStampButPluggedFieldsOnlyAddArrays) {
    const uint64_t base = stampOf(ParamSet());
    ParamSet mapped;
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = "stiff";
    mapped.set("bend", ParamValue{ref});
    EXPECT_NE(readSimSettings(mapped).mapsHash, 0u);
    EXPECT_NE(stampOf(mapped), base);
    // Differs from the first reference only in its upper bound, which must be enough to change
    // mapsHash.
    MapRef other = ref;
    other.max = 2.0f;
    ParamSet remapped;
    remapped.set("bend", ParamValue{other});
    EXPECT_NE(readSimSettings(remapped).mapsHash, readSimSettings(mapped).mapsHash);

    // A plugged field scales the stored number, as every mapped param does.
    ParamSet plugged;
    plugged.set("bend", ParamValue{1.0});
    const uint64_t unplugged = stampOf(plugged);
    // The plug leaves the stored 1.0 in place and adds no MapRef, so the stamp cannot see it; the
    // field's effect shows up only in the arrays built below.
    plugged.setFieldInput("bend", constantField(0.25f));
    EXPECT_EQ(readSimSettings(plugged).mapsHash, 0u);
    EXPECT_EQ(stampOf(plugged), unplugged);

    GuideSet guides;
    // With no guides there are no points to sample, so even a plugged parameter gives null.
    EXPECT_EQ(buildSimMaps(plugged, guides, nullptr), nullptr);
    // Three points and two points: the sampled array must hold 3 + 2 = 5 values.
    guides.addGuide(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0), Vec3f(0, 2, 0)});
    guides.addGuide(2, {Vec3f(1, 0, 0), Vec3f(1, 1, 0)});
    EXPECT_EQ(buildSimMaps(ParamSet(), guides, nullptr), nullptr);
    const auto maps = buildSimMaps(plugged, guides, nullptr);
    ASSERT_NE(maps, nullptr);
    // Goes through the slots by name, so it also checks that the index of a name and the index of
    // its array agree.
    for (std::size_t i = 0; i < 8; ++i) {
        if (simMappedParams()[i] == "bend")
            EXPECT_EQ(maps->values[i], std::vector<float>(5, 0.25f));
        else
            EXPECT_TRUE(maps->values[i].empty()) << simMappedParams()[i];
    }
}

TEST(SimSettings, MapsHash) {
    SimMaps none;
    SimMaps zero;
    // One zero differs from no value at all, in empty() as well as in the hash.
    zero.values[0] = {0.0f};
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(zero.empty());
    EXPECT_NE(none.hash(), zero.hash());
    EXPECT_EQ(none.hash(), SimMaps().hash());
    SimMaps pair = zero, swapped = zero;
    // Swapping the first two of three values exchanges the halves of one packed word, while the
    // third takes the odd-length path.
    pair.values[3] = {1.0f, 2.0f, 3.0f};
    swapped.values[3] = {2.0f, 1.0f, 3.0f};
    EXPECT_NE(pair.hash(), swapped.hash());
}

TEST(SimPresets, DefaultAndFur) {
    ASSERT_EQ(simulatePresets().size(), 2u);
    EXPECT_EQ(simulatePresets()[0].name, "default");
    EXPECT_EQ(simulatePresets()[1].title, "Fur");
    EXPECT_NE(simulatePreset("fur").find("\"bend\""), std::string::npos);
    EXPECT_NE(simulatePreset("default"), simulatePreset("fur"));
    try {
        // Preset names are case-sensitive, so this must throw; FAIL is reached only if it does
        // not.
        simulatePreset("Fur");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "no Simulate preset 'Fur' (default, fur)");
    }
}

}  // namespace
}  // namespace quorvane
