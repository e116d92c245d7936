// A groom of Interpolate, Clump (10,000 centres), Noise, Curl and Width over
// 100,000 strands as one plan, run on the OpenGL engine and on the CPU
// engine: positions and widths agree to rounding, GL repeats bit for bit,
// and a drag of the Clump's strength agrees too.

#include "gl_test_support.h"

#include "collision/test_meshes.h"

#include <quorvane/distance_field.h>
#include <quorvane/interpolate_binding.h>
#include <quorvane/look_engine.h>
#include <quorvane/look_gl.h>
#include <quorvane/look_inputs.h>
#include <quorvane/look_params.h>
#include <quorvane/param.h>
#include <quorvane/strand_set.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quorvane::gl::test {
namespace {

// These counts follow from the grids used below: 400 x 250 strand roots, 80 x 50 guides, and ten
// strands for each of the 10,000 clumps. Changing one means changing the literals in the helpers
// too.
constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;
constexpr std::size_t kGuides = 4000;
constexpr std::size_t kSamples = 16;
constexpr std::size_t kCentres = 10000;

// Straight strands on a 400 x 250 grid of roots, to be grown by Interpolate.
std::shared_ptr<StrandSet> groomStrands() {
    // Strand ids start at 1, and the roots fill x before z: strand index 802 is column 2 of row 2,
    // at (0.02, 0, 0.02).
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> points(kPoints);
    std::vector<float> widths(kPoints, 0.01f);
    for (std::size_t i = 0; i < kStrands; ++i) {
        const float x0 = float(i % 400) * 0.01f, z0 = float(i / 400) * 0.01f;
        for (std::size_t j = 0; j < kPoints; ++j) points[j] = Vec3f(x0, 0.05f * float(j), z0);
        set->addStrand(i + 1, points, widths);
    }
    return set;
}

// Guides on a coarser grid, wavy and leaning; each strand bound to the
// three guides nearest its grid cell.
std::shared_ptr<const gpu::InterpolateInputs> groomGuides(std::shared_ptr<const InterpolateClearance> clearance) {
    auto rows = std::make_shared<InterpolateGuideRows>();
    rows->n = kSamples;
    for (std::size_t g = 0; g < kGuides; ++g) {
        // Gives every guide its own phase, so that blending three neighbours mixes different
        // shapes and not three copies of one.
        const float a = 0.37f * float(g);
        const Vec3f root(float(g % 80) * 0.05f, 0.0f, float(g / 80) * 0.05f);
        rows->restRoots.push_back(root);
        rows->rootNormals.push_back(Vec3f(0.0f, 1.0f, 0.0f));
        float length = 0.0f;
        Vec3f previous;
        for (std::size_t j = 0; j < kSamples; ++j) {
            // Dividing by kSamples - 1 puts t at exactly 0 and 1 at the ends, so each guide starts
            // with a zero offset and rises to 0.9.
            const float t = float(j) / float(kSamples - 1);
            const Vec3f o(0.15f * t * std::sin(3.0f * t + a), 0.9f * t, 0.1f * t * t * std::cos(a));
            rows->offsets.push_back(o);
            // The length is that of the sampled polyline, so it matches the offsets stored beside
            // it and not the smooth curve.
            if (j) length += (o - previous).length();
            previous = o;
        }
        rows->lengths.push_back(length);
    }
    auto binding = std::make_shared<Binding>();
    binding->strandCount = kStrands;
    binding->guidePositions = rows->restRoots;
    for (std::size_t first = 0; first < kStrands; first += bindingChunkSize()) {
        auto chunk = std::make_shared<BindingChunk>();
        // rowStart has one entry more than the chunk has strands: strand s of the chunk owns
        // entries rowStart[s] up to rowStart[s + 1], here always three.
        chunk->rowStart.push_back(0);
        const std::size_t n = std::min(bindingChunkSize(), kStrands - first);
        for (std::size_t i = first; i < first + n; ++i) {
            // Five strand steps make one guide step on both axes. Strand 50,007 is column 7 of row
            // 125, so gx is 1 and gz is 25.
            const std::size_t gx = std::min<std::size_t>((i % 400) / 5, 79), gz = std::min<std::size_t>((i / 400) / 5, 49);
            // Takes the cell's guide and its next neighbours along x and z; strand 50,007 gets
            // 2001, 2002 and 2081. The clamps keep the last column and row inside the 4,000 guides
            // by repeating one. The largest index is 3999, so 16 bits are enough.
            const uint16_t picks[3] = {uint16_t(gz * 80 + gx), uint16_t(gz * 80 + std::min<std::size_t>(gx + 1, 79)),
                                       uint16_t(std::min<std::size_t>(gz + 1, 49) * 80 + gx)};
            // Varies from strand to strand while the sum stays at 64,000. The third weight cannot
            // drop below 14,000 - 6,999 = 7,001, so the unsigned value does not wrap.
            const uint16_t weights[3] = {uint16_t(30000 + i % 7000), uint16_t(20000), uint16_t(14000 - i % 7000)};
            for (int r = 0; r < 3; ++r) {
                chunk->guides16.push_back(picks[r]);
                chunk->weights.push_back(weights[r]);
            }
            chunk->rowStart.push_back(chunk->rowStart.back() + 3);
            chunk->nearestSq.push_back(0.0001f);
            chunk->bound.push_back(1);
        }
        binding->chunks.push_back(chunk);
    }
    auto state = std::make_shared<InterpolateState>();
    state->binding = binding;
    state->strandCount = kStrands;
    auto inputs = std::make_shared<gpu::InterpolateInputs>();
    inputs->state = state;
    inputs->guideRows = rows;
    inputs->rootNormals = std::make_shared<std::vector<Vec3f>>(kStrands, Vec3f(0.0f, 1.0f, 0.0f));
    inputs->clearance = std::move(clearance);
    return inputs;
}

// 10,000 centres, each a strand of its block of ten, their normals up.
std::shared_ptr<const gpu::ClumpInputs> groomClumps() {
    auto clumpOf = std::make_shared<std::vector<int32_t>>(kStrands);
    // Integer division puts strands 0 to 9 in clump 0, 10 to 19 in clump 1, and so on up to clump
    // 9,999.
    for (std::size_t i = 0; i < kStrands; ++i) (*clumpOf)[i] = int32_t(i / 10);
    std::vector<uint64_t> ids(kCentres);
    for (std::size_t c = 0; c < kCentres; ++c) ids[c] = c + 1;
    std::vector<float> normals;
    for (std::size_t c = 0; c < kCentres; ++c) normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
    // The result is copied because the chosen centres still have to be filled in before the inputs
    // become const.
    auto clumps = std::make_shared<gpu::ClumpInputs>(*gpu::clumpInputs(clumpOf, nullptr, std::make_shared<const std::vector<float>>(normals), ids, 7));
    auto chosen = std::make_shared<std::vector<uint32_t>>(kCentres);
    // Picks the fourth strand of each block, so a centre is a member of its own clump: clump 5 is
    // led by strand 53.
    for (std::size_t c = 0; c < kCentres; ++c) (*chosen)[c] = uint32_t(10 * c + 3);
    clumps->chosenCentres = chosen;
    return clumps;
}

// One groom with its parameters and its joined plan. Both engines are given the same object, so a
// difference in their results cannot come from different inputs.
struct GroomPlan {
    std::shared_ptr<const StrandSet> strands = groomStrands();
    gpu::StagePlan plan;
    ParamSet interpolate, clump, noise, curl, width;

