/*
 * Tests the HairColor, Bands and RenderData nodes through the operator registry, as a graph would
 * create them. Helpers build small strand sets, run an operator with a chosen context and read
 * channels back, recording a failure when one is missing. Several tests repeat the nodes' hash
 * steps to predict a random draw, so a change to a salt or a draw number shows up here. The
 * incremental tests run a node in full, edit one strand, patch the first result and compare it
 * with a fresh full run.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/image/png.h>
#include <quorvane/image/texture.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Gives the text of the exception f throws. The fallback text makes a comparison fail with a
// readable message when nothing was thrown.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

const OperatorRegistry& colorRegistry() {
    // Built once, on first use, and shared by the tests; it knows just these three nodes, so no
    // other type can be made from it.
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerHairColorOperator(r);
        registerBandsOperator(r);
        registerRenderDataOperator(r);
        return r;
    }();
    return registry;
}

// A fresh operator each time, so parameters set in one test do not carry over to another.
std::unique_ptr<Operator> make(const std::string& type) { return colorRegistry().create(type); }

// Unrooted strands of varied point counts (1 to 6) and a per-strand channel
// "weight" that an expression may read.
std::shared_ptr<StrandSet> strands(std::size_t count, uint64_t firstId = 100) {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<Vec3f> line;
        // The counts cycle through 1, 2, 3, 4, 5, 6, because i * 7 and i leave the same remainder
        // by 6. Strands of one point are thus part of most runs.
        const std::size_t n = 1 + (i * 7) % 6;
        for (std::size_t j = 0; j < n; ++j) line.emplace_back(float(i), 0.0f, float(j));
        // Ids go up in threes from firstId (100, 103, 106), so an id is not the strand's index and
        // a mix-up of the two would show.
        set->addStrand(firstId + i * 3, line);
    }
    std::vector<float>& weight = set->addStrandChannel("weight", 0.0f);
    // Runs from 0.0 to 0.9 and starts again at every tenth strand: strand 7 has 0.7, and so has
    // strand 17.
    for (std::size_t i = 0; i < count; ++i) weight[i] = 0.1f * float(i % 10);
    return set;
}

// A map that reads a strand channel and stretches it over min to max: with -0.5 and 2.5, a channel
// value of 0.4 becomes 0.4 * 3 - 0.5 = 0.7.
MapRef attribute(const std::string& name, float min, float max) {
    MapRef ref;
    ref.source = MapRef::Source::Attribute;
    ref.name = name;
    ref.min = min;
    ref.max = max;
    return ref;
}

// A full run in an empty context: no scalp, no map catalogue and nowhere to put notes. Tests that
// need one of these build their own context.
std::shared_ptr<const StrandSet> run(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    const EvalContext context;
    const NodeValue value = op.evaluate(context, {NodeValue{in}});
    return strandsFromValue(&value);
}

const std::vector<float>& opacityOf(const StrandSet& set) {
    const std::vector<float>* opacity = set.pointChannel("opacity");
    EXPECT_TRUE(opacity);
    // The static empty vector lets the function still return a valid reference after a missing
    // channel has been recorded as a failure.
    static const std::vector<float> none;
    return opacity ? *opacity : none;
}

// Runs an operator and keeps its notes.
struct NotedRun {
    std::shared_ptr<const StrandSet> out;
    std::vector<std::string> notes;
};

NotedRun runNoted(Operator& op, const std::shared_ptr<const StrandSet>& in) {
    NotesSink sink;
    EvalContext context;
    // The context holds only a pointer to the local sink, so the texts are copied into the result
    // before the sink goes out of scope.
    context.notesSink = &sink;
    const NodeValue value = op.evaluate(context, {NodeValue{in}});
    return {strandsFromValue(&value), sink.texts};
}

float strandValue(const StrandSet& set, const char* channel, std::size_t i) {
    const std::vector<float>* values = set.strandChannel(channel);
    EXPECT_TRUE(values) << channel;
    // -1 lies outside the 0 to 1 range of the colour values, so a missing channel cannot pass for
    // a real one in a comparison.
    return values && i < values->size() ? (*values)[i] : -1.0f;
}

Vec3f strandColor(const StrandSet& set, std::size_t i) {
    return Vec3f(strandValue(set, "colorR", i), strandValue(set, "colorG", i), strandValue(set, "colorB", i));
}

TEST(HairColor, DefaultsVaryMelaninOnlyAndWriteNoOptionalChannels) {
    auto in = strands(200);
    // These two channels are on the input so that the checks below can show the node drops them
    // when its parameters do not ask for them.
    in->addPointChannel("iridescence", 0.5f);
    in->addStrandChannel("specular", 0.9f);
    std::unique_ptr<Operator> op = make("HairColor");
    const NotedRun result = runNoted(*op, in);
    EXPECT_TRUE(result.notes.empty());
    const StrandSet& out = *result.out;
    // Start at opposite ends, so that the first strand sets both.
    float lo = 1.0f, hi = 0.0f;
    for (std::size_t i = 0; i < out.strandCount(); ++i) {
        const float m = strandValue(out, "melanin", i);
        lo = std::min(lo, m);
        hi = std::max(hi, m);
        EXPECT_EQ(strandValue(out, "melaninRedness", i), 0.2f);
        EXPECT_EQ(strandColor(out, i), melaninColor(m, 0.2f, Vec3f(1, 1, 1))) << i;
    }
    // Melanin is 0.35 with an offset of up to 0.1 either way, so the values lie in 0.25 to 0.45.
    // The two checks after these ask that 200 strands come within 0.02 of both ends, which a node
    // that barely varied would fail.
    EXPECT_GE(lo, 0.25f);
    EXPECT_LE(hi, 0.45f);
    EXPECT_LT(lo, 0.27f);
    EXPECT_GT(hi, 0.43f);
    for (const char* name : {"specular", "roughness", "tilt"}) EXPECT_FALSE(out.strandChannel(name)) << name;
    for (const char* name : {"colorR", "colorG", "colorB", "iridescence"}) EXPECT_FALSE(out.pointChannel(name)) << name;
    // The defaults matter to strands added later, which take them when they bring no value of
    // their own.
    EXPECT_EQ(out.strandChannelDefault("colorR"), defaultHairColor().x);
    EXPECT_EQ(out.strandChannelDefault("melanin"), 0.35f);
}

TEST(HairColor, ModeColorAndErrors) {
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("mode", ParamValue{std::string("color")});
    op->params().set("color", ParamValue{Vec3f(1, 1, 1)});
    const auto out = run(*op, strands(20));
    for (std::size_t i = 0; i < out->strandCount(); ++i) {
        EXPECT_EQ(strandColor(*out, i), Vec3f(1, 1, 1));
        // White hair in color mode corresponds to no pigment at all, so both pigment channels have
        // to read exactly 0.
        EXPECT_EQ(strandValue(*out, "melanin", i), 0.0f);
        EXPECT_EQ(strandValue(*out, "melaninRedness", i), 0.0f);
    }
    // The operator is reused from here on, so each step puts right the parameter the step before
    // it spoiled.
    op->params().set("mode", ParamValue{std::string("paint")});
    EXPECT_EQ(errorOf([&] { run(*op, strands(3)); }), "HairColor: mode must be melanin or color");
    op->params().set("mode", ParamValue{std::string("melanin")});
    op->params().set("map", ParamValue{std::string("hair.png")});
    // The context has no scalp, so a name that ends as an image file fails for want of UVs before
    // any file has to exist.
    EXPECT_EQ(errorOf([&] { run(*op, strands(3)); }), "HairColor: map 'hair.png': an image needs a scalp with UVs");
    op->params().set("map", ParamValue{std::string("nothing")});
    EXPECT_EQ(errorOf([&] { run(*op, strands(3)); }),
              "HairColor: map 'nothing': no map, color set or image of that name (Groom Tools > Paint > New... "
              "makes a map)");
}

TEST(HairColor, TipColorWithoutStrengthNotesAndDropsPointColors) {
    auto in = strands(10);
    // Only one of the three colour channels is present, and without a tip blend even that one must
    // not reach the output.
    in->addPointChannel("colorR", 0.1f);
    in->addPointChannel("iridescence", 0.1f);
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("tipColor", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)});
    const NotedRun result = runNoted(*op, in);
    // The note compares as a whole list, so a second, unexpected note would fail the test as well.
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"tipColor is set but tipStrength is 0: raise tipStrength to see it"});
    EXPECT_FALSE(result.out->pointChannel("colorR"));
    EXPECT_FALSE(result.out->pointChannel("iridescence"));
}

TEST(HairColor, TipBlendsAlongTheProfile) {
    auto in = std::make_shared<StrandSet>();
    std::vector<Vec3f> line;
    // With 21 points, point j lies at t = j / 20, which puts point 10 exactly on the key at 0.5.
    for (int j = 0; j < 21; ++j) line.emplace_back(0.0f, 0.0f, float(j));
    in->addStrand(5, line);
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("mode", ParamValue{std::string("color")});
    op->params().set("color", ParamValue{Vec3f(0.2f, 0.2f, 0.2f)});
    op->params().set("tipColor", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)});
    op->params().set("tipStrength", ParamValue{1.0});
    Ramp late;
    // Straight segments make the values easy to predict: 0 up to t = 0.5, then 0.1 at t = 0.55,
    // which is point 11, and 1 at the tip.
    late.straight = true;
    late.keys = {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}};
    op->params().set("tipProfile", ParamValue{late});
    const NotedRun result = runNoted(*op, in);
    EXPECT_TRUE(result.notes.empty());
    const std::vector<float>& r = *result.out->pointChannel("colorR");
    EXPECT_EQ(r[0], 0.2f);
    EXPECT_EQ(r[10], 0.2f);  // t = 0.5
    EXPECT_GT(r[11], 0.2f);
    EXPECT_FLOAT_EQ(r[20], 1.0f);
}

// A strand whose tip offset draw makes J = 0.3 starts its tip colour at
// t = 0.65, where (t - 0.3) / 0.7 reaches the profile's 0.5.
TEST(HairColor, TipOffsetMovesTheStart) {
    // Repeats combineKey on purpose instead of calling it, so that a change to the mixing in the
    // header is noticed.
    const auto combine = [](uint64_t h, uint64_t v) { return h ^ (v + kHashGoldenIncrement + (h << 6) + (h >> 2)); };
    uint64_t id = 1;
    float r = 0.0f;
    // Looks for an id whose draw is above 0.5. The draws spread over [-1, 1), so about one id in
    // four fits and the search ends quickly.
    for (;; ++id) {
        // The 0 is the node's default seed; the strand key is the same as the one used for the
        // pigment draws.
        const uint64_t key = hash64(combine(id, 0 ^ 0xc0105));
        r = 2.0f * unitFromHash(hash64(combine(key, 29104))) - 1.0f;
        if (r > 0.5f) break;
    }
    auto in = std::make_shared<StrandSet>();
    std::vector<Vec3f> line;
    for (int j = 0; j < 41; ++j) line.emplace_back(0.0f, 0.0f, float(j));
    in->addStrand(id, line);
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("mode", ParamValue{std::string("color")});
    op->params().set("color", ParamValue{Vec3f(0.2f, 0.2f, 0.2f)});
    op->params().set("tipColor", ParamValue{Vec3f(1.0f, 1.0f, 1.0f)});
    op->params().set("tipStrength", ParamValue{1.0});
    // Dividing by the draw makes random times draw come to 0.3. A draw of 0.6 gives 0.5, and since
    // r is above 0.5 the parameter stays below 0.6.
    op->params().set("tipOffsetRandom", ParamValue{double(0.3f / r)});
    Ramp late;
    late.straight = true;
    late.keys = {{0.0f, 0.0f}, {0.5f, 0.0f}, {1.0f, 1.0f}};
    op->params().set("tipProfile", ParamValue{late});
    const auto out = run(*op, in);
    const std::vector<float>& colour = *out->pointChannel("colorR");
    // With 41 points t is j / 40. Point 25 maps to (0.625 - 0.3) / 0.7 = 0.464, still before the
    // profile's rise, and point 27 to about 0.536, just after it.
    for (int j = 0; j <= 25; ++j) EXPECT_EQ(colour[j], 0.2f) << j;  // t up to 0.625
    for (int j = 27; j <= 40; ++j) EXPECT_GT(colour[j], 0.2f) << j;
    // Point 26 maps to exactly 0.5 on paper, but rounding may put it a hair past the key, so it is
    // checked with a tolerance.
    EXPECT_NEAR(colour[26], 0.2f, 1e-5f);  // t = 0.65
    EXPECT_FLOAT_EQ(colour[40], 1.0f);
}

// Mode color takes the map's colour at rooted strands: a colour set of the
// scalp, else a strand channel as a grey; unrooted strands keep theirs.
TEST(HairColor, RootMapsColourRootedStrands) {
    ScalpMesh mesh = scalp_testing::quadMesh();
    // A colour set has one colour for each triangle corner, hence three times the triangle count.
    mesh.setColorSet("paint", std::vector<Rgba>(3 * mesh.triangles.size(), Rgba{0.25f, 0.5f, 0.75f, 1.0f}));
    auto scalp = std::make_shared<const ScalpMesh>(std::move(mesh));
    ExternalInputs externals;
    externals.set("scalp", scalp, 1);
    EvalContext context;
    // The context points at the local externals, which therefore have to live as long as the
    // context is used.
    context.externals = &externals;
    auto in = std::make_shared<StrandSet>();
    // Only the first strand gets a root on the scalp; the second is there to show what happens
    // without one.
    in->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{0, 0.3f, 0.3f});
    in->addStrand(2, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)});
    // Has the same name as the second map tried below, which finds no colour set and falls back to
    // this channel.
    in->addStrandChannel("layer", 0.6f);
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("mode", ParamValue{std::string("color")});
    op->params().set("color", ParamValue{Vec3f(0.1f, 0.1f, 0.1f)});
    const std::shared_ptr<const StrandSet> input = in;
    // Both sources go through one operator, which shows that changing the map name takes effect on
    // the next run.
    for (const char* name : {"paint", "layer"}) {
        op->params().set("map", ParamValue{std::string(name)});
        const NodeValue value = op->evaluate(context, {NodeValue{input}});
        const auto out = strandsFromValue(&value);
        const Vec3f want = std::string(name) == "paint" ? Vec3f(0.25f, 0.5f, 0.75f) : Vec3f(0.6f, 0.6f, 0.6f);
        EXPECT_EQ(strandColor(*out, 0), want) << name;
        // The unrooted strand keeps the plain color parameter, even for the strand channel, which
        // does hold a value for it.
        EXPECT_EQ(strandColor(*out, 1), Vec3f(0.1f, 0.1f, 0.1f)) << name;
    }
}

// A name in the groom's map catalogue takes its kind from the entry: a
// texture map reads its image file, a vertex map the scalp's colour set.
TEST(HairColor, MapCatalogueEntries) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv_hair_color_map_" + std::to_string(::getpid()) + ".png");
    // A single pixel: 51, 102 and 204 over 255 are 0.2, 0.4 and 0.8.
    writePngFile(path.string(), 1, 1, 3, {51, 102, 204});
    ScalpMesh mesh = scalp_testing::quadMesh();
    // All corners share one UV, so wherever the strand is rooted it reads that one pixel.
    mesh.setCornerUvs(std::vector<ScalpMesh::Uv>(3 * mesh.triangles.size(), ScalpMesh::Uv{0.5f, 0.5f}));
    mesh.setColorSet("paint", std::vector<Rgba>(3 * mesh.triangles.size(), Rgba{0.25f, 0.5f, 0.75f, 1.0f}));
    auto scalp = std::make_shared<const ScalpMesh>(std::move(mesh));
    auto catalog = std::make_shared<MapCatalogValue>();
    // One entry for each outcome: a readable texture, a texture without a file, a colour set the
    // scalp has, one it lacks, and a guide layer.
    catalog->entries["hairline"] = MapCatalogEntry{"texture", path.string(), 4};
    catalog->entries["blank"] = MapCatalogEntry{"texture", "", 4};
    catalog->entries["paint"] = MapCatalogEntry{"vertices", "", 4};
    catalog->entries["gone"] = MapCatalogEntry{"vertices", "", 4};
    catalog->entries["layer"] = MapCatalogEntry{"guides", "", 1};
    ExternalInputs externals;
    externals.set("scalp", scalp, 1);
    externals.set("maps", std::shared_ptr<const MapCatalogValue>(catalog), 2);
    EvalContext context;
    context.externals = &externals;
    auto in = std::make_shared<StrandSet>();
    in->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 0, 1)}, {}, StrandRoot{0, 0.3f, 0.3f});
    const std::shared_ptr<const StrandSet> input = in;
    std::unique_ptr<Operator> op = make("HairColor");
    op->params().set("mode", ParamValue{std::string("color")});
    // Runs the node with the named map and gives the colour of the only strand. It captures the
    // context by reference, so the change of externals further down applies to later calls.
    const auto colourOf = [&](const char* name) {
        op->params().set("map", ParamValue{std::string(name)});
        const NodeValue value = op->evaluate(context, {NodeValue{input}});
        return strandColor(*strandsFromValue(&value), 0);
    };
    const Vec3f texel = colourOf("hairline");
    EXPECT_NEAR(texel.x, 0.2f, 1e-6f);
    EXPECT_NEAR(texel.y, 0.4f, 1e-6f);
    EXPECT_NEAR(texel.z, 0.8f, 1e-6f);
    EXPECT_EQ(op->contextHash(context), imageFileStamp(path.string()));
    // The colours come back exactly, since the corners of a triangle all hold the same value; the
    // texture above needs a tolerance for its division by 255.
    EXPECT_EQ(colourOf("paint"), Vec3f(0.25f, 0.5f, 0.75f));
    // The text expected after the common start of the message, by map name.
    const std::vector<std::pair<const char*, std::string>> failures = {
        {"blank", "the texture map has no image file yet"},
        {"gone", "the vertex map does not fit this scalp (paint it again, or convert it)"},
        {"layer",
         "a guide layer reaches the strands through Interpolate (put HairColor after it); for painted color, convert "
         "the map to vertices or a texture"},
    };
    for (const auto& failure : failures) {
        const char* name = failure.first;
        EXPECT_EQ(errorOf([&] { colourOf(name); }), "HairColor: map '" + std::string(name) + "': " + failure.second);
    }
    op->params().set("map", ParamValue{std::string("blank")});
    // Without an image file there is no stamp to take, so the context adds nothing to the hash.
    EXPECT_EQ(op->contextHash(context), 0u);
    // Without a scalp with UVs a catalogued texture cannot be read either.
    ExternalInputs bare;
    // Same catalogue, but no scalp: the map is found by name and still cannot be looked up.
    bare.set("maps", std::shared_ptr<const MapCatalogValue>(catalog), 2);
    context.externals = &bare;
    EXPECT_EQ(errorOf([&] { colourOf("hairline"); }), "HairColor: map 'hairline': an image needs a scalp with UVs");
    // The checks above are of the kind that lets the test go on after a failure, so the file is
    // removed in that case too.
    std::filesystem::remove(path);
}

TEST(HairColor, ClumpShareAndItsNote) {
    auto in = strands(12);
    std::vector<float>& clump = in->addStrandChannel("clumpId", 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Strands fall into clumps by whole number: 2.1, 2.9 and 2.0 are one clump, 7.5, 7.0 and 7.99
    // another, -3.5 and -3.1 a third, 0.0 and 0.5 a fourth. NaN and 1e30 name no clump.
    const float values[12] = {2.1f, 2.9f, 2.0f, 7.5f, 7.0f, 7.99f, nan, 1e30f, -3.5f, -3.1f, 0.0f, 0.5f};
    std::copy(values, values + 12, clump.begin());
    std::unique_ptr<Operator> op = make("HairColor");
    // A share of 1 makes the strands of a clump vary fully together, so equality within a group
    // can be exact.
    op->params().set("clumpShare", ParamValue{1.0});
    op->params().set("hueRandom", ParamValue{0.4});
    op->params().set("saturationRandom", ParamValue{0.4});
    op->params().set("dye", ParamValue{Vec3f(0.9f, 0.6f, 0.5f)});
    const NotedRun shared = runNoted(*op, in);
    EXPECT_TRUE(shared.notes.empty());
    const StrandSet& out = *shared.out;
    // Strands 6 and 7, the NaN and the huge value, are left out here and checked against a run
    // without the channel.
    for (const auto& group : std::vector<std::vector<std::size_t>>{{0, 1, 2}, {3, 4, 5}, {8, 9}, {10, 11}}) {
        for (std::size_t k = 1; k < group.size(); ++k) {
            EXPECT_EQ(strandValue(out, "melanin", group[k]), strandValue(out, "melanin", group[0])) << group[k];
            EXPECT_EQ(strandColor(out, group[k]), strandColor(out, group[0])) << group[k];
        }
    }
    // Without these two checks a node that gave all strands one colour would pass the test.
    EXPECT_NE(strandValue(out, "melanin", 0), strandValue(out, "melanin", 3));
    EXPECT_NE(strandValue(out, "melanin", 8), strandValue(out, "melanin", 10));
    // A NaN or out-of-range clump value draws on its own: as without the channel.
    auto bare = strands(12);
    const NotedRun own = runNoted(*op, bare);
    EXPECT_EQ(own.notes, std::vector<std::string>{"clumpShare: no clumpId channel reaches HairColor (put it after a "
                                                  "Clump), so each strand varies on its own"});
    for (const std::size_t i : {std::size_t(6), std::size_t(7)}) {
        EXPECT_EQ(strandValue(out, "melanin", i), strandValue(*own.out, "melanin", i)) << i;
        EXPECT_EQ(strandColor(out, i), strandColor(*own.out, i)) << i;
    }
    op->params().set("clumpShare", ParamValue{0.5});
    // The note belongs to a full share: at 0.5 the missing channel goes unremarked.
    EXPECT_TRUE(runNoted(*op, bare).notes.empty());
}

TEST(HairColor, SpecularChannelOnlyWhenItDiffers) {
    auto in = strands(8);
    in->addStrandChannel("specular", 0.7f);
    std::unique_ptr<Operator> op = make("HairColor");
    // 0.3 is the node's default, so no channel is written, and the 0.7 the input carried is gone
    // too.
    op->params().set("specular", ParamValue{0.3});
    EXPECT_FALSE(run(*op, in)->strandChannel("specular"));
    op->params().set("specular", ParamValue{0.31});
    op->params().set("tilt", ParamValue{4.0});
    const auto out = run(*op, in);
    for (std::size_t i = 0; i < out->strandCount(); ++i) {
        EXPECT_FLOAT_EQ(strandValue(*out, "specular", i), 0.31f);
        EXPECT_EQ(strandValue(*out, "tilt", i), 4.0f);
    }
    // Read after both parameters were changed; ASSERT stops the test on a wrong size, before
    // entries 5 and 6 are indexed.
    const std::vector<ChannelWrite> writes = op->channelWrites();
    ASSERT_EQ(writes.size(), 7u);
    EXPECT_EQ(writes[5].name, "specular");
    EXPECT_EQ(writes[6].name, "tilt");
}

// Every value in 0..1, the same by id whatever the order, and one edited
// strand through the incremental run equals the full run.
TEST(HairColor, OrderFreeAndIncrementalEqualsFull) {
    std::unique_ptr<Operator> op = make("HairColor");
    // Turns on most of the random parts, so that a draw that depended on strand position instead
    // of id would show in at least one channel.
    op->params().set("hueRandom", ParamValue{0.5});
    op->params().set("greys", ParamValue{0.3});
    op->params().set("tipStrength", ParamValue{0.8});
    op->params().set("tipOffsetRandom", ParamValue{0.3});
    op->params().set("specularRandom", ParamValue{0.5});
    const auto in = strands(400);
    const auto full = run(*op, in);
    auto reversed = std::make_shared<StrandSet>();
    // Tests i before lowering it, so the unsigned index runs from the last strand down to 0
    // without wrapping round.
    for (std::size_t i = in->strandCount(); i-- > 0;)
        reversed->addStrand(in->ids()[i],
                            std::vector<Vec3f>(in->strandPoints(i), in->strandPoints(i) + in->strandPointCount(i)));
    const auto back = run(*op, reversed);
    const std::size_t n = in->strandCount();
    for (std::size_t i = 0; i < n; ++i) {
        // Strand i of the original set is strand n - 1 - i of the reversed one; with 400 strands,
        // 0 pairs with 399.
        EXPECT_EQ(strandColor(*full, i), strandColor(*back, n - 1 - i));
        EXPECT_EQ(strandValue(*full, "specular", i), strandValue(*back, "specular", n - 1 - i));
        for (std::size_t j = 0; j < in->strandPointCount(i); ++j)
            EXPECT_EQ((*full->pointChannel("colorG"))[full->strandBegin(i) + j],
                      (*back->pointChannel("colorG"))[back->strandBegin(n - 1 - i) + j]);
    }
    for (const char* name : {"colorR", "colorG", "colorB"})
        for (const float v : *full->pointChannel(name)) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }

    // Strand 9 edited (its id changes its draws); only it is listed.
    auto edited = std::make_shared<StrandSet>();
    // Same points as before and only the id of strand 9 differs, so a difference in its colour can
    // come only from its draws.
    for (std::size_t i = 0; i < n; ++i)
        edited->addStrand(i == 9 ? 999999 : in->ids()[i],
                          std::vector<Vec3f>(in->strandPoints(i), in->strandPoints(i) + in->strandPointCount(i)));
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {9};
    IncrementalInputs incremental;
    // The full run's output stands in for the result of the last evaluation, on which the node
    // patches the listed strand.
    incremental.previous = NodeValue{full};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    // ASSERT and not EXPECT: a declined run leaves no output to read in the lines that follow.
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(edited)}},
                                        &incremental, out, outChanges));
    const auto patched = strandsFromValue(&out);
    const auto fresh = run(*op, edited);
    for (const char* name : {"melanin", "melaninRedness", "colorR", "colorG", "colorB", "specular"})
        EXPECT_EQ(*patched->strandChannel(name), *fresh->strandChannel(name)) << name;
    for (const char* name : {"colorR", "colorG", "colorB"})
        EXPECT_EQ(*patched->pointChannel(name), *fresh->pointChannel(name)) << name;
    // Shows that strand 9 really was recomputed; a node that handed the old output on would not
    // pass.
    EXPECT_NE(strandColor(*patched, 9), strandColor(*full, 9));
}

// p is an index over all points of the set, so callers add strandBegin of the strand.
Vec3f pointColor(const StrandSet& set, std::size_t p) {
    return Vec3f((*set.pointChannel("colorR"))[p], (*set.pointChannel("colorG"))[p], (*set.pointChannel("colorB"))[p]);
}

TEST(Bands, NothingToDoHandsTheInputOn) {
    std::unique_ptr<Operator> op = make("Bands");
    op->params().set("strength", ParamValue{0.0});
    const std::shared_ptr<const StrandSet> in = strands(10);
    // Compares pointers, not values: the very same set must come out, without a copy. Guards is at
    // its default of 1, so there is no undercoat either.
    EXPECT_EQ(run(*op, in), in);
    // Strength is still 0 here, so the error shows that the text is checked before the early exit.
    op->params().set("guardsBy", ParamValue{std::string("tallest")});
    EXPECT_EQ(errorOf([&] { run(*op, in); }), "Bands: guardsBy must be random or longest");
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext(), {}); }), "Bands: strands input not connected");
}

TEST(Bands, NoGuardsMakeEveryStrandUndercoat) {
    auto in = strands(50);
    std::unique_ptr<Operator> hair = make("HairColor");
    const auto coloured = run(*hair, in);
    // The two ways end at the same result by different routes: no random draw is below 0, and by
    // length the threshold is infinity.
    for (const char* by : {"random", "longest"}) {
        std::unique_ptr<Operator> op = make("Bands");
        op->params().set("guards", ParamValue{0.0});
        op->params().set("guardsBy", ParamValue{std::string(by)});
        op->params().set("undercoatDye", ParamValue{Vec3f(0.5f, 1.0f, 0.25f)});
        const auto out = run(*op, coloured);
        for (std::size_t i = 0; i < out->strandCount(); ++i) {
            const Vec3f base = strandColor(*coloured, i);
            // The comparison is exact because the node forms the same float products; green is
            // multiplied by 1 and stays as it was.
            const Vec3f want(base.x * 0.5f, base.y, base.z * 0.25f);
            EXPECT_EQ(strandColor(*out, i), want) << by << " " << i;
            for (std::size_t j = 0; j < out->strandPointCount(i); ++j)
                EXPECT_EQ(pointColor(*out, out->strandBegin(i) + j), want) << by << " " << i;
        }
    }
}

TEST(Bands, CountZeroActsAsOneAndValuesStayInRange) {
    std::unique_ptr<Operator> op = make("Bands");
    // These strands have no colour channels, so the bands are blended over the default hair
    // colour.
    const auto in = strands(60);
    op->params().set("count", ParamValue{int64_t(1)});
    const auto one = run(*op, in);
    op->params().set("count", ParamValue{int64_t(0)});
    const auto zero = run(*op, in);
    // Exact equality over all points, so a count of 0 has to take the same path through the
    // profile as 1, random shift and stretch included.
    for (const char* name : {"colorR", "colorG", "colorB"}) {
        EXPECT_EQ(*one->pointChannel(name), *zero->pointChannel(name)) << name;
        for (const float v : *one->pointChannel(name)) {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
    EXPECT_FALSE(one->strandChannel("colorR"));  // all guard hairs: no strand colours
}

// One seed in both nodes and no clump channel: the band melanin moves by the
// draw that moved the hair's melanin.
TEST(Bands, BandPigmentSharesHairColorsDraw) {
    std::unique_ptr<Operator> hair = make("HairColor");
    // Both nodes get the same melanin and the same seed; the random amount is left at its default
    // in both, so the two offsets can match.
    hair->params().set("melanin", ParamValue{0.5});
    hair->params().set("seed", ParamValue{int64_t(7)});
    std::unique_ptr<Operator> op = make("Bands");
    op->params().set("melanin", ParamValue{0.5});
    op->params().set("seed", ParamValue{int64_t(7)});
    // A profile of 1 throughout, with strength at its default of 1, makes the blend weight 1, so
    // the points show the band colour alone.
    op->params().set("profile", ParamValue{Ramp::constant(1.0f)});
    const auto coloured = run(*hair, strands(30));
    const auto out = run(*op, coloured);
    for (std::size_t i = 0; i < out->strandCount(); ++i) {
        const uint64_t id = out->ids()[i];
        const auto combine = [](uint64_t h, uint64_t v) {
            return h ^ (v + kHashGoldenIncrement + (h << 6) + (h >> 2));
        };
        // The strand key with seed 7. The node derives it the same way from the id, the seed and
        // the shared salt.
        const uint64_t key = hash64(combine(id, 7 ^ 0xc0105));
        // 0.6 and 0.1 are the Bands defaults for redness and its random part, and 2 is the number
        // of the redness draw.
        const float red = 0.6f + (2.0f * unitFromHash(hash64(combine(key, 2))) - 1.0f) * 0.1f;
        // Uses the melanin HairColor wrote, not a value worked out here, so the check holds only
        // if both nodes made the same draw.
        const Vec3f band = melaninColor(strandValue(*coloured, "melanin", i), red, Vec3f(1, 1, 1));
        // The first point stands for the strand, as the profile does not change along it. The node
        // computes own + (band - own), which can round, hence the tolerance.
        const Vec3f got = pointColor(*out, out->strandBegin(i));
        EXPECT_NEAR(got.x, band.x, 1e-6f) << i;
        EXPECT_NEAR(got.y, band.y, 1e-6f) << i;
    }
}

// Lengths 1..10 and one NaN strand: k = floor(0.5 * 11) = 5 picks length 6
// (snapped on the log grid, so the strand of length 6 may fall either side);
// the NaN strand sorts last and is undercoat.
TEST(Bands, LongestGuardsWithANaNLength) {
    auto in = std::make_shared<StrandSet>();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // First in the set, so its result is strand 0 below.
    in->addStrand(50, {Vec3f(0, 0, 0), Vec3f(nan, 0, 0)});
    // Each strand's id equals its length, added from longest to shortest, so the input is not
    // sorted the way the threshold needs it.
    for (int i = 10; i >= 1; --i) in->addStrand(uint64_t(i), {Vec3f(0, 0, 0), Vec3f(0, 0, float(i))});
    std::unique_ptr<Operator> op = make("Bands");
    op->params().set("guards", ParamValue{0.5});
    op->params().set("guardsBy", ParamValue{std::string("longest")});
    // Without bands a guard hair keeps the default colour, and the black dye below marks the
    // undercoat, so one look at the colour tells the two apart.
    op->params().set("strength", ParamValue{0.0});
    op->params().set("undercoatDye", ParamValue{Vec3f(0.0f, 0.0f, 0.0f)});
    const auto out = run(*op, in);
    EXPECT_EQ(strandColor(*out, 0), Vec3f(0, 0, 0));
    for (std::size_t s = 1; s < out->strandCount(); ++s) {
        // Length 6 is the picked length itself, and snapping may move the threshold to either side
        // of it.
        if (out->ids()[s] == 6) continue;
        const bool guard = out->ids()[s] >= 6;
        EXPECT_EQ(strandColor(*out, s), guard ? defaultHairColor() : Vec3f(0, 0, 0)) << out->ids()[s];
    }
}

TEST(Bands, IncrementalEqualsFull) {
    std::unique_ptr<Operator> op = make("Bands");
    // Below 1, so undercoat is on and the strand channels are written too. The guards are drawn at
    // random, because a choice by length would decline the incremental run.
    op->params().set("guards", ParamValue{0.6});
    op->params().set("count", ParamValue{int64_t(3)});
    // HairColor with its defaults writes strand colours and no point colours, so the points take
    // their base from the strand and an edit of the strand colour reaches them.
    const auto in = run(*make("HairColor"), strands(300));
    const auto first = run(*op, in);
    // A copy, so that the input the first result was made from keeps its value while strand 11 is
    // changed.
    auto edited = std::make_shared<StrandSet>(*in);
    (*edited->mutableStrandChannel("colorR"))[11] = 0.9f;
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {11};
    IncrementalInputs incremental;
    // Made from the set before the edit; only strand 11 may differ from what a full run now gives.
    incremental.previous = NodeValue{first};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(edited)}},
                                        &incremental, out, outChanges));
    const auto patched = strandsFromValue(&out);
    const auto full = run(*op, edited);
    for (const char* name : {"colorR", "colorG", "colorB"}) {
        EXPECT_EQ(*patched->pointChannel(name), *full->pointChannel(name)) << name;
        // Covers the strand colours as well, which are rewritten for guard hairs even though the
        // bands touch only their points.
        EXPECT_EQ(*patched->strandChannel(name), *full->strandChannel(name)) << name;
    }
}

TEST(RenderData, DefaultsGiveFullOpacityAndOverwriteAnInputChannel) {
    auto in = strands(40);
    // Would show through as 0.25 if the node kept or multiplied what the input carried.
    in->addPointChannel("opacity", 0.25f);
    std::unique_ptr<Operator> op = make("RenderData");
    const auto out = run(*op, in);
    for (const float v : opacityOf(*out)) EXPECT_EQ(v, 1.0f);
    // The same address, so the output did not copy the positions to add its one channel.
    EXPECT_EQ(out->positions().data(), in->positions().data());  // positions shared
    EXPECT_EQ(errorOf([&] { op->evaluate(EvalContext(), {}); }), "RenderData: strands input not connected");
}

TEST(RenderData, RandomFactorIsPerIdWhateverElseExists) {
    std::unique_ptr<Operator> op = make("RenderData");
    op->params().set("opacityRandom", ParamValue{1.0});
    // The profile starts at 1, so the opacity at the root is the strand's random factor itself.
    op->params().set("opacityProfile", ParamValue{Ramp::linear(1.0f, 0.5f)});
    const auto all = run(*op, strands(60));
    // Every third strand alone, in reverse order: the same ids get the same values.
    auto some = std::make_shared<StrandSet>();
    // Keeps strands 57, 54 and so on down to 0, twenty in all, with their ids but at other indices
    // and with other neighbours.
    for (std::size_t i = 60; i-- > 0;)
        if (i % 3 == 0) {
            std::vector<Vec3f> line(all->strandPoints(i), all->strandPoints(i) + all->strandPointCount(i));
            some->addStrand(all->ids()[i], line);
        }
    const auto part = run(*op, some);
    const std::vector<float>& a = opacityOf(*all);
    const std::vector<float>& b = opacityOf(*part);
    std::vector<float> factors;
    for (std::size_t k = 0; k < part->strandCount(); ++k) {
        // Finds the strand of the full set by id, as the indices of the two sets no longer agree.
        const std::size_t i = std::find(all->ids().begin(), all->ids().end(), part->ids()[k]) - all->ids().begin();
        const std::size_t n = all->strandPointCount(i);
        // Stops before the points are compared one by one if the two strands do not have the same
        // number.
        ASSERT_EQ(n, part->strandPointCount(k));
        for (std::size_t j = 0; j < n; ++j)
            EXPECT_EQ(a[all->strandBegin(i) + j], b[part->strandBegin(k) + j]) << k << " " << j;
        const float root = a[all->strandBegin(i)];
        EXPECT_GT(root, 0.0f);
        EXPECT_LE(root, 1.0f);
        factors.push_back(root);
        // The profile by relative position: the tip is half the root.
        if (n > 1) {
            EXPECT_FLOAT_EQ(a[all->strandBegin(i) + n - 1], 0.5f * root);
        }
    }
    std::sort(factors.begin(), factors.end());
    EXPECT_LT(std::unique(factors.begin(), factors.end()) - factors.begin(), 21);
    EXPECT_GT(std::unique(factors.begin(), factors.end()) - factors.begin(), 15);
}

TEST(RenderData, ValuesStayInRangeAndOnePointTakesTheRoot) {
    std::unique_ptr<Operator> op = make("RenderData");
    Ramp ramp;
    // Ends at 4, far above 1, so the output stays in range only if the product is clamped.
    ramp.keys = {{0.0f, 0.3f}, {1.0f, 4.0f}};
    op->params().set("opacityProfile", ParamValue{ramp});
    // Weight 0.1 gives 0.1 * 3 - 0.5 = -0.2 and weight 0.6 gives 1.3, so the map leaves the range
    // at both ends.
    op->params().set("opacity", ParamValue{attribute("weight", -0.5f, 2.5f)});
    const auto in = strands(30);
    const auto out = run(*op, in);
    const std::vector<float>& v = opacityOf(*out);
    for (const float x : v) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
    }
    for (std::size_t i = 0; i < out->strandCount(); ++i)
        if (out->strandPointCount(i) == 1) {
            const float weight = (*in->strandChannel("weight"))[i];
            // The mapped value is clamped before the profile is applied: weight 0.4 gives 0.7 and
            // then 0.7 * 0.3 = 0.21, while weight 0.6 gives 1.3, clamped to 1, and then 0.3.
            const float d = std::min(std::max(weight * 3.0f - 0.5f, 0.0f), 1.0f);
            EXPECT_FLOAT_EQ(v[out->strandBegin(i)], std::min(d * 0.3f, 1.0f)) << i;
        }
}

// A channel changed on one listed strand: the incremental run recomputes it
// even though the mapped opacity is not said to read the strands.
TEST(RenderData, IncrementalRunEqualsTheFullRun) {
    std::unique_ptr<Operator> op = make("RenderData");
    op->params().set("opacity", ParamValue{attribute("weight", 0.0f, 1.0f)});
    // Random factors are on, so the patched strand has to repeat its own draw to equal the full
    // run.
    op->params().set("opacityRandom", ParamValue{0.5});
    const auto before = strands(300);
    const auto first = run(*op, before);
    auto after = std::make_shared<StrandSet>(*before);
    // Strand 7 has two points and a weight of 0.7, which the edit raises to 0.95.
    const std::size_t edited = 7;
    (*after->mutableStrandChannel("weight"))[edited] = 0.95f;
    auto changes = std::make_shared<StrandChanges>();
    changes->strands = {static_cast<uint32_t>(edited)};
    IncrementalInputs incremental;
    incremental.previous = NodeValue{first};
    incremental.hasPrevious = true;
    incremental.inputChanges = {changes};
    NodeValue out;
    StrandChanges outChanges;
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}},
                                        &incremental, out, outChanges));
    // The node reports just the strand that came in as changed, so what follows it in a graph can
    // stay incremental as well.
    EXPECT_EQ(outChanges.strands, changes->strands);
    const auto full = run(*op, after);
    const auto patched = strandsFromValue(&out);
    const std::vector<float>& a = opacityOf(*patched);
    const std::vector<float>& b = opacityOf(*full);
    ASSERT_EQ(a.size(), b.size());
    // Goes over all points, so it also catches a strand that was changed without being listed.
    for (std::size_t p = 0; p < a.size(); ++p) EXPECT_EQ(a[p], b[p]) << p;
    // The edit must be visible at the strand's root, or the equality above would prove little.
    EXPECT_NE(opacityOf(*first)[before->strandBegin(edited)], a[before->strandBegin(edited)]);

    // Nothing listed hands the previous output on.
    IncrementalInputs none;
    none.previous = NodeValue{first};
    none.hasPrevious = true;
    // The input is still the edited set, yet the list is empty: the node goes by the list and does
    // not compare the sets.
    none.inputChanges = {std::make_shared<StrandChanges>()};
    ASSERT_TRUE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}}, &none, out,
                                        outChanges));
    // The same pointer as before, so no new set was made.
    EXPECT_EQ(strandsFromValue(&out), first);
    // A record that says all declines.
    IncrementalInputs all;
    all.previous = NodeValue{first};
    all.hasPrevious = true;
    auto everything = std::make_shared<StrandChanges>();
    // With this flag there is no list of single strands to patch, so the node has to return false
    // and leave the work to a full run.
    everything->all = true;
    all.inputChanges = {everything};
    EXPECT_FALSE(op->evaluateIncremental(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(after)}}, &all, out,
                                         outChanges));
}

}  // namespace
}  // namespace quorvane
