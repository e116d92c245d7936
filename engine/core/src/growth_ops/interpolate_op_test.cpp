#include <quorvane/builtin_registration.h>
#include <quorvane/eval_context.h>
#include <quorvane/graph_error.h>
#include <quorvane/guide.h>
#include <quorvane/guide_binding.h>
#include <quorvane/hash.h>
#include <quorvane/map_catalog.h>
#include <quorvane/operator.h>
#include <quorvane/operator_registry.h>
#include <quorvane/scalp_mesh.h>
#include <quorvane/strand_set.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

std::shared_ptr<ScalpMesh> squareScalp(float size = 1.0f) {
    auto mesh = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}},
                                            std::vector<ScalpMesh::Triangle>{{0, 1, 2}, {0, 2, 3}});
    mesh->setCornerUvs({{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}});
    return mesh;
}

std::unique_ptr<Operator> make(const std::string& type) {
    OperatorRegistry registry;
    registerScatterOperator(registry);
    registerInterpolateOperator(registry);
    auto op = registry.create(type);
    op->applyDefaults();
    return op;
}

std::shared_ptr<const StrandSet> scatter(const std::shared_ptr<const ScalpMesh>& scalp, double density) {
    auto op = make("Scatter");
    op->params().set("density", ParamValue{density});
    NodeValue v = op->evaluate(EvalContext{}, {NodeValue{scalp}});
    return strandsFromValue(&v);
}

// A guide rooted at p on the square, rising by rise in n points.
Guide guideAt(uint64_t id, const ScalpMesh& scalp, Vec3f p, Vec3f rise, std::size_t n = 2) {
    Guide g;
    g.id = id;
    const SurfacePoint hit = scalp.closestPoint(p);
    g.root = hit.root;
    for (std::size_t j = 0; j < n; ++j) g.points.push_back(p + rise * (static_cast<float>(j) / (n - 1)));
    return g;
}

struct Result {
    std::shared_ptr<const StrandSet> strands;
    std::vector<std::string> notes;
};

Result interpolate(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                   const std::shared_ptr<const GuideSet>& guides, const std::shared_ptr<const ScalpMesh>& scalp) {
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    std::vector<NodeValue> in{NodeValue{strands}, guides ? NodeValue{guides} : NodeValue{},
                              scalp ? NodeValue{scalp} : NodeValue{}};
    NodeValue v = op.evaluate(context, in);
    return {strandsFromValue(&v), sink.texts};
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const GraphError& e) {
        return e.what();
    }
    return "no error";
}

TEST(InterpolateNode, OneGuideShapesEveryStrand) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 100.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    const Result r = interpolate(*op, strands, guides, scalp);
    ASSERT_EQ(r.strands->strandCount(), 100u);
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_EQ(r.strands->strandPointCount(i), 9u);
        const Vec3f* p = r.strands->strandPoints(i);
        const Vec3f* q = strands->strandPoints(i);
        for (std::size_t j = 0; j < 9; ++j) {
            EXPECT_NEAR(p[j].x, q[0].x, 1e-5f);
            EXPECT_NEAR(p[j].y, q[0].y, 1e-5f);
            EXPECT_NEAR(p[j].z, 0.25f * static_cast<float>(j), 1e-5f);
        }
    }
    EXPECT_EQ(r.strands->ids(), strands->ids());
}

TEST(InterpolateNode, NoGuidesHandsTheInputOn) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 20.0);
    auto op = make("Interpolate");
    const Result none = interpolate(*op, strands, nullptr, scalp);
    EXPECT_EQ(none.strands, strands);
    ASSERT_EQ(none.notes.size(), 1u);
    EXPECT_EQ(none.notes[0], "no guides: place some with the guide tools; the strands keep their incoming shape");
    auto single = std::make_shared<GuideSet>();
    single->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, 1));
    const Result one = interpolate(*op, strands, single, scalp);
    EXPECT_EQ(one.strands, strands);
    EXPECT_TRUE(one.notes.empty());
    op->params().set("limitDistance", ParamValue{3.0});
    const Result limited = interpolate(*op, strands, nullptr, scalp);
    ASSERT_NE(limited.strands, strands);
    const std::vector<float>* influence = limited.strands->strandChannel("guideInfluence");
    ASSERT_NE(influence, nullptr);
    for (float v : *influence) EXPECT_EQ(v, 0.0f);
}

