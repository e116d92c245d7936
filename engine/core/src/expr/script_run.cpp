// A script's run over strands: outputs prepared once, then each strand's per
// strand block and the per point block at every point, each block run on the
// stack machine with a step budget.

#include <quorvane/expr/script.h>

#include "foundation/geometry/distinct_indices.h"
#include "machine.h"
#include "script_impl.h"

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_colors.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace quorvane {

namespace {

// Buffers that keep their capacity from one strand to the next, so a long run doesn't allocate for
// each strand.
struct ScriptScratch {
    std::vector<float> slots;
    std::vector<uint8_t> written;
    std::vector<float> shares;
};

// One per thread, so strands running in parallel don't share slots.
thread_local ScriptScratch tScratch;

// What one block run reads beside the slots.
struct ScriptVariables {
    ExpressionVariables block;
    float* slots = nullptr;
    // One flag per slot, raised by StoreLocal. After the strand block it tells whether width or
    // color was really stored in this run, which the compile-time flags can't say when the
    // assignment sits in an if.
    uint8_t* written = nullptr;
    const Vec3f* points = nullptr;
    const float* shares = nullptr;
    std::size_t count = 0;
    // Stays null with a count of 0 when no guide applies; guidePoint then samples the strand
    // itself.
    const Vec3f* guidePoints = nullptr;
    const float* guideShares = nullptr;
    std::size_t guideCount = 0;
    const ScalpMesh* scalp = nullptr;
    const std::vector<const Ramp*>* ramps = nullptr;
};

void putVector(float* at, const Vec3f& value) {
    at[0] = value.x;
    at[1] = value.y;
    at[2] = value.z;
}

// Finds the point at share s along a line whose rising shares are in a. Values outside the range
// give an end point, and a NaN fails the first comparison and gives the first point. With shares
// 0, 0.25 and 1 and s = 0.4, k stops at 2 and f is 0.15 / 0.75 = 0.2, a fifth of the way along the
// second segment.
Vec3f samplePolyline(const Vec3f* q, const float* a, std::size_t m, float s) {
    if (m == 0) return Vec3f();
    if (m == 1 || !(s > a[0])) return q[0];
    if (s >= a[m - 1]) return q[m - 1];
    std::size_t k = 1;
    while (k < m && !(a[k] > s)) ++k;
    const float span = a[k] - a[k - 1];
    const float f = span > 0.0f ? (s - a[k - 1]) / span : 0.0f;
    return q[k - 1] + (q[k] - q[k - 1]) * f;
}

// Inner points use the direction between their two neighbours, the ends use their single segment.
// A lone point, or neighbours that coincide, gives +Y so that a script doesn't receive a zero
// direction.
Vec3f pointTangent(const Vec3f* q, std::size_t n, std::size_t j) {
    if (n < 2) return Vec3f(0.0f, 1.0f, 0.0f);
    Vec3f d;
    if (j == 0) {
        d = q[1] - q[0];
    } else if (j == n - 1) {
        d = q[n - 1] - q[n - 2];
    } else {
        d = q[j + 1] - q[j - 1];
    }
    const Vec3f t = d.normalized();
    if (t.x == 0.0f && t.y == 0.0f && t.z == 0.0f) return Vec3f(0.0f, 1.0f, 0.0f);
    return t;
}

// Returns how many floats it wrote to out, which must equal the result count that
// callScriptFunction gave the instruction, or the compile-time stack depth would be wrong.
int evaluateScriptFunction(const Instruction& in, const float* args, float* out, const ScriptVariables& v) {
    switch (in.selector) {
        case 0:
        case 1: {
            const bool guide = in.selector == 1 && v.guideCount > 0;
            const Vec3f p = guide ? samplePolyline(v.guidePoints, v.guideShares, v.guideCount, args[0])
                                  : samplePolyline(v.points, v.shares, v.count, args[0]);
            putVector(out, p);
            return 3;
        }
        case 2:
        case 3: {
            const Vec3f p(args[0], args[1], args[2]);
            // The answer when there is no scalp or no usable closest face: +Y for the normal, the
            // point itself for the closest position.
            Vec3f r = in.selector == 2 ? Vec3f(0.0f, 1.0f, 0.0f) : p;
            if (v.scalp) {
                const SurfacePoint sp = v.scalp->closestPoint(p);
                if (sp.root.face >= 0 && v.scalp->contains(sp.root))
                    r = in.selector == 2 ? v.scalp->normalAt(sp.root) : sp.position;
            }
            putVector(out, r);
            return 3;
        }
        case 4: {
            // The index is the ramp's number from compileScript. A missing ramp evaluates to 0.
            const Ramp* ramp = in.index < v.ramps->size() ? (*v.ramps)[in.index] : nullptr;
            out[0] = ramp ? ramp->evaluate(args[0]) : 0.0f;
            return 1;
        }
        default:
            out[0] = 0.0f;
            return 1;
    }
}

// Runs one block; false when it ran past the budget.
bool runScriptCode(const std::vector<Instruction>& code, ScriptVariables& v, const detail::MachineTables& tables) {
    if (code.empty()) return true;
    // Sized from the limit that compileScript enforces, which is why the pushes below have no
    // bounds check.
    float st[kExpressionStackSize + 4];
    int d = 0;
    int steps = 0;
    const std::size_t n = code.size();
    std::size_t ip = 0;
    while (ip < n) {
        // Counts instructions, jumps included, and starts from zero on each call, so the strand
        // block and each single point have the full budget to themselves.
        if (++steps > SCRIPT_STEP_BUDGET) return false;
        const Instruction& in = code[ip];
        switch (static_cast<OpCode>(in.op)) {
            case OpCode::LoadLocal:
                for (int k = 0; k < in.argSlots; ++k) st[d++] = v.slots[in.index + k];
                break;
            case OpCode::StoreLocal: {
                const int count = in.argSlots;
                // The values lie on the stack in slot order, so reading starts count places below
                // the top. Each is sanitized on its way into the slot and the slot is marked as
                // written.
                for (int k = 0; k < count; ++k) {
                    v.slots[in.index + k] = detail::sanitize(st[d - count + k]);
                    v.written[in.index + k] = 1;
                }
                d -= count;
                break;
            }
            case OpCode::Jump:
                ip = in.index;
                // Skips the increment at the end of the loop; otherwise the instruction at the
                // target would be passed over.
                continue;
            case OpCode::JumpIfZero: {
                const float c = st[--d];
                if (c == 0.0f) {
                    ip = in.index;
                    continue;
                }
                break;
            }
            case OpCode::CallScriptFunction: {
                float args[3];
                for (int k = 0; k < in.argSlots; ++k) args[k] = st[d - in.argSlots + k];
                d -= in.argSlots;
                float out[3];
                const int results = evaluateScriptFunction(in, args, out, v);
                for (int k = 0; k < results; ++k) st[d++] = detail::sanitize(out[k]);
                break;
            }
            default:
                detail::executeBasic(in, st, d, v.block, tables);
                break;
        }
        ++ip;
    }
    return true;
}

float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

// Where a run reads a point's colour before the script changes it.
struct ColorInput {
    const std::vector<float>* point[3] = {nullptr, nullptr, nullptr};
    const std::vector<float>* strand[3] = {nullptr, nullptr, nullptr};
    std::vector<Vec3f> perStrand;
    Vec3f fallback;

    // Testing the first component is enough because strandColorInput keeps or clears the three
    // pointers together. Point channels come before strand channels, then computed strand colours,
    // then the default.
    Vec3f at(std::size_t strandIndex, std::size_t pointIndex) const {
        if (point[0]) return Vec3f((*point[0])[pointIndex], (*point[1])[pointIndex], (*point[2])[pointIndex]);
        if (strand[0]) return Vec3f((*strand[0])[strandIndex], (*strand[1])[strandIndex], (*strand[2])[strandIndex]);
        if (!perStrand.empty()) return perStrand[strandIndex];
        return fallback;
    }
};

ColorInput strandColorInput(const StrandSet& input) {
    ColorInput c;
    static const char* const kNames[3] = {"colorR", "colorG", "colorB"};
    bool points = true, strands = true;
    for (int k = 0; k < 3; ++k) {
        const std::vector<float>* p = input.pointChannel(kNames[k]);
        const std::vector<float>* s = input.strandChannel(kNames[k]);
        // A set of channels counts when all three components are there with one entry per point.
        // Otherwise the three are dropped, so at() can't mix sources or read past an array. The
        // strand channels follow the same rule.
        points = points && p && p->size() == input.pointCount();
        strands = strands && s && s->size() == input.strandCount();
        c.point[k] = p;
        c.strand[k] = s;
    }
    if (!points) c.point[0] = c.point[1] = c.point[2] = nullptr;
    if (points || !strands) c.strand[0] = c.strand[1] = c.strand[2] = nullptr;
    if (!points && !strands) {
        c.perStrand = strandColors(input);
        // A result of another length is discarded, since at() indexes it by strand.
        if (c.perStrand.size() != input.strandCount()) c.perStrand.clear();
    }
    c.fallback = defaultHairColor();
    return c;
}

struct WrittenChannel {
    const ScriptChannel* channel;
    std::vector<float>* output;
    // Null when the incoming strands lack the channel; the script then starts from 0.
    const std::vector<float>* input;
};

struct ErrorRecord {
    std::atomic<bool> set{false};
    std::mutex mutex;
    std::string message;

    void record(const std::string& text) {
        // The first failing strand gets to store its text and later ones return here. The flag
        // goes up before the message is written, so the message is read after the strands have
        // finished.
        if (set.exchange(true)) return;
        std::lock_guard<std::mutex> lock(mutex);
        message = text;
    }
};

struct GuideData {
    std::unique_ptr<PointIndex> index;
    // One list per guide in the order of the guides, so the number that the index returns fits
    // both.
    std::vector<std::vector<float>> shares;
};

// Shared by the threads of a run. It is filled before the first strand starts and then left alone,
// apart from the error record; the arrays it points to are written at each strand's own entries.
struct RunState {
    const Script::Impl* impl;
    StrandSet* output;
    const StrandSet* input;
    const ScriptInputs* inputs;
    std::vector<Vec3f>* positions = nullptr;
    std::vector<float>* widths = nullptr;
    std::vector<float>* colorPoint[3] = {nullptr, nullptr, nullptr};
    std::vector<float>* colorStrand[3] = {nullptr, nullptr, nullptr};
    std::vector<WrittenChannel> strandChannels;
    std::vector<WrittenChannel> pointChannels;
    ColorInput colorInput;
    float longest = 0.0f;
    GuideData guides;
    std::vector<ChannelView> channelStrand;
    std::vector<ChannelView> channelPoint;
    std::vector<const Ramp*> ramps;
    detail::MachineTables tables{};
    bool writesWidth = false;
    bool writesColor = false;
    ErrorRecord error;
};

std::string budgetMessage(const char* block) {
    return std::string("the per ") + block + " block ran past its budget of " + std::to_string(SCRIPT_STEP_BUDGET) +
           " steps for one " + block + ": a loop runs too long";
}

// Runs the strand block once on the first point's values, then the point block for each point, and
// copies the slots to the output. All slots last for the whole strand, so locals carry over from
// the strand block to the points and from one point to the next.
void runScriptStrand(RunState& state, std::size_t s) {
    // Once a strand has failed the run will throw, so the remaining strands are skipped.
    if (state.error.set.load()) return;
    const Script::Impl& impl = *state.impl;
    const StrandSet& input = *state.input;
    const std::size_t first = input.strandBegin(s);
    const std::size_t n = input.strandPointCount(s);
    if (n == 0) return;
    const Vec3f* p = input.strandPoints(s);

    ScriptScratch& scratch = tScratch;
    // Zeroing gives each strand the same start, whichever strand this thread ran before. A local
    // whose first assignment sits in a branch not yet taken reads 0.
    scratch.slots.assign(static_cast<std::size_t>(impl.slotCount), 0.0f);
    scratch.written.assign(static_cast<std::size_t>(impl.slotCount), 0);
    scratch.shares.resize(n);
    arcShares(p, n, scratch.shares.data());
    float* slots = scratch.slots.data();

    ScriptVariables v;
    fillStrandVariables(v.block.slots, input, s, state.inputs->scalp, impl.frame, impl.time);
    // Set after fillStrandVariables so that the run's measured length is what stands in the slot.
    v.block.slots[11] = state.longest;
    v.block.strands = &input;
    v.block.strandIndex = s;
    v.block.pointIndex = first;
    v.block.strandChannels = state.channelStrand.data();
    v.block.pointChannels = state.channelPoint.data();
    const std::vector<StrandRoot>& roots = input.roots();
    v.block.root = s < roots.size() ? &roots[s] : nullptr;
    v.slots = slots;
    v.written = scratch.written.data();
    v.points = p;
    v.shares = scratch.shares.data();
    v.count = n;
    v.scalp = state.inputs->scalp;
    v.ramps = &state.ramps;
    if (state.guides.index) {
        std::size_t index = 0;
        float distance = 0.0f;
        // The guide is chosen once per strand, as the one whose root is nearest to the strand's
        // first point. If it has no points the guide fields stay unset.
        if (state.guides.index->nearest(p[0], 1, &index, &distance) == 1) {
            const Guide& guide = state.inputs->guides->guides[index];
            if (!guide.points.empty()) {
                v.guidePoints = guide.points.data();
                v.guideShares = state.guides.shares[index].data();
                v.guideCount = guide.points.size();
            }
        }
    }

    const std::vector<float>& inputWidths = input.widths();
    // Widths count when there is one per point; otherwise each point starts at 1.
    const bool hasWidths = inputWidths.size() == input.pointCount();
    const auto widthAt = [&](std::size_t point) { return hasWidths ? inputWidths[point] : 1.0f; };
    const auto setVector = [slots](std::size_t at, const Vec3f& value) { putVector(slots + at, value); };

    // root, tip and pointCount can't be assigned by a script, so they are filled once and hold for
    // all the points.
    setVector(13, p[0]);
    setVector(16, p[n - 1]);
    slots[19] = static_cast<float>(n);
    const ScriptFieldSampler& sampler = state.inputs->fields;
    for (std::size_t k = 0; k < impl.params.size(); ++k) {
        const ScriptParam& param = impl.params[k];
        const ScriptParamValue& value = state.inputs->params[k];
        // A ramp's paramSlots entry is not a slot number; writing through it would overwrite one
        // of the inputs.
        if (param.kind == ScriptParamKind::Ramp) continue;
        const uint16_t slot = impl.paramSlots[k];
        if (param.kind == ScriptParamKind::Color) {
            slots[slot] = value.value[0];
            slots[slot + 1] = value.value[1];
            slots[slot + 2] = value.value[2];
        } else if (value.field && sampler.at) {
            slots[slot] = sampler.at(*value.field, input, s);
        } else {
            slots[slot] = value.value[0];
        }
    }
    // Loaded before the strand block so that a compound assignment starts from the incoming value.
    for (const WrittenChannel& c : state.strandChannels)
        slots[c.channel->slot] = (c.input && s < c.input->size()) ? (*c.input)[s] : 0.0f;
    setVector(0, p[0]);
    slots[3] = widthAt(first);
    setVector(4, state.colorInput.at(s, first));
    setVector(7, pointTangent(p, n, 0));
    setVector(10, p[0]);

    // On failure the strand returns before its outputs are copied, so a half-finished strand block
    // leaves nothing behind.
    if (impl.hasStrandBlock && !runScriptCode(impl.strandCode, v, state.tables)) {
        state.error.record(budgetMessage("strand"));
        return;
    }
    for (const WrittenChannel& c : state.strandChannels) (*c.output)[s] = slots[c.channel->slot];
    if (state.writesColor)
        for (int k = 0; k < 3; ++k) (*state.colorStrand[k])[s] = clamp01(slots[4 + k]);
    // Must be read before the point loop, because the point block's stores raise the same flags
    // and its values replace slots 3 to 6. If the strand block stored a width or colour, that
    // value becomes the start for every point; otherwise each point starts from its own input.
    const bool strandWidth = impl.hasStrandBlock && scratch.written[3] != 0;
    const bool strandColor =
        impl.hasStrandBlock && (scratch.written[4] != 0 || scratch.written[5] != 0 || scratch.written[6] != 0);
    const float widthOfStrand = slots[3];
    const Vec3f colorOfStrand(slots[4], slots[5], slots[6]);

    // Without a point block the loop below is needed just to spread width or colour over the
    // points.
    if (!impl.hasPointBlock && !state.writesWidth && !state.writesColor) return;

    // Params whose field changes along the strand are sampled again at each point. The others keep
    // the value loaded once above.
    std::vector<std::size_t> varying;
    if (impl.hasPointBlock && sampler.atPoint && sampler.variesAlongStrand) {
        for (std::size_t k = 0; k < impl.params.size(); ++k) {
            const ScriptParam& param = impl.params[k];
            const ScriptParamValue& value = state.inputs->params[k];
            if (param.kind != ScriptParamKind::Ramp && param.kind != ScriptParamKind::Color && value.field &&
                sampler.variesAlongStrand(*value.field))
                varying.push_back(k);
        }
    }

    Vec3f before = p[0];
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t point = first + j;
        const float width = strandWidth ? widthOfStrand : widthAt(point);
        const Vec3f color = strandColor ? colorOfStrand : state.colorInput.at(s, point);
        if (impl.hasPointBlock) {
            // Refilled at each point, so changes made at one point don't leak into the next
            // through P, width or color. Positions and tangents come from the incoming strand, not
            // from points already moved; prev.P is the way to reach those.
            setVector(0, p[j]);
            slots[3] = width;
            setVector(4, color);
            setVector(7, pointTangent(p, n, j));
            setVector(10, j == 0 ? p[0] : before);
            for (const WrittenChannel& c : state.pointChannels)
                slots[c.channel->slot] = (c.input && point < c.input->size()) ? (*c.input)[point] : 0.0f;
            for (std::size_t k : varying)
                slots[impl.paramSlots[k]] = sampler.atPoint(*state.inputs->params[k].field, input, s, j);
            v.block.pointIndex = point;
            v.block.slots[18] = scratch.shares[j];
            // Position by point count, from 0 at the root to 1 at the tip: with 5 points, j = 1
            // gives 0.25. A single point gives 0, which avoids dividing by zero.
            v.block.slots[19] = n > 1 ? static_cast<float>(j) / static_cast<float>(n - 1) : 0.0f;
            putVector(v.block.slots + 20, p[j]);
            v.block.slots[23] = static_cast<float>(j);
            if (!runScriptCode(impl.pointCode, v, state.tables)) {
                state.error.record(budgetMessage("point"));
                return;
            }
            // P goes back to the output when some assignment in the script names it. Width is held
            // at 0 or above and colour between 0 and 1, whatever the script computed.
            const Vec3f moved(slots[0], slots[1], slots[2]);
            if (impl.writesP) (*state.positions)[point] = moved;
            if (state.writesWidth) (*state.widths)[point] = slots[3] < 0.0f ? 0.0f : slots[3];
            if (state.writesColor)
                for (int k = 0; k < 3; ++k) (*state.colorPoint[k])[point] = clamp01(slots[4 + k]);
            for (const WrittenChannel& c : state.pointChannels) (*c.output)[point] = slots[c.channel->slot];
            // What prev.P reads at the next point: the position after the script's change. The
            // first point has no predecessor and reads its own incoming position.
            before = impl.writesP ? moved : p[j];
        } else {
            if (state.writesWidth) (*state.widths)[point] = width < 0.0f ? 0.0f : width;
            if (state.writesColor) {
                (*state.colorPoint[0])[point] = clamp01(color.x);
                (*state.colorPoint[1])[point] = clamp01(color.y);
                (*state.colorPoint[2])[point] = clamp01(color.z);
            }
        }
    }
}

}  // namespace

