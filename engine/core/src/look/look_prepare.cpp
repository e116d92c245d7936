/*
 * Fills the buffers a run reads before its stages start: rows of random values per strand, mapped
 * parameters, packed field programs and the inputs of single stages. prepareRun lays out and
 * writes the shared row buffer first, then sends the mapped values, then calls checkPlan. The
 * helpers for single stages record in stageStates_ which data they last sent, by the address of
 * its owner, so that unchanged data can stay where it is. Inputs whose sizes don't fit the strands
 * of the run go to refuse. A branch runs its own plan on a sibling engine kept for its stage.
 */
#include <quorvane/foundation/paths.h>
#include <quorvane/look/field_program.h>
#include <quorvane/collision/hair_grid.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/look/interpolate_binding.h>
#include <quorvane/look/look_engine.h>
#include <quorvane/look/look_inputs.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/built_once.h>

#include "flow_scalp_tables.h"
#include "hair_grid_bounds.h"
#include "look_engine_support.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quorvane {
namespace gpu {

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

float unit(uint64_t x) { return unitFromHash(x); }
// Stretches a unit draw u to 2u - 1, so 0 gives -1, 0.5 gives 0 and 0.75 gives 0.5.
float sgn(uint64_t x) { return 2.0f * unitFromHash(x) - 1.0f; }

// Step between draws made from one base hash: b + G, b + 2 * G and so on each go through hash64,
// and unsigned wraparound does no harm.
constexpr uint64_t G = kHashGoldenIncrement;

// The rows of a stage's records: Flyaway and Transform keep two.
uint64_t rowsOf(StageKind kind) { return kind == StageKind::Flyaway || kind == StageKind::Transform ? 2 : 1; }

// One such stage in a plan makes uploadStageRows compute root normals even when the caller asks
// for no frames.
bool kindNeedsRoots(StageKind k) {
    return k == StageKind::Clump || k == StageKind::Curl || k == StageKind::BlendNeighbors;
}

}  // namespace

// Counts slots in the same way as uploadStageRows, and the two must change together. Slot 0 holds
// the root normal, and a slot is four floats, or 16 bytes. Length followed by Flyaway without
// directions gives 1 + 1 + 2 = 4 slots, so 1000 strands take 64000 bytes.
uint64_t LookEngine::stageRowsBytes(const StagePlan& plan, uint64_t strands) {
    uint64_t d = 1;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        d += rowsOf(plan.stages[s].kind);
        if (s < plan.inputs.size() && plan.inputs[s].directions) ++d;
    }
    return strands * d * 16;
}

// Gives null before a plan is set and for stages past the end of inputs, because a plan may carry
// fewer inputs than stages. The pointer leads into the plan last given to prepareRun and is good
// only while that plan lives.
const StageInputs* LookEngine::inputsOf(std::size_t s) const {
    return plan_ && s < plan_->inputs.size() ? &plan_->inputs[s] : nullptr;
}

