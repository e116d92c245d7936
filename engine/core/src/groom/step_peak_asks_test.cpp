// Each step that sizes its work by its input asks the memory rule for its
// whole peak before it takes any of it: in a group whose room is just under
// that ask the step is refused by name, just over it the step runs, and the
// ask is at least what the step's allocations rose to. The group's room
// comes from stand-in kernel records; the allocations are counted by this
// program's own operator new.

#include "cards/card_test_cards.h"
#include "foundation/text/test_files.h"
#include "groom/groom_test_support.h"
#include "groom/step_peak_scenes.h"
#include "groom/step_peak_take.h"
#include "foundation/threads/address_space_held.h"
#include "foundation/threads/system_memory_room.h"
#include "growth_ops/growth_benchmark_scenes.h"

#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>
#include <quorvane/cardmaps/card_export.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/large_block_gate.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/image/texture.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_stage_run.h>
#include <quorvane/paint/texture_paint.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/uv_grid.h>
#include <quorvane/session/groom_session.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

namespace {

std::atomic<uint64_t> liveBytes{0}, peakBytes{0};
// The blocks of a megabyte and more, apart: those the large-block gate
// reads the room for, and touches whole, as they are taken.
constexpr std::size_t kLargeBlock = std::size_t(1) << 20;
std::atomic<uint64_t> largeLiveBytes{0}, largePeakBytes{0};

void raise(std::atomic<uint64_t>& peak, uint64_t now) {
    uint64_t seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void* counted(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) return nullptr;
    const uint64_t usable = malloc_usable_size(block);
    raise(peakBytes, liveBytes.fetch_add(usable, std::memory_order_relaxed) + usable);
    if (usable >= kLargeBlock) raise(largePeakBytes, largeLiveBytes.fetch_add(usable, std::memory_order_relaxed) + usable);
    return block;
}

void uncounted(void* block) {
    if (!block) return;
    const uint64_t usable = malloc_usable_size(block);
    liveBytes.fetch_sub(usable, std::memory_order_relaxed);
    if (usable >= kLargeBlock) largeLiveBytes.fetch_sub(usable, std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* block = counted(size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { uncounted(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { uncounted(block); }

namespace quorvane::testing {

namespace fs = std::filesystem;

std::string groupRoom(const fs::path& folder, const std::string& name, uint64_t room) {
    const fs::path root = folder / name;
    fs::remove_all(root);
    const std::vector<std::pair<std::string, std::string>> records = {
        {"proc/meminfo", "MemTotal: 1073741824 kB\nMemAvailable: 1073741824 kB\nSwapFree: 0 kB\n"},
        {"proc/self/cgroup", "0::/job\n"},
        {"sys/fs/cgroup/job/memory.max", std::to_string(room) + "\n"},
        {"sys/fs/cgroup/job/memory.current", "0\n"},
    };
    for (const auto& [path, text] : records) {
        fs::create_directories((root / path).parent_path());
        testing::writeTestFile(root / path, text);
    }
    return root.string();
}

Take measuredTake(const std::function<void()>& run) {
    releaseProcessCaches();
    const StepAsksForMeasuring asks;
    const uint64_t before = largeLiveBytes.load();
    largePeakBytes.store(before);
    run();
    Take take;
    take.took = largePeakBytes.load() - before;
    const uint64_t after = largeLiveBytes.load();
    take.left = after > before ? after - before : 0;
    take.asks = asks.asks();
    for (const auto& ask : take.asks) take.asked = std::max(take.asked, ask.second);
    return take;
}

bool withinItsAsk(const Take& take) { return take.took <= take.asked + take.asked / 10 + (uint64_t(2) << 20); }

void say(const std::string& step, double strands, const Take& take) {
    if (std::getenv("QV_SAY_TAKES"))
        std::fprintf(stderr, "take %s %.0f %.1f %.1f\n", step.c_str(), strands, take.took / 1048576.0,
                     take.asked / 1048576.0);
}

}  // namespace quorvane::testing

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::groupRoom;
using testing::measuredTake;
using testing::say;
using testing::Take;
using testing::withinItsAsk;

EvalContext context() {
    EvalContext c;
    c.strandSegments = 8;
    return c;
}

constexpr double kStrands = 40000;

std::shared_ptr<const ScalpMesh> scalp() {
    static const std::shared_ptr<const ScalpMesh> mesh = growth_scenes::wavyPatch(60, 20.0f);
    return mesh;
}

// The patch with UVs inside the unit square, so that a texture map on it
// has a gutter around its one chart.
std::shared_ptr<const ScalpMesh> uvScalp() {
    static const std::shared_ptr<const ScalpMesh> mesh =
        testing::withUvsInsideTheSquare(growth_scenes::wavyPatch(60, 20.0f));
    return mesh;
}

std::shared_ptr<const StrandSet> scatter() {
    auto op = testing::makeGrowthOperator("Scatter");
    op->params().set("density", ParamValue{kStrands / scalp()->totalArea});
    NodeValue v = op->evaluate(context(), {NodeValue{scalp()}});
    return strandsFromValue(&v);
}

std::shared_ptr<const GuideSet> guides() {
    auto set = std::make_shared<GuideSet>();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const SurfacePoint hit = scalp()->closestPoint(Vec3f((x + 0.5f), (y + 0.5f), 0.0f));
            std::vector<Vec3f> points;
            for (int j = 0; j < 8; ++j)
                points.push_back(hit.position + hit.normal * (0.3f * j) + Vec3f(0.02f * j, 0, 0));
            set->addGuide(static_cast<uint64_t>(1 + x + 20 * y), std::move(points)).root = hit.root;
        }
    return set;
}

std::shared_ptr<const StrandSet> interpolate(const std::shared_ptr<const StrandSet>& strands) {
    auto op = testing::makeGrowthOperator("Interpolate");
    NodeValue v = op->evaluate(context(), {NodeValue{strands}, NodeValue{guides()}, NodeValue{scalp()}});
    return strandsFromValue(&v);
}

// Shafts of 5 points with a strand and a point channel, grown into
// feathers with a rachis, so that the rings are held too.
std::shared_ptr<const StrandSet> shafts() {
    auto set = std::make_shared<StrandSet>();
    for (std::size_t i = 0; i < 200; ++i) {
        std::vector<Vec3f> line;
        for (int j = 0; j < 5; ++j) line.emplace_back(float(i) + 0.01f * float(j * j), 0.0f, 0.25f * float(j));
        set->addStrand(1 + i, line, std::vector<float>(5, 0.01f));
    }
    set->addStrandChannel("tag", 7.0f);
    set->addPointChannel("wet", 0.5f);
    return set;
}

void propagate(const std::shared_ptr<const StrandSet>& shafts) {
    auto op = testing::makeGrowthOperator("Propagate");
    op->params().set("count", ParamValue{int64_t(300)});
    op->params().set("shaftWidth", ParamValue{0.05});
    op->params().set("groupId", ParamValue{int64_t(3)});
    op->evaluate(EvalContext(), {NodeValue{shafts}});
}

// One square card of many strands, whose block is most of the atlas: what
// drawing it keeps for each texel of its block is the bake's too.
std::shared_ptr<const StrandSet> oneCardOverTheAtlas() {
    auto strands = std::make_shared<StrandSet>();
    auto mesh = std::make_shared<CardMesh>();
    mesh->nodes = {"Cards"};
    CardMesh::Card card = testing::straightCard(Vec3f(0, 0, 0), 1.0f, 1.0f, 5);
    for (int s = 0; s < 40; ++s) {
        const float dx = 0.02f * static_cast<float>(s) - 0.4f;
        card.strands.push_back(
            strands->addStrand(strands->strandCount() + 1, {Vec3f(dx, 0, 0), Vec3f(dx, 0.5f, 0.01f), Vec3f(dx, 1, 0)}));
    }
    mesh->cards.push_back(std::move(card));
    strands->addCardLayer(mesh);
    return strands;
}

void simulate(GroomSession& session) {
    const SimulateResult result = session.simulateTo(8);
    if (!result.errors.empty()) throw std::runtime_error(result.errors.front());
}

struct Step {
    const char* name;  // the words its ask and its refusal begin with
    std::function<void()> run;
    std::function<void()> prepare = [] {};  // before each run, outside what is counted
};

using StepPeakAsks = ScratchFolder;

TEST_F(StepPeakAsks, EachStepIsRefusedJustUnderItsWholePeakAndRunsJustOver) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::shared_ptr<const StrandSet> scattered = scatter(), grown = interpolate(scattered);
    ASSERT_GT(grown->strandCount(), 30000u);
    ASSERT_TRUE(uvScalp()->hasUvs());
    const std::string archive = path("strands.abc");
    {
        AlembicCurvesWriter writer(archive, "hair", 0.0, 1.0 / 24.0);
        writer.writeFrame(*grown, scalp().get());
        writer.writeFrame(*grown, scalp().get());
        writer.close();
    }
    std::vector<uint32_t> half(grown->strandCount() / 2);
    std::iota(half.begin(), half.end(), 0u);
    ParamSet noise;
    noise.set("amplitude", 0.1);
    // A hierarchy of guides already holding children, given more.
    GuideHierarchy hierarchy;
    const int32_t primaries = hierarchy.addGroup("primaries", 0);
    for (int i = 0; i < 2000; ++i) {
        std::vector<Vec3f> points;
        for (int j = 0; j < 16; ++j) points.push_back(Vec3f(0.01f * i, 0.1f * j, 0.0f));
        hierarchy.addGuide(primaries, points, TubeProfile());
    }
    ChildGenerationParams children;
    children.count = 3;
    hierarchy.generateChildren(primaries, "first", children);
    GuideHierarchy given;
    const std::shared_ptr<const StrandSet> feathers = shafts();
    std::unique_ptr<GroomSession> session;
    const std::shared_ptr<const StrandSet> cards = testing::cardedStrands();
    const std::shared_ptr<const StrandSet> squareCard = oneCardOverTheAtlas();
    const ScaleMesh scaled = testing::liftedScales(*uvScalp());
    ScaleMapSettings scaleMaps;
    scaleMaps.resolution = 256;
    CardMapWriteOptions mapWrite;
    mapWrite.resolution = 256;
    const std::string painted = path("painted.png");
    openTexturePaint(*uvScalp(), path("unpainted.png"), 4, 384)->save(painted, 2);
    // A fine scalp under a small map, whose triangles take more than the map.
    const std::shared_ptr<const ScalpMesh> fineUvScalp =
        testing::withUvsInsideTheSquare(growth_scenes::wavyPatch(200, 20.0f));
    const std::string paintedSmall = path("painted_small.png");
    openTexturePaint(*fineUvScalp, path("unpainted.png"), 4, 64)->save(paintedSmall, 2);
    const Step steps[] = {
        {"Scatter", [] { scatter(); }},
        {"Interpolate", [&] { interpolate(scattered); }},
        {"noise", [&] { gpu::runStageOnCopy(gpu::StageKind::Noise, noise, grown, scalp().get(), {}); }},
        {"noise",
         [&] {
             StrandSet output(*grown);
             gpu::runStageOnSelection(gpu::StageKind::Noise, noise, grown, half, scalp().get(), output, {});
         }},
        {"the 2 samples", [&] { readAlembicCurves(archive, "hair"); }},
        {"sample ",
         [&] {
             readAlembicCurvesFrames(
                 archive, "hair", [](uint64_t) {}, [](AlembicCurvesFrame&) {});
         }},
        {"its curves", [&] { AlembicCurvesReader(archive, "hair").curvesAt(0.5 / 24.0); }},
        {"the scalp's UV grid", [] { UvGrid grid(uvScalp()); }},
        {"a new texture map of resolution", [&] { openTexturePaint(*uvScalp(), path("unpainted.png"), 4, 512); }},
        {"a new texture map of resolution", [&] { openTexturePaint(*fineUvScalp, path("unpainted.png"), 4, 64); }},
        {"the texture map of", [&] { openTexturePaint(*uvScalp(), painted, 4, 512); }},
        {"the texture map of", [&] { openTexturePaint(*fineUvScalp, paintedSmall, 4, 64); }},
        {"reading '", [&] { decodeImage(painted); }},
        {"resolution 512", [&] { CardExport(squareCard, nullptr, 512, 1.0f); }},
        {"resolution 256", [&] { CardExport(squareCard, nullptr, mapWrite, 1.0f); }},
        {"resolution 512", [&] { CardExport(cards, nullptr, 512, 1.0f); }},
        {"resolution 256", [&] { CardExport(cards, nullptr, mapWrite, 1.0f); }},
        {"the scale maps' resolution", [&] { bakeScaleMaps(*uvScalp(), scaled, scaleMaps); }},
        {"generateChildren", [&] { given.generateChildren(primaries, "second", children); },
         [&] { given = hierarchy; }},
        {"Propagate", [&] { propagate(feathers); }},
        {"simulating to frame", [&] { simulate(*session); },
         [&] { session = std::make_unique<GroomSession>(testing::simulatedGroom(2000)); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        uint64_t asked = 0, rose = 0;
        {
            const std::string ample = groupRoom(folder_, "ample", uint64_t(1) << 40);
            const detail::SystemRecordsForTesting records(ample.c_str());
            step.prepare();
            releaseProcessCaches();
            const StepAsksForMeasuring asks;
            const uint64_t before = liveBytes.load();
            peakBytes.store(before);
            step.run();
            rose = peakBytes.load() - before;
            asked = asks.largest(step.name);
        }
        if (asked == 0) {
            ADD_FAILURE() << "the step asked nothing by its name";
            continue;
        }
        EXPECT_GE(asked, rose);
        {
            const std::string under = groupRoom(folder_, "under", asked - 1);
            const detail::SystemRecordsForTesting records(under.c_str());
            step.prepare();
            // What the pools kept from the run before counts as room.
            releaseProcessCaches();
            std::string error;
            try {
                step.run();
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_NE(error.find(step.name), std::string::npos) << error;
            EXPECT_NE(error.find("of memory, more than the"), std::string::npos) << error;
        }
        // The gate keeps its slack beside the blocks it grants, the C
        // decoders' among them: the step runs in its ask and that.
        const std::string over = groupRoom(folder_, "over", asked + kGateSlackBytes);
        const detail::SystemRecordsForTesting records(over.c_str());
        step.prepare();
        releaseProcessCaches();
        EXPECT_NO_THROW(step.run());
    }
}

std::shared_ptr<const StrandSet> grownOf(double strands, bool keepClearance) {
    auto scatterOp = testing::makeGrowthOperator("Scatter");
    scatterOp->params().set("density", ParamValue{strands / scalp()->totalArea});
    NodeValue scattered = scatterOp->evaluate(context(), {NodeValue{scalp()}});
    auto op = testing::makeGrowthOperator("Interpolate");
    op->params().set("keepClearance", ParamValue{keepClearance});
    NodeValue v = op->evaluate(context(), {strandsFromValue(&scattered), NodeValue{guides()}, NodeValue{scalp()}});
    return strandsFromValue(&v);
}

// Node types whose large blocks the gate alone guards for now: their asks
// fall short of what they take. None is left; the list stays for a type
// added before its ask is.
const char* const kAsksNotYetProven[] = {""};

using StepLargeBlocks = ScratchFolder;

TEST_F(StepLargeBlocks, EveryNodeTypeAndWriterTakesNoMoreLargeBlocksThanItAsksAtEachSize) {
    OperatorRegistry registry;
    registerBuiltinOperators(registry);
    const std::shared_ptr<const GuideSet> guideSet = guides();
    for (const double strands : {20000.0, 60000.0, 120000.0}) {
        SCOPED_TRACE(strands);
        // The example's own growth, with and without clearance.
        for (const bool keepClearance : {true, false}) {
            SCOPED_TRACE(keepClearance ? "Scatter and Interpolate keeping clearance" : "Interpolate without it");
            std::shared_ptr<const StrandSet> grown;
            const Take take = measuredTake([&] { grown = grownOf(strands, keepClearance); });
            say(keepClearance ? "Scatter+Interpolate" : "Scatter+Interpolate(no clearance)", strands, take);
            EXPECT_TRUE(withinItsAsk(take)) << (keepClearance ? "growth" : "growth without clearance") << " at "
                                            << strands << ": took " << take.took << " bytes of large blocks, asked "
                                            << take.asked;
        }
        const std::shared_ptr<const StrandSet> grown = grownOf(strands, true);
        for (const BuiltinNodeType& type : builtinNodeTypes()) {
            SCOPED_TRACE(type.type);
            if (std::find(std::begin(kAsksNotYetProven), std::end(kAsksNotYetProven), std::string(type.type)) !=
                std::end(kAsksNotYetProven))
                continue;
            std::unique_ptr<Operator> op = registry.create(type.type);
            op->applyDefaults();
            std::vector<NodeValue> inputs;
            bool fed = true;
            for (const PortSpec& port : op->inputs()) {
                if (portTypesMatch(PortType::Strands, port.type)) inputs.push_back(NodeValue{grown});
                else if (port.type == PortType::Guides) inputs.push_back(NodeValue{guideSet});
                else if (port.type == PortType::Mesh) inputs.push_back(NodeValue{scalp()});
                else if (port.optional) inputs.push_back(NodeValue{});
                else fed = false;
            }
            if (!fed) continue;
            Take take;
            try {
                take = measuredTake([&] { NodeValue out = op->evaluate(context(), inputs); });
            } catch (const std::exception& e) {
                // A type that needs more than its defaults and these inputs
                // (a file, a script) is walked by its own tests.
                if (std::getenv("QV_SAY_TAKES")) std::fprintf(stderr, "unwalked %s: %s\n", type.type, e.what());
                continue;
            }
            say(type.type, strands, take);
            EXPECT_TRUE(withinItsAsk(take)) << type.type << " at " << strands << ": took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
        }
        // Plume stacks feathers, which Propagate grows on shafts: about as
        // many points as the grown strands hold.
        {
            auto shaftSet = std::make_shared<StrandSet>();
            const std::size_t count = static_cast<std::size_t>(strands / 200);
            for (std::size_t i = 0; i < count; ++i) {
                std::vector<Vec3f> line;
                for (int j = 0; j < 5; ++j) line.emplace_back(0.3f * float(i % 40), 0.3f * float(i / 40), 0.25f * float(j));
                shaftSet->addStrand(1 + i, line, std::vector<float>(5, 0.01f));
            }
            auto grow = testing::makeGrowthOperator("Propagate");
            grow->params().set("count", ParamValue{int64_t(100)});
            grow->params().set("shaftWidth", ParamValue{0.05});
            NodeValue grownFeathers = grow->evaluate(EvalContext(), {NodeValue{std::shared_ptr<const StrandSet>(shaftSet)}});
            std::unique_ptr<Operator> plume = registry.create("Plume");
            plume->applyDefaults();
            const Take take = measuredTake([&] { NodeValue out = plume->evaluate(context(), {grownFeathers, NodeValue{}}); });
            say("Plume on feathers", double(strandsFromValue(&grownFeathers)->strandCount()), take);
            EXPECT_TRUE(withinItsAsk(take)) << "Plume at " << strands << ": took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
        }
        // Simulate's guides, stepped by the session to frame 8 from its
        // first: what the node itself is handed is the session's.
        {
            GroomSession session(testing::simulatedGroom(static_cast<int>(strands / 10)));
            const Take take = measuredTake([&] { simulate(session); });
            say("Simulate stepped to frame 8", strands / 10, take);
            EXPECT_TRUE(withinItsAsk(take)) << "Simulate at " << strands / 10 << " guides: took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
        }
        // Each writer's frame and close, its own buffers among them.
        const struct {
            const char* name;
            std::function<void()> write;
        } writers[] = {
            {"Alembic",
             [&] {
                 AlembicCurvesWriter writer(path("w.abc"), "hair", 0.0, 1.0 / 24.0);
                 writer.writeFrame(*grown, scalp().get());
                 writer.close();
             }},
            {"USD",
             [&] {
                 UsdCurvesWriter writer(path("w.usda"), "hair");
                 writer.writeFrame(1.0, *grown, scalp().get());
                 writer.close();
             }},
            {"vrscene",
             [&] {
                 VrsceneWriter writer(path("w.vrscene"), "hair");
                 writer.writeFrame(1.0, *grown, scalp().get());
                 writer.close();
             }},
        };
        for (const auto& writer : writers) {
            const Take take = measuredTake(writer.write);
            say(std::string(writer.name) + " frame+close", strands, take);
            EXPECT_TRUE(withinItsAsk(take)) << writer.name << " at " << strands << ": took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
        }
    }
}

// The groom of frame `frame`: the grown strands moved a little, so that no
// list of one frame equals the last one's.
std::shared_ptr<const StrandSet> movedBy(const std::shared_ptr<const StrandSet>& grown, int frame) {
    auto moved = std::make_shared<StrandSet>(*grown);
    const float shift = 0.001f * static_cast<float>(frame);
    for (Vec3f& p : moved->mutablePositions()) p = Vec3f(p.x + shift, p.y, p.z + 0.5f * shift);
    return moved;
}

// Each writer's every frame of a changing groom and its close, each measured
// on its own: what a frame takes is its rise over what the writer already
// held from the frames before (the lists, tables and samples it keeps), in
// large blocks and in every block, and it must fit that frame's own ask, as
// the close must fit its own.
TEST_F(StepLargeBlocks, EveryWritersFramesAndCloseTakeNoMoreThanTheyAskAsTheGroomMoves) {
    constexpr int kFrames = 3;
    for (const double strands : {20000.0, 60000.0, 120000.0}) {
        SCOPED_TRACE(strands);
        const std::shared_ptr<const StrandSet> grown = grownOf(strands, true);
        std::vector<std::shared_ptr<const StrandSet>> frames;
        for (int f = 0; f < kFrames; ++f) frames.push_back(movedBy(grown, f));
        std::unique_ptr<AlembicCurvesWriter> abc;
        std::unique_ptr<UsdCurvesWriter> usd;
        std::unique_ptr<VrsceneWriter> vray;
        const struct {
            const char* name;
            std::function<void()> open;
            std::function<void(int)> frame;
            std::function<void()> close;
        } walked[] = {
            {"Alembic", [&] { abc = std::make_unique<AlembicCurvesWriter>(path("f.abc"), "hair", 0.0, 1.0 / 24.0); },
             [&](int f) { abc->writeFrame(*frames[f], scalp().get()); }, [&] { abc->close(); abc.reset(); }},
            {"USD", [&] { usd = std::make_unique<UsdCurvesWriter>(path("f.usda"), "hair"); },
             [&](int f) { usd->writeFrame(1.0 + f, *frames[f], scalp().get()); }, [&] { usd->close(); usd.reset(); }},
            {"vrscene", [&] { vray = std::make_unique<VrsceneWriter>(path("f.vrscene"), "hair"); },
             [&](int f) { vray->writeFrame(1.0 + f, *frames[f], scalp().get()); },
             [&] { vray->close(); vray.reset(); }},
        };
        for (const auto& writer : walked) {
            SCOPED_TRACE(writer.name);
            writer.open();
            for (int f = 0; f < kFrames; ++f) {
                // Every block too, small ones among them: a writer's text
                // is formatted in chunks below the large blocks' size.
                releaseProcessCaches();
                const uint64_t before = liveBytes.load();
                peakBytes.store(before);
                const Take take = measuredTake([&] { writer.frame(f); });
                const Take all{take.asked, peakBytes.load() - before};
                say(std::string(writer.name) + " frame " + std::to_string(f + 1), strands, take);
                say(std::string(writer.name) + " frame " + std::to_string(f + 1) + " (every block)", strands, all);
                EXPECT_TRUE(withinItsAsk(take)) << writer.name << " frame " << f + 1 << " at " << strands << ": took "
                                                << take.took << " bytes of large blocks, asked " << take.asked;
                EXPECT_TRUE(withinItsAsk(all)) << writer.name << " frame " << f + 1 << " at " << strands << ": took "
                                               << all.took << " bytes, asked " << all.asked;
            }
            releaseProcessCaches();
            const uint64_t before = liveBytes.load();
            peakBytes.store(before);
            const Take take = measuredTake(writer.close);
            const Take all{take.asked, peakBytes.load() - before};
            say(std::string(writer.name) + " close", strands, take);
            say(std::string(writer.name) + " close (every block)", strands, all);
            EXPECT_TRUE(withinItsAsk(take)) << writer.name << " close at " << strands << ": took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
            EXPECT_TRUE(withinItsAsk(all)) << writer.name << " close at " << strands << ": took " << all.took
                                           << " bytes, asked " << all.asked;
        }
    }
}

// A hair grid step run again on the engine that ran it asks only for what
// the run takes afresh: the grid's buffers the engine kept from the first
// run (the points' scratch among them) are not asked for again, and what the
// second run takes still fits its ask. Each on a thread of its own, whose
// engine no step ran on before.
TEST_F(StepLargeBlocks, AHairGridStepRunAgainAsksOnlyForWhatItTakesAfresh) {
    const std::shared_ptr<const StrandSet> grown = grownOf(60000.0, true);
    const uint64_t pointScratch = heapBlockBytes(grown->pointCount() * 12);
    for (const char* type : {"Static", "SelfCollide"}) {
        SCOPED_TRACE(type);
        const auto run = [&] {
            std::unique_ptr<Operator> op = OperatorRegistry::builtin().create(type);
            op->applyDefaults();
            std::vector<NodeValue> inputs;
            for (const PortSpec& port : op->inputs()) {
                if (portTypesMatch(PortType::Strands, port.type)) inputs.push_back(NodeValue{grown});
                else if (port.type == PortType::Mesh) inputs.push_back(NodeValue{scalp()});
                else inputs.push_back(NodeValue{});
            }
            NodeValue out = op->evaluate(context(), inputs);
        };
        Take first, again;
        std::thread([&] {
            // Kept in use across both: the release each measuring begins
            // with lets idle engines go, and this one is to stay warm.
            const gpu::ThreadCpuLookEngineUse warm;
            first = measuredTake(run);
            again = measuredTake(run);
        }).join();
        ASSERT_GT(first.asked, 0u);
        EXPECT_TRUE(withinItsAsk(first)) << "took " << first.took << ", asked " << first.asked;
        EXPECT_TRUE(withinItsAsk(again)) << "took " << again.took << ", asked " << again.asked;
        EXPECT_LE(again.asked + pointScratch, first.asked)
            << "asked " << first.asked << " on a fresh engine and " << again.asked << " on the warm one";
    }
}

// A V-Ray scene's first frame asks for the colours it takes only where the
// strands have them: a frame of strands without colour channels asks that
// much less than the same strands given a colour a point.
TEST_F(StepLargeBlocks, AFirstVraySceneFrameAsksForColoursOnlyWhereTheStrandsHaveThem) {
    const std::shared_ptr<const StrandSet> grown = grownOf(60000.0, true);
    auto coloured = std::make_shared<StrandSet>(*grown);
    for (const char* channel : {"colorR", "colorG", "colorB"}) coloured->addPointChannel(channel, 0.5f);
    const auto askOf = [&](const StrandSet& strands) {
        const StepAsksForMeasuring asks;
        VrsceneWriter writer(path("colours.vrscene"), "hair");
        writer.writeFrame(1.0, strands, scalp().get());
        writer.close();
        return asks.largest("the V-Ray curves of frame");
    };
    const uint64_t plain = askOf(*grown), withColours = askOf(*coloured);
    ASSERT_GT(plain, 0u);
    EXPECT_GE(withColours, plain + heapBlockBytes(grown->pointCount() * sizeof(Vec3f)))
        << "asked " << plain << " without colours and " << withColours << " with them";
}

// A first V-Ray frame whose room holds its lists deflated a few blocks at a
// time but not a round of every worker's deflates in fewer blocks at once,
// and writes the bytes it writes with room to spare; one whose room holds
// not even a block at a time is refused by name.
TEST_F(StepLargeBlocks, AFirstVraySceneFrameShortOfRoomForItsRoundsDeflatesFewerBlocksAtOnce) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::shared_ptr<const StrandSet> grown = grownOf(120000.0, true);
    const auto writeOnly = [&](const std::string& name) {
        // What the pools kept from the write before counts as room.
        releaseProcessCaches();
        VrsceneWriter writer(path(name), "hair");
        writer.writeFrame(1.0, *grown, scalp().get());
        writer.close();
    };
    const auto write = [&](const std::string& name) {
        writeOnly(name);
        return testing::readTestFile(path(name));
    };
    uint64_t whole = 0;
    std::string ample;
    {
        const StepAsksForMeasuring asks;
        ample = write("ample.vrscene");
        whole = asks.largest("the V-Ray curves of frame");
    }
    ASSERT_GT(whole, uint64_t(16) << 20);
    {
        const std::string room = groupRoom(folder_, "short", whole - 1);
        const detail::SystemRecordsForTesting records(room.c_str());
        const StepAsksForMeasuring asks;
        std::string written;
        ASSERT_NO_THROW(written = write("short.vrscene"));
        EXPECT_EQ(written, ample);
        uint64_t taken = 0;
        for (const auto& ask : asks.asks())
            if (ask.first.rfind("the V-Ray curves of frame", 0) == 0) taken = ask.second;
        EXPECT_LT(taken, whole);
        if (std::getenv("QV_SAY_TAKES")) std::fprintf(stderr, "asked %.1f MB with room, %.1f MB short of it\n", whole / 1048576.0, taken / 1048576.0);
        Take take = measuredTake([&] { writeOnly("measured.vrscene"); });
        take.asked = taken;  // the ask it was written under, not the whole one refused
        say("vrscene first frame and close short of room", 120000.0, take);
        EXPECT_TRUE(withinItsAsk(take)) << "took " << take.took << ", asked " << take.asked;
    }
    const std::string room = groupRoom(folder_, "tiny", uint64_t(4) << 20);
    const detail::SystemRecordsForTesting records(room.c_str());
    std::string error;
    try {
        write("tiny.vrscene");
    } catch (const std::exception& e) {
        error = e.what();
    }
    EXPECT_NE(error.find("the V-Ray curves of frame 1"), std::string::npos) << error;
    EXPECT_NE(error.find("of memory, more than the"), std::string::npos) << error;
}

// A V-Ray scene whose close finds no room for the pieces it reads its side
// files back in is refused by name and keeps its frames: closed again with
// room, it writes the scene it would have.
TEST_F(StepLargeBlocks, AVraySceneCloseShortOfRoomIsRefusedAndClosesLater) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::shared_ptr<const StrandSet> grown = grownOf(20000.0, true);
    {
        VrsceneWriter writer(path("ample.vrscene"), "hair");
        writer.writeFrame(1.0, *grown, scalp().get());
        writer.writeFrame(2.0, *movedBy(grown, 1), scalp().get());
        writer.close();
    }
    VrsceneWriter writer(path("later.vrscene"), "hair");
    writer.writeFrame(1.0, *grown, scalp().get());
    writer.writeFrame(2.0, *movedBy(grown, 1), scalp().get());
    std::string error;
    {
        const std::string room = groupRoom(folder_, "tiny", uint64_t(4) << 20);
        const detail::SystemRecordsForTesting records(room.c_str());
        releaseProcessCaches();
        try {
            writer.close();
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    EXPECT_NE(error.find("the V-Ray scene of 2 frames needs"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(path("later.vrscene")));
    ASSERT_NO_THROW(writer.close());
    EXPECT_EQ(testing::readTestFile(path("later.vrscene")), testing::readTestFile(path("ample.vrscene")));
}

// A USD frame that writes its scales, as an instancer, a mesh, both or
// neither, asks for what their arrays take: the scales an instancer keeps
// and their orientations, each triangle's scale, and the chunk texts by
// what each array puts in them, a later frame (whose chunk texts are kept)
// too.
TEST_F(StepLargeBlocks, AUsdFrameOfScalesAsksAboutWhatItsArraysTake) {
    constexpr std::size_t kScales = 170000;
    ScaleMesh mesh;
    mesh.points.reserve(4 * kScales);
    for (std::size_t k = 0; k < kScales; ++k) {
        const float x = static_cast<float>(k);
        for (const Vec3f corner : {Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(0, 1, 0), Vec3f(1, 1, 0)})
            mesh.points.push_back(Vec3f(x + corner.x, corner.y, corner.z));
        const int32_t base = static_cast<int32_t>(4 * k);
        for (const int32_t corner : {0, 1, 2, 1, 3, 2}) mesh.triangles.push_back(base + corner);
        ScaleMesh::Scale scale;
        scale.id = k;
        scale.x = Vec3f(1, 0, 0);
        scale.y = Vec3f(0, 1, 0);
        scale.z = Vec3f(0, 0, 1);
        scale.origin = Vec3f(x, 0, 0);
        scale.triangleCount = 2;
        mesh.scales.push_back(scale);
    }
    mesh.normals.assign(mesh.points.size(), Vec3f(0, 0, 1));
    mesh.uvs.assign(mesh.points.size(), Vec2f(0.5f, 0.5f));
    mesh.colors.assign(mesh.points.size(), Vec3f(0.5f, 0.25f, 1));
    auto strands = std::make_shared<StrandSet>();
    strands->addStrand(1, {Vec3f(0, 0, 0), Vec3f(0, 1, 0)});
    auto instances = std::make_shared<InstanceSet>();
    instances->prototypes = {"quorvane:scale"};
    instances->hideStrands = true;
    strands->setInstances(instances);
    using Output = UsdCurvesWriter::ScalesOutput;
    for (const Output output : {Output::instancer, Output::mesh, Output::both, Output::none}) {
        SCOPED_TRACE(static_cast<int>(output));
        UsdCurvesWriter::Options options;
        options.scales = output;
        UsdCurvesWriter writer(path("scales.usda"), "hair", options);
        for (int f = 0; f < 2; ++f) {
            const Take take = measuredTake([&] { writer.writeFrame(1.0 + f, *strands, nullptr, &mesh); });
            say("USD frame " + std::to_string(f + 1) + " of scales, output " + std::to_string(static_cast<int>(output)),
                double(kScales), take);
            EXPECT_TRUE(withinItsAsk(take)) << "frame " << f + 1 << ": took " << take.took
                                            << " bytes of large blocks, asked " << take.asked;
            // A later frame, its chunk texts kept, asks about what it takes,
            // not for every array's text again: more would refuse it in a
            // room it fits.
            if (f == 1)
                EXPECT_LE(take.asked, 2 * take.took + (uint64_t(4) << 20))
                    << "took " << take.took << " bytes of large blocks, asked " << take.asked;
        }
        writer.abandon();
    }
}

// A V-Ray scene whose close is refused for room and which is then let go
// while the room is still short leaves the target it was to replace as it
// was, and none of its side files or its temporary beside it.
TEST_F(StepLargeBlocks, AVraySceneLetGoAfterARefusedCloseKeepsTheOldTarget) {
    if (testing::heldToAnAddressSpace()) GTEST_SKIP() << "run under an address-space limit, which the rule counts too";
    const std::shared_ptr<const StrandSet> grown = grownOf(20000.0, true);
    const fs::path folder = path("kept");
    fs::create_directories(folder);
    const fs::path target = folder / "scene.vrscene";
    testing::writeTestFile(target, "the old scene\n");
    std::string error;
    {
        auto writer = std::make_unique<VrsceneWriter>(target.string(), "hair");
        writer->writeFrame(1.0, *grown, scalp().get());
        writer->writeFrame(2.0, *movedBy(grown, 1), scalp().get());
        const std::string room = groupRoom(folder_, "tiny", uint64_t(4) << 20);
        const detail::SystemRecordsForTesting records(room.c_str());
        releaseProcessCaches();
        try {
            writer->close();
        } catch (const std::exception& e) {
            error = e.what();
        }
        writer.reset();
    }
    EXPECT_NE(error.find("the V-Ray scene of 2 frames needs"), std::string::npos) << error;
    EXPECT_EQ(testing::readTestFile(target), "the old scene\n");
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"scene.vrscene"});
}

// Grooms of odd shapes through the V-Ray and USD writers, two frames each:
// one strand of a million points, strands of one point that neither writes
// as curves, a later frame with colours and more strands where the first had
// neither, and no strands at all; each frame fits its ask.
TEST_F(StepLargeBlocks, OddlyShapedGroomsFramesTakeNoMoreThanTheyAsk) {
    const auto oneLong = [](int frame) {
        auto set = std::make_shared<StrandSet>();
        std::vector<Vec3f> points(1000000);
        for (std::size_t i = 0; i < points.size(); ++i)
            points[i] = Vec3f(0.001f * frame, 1e-5f * static_cast<float>(i), 0.0f);
        set->addStrand(1, points);
        return set;
    };
    const auto singles = [](int frame) {
        auto set = std::make_shared<StrandSet>();
        for (uint64_t c = 0; c < 200000; ++c) set->addStrand(c + 1, {Vec3f(0.001f * frame, float(c), 0.0f)});
        return set;
    };
    const auto growing = [](int frame) {
        auto set = std::make_shared<StrandSet>();
        const uint64_t strands = frame == 0 ? 20000 : 80000;
        for (uint64_t c = 0; c < strands; ++c) {
            std::vector<Vec3f> points;
            for (int k = 0; k < 8; ++k) points.push_back(Vec3f(0.001f * frame + float(c), 0.1f * k, 0.0f));
            set->addStrand(c + 1, points);
        }
        if (frame > 0)
            for (const char* channel : {"colorR", "colorG", "colorB"}) set->addPointChannel(channel, 0.25f);
        return set;
    };
    const auto none = [](int) { return std::make_shared<StrandSet>(); };
    const struct {
        const char* name;
        std::function<std::shared_ptr<StrandSet>(int)> make;
    } shapes[] = {{"one strand of 1M points", oneLong}, {"200k one-point strands", singles},
                  {"a later frame with colours and more strands", growing}, {"no strands", none}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const std::shared_ptr<const StrandSet> frames[] = {shape.make(0), shape.make(1)};
        for (const bool vray : {true, false}) {
            std::unique_ptr<VrsceneWriter> v;
            std::unique_ptr<UsdCurvesWriter> u;
            if (vray)
                v = std::make_unique<VrsceneWriter>(path("odd.vrscene"), "hair");
            else
                u = std::make_unique<UsdCurvesWriter>(path("odd.usda"), "hair");
            for (int f = 0; f < 2; ++f) {
                const Take take = measuredTake([&] {
                    if (vray)
                        v->writeFrame(1.0 + f, *frames[f], nullptr);
                    else
                        u->writeFrame(1.0 + f, *frames[f], nullptr);
                });
                say(std::string(vray ? "vrscene " : "USD ") + shape.name + " frame " + std::to_string(f + 1), 0, take);
                EXPECT_TRUE(withinItsAsk(take)) << (vray ? "vrscene" : "USD") << " frame " << f + 1 << ": took "
                                                << take.took << " bytes of large blocks, asked " << take.asked;
            }
            const Take take = measuredTake([&] {
                if (vray)
                    v->close();
                else
                    u->close();
            });
            EXPECT_TRUE(withinItsAsk(take)) << (vray ? "vrscene" : "USD") << " close: took " << take.took
                                            << ", asked " << take.asked;
        }
    }
}

// A USD frame of strands that carry rigid instances, one a strand, asks for
// what writing its instancer takes (the placed instances, their
// orientations and each array's text, a quaternion's the longest), in a
// first frame and a later one alike.
TEST_F(StepLargeBlocks, AUsdFrameOfStrandsWithInstancesTakesNoMoreThanItAsks) {
    const std::shared_ptr<const StrandSet> grown = grownOf(60000.0, true);
    const auto withInstances = [&](int frame) {
        auto set = std::make_shared<StrandSet>(*movedBy(grown, frame));
        auto instances = std::make_shared<InstanceSet>();
        instances->prototypes = {"leaf"};
        const std::vector<uint64_t>& ids = set->ids();
        for (std::size_t c = 0; c < set->strandCount(); ++c) {
            InstanceSet::Instance instance;
            instance.strand = c < ids.size() ? ids[c] : c;
            instance.id = c;
            instance.t = 0.5f;
            instances->instances.push_back(instance);
        }
        set->setInstances(instances);
        return std::shared_ptr<const StrandSet>(std::move(set));
    };
    const std::shared_ptr<const StrandSet> frames[] = {withInstances(0), withInstances(1)};
    UsdCurvesWriter writer(path("instances.usda"), "hair");
    for (int f = 0; f < 2; ++f) {
        const Take take = measuredTake([&] { writer.writeFrame(1.0 + f, *frames[f], scalp().get()); });
        say("USD frame " + std::to_string(f + 1) + " with instances", 60000.0, take);
        EXPECT_TRUE(withinItsAsk(take)) << "frame " << f + 1 << ": took " << take.took << " bytes of large blocks, asked "
                                        << take.asked;
    }
    writer.abandon();
}

}  // namespace

namespace testing {

std::shared_ptr<const ScalpMesh> stepPeakScalp() { return scalp(); }
std::shared_ptr<const GuideSet> stepPeakGuides() { return guides(); }

}  // namespace testing
}  // namespace quorvane
