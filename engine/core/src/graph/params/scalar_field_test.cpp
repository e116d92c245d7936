/*
 * Checks how parameter fields resolve and read their sources, how expressions see the evaluation
 * context, and how preview marks and scalp histories behave. The field tests build a small
 * ParamSet holding one value, construct the field and compare exact numbers or whole error
 * messages, so a reworded message breaks them. Most scenes are a two-triangle square or a few
 * generated strands, with values uniform enough that the expected number does not depend on where
 * a root lies. The environment tests go through ExternalInputs and EvalContext, which must outlive
 * the environments made from them.
 */
#include "core_test_operators.h"

#include <quorvane/graph/expression_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/image/png.h>
#include <quorvane/graph/preview_marks.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace quorvane {
namespace {

// Returns the message of the exception f throws, or "no error", so that a missing failure shows up
// as a readable mismatch.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Two triangles of a unit square with a colour set "green" and, optionally, UVs.
std::shared_ptr<ScalpMesh> squareScalp(bool uvs) {
    auto mesh =
        std::make_shared<ScalpMesh>(std::vector<Vec3f>{Vec3f{0, 0, 0}, Vec3f{1, 0, 0}, Vec3f{1, 1, 0}, Vec3f{0, 1, 0}},
                                    std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    // Colours are stored per triangle corner: two triangles with three corners give six entries.
    mesh->setColorSet("green", std::vector<Rgba>(6, Rgba{0, 1, 0, 1}));
    // The corners share one UV, so a root anywhere on the square samples the same spot of an
    // image.
    if (uvs) mesh->setCornerUvs(std::vector<ScalpMesh::Uv>(6, ScalpMesh::Uv{0.5f, 0.5f}));
    return mesh;
}

// The component keeps MapRef's default. A test that needs another one takes the MapRef out,
// changes it and sets it again.
ParamSet mapParams(MapRef::Source source, const std::string& name, float lo = 0.0f, float hi = 1.0f) {
    MapRef ref;
    ref.source = source;
    ref.name = name;
    ref.min = lo;
    ref.max = hi;
    ParamSet params;
    params.set("p", ref);
    return params;
}

TEST(ScalarFieldTest, ConstantsInputsAndScales) {
    ParamSet params;
    params.set("p", 2.0);
    auto strands = coretest::makeStrands(2);
    EXPECT_EQ(ScalarField(params, "p", nullptr, nullptr).at(*strands, 1), 2.0f);
    // The stored 2.0 stays in place and becomes the scale of the input: 0.5 * 2.0 = 1.0, for the
    // value and for the upper bound alike.
    params.setFieldInput("p", constantField(0.5f));
    ScalarField scaled(params, "p", nullptr, nullptr);
    EXPECT_EQ(scaled.at(*strands, 0), 1.0f);
    EXPECT_EQ(scaled.upperBound(), 1.0f);
    params.set("p", MapRef{});
    EXPECT_EQ(ScalarField(params, "p", nullptr, nullptr).at(*strands, 0), 0.5f);  // a map beside an input: scale 1
}

TEST(ScalarFieldTest, ColorSetsPickComponentsAndRemap) {
    auto scalp = squareScalp(false);
    auto strands = coretest::makeStrands(1);
    ParamSet params = mapParams(MapRef::Source::ColorSet, "green");
    MapRef ref = std::get<MapRef>(params.value("p"));
    ref.component = MapRef::Component::Luminance;
    params.set("p", ref);
    // The colour is (0, 1, 0), so just the green weight of the luminance sum remains.
    EXPECT_FLOAT_EQ(ScalarField(params, "p", scalp.get(), nullptr).at(*strands, 0), 0.7152f);
    ref.component = MapRef::Component::G;
    // The range runs backwards: a green of 1 lands on max, 0.5, while the upper bound has to
    // report the larger end, 2.
    ref.min = 2.0f;
    ref.max = 0.5f;
    params.set("p", ref);
    ScalarField backwards(params, "p", scalp.get(), nullptr);
    EXPECT_FLOAT_EQ(backwards.at(*strands, 0), 0.5f);
    EXPECT_EQ(backwards.upperBound(), 2.0f);
    EXPECT_EQ(errorOf([&] { ScalarField(mapParams(MapRef::Source::ColorSet, "red"), "p", scalp.get(), nullptr); }),
              "param 'p': the scalp has no color set 'red'");
}

TEST(ScalarFieldTest, AShortRootsListReadsAsUnrooted) {
    auto scalp = squareScalp(false);
    StrandSet strands;
    strands.addStrand(1, {Vec3f{}, Vec3f{0, 1, 0}}, {}, StrandRoot{0, 0.2f, 0.2f});
    strands.addStrand(2, {Vec3f{}, Vec3f{0, 1, 0}}, {}, StrandRoot{1, 0.2f, 0.2f});
    // Leaves two strands with one root. Strand 1 must then be treated as unrooted instead of
    // reading past the list.
    strands.mutableRoots().resize(1);
    MapRef g = std::get<MapRef>(mapParams(MapRef::Source::ColorSet, "green").value("p"));
    g.component = MapRef::Component::G;
    ParamSet params;
    params.set("p", g);
    ScalarField green(params, "p", scalp.get(), nullptr);
    EXPECT_EQ(green.at(strands, 0), 1.0f);
    EXPECT_EQ(green.at(strands, 1), 0.0f);  // past the roots: no face, zeros
}

TEST(ScalarFieldTest, ATextureMapSamplesItsPngTexels) {
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's image.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("qv_scalar_field_" + std::to_string(::getpid()) + ".png");
    const std::vector<uint8_t> grey = {10, 20, 30, 40};  // rows top-down
    writePngFile(path.string(), 2, 2, 1, grey);
    auto scalp = squareScalp(true);
    auto strands = coretest::makeStrands(1);
    ParamSet params = mapParams(MapRef::Source::Texture, path.string());
    MapRef ref = std::get<MapRef>(params.value("p"));
    ref.component = MapRef::Component::R;
    params.set("p", ref);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            // Aims at the centre of a texel. V grows upwards while the PNG rows run down, hence
            // the 1 - ...: row 0, column 0 gives (0.25, 0.75), the top left texel with value 10.
            const ScalpMesh::Uv uv{(column + 0.5f) / 2.0f, 1.0f - (row + 0.5f) / 2.0f};
            scalp->setCornerUvs(std::vector<ScalpMesh::Uv>(6, uv));
            // A field is built anew for each texel, after the UVs have changed. Texels must come
            // back as value / 255 with no blending from neighbours, which sampling at exact
            // centres allows.
            EXPECT_FLOAT_EQ(ScalarField(params, "p", scalp.get(), nullptr).at(*strands, 0),
                            grey[std::size_t(row * 2 + column)] / 255.0f);
        }
    }
    std::filesystem::remove(path);
}