// Lays the buffer out slot by slot: all strands' slot 0, then all strands' slot 1, and so on.
// Returns the milliseconds spent, or 0 when the rows already in the buffer fit this plan.
double LookEngine::uploadStageRows(const StagePlan& plan, bool frames) {
    const auto start = std::chrono::steady_clock::now();
    bool rootsNeeded = frames;
    for (const Stage& stage : plan.stages) rootsNeeded = rootsNeeded || kindNeedsRoots(stage.kind);
    if (rootsNeeded && rootNormals_.size() != strandCount_ && strands_) computeRoots(*strands_, frameScalp_);
    // Normals left from an earlier run are carried along even if this plan doesn't need them. The
    // flag is part of the key, so rows written without normals don't pass for rows with them.
    const bool rowsWanted = rootsNeeded || !rootNormals_.empty();

    // The key has two leading words and then five per stage. Inputs enter by address, not by
    // content, so a changed input has to arrive as a new object to be noticed.
    std::vector<uint64_t> key = {generation_, rowsWanted ? 1u : 0u};
    // Held for as long as the key is remembered. Otherwise a freed input's address could be handed
    // to new data and the old key would match it by chance.
    std::vector<std::shared_ptr<const void>> owners;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const Stage& stage = plan.stages[s];
        const StageInputs* inputs = s < plan.inputs.size() ? &plan.inputs[s] : nullptr;
        const InterpolateInputs* interp = inputs ? inputs->interpolate.get() : nullptr;
        key.push_back(static_cast<uint64_t>(static_cast<int64_t>(stage.kind)));
        key.push_back(static_cast<uint64_t>(stage.seed));
        key.push_back(interp ? reinterpret_cast<uintptr_t>(interp->rootNormals.get()) : 0);
        key.push_back(interp ? reinterpret_cast<uintptr_t>(interp->walk.get()) : 0);
        key.push_back(inputs ? reinterpret_cast<uintptr_t>(inputs->directions.get()) : 0);
        if (interp) {
            owners.push_back(ownerOf(interp->rootNormals));
            owners.push_back(ownerOf(interp->walk));
        }
        if (inputs) owners.push_back(ownerOf(inputs->directions));
    }
    if (key == stageRowsKey_ && hasBuffer(kStageRowsBuffer)) return 0.0;

    // Slot 0 belongs to the root normal, so a 0 in these tables can also mean that the stage has
    // no such row; writeStageRows relies on that.
    std::vector<uint64_t> rowSlot(plan.stages.size(), 0);
    std::vector<uint64_t> directionSlot(plan.stages.size(), 0);
    // Next free slot, and the row width at the end. Clump with directions followed by Flyaway
    // gives Clump slot 1, its directions slot 2, Flyaway slots 3 and 4, and a width of 5.
    uint64_t d = 1;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const StageKind kind = plan.stages[s].kind;
        rowSlot[s] = d;
        d += rowsOf(kind);
        const StageInputs* inputs = s < plan.inputs.size() ? &plan.inputs[s] : nullptr;
        if (inputs && inputs->directions) {
            // writeStageRows indexes the directions by strand without a bounds check, so the count
            // has to match here.
            if (inputs->directions->size() != strandCount_) refuse("a stage's directions are for other strands");
            directionSlot[s] = d++;
        }
    }
    stageRowSlot_ = std::move(rowSlot);
    stageDirectionSlot_ = std::move(directionSlot);
    rowWidth_ = d;
    // Lent to writeStageRows for the length of the fill and cleared again below, since the plan
    // belongs to the caller.
    rowsPlan_ = &plan;

    const uint64_t floats = strandCount_ * d * 4;
    std::vector<float> host;
    float* rows = reinterpret_cast<float*>(mapForWrite(kStageRowsBuffer, floats * 4));
    // Without mapped memory the rows are built in a host vector and uploaded afterwards. Its size
    // is at least one float even for zero strands, so that a non-empty host tells the later step
    // that an upload is due.
    if (!rows) {
        host.assign(std::max<uint64_t>(1, floats), 0.0f);
        rows = host.data();
    }
    const bool carryRoots = rowsWanted;
    // Each strand writes just its own four floats in each slot, so the threads need no lock.
    parallelRange(
        0, strandCount_,
        [&](std::size_t p) {
            // The slots are zeroed first because writeStageRows leaves those of some stage kinds
            // untouched, and mapped memory could still hold the rows of an earlier plan.
            for (uint64_t i = 0; i < d; ++i) std::memset(rows + (p + i * strandCount_) * 4, 0, 16);
            if (carryRoots && p < rootNormals_.size()) {
                float* slot = rows + p * 4;
                slot[0] = rootNormals_[p].x;
                slot[1] = rootNormals_[p].y;
                slot[2] = rootNormals_[p].z;
                // The fourth float tells a valid normal (1) from one that could not be used (0).
                // It is also 0 when no normals are carried, thanks to the clearing above.
                slot[3] = rootValid_[p] ? 1.0f : 0.0f;
            }
            writeStageRows(p, rows);
        },
        4096);
    if (!host.empty()) upload(kStageRowsBuffer, host.data(), host.size() * 4, false);
    runMegabytes_ += floats * 4.0 / 1e6;
    // Stored after the rows are in place, so the key describes what the buffer really holds.
    stageRowsKey_ = std::move(key);
    stageRowsOwners_ = std::move(owners);
    rowsPlan_ = nullptr;
    return millisecondsSince(start);
}