TEST(InterpolateNode, ErrorsAndSlots) {
    auto op = make("Interpolate");
    EXPECT_EQ(errorOf([&] { interpolate(*op, nullptr, nullptr, nullptr); }),
              "Interpolate: strands input not connected");
    auto scalp = squareScalp();
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    op->params().set("take", ParamValue{std::string("both")});
    EXPECT_EQ(errorOf([&] { interpolate(*op, scatter(scalp, 10.0), guides, scalp); }),
              "Interpolate: take must be shape or length");
    auto point = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{1, 1, 0}, {1, 1, 0}, {1, 1, 0}},
                                             std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    auto strandsOnPoint = std::make_shared<StrandSet>();
    strandsOnPoint->addStrand(1, {{1, 1, 0}, {1, 1, 1}});
    auto fine = make("Interpolate");
    EXPECT_EQ(errorOf([&] { interpolate(*fine, strandsOnPoint, guides, point); }),
              "Interpolate: its scalp has no size");
    EXPECT_TRUE(op->inputRequired(0));
    EXPECT_TRUE(op->inputRequired(1));
    EXPECT_FALSE(op->inputRequired(2));
    EXPECT_FALSE(op->inputRequired(7));
    EXPECT_EQ(op->version(), 2);
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"parts"});
    op->params().set("regionMap", ParamValue{std::string("m")});
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"parts", "scalp", "maps"}));
    EXPECT_TRUE(make("Interpolate")->channelWrites().empty());
}

TEST(InterpolateNode, InfluenceFollowsTheFalloff) {
    // One guide at the origin corner; strands along x at known distances.
    auto scalp = squareScalp(10.0f);
    auto strands = std::make_shared<StrandSet>();
    const float xs[] = {0.5f, 4.8f, 6.0f};
    for (float x : xs) strands->addStrand(static_cast<uint64_t>(x * 10), {{x, 0.0f, 0.0f}, {x, 0.0f, 1.0f}});
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    op->params().set("limitDistance", ParamValue{5.0});
    const Result r = interpolate(*op, strands, guides, nullptr);
    const std::vector<float>* influence = r.strands->strandChannel("guideInfluence");
    ASSERT_NE(influence, nullptr);
    EXPECT_NEAR((*influence)[0], 0.9f, 1e-5f);
    EXPECT_NEAR((*influence)[1], 0.032f, 1e-5f);  // f = 0.96
    EXPECT_EQ((*influence)[2], 0.0f);
}

TEST(InterpolateNode, GuideAttributesRideTheWeights) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 50.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.2f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    guides->guides.push_back(guideAt(2, *scalp, {0.8f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    guides->guides[0].attributes["thick"] = 2.0f;
    guides->guides[1].attributes["thick"] = 2.0f;
    guides->guides[0].attributes["only"] = 1.0f;
    auto op = make("Interpolate");
    const Result r = interpolate(*op, strands, guides, scalp);
    const std::vector<float>* thick = r.strands->strandChannel("thick");
    const std::vector<float>* only = r.strands->strandChannel("only");
    ASSERT_NE(thick, nullptr);
    ASSERT_NE(only, nullptr);
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        EXPECT_NEAR((*thick)[i], 2.0f, 1e-5f);
        EXPECT_GE((*only)[i], 0.0f);
        EXPECT_LE((*only)[i], 1.0f);
    }
}

TEST(InterpolateNode, BuildsOncePerBindingKey) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 100.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}));
    auto op = make("Interpolate");
    const uint64_t before = bindingBuildCount();
    interpolate(*op, strands, guides, scalp);
    EXPECT_EQ(bindingBuildCount(), before + 1);
    interpolate(*op, strands, guides, scalp);
    EXPECT_EQ(bindingBuildCount(), before + 1);
}

