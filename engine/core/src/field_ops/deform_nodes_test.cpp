#include <quorvane/graph/builtin_registration.h>
#include <quorvane/collision/collision_surface.h>
#include <quorvane/ops/deform_operators.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/look/look_stage.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/session/part_lines.h>
#include <quorvane/session/parts.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include "scalp/scalp_test_meshes.h"
#include "session/session_test_meshes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {
namespace {

std::shared_ptr<const ScalpMesh> flatScalp() {
    static const auto scalp =
        std::make_shared<const ScalpMesh>(scalp_testing::gridMesh(8, [](float, float) { return 0.0f; }));
    return scalp;
}

// One strand per triangle of the flat scalp, rising and leaning by strand;
// every third one dips below the surface on its way.
std::shared_ptr<StrandSet> scene(std::size_t points = 6) {
    const ScalpMesh& scalp = *flatScalp();
    auto set = std::make_shared<StrandSet>();
    for (std::size_t t = 0; t < scalp.triangles.size(); ++t) {
        const StrandRoot root{static_cast<int32_t>(t), 0.3f, 0.3f};
        const Vec3f p = scalp.positionAt(root);
        std::vector<Vec3f> line;
        for (std::size_t j = 0; j < points; ++j) {
            const float s = static_cast<float>(j) / static_cast<float>(points - 1);
            const float dip = t % 3 == 0 ? -0.2f * std::sin(3.0f * s) : 0.0f;
            line.push_back(p + Vec3f(0.3f * s * std::cos(float(t)), 0.3f * s * std::sin(float(t)), 0.4f * s + dip));
        }
        set->addStrand(1000 + t, line, {}, root);
    }
    set->addStrandChannel("colorR", 0.5f);
    return set;
}

const OperatorRegistry& deformRegistry();

std::unique_ptr<Operator> make(const std::string& type) { return deformRegistry().create(type); }

EvalContext contextWith(ExternalInputs& externals) {
    EvalContext context;
    context.externals = &externals;
    return context;
}

bool sameBytes(const StrandSet& a, const StrandSet& b) {
    return a.pointCount() == b.pointCount() &&
           std::memcmp(a.positions().data(), b.positions().data(), a.pointCount() * sizeof(Vec3f)) == 0;
}

std::shared_ptr<const StrandSet> outOf(const NodeValue& value) {
    std::shared_ptr<const StrandSet> strands = strandsFromValue(&value);
    EXPECT_TRUE(strands);
    return strands;
}

TEST(DisplaceAndGravity, DirectionRulesAtTheThreshold) {
    const Vec3f tiny(1e-6f, 0.0f, 0.0f);
    ASSERT_EQ(tiny.length(), 1e-6f);
    ParamSet params;
    params.set("direction", ParamValue{tiny});
    const VectorField direction(params, "direction", nullptr);
    const StrandSet strands = *scene();
    EXPECT_EQ(unitDirectionAt(direction, strands, 0, false), Vec3f(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(unitDirectionAt(direction, strands, 0, true), Vec3f(1.0f, 0.0f, 0.0f));
}

TEST(DisplaceAndGravity, RootsStayAndZeroStrengthChangesNothing) {
    ExternalInputs externals;
    externals.set("scalp", flatScalp(), 1);
    const EvalContext context = contextWith(externals);
    auto input = scene();
    input->addStrand(7, {Vec3f(0.5f, 0.5f, 0.5f)});  // one point: nothing to move
    const std::shared_ptr<const StrandSet> strands = input;
    for (const char* type : {"Displace", "Gravity"}) {
        std::unique_ptr<Operator> op = make(type);
        const std::shared_ptr<const StrandSet> out = outOf(op->evaluate(context, {NodeValue{strands}}));
        bool moved = false;
        for (std::size_t s = 0; s < strands->strandCount(); ++s) {
            EXPECT_EQ(out->strandPoints(s)[0], strands->strandPoints(s)[0]) << type << " strand " << s;
            if (strands->strandPointCount(s) > 1)
                moved = moved || !(out->strandPoints(s)[1] == strands->strandPoints(s)[1]);
        }
        EXPECT_TRUE(moved) << type;
    }
    std::unique_ptr<Operator> gravity = make("Gravity");
    gravity->params().set("strength", ParamValue{0.0});
    EXPECT_TRUE(sameBytes(*outOf(gravity->evaluate(context, {NodeValue{strands}})), *strands));
    // Along the normal, an unrooted strand moves along direction instead.
    auto loose = std::make_shared<StrandSet>();
    loose->addStrand(1, {Vec3f(5, 5, 0), Vec3f(5, 5, 1)});
    std::unique_ptr<Operator> displace = make("Displace");
    displace->params().set("direction", ParamValue{Vec3f(2.0f, 0.0f, 0.0f)});
    displace->params().set("profile", ParamValue{Ramp::constant(1.0f)});
    const auto moved = outOf(displace->evaluate(context, {NodeValue{std::shared_ptr<const StrandSet>(loose)}}));
    EXPECT_FLOAT_EQ(moved->positions()[1].x, 5.1f);
}

struct PartScene {
    ExternalInputs externals;
    NotesSink notes;
    EvalContext context;
    std::shared_ptr<const PartLines> lines;

    PartScene() {
        context.externals = &externals;
        context.notesSink = &notes;
        PartSet parts;
        parts.parts.push_back(
            makePart("middle", {Vec3f(0, -0.9f, 0), Vec3f(0, 0, 0), Vec3f(0, 0.9f, 0)}, *flatScalp()));
        lines = makePartLines(parts, *flatScalp());
    }
    void withScalp() { externals.set("scalp", flatScalp(), 1); }
    void withLines() { externals.set("parts", lines, 2); }
    std::string noted() {
        std::string all;
        for (const std::string& t : notes.texts) all += t;
        return all;
    }
};

// A straight strand up from a root d from the part line x = 0.
std::shared_ptr<const StrandSet> uprightAt(float d, std::size_t points) {
    const StrandRoot root = flatScalp()->closestPoint(Vec3f(d, 0.1f, 0.0f)).root;
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> line;
    const Vec3f p = flatScalp()->positionAt(root);
    for (std::size_t j = 0; j < points; ++j) line.push_back(p + Vec3f(0, 0, 0.1f * float(j)));
    set->addStrand(1, line, {}, root);
    return set;
}

TEST(PartNode, NotesTurnsAndDeclines) {
    {
        PartScene s;
        s.withScalp();
        const auto strands = uprightAt(0.3f, 5);
        std::unique_ptr<Operator> op = make("Part");
        EXPECT_EQ(outOf(op->evaluate(s.context, {NodeValue{strands}})).get(), strands.get());
        EXPECT_EQ(s.noted(), "no parts drawn: draw some with the Part tool; the strands pass through");
    }
    {
        PartScene s;
        s.withScalp();
        std::unique_ptr<Operator> op = make("Part");
        op->params().set("partsFrom", ParamValue{std::string("auto")});
        const auto strands = uprightAt(0.3f, 5);
        EXPECT_EQ(outOf(op->evaluate(s.context, {NodeValue{strands}})).get(), strands.get());
        EXPECT_EQ(s.noted(),
                  "no parts found: the hair it takes splits nowhere by splitAngle over minLength; the strands pass "
                  "through");
        // Found on the whole set: never patched.
        IncrementalInputs incremental;
        incremental.previous = NodeValue{strands};
        incremental.hasPrevious = true;
        incremental.inputChanges = {std::make_shared<const StrandChanges>()};
        NodeValue out;
        StrandChanges changes;
        EXPECT_FALSE(op->evaluateIncremental(s.context, {NodeValue{strands}}, &incremental, out, changes));
    }
    {
        PartScene s;
        s.withLines();  // no scalp: no note either
        std::unique_ptr<Operator> op = make("Part");
        const auto strands = uprightAt(0.3f, 5);
        EXPECT_EQ(outOf(op->evaluate(s.context, {NodeValue{strands}})).get(), strands.get());
        EXPECT_EQ(s.noted(), "");
    }
    PartScene s;
    s.withScalp();
    s.withLines();
    std::unique_ptr<Operator> op = make("Part");
    op->params().set("width", ParamValue{0.5});
    op->params().set("strength", ParamValue{0.8});
    const std::size_t n = 5;
    const float d = 0.3f;
    const auto strands = uprightAt(d, n);
    const float rootX = strands->positions()[0].x;
    const auto out = outOf(op->evaluate(s.context, {NodeValue{strands}}));
    EXPECT_EQ(out->positions()[0], strands->positions()[0]);
    const float c = (1.0f - rootX / 0.5f) * (1.0f - rootX / 0.5f) * 0.8f;
    const Vec3f first = out->positions()[1] - out->positions()[0];
    const float turned = std::atan2(std::fabs(first.x), first.z);
    EXPECT_NEAR(turned, c / float(n - 1) * 1.5707964f, 1e-4f);
    const Vec3f last = out->positions()[n - 1] - out->positions()[n - 2];
    EXPECT_NEAR(std::atan2(std::fabs(last.x), last.z), c * 1.5707964f, 1e-4f);
    EXPECT_GT(first.x, 0.0f);  // away from the line, on the root's side

    // Exactly width away: left alone.
    const auto atWidth = uprightAt(d, n);
    op->params().set("width", ParamValue{static_cast<double>(atWidth->positions()[0].x)});
    EXPECT_TRUE(sameBytes(*outOf(op->evaluate(s.context, {NodeValue{atWidth}})), *atWidth));
}

TEST(PartInputs, WithoutUsableLinesOrScalpEveryStrandHasNoSide) {
    PartScene s;
    const auto strands = uprightAt(0.2f, 3);
    const auto empty = std::make_shared<const PartLines>();
    const std::vector<uint32_t> listed = {0, 0};
    struct Case {
        const char* name;
        const PartLines* lines;
        const ScalpMesh* scalp;
        const std::vector<uint32_t>* list;
    };
    const Case cases[] = {{"no lines", nullptr, flatScalp().get(), nullptr},
                          {"lines without a line", empty.get(), flatScalp().get(), nullptr},
                          {"no scalp", s.lines.get(), nullptr, nullptr},
                          {"neither, listed strands", nullptr, nullptr, &listed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inputs = gpu::partInputs(*strands, c.lines, c.scalp, "", 1.0f, c.list);
        ASSERT_TRUE(inputs && inputs->sides);
        std::vector<float> none;
        for (std::size_t k = 0; k < (c.list ? c.list->size() : strands->strandCount()); ++k)
            none.insert(none.end(), {0.0f, 0.0f, 0.0f, -1.0f});
        EXPECT_EQ(*inputs->sides, none);
    }
    // Both at hand: the strand 0.2 from the line gets its side.
    const auto sided = gpu::partInputs(*strands, s.lines.get(), flatScalp().get(), "", 1.0f);
    ASSERT_EQ(sided->sides->size(), 4u);
    EXPECT_NEAR((*sided->sides)[3], strands->positions()[0].x, 1e-5f);
    EXPECT_GT((*sided->sides)[0], 0.0f);
}

TEST(PartNode, RemembersTheLinesItFoundForItsOutput) {
    const auto grid = session_testing::sharedFlatGrid(16);
    const std::shared_ptr<const StrandSet> strands =
        std::make_shared<const StrandSet>(session_testing::partedStrands(*grid));
    ExternalInputs externals;
    externals.set("scalp", grid, 1);
    const EvalContext context = contextWith(externals);
    std::unique_ptr<Operator> op = make("Part");
    op->params().set("partsFrom", ParamValue{std::string("auto")});
    EXPECT_EQ(op->externalInputs(), std::vector<std::string>{"scalp"});
    const std::shared_ptr<const StrandSet> out = outOf(op->evaluate(context, {NodeValue{strands}}));
    std::shared_ptr<const PartLines> lines;
    ASSERT_TRUE(cachedAutoPartLines(*op, out, lines));
    ASSERT_TRUE(lines);
    EXPECT_FALSE(lines->empty());
    EXPECT_FALSE(cachedAutoPartLines(*op, strands, lines));
    // The affect mix's replacement takes the output's place.
    const auto mixed = std::make_shared<const StrandSet>(*out);
    op->reuseCache(out, mixed);
    EXPECT_TRUE(cachedAutoPartLines(*op, mixed, lines));
    EXPECT_FALSE(cachedAutoPartLines(*op, nullptr, lines));
    op->params().set("partsFrom", ParamValue{std::string("painted")});
    EXPECT_EQ(op->externalInputs(), (std::vector<std::string>{"scalp", "parts"}));
    op->evaluate(context, {NodeValue{strands}});
    EXPECT_FALSE(cachedAutoPartLines(*op, strands, lines));
}

TEST(CollideNode, SurfacesMethodsAndTheClearanceTest) {
    const std::shared_ptr<const StrandSet> strands = scene();
    std::unique_ptr<Operator> op = make("Collide");
    EXPECT_EQ(outOf(op->evaluate(EvalContext{}, {NodeValue{strands}, NodeValue{}, NodeValue{}})).get(), strands.get());
    // Only "exact" asks the mesh: any other text is the field method, also
    // for the stage, which keeps every text but "field" for the mesh.
    op->params().set("method", ParamValue{std::string("field")});
    const auto byField = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}, NodeValue{flatScalp()}}));
    ASSERT_NE(byField->positions(), strands->positions());
    for (const char* method : {"Exact", "fast", "", "closest"}) {
        op->params().set("method", ParamValue{std::string(method)});
        const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{strands}, NodeValue{flatScalp()}}));
        EXPECT_EQ(out->positions(), byField->positions()) << "'" << method << "'";
    }

    // Exact: no field is made, and points exactly offset above, or maxDepth
    // below, stay put.
    releaseProcessCaches();
    const std::size_t cachedBefore = processCacheBytes();
    op->params().set("method", ParamValue{std::string("exact")});
    op->params().set("offset", ParamValue{0.25});
    op->params().set("maxDepth", ParamValue{0.5});
    auto edge = std::make_shared<StrandSet>();
    edge->addStrand(1, {Vec3f(0.1f, 0.1f, 0.0f), Vec3f(0.1f, 0.1f, 0.25f)});
    edge->addStrand(2, {Vec3f(0.2f, 0.1f, 0.0f), Vec3f(0.2f, 0.1f, -0.5f)});
    edge->addStrand(3, {Vec3f(0.3f, 0.1f, 0.0f), Vec3f(0.3f, 0.1f, -0.2f)});
    const auto pushed =
        outOf(op->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(edge)}, NodeValue{flatScalp()}}));
    EXPECT_EQ(pushed->positions()[1], edge->positions()[1]);
    EXPECT_EQ(pushed->positions()[3], edge->positions()[3]);
    EXPECT_NEAR(pushed->positions()[5].z, 0.25f, 1e-5f);  // shallower: pushed out to the offset
    EXPECT_EQ(processCacheBytes(), cachedBefore);
    op->params().set("method", ParamValue{std::string("field")});
    op->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(edge)}, NodeValue{flatScalp()}});
    EXPECT_GT(processCacheBytes(), cachedBefore);  // the field is kept

    // A collider deformed away from its rest pose: answered through that pose.
    ScalpMesh raised = scalp_testing::gridMesh(8, [](float, float) { return 0.0f; });
    std::vector<Vec3f> rest = raised.points;
    for (Vec3f& p : raised.points) p.z += 0.5f;
    ScalpMesh collider(raised.points, raised.triangles);
    collider.setRestPoints(rest);
    op->params().set("method", ParamValue{std::string("field")});
    op->params().set("offset", ParamValue{0.05});
    auto under = std::make_shared<StrandSet>();
    under->addStrand(1, {Vec3f(0.1f, 0.1f, 0.2f), Vec3f(0.1f, 0.1f, 0.4f)});
    const auto out = outOf(op->evaluate(EvalContext{}, {NodeValue{std::shared_ptr<const StrandSet>(under)}, NodeValue{},
                                                        NodeValue{std::make_shared<const ScalpMesh>(collider)}}));
    EXPECT_NEAR(out->positions()[1].z, 0.55f, 5e-3f);

    const struct {
        float lastDistance;
        Vec3f point;
        float reach;
        bool clear;
    } cases[] = {
        {-1.0f, Vec3f(0, 0, 0), 0.1f, false},  // no query yet
        {0.1f, Vec3f(0, 0, 0), 0.1f, false},   // reach not below the distance
        {1.0f, Vec3f(0.5f, 0, 0), 0.1f, true},
        {1.0f, Vec3f(0.9f, 0, 0), 0.1f, false},  // too near the edge of the ball
    };
    for (const auto& c : cases) {
        CollisionCursor cursor;
        cursor.lastPoint = Vec3f(0, 0, 0);
        cursor.lastDistance = c.lastDistance;
        EXPECT_EQ(cursor.provesClear(c.point, c.reach), c.clear) << c.point.x << " " << c.lastDistance;
    }
    // The margin: D - |p - q| must beat r by 1e-4 (D + r + m) + 1e-6.
    CollisionCursor cursor;
    cursor.lastPoint = Vec3f(0, 0, 0);
    cursor.lastDistance = 1.0f;
    const float m = 0.5f, r = 0.1f;
    const float margin = 1e-4f * (1.0f + r + m) + 1e-6f;
    EXPECT_TRUE(cursor.provesClear(Vec3f(m, 0, 0), 1.0f - m - margin * 1.5f));
    EXPECT_FALSE(cursor.provesClear(Vec3f(m, 0, 0), 1.0f - m - margin * 0.5f));
}