// Writes all slots of strand p. The draws hash the strand's id, mostly with the stage's seed, and
// never its position, so they come out the same whatever the thread order and whichever strands a
// view selects.
void LookEngine::writeStageRows(std::size_t p, float* rows) const {
    const StagePlan& plan = *rowsPlan_;
    // With a view, p counts the viewed strands and q is the place in the full set. Ids are looked
    // up by q, while directions, root normals and walk cursors are looked up by p.
    const std::size_t q = view_ ? (*view_)[p] : p;
    const uint64_t id = strands_ && q < strands_->strandCount() ? strands_->ids()[q] : 0;
    // Start of strand p's four floats in a slot. With 100 strands, strand 3 in slot 2 begins at
    // float (3 + 200) * 4 = 812.
    auto slotOf = [&](uint64_t slot) { return rows + (p + slot * strandCount_) * 4; };
    auto set4 = [](float* out, float x, float y, float z, float w) {
        out[0] = x;
        out[1] = y;
        out[2] = z;
        out[3] = w;
    };
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const Stage& stage = plan.stages[s];
        const StageInputs* inputs = s < plan.inputs.size() ? &plan.inputs[s] : nullptr;
        // A slot other than 0 was given out only where inputs and directions both exist, so
        // neither needs a null check here.
        if (stageDirectionSlot_[s] != 0) {
            const Vec3f& dir = (*inputs->directions)[p];
            set4(slotOf(stageDirectionSlot_[s]), dir.x, dir.y, dir.z, 0.0f);
        }
        const uint64_t r = stageRowSlot_[s];
        if (r == 0) continue;
        float* out = slotOf(r);
        const uint64_t seed = static_cast<uint64_t>(stage.seed);
        // The constant k keeps the draws of one strand and stage apart. Changing a constant, or
        // the order of the hashing, gives existing strands other random values.
        auto rk = [&](uint64_t k) { return hashCombine(id, seed ^ k); };
        switch (stage.kind) {
            case StageKind::Interpolate: {
                // The strand's root normal and its walk cursor's bits.
                const InterpolateInputs* interp = inputs ? inputs->interpolate.get() : nullptr;
                Vec3f n(0.0f, 0.0f, 0.0f);
                // Stays -1 when there is no walk or it has no entry for this strand.
                int32_t cursor = -1;
                if (interp && interp->rootNormals && p < interp->rootNormals->size()) n = (*interp->rootNormals)[p];
                if (interp && interp->walk && p < interp->walk->size()) cursor = (*interp->walk)[p];
                // The integer's bits are copied, not converted, so the reader must take them back
                // as an int32. Read as a float, a cursor of -1 would be NaN.
                float w;
                std::memcpy(&w, &cursor, 4);
                set4(out, n.x, n.y, n.z, w);
                break;
            }
            case StageKind::Length:
                set4(out, unit(rk(0x7a11)), 0.0f, 0.0f, unit(rk(0x1e46)));
                break;
            case StageKind::Clump: {
                const uint64_t a = rk(0x10c4);
                // The square root pushes draws towards 1, so 0.25 becomes 0.5; that is the spread
                // a radius needs to cover a disc evenly.
                set4(out, 0.0f, unit(a), std::sqrt(unit(hash64(a))), unit(rk(0x5e7a9)));
                break;
            }
            case StageKind::Noise: {
                uint64_t state = hash64(hashCombine(id, seed));
                const std::array<float, 3> t = randomTriple(state);
                set4(out, t[0], t[1], t[2], unit(rk(0xf822)));
                break;
            }
            case StageKind::Curl: {
                const uint64_t b = hash64(rk(0xc041));
                set4(out, unit(hash64(b + G)), unit(hash64(b + 2 * G)), unit(hash64(b + 3 * G)),
                     unit(hash64(b + 4 * G)));
                break;
            }
            case StageKind::Width: {
                const uint64_t b = hash64(rk(0x3d17));
                set4(out, sgn(hash64(b + G)), 0.0f, 0.0f, 0.0f);
                break;
            }
            case StageKind::Flyaway: {
                const uint64_t a = rk(0xf1a7);
                const uint64_t b = hash64(a);
                uint64_t state = b;
                const std::array<float, 3> t = randomTriple(state);
                set4(out, t[0], t[1], t[2], unit(a));
                // The second row exists because rowsOf gives Flyaway two. The draw is squeezed
                // into the upper half, so 0.2 becomes 0.6.
                set4(slotOf(r + 1), unit(hash64(b + 4 * G)) * 0.5f + 0.5f, 0.0f, 0.0f, 0.0f);
                break;
            }
            case StageKind::Wind:
                // Turns a unit draw into an angle in radians, 0.25 giving about 1.57. Seed and
                // constant are hashed together before the id comes in, unlike in rk.
                set4(out, 6.2831855f * unit(hash64(hashCombine(seed, 0xf1e7) ^ id)), 0.0f, 0.0f, 0.0f);
                break;
            case StageKind::SelfCollide:
                // Centres the draw on zero: 0 gives -0.075 and 1 gives 0.075. The stage's seed
                // takes no part, so a strand gets the same value in each SelfCollide stage.
                set4(out, (unit(hash64(id ^ 0x51ab0ff5e7ull)) - 0.5f) * 0.15f, 0.0f, 0.0f, 0.0f);
                break;
            case StageKind::Static: {
                // Builds a unit vector spread evenly over the sphere: u is its height, rho the
                // radius of the circle at that height and phi the angle around it. A height of 0.6
                // gives a radius of 0.8. The clamp keeps rounding from putting a negative number
                // under the root. The seed isn't used here either.
                const uint64_t a = hash64(id ^ 0x5b1a7f0e5dull);
                const float u = sgn(a);
                const float rho = std::sqrt(std::max(1.0f - u * u, 0.0f));
                const float phi = 6.2831855f * unit(hash64(a));
                const float c = static_cast<float>(std::cos(static_cast<double>(phi)));
                const float sn = static_cast<float>(std::sin(static_cast<double>(phi)));
                set4(out, rho * c, rho * sn, u, unit(hash64(id ^ 0xc4a26e5a17ull)));
                break;
            }
            case StageKind::Bend:
                set4(out, unit(rk(0xbe4d)), 0.0f, 0.0f, 0.0f);
                break;
            case StageKind::Direction: {
                const uint64_t a = rk(0xd12ec7);
                set4(out, sgn(hashCombine(a, 0)), sgn(hashCombine(a, 1)), 0.0f, 0.0f);
                break;
            }
            case StageKind::Transform: {
                const uint64_t a = rk(0x7a45f0);
                float v[7];
                // Seven signed draws from one base hash, told apart by j: four fill the first row
                // and three the second, whose last float stays 0.
                for (int j = 0; j < 7; ++j) v[j] = sgn(hashCombine(a, static_cast<uint64_t>(j)));
                set4(out, v[0], v[1], v[2], v[3]);
                set4(slotOf(r + 1), v[4], v[5], v[6], 0.0f);
                break;
            }
            case StageKind::Flow:
                set4(out, sgn(rk(0xf70)), 0.0f, 0.0f, 0.0f);
                break;
            default:
                // These kinds have no draws, and their row keeps the zeros it was cleared to.
                break;
        }
    }
}