TEST(ScalarFieldTest, TextureNeedsUvsAndReportsTheTextureError) {
    auto bare = squareScalp(false);
    // The UV check comes before the image is loaded, so the file name does not matter here.
    EXPECT_EQ(errorOf([&] { ScalarField(mapParams(MapRef::Source::Texture, "a.png"), "p", bare.get(), nullptr); }),
              "param 'p': a texture map needs a scalp with UVs");
    auto withUvs = squareScalp(true);
    const std::string missing = std::string(QUORVANE_TEST_DATA_DIR) + "/no_such_image.png";
    EXPECT_EQ(errorOf([&] { ScalarField(mapParams(MapRef::Source::Texture, missing), "p", withUvs.get(), nullptr); }),
              "param 'p': cannot read '" + missing + "': file not found");
}

TEST(ScalarFieldTest, AttributesReadChannelsOrFallBackToGuides) {
    auto strands = coretest::makeStrands(2);
    EXPECT_EQ(errorOf([&] {
                  ScalarField f(mapParams(MapRef::Source::Attribute, "group"), "p", nullptr, nullptr);
                  f.prepare(*strands);
              }),
              "param 'p': strands have no attribute 'group'");
    // Without prepare() the same message has to come from the first read.
    ScalarField unprepared(mapParams(MapRef::Source::Attribute, "group"), "p", nullptr, nullptr);
    EXPECT_EQ(errorOf([&] { unprepared.at(*strands, 0); }), "param 'p': strands have no attribute 'group'");
    // Index 4 is the second point of strand 1, as the strands have three points each: strand 1
    // begins at 3.
    strands->addPointChannel("group", 0.0f)[4] = 0.5f;
    ScalarField points(mapParams(MapRef::Source::Attribute, "group", 0.0f, 2.0f), "p", nullptr, nullptr);
    points.prepare(*strands);
    EXPECT_TRUE(points.variesAlongStrand());
    // The 0 to 2 range turns 0.5 into 1.0. Reading the strand as a whole takes its first point,
    // index 3, which is still 0.
    EXPECT_EQ(points.atPoint(*strands, 1, 1), 1.0f);
    EXPECT_EQ(points.at(*strands, 1), 0.0f);
    GuideSet guides;
    guides.addGuide(1, {Vec3f{5, 0, 0}, Vec3f{5, 1, 0}}).attributes["stiff"] = 3.0f;
    guides.addGuide(2, {Vec3f{0, 0, 0}, Vec3f{0, 1, 0}}).attributes["stiff"] = 7.0f;
    // No scalp is given, so the guides are placed by their first points, at x = 5 and x = 0.
    ScalarField fromGuides(mapParams(MapRef::Source::Attribute, "stiff"), "p", nullptr, &guides);
    // A guide exactly at the query gives its own value, unweighted.
    EXPECT_EQ(fromGuides.guideSampler->valueAt(Vec3f{0, 0, 0}), 7.0f);
    // Halfway between the two guides the weights are equal: (3 + 7) / 2 = 5.
    EXPECT_FLOAT_EQ(fromGuides.guideSampler->valueAt(Vec3f{2.5f, 0, 0}), 5.0f);
}