// Graph runs: a source, an edit of one strand, then the chain.
class SceneSourceOp : public Operator {
public:
    std::string typeName() const override { return "TestScene"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override {
        if (!strands_) strands_ = scene();
        return NodeValue{strands_};
    }

private:
    std::shared_ptr<const StrandSet> strands_;
};

// Sets strand `strand`'s colorR to `color`, and with `lift` raises its tip.
class EditOp : public Operator {
public:
    std::string typeName() const override { return "TestEdit"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"in", PortType::Strands, false, ValueKind::Any}}; }
    std::vector<ParamSpec> paramSpecs() const override {
        return {ParamSpec("strand", ParamValue{int64_t(-1)}), ParamSpec("color", ParamValue{0.5}),
                ParamSpec("lift", ParamValue{0.0})};
    }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        auto out = std::make_shared<StrandSet>(*strandsFromValue(&in[0]));
        const int64_t s = params().getInt("strand", -1);
        if (s >= 0 && static_cast<std::size_t>(s) < out->strandCount()) {
            (*out->mutableStrandChannel("colorR"))[s] = static_cast<float>(params().getNumber("color", 0.5));
            const double lift = params().getNumber("lift", 0.0);
            if (lift != 0.0) out->mutableStrandPoints(s)[out->strandPointCount(s) - 1].z += static_cast<float>(lift);
        }
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