// Needs mappedParams_ already sized to three records per stage, which uploadMappedValues does just
// before the call. Offsets count 32-bit words from the start of the joined buffer. If the first
// program has 10 code words and 100 strands with 2 slots each, its statics start at word 10 and
// its longest list at word 210.
void LookEngine::packFieldPrograms(const std::vector<StageMappedValues>& mapped, const StagePlan& plan) {
    // Code, statics and the longest list of every program, one after the
    // other; the Field kernel reads them by the record's offsets.
    std::vector<uint32_t> words;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const uint64_t L = strandLimitOf(plan.stages[s]);
        for (int j = 0; j < 3; ++j) {
            const MappedValues& slot = mapped[s].slots[j];
            if (!slot.program) continue;
            const auto& program = *static_cast<const FieldProgram*>(slot.program.get());
            // A program is accepted only for a parameter with one value per strand (mode 1), and
            // its statics must hold slotCount values for each of the stage's strands.
            if (slot.mode != 1 || program.statics.size() != L * program.slotCount)
                refuse("a mapped param's program read from other strands than the base");
            MappedParamRecord& m = mappedParams_[3 * s + static_cast<std::size_t>(j)];
            m.hasProgram = 1;
            m.codeOffset = static_cast<int32_t>(words.size());
            m.instructionCount = static_cast<int32_t>(program.instructionCount());
            words.insert(words.end(), program.code.begin(), program.code.end());
            m.dataOffset = static_cast<int32_t>(words.size());
            m.valuesPerStrand = static_cast<int32_t>(program.slotCount);
            // The buffer is made of integer words, so floats go in by their bit pattern and
            // fractions survive.
            for (float v : program.statics) words.push_back(bitsOf(v));
            m.tableOffset = static_cast<int32_t>(words.size());
            m.tableCount = static_cast<int32_t>(program.longestStrands.size());
            for (int32_t index : program.longestStrands) words.push_back(static_cast<uint32_t>(index));
            m.settings[0] = program.readsShape;
            m.settings[1] = program.readsLongest;
            m.settings[2] = program.readsInput;
            m.usesOpcode14 = program.readsLift() ? 1 : 0;
            m.trailing[0] = static_cast<int32_t>(bitsOf(program.min));
            m.trailing[1] = static_cast<int32_t>(bitsOf(program.max));
        }
    }
    if (words.empty()) return;
    upload(kFieldPrograms, words.data(), words.size() * 4, false);
    programBytes_ = words.size() * 4;
    runMegabytes_ += words.size() * 4.0 / 1e6;
}

// Joins the values of all parameters into one array and notes a mode and a start for each, which
// makes six integers per stage. With 100 strands, 2000 points and modes 1, 2 and 0, the first
// stage gets (1, 0), (2, 100) and (0, 2100).
void LookEngine::uploadMappedValues(const std::vector<StageMappedValues>& mapped, const StagePlan& plan) {
    // The same source as last time means the buffer and the records still fit. prepareRun sets the
    // key to null when it clears the records for a plan without mapped values, so this shortcut
    // isn't taken right after that.
    if (plan.source && plan.source == mappedValuesKey_ && mappedSlots_.size() == 6 * plan.stages.size()) return;
    std::vector<int32_t> slots;
    std::vector<float> values;
    bool any = false;
    for (std::size_t s = 0; s < plan.stages.size(); ++s) {
        const uint64_t L = strandLimitOf(plan.stages[s]);
        const uint64_t P = pointLimitOf(plan.stages[s]);
        for (int j = 0; j < 3; ++j) {
            const MappedValues& slot = mapped[s].slots[j];
            // Mode 2 has one value per point, mode 1 one per strand, and other modes have none.
            const uint64_t expected = slot.mode == 2 ? P : (slot.mode == 1 ? L : 0);
            if (slot.values.size() != expected) refuse("mapped values read from other strands than the base");
            slots.push_back(static_cast<int32_t>(slot.mode));
            slots.push_back(static_cast<int32_t>(values.size()));
            values.insert(values.end(), slot.values.begin(), slot.values.end());
            any = any || !slot.values.empty();
        }
    }
    // Reset before packing, so that no record keeps offsets from an earlier plan's programs.
    mappedParams_.assign(3 * plan.stages.size(), MappedParamRecord{});
    packFieldPrograms(mapped, plan);
    // With no values now or last time and the same modes, the buffer already holds its
    // placeholder, and remembering the source is enough.
    if (!any && slots == mappedSlots_ && mappedValuesEmpty_ && hasBuffer(kMappedBuffer)) {
        mappedValuesKey_ = plan.source;
        return;
    }
    mappedValuesEmpty_ = !any;
    // Keeps the buffer from being empty; mappedBytes_ still reports 0 in that case.
    if (values.empty()) values.push_back(0.0f);
    upload(kMappedBuffer, values.data(), values.size() * 4, true);
    mappedBytes_ = any ? values.size() * 4 : 0;
    mappedSlots_ = std::move(slots);
    mappedValuesKey_ = plan.source;
    runMegabytes_ += values.size() * 4.0 / 1e6;
}