TEST(ScalarFieldTest, GuideLayersPreferGuidesThenColorSets) {
    auto scalp = squareScalp(false);
    GuideSet guides;
    // This guide has points but no layers, which is what makes the missing layer an error at
    // construction.
    guides.addGuide(1, {Vec3f{}, Vec3f{0, 1, 0}});
    EXPECT_EQ(errorOf([&] { ScalarField(mapParams(MapRef::Source::Guide, "layer"), "p", scalp.get(), &guides); }),
              "param 'p': no guide carries the layer 'layer'");
    // No guide carries "green" but the scalp has a colour set of that name, so the field changes
    // its source.
    ScalarField colour(mapParams(MapRef::Source::Guide, "green"), "p", scalp.get(), &guides);
    EXPECT_EQ(colour.source, MapRef::Source::ColorSet);
    // With no guides connected, construction succeeds, because the strands may still bring the
    // layer. The error waits for a surface read or for prepare(), each with its own message.
    ScalarField noGuides(mapParams(MapRef::Source::Guide, "layer"), "p", scalp.get(), nullptr);
    EXPECT_EQ(errorOf([&] {
                  noGuides.atSurfacePoint(StrandRoot{0, 0, 0});
              }),
              "param 'p': a guide map here needs guides: connect them to this node's guides input");
    auto strands = coretest::makeStrands(1);
    EXPECT_EQ(errorOf([&] { noGuides.prepare(*strands); }),
              "param 'p': no guide layer 'layer' on the strands (Interpolate writes it; paint it on the guides)");
}

TEST(ScalarFieldTest, ExpressionsCheckTheirChannels) {
    auto strands = coretest::makeStrands(2);
    ScalarField constant(mapParams(MapRef::Source::Expression, "0.25"), "p", nullptr, nullptr);
    constant.prepare(*strands);
    EXPECT_FLOAT_EQ(constant.at(*strands, 1), 0.25f);
    // rfind with position 0 tests for a prefix, so the rest of the parser's message is free to
    // change.
    EXPECT_EQ(errorOf([&] {
                  ScalarField(mapParams(MapRef::Source::Expression, "1 +"), "p", nullptr, nullptr);
              }).rfind("param 'p': expression '1 +'", 0),
              0u);
    // A parameter that is not set gives a constant vector, not an error.
    VectorField bad(ParamSet{}, "v", nullptr);
    EXPECT_FALSE(bad.isExpression);
    ParamSet vec;
    // The source is left at its default, which the expected message shows to be a texture.
    MapRef texture;
    texture.name = "a.png";
    vec.set("v", texture);
    EXPECT_EQ(errorOf([&] { VectorField(vec, "v", nullptr); }),
              "param 'v': a vector takes an expression (a texture map gives one number)");
}