// Hands its input on, naming the strands whose points or colour differ from
// its previous result: the record the chain below runs on.
class DifferOp : public Operator {
public:
    std::string typeName() const override { return "TestDiffer"; }
    std::vector<PortSpec> inputs() const override { return {PortSpec{"in", PortType::Strands, false, ValueKind::Any}}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        return NodeValue{std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>(*strandsFromValue(&in[0])))};
    }
    bool evaluateIncremental(const EvalContext& context, const std::vector<NodeValue>& in, IncrementalInputs* inc,
                             NodeValue& out, StrandChanges& changes) override {
        const auto previous = strandsFromValue(&inc->previous);
        out = evaluate(context, in);
        const auto next = strandsFromValue(&out);
        if (!previous || previous->pointCount() != next->pointCount()) return false;
        for (std::size_t s = 0; s < next->strandCount(); ++s) {
            const bool moved = std::memcmp(previous->strandPoints(s), next->strandPoints(s),
                                           next->strandPointCount(s) * sizeof(Vec3f)) != 0;
            if (moved || (*previous->strandChannel("colorR"))[s] != (*next->strandChannel("colorR"))[s])
                changes.strands.push_back(static_cast<uint32_t>(s));
        }
        return true;
    }
};

class MeshSourceOp : public Operator {
public:
    std::string typeName() const override { return "TestMesh"; }
    std::vector<PortSpec> inputs() const override { return {}; }
    PortSpec output() const override { return PortSpec{"mesh", PortType::Mesh, false, ValueKind::Any}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>&) override { return NodeValue{flatScalp()}; }
};