// Readies the buffers for one run and returns the time taken. The recorded times all count from
// the same start, so mappedMs_ includes rowsMs_ and prepareMs_ includes both.
double LookEngine::prepareRun(const StagePlan& plan, bool frames) {
    const auto start = std::chrono::steady_clock::now();
    runMegabytes_ = 0.0;
    if (plan.stages.size() > kMaxPlanStages) refuse("more nodes than it runs");
    // uploadMappedValues indexes this list by stage, so it is either empty or has one entry per
    // stage.
    if (!plan.mappedValues.empty() && plan.mappedValues.size() != plan.stages.size())
        refuse("mapped values read for another chain");
    // Keeps a plain pointer, so the caller's plan must stay alive while inputsOf may still be
    // used.
    plan_ = &plan;
    uploadStageRows(plan, frames);
    rowsMs_ = millisecondsSince(start);
    if (plan.mappedValues.empty()) {
        if (mappedSlots_.size() != 6 * plan.stages.size() || mappedValuesKey_ || !hasBuffer(kMappedBuffer)) {
            // Mode 0 and start 0 for three parameters per stage, meaning that no parameter is
            // mapped.
            mappedSlots_.assign(6 * plan.stages.size(), 0);
            const uint32_t zero = 0;
            upload(kMappedBuffer, &zero, 4, false);
            mappedBytes_ = 0;  // a placeholder word, no field
            mappedValuesKey_ = nullptr;
            mappedValuesEmpty_ = true;
        }
        mappedParams_.clear();
    } else {
        uploadMappedValues(plan.mappedValues, plan);
    }
    mappedMs_ = millisecondsSince(start);
    checkPlan(plan);
    prepareMs_ = totalMs_ = millisecondsSince(start);
    return prepareMs_;
}

// Skips the transfer when the same owner was sent to this scratch buffer before and the buffer
// still exists. A null owner never matches, so such data is sent on each call.
void LookEngine::uploadIfNew(std::size_t s, int k, std::shared_ptr<const void> owner, const void* data, uint64_t bytes,
                             uint64_t minBytes, bool wrap) {
    StageState& state = stageStates_[s];
    const int32_t id = scratchId(s, k);
    const void* key = owner.get();
    if (key && state.keys[k] == key && hasBuffer(id)) return;
    if (bytes < minBytes || !data) {
        // Missing or too short data is replaced by zeros, rounded up to whole words, so the buffer
        // still exists at the size asked for: 16 bytes give 4 words, 5 bytes give 2.
        std::vector<uint32_t> zeros((std::max<uint64_t>(minBytes, 4) + 3) / 4, 0);
        upload(id, zeros.data(), zeros.size() * 4, false);
    } else if (wrap) {
        wrapHost(id, data, bytes, owner);
    } else {
        upload(id, data, bytes, false);
    }
    state.keys[k] = key;
    // Holding the owner keeps its address from being reused, which the comparison above depends
    // on.
    state.owners[k] = std::move(owner);
    runMegabytes_ += bytes / 1e6;
}

namespace {

// QUORVANE_GPU_WALK_ALL starting with '1' makes every run walk all strands.
bool walkAll() {
    // Read once per process, so changing the variable later has no effect. Values such as 1 or 10
    // turn it on; 0, true or an empty value don't.
    static BuiltOnce<const bool> all;
    return all.get([] {
        const std::optional<std::string> value = environmentVariable("QUORVANE_GPU_WALK_ALL");
        return value && !value->empty() && (*value)[0] == '1';
    });
}

}  // namespace