TEST(InterpolateNode, MovingOneGuideRewritesOnlyItsStrands) {
    auto scalp = squareScalp(10.0f);
    auto strands = scatter(scalp, 40.0);
    auto guides = std::make_shared<GuideSet>();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            guides->guides.push_back(guideAt(static_cast<uint64_t>(1 + x + 5 * y), *scalp,
                                             {1.0f + 2.0f * x, 1.0f + 2.0f * y, 0.0f}, {0.0f, 0.0f, 1.0f}, 5));
    auto op = make("Interpolate");
    op->params().set("neighbors", ParamValue{int64_t(1)});
    const Result first = interpolate(*op, strands, guides, scalp);

    auto moved = std::make_shared<GuideSet>(*guides);
    for (Vec3f& p : moved->guides[12].points) p.x += 0.3f * (p.z);
    IncrementalInputs incremental;
    incremental.previous = NodeValue{first.strands};
    incremental.hasPrevious = true;
    incremental.inputChanges = {std::make_shared<StrandChanges>(), nullptr, std::make_shared<StrandChanges>()};
    NodeValue out;
    StrandChanges changes;
    EvalContext context;
    ASSERT_TRUE(op->evaluateIncremental(context,
                                        {NodeValue{strands}, NodeValue{std::shared_ptr<const GuideSet>(moved)},
                                         NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}},
                                        &incremental, out, changes));
    const auto partial = strandsFromValue(&out);
    // The strands whose nearest guide is the moved one, and only those.
    std::vector<uint32_t> expected;
    for (std::size_t i = 0; i < strands->strandCount(); ++i) {
        const Vec3f r = strands->strandPoints(i)[0];
        std::size_t best = 0;
        float bestD = 1e9f;
        for (std::size_t g = 0; g < guides->guides.size(); ++g) {
            const float d = (guides->guides[g].points[0] - r).length();
            if (d < bestD) {
                bestD = d;
                best = g;
            }
        }
        if (best == 12) expected.push_back(static_cast<uint32_t>(i));
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(changes.strands, expected);
    auto fresh = make("Interpolate");
    fresh->params().set("neighbors", ParamValue{int64_t(1)});
    const Result full = interpolate(*fresh, strands, moved, scalp);
    EXPECT_EQ(partial->positions(), full.strands->positions());
}

TEST(InterpolateTubes, StrandsInsideATubeRideIt) {
    auto scalp = squareScalp();
    auto strands = scatter(scalp, 2000.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 2.0f}, 8));
    guides->guides[0].hasTube = true;
    guides->guides[0].tube.width = {0.2f, 0.2f};
    auto op = make("Interpolate");
    op->params().set("fillTubes", ParamValue{true});
    EXPECT_EQ(op->channelWrites().size(), 3u);
    const Result r = interpolate(*op, strands, guides, scalp);
    const std::vector<float>* id = r.strands->strandChannel("tubeId");
    const std::vector<float>* u = r.strands->strandChannel("tubeU");
    ASSERT_NE(id, nullptr);
    ASSERT_NE(u, nullptr);
    std::size_t riding = 0;
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        const Vec3f root = strands->strandPoints(i)[0];
        const float d = std::hypot(root.x - 0.5f, root.y - 0.5f);
        if (d < 0.19f) {
            ++riding;
            EXPECT_NE((*id)[i], -1.0f);
            const Vec3f* p = r.strands->strandPoints(i);
            const std::size_t last = r.strands->strandPointCount(i) - 1;
            // A straight round tube: the strand keeps its place in the section.
            EXPECT_NEAR(p[last].z, 2.0f, 1e-3f);
            EXPECT_NEAR(std::hypot(p[last].x - 0.5f, p[last].y - 0.5f), d, 1e-3f);
        } else if (d > 0.21f) {
            EXPECT_EQ((*id)[i], -1.0f);
        }
    }
    EXPECT_GT(riding, 50u);
    op->params().set("take", ParamValue{std::string("length")});
    EXPECT_TRUE(op->channelWrites().empty());
}