TEST(ExpressionEnvironmentTest, LookupsAreCachedAndExplainFailures) {
    auto scalp = squareScalp(false);
    auto catalog = std::make_shared<MapCatalogValue>();
    // An entry with an empty path stands for a map that has been declared but has no image yet.
    catalog->entries["paint"] = MapCatalogEntry{"texture", ""};
    catalog->entries["photo"] = MapCatalogEntry{"texture", "photo.png"};
    ExternalInputs inputs;
    inputs.set("maps", std::shared_ptr<const MapCatalogValue>(catalog), 5);
    EvalContext ctx;
    ctx.externals = &inputs;
    ctx.time = 2.0;
    ExpressionEnvironment env = expressionEnvironment(ctx);
    // Time 2.0 gives frame 48, so the context runs at 24 frames per second unless told otherwise.
    EXPECT_EQ(env.frame, 48.0);
    // An unknown name gives an empty result, while a known map that cannot be used throws.
    EXPECT_FALSE(env.lookupMap("nothing"));
    EXPECT_EQ(errorOf([&] { env.lookupMap("paint"); }), "map(\"paint\"): the texture map has no image file yet");
    // Asked again on purpose: a failed lookup must repeat its message and not turn into an empty
    // result.
    EXPECT_EQ(errorOf([&] { env.lookupMap("paint"); }), "map(\"paint\"): the texture map has no image file yet");
    // The map is built as a ScalarField, whose own message, with the param named 'map', is wrapped
    // in the map call's. It fails on the missing scalp before it opens photo.png.
    EXPECT_EQ(errorOf([&] { env.lookupMap("photo"); }),
              "map(\"photo\"): param 'map': a texture map needs a scalp with UVs");
    inputs.set("scalp", std::shared_ptr<const ScalpMesh>(scalp), 9);
    // A fresh environment is made after the scalp is added, so that no earlier lookup result is
    // carried over.
    ExpressionEnvironment withScalp = expressionEnvironment(ctx);
    auto green = withScalp.lookupMap("green");
    ASSERT_TRUE(green);
    // The last argument picks the component: 1 is green and 7 is luminance, while -1 matches no
    // component and reads 0.
    EXPECT_EQ(green->sample(StrandRoot{0, 0.1f, 0.1f}, 1), 1.0f);
    EXPECT_FLOAT_EQ(green->sample(StrandRoot{0, 0.1f, 0.1f}, 7), 0.7152f);
    EXPECT_EQ(green->sample(StrandRoot{0, 0.1f, 0.1f}, -1), 0.0f);
}

TEST(ExpressionEnvironmentTest, GuideLayersComeFromTheHierarchyToo) {
    GuideHierarchy hierarchy;
    const int32_t group = hierarchy.addGroup("g", 0);
    GuideSet carried;
    carried.addGuide(1, {Vec3f{}, Vec3f{0, 1, 0}}).attributes["curl"] = 0.5f;
    hierarchy.addGuides(group, carried, TubeProfile());
    ExternalInputs inputs;
    inputs.set("hierarchy", std::shared_ptr<const GuideHierarchy>(std::make_shared<GuideHierarchy>(hierarchy)), 3);
    EvalContext ctx;
    ctx.externals = &inputs;
    ExpressionEnvironment env = expressionEnvironment(ctx);
    auto map = env.lookupMap("curl");
    ASSERT_TRUE(map);
    // The hierarchy holds a single guide, so its value is the answer even for a root that lies on
    // no face.
    EXPECT_EQ(map->sample(StrandRoot{}, 0), 0.5f);
}