// Decides whether the walk may be limited to guides that changed since the last one. Everything
// that affects all guides goes into one hash. If that matches, the guides are compared one by one
// with the previous rows and the changed ones flagged; otherwise all of them count as changed.
void LookEngine::walkStep(std::size_t s, const Stage& stage, const InterpolateInputs& interp) {
    StageState& state = stageStates_[s];
    const InterpolateGuideRows& rows = *interp.guideRows;
    const InterpolateClearance* c = interp.clearance.get();
    // A new setting that alters the walk must be added to this hash, or a partial walk would keep
    // results made with the old value. Guide positions are left out on purpose, since they are
    // compared one by one below.
    uint64_t h = hashCombine(uploads_, strandCount_);
    h = hashCombine(h, pointCount_);
    h = hashCombine(h, reinterpret_cast<uintptr_t>(interp.state ? interp.state->binding.get() : nullptr));
    h = hashCombine(h, reinterpret_cast<uintptr_t>(c ? c->grid.get() : nullptr));
    h = hashCombine(h, reinterpret_cast<uintptr_t>(c ? c->walkGraph.get() : nullptr));
    h = hashCombine(h, reinterpret_cast<uintptr_t>(interp.walk.get()));
    h = hashCombine(h, reinterpret_cast<uintptr_t>(interp.tubes.get()));
    const float settings[6] = {c ? c->offset : 0.0f, c ? c->coarseStep : 0.0f, c ? c->fineStep : 0.0f,
                               c ? c->reach : 0.0f,  c ? c->band : 0.0f,       c ? c->gridStep : 0.0f};
    for (float f : settings) h = hashCombineFloat(h, f);
    h = hashCombine(h, rows.n);
    for (int k = 0; k < 8; ++k) h = hashCombine(h, stage.constants[k]);
    h = hashCombine(h, stage.ramp.straight ? 1 : 0);
    for (const auto& key : stage.ramp.keys) h = hashCombineFloat(hashCombineFloat(h, key.first), key.second);
    const bool incremental =
        !walkAll() && state.walked && state.walkInputs && h == state.walkHash && pointCount_ == state.walkPoints;
    // Cleared here and not set again in this method, so a run that doesn't get far enough to set
    // it is followed by a full walk.
    state.walked = false;
    state.partialWalk = false;
    const std::size_t guides = rows.restRoots.size();
    // The full walk is the default; the branch below replaces these values once the comparison has
    // been made.
    walkPartial_ = false;
    walkChanged_ = guides;
    walkStrands_ = guides;
    if (incremental) {
        const auto* old = static_cast<const InterpolateGuideRows*>(state.walkInputs.get());
        const std::size_t n = static_cast<std::size_t>(rows.n);
        // The loop reads both sets of rows with the same g and n, so their sizes have to agree
        // first. A different shape falls back to the full walk.
        if (old->n == rows.n && old->restRoots.size() == guides && rows.offsets.size() == guides * n &&
            old->offsets.size() == guides * n && old->rootNormals.size() == rows.rootNormals.size() &&
            old->lengths.size() == rows.lengths.size()) {
            std::vector<float> records(8 * guides, 0.0f);
            uint64_t changed = 0;
            for (std::size_t g = 0; g < guides; ++g) {
                float* r = records.data() + 8 * g;
                writeGuideRecord(rows, g, r);
                // Compares bits, not numbers: 0.0 and -0.0 count as a change, which costs an extra
                // walk but loses nothing.
                bool differs =
                    std::memcmp(rows.offsets.data() + g * n, old->offsets.data() + g * n, n * sizeof(Vec3f)) != 0;
                differs = differs || std::memcmp(&rows.restRoots[g], &old->restRoots[g], sizeof(Vec3f)) != 0;
                if (g < rows.rootNormals.size())
                    differs = differs || std::memcmp(&rows.rootNormals[g], &old->rootNormals[g], sizeof(Vec3f)) != 0;
                if (g < rows.lengths.size())
                    differs = differs || std::memcmp(&rows.lengths[g], &old->lengths[g], sizeof(float)) != 0;
                // Set after writeGuideRecord so that the flag isn't overwritten. It takes the
                // sixth of the record's eight floats.
                r[5] = differs ? 1.0f : 0.0f;
                changed += differs ? 1 : 0;
            }
            if (!records.empty()) write(scratchId(s, 1), 0, records.data(), records.size() * 4);
            state.partialWalk = true;
            walkPartial_ = true;
            walkChanged_ = changed;
        }
    }
    // Kept after full walks too, as the base for the next comparison. Changed guides must come as
    // a new object: rows edited in place would be compared with themselves and show no difference.
    state.walkInputs = interp.guideRows;
    state.walkHash = h;
    state.walkPoints = pointCount_;
}