// Checks its arguments, prepares the output arrays and shared data on the calling thread, runs the
// strands, and throws the first recorded error. With a list of strands, the others keep what the
// output already holds, or the default in an array added here.
void Script::run(StrandSet& output, const StrandSet& input, const ScriptInputs& inputs,
                 const std::vector<uint32_t>* strands) const {
    if (!impl_) return;
    const Impl& impl = *impl_;
    if (output.strandCount() != input.strandCount() || output.pointCount() != input.pointCount())
        throw ScriptError("the strands do not match", 0, 0);
    if (inputs.params.size() != impl.params.size()) throw ScriptError("a value for every param is needed", 0, 0);
    for (const ScriptChannel& c : impl.channels) {
        if (!c.written) continue;
        // Checked before the output is touched, so a channel can't end up under one name as both a
        // strand and a point channel.
        if (c.perPoint && input.strandChannel(c.name))
            throw ScriptError(
                "channel." + c.name + " is a strand channel on the strands coming in: write it in the per strand block",
                0, 0);
        if (!c.perPoint && input.pointChannel(c.name))
            throw ScriptError(
                "channel." + c.name + " is a point channel on the strands coming in: write it in the per point block",
                0, 0);
    }
    // Change records may name a strand more than once; two runs of one strand
    // on two threads would write its entries at the same time, so each strand
    // runs once, where the list first names it.
    std::vector<uint32_t> distinct;
    if (strands) {
        for (uint32_t s : *strands)
            if (s >= input.strandCount())
                throw ScriptError("strand " + std::to_string(s) + " is not among the " +
                                      std::to_string(input.strandCount()) + " strands",
                                  0, 0);
        if (detail::withoutRepeats(*strands, distinct)) strands = &distinct;
    }

    auto state = std::make_unique<RunState>();
    state->impl = &impl;
    state->output = &output;
    state->input = &input;
    state->inputs = &inputs;
    state->writesWidth = impl.widthPerStrand || impl.widthPerPoint;
    state->writesColor = impl.colorPerStrand || impl.colorPerPoint;
    const std::size_t pointCount = output.pointCount();
    const std::size_t strandCount = output.strandCount();

    // Every array is taken for writing here, before any strand runs, so the
    // parallel runs write without locks.
    static const char* const kColorNames[3] = {"colorR", "colorG", "colorB"};
    if (state->writesColor) {
        const Vec3f hair = defaultHairColor();
        const float defaults[3] = {hair.x, hair.y, hair.z};
        for (int k = 0; k < 3; ++k) {
            // An array of the wrong length counts as missing and is added anew, since the strands
            // write by index without a check.
            const std::vector<float>* p = output.pointChannel(kColorNames[k]);
            if (!p || p->size() != pointCount) output.addPointChannel(kColorNames[k], defaults[k]);
            const std::vector<float>* s = output.strandChannel(kColorNames[k]);
            if (!s || s->size() != strandCount) output.addStrandChannel(kColorNames[k], defaults[k]);
        }
    }
    for (const ScriptChannel& c : impl.channels) {
        if (!c.written) continue;
        if (c.perPoint) {
            const std::vector<float>* p = output.pointChannel(c.name);
            if (!p || p->size() != pointCount) output.addPointChannel(c.name, 0.0f);
        } else {
            const std::vector<float>* s = output.strandChannel(c.name);
            if (!s || s->size() != strandCount) output.addStrandChannel(c.name, 0.0f);
        }
    }
    if (impl.writesP) {
        // Done here on one thread, before the strands change positions in parallel.
        output.invalidateCaches();
        state->positions = &output.mutablePositions();
    }
    if (state->writesWidth) {
        if (output.widths().size() != pointCount) output.mutableWidths().assign(pointCount, 1.0f);
        state->widths = &output.mutableWidths();
    }
    if (state->writesColor) {
        for (int k = 0; k < 3; ++k) {
            state->colorPoint[k] = output.mutablePointChannel(kColorNames[k]);
            state->colorStrand[k] = output.mutableStrandChannel(kColorNames[k]);
        }
    }
    // The pointers are taken in a pass after all the channels are added, so no later addition can
    // move an array that is already pointed to.
    for (const ScriptChannel& c : impl.channels) {
        if (!c.written) continue;
        if (c.perPoint) {
            state->pointChannels.push_back({&c, output.mutablePointChannel(c.name), input.pointChannel(c.name)});
        } else {
            state->strandChannels.push_back({&c, output.mutableStrandChannel(c.name), input.strandChannel(c.name)});
        }
    }

    state->colorInput = strandColorInput(input);

    // Measures all incoming strands, not just the listed ones, so a strand gets the same result in
    // a partial run. With a preview channel, strands below 0.5 or beyond its end are left out.
    if (impl.readsLongest) {
        const std::vector<float>* preview = previewChannel(input);
        float longest = 0.0f;
        for (std::size_t i = 0; i < input.strandCount(); ++i) {
            if (preview && !(i < preview->size() && (*preview)[i] >= 0.5f)) continue;
            longest = std::max(longest, polylineLength(input.strandPoints(i), input.strandPointCount(i)));
        }
        state->longest = longest;
    }

    if (impl.usesGuides && inputs.guides && !inputs.guides->guides.empty()) {
        const std::vector<Guide>& guides = inputs.guides->guides;
        std::vector<Vec3f> roots;
        roots.reserve(guides.size());
        state->guides.shares.resize(guides.size());
        for (std::size_t g = 0; g < guides.size(); ++g) {
            const std::vector<Vec3f>& points = guides[g].points;
            // A guide without points still gets an entry, so that the index's numbers stay equal
            // to the guide numbers. runScriptStrand tests for such a guide before using it.
            roots.push_back(points.empty() ? Vec3f() : points[0]);
            state->guides.shares[g].resize(points.size());
            if (!points.empty()) arcShares(points.data(), points.size(), state->guides.shares[g].data());
        }
        state->guides.index = std::make_unique<PointIndex>(std::move(roots));
    }

    for (const std::string& name : impl.channelsRead) {
        const std::vector<float>* s = input.strandChannel(name);
        // A strand channel takes precedence over a point channel of the same name. Both view lists
        // get an entry for each name, empty where it doesn't apply, so one number fits both.
        const std::vector<float>* p = s ? nullptr : input.pointChannel(name);
        state->channelStrand.push_back(s ? ChannelView{s->data(), s->size()} : ChannelView{});
        state->channelPoint.push_back(p ? ChannelView{p->data(), p->size()} : ChannelView{});
    }

    // Same order as the ramp numbers given out by compileScript; a null ramp is kept so that the
    // later ones don't shift.
    for (std::size_t k = 0; k < impl.params.size(); ++k)
        if (impl.params[k].kind == ScriptParamKind::Ramp) state->ramps.push_back(inputs.params[k].ramp);

    state->tables = detail::MachineTables{&impl.ramps, &impl.curves, &impl.maps};

    RunState& run = *state;
    const std::size_t count = strands ? strands->size() : strandCount;
    const auto body = [&run, strands](std::size_t i) {
        runScriptStrand(run, strands ? static_cast<std::size_t>((*strands)[i]) : i);
    };
    // Up to 64 strands run on the calling thread, where splitting the work would gain little.
    if (count > 64) {
        parallelRange(0, count, body, 64);
    } else {
        for (std::size_t i = 0; i < count; ++i) body(i);
    }

    // Thrown here and not inside a strand, after the loop has ended. Strands that finished earlier
    // have already written to the output, and that is not undone.
    if (run.error.set.load()) {
        std::lock_guard<std::mutex> lock(run.error.mutex);
        throw ScriptError(run.error.message, 0, 0);
    }
}

}  // namespace quorvane