TEST(ExpressionEnvironmentTest, APerPointLayerIsNoGuideAttribute) {
    auto guides = std::make_shared<GuideSet>();
    // The layer is stored per point, and the guide sampler looks just at per-guide attributes. The
    // guide therefore counts as not carrying it.
    guides->addGuide(1, {Vec3f{}, Vec3f{0, 1, 0}}).pointAttributes["pp"] = {0.0f, 1.0f};
    ExternalInputs inputs;
    inputs.set("guides", std::shared_ptr<const GuideSet>(guides), 4);
    EvalContext ctx;
    ctx.externals = &inputs;
    ExpressionEnvironment env = expressionEnvironment(ctx);
    EXPECT_EQ(errorOf([&] { env.lookupMap("pp"); }), "map(\"pp\"): param 'map': no guide carries the layer 'pp'");
}

TEST(ExpressionEnvironmentTest, GraphEvaluationCompilesUnderTheRunsEnvironment) {
    Graph g;
    float seen = -1.0f;
    MapRef frame;
    frame.source = MapRef::Source::Expression;
    frame.name = "frame";
    const uint32_t n = g.addNode(std::make_unique<coretest::HookOp>(
        "Framed", std::vector<PortSpec>{}, std::vector<PortSpec>{coretest::port("out", PortType::Strands)},
        std::vector<ParamSpec>{ParamSpec("p", ParamValue{frame})},
        [&seen](const EvalContext&, const std::vector<NodeValue>&, Operator& op) -> NodeValue {
            // The field is built inside the node's hook, so the expression compiles while the
            // run's environment is current. Built outside the run, it would not see this frame.
            seen = ScalarField(op.params(), "p", nullptr, nullptr).atSurfacePoint(StrandRoot{});
            return NodeValue{};
        }));
    EvalContext ctx;
    ctx.time = 1.0;
    g.evaluate(n, ctx);
    // One second at 24 frames per second is frame 24; two seconds below give 48.
    EXPECT_EQ(seen, 24.0f);
    ctx.time = 2.0;  // the expression reads the frame, so the key moves with time
    g.evaluate(n, ctx);
    EXPECT_EQ(seen, 48.0f);
    // Two evaluations show that the second call was not served from the cache.
    EXPECT_EQ(g.evaluationCount(), 2u);
    EXPECT_FALSE(currentExpressionEnvironment());  // restored after the run
}

TEST(ExpressionEnvironmentTest, ContextHashFollowsWhatTheTextReads) {
    EvalContext a;
    EvalContext b;
    b.time = 5.0;
    // Text that reads nothing from the context hashes to 0 whatever the time is, so moving the
    // time does not disturb a constant expression.
    EXPECT_EQ(expressionContextHash("1 + 2", a), 0u);
    EXPECT_EQ(expressionContextHash("1 + 2", b), 0u);
    EXPECT_NE(expressionContextHash("frame * 2", a), expressionContextHash("frame * 2", b));
    // A map call gets a nonzero hash even though this context offers no map of that name.
    EXPECT_NE(expressionContextHash("map(\"m\")", a), 0u);
}

// A long channel is scanned in blocks on every core: a preview-only mark is
// found wherever it lies, at the first block's start, a block's edge or the
// last mark, and none is found where every mark is under 1.5.
TEST(PreviewMarksTest, FindsAPreviewOnlyMarkAnywhereInALongChannel) {
    std::vector<float> marks(200003, 1.0f);
    EXPECT_FALSE(anyPreviewOnly(marks.data(), marks.data() + marks.size()));
    EXPECT_FALSE(anyPreviewOnly(marks.data(), marks.data()));
    // 65535 and 65536 are the two sides of a block edge, and 200002 is the last of the 200003
    // marks.
    for (std::size_t at : {std::size_t(0), std::size_t(65535), std::size_t(65536), std::size_t(200002)}) {
        std::vector<float> one = marks;
        one[at] = 1.5f;
        EXPECT_TRUE(anyPreviewOnly(one.data(), one.data() + one.size())) << at;
        // The range ends just before the mark, so a scan that runs over its end would be caught.
        // For index 0 the range is empty.
        EXPECT_FALSE(anyPreviewOnly(one.data(), one.data() + at)) << at;
    }
}