// Compares the size of each input with the stage's own strand count L and point count P before
// anything is sent. Kinds without a case need nothing here.
void LookEngine::checkStageInputs(std::size_t s, const Stage& stage, const StageInputs* inputs) {
    const uint64_t L = strandLimitOf(stage);
    const uint64_t P = pointLimitOf(stage);
    StageState& state = stageStates_[s];
    switch (stage.kind) {
        case StageKind::Blend:
            if (inputs && inputs->lookB) {
                if (!runsOnHost() || inputs->lookB->pointCount() != pointCount_)
                    refuse("Blend's look b is for other strands");
                // Positions are three floats, so 12 bytes per point.
                uploadIfNew(s, 0, ownerOf(inputs->lookB), inputs->lookB->positions().data(), pointCount_ * 12, 4, true);
            }
            break;
        case StageKind::Smooth:
            if (runsOnHost()) {
                // A negative count is taken as 0, because the direct cast to unsigned would turn
                // -1 into over four billion.
                const int32_t a = stage.intWord(4);
                const std::vector<SmoothingEntry> table =
                    smoothingTable(stage.floatWord(1), a < 0 ? 0u : static_cast<uint32_t>(a));
                const uint64_t bytes = std::max<uint64_t>(4, table.size() * sizeof(SmoothingEntry));
                uint32_t* words = mapForWrite(scratchId(s, 0), bytes);
                if (!table.empty()) std::memcpy(words, table.data(), table.size() * sizeof(SmoothingEntry));
                // The table is made from the stage's words on each run and has no owner, so no
                // earlier key may stay behind to claim this buffer.
                state.keys[0] = nullptr;
                state.owners[0].reset();
            }
            break;
        case StageKind::RestoreLength: {
            // The stored reference isn't needed when word 4 is 2 or when the stage has a second
            // input; -1 means it has none.
            if (stage.intWord(4) == 2 || stage.input2 != -1) break;
            const RestoreInputs* restore = inputs ? inputs->restore.get() : nullptr;
            // Lengths go by point, root segments by strand with four values each.
            if (!restore || !restore->lengths || restore->lengths->size() != P || !restore->rootSegments ||
                restore->rootSegments->size() != 4 * L)
                refuse("RestoreLength's reference is for other strands");
            uploadIfNew(s, 0, ownerOf(restore->lengths), restore->lengths->data(), restore->lengths->size() * 4, 4,
                        false);
            uploadIfNew(s, 1, ownerOf(restore->rootSegments), restore->rootSegments->data(),
                        restore->rootSegments->size() * 4, 16, false);
            break;
        }
        case StageKind::BlendNeighbors: {
            const NeighbourLists* lists = inputs ? inputs->neighbours.get() : nullptr;
            // The lists lie end to end, and strand i owns the entries from offsets[i] up to
            // offsets[i + 1], hence L + 1 offsets. Offsets 0, 2, 5 give strand 0 two neighbours
            // and strand 1 three, and the last must equal the number of ids.
            if (!lists || lists->offsets.size() != L + 1 || lists->records.size() != L ||
                lists->weights.size() != lists->ids.size() || lists->offsets.back() != lists->ids.size())
                refuse("BlendNeighbors' neighbours are for other strands");
            for (uint32_t id : lists->ids)
                if (id >= L) refuse("BlendNeighbors' neighbours are other strands");
            const std::shared_ptr<const void> owner = ownerOf(inputs->neighbours);
            // The three buffers come from one object and are sent together, so a single key stands
            // for all of them.
            if (state.keys[0] != owner.get() || !hasBuffer(scratchId(s, 0))) {
                auto put = [&](int k, const void* data, std::size_t count) {
                    const uint32_t zero = 0;
                    // An empty list still gets one zero word, so that its buffer exists.
                    upload(scratchId(s, k), count ? data : &zero, count ? count * 4 : 4, false);
                };
                put(0, lists->offsets.data(), lists->offsets.size());
                put(1, lists->ids.data(), lists->ids.size());
                put(2, lists->weights.data(), lists->weights.size());
                state.keys[0] = owner.get();
                state.owners[0] = owner;
            }
            break;
        }
        case StageKind::Tangle: {
            const TangleInputs* tangle = inputs ? inputs->tangle.get() : nullptr;
            if (!tangle || !tangle->partners || tangle->partners->size() != 4 * L)
                refuse("Tangle's partners are for other strands");
            uploadIfNew(s, 0, ownerOf(tangle->partners), tangle->partners->data(), tangle->partners->size() * 4, 16,
                        false);
            break;
        }
        case StageKind::Flow: {
            const FlowInputs* flow = inputs ? inputs->flow.get() : nullptr;
            // Twelve floats per strand, which is why the smallest upload below is 48 bytes.
            if (!flow || !flow->strandRows || flow->strandRows->size() != 12 * L || !flow->fieldData)
                refuse("Flow's field is for other strands");
            uploadIfNew(s, 0, ownerOf(flow->strandRows), flow->strandRows->data(), flow->strandRows->size() * 4, 48,
                        false);
            uploadIfNew(s, 1, ownerOf(flow->fieldData), flow->fieldData->data(), flow->fieldData->size() * 4, 4, false);
            if (flow->optionalList) {
                // Borrowed where the engine runs on the host: the grid can be
                // large, and the CPU kernel asks the scalp itself.
                uploadIfNew(s, 2, ownerOf(flow->optionalList), flow->optionalList->data(),
                            flow->optionalList->size() * 4, 4, true);
            } else if (!runsOnHost() && flow->scalp) {
                // A GPU engine walks on the scalp's own tables; the scalp is
                // the run's and may change, so they are made for each run.
                const auto tables = flowScalpTables(*flow->scalp);
                // The previous tables are still held in the stage's state while new ones are made,
                // so newly built tables have a different address and do get sent.
                uploadIfNew(s, 2, tables, tables->data(), tables->size() * 4, 4, false);
            } else {
                // Nothing to walk on: a zero word takes the buffer's place and replaces whatever
                // an earlier run left there.
                uploadIfNew(s, 2, nullptr, nullptr, 0, 4, false);
            }
            break;
        }
        default:
            break;
    }
}

