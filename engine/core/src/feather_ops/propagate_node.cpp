/*
 * Grows barbs off the strands it is fed and returns them as a new strand set. Evaluation reads the
 * parameters into Settings, checks the memory, plans the barbs per shaft, thins them to the
 * context's point budget and measures their reach. Running sums then give each shaft its own range
 * of output strands and groups, and growShaft fills those ranges in parallel. The workers take no
 * locks, so sizes, offsets and channel arrays have to be final before they start. Instances,
 * layers and the groom group follow on one thread.
 */
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/frame.h>
#include <quorvane/graph/graph.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/foundation/polyline.h>
#include <quorvane/ops/rachis.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/platform/c_number.h>

#include "feather_ops/propagate_barb_plans.h"
#include "feather_ops/shaft_frames.h"
#include "foundation/threads/machine_memory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane {

namespace propagate {
namespace {

constexpr uint64_t kStateSeed = 0x5a419b7d6c54870cull;
// Counted in points, not bytes: 400 million, whatever memory the machine has.
constexpr double kMemoryLimit = 4e8;
// The channels made anew on the output, in the order they are added.
const char* const kFeatherChannels[] = {"featherId", "shaftU",      "side",        "barbIndex",  "isShaft",
                                        "clumpId",   "vaneU",       "vaneTipU",    "vaneTipV",   "isDown",
                                        "rachis",    "vaneNormalX", "vaneNormalY", "vaneNormalZ"};

// Shaft channels with these names are not copied, so feathers fed in again do not carry their old
// numbering over. isDown and rachis are dropped even when this run does not write them.
bool isFeatherChannel(const std::string& name) {
    return std::any_of(std::begin(kFeatherChannels), std::end(kFeatherChannels),
                       [&](const char* c) { return name == c; });
}

struct Layout {
    // Has one entry more than there are shafts, the last being the total. With shafts kept and 80
    // and 70 barbs, it reads 0, 81, 152.
    std::vector<uint64_t> firstStrand;  // per shaft
    // Running sums as well, but over the split groups of all sides of a shaft.
    std::vector<uint64_t> firstGroup;   // per shaft
    std::vector<float> featherNumbers;  // per shaft
    std::vector<float> groupNumbers;    // per group of the evaluation
};

// The output's channel arrays, fetched once before the parallel growing.
struct OutputChannels {
    // Raw pointers into the output's arrays, valid while nothing resizes them. Entry c here goes
    // with entry c of strandDefaults, and the point lists pair up in the same way.
    std::vector<std::pair<const std::vector<float>*, float*>> strandCopies;  // shaft channel, output channel
    std::vector<std::pair<const std::vector<float>*, float*>> pointCopies;
    std::vector<float> strandDefaults, pointDefaults;
    float* featherId = nullptr;
    float* shaftU = nullptr;
    float* side = nullptr;
    float* barbIndex = nullptr;
    float* isShaft = nullptr;
    float* clumpId = nullptr;
    float* vaneU = nullptr;
    float* vaneTipU = nullptr;
    float* vaneTipV = nullptr;
    // Stays null when the run has no down zone, and rachis likewise when no tube is made or the
    // shafts are dropped. Check before writing.
    float* isDown = nullptr;
    float* rachis = nullptr;
    float* normal[3] = {nullptr, nullptr, nullptr};
};

// A channel may be shorter than the strands or points it describes; what lies past its end reads
// as the channel's default.
float channelValue(const std::vector<float>* values, std::size_t i, float fallback) {
    return i < values->size() ? (*values)[i] : fallback;
}

// The Propagate run over one shaft: its kept shaft, its barbs and its rings.
void growShaft(const Settings& s, const StrandSet& shafts, std::size_t i, const ShaftPlan& plan, const Layout& layout,
               StrandSet& out, const OutputChannels& ch, std::vector<RachisRing>& rings, std::vector<Vec3f>& work,
               std::vector<Vec3f>& snapshot) {
    const std::size_t n = shafts.strandPointCount(i);
    const Vec3f* points = shafts.strandPoints(i);
    const std::size_t begin = shafts.strandBegin(i);
    // Widths are used only when there is one per point. Otherwise the output keeps the width of 1
    // that evaluate filled in.
    const bool shaftWidths = shafts.widths().size() == shafts.pointCount();
    const float L = n >= 2 ? polylineLength(points, n) : 0.0f;
    const float featherNumber = layout.featherNumbers[i];
    // The next output strand to write. The kept shaft comes first, then the kept barbs in plan
    // order; evaluate lists the point counts in this same order, and the offsets are right only
    // while the two agree.
    std::size_t o = layout.firstStrand[i];
    std::vector<uint64_t>& ids = out.mutableIds();
    std::vector<StrandRoot>& roots = out.mutableRoots();
    std::vector<Vec3f>& positions = out.mutablePositions();
    std::vector<float>& widths = out.mutableWidths();
    const std::vector<uint64_t>& offsets = out.offsets();
    const StrandRoot root = shafts.roots()[i];
    // Barbs inherit the strand channels of the shaft they grow from, so the source index stays i
    // whichever output strand is written.
    const auto copyStrandChannels = [&](std::size_t target) {
        for (std::size_t c = 0; c < ch.strandCopies.size(); ++c)
            ch.strandCopies[c].second[target] = channelValue(ch.strandCopies[c].first, i, ch.strandDefaults[c]);
    };
    std::size_t shaftStrand = 0;
    if (s.keepShaft) {
        shaftStrand = o;
        ids[o] = shafts.ids()[i];
        roots[o] = root;
        std::copy(points, points + n, positions.begin() + static_cast<std::ptrdiff_t>(offsets[o]));
        if (shaftWidths)
            std::copy(shafts.widths().begin() + static_cast<std::ptrdiff_t>(begin),
                      shafts.widths().begin() + static_cast<std::ptrdiff_t>(begin + n),
                      widths.begin() + static_cast<std::ptrdiff_t>(offsets[o]));
        for (std::size_t c = 0; c < ch.pointCopies.size(); ++c)
            for (std::size_t k = 0; k < n; ++k)
                ch.pointCopies[c].second[offsets[o] + k] =
                    channelValue(ch.pointCopies[c].first, begin + k, ch.pointDefaults[c]);
        copyStrandChannels(o);
        ch.featherId[o] = featherNumber;
        ch.isShaft[o] = 1.0f;
        // Where the shaft's tip lies along the whole feather: length 1.0 with barb tips reaching
        // 1.25 gives 0.8. A plan without barbs has maxAlong 0 and takes 1.
        ch.vaneTipU[o] = plan.maxAlong > 0.0f && n >= 2 ? std::min(L / plan.maxAlong, 1.0f) : 1.0f;
        ++o;
    }
    // Comes after the shaft was copied, since the layout has already set a strand aside for it.
    // Such a shaft keeps the default normal of zero and gets no rings.
    if (n < 2 || !(L > 0.0f) || !std::isfinite(L) || (plan.barbs.empty() && !s.rachis)) return;

    const ShaftFrames frames(points, n, shaftReference(s.scalp, root, points, n));
    if (s.keepShaft)
        for (int c = 0; c < 3; ++c) {
            // A strand has room for one normal, and the shaft takes the one at its root.
            const Vec3f& nrm = frames.frames[0].normal;
            ch.normal[c][shaftStrand] = c == 0 ? nrm.x : (c == 1 ? nrm.y : nrm.z);
        }
    if (s.rachis) {
        // The size also acts as a sign: evaluate writes a tube only for shafts with at least two
        // rings.
        rings.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            RachisRing& ring = rings[k];
            ring.u = L > 0.0f ? frames.arcLengths[k] / L : 0.0f;
            // Half the width, but at least a twentieth of the root's radius, so a profile of 0
            // does not close the tube. A shaftWidth of 0.1 gives 0.05 at profile 1, and 0.0025 at
            // profile 0.
            ring.radius = std::max(0.025f * s.shaftWidth, 0.5f * s.shaftWidth * s.shaftWidthProfile.evaluate(ring.u));
            ring.position = points[k];
            ring.tangent = frames.frames[k].tangent;
            ring.normal = frames.frames[k].normal;
            ring.binormal = frames.frames[k].binormal;
        }
        if (s.keepShaft) {
            // Replaces the widths copied from the shaft above, so it has to come after that copy.
            for (std::size_t k = 0; k < n; ++k) widths[offsets[shaftStrand] + k] = 2.0f * rings[k].radius;
            if (ch.rachis) ch.rachis[shaftStrand] = 1.0f;
        }
    }