TEST(PreviewMarksTest, MarksSelectStripAndRecognise) {
    auto set = coretest::makeStrands(4);
    std::vector<float>& marks = set->addStrandChannel("_preview", 0.0f);
    // Mark 0 leaves a strand out of the preview, 1 puts it in, and 2, being at least 1.5, makes it
    // preview-only.
    marks = {0.0f, 1.0f, 2.0f, 1.0f};
    EXPECT_EQ(previewStrands(*set), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_TRUE(hasPreviewOnly(*set));
    // One entry per strand: its index after stripping, or -1 for the preview-only strand. Strand 3
    // moves up to 2 because strand 2 is dropped.
    EXPECT_EQ(previewSelection(*set), (std::vector<int>{0, 1, -1, 2}));
    auto shared = std::shared_ptr<const StrandSet>(set);
    auto stripped = stripPreview(shared);
    EXPECT_EQ(stripped->strandCount(), 3u);
    // The id travels with its strand: 103 belonged to strand 3, now third in the list.
    EXPECT_EQ(stripped->ids()[2], 103u);
    EXPECT_FALSE(stripped->strandChannel("_preview"));
    auto plain = std::make_shared<StrandSet>(*set);
    *plain->mutableStrandChannel("_preview") = {0.0f, 1.0f, 1.49f, 1.0f};
    auto marked = std::shared_ptr<const StrandSet>(plain);
    EXPECT_FALSE(hasPreviewOnly(*marked));
    // With nothing to drop the selection is empty, which here means no renumbering, not that no
    // strand is selected.
    EXPECT_TRUE(previewSelection(*marked).empty());
    auto copy = stripPreview(marked);
    // Stripping removes just the marks in this case, so the copy shares its position storage with
    // the source. Comparing the data pointers proves that the points were not duplicated.
    EXPECT_EQ(copy->positions().data(), marked->positions().data());
    EXPECT_TRUE(samePreview(marked, copy));
    auto unmarked = std::shared_ptr<const StrandSet>(coretest::makeStrands(2));
    // A set without marks comes back as the same object.
    EXPECT_EQ(stripPreview(unmarked), unmarked);
    EXPECT_TRUE(isPreviewOnly(1.5f));
    EXPECT_FALSE(isPreviewOnly(1.49f));
}

TEST(ScalpHistoryTest, HashAndTimes) {
    const std::vector<std::vector<Vec3f>> frames(3, std::vector<Vec3f>{Vec3f{1, 2, 3}});
    // Five times for three frames: the surplus is cut, which is why the hash can equal that of b,
    // built with exactly three. Fewer times than frames are left as they are.
    auto a = makeScalpHistory(1.0 / 24, frames, {0.0, 0.1, 0.2, 0.3, 0.4});
    EXPECT_EQ(a->times.size(), 3u);
    EXPECT_EQ(makeScalpHistory(1.0 / 24, frames, {0.0, 0.1})->times.size(), 2u);
    auto b = makeScalpHistory(1.0 / 24, frames, {0.0, 0.1, 0.2});
    EXPECT_EQ(a->hash, b->hash);
    std::vector<std::vector<Vec3f>> moved = frames;
    // Changes one coordinate in the last frame, so a hash that skipped later frames would be
    // noticed.
    moved[2][0].z = 3.5f;
    EXPECT_NE(makeScalpHistory(1.0 / 24, moved, {0.0, 0.1, 0.2})->hash, a->hash);
    EvalContext ctx;
    EXPECT_FALSE(contextScalp(ctx));
    ExternalInputs inputs;
    // A strand set stored under the name "scalp" must be refused by its type, not returned as a
    // mesh.
    inputs.set("scalp", std::shared_ptr<const StrandSet>(coretest::makeStrands(1)), 1);
    ctx.externals = &inputs;
    EXPECT_FALSE(contextScalp(ctx));
    EXPECT_EQ(contextColorSetHash(ctx, "x"), 0u);
    auto scalp = squareScalp(false);
    ExternalInputs parent;
    parent.set("scalp", std::shared_ptr<const ScalpMesh>(scalp), 2);
    ExternalInputs child;
    // The child holds no scalp of its own, so the lookup has to go on to its parent.
    child.parent = &parent;
    ctx.externals = &child;
    EXPECT_EQ(contextScalp(ctx), scalp.get());
    EXPECT_EQ(contextColorSetHash(ctx, "green"), scalp->colorSetHash("green"));
    EXPECT_EQ(contextColorSetHash(ctx, ""), 0u);
}

}  // namespace
}  // namespace quorvane
