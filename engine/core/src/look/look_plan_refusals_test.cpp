// Every refusal of a plan's preparation and of its stage loop, one wrong
// input at a time, on an engine that does not run on the host.

#include "look_test_support.h"

#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace quorvane::gpu {
namespace {

using test::RecordingEngine;

// The plans run over 2 strands of 3 points.
constexpr std::size_t kStrands = 2;
// With two strands this makes 6 points, numbered 0 to 5. The wrong sizes in the rows below are
// wrong against these counts.
constexpr std::size_t kPoints = 3;

// Makes a shared list of n equal values. Most rows care only about its length, so the values are
// left at zero.
template <class T>
std::shared_ptr<const std::vector<T>> listOf(std::size_t n, T value = T()) {
    return std::make_shared<const std::vector<T>>(n, value);
}

// One chunk binding each strand to rows[i] of `guides` guides.
std::shared_ptr<const Binding> bindingOf(const std::vector<uint32_t>& rows, std::size_t guides) {
    // Strand i takes guides 0 up to rows[i] - 1, all with the same weight, so a row must not ask
    // for more than `guides`.
    auto binding = std::make_shared<Binding>();
    binding->strandCount = rows.size();
    binding->guidePositions.assign(guides, Vec3f(0, 0, 0));
    auto chunk = std::make_shared<BindingChunk>();
    // rowStart has one entry more than there are strands. Rows of 16 and 17 guides give 0, 16, 33.
    chunk->rowStart.push_back(0);
    for (uint32_t n : rows) {
        for (uint32_t r = 0; r < n; ++r) {
            chunk->guides16.push_back(static_cast<uint16_t>(r));
            chunk->weights.push_back(1000);
        }
        chunk->rowStart.push_back(chunk->rowStart.back() + n);
        chunk->nearestSq.push_back(0.25f);
        // A strand with no guides is marked as not bound.
        chunk->bound.push_back(n ? 1 : 0);
    }
    binding->chunks.push_back(chunk);
    return binding;
}

// An Interpolate stage's inputs over the plan's strands, three guides of two
// samples, with or without a clearance field.
std::shared_ptr<InterpolateInputs> interpolation(bool withClearance) {
    auto state = std::make_shared<InterpolateState>();
    // Each of the two strands follows a single guide, guide 0 of the three.
    state->binding = bindingOf(std::vector<uint32_t>(kStrands, 1), 3);
    auto rows = std::make_shared<InterpolateGuideRows>();
    rows->n = 2;
    rows->restRoots.assign(3, Vec3f(0, 0, 0));
    // Three guides of two samples need 6 offsets; fewer would leave a guide without its full row.
    rows->offsets.assign(6, Vec3f(0, 1, 0));
    auto inputs = std::make_shared<InterpolateInputs>();
    inputs->state = state;
    inputs->guideRows = rows;
    if (withClearance) {
        auto clearance = std::make_shared<InterpolateClearance>();
        // Twenty zero words are enough for the check, which asks only that a grid is present.
        clearance->grid = listOf<uint32_t>(20);
        inputs->clearance = clearance;
    }
    return inputs;
}

// The pairs are a point and a strand. Over the plans' strands, the strand must be 0 or 1 and the
// point must have another after it, so {5, 1} and {0, 2} are both refused.
std::shared_ptr<HairGridInputs> gridOf(int64_t bricks, std::vector<int32_t> pairs = {0, 0, 1, 1}) {
    auto layout = std::make_shared<HairGridLayout>();
    layout->segments = std::move(pairs);
    layout->requestedCell = 0.5;
    layout->cell = 0.5;
    layout->dilation = 1;
    layout->bricks[0] = layout->bricks[1] = layout->bricks[2] = bricks;
    layout->activeBricks = 10;
    auto inputs = std::make_shared<HairGridInputs>();
    inputs->layout = layout;
    return inputs;
}

// Valid clump inputs for one clump; each row breaks one member.
std::shared_ptr<ClumpInputs> oneClump() {
    auto clump = std::make_shared<ClumpInputs>();
    // Both strands are in clump 0. There are no curves, so the one chosen centre is required, and
    // taking it away is a refusal of its own.
    clump->clumpOfStrand = listOf<int32_t>(kStrands);
    clump->clumpCount = 1;
    clump->chosenCentres = listOf<uint32_t>(1);
    clump->normals = listOf<float>(3);
    clump->variation = listOf<float>(4);
    return clump;
}

// Both strands share clump 0. These inputs are judged only when the stage's integer word 6 is not
// 0, so the rows that use them set it.
std::shared_ptr<CurlInputs> curlByClump() {
    auto curl = std::make_shared<CurlInputs>();
    curl->clumpOfStrand = listOf<int32_t>(kStrands);
    curl->clumpMembers = listOf<int32_t>(kStrands);
    curl->clumpFrames = listOf<float>(12);
    curl->clumpCount = 1;
    return curl;
}

// A count other than kStrands makes a branch that does not fit the plan. Each strand keeps kPoints
// points.
std::shared_ptr<BranchRun> branchOver(std::size_t strands) {
    auto run = std::make_shared<BranchRun>();
    run->strands = test::lineStrands(strands, kPoints);
    return run;
}

// Everything but the kind stays at its default, so a row has to set any word its refusal depends
// on.
Stage stageOf(StageKind kind) {
    Stage s;
    s.kind = kind;
    return s;
}

// A branch stage: its nested plan is empty.
void branched(Stage& stage) {
    stage.branch = std::make_shared<StageBranch>();
    stage.branch->plan = std::make_shared<StagePlan>();
}

// One row of a table of refusals. `wrong` only labels a failure, while breakIt makes the plan
// wrong and `text` is what the engine must say.
struct Refusal {
    const char* wrong;
    StageKind kind;
    // Breaks the plan of one stage of `kind` (with one empty inputs entry).
    std::function<void(StagePlan&, LookOutputs&)> breakIt;
    // Given without the "GPU preview: " that expectRefusals puts in front.
    const char* text;
};

// Runs one broken plan and returns the message thrown, or an empty string if it ran. The empty
// string cannot pass, since each expected text has a prefix.
std::string refusalOf(const Refusal& row) {
    // A new engine for each row, so no buffers or keys from an earlier row can affect the next.
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(kStrands, kPoints), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(row.kind)};
    // One entry with nothing in it. A row named "no inputs" therefore tests a missing member of
    // the entry, not a missing entry.
    plan.inputs.resize(1);
    LookOutputs outputs;
    row.breakIt(plan, outputs);
    try {
        engine.runPlan(plan, false, outputs);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Goes on after a mismatch, so one run reports each row that fails. The trace carries kind and
// label because several rows expect the same text.
void expectRefusals(const std::vector<Refusal>& rows) {
    for (const Refusal& row : rows) {
        SCOPED_TRACE(std::string(stageKindName(row.kind)) + ": " + row.wrong);
        EXPECT_EQ(refusalOf(row), std::string("GPU preview: ") + row.text);
    }
}

using P = StagePlan;
using O = LookOutputs;

// Checks run in a fixed order and the first failure is the one reported. A row therefore keeps
// valid whatever is checked before its own fault, or it would get another refusal's text.
TEST(LookPlanCheck, RefusalsByKind) {
    const std::vector<Refusal> rows = {
        {"25 stages", StageKind::Length, [](P& p, O&) { p.stages.resize(25, p.stages[0]); }, "more nodes than it runs"},
        {"mapped values of two stages", StageKind::Length, [](P& p, O&) { p.mappedValues.resize(2); },
         "mapped values read for another chain"},

        {"no layout", StageKind::Cull, [](P& p, O&) { branched(p.stages[0]); },
         "a Cull's, Split's or Mirror's layout missing"},
        {"no branch run", StageKind::Split,
         [](P& p, O&) {
             branched(p.stages[0]);
             // A layout of the right size, 16 words, takes the check past the layout to the
             // missing branch.
             p.inputs[0].layout = listOf<uint32_t>(8 * kStrands);
         },
         "a branch run on a sibling has no strands"},
        {"a branch run without strands", StageKind::Merge,
         [](P& p, O&) {
             branched(p.stages[0]);
             // The branch is there but its strands are null, which is a different case from the
             // row above with the same text.
             p.inputs[0].branch = std::make_shared<BranchRun>();
         },
         "a branch run on a sibling has no strands"},
        {"a layout of one strand", StageKind::Mirror,
         [](P& p, O&) {
             branched(p.stages[0]);
             p.inputs[0].layout = listOf<uint32_t>(8);
             // The branch has to be good here, as the sibling runs before the layout's size is
             // compared: 8 words where 16 are needed.
             p.inputs[0].branch = branchOver(kStrands);
         },
         "a Cull's, Split's or Mirror's layout is for other strands"},
        {"b of one strand from strand 0", StageKind::Merge,
         [](P& p, O&) {
             branched(p.stages[0]);
             // Input b begins at strand 0, so it would have to supply both strands with 6 points;
             // it has one strand with 3.
             p.inputs[0].branch = branchOver(1);
         },
         "a Merge's input b's run is for other strands"},

        {"no inputs", StageKind::Interpolate, [](P&, O&) {}, "Interpolate's binding and guides missing"},
        {"no guides", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             in->guideRows = nullptr;
             p.inputs[0].interpolate = in;
         },
         "Interpolate's binding and guides missing"},
        {"a binding of three strands", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             // The state is copied and replaced whole, and the rest of the inputs stays valid.
             auto state = std::make_shared<InterpolateState>(*in->state);
             state->binding = bindingOf({1, 1, 1}, 3);
             in->state = state;
             p.inputs[0].interpolate = in;
         },
         "Interpolate's binding is for other strands"},
        {"17 guides for a strand", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             auto state = std::make_shared<InterpolateState>(*in->state);
             // Strand 1 takes 17 guides and is the one refused. There are 20 guides, so ids 0 to
             // 16 all exist and the count alone is at fault.
             state->binding = bindingOf({16, 17}, 20);
             in->state = state;
             p.inputs[0].interpolate = in;
         },
         "a strand blends more guides than the GPU takes"},
        {"tubes", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             // The contents do not matter: tubes of any kind are refused by an engine that is not
             // on the host.
             in->tubes = listOf<uint32_t>(4);
             p.inputs[0].interpolate = in;
         },
         "Interpolate's tubes are the CPU engine's"},
        {"a clearance without its field", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             // Neither a grid nor host mode is set, which is the one combination refused as a
             // missing field.
             in->clearance = std::make_shared<InterpolateClearance>();
             p.inputs[0].interpolate = in;
         },
         "Interpolate's clearance field missing"},
        {"a deformed part without cursors", StageKind::Interpolate,
         [](P& p, O&) {
             // Starts from a clearance with its grid, since a missing grid would be refused before
             // the walk is looked at.
             auto in = interpolation(true);
             auto clearance = std::make_shared<InterpolateClearance>(*in->clearance);
             clearance->walkGraph = listOf<uint32_t>(4);
             in->clearance = clearance;
             p.inputs[0].interpolate = in;
         },
         "Interpolate's walk over a deformed scalp has no cursors"},

        {"no inputs", StageKind::Clump, [](P&, O&) {}, "Clump's centers are for other strands"},
        {"a clump list of one strand", StageKind::Clump,
         [](P& p, O&) {
             auto c = oneClump();
             c->clumpOfStrand = listOf<int32_t>(1);
             p.inputs[0].clump = c;
         },
         "Clump's centers are for other strands"},
        {"no normals", StageKind::Clump,
         [](P& p, O&) {
             auto c = oneClump();
             c->normals = nullptr;
             p.inputs[0].clump = c;
         },
         "Clump's centers' normals missing"},
        {"variation of two floats", StageKind::Clump,
         [](P& p, O&) {
             auto c = oneClump();
             c->variation = listOf<float>(2);
             p.inputs[0].clump = c;
         },
         "Clump's variation missing"},
        {"curves of 31 points", StageKind::Clump,
         [](P& p, O&) {
             auto c = oneClump();
             // 93 floats are 31 points of three, one point short of the 96 floats a curve has.
             c->centreCurves = listOf<float>(93);
             p.inputs[0].clump = c;
         },
         "Clump's centers do not match its curves"},
        {"neither curves nor chosen centres", StageKind::Clump,
         [](P& p, O&) {
             auto c = oneClump();
             // With no curves either, the clump has no source left for its centre.
             c->chosenCentres = nullptr;
             p.inputs[0].clump = c;
         },
         "Clump's centers chosen missing"},

        {"by clump without inputs", StageKind::Curl, [](P& p, O&) { p.stages[0].setInt(6, 1); },
         "Curl's clumps are for other strands"},
        {"by clump without frames", StageKind::Curl,
         [](P& p, O&) {
             // Without this the stage would not look at its clump lists and the plan would run.
             p.stages[0].setInt(6, 1);
             auto curl = curlByClump();
             curl->clumpFrames = nullptr;
             p.inputs[0].curl = curl;
         },
         "Curl's clumps are for other strands"},
        {"sides of one strand", StageKind::Part,
         [](P& p, O&) {
             auto part = std::make_shared<PartInputs>();
             part->sides = listOf<float>(4);
             p.inputs[0].part = part;
         },
         "Part's sides are for other strands"},
        {"no inputs", StageKind::Collide, [](P&, O&) {}, "Collide's fields missing"},
        {"an empty grid", StageKind::Collide,
         [](P& p, O&) {
             auto collide = std::make_shared<CollideInputs>();
             // The grid exists but has no words, which is refused just like a missing one.
             collide->grids = {listOf<uint32_t>(0)};
             p.inputs[0].collide = collide;
         },
         "Collide's fields missing"},
        {"a deformed surface", StageKind::Collide,
         [](P& p, O&) {
             auto collide = std::make_shared<CollideInputs>();
             // A grid that passes, so that the host mask below is the only thing left to refuse.
             collide->grids = {listOf<uint32_t>(8)};
             collide->hostMask = 1;
             p.inputs[0].collide = collide;
         },
         "Collide's deformed surfaces are the CPU engine's, with each strand's root"},

        {"no layout", StageKind::SelfCollide,
         [](P& p, O&) { p.inputs[0].hairGrid = std::make_shared<HairGridInputs>(); }, "the hair grid's layout missing"},
        {"a pair past the last point", StageKind::Static,
         [](P& p, O&) {
             p.inputs[0].hairGrid = gridOf(4, {5, 1});
         },
         "the hair grid's strands are other strands"},
        {"a pair of strand 2", StageKind::SelfCollide,
         [](P& p, O&) {
             p.inputs[0].hairGrid = gridOf(4, {0, 2});
         },
         "the hair grid's strands are other strands"},
        {"400 bricks a side", StageKind::Static, [](P& p, O&) { p.inputs[0].hairGrid = gridOf(400); },
         "the hair grid is too large for the GPU"},

        {"a look b on the GPU", StageKind::Blend,
         [](P& p, O&) { p.inputs[0].lookB = test::lineStrands(kStrands, kPoints); },
         "Blend's look b is for other strands"},
        {"no reference", StageKind::RestoreLength, [](P&, O&) {}, "RestoreLength's reference is for other strands"},
        {"lengths of one strand", StageKind::RestoreLength,
         [](P& p, O&) {
             auto restore = std::make_shared<RestoreInputs>();
             restore->lengths = listOf<float>(kPoints);
             // The root segments are complete, which leaves the lengths, 3 floats for one strand,
             // as the only fault.
             restore->rootSegments = listOf<float>(4 * kStrands);
             p.inputs[0].restore = restore;
         },
         "RestoreLength's reference is for other strands"},
        {"no lists", StageKind::BlendNeighbors, [](P&, O&) {}, "BlendNeighbors' neighbours are for other strands"},
        {"a last offset short of the ids", StageKind::BlendNeighbors,
         [](P& p, O&) {
             auto lists = std::make_shared<NeighbourLists>();
             // Strand 0 has one neighbour and strand 1 none, so the offsets end at 1 while there
             // are two ids.
             lists->offsets = {0, 1, 1};
             lists->ids = {1, 0};
             lists->weights = {1.0f, 1.0f};
             lists->records.resize(kStrands);
             p.inputs[0].neighbours = lists;
         },
         "BlendNeighbors' neighbours are for other strands"},
        {"a neighbour id of 2", StageKind::BlendNeighbors,
         [](P& p, O&) {
             auto lists = std::make_shared<NeighbourLists>();
             lists->offsets = {0, 1, 1};
             // The lists agree in size this time, but the plan has only strands 0 and 1. The text
             // differs by a word from the refusal for sizes.
             lists->ids = {2};
             lists->weights = {1.0f};
             lists->records.resize(kStrands);
             p.inputs[0].neighbours = lists;
         },
         "BlendNeighbors' neighbours are other strands"},
        {"partners of one strand", StageKind::Tangle,
         [](P& p, O&) {
             auto tangle = std::make_shared<TangleInputs>();
             tangle->partners = listOf<uint32_t>(4);
             p.inputs[0].tangle = tangle;
         },
         "Tangle's partners are for other strands"},
        {"no inputs", StageKind::Flow, [](P&, O&) {}, "Flow's field is for other strands"},
        {"rows without the field", StageKind::Flow,
         [](P& p, O&) {
             auto flow = std::make_shared<FlowInputs>();
             // The rows have the right size, 24 words for two strands, so only the field is
             // missing.
             flow->strandRows = listOf<uint32_t>(12 * kStrands);
             p.inputs[0].flow = flow;
         },
         "Flow's field is for other strands"},
        {"rows of one strand", StageKind::Bend,
         [](P& p, O&) {
             auto roots = std::make_shared<RootInputs>();
             // 8 floats are the root row of one strand; two strands need 16.
             roots->rows = listOf<float>(8);
             p.inputs[0].roots = roots;
         },
         "a shaper's roots are for other strands"},
        {"roots the GPU would make itself", StageKind::Direction, [](P&, O&) {},
         "a shaper's roots are for other strands"},
        {"no inputs", StageKind::Twist, [](P&, O&) {}, "Twist's axes are for other strands"},
        {"neither axes nor members", StageKind::Twist,
         [](P& p, O&) {
             auto twist = std::make_shared<TwistInputs>();
             // The axes of the strands are complete, and the refusal comes from having neither
             // ready axes nor the members to make them from.
             twist->strandAxes = listOf<uint32_t>(4 * kStrands);
             p.inputs[0].twist = twist;
         },
         "Twist's axes are for other strands"},
        {"no inputs", StageKind::Jiggle, [](P&, O&) {}, "Jiggle's lags are for other strands"},
        {"no lag frames", StageKind::Jiggle,
         [](P& p, O&) {
             auto jiggle = std::make_shared<JiggleInputs>();
             // The right size, 8 floats, so that the check gets as far as the missing frames.
             jiggle->rootsOnLag = listOf<float>(4 * kStrands);
             p.inputs[0].jiggle = jiggle;
         },
         "Jiggle's lags are for other strands"},
        {"no inputs", StageKind::MeshCut, [](P&, O&) {}, "MeshCut's mesh missing"},
    };
    expectRefusals(rows);
}