    std::size_t groupBase = layout.firstGroup[i];
    // One round per side. planShaft pushes the barbs side by side, so those of one slot form an
    // unbroken run.
    for (std::size_t first = 0; first < plan.barbs.size();) {
        const int32_t slot = plan.barbs[first].sideSlot;
        std::size_t end = first;
        while (end < plan.barbs.size() && plan.barbs[end].sideSlot == slot) ++end;
        // Grow every planned barb of the slot (kept or not: thinned barbs
        // still gather their split), each at a fixed place in the scratch.
        std::vector<std::size_t> at(end - first + 1, 0);
        // Running sums of the point counts: three barbs of 7 points start at 0, 7 and 14, and the
        // last entry, 21, is the size of the scratch.
        for (std::size_t b = first; b < end; ++b) at[b - first + 1] = at[b - first] + plan.barbs[b].points;
        work.resize(at.back());
        std::vector<ShaftSample> bases(end - first);
        bool anyDown = false;
        for (std::size_t b = first; b < end; ++b) {
            const BarbPlan& barb = plan.barbs[b];
            anyDown = anyDown || barb.isDown;
            const ShaftSample q = frames.at(barb.u);
            // Kept for the write-out below, where the barb's normal channels come from its base
            // frame.
            bases[b - first] = q;
            // The sideways direction: the binormal or its opposite on a vane, or a point on the
            // circle around the shaft given by the phase. Phase 0 points along the binormal and a
            // quarter turn along the normal.
            const Vec3f D = barb.side != 0 ? static_cast<float>(barb.side) * q.binormal
                                           : std::sin(barb.phase) * q.normal + std::cos(barb.phase) * q.binormal;
            Vec3f* p = work.data() + at[b - first];
            if (barb.points == 0) continue;
            p[0] = q.position;
            Kink kink;
            const uint64_t m = barb.points - 1;
            for (uint64_t k = 1; k <= m; ++k) {
                // Kinks add up from segment to segment, so this has to run for each k in order;
                // skipping one would change the rest of the barb.
                addFrizz(barb, s, k, kink);
                // Angles are taken at the middle of the segment. With 6 segments t runs 1/12, 3/12
                // and so on to 11/12, the same on average as a smooth bend from 0 to 1.
                const float t = (static_cast<float>(k) - 0.5f) / static_cast<float>(m);
                float a, e;
                segmentAngles(barb, s, t, kink, a, e);
                // a turns from the shaft toward the side within the vane, and e lifts out of it.
                // With perpendicular unit axes the result has length 1, so the equal steps below
                // add up to exactly barb.length.
                const Vec3f dir = std::cos(e) * (std::cos(a) * q.tangent + std::sin(a) * D) + std::sin(e) * q.normal;
                p[k] = p[k - 1] + (barb.length / static_cast<float>(m)) * dir;
            }
            // Settings allow this only together with a rachis, so the rings were filled above.
            if (s.rootOnShaft) {
                std::size_t j;
                float f;
                // The barb sits between rings j and j + 1, a share f of the way; both rings are
                // used below.
                frames.locate(barb.u, j, f);
                const RachisRing& ring = rings[j];
                Vec3f away = barb.points > 1 ? p[1] - p[0] : D;
                // Takes out the part along the shaft, leaving the way the barb points as seen down
                // the tube.
                away = away - ring.tangent * dot(away, ring.tangent);
                // A barb that leaves almost along the shaft has next to nothing left, and its
                // angle would be noise, so the planned side direction stands in for it.
                if (!(away.length() > L * 1e-6f)) away = D - ring.tangent * dot(D, ring.tangent);
                // Measured from the binormal toward the normal, the same sense as the phase that
                // makes D.
                const float theta = std::atan2(dot(away, ring.normal), dot(away, ring.binormal));
                // The whole barb moves by the distance from the center line to the tube's surface,
                // not just its first point, so its shape and length stay as grown.
                const Vec3f shift = rachisSurfacePoint(ring, rings[j + 1], f, theta, s.shaftSides) - p[0];
                for (uint32_t k = 0; k < barb.points; ++k) p[k] = p[k] + shift;
            }
        }
        // The down barbs' own group is taken off, so a side with a single vane group has nothing
        // to gather and skips the copy.
        const int32_t vaneGroups = plan.groupsPerSide[slot] - (anyDown ? 1 : 0);
        if (s.splitAmount > 0.0f && vaneGroups > 1) {
            // The gathering targets are read from this copy, taken while the barbs stand as grown.
            snapshot.assign(work.begin(), work.end());
            // Barbs of a group stand next to one another in the plan, so a group is a run from r
            // up to stop.
            for (std::size_t r = first; r < end;) {
                std::size_t stop = r;
                while (stop < end && plan.barbs[stop].group == plan.barbs[r].group) ++stop;
                if (!plan.barbs[r].isDown) {
                    // With r 3 and stop 8 the middle is barb 5. It is its own target and stays put
                    // while its neighbours lean toward it.
                    const std::size_t mid = (r + stop) / 2;
                    const Vec3f* target = snapshot.data() + at[mid - first];
                    for (std::size_t b = r; b < stop; ++b) {
                        const BarbPlan& barb = plan.barbs[b];
                        if (barb.points < 2) continue;
                        Vec3f* p = work.data() + at[b - first];
                        // Guards the target's range: no point is read past the end of the shorter
                        // of the two barbs.
                        const uint32_t limit = std::min(barb.points, plan.barbs[mid].points);
                        // Point 0 is left out, so roots stay on the shaft.
                        for (uint32_t k = 1; k < limit; ++k) {
                            // Grows in even steps toward the tip: with 6 segments and splitAmount
                            // 0.6, point 3 moves 0.3 of the way and point 6 the full 0.6.
                            const float share = static_cast<float>(k) * s.splitAmount / static_cast<float>(s.segments);
                            p[k] = p[k] + (target[k] - p[k]) * share;
                        }
                    }
                }
                r = stop;
            }
        }
        for (std::size_t b = first; b < end; ++b) {
            const BarbPlan& barb = plan.barbs[b];
            // Thinned barbs do not advance o, just as they were left out of barbCount and of the
            // point counts.
            if (!barb.keep) continue;
            std::size_t j;
            float f;
            frames.locate(barb.u, j, f);
            ids[o] = barb.key;
            roots[o] = root;
            const std::size_t dst = offsets[o];
            std::copy(work.begin() + static_cast<std::ptrdiff_t>(at[b - first]),
                      work.begin() + static_cast<std::ptrdiff_t>(at[b - first + 1]),
                      positions.begin() + static_cast<std::ptrdiff_t>(dst));
            float w = 1.0f;
            // The width parameter wins if set, then the shaft's own width where the barb grows,
            // then 1. Between shaft points of width 0.1 and 0.06, halfway, the barb gets 0.08.
            // This reads the input's widths, not the tube's.
            if (s.width > 0.0f)
                w = s.width;
            else if (shaftWidths)
                w = shafts.widths()[begin + j] + (shafts.widths()[begin + j + 1] - shafts.widths()[begin + j]) * f;
            std::fill(widths.begin() + static_cast<std::ptrdiff_t>(dst),
                      widths.begin() + static_cast<std::ptrdiff_t>(dst + barb.points), w);
            // A barb holds one value along its length, interpolated on the shaft at the place
            // where it grows.
            for (std::size_t c = 0; c < ch.pointCopies.size(); ++c) {
                const float a = channelValue(ch.pointCopies[c].first, begin + j, ch.pointDefaults[c]);
                const float bv = channelValue(ch.pointCopies[c].first, begin + j + 1, ch.pointDefaults[c]);
                std::fill(ch.pointCopies[c].second + dst, ch.pointCopies[c].second + dst + barb.points,
                          a + (bv - a) * f);
            }
            copyStrandChannels(o);
            ch.featherId[o] = featherNumber;
            ch.shaftU[o] = barb.u;
            ch.side[o] = static_cast<float>(barb.side);
            ch.barbIndex[o] = static_cast<float>(barb.barbIndex);
            // Groups are numbered from 0 on each side, so the groups of the sides before this one
            // are added. If the left side has 4, group 2 of the right side is the shaft's group 6.
            std::size_t earlier = 0;
            for (int32_t k = 0; k < slot; ++k) earlier += static_cast<std::size_t>(plan.groupsPerSide[k]);
            ch.clumpId[o] = layout.groupNumbers[groupBase + earlier + static_cast<std::size_t>(barb.group)];
            // Places along the feather are measured against its full extent, barb tips included.
            // With L 1.0 and maxAlong 1.25, a barb at u 0.5 has 0.4.
            ch.vaneU[o] = plan.maxAlong > 0.0f ? L * barb.u / plan.maxAlong : 0.0f;
            ch.vaneTipU[o] = plan.maxAlong > 0.0f ? (L * barb.u + barb.tipAlong) / plan.maxAlong : 0.0f;
            // A barb whose tip lies farthest out gets 1. The planned reach is used, before any
            // gathering or shift onto the tube.
            ch.vaneTipV[o] = plan.maxAcross > 0.0f ? barb.tipAcross / plan.maxAcross : 0.0f;
            if (ch.isDown) ch.isDown[o] = barb.isDown ? 1.0f : 0.0f;
            const Vec3f& nrm = bases[b - first].normal;
            ch.normal[0][o] = nrm.x;
            ch.normal[1][o] = nrm.y;
            ch.normal[2][o] = nrm.z;
            ++o;
        }
        first = end;
    }
    (void)groupBase;
}

// The settings of sides under which asymmetry and lift matter: barbs grown all around have side 0,
// for which the length factor is 1 and the lift is not applied.
const char* const kBothLeftRight[] = {"both", "left", "right"};

ParamSpec choice(const char* name, const char* value, std::vector<std::string> choices, const char* help) {
    ParamSpec definition(name, ParamValue{std::string(value)}, help);
    definition.choices = std::move(choices);
    return definition;
}

Ramp rampOf(std::vector<std::pair<float, float>> keys) {
    Ramp r;
    r.keys = std::move(keys);
    return r;
}

class PropagateOp final : public Operator {
public:
    std::string typeName() const override { return "Propagate"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"shafts", PortType::Curves, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"barbs", PortType::Strands, false, ValueKind::Any}; }
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // The label is written into the feather layer, so it has to count as part of the state:
    // otherwise a renamed node could be given a cached result with its old name.
    uint64_t cacheSalt() const override { return hashCombineString(kStateSeed, label()); }
    std::string role() const override { return "feathers"; }
    // Tells the graph which strand channels to expect, from the parameters alone and without
    // shafts. A channel added or dropped in evaluate has to be changed here as well.
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> writes;
        for (const char* name :
             {"featherId", "shaftU", "side", "barbIndex", "isShaft", "clumpId", "vaneU", "vaneTipU", "vaneTipV"})
            writes.push_back(ChannelWrite{name, "", false});
        const ParamSet& p = params();
        if (p.getNumber("down", 0.0) > p.getNumber("start", 0.15)) writes.push_back(ChannelWrite{"isDown", "", false});
        if (p.getNumber("shaftWidth", 0.0) > 0.0 && p.getBool("keepShaft", true))
            writes.push_back(ChannelWrite{"rachis", "", false});
        for (const char* name : {"vaneNormalX", "vaneNormalY", "vaneNormalZ"})
            writes.push_back(ChannelWrite{name, "", false});
        if (p.getInt("groupId", 0) > 0) writes.push_back(ChannelWrite{"groupId", "", false});
        return writes;
    }
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override;
    std::vector<ParamSpec> paramSpecs() const override {
        const std::vector<std::string> sided(std::begin(kBothLeftRight), std::end(kBothLeftRight));
        // The fallback values given to getNumber, getInt and their like elsewhere in this class
        // repeat many of these defaults; change them together.
        return {
            choice("sides", "both", {"both", "left", "right", "around"},
                   "Where barbs grow: both sides of the vane, one side, or all around the shaft (plumes, down)"),
            ParamSpec("count", ParamValue{int64_t(40)},
                      "Barbs per side, spread evenly from start to end (around: twice this, spiralling round the "
                      "shaft)")
                .range(0, 100000)
                .softRange(0, 200)
                .notAnimatable(),
            ParamSpec("start", ParamValue{0.15}, "Where barbs begin along the shaft, 0 root .. 1 tip").range(0, 1),
            ParamSpec("end", ParamValue{1.0}, "Where barbs end along the shaft, 0 root .. 1 tip").range(0, 1),
            ParamSpec("segments", ParamValue{int64_t(6)}, "Segments per barb")
                .range(1, 256)
                .softRange(1, 20)
                .notAnimatable(),
            ParamSpec("length", ParamValue{0.3}, "Barb length at the widest point of the vane (mappable, per shaft)",
                      "length")
                .minimum(0)
                .softRange(0, 1),
            ParamSpec("lengthProfile", ParamValue{rampOf({{0.0f, 0.45f}, {0.45f, 1.0f}, {1.0f, 0.15f}})},
                      "Barb length along the shaft, root to tip: the vane's outline"),
            ParamSpec("asymmetry", ParamValue{0.0}, "Left vane shorter, right longer (-1..1): flight feathers")
                .range(-1, 1)
                .activeWhen("sides", sided),
            ParamSpec("angle", ParamValue{50.0},
                      "Degrees from the shaft toward the barb's side (mappable, per shaft); 90: straight out", "angle")
                .softRange(0, 90),
            ParamSpec("angleProfile", ParamValue{Ramp::constant(1.0f)},
                      "Angle along the shaft, root to tip (times angle)"),
            ParamSpec("curl", ParamValue{20.0},
                      "Degrees each barb bends within the vane over its length (positive: toward the tip)", "angle")
                .softRange(-90, 90)
                .inGroup("Shape"),
            ParamSpec("curlProfile", ParamValue{Ramp::constant(1.0f)}, "Curl along the shaft, root to tip (times curl)")
                .inGroup("Shape")
                .asAdvanced(),
            ParamSpec("lift", ParamValue{0.0},
                      "Degrees the barbs rise out of the vane at the shaft (toward the scalp normal)", "angle")
                .softRange(-90, 90)
                .inGroup("Shape")
                .activeWhen("sides", sided),
            ParamSpec("droop", ParamValue{10.0},
                      "Degrees the barbs bend down out of the vane over their length (a cupped vane; around: back "
                      "toward the root)",
                      "angle")
                .softRange(-90, 90)
                .inGroup("Shape"),
            ParamSpec("splits", ParamValue{0.0},
                      "Groups per vane: neighbouring barbs gather into about this many groups, as in a ruffled "
                      "feather (0 or 1: none); written to clumpId")
                .minimum(0)
                .softRange(0, 10)
                .inGroup("Splits"),
            ParamSpec("splitAmount", ParamValue{0.6},
                      "How far the barbs of a split gather toward its middle barb at their tips, 0-1", "fraction")
                .range(0, 1)
                .inGroup("Splits"),
            ParamSpec("lengthRandom", ParamValue{0.1}, "Each barb's length up to this share more or less, at random",
                      "fraction")
                .range(0, 1)
                .inGroup("Random"),
            ParamSpec("angleRandom", ParamValue{3.0}, "Up to this many degrees more or less angle per barb, at random",
                      "angle")
                .softRange(0, 20)
                .inGroup("Random"),
            ParamSpec("down", ParamValue{0.0},
                      "The down zone (afterfeather): from start up to this far along the shaft (0 root .. 1 tip) the "
                      "barbs are soft and curly, the vane's begin past it (0: none); isDown 1 on them, for "
                      "FeatherColor's downColor")
                .range(0, 1)
                .inGroup("Down"),
            ParamSpec("downCount", ParamValue{int64_t(20)}, "Down barbs per side in the down zone (around: twice this)")
                .range(0, 100000)
                .softRange(0, 100)
                .inGroup("Down")
                .notAnimatable(),
            ParamSpec("downLength", ParamValue{1.0}, "Down barbs' length, times the vane's there")
                .minimum(0)
                .softRange(0, 2)
                .inGroup("Down"),
            ParamSpec("downCurl", ParamValue{140.0}, "Degrees each down barb curls over its length", "angle")
                .softRange(-360, 360)
                .inGroup("Down"),
            ParamSpec("downFrizz", ParamValue{25.0},
                      "Degrees of random kink at every segment of a down barb, in and out of the vane", "angle")
                .minimum(0)
                .softRange(0, 90)
                .inGroup("Down"),
            ParamSpec("downSegments", ParamValue{int64_t(12)}, "Segments per down barb")
                .range(1, 256)
                .softRange(1, 32)
                .inGroup("Down")
                .notAnimatable(),
            ParamSpec("width", ParamValue{0.0}, "Barb width (0: the shaft's width where the barb grows)", "width")
                .minimum(0)
                .softRange(0, 0.05),
            ParamSpec("keepShaft", ParamValue{true}, "Keep the shafts in the output (isShaft 1)")
                .inGroup("Rachis")
                .notAnimatable(),
            ParamSpec("shaftWidth", ParamValue{0.0},
                      "The rachis's width at the root (0: none): the shafts become tubes of this width, a mesh to "
                      "skin into the character (quorvaneShape's outRachis) for engines",
                      "width")
                .minimum(0)
                .softRange(0, 0.2)
                .inGroup("Rachis"),
            ParamSpec("shaftWidthProfile", ParamValue{rampOf({{0.0f, 1.0f}, {1.0f, 0.25f}})},
                      "The rachis's width along the shaft, root to tip (times shaftWidth)")
                .inGroup("Rachis")
                .asAdvanced(),
            ParamSpec("shaftSides", ParamValue{int64_t(6)},
                      "Sides of the rachis tube (2: a flat ribbon in the vane plane)")
                .range(2, 32)
                .inGroup("Rachis")
                .asAdvanced()
                .notAnimatable(),
            ParamSpec("rootOnShaft", ParamValue{true},
                      "With a shaftWidth: barbs start on the rachis's surface, not its center line, so an engine "
                      "binds them to their own rachis")
                .inGroup("Rachis")
                .asAdvanced(),
            ParamSpec("groupId", ParamValue{int64_t(0)},
                      "The groom group the feathers export in (written to groupId; 0: not set). Unreal gives each "
                      "group its own material, LODs and physics")
                .range(0, 1048576)
                .softRange(0, 16)
                .inGroup("Export")
                .notAnimatable(),
            ParamSpec("groupName", ParamValue{std::string()}, "The group's name in engines (groom_group_name)")
                .inGroup("Export"),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed").inGroup("Random").asAdvanced().notAnimatable(),
        };
    }
};