Result interpolateWithMaps(Operator& op, const std::shared_ptr<const StrandSet>& strands,
                           const std::shared_ptr<const GuideSet>& guides, const std::shared_ptr<const ScalpMesh>& scalp,
                           const std::shared_ptr<const MapCatalogValue>& maps) {
    ExternalInputs externals;
    if (maps) externals.set("maps", NodeValue{maps}, 1);
    NotesSink sink;
    EvalContext context;
    context.notesSink = &sink;
    context.externals = &externals;
    std::vector<NodeValue> in{NodeValue{strands}, NodeValue{guides}, scalp ? NodeValue{scalp} : NodeValue{}};
    NodeValue v = op.evaluate(context, in);
    return {strandsFromValue(&v), sink.texts};
}

TEST(InterpolateRegions, EveryReasonAfterTheMapsName) {
    auto scalp = squareScalp();
    auto bare = std::make_shared<ScalpMesh>(*scalp);
    bare->setCornerUvs({});
    bare->setColorSet("painted", std::vector<Rgba>(6, Rgba(1, 0, 0, 1)));
    auto strands = scatter(scalp, 10.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.5f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}));
    auto maps = std::make_shared<MapCatalogValue>();
    maps->entries["tex"] = MapCatalogEntry{"texture", "", 4};
    maps->entries["verts"] = MapCatalogEntry{"vertices", "", 4};
    maps->entries["layer"] = MapCatalogEntry{"guides", "", 1};
    const struct {
        std::string map;
        bool withScalp;
        std::string reason;
    } cases[] = {
        {"m", false, "regions are painted on the scalp: connect the scalp input"},
        {"m", true, "no map, color set or image of that name (Groom Tools > Paint > New... makes a color map)"},
        {"tex", true, "the texture map has no image file yet"},
        {"verts", true, "the vertex map does not fit this scalp (paint it again, or convert it)"},
        {"layer", true, "a guide layer lies on the guides: paint the regions on the scalp (a vertex or texture map)"},
        {"maps/region.png", false, "regions are painted on the scalp: connect the scalp input"},
    };
    for (const auto& c : cases) {
        auto op = make("Interpolate");
        op->params().set("regionMap", ParamValue{c.map});
        EXPECT_EQ(errorOf([&] { interpolateWithMaps(*op, strands, guides, c.withScalp ? scalp : nullptr, maps); }),
                  "Interpolate: regionMap '" + c.map + "': " + c.reason);
    }
    auto op = make("Interpolate");
    op->params().set("regionMap", ParamValue{std::string("maps/region.png")});
    EXPECT_EQ(errorOf([&] { interpolateWithMaps(*op, strands, guides, bare, maps); }),
              "Interpolate: regionMap 'maps/region.png': an image needs a scalp with UVs");
}

TEST(InterpolateRegions, StrandsBlendOnlyTheirRegionsGuides) {
    // Left triangle red, right triangle blue; a guide in each, leaning apart.
    auto scalp = squareScalp();
    std::vector<Rgba> colors(3, Rgba(1, 0, 0, 1));
    colors.insert(colors.end(), 3, Rgba(0, 0, 1, 1));
    scalp->setColorSet("halves", colors);
    auto strands = scatter(scalp, 200.0);
    auto guides = std::make_shared<GuideSet>();
    guides->guides.push_back(guideAt(1, *scalp, {0.7f, 0.3f, 0.0f}, {1.0f, 0.0f, 1.0f}));
    guides->guides.push_back(guideAt(2, *scalp, {0.3f, 0.7f, 0.0f}, {-1.0f, 0.0f, 1.0f}));
    auto op = make("Interpolate");
    op->params().set("regionMap", ParamValue{std::string("halves")});
    const Result r = interpolateWithMaps(*op, strands, guides, scalp, nullptr);
    const std::vector<float>* region = r.strands->strandChannel("region");
    ASSERT_NE(region, nullptr);
    for (std::size_t i = 0; i < r.strands->strandCount(); ++i) {
        const int32_t face = strands->roots()[i].face;
        EXPECT_EQ((*region)[i], face == 0 ? 1.0f : 0.0f);  // blue sorts first: region 0
        const Vec3f* p = r.strands->strandPoints(i);
        const std::size_t last = r.strands->strandPointCount(i) - 1;
        // Each strand leans wholly the way its own region's guide leans.
        EXPECT_NEAR(p[last].x - p[0].x, face == 0 ? 1.0f : -1.0f, 1e-4f);
    }
}

}  // namespace
}  // namespace quorvane