// These plans pass the check of their inputs and are refused later, while the stages are being
// run, so their inputs have to be valid for checkPlan.
TEST(LookRun, RefusalsOfTheStageLoop) {
    // Static so that lambdas without a capture can name it. These rows only need its address, as a
    // texture that is not null.
    static int texture = 0;
    const std::vector<Refusal> rows = {
        {"three results all read later", StageKind::Length,
         [](P& p, O&) {
             // Stages 0, 1 and 2 each make a result. Stage 3 reads 0, and stage 4 reads 1 and 2,
             // so all three must be kept at once when stage 3 is reached.
             p.stages.assign(5, stageOf(StageKind::Length));
             p.stages[3].kind = p.stages[4].kind = StageKind::Blend;
             p.stages[3].input = 0;
             p.stages[4].input = 1;
             p.stages[4].input2 = 2;
         },
         "no buffer free for a node's result"},
        {"a coil by clump after a width stage", StageKind::Width,
         [](P& p, O&) {
             Stage curl = stageOf(StageKind::Curl);
             curl.setInt(4, 3);
             curl.setInt(6, 1);
             p.stages.push_back(curl);
             // The second entry belongs to the added Curl, and its lists are complete. What is
             // refused is the Width stage in front of it.
             p.inputs.resize(2);
             p.inputs[1].curl = curlByClump();
         },
         "a coil by clump on widths the run makes"},
        {"a kind past the last", StageKind::Length,
         [](P& p, O&) { p.stages[0].kind = static_cast<StageKind>(kStageKindCount); },
         "a node this engine does not run"},
        {"a point texture 0 wide", StageKind::Length,
         [](P&, O& o) {
             o.pointTexture = &texture;
             o.pointTextureWidth = 0;
         },
         "the point texture's width is 0"},
        {"a point texture of a negative width", StageKind::Length,
         [](P&, O& o) {
             o.pointTexture = &texture;
             // The text repeats the number, so this also checks that the sign is kept.
             o.pointTextureWidth = -16;
         },
         "the point texture's width is -16"},
        {"a clearance through the host", StageKind::Interpolate,
         [](P& p, O&) {
             auto in = interpolation(false);
             auto clearance = std::make_shared<InterpolateClearance>();
             // Host mode lets the clearance pass the plan's check without a grid. The refusal then
             // comes from the stage loop, because this engine is not on the host.
             clearance->hostMode = true;
             in->clearance = clearance;
             p.inputs[0].interpolate = in;
         },
         "Interpolate's clearance asked through the host is the CPU engine's"},
    };
    expectRefusals(rows);
}