// Strands are taken as they are, and guides are turned into strands first. An input holding
// neither ends in the same error as an empty one.
std::shared_ptr<const StrandSet> shaftsInput(const std::vector<NodeValue>& inputs, const std::string& name) {
    if (!inputs.empty()) {
        if (std::shared_ptr<const StrandSet> strands = strandsFromValue(&inputs[0])) return strands;
        if (std::shared_ptr<const GuideSet> guides = guidesFromValue(&inputs[0]))
            return Graph::strandsFromGuides(*guides);
    }
    throw GraphError(name + ": shafts input not connected");
}

std::shared_ptr<const ScalpMesh> evaluationScalp(const EvalContext& context) {
    const ExternalInputs::Entry* entry = context.external("scalp");
    // Without a scalp this is null, and the evaluation goes on with a null scalp in Settings.
    return entry ? scalpFromValue(&entry->value) : nullptr;
}

// Distinct numbers below 2^22; more ids than that cannot be numbered.
std::vector<float> orderOrFail(const std::vector<uint64_t>& ids, const char* what) {
    try {
        // The numbers are stored in float channels, which hold whole numbers exactly up to 2^24,
        // so they stay distinct. The length_error for too many ids becomes a GraphError that names
        // what there is too much of.
        return idHashOrder(ids);
    } catch (const std::length_error&) {
        throw GraphError(std::string("Propagate: ") + std::to_string(ids.size()) + " " + what +
                         " are more than the 4194304 it can number: fewer shafts, barbs or splits");
    }
}