    // clumpStrength is what the drag test varies, clearance goes to Interpolate alone, and
    // stageCount cuts the chain off after that many stages.
    explicit GroomPlan(double clumpStrength = 0.6, std::shared_ptr<const InterpolateClearance> clearance = nullptr,
                       std::size_t stageCount = 5) {
        interpolate.set("take", std::string("shape"));
        clump.set("strength", clumpStrength);
        clump.set("strengthRandom", 0.2);
        noise.set("amplitude", 0.03);
        noise.set("frequency", 2.0);
        curl.set("radius", 0.01);
        curl.set("frequency", 4.0);
        width.set("width", 0.02);
        width.set("randomness", 0.3);
        // The order is the order of the chain, since each stage is linked to the one pushed before
        // it.
        const std::pair<gpu::StageKind, const ParamSet*> stages[] = {{gpu::StageKind::Interpolate, &interpolate},
                                                                     {gpu::StageKind::Clump, &clump},
                                                                     {gpu::StageKind::Noise, &noise},
                                                                     {gpu::StageKind::Curl, &curl},
                                                                     {gpu::StageKind::Width, &width}};
        // Made once from the ungroomed strands and shared by all the stages.
        const std::shared_ptr<const gpu::RootInputs> roots = gpu::rootInputs(*strands, nullptr);
        for (const auto& [kind, params] : stages) {
            if (plan.stages.size() == stageCount) break;
            gpu::StageInputs in;
            in.roots = roots;
            if (kind == gpu::StageKind::Interpolate) in.interpolate = groomGuides(clearance);
            if (kind == gpu::StageKind::Clump) in.clump = groomClumps();
            gpu::StageParamReader reader(*params);
            reader.maxGuideRows = int32_t(kSamples);
            // Plans a single stage; its result is a plan of its own, whose first stage is taken
            // out and appended to the chain.
            gpu::StagePlan one = gpu::planStage(kind, reader, strands, nullptr, in);
            gpu::Stage stage = one.stages.at(0);
            // Turns separate stages into a chain. The first gets -1, having no earlier stage to
            // read; Clump then gets 0, Noise 1, Curl 2 and Width 3.
            stage.input = plan.stages.empty() ? -1 : static_cast<int64_t>(plan.stages.size() - 1);
            plan.stages.push_back(stage);
            // Pushed for every stage, even when the small plan brings no inputs, so that inputs[i]
            // belongs to stages[i].
            plan.inputs.push_back(one.inputs.empty() ? in : one.inputs.at(0));
            // Carries over what the small plan holds, as that plan goes out of scope with this
            // pass of the loop.
            for (auto& keep : one.keepAlive) plan.keepAlive.push_back(keep);
        }
    }
};

struct RunResult {
    std::vector<Vec3f> points;
    std::vector<float> widths;
};

// Upload comes first, then the run, then the reads. The result holds its own vectors, so it stays
// valid when the same engine runs another plan.
RunResult runOn(gpu::LookEngine& engine, const GroomPlan& groom) {
    engine.uploadStrands(groom.strands, nullptr);
    engine.runPlan(groom.plan, false, gpu::LookOutputs{});
    return {engine.readPoints(), engine.readWidths()};
}

// The worst and mean point deviation, in units of the bounding box diagonal.
struct Deviation {
    // worstAt is an index into the flat point list; with 16 points to a strand, point 35 is point
    // 3 of strand 2.
    double worst = 0.0, mean = 0.0;
    std::size_t worstAt = 0;
};

// Measures b against a, with the box taken from a alone. a must not be empty, its points must not
// all coincide, and b needs at least as many points, so callers compare the sizes first.
Deviation deviation(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b) {
    Vec3f lo = a[0], hi = a[0];
    for (const Vec3f& p : a) {
        lo = Vec3f(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3f(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    // Dividing by the diagonal makes the limit independent of the groom's size: with a diagonal of
    // 5 units, 1e-5 allows a point to be 0.00005 units off.
    const double diagonal = (hi - lo).length();
    Deviation d;
    for (std::size_t p = 0; p < a.size(); ++p) {
        const double off = (a[p] - b[p]).length() / diagonal;
        d.mean += off;
        if (off > d.worst) {
            d.worst = off;
            d.worstAt = p;
        }
    }
    d.mean /= double(a.size());
    return d;
}

class GlGroomPlanTest : public GlTest {};

// The CPU result is the reference. Agreement counts only if the groom really changed the strands,
// so that is checked before the two are compared.
TEST_F(GlGroomPlanTest, AGroomOfFiveStagesAgreesWithTheCpuEngineAndRepeats) {
    const GroomPlan groom;
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult expect = runOn(*cpu, groom);
    ASSERT_EQ(expect.points.size(), kStrands * kPoints);

    auto gl = gpu::makeGLLookEngine();
    const RunResult got = runOn(*gl, groom);
    std::string why;
    EXPECT_TRUE(gpu::kernelProgramsReady(groom.plan, &why)) << why;
    ASSERT_EQ(got.points.size(), expect.points.size());
    ASSERT_EQ(got.widths.size(), expect.widths.size());

    // Counts points that differ from the input. Two engines that both did nothing would agree
    // perfectly, so more than 800,000 of the 1,600,000 points have to move.
    std::size_t moved = 0;
    for (std::size_t p = 0; p < expect.points.size(); ++p) moved += expect.points[p] != groom.strands->positions()[p];
    EXPECT_GT(moved, expect.points.size() / 2) << "the groom moved too little to test anything";
    const Deviation d = deviation(expect.points, got.points);
    std::printf("[ groom ] max %.3g, mean %.3g of the bounding box diagonal (worst at point %zu)\n", d.worst, d.mean,
                d.worstAt);
    EXPECT_LE(d.worst, 1e-5);
    // For widths below 1 the limit is a flat 1e-6, because the max picks 1; only larger widths get
    // a limit that grows with them.
    for (std::size_t p = 0; p < got.widths.size(); ++p)
        ASSERT_NEAR(got.widths[p], expect.widths[p], 1e-6f * std::max(1.0f, std::fabs(expect.widths[p]))) << p;

    // Twice on GL: the same bits.
    gl->runPlan(groom.plan, false, gpu::LookOutputs{});
    // The second run works on the strands runOn uploaded, with no new upload, so state left over
    // from the first run would show up here.
    const std::vector<Vec3f> again = gl->readPoints();
    ASSERT_EQ(again.size(), got.points.size());
    // Compares bytes, which is stricter than comparing floats: 0.0 and -0.0 would count as
    // different.
    EXPECT_EQ(std::memcmp(again.data(), got.points.data(), got.points.size() * sizeof(Vec3f)), 0);
    gl->resetRun();
}

// Both engines live through all three strengths, so a value kept from the previous step would show
// as a disagreement. The groom itself is built anew each time.
TEST_F(GlGroomPlanTest, ADragOfTheClumpsStrengthAgrees) {
    auto cpu = gpu::makeCpuLookEngine();
    auto gl = gpu::makeGLLookEngine();
    for (double strength : {0.6, 0.75, 0.9}) {
        const GroomPlan groom(strength);
        const RunResult expect = runOn(*cpu, groom);
        const RunResult got = runOn(*gl, groom);
        ASSERT_EQ(got.points.size(), expect.points.size());
        const Deviation d = deviation(expect.points, got.points);
        EXPECT_LE(d.worst, 1e-5) << "strength " << strength;
    }
    gl->resetRun();
}

// Interpolate's clearance over a plane z = 1.2 across the groom, as field
// tables, or asked through the host.
std::shared_ptr<const InterpolateClearance> planeClearance(bool host) {
    // Only the tables differ between the two modes: with host set, grid is left as constructed and
    // the distances and steps are the same.
    auto c = std::make_shared<InterpolateClearance>();
    c->offset = 0.01f;
    c->reach = 0.05f;
    c->band = 0.1f;
    c->gridStep = 0.0f;
    c->coarseStep = 0.02f;
    c->fineStep = 0.0f;
    c->hostMode = host;
    if (!host) {
        MeshDistanceField field{quorvane::testing::plane(-0.5f, 4.5f, 16, 1.2f), 1.0f / 64.0f, 0.125f, 4};
        c->grid = field.kernelData(c->offset, c->band);
    }
    return c;
}

TEST_F(GlGroomPlanTest, InterpolateWithClearanceOnFieldTablesAgrees) {
    const GroomPlan groom(0.6, planeClearance(false), 1);
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult expect = runOn(*cpu, groom);
    std::size_t lifted = 0;
    const GroomPlan plain(0.6, nullptr, 1);
    const RunResult unlifted = runOn(*cpu, plain);
    // Compares the CPU result with and without the clearance. If the plane touched almost nothing,
    // the two engines could agree without the clearance being tested.
    for (std::size_t p = 0; p < expect.points.size(); ++p) lifted += expect.points[p] != unlifted.points[p];
    EXPECT_GT(lifted, 1000u) << "the skin lifted too little to test anything";
    auto gl = gpu::makeGLLookEngine();
    const RunResult got = runOn(*gl, groom);
    ASSERT_EQ(got.points.size(), expect.points.size());
    const Deviation d = deviation(expect.points, got.points);
    std::printf("[ clearance ] %zu points lifted; max %.3g, mean %.3g of the bounding box diagonal\n", lifted, d.worst,
                d.mean);
    EXPECT_LE(d.worst, 1e-5);
    gl->resetRun();
}

// The same plan has to run on the CPU engine and throw on the GL engine, with a message that says
// why.
TEST_F(GlGroomPlanTest, AClearanceAskedThroughTheHostIsRefusedAndTheCpuRunIsUnchanged) {
    const GroomPlan groom(0.6, planeClearance(true), 1);
    auto cpu = gpu::makeCpuLookEngine();
    const RunResult before = runOn(*cpu, groom);
    auto gl = gpu::makeGLLookEngine();
    // Stands outside the try block: the upload is expected to succeed, and only running the plan
    // may be refused.
    gl->uploadStrands(groom.strands, nullptr);
    try {
        gl->runPlan(groom.plan, false, gpu::LookOutputs{});
        FAIL() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GPU preview: Interpolate's clearance asked through the host is the CPU engine's");
    }
    gl->resetRun();
    // A new engine, so that the comparison does not lean on anything the first one kept. Its
    // points must match the earlier run byte for byte.
    auto again = gpu::makeCpuLookEngine();
    const RunResult after = runOn(*again, groom);
    ASSERT_EQ(after.points.size(), before.points.size());
    EXPECT_EQ(std::memcmp(after.points.data(), before.points.data(), before.points.size() * sizeof(Vec3f)), 0);
}

}  // namespace
}  // namespace quorvane::gl::test