TEST(LookRun, ADispatchOfMoreRowsThanADimensionTakesIsRefused) {
    // A GPU engine smooths with one group a strand: 65,536 strands in rows
    // of one group need 65,536 rows.
    RecordingEngine engine;
    engine.setMaxGroupsPerRow(1);
    auto set = std::make_shared<StrandSet>();
    // One point a strand keeps the set small; it is the number of strands that matters here.
    set->resizeUniform(65536, 1);
    engine.uploadStrands(set, nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Smooth)};
    try {
        engine.runPlan(plan, false, LookOutputs{});
        // Reached only if the run did not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: more points than a dispatch takes");
    }
    // One strand fewer must run, so the two halves together fix the limit at 65,535 rows. The same
    // engine is used, which also shows that it can still run after a refusal.
    auto fewer = std::make_shared<StrandSet>();
    fewer->resizeUniform(65535, 1);
    engine.uploadStrands(fewer, nullptr);
    EXPECT_NO_THROW(engine.runPlan(plan, false, LookOutputs{}));
}

// In a process of its own (the switch is read once): runs an Interpolate
// stage with clearance twice, moving one guide in between; 1 when the
// second walk was partial, 0 when it walked everything.
int secondWalkPartial(const char* walkAll) {
    // The variable is set or removed before the engine is made, so a value inherited from the
    // surroundings has no effect.
    if (walkAll)
        setenv("QUORVANE_GPU_WALK_ALL", walkAll, 1);
    else
        unsetenv("QUORVANE_GPU_WALK_ALL");
    RecordingEngine engine;
    engine.uploadStrands(test::lineStrands(kStrands, kPoints), nullptr);
    StagePlan plan;
    plan.stages = {stageOf(StageKind::Interpolate)};
    plan.inputs.resize(1);
    auto inputs = interpolation(true);
    plan.inputs[0].interpolate = inputs;
    engine.runPlan(plan, false, LookOutputs{});
    // Kept from the first run as well, so an exit code of 0 means that neither run was partial.
    bool partial = engine.stageStates()[0].partialWalk;
    // Rows and inputs are copied to new objects, because the engine tells a change by address. A
    // guide moved in place would look unchanged.
    auto moved = std::make_shared<InterpolateGuideRows>(*inputs->guideRows);
    // With two samples a guide, offset 2 is the first sample of guide 1. The other guides stay as
    // they were.
    moved->offsets[2] = Vec3f(0, 2, 0);
    auto next = std::make_shared<InterpolateInputs>(*inputs);
    next->guideRows = moved;
    plan.inputs[0].interpolate = next;
    engine.runPlan(plan, false, LookOutputs{});
    partial = partial || engine.stageStates()[0].partialWalk || engine.walkPartial();
    return partial ? 1 : 0;
}

// The exit code carries the result out of the child process: 0 for a full second walk and 1 for a
// partial one. Each value needs its own process, as the switch is read once.
TEST(LookPlanCheck, WalkAllWalksEveryStrandOnEveryRun) {
    // This style runs the test program again for each death test, so the child starts without a
    // switch value read earlier.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Values that begin with 1 turn the switch on, so the second run walks everything although one
    // guide moved.
    for (const char* all : {"1", "10"})
        EXPECT_EXIT(std::exit(secondWalkPartial(all)), testing::ExitedWithCode(0), "") << all;
    // None of these turns the switch on; in "x1" the 1 is not the first character.
    for (const char* some : {"0", "", "x1"})
        EXPECT_EXIT(std::exit(secondWalkPartial(some)), testing::ExitedWithCode(1), "") << some;
    // With the variable removed the engine behaves as with the switch off, and the second walk is
    // partial.
    EXPECT_EXIT(std::exit(secondWalkPartial(nullptr)), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace quorvane::gpu