// Checks the grid's strand segments, sends them, and puts the floor field and the scalp band into
// one shared buffer. The grid's size is stored in the stage's state on each call, even when both
// uploads are skipped.
void LookEngine::uploadHairGrid(std::size_t s, const Stage& stage, const StageInputs* inputs) {
    const uint64_t L = strandLimitOf(stage);
    const uint64_t P = pointLimitOf(stage);
    StageState& state = stageStates_[s];
    const HairGridInputs* grid = inputs ? inputs->hairGrid.get() : nullptr;
    if (!grid || !grid->layout) refuse("the hair grid's layout missing");
    const HairGridLayout& layout = *grid->layout;
    const std::vector<int32_t>& pairs = layout.segments;
    // Segments come as pairs of point and strand. A segment also needs the point after its own, so
    // with 10 points a segment may start at 8 but not at 9.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int64_t point = pairs[i];
        const int64_t strand = pairs[i + 1];
        if (point < 0 || strand < 0 || static_cast<uint64_t>(strand) >= L || static_cast<uint64_t>(point) + 1 >= P)
            refuse("the hair grid's strands are other strands");
    }
    const HairGridExtent extent = hairGridExtent(layout, stage.kind == StageKind::Static);
    if (!extent.fits) refuse("the hair grid is too large for the GPU");
    const std::shared_ptr<const void> layoutOwner = ownerOf(grid->layout);
    if (state.keys[0] != layoutOwner.get() || !hasBuffer(scratchId(s, 0))) {
        // A layout without segments gets one pair of zeros, so that the buffer exists.
        const uint32_t zeros[2] = {0, 0};
        if (pairs.size() >= 2)
            upload(scratchId(s, 0), pairs.data(), pairs.size() * 4, false);
        else
            upload(scratchId(s, 0), zeros, 8, false);
        state.keys[0] = layoutOwner.get();
        state.owners[0] = layoutOwner;
        runMegabytes_ += pairs.size() * 4.0 / 1e6;
    }
    const void* floorKey = layout.floorFieldData.get();
    const void* bandKey = grid->scalpBand.get();
    // Both parts share this buffer, so a change in either one rebuilds it whole.
    if (state.keys[4] != floorKey || state.keys[5] != bandKey || !hasBuffer(scratchId(s, 4))) {
        std::vector<uint32_t> floats;
        if (layout.floorFieldData) floats = *layout.floorFieldData;
        // Word at which the scalp band starts, or -1 without a band. After a floor field of 300
        // words it is 300; without a floor field it is 0.
        state.gridSecondPart = -1;
        if (grid->scalpBand) {
            state.gridSecondPart = static_cast<int32_t>(floats.size());
            floats.insert(floats.end(), grid->scalpBand->begin(), grid->scalpBand->end());
        }
        if (floats.empty()) floats.push_back(0);
        upload(scratchId(s, 4), floats.data(), floats.size() * 4, false);
        state.keys[4] = floorKey;
        state.owners[4] = ownerOf(layout.floorFieldData);
        state.keys[5] = bandKey;
        state.owners[5] = ownerOf(grid->scalpBand);
    }
    state.gridX = static_cast<uint32_t>(extent.dims[0]);
    state.gridY = static_cast<uint32_t>(extent.dims[1]);
    state.gridZ = static_cast<uint32_t>(extent.dims[2]);
    state.gridCells = static_cast<uint32_t>(extent.held);
}

// Runs a branch's plan on a second engine, made at the stage's first use and kept in siblings_, so
// that later runs find its buffers again. The returned reference belongs to this engine, and the
// next branch run of the same stage overwrites its results.
LookEngine& LookEngine::runBranch(std::size_t s, const BranchRun& run) {
    if (!run.strands) refuse("a branch run on a sibling has no strands");
    if (!siblings_[s]) siblings_[s] = makeSibling();
    LookEngine& sibling = *siblings_[s];
    // Passed on for each run, because this engine's settings may have changed since the sibling
    // was made.
    sibling.setPointThreads(pointThreads_);
    sibling.setMaxGroupsPerRow(maxGroupsPerRow_);
    sibling.uploadStrands(run.strands, run.scalp, nullptr);
    const StagePlan copy = run.plan;
    sibling.runPlan(copy, false, LookOutputs{});
    return sibling;
}

}  // namespace gpu
}  // namespace quorvane