NodeValue PropagateOp::evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) {
    // Holds the set for the whole evaluation; the reference below and the channel pointers taken
    // later lead into it.
    const std::shared_ptr<const StrandSet> shaftsShared = shaftsInput(inputs, "Propagate");
    const StrandSet& shafts = *shaftsShared;
    const std::shared_ptr<const ScalpMesh> scalp = evaluationScalp(context);
    const ParamSet& p = params();
    Settings s;
    // A plain pointer, kept alive by the local shared pointer until evaluate returns.
    s.scalp = scalp.get();
    s.length = std::make_unique<ScalarField>(p, "length", scalp.get(), nullptr);
    s.angle = std::make_unique<ScalarField>(p, "angle", scalp.get(), nullptr);
    // Done here on one thread, because the workers read both fields through at() at the same time.
    s.length->prepare(shafts);
    s.angle->prepare(shafts);
    const std::string sides = p.getText("sides", "");
    if (sides == "both")
        s.sides = {-1, 1};
    else if (sides == "left")
        s.sides = {-1};
    else if (sides == "right")
        s.sides = {1};
    else if (sides == "around")
        s.sides = {0};
    else
        throw GraphError("Propagate: sides must be both, left, right or around");
    s.around = sides == "around";
    // Negative counts become 0 before the cast; -1 cast to unsigned would be an enormous count.
    const auto count = [&](const char* name, int64_t fallback) {
        return static_cast<uint64_t>(std::max<int64_t>(p.getInt(name, fallback), 0));
    };
    const auto number = [&](const char* name, double fallback) { return p.getFloat(name, fallback); };
    s.start = number("start", 0.15);
    // An end before the start is pulled up to it: start 0.6 and end 0.4 put the vane's barbs at
    // 0.6.
    s.end = std::max(s.start, number("end", 1.0));
    // The down zone may not pass the end. With start 0.15, down 0.4 and end 1, down barbs fill
    // 0.15 to 0.4 and the vane the rest; with down 0.1 there is no zone and the vane begins at
    // 0.15.
    s.downEnd = std::min(number("down", 0.0), s.end);
    s.downZone = s.downEnd > s.start;
    s.vaneStart = std::max(s.downEnd, s.start);
    // Growing all around has one slot instead of two, so the doubled count gives as many barbs as
    // both sides would.
    s.count = count("count", 40) * (s.around ? 2 : 1);
    s.downCount = s.downZone ? count("downCount", 20) * (s.around ? 2 : 1) : 0;
    // At least one segment, since the walk divides by the number of segments.
    s.segments = std::max<uint64_t>(count("segments", 6), 1);
    s.downSegments = std::max<uint64_t>(count("downSegments", 12), 1);
    s.lengthProfile = p.getRamp("lengthProfile", Ramp::constant(1.0f));
    s.angleProfile = p.getRamp("angleProfile", Ramp::constant(1.0f));
    s.curlProfile = p.getRamp("curlProfile", Ramp::constant(1.0f));
    s.shaftWidthProfile = p.getRamp("shaftWidthProfile", Ramp::constant(1.0f));
    s.asymmetry = number("asymmetry", 0.0);
    s.curl = number("curl", 20.0) * kDegreesToRadians;
    s.lift = number("lift", 0.0) * kDegreesToRadians;
    s.droop = number("droop", 10.0) * kDegreesToRadians;
    s.splits = number("splits", 0.0);
    s.splitAmount = number("splitAmount", 0.6);
    s.lengthRandom = number("lengthRandom", 0.1);
    s.angleRandom = number("angleRandom", 3.0) * kDegreesToRadians;
    s.downLength = number("downLength", 1.0);
    s.downCurl = number("downCurl", 140.0) * kDegreesToRadians;
    s.downFrizz = number("downFrizz", 25.0) * kDegreesToRadians;
    s.width = number("width", 0.0);
    s.keepShaft = p.getBool("keepShaft", true);
    s.seed = static_cast<uint64_t>(p.getInt("seed", 0));
    s.shaftWidth = number("shaftWidth", 0.0);
    // An infinite width counts as no tube.
    s.rachis = s.shaftWidth > 0.0f && std::isfinite(s.shaftWidth);
    // Clamped here as well as in the parameter's range, so the tube code gets 2 to 32 sides
    // whatever the stored value is.
    s.shaftSides = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(p.getInt("shaftSides", 6), 2), 32));
    // Tied to the rachis because growShaft reads the rings for this without checking that they
    // exist.
    s.rootOnShaft = s.rachis && p.getBool("rootOnShaft", true);
    s.groupId = p.getInt("groupId", 0);
    s.groupName = p.getText("groupName", "");

    const std::size_t n = shafts.strandCount();
    // The limit: the fixed number of points, or fewer where the process can
    // take less than the evaluation holds at its peak: per output point its position, width
    // and the shafts' point channels; per output strand its id, root, offset,
    // count and strand channels; per planned barb its plan.
    const double bytesPerPoint = 16.0 + 4.0 * static_cast<double>(shafts.pointChannelNames().size());
    const double bytesPerStrand =
        static_cast<double>(2 * sizeof(uint64_t) + sizeof(StrandRoot) + sizeof(std::size_t)) +
        4.0 * static_cast<double>(shafts.strandChannelNames().size() + std::size(kFeatherChannels) + 1);
    const double bytesPerBarb = static_cast<double>(sizeof(BarbPlan));
    // Per shaft its plan, its place in the layout and its rings; with a
    // rachis, per shaft point a ring while growing and a frame sample kept.
    double shaftPoints = 0.0;
    // Summed in doubles, as are the other estimates, so that huge inputs cannot wrap round to a
    // small number and pass the limit.
    for (std::size_t i = 0; i < n; ++i) shaftPoints += static_cast<double>(shafts.strandPointCount(i));
    const double shaftBytes =
        static_cast<double>(n) * static_cast<double>(sizeof(ShaftPlan) + sizeof(std::vector<RachisRing>) +
                                                     2 * sizeof(uint64_t) + sizeof(float)) +
        (s.rachis ? shaftPoints * static_cast<double>(sizeof(RachisRing) + sizeof(FrameSample)) : 0.0);
    // What a run would hold: points and strands written to the output, and barb plans kept in
    // memory. Planned barbs include the thinned ones, which keep their plans until the end.
    struct Holding {
        double points = 0, strands = 0, planned = 0;
    };
    const auto bytesOf = [&](const Holding& h) {
        const double bytes =
            h.points * bytesPerPoint + h.strands * bytesPerStrand + h.planned * bytesPerBarb + shaftBytes;
        // A double too large for uint64_t must not be cast, as the result is undefined. 1.8e19
        // lies just under 2^64, and anything from there on, NaN included, becomes the largest
        // value.
        return bytes < 1.8e19 ? static_cast<uint64_t>(bytes) : UINT64_MAX;
    };
    const auto refuse = [](double points) {
        char message[200];
        quorvane::platform::snprintfC(
            message, sizeof message,
            "Propagate: %.0fM points is more than memory holds: fewer barbs (count), fewer segments or "
            "fewer shafts",
            points / 1e6);
        throw GraphError(message);
    };
    // The upper bound only decides whether the plans are counted first, so
    // it is weighed against the room without being the step's ask.
    const auto mayHold = [&](const Holding& h) {
        return h.points <= kMemoryLimit && memoryRefusal("Propagate", bytesOf(h)).empty();
    };
    // What the process can still take: the memory it already holds (the
    // shafts, the graph, its threads' stacks and heaps) is not free for this.
    const auto requireHolds = [&](const Holding& h) {
        // The fixed limit is checked first, so its message appears even on a machine with room to
        // spare.
        if (h.points > kMemoryLimit) refuse(h.points);
        char what[64];
        quorvane::platform::snprintfC(what, sizeof what, "Propagate: %.0fM points", h.points / 1e6);
        const std::string refusal = stepMemoryRefusal(what, bytesOf(h));
        if (!refusal.empty()) throw GraphError(refusal + ": fewer barbs (count), fewer segments or fewer shafts");
    };
    const double shaftStrands = s.keepShaft ? static_cast<double>(n) : 0.0;
    // Per shaft, the barbs its plan will hold; counted only past the limit.
    std::vector<PointCount> barbCounts;
    {
        // The most the plans can hold; past the limit, what they will hold is
        // counted without building them.
        Holding most;
        const double sides = static_cast<double>(s.sides.size());
        // The bound assumes that no barb is left out. The defaults without down give 2 sides times
        // 40 barbs times 7 points, 560 points a shaft.
        const double perShaft = sides * (static_cast<double>(s.downCount) * static_cast<double>(s.downSegments + 1) +
                                         static_cast<double>(s.count) * static_cast<double>(s.segments + 1));
        const double barbsPerShaft = sides * static_cast<double>(s.downCount + s.count);
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t shaftPoints = shafts.strandPointCount(i);
            // A shaft with fewer than two points grows nothing but is still copied, so its points
            // count when shafts are kept.
            most.points += (shaftPoints >= 2 ? perShaft : 0.0) + (s.keepShaft ? static_cast<double>(shaftPoints) : 0.0);
            most.planned += shaftPoints >= 2 ? barbsPerShaft : 0.0;
        }
        most.strands = most.planned + shaftStrands;
        // The extra counting pass runs only when the bound does not fit. Otherwise barbCounts
        // stays empty, and the plans reserve room for the bound instead.
        if (!mayHold(most)) {
            std::vector<PointCount>& counts = barbCounts;
            counts.resize(n);
            // Draws the barbs without storing them and returns two estimates: with everything, and
            // with what a budget at this share would keep. Both carry the full number of plans,
            // because thinning does not shrink them.
            const auto countAll = [&](double share) {
                parallelRange(
                    std::size_t(0), n, [&](std::size_t i) { counts[i] = countShaftPoints(s, shafts, i, share); }, 1);
                uint64_t all = 0, kept = 0, barbs = 0, keptBarbs = 0;
                for (std::size_t i = 0; i < n; ++i) {
                    const uint64_t shaft = s.keepShaft ? shafts.strandPointCount(i) : 0;
                    all += counts[i].all + shaft;
                    kept += counts[i].kept + shaft;
                    barbs += counts[i].barbs;
                    keptBarbs += counts[i].keptBarbs;
                }
                const double planned = static_cast<double>(barbs);
                return std::make_pair(
                    Holding{static_cast<double>(all), planned + shaftStrands, planned},
                    Holding{static_cast<double>(kept), static_cast<double>(keptBarbs) + shaftStrands, planned});
            };
            Holding expected = countAll(2.0).first;
            // The share depends on the full count, so a budget needs a second pass: 1 million
            // allowed out of 4 million counts again at 0.25.
            if (context.maxPoints > 0 && expected.points > static_cast<double>(context.maxPoints))
                expected = countAll(static_cast<double>(context.maxPoints) / expected.points).second;
            requireHolds(expected);
        }
    }
    std::vector<ShaftPlan> plans(n);
    const std::size_t barbsPerShaft = s.sides.size() * static_cast<std::size_t>(s.downCount + s.count);
    parallelRange(
        std::size_t(0), n,
        [&](std::size_t i) {
            // Room is reserved for the exact number where it was counted, and for the upper bound
            // otherwise.
            plans[i] = planShaft(s, shafts, i, barbCounts.empty() ? barbsPerShaft : barbCounts[i].barbs);
        },
        1);
    const auto total = [&] {
        Holding sum;
        for (std::size_t i = 0; i < n; ++i) {
            sum.points += static_cast<double>(plans[i].pointCount + (s.keepShaft ? shafts.strandPointCount(i) : 0));
            sum.strands += static_cast<double>(plans[i].barbCount);
            // The capacity, not the size: barbs that were too short to grow leave reserved room
            // that still takes memory.
            sum.planned += static_cast<double>(plans[i].barbs.capacity());
        }
        sum.strands += shaftStrands;
        return sum;
    };
    Holding holding = total();
    uint64_t points = static_cast<uint64_t>(holding.points);
    if (context.maxPoints > 0 && points > context.maxPoints) {
        // Shaft points are part of the total but are not thinned, so the result comes near the
        // budget without matching it exactly. For 4000 points and a budget of 1000 the share is
        // 0.25.
        const double share = static_cast<double>(context.maxPoints) / static_cast<double>(points);
        parallelRange(
            std::size_t(0), n,
            [&](std::size_t i) {
                ShaftPlan& plan = plans[i];
                // Counted afresh for the kept barbs, while plan.barbs keeps them all: growShaft
                // needs the thinned ones to gather the splits as before.
                plan.barbCount = plan.pointCount = 0;
                for (BarbPlan& b : plan.barbs) {
                    // The choice depends on the barb's key alone, not on its place or thread. A
                    // larger share keeps the barbs of a smaller one and adds more, so raising the
                    // budget does not swap barbs.
                    b.keep = share > unit(hash64(b.key));
                    if (!b.keep) continue;
                    ++plan.barbCount;
                    plan.pointCount += b.points;
                }
            },
            1);
        holding = total();
    }
    // Runs in each evaluation, now with real numbers in place of the bound, and before the output
    // is allocated.
    requireHolds(holding);

    parallelRange(
        std::size_t(0), n, [&](std::size_t i) { reachShaft(s, shafts, i, plans[i]); }, 1);

    Layout layout;
    layout.firstStrand.resize(n + 1, 0);
    layout.firstGroup.resize(n + 1, 0);
    std::vector<uint64_t> groupKeys;
    for (std::size_t i = 0; i < n; ++i) {
        // Has to count exactly the strands growShaft writes: the kept barbs, and one more for a
        // kept shaft. One too many or too few would shift the ranges of the shafts that follow.
        layout.firstStrand[i + 1] = layout.firstStrand[i] + plans[i].barbCount + (s.keepShaft ? 1 : 0);
        const uint64_t groups = plans[i].groupCount();
        layout.firstGroup[i + 1] = layout.firstGroup[i] + groups;
        // Built from the shaft's id and not its index, so a group's key survives a change in the
        // order of the shafts.
        const uint64_t base = hash64(shafts.ids()[i] ^ 0xfea7c);
        for (uint64_t k = 0; k < groups; ++k) groupKeys.push_back(hash64(combine(base, k)));
    }
    layout.featherNumbers = orderOrFail(shafts.ids(), "shafts");
    layout.groupNumbers = orderOrFail(groupKeys, "split groups");

    auto out = std::make_shared<StrandSet>();
    // One entry per output strand, the shaft first and then its kept barbs, as growShaft writes
    // them.
    std::vector<std::size_t> counts;
    counts.reserve(layout.firstStrand[n]);
    for (std::size_t i = 0; i < n; ++i) {
        if (s.keepShaft) counts.push_back(shafts.strandPointCount(i));
        for (const BarbPlan& b : plans[i].barbs)
            if (b.keep) counts.push_back(b.points);
    }
    out->resize(counts);
    // Covers strands for which no width is known; growShaft overwrites the rest.
    std::fill(out->mutableWidths().begin(), out->mutableWidths().end(), 1.0f);

    OutputChannels ch;
    for (const std::string& name : shafts.strandChannelNames()) {
        if (isFeatherChannel(name)) continue;
        // The shafts' own default goes to the output channel and also stands in for values missing
        // in a short channel.
        const float fallback = shafts.strandChannelDefault(name).value_or(0.0f);
        ch.strandCopies.emplace_back(shafts.strandChannel(name), out->addStrandChannel(name, fallback).data());
        ch.strandDefaults.push_back(fallback);
    }
    for (const std::string& name : shafts.pointChannelNames()) {
        const float fallback = shafts.pointChannelDefault(name).value_or(0.0f);
        ch.pointCopies.emplace_back(shafts.pointChannel(name), out->addPointChannel(name, fallback).data());
        ch.pointDefaults.push_back(fallback);
    }
    ch.featherId = out->addStrandChannel("featherId", -1.0f).data();
    ch.shaftU = out->addStrandChannel("shaftU", 0.0f).data();
    ch.side = out->addStrandChannel("side", 0.0f).data();
    ch.barbIndex = out->addStrandChannel("barbIndex", -1.0f).data();
    ch.isShaft = out->addStrandChannel("isShaft", 0.0f).data();
    ch.clumpId = out->addStrandChannel("clumpId", -1.0f).data();
    ch.vaneU = out->addStrandChannel("vaneU", 0.0f).data();
    ch.vaneTipU = out->addStrandChannel("vaneTipU", 0.0f).data();
    ch.vaneTipV = out->addStrandChannel("vaneTipV", 0.0f).data();
    // Added only with a down zone; otherwise the pointer stays null and growShaft skips the
    // channel.
    if (s.downZone) ch.isDown = out->addStrandChannel("isDown", 0.0f).data();
    if (s.rachis && s.keepShaft) ch.rachis = out->addStrandChannel("rachis", 0.0f).data();
    ch.normal[0] = out->addStrandChannel("vaneNormalX", 0.0f).data();
    ch.normal[1] = out->addStrandChannel("vaneNormalY", 0.0f).data();
    ch.normal[2] = out->addStrandChannel("vaneNormalZ", 0.0f).data();
    // Detach every array here, on one thread, before the workers write.
    out->mutableIds();
    out->mutableRoots();
    out->mutablePositions();

    std::vector<std::vector<RachisRing>> rings(n);
    parallelRange(
        std::size_t(0), n,
        [&](std::size_t i) {
            // Scratch kept per thread and reused from shaft to shaft. growShaft resizes it for
            // each side and writes it anew, so nothing of an earlier shaft is read.
            thread_local std::vector<Vec3f> work, snapshot;
            growShaft(s, shafts, i, plans[i], layout, *out, ch, rings[i], work, snapshot);
        },
        1);

    if (s.keepShaft) out->setInstances(shafts.instances());
    for (const auto& layer : shafts.cardLayers()) out->addCardLayer(layer);
    for (const auto& layer : shafts.featherLayers()) out->addFeatherLayer(layer);
    if (s.groupId > 0) {
        // The shafts may have brought a groupId of their own, copied like any other channel; this
        // node's value replaces it on all output strands.
        std::vector<float>* group = out->mutableStrandChannel("groupId");
        if (!group) group = &out->addStrandChannel("groupId", 0.0f);
        std::fill(group->begin(), group->end(), static_cast<float>(s.groupId));
    }
    // A group id alone is enough for a layer. It then holds no samples and just carries the id and
    // name of the group.
    if (s.rachis || s.groupId > 0) {
        auto layer = std::make_shared<FeatherLayer>();
        layer->node = label();
        layer->groupId = static_cast<int32_t>(s.groupId);
        layer->groupName = s.groupName;
        layer->sides = s.shaftSides;
        for (std::size_t i = 0; i < n; ++i) {
            // Shafts too short or without length have no rings. Skipping them whole keeps ids and
            // offsets in step, one of each per tube.
            if (rings[i].size() < 2) continue;
            for (const RachisRing& ring : rings[i]) {
                FrameSample sample;
                sample.position = ring.position;
                sample.tangent = ring.tangent;
                sample.normal = ring.normal;
                sample.binormal = ring.binormal;
                sample.radius = ring.radius;
                sample.v = ring.u;
                layer->samples.push_back(sample);
            }
            // The end of this tube's samples, which is also where the next one starts.
            layer->offsets.push_back(layer->samples.size());
            // The same number as in the featherId channel, so a tube can be matched to its
            // feather's strands.
            layer->ids.push_back(static_cast<int32_t>(layout.featherNumbers[i]));
        }
        out->addFeatherLayer(layer);
    }
    return NodeValue{std::shared_ptr<const StrandSet>(out)};
}

}  // namespace
}  // namespace propagate

// Makes the operator available under the name that typeName returns; the two have to agree. The
// factory builds a new instance on each call, so nodes do not share parameters.
void registerPropagateOperator(OperatorRegistry& registry) {
    registry.add(
        "Propagate",
        OperatorInfo{"feathers", "Grows barbs off every strand it is fed (the shafts): feathers, ferns, plumes.",
                     "barbs fern feather", "", false},
        [] { return std::make_unique<propagate::PropagateOp>(); });
}

}  // namespace quorvane