const OperatorRegistry& deformRegistry() {
    static const OperatorRegistry registry = [] {
        OperatorRegistry r;
        registerCollideOperator(r);
        registerDisplaceOperator(r);
        registerGravityOperator(r);
        registerPartOperator(r);
        r.add("TestScene", {}, [] { return std::make_unique<SceneSourceOp>(); });
        r.add("TestEdit", {}, [] { return std::make_unique<EditOp>(); });
        r.add("TestDiffer", {}, [] { return std::make_unique<DifferOp>(); });
        r.add("TestMesh", {}, [] { return std::make_unique<MeshSourceOp>(); });
        return r;
    }();
    return registry;
}

struct Chain {
    Graph graph;
    ExternalInputs externals;
    EvalContext context;
    uint32_t edit = 0, last = 0;

    // The deform nodes in order after the edit; Collide takes the scalp.
    explicit Chain(const std::vector<std::string>& types,
                   const std::function<void(const std::string&, Operator&)>& setUp) {
        PartSet parts;
        parts.parts.push_back(makePart("middle", {Vec3f(0, -0.9f, 0), Vec3f(0, 0.9f, 0)}, *flatScalp()));
        externals.set("scalp", flatScalp(), 1);
        externals.set("parts", makePartLines(parts, *flatScalp()), 2);
        context.externals = &externals;
        const uint32_t source = graph.addNode("TestScene", deformRegistry());
        edit = graph.addNode("TestEdit", deformRegistry());
        graph.connect(source, edit, 0);
        uint32_t previous = graph.addNode("TestDiffer", deformRegistry());
        graph.connect(edit, previous, 0);
        const uint32_t mesh = graph.addNode("TestMesh", deformRegistry());
        for (const std::string& type : types) {
            const uint32_t id = graph.addNode(type, deformRegistry());
            setUp(type, graph.operatorOf(id));
            graph.connect(previous, id, 0);
            if (type == "Collide") graph.connect(mesh, id, 1);
            previous = id;
        }
        last = previous;
    }
    std::shared_ptr<const StrandSet> run() {
        const NodeValue value = graph.evaluate(last, context);
        return strandsFromValue(&value);
    }
    void editStrand(int64_t strand, double color, double lift) {
        Operator& op = graph.operatorOf(edit);
        op.params().set("strand", ParamValue{strand});
        op.params().set("color", ParamValue{color});
        op.params().set("lift", ParamValue{lift});
    }
};

