/*
 * Builds the test groom from index arithmetic, so strands, guides and clumps line up without any
 * search. GroomPlan is the entry point: it makes the strands, plans each stage alone and joins the
 * results into one chain in which a stage reads the one before it. groomGuides and groomClumps
 * supply the extra inputs that Interpolate and Clump take, and planeClearance makes an optional
 * clearance to hand to the constructor. The counts are tied to the grid sizes written into the
 * helpers, so they have to change together.
 */
#pragma once

// The groom the OpenGL engine is checked and measured on: Interpolate from
// 4,000 guides, Clump with 10,000 centres, Noise, Curl and Width over
// 100,000 strands of 16 points, as one plan built stage by stage.

#include "collision/test_meshes.h"

#include <quorvane/collision/distance_field.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/look/look_params.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::gl::test {

// 400 x 250 roots make 100,000 strands, 80 x 50 guides make 4,000, and ten strands to a clump make
// 10,000 centres. The 400, 80, 79, 49 and 10 further down depend on these.
constexpr std::size_t kStrands = 100000;
constexpr std::size_t kPoints = 16;
constexpr std::size_t kGuides = 4000;
constexpr std::size_t kSamples = 16;
constexpr std::size_t kCentres = 10000;

// Straight strands on a 400 x 250 grid of roots, to be grown by Interpolate.
inline std::shared_ptr<StrandSet> groomStrands() {
    auto set = std::make_shared<StrandSet>();
    std::vector<Vec3f> points(kPoints);
    std::vector<float> widths(kPoints, 0.01f);
    for (std::size_t i = 0; i < kStrands; ++i) {
        // The index runs along x first: strand 401 has column 1 and row 1, so its root is at
        // (0.01, 0, 0.01).
        const float x0 = float(i % 400) * 0.01f, z0 = float(i / 400) * 0.01f;
        for (std::size_t j = 0; j < kPoints; ++j) points[j] = Vec3f(x0, 0.05f * float(j), z0);
        set->addStrand(i + 1, points, widths);
    }
    return set;
}