TEST(DeformIncremental, PatchedRunsEqualFullRunsBitForBit) {
    setVerifyIncremental(true);
    const auto mapped = [](const std::string& type, Operator& op) {
        if (type == "Displace") {
            MapRef ref;
            ref.source = MapRef::Source::Expression;
            ref.name = "colorR";
            ref.max = 0.4f;
            op.params().set("distance", ParamValue{ref});
        }
        if (type == "Part") op.params().set("width", ParamValue{0.6});
    };
    const struct {
        const char* what;
        std::vector<std::string> chain;
        double color;
        double lift;
    } cases[] = {
        {"colour edit, Displace mapped by it, Collide", {"Displace", "Collide"}, 0.9, 0.0},
        {"one strand through Displace", {"Displace"}, 0.5, 0.3},
        {"one strand through Gravity", {"Gravity"}, 0.5, 0.3},
        {"one strand through Part", {"Part"}, 0.5, 0.3},
        {"one strand through Collide", {"Collide"}, 0.5, -0.6},
        {"one strand through all four", {"Part", "Displace", "Gravity", "Collide"}, 0.7, -0.4},
    };
    for (const auto& c : cases) {
        Chain patched(c.chain, mapped);
        patched.run();
        patched.editStrand(9, c.color, c.lift);
        const std::shared_ptr<const StrandSet> out = patched.run();
        EXPECT_EQ(patched.graph.evaluationWords().at(patched.last), "incremental 1") << c.what;

        Chain full(c.chain, mapped);
        full.editStrand(9, c.color, c.lift);
        const std::shared_ptr<const StrandSet> expected = full.run();
        ASSERT_TRUE(out && expected) << c.what;
        EXPECT_TRUE(sameBytes(*out, *expected)) << c.what;
    }
    setVerifyIncremental(false);
}

TEST(DeformNodes, OutputBytesDoNotDependOnThreadCount) {
    const auto setUp = [](const std::string& type, Operator& op) {
        if (type == "Part") op.params().set("width", ParamValue{0.6});
        if (type == "Collide") op.params().set("softness", ParamValue{0.2});
    };
    const std::vector<std::string> chain = {"Part", "Displace", "Gravity", "Collide"};
    std::shared_ptr<const StrandSet> results[2];
    for (int k = 0; k < 2; ++k) {
        setThreadCount(k == 0 ? 1 : 0);
        Chain run(chain, setUp);
        results[k] = run.run();
    }
    setThreadCount(0);
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_TRUE(sameBytes(*results[0], *results[1]));
}

}  // namespace
}  // namespace quorvane