// Guides on a coarser grid, wavy and leaning; each strand bound to the
// three guides nearest its grid cell. `spare` guides of the same shape come
// first: past 65,535 guides the binding's records take two words.
inline std::shared_ptr<const gpu::InterpolateInputs> groomGuides(std::shared_ptr<const InterpolateClearance> clearance,
                                                                 std::size_t spare = 0) {
    auto rows = std::make_shared<InterpolateGuideRows>();
    rows->n = kSamples;
    for (std::size_t k = 0; k < spare + kGuides; ++k) {
        // Spare guides repeat the real ones from guide 0 on. The real ones start at index spare,
        // which is why the binding below adds spare to every pick.
        const std::size_t g = k < spare ? k % kGuides : k - spare;
        // The phase differs from guide to guide, so neighbouring guides bend differently and
        // blending them is not trivial.
        const float a = 0.37f * float(g);
        const Vec3f root(float(g % 80) * 0.05f, 0.0f, float(g / 80) * 0.05f);
        rows->restRoots.push_back(root);
        rows->rootNormals.push_back(Vec3f(0.0f, 1.0f, 0.0f));
        float length = 0.0f;
        Vec3f previous;
        for (std::size_t j = 0; j < kSamples; ++j) {
            // t runs from 0 at the root to 1 at the last sample. The first offset is therefore
            // zero, and offsets are relative to the guide's root.
            const float t = float(j) / float(kSamples - 1);
            const Vec3f o(0.15f * t * std::sin(3.0f * t + a), 0.9f * t, 0.1f * t * t * std::cos(a));
            rows->offsets.push_back(o);
            // Sums the straight segments between samples; the first sample has no predecessor.
            if (j) length += (o - previous).length();
            previous = o;
        }
        rows->lengths.push_back(length);
    }
    auto binding = std::make_shared<Binding>();
    binding->strandCount = kStrands;
    binding->guidePositions = rows->restRoots;
    // Strands are split into chunks of bindingChunkSize(), and the last chunk takes whatever
    // remains.
    for (std::size_t first = 0; first < kStrands; first += bindingChunkSize()) {
        auto chunk = std::make_shared<BindingChunk>();
        // Decides for the whole chunk which of the two index lists is filled. At 65,535 guides or
        // fewer the highest index still fits 16 bits.
        chunk->wideGuides = spare + kGuides > 65535;
        chunk->rowStart.push_back(0);
        const std::size_t n = std::min(bindingChunkSize(), kStrands - first);
        for (std::size_t i = first; i < first + n; ++i) {
            // Guides stand five strand steps apart (0.05 against 0.01), hence the division by 5.
            // Strand 1234 is in column 34 and row 3, so gx is 6 and gz is 0.
            const std::size_t gx = std::min<std::size_t>((i % 400) / 5, 79), gz = std::min<std::size_t>((i / 400) / 5, 49);
            // The cell's own guide, the next along x and the next along z: 6, 7 and 86 for strand
            // 1234. At the far edges the clamp repeats a guide, and the last strand gets 3999
            // three times.
            const uint16_t picks[3] = {uint16_t(gz * 80 + gx), uint16_t(gz * 80 + std::min<std::size_t>(gx + 1, 79)),
                                       uint16_t(std::min<std::size_t>(gz + 1, 49) * 80 + gx)};
            // The first weight gains what the third loses, so the sum is 64,000 for every strand:
            // 31,234 + 20,000 + 12,766 for strand 1234.
            const uint16_t weights[3] = {uint16_t(30000 + i % 7000), uint16_t(20000), uint16_t(14000 - i % 7000)};
            for (int r = 0; r < 3; ++r) {
                if (chunk->wideGuides)
                    chunk->guides32.push_back(uint32_t(spare + picks[r]));
                else
                    chunk->guides16.push_back(uint16_t(spare + picks[r]));
                chunk->weights.push_back(weights[r]);
            }
            // Running offsets into this chunk's guides and weights: 0, 3, 6 and so on, one entry
            // more than there are strands. They start again at 0 in each chunk.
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
inline std::shared_ptr<const gpu::ClumpInputs> groomClumps() {
    auto clumpOf = std::make_shared<std::vector<int32_t>>(kStrands);
    for (std::size_t i = 0; i < kStrands; ++i) (*clumpOf)[i] = int32_t(i / 10);
    std::vector<uint64_t> ids(kCentres);
    for (std::size_t c = 0; c < kCentres; ++c) ids[c] = c + 1;
    std::vector<float> normals;
    for (std::size_t c = 0; c < kCentres; ++c) normals.insert(normals.end(), {0.0f, 1.0f, 0.0f});
    // Copied into an object of our own so that chosenCentres can be set before it is handed out as
    // const.
    auto clumps = std::make_shared<gpu::ClumpInputs>(*gpu::clumpInputs(clumpOf, nullptr, std::make_shared<const std::vector<float>>(normals), ids, 7));
    auto chosen = std::make_shared<std::vector<uint32_t>>(kCentres);
    // Strand 10c + 3 lies in block c, so each centre belongs to the clump it leads: centre 2 is
    // strand 23, and 23 / 10 is 2.
    for (std::size_t c = 0; c < kCentres; ++c) (*chosen)[c] = uint32_t(10 * c + 3);
    clumps->chosenCentres = chosen;
    return clumps;
}

// Holds the strands, the parameter sets and the finished plan together. The strands are a member
// initializer, so they exist before the constructor body plans against them.
struct GroomPlan {
    std::shared_ptr<const StrandSet> strands = groomStrands();
    gpu::StagePlan plan;
    ParamSet interpolate, clump, noise, curl, width;

    explicit GroomPlan(double clumpStrength = 0.6, std::shared_ptr<const InterpolateClearance> clearance = nullptr,
                       std::size_t stageCount = 5, std::size_t spareGuides = 0) {
        interpolate.set("take", std::string("shape"));
        clump.set("strength", clumpStrength);
        clump.set("strengthRandom", 0.2);
        noise.set("amplitude", 0.03);
        noise.set("frequency", 2.0);
        curl.set("radius", 0.01);
        curl.set("frequency", 4.0);
        width.set("width", 0.02);
        width.set("randomness", 0.3);
        const std::pair<gpu::StageKind, const ParamSet*> stages[] = {{gpu::StageKind::Interpolate, &interpolate},
                                                                     {gpu::StageKind::Clump, &clump},
                                                                     {gpu::StageKind::Noise, &noise},
                                                                     {gpu::StageKind::Curl, &curl},
                                                                     {gpu::StageKind::Width, &width}};
        const std::shared_ptr<const gpu::RootInputs> roots = gpu::rootInputs(*strands, nullptr);
        for (const auto& [kind, params] : stages) {
            // A smaller stageCount keeps only the front of the chain; 1 leaves Interpolate alone,
            // and the other parameters then have no effect.
            if (plan.stages.size() == stageCount) break;
            gpu::StageInputs in;
            in.roots = roots;
            if (kind == gpu::StageKind::Interpolate) in.interpolate = groomGuides(clearance, spareGuides);
            if (kind == gpu::StageKind::Clump) in.clump = groomClumps();
            gpu::StageParamReader reader(*params);
            reader.maxGuideRows = int32_t(kSamples);
            gpu::StagePlan one = gpu::planStage(kind, reader, strands, nullptr, in);
            gpu::Stage stage = one.stages.at(0);
            // Each stage was planned as if alone, so its input is set here: -1 for the first, then
            // the index of the stage before, such as 3 for Width at index 4.
            stage.input = plan.stages.empty() ? -1 : static_cast<int64_t>(plan.stages.size() - 1);
            plan.stages.push_back(stage);
            // One entry is pushed per stage, falling back to the inputs passed in, so inputs and
            // stages keep matching indices.
            plan.inputs.push_back(one.inputs.empty() ? in : one.inputs.at(0));
            // The single-stage plan dies at the end of this pass, so what it keeps alive moves
            // over to the joined plan.
            for (auto& keep : one.keepAlive) plan.keepAlive.push_back(keep);
        }
    }
};

// Interpolate's clearance over a plane z = 1.2 across the groom, as field
// tables, or asked through the host.
inline std::shared_ptr<const InterpolateClearance> planeClearance(bool host) {
    auto c = std::make_shared<InterpolateClearance>();
    c->offset = 0.01f;
    c->reach = 0.05f;
    c->band = 0.1f;
    c->gridStep = 0.0f;
    c->coarseStep = 0.02f;
    c->fineStep = 0.0f;
    c->hostMode = host;
    // In host mode the grid is left as constructed; only the other mode builds tables from the
    // plane.
    if (!host) {
        MeshDistanceField field{quorvane::testing::plane(-0.5f, 4.5f, 16, 1.2f), 1.0f / 64.0f, 0.125f, 4};
        c->grid = field.kernelData(c->offset, c->band);
    }
    return c;
}

}  // namespace quorvane::gl::test
