// The Group node: one per-strand channel that holds 1 in the group, 0 outside
// and values between on soft edges, for other nodes' affect maps to read.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/expr/expression_builtins.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/point_index.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quorvane {
namespace {

// Strands per task in the parallel loops of the three mask builders.
constexpr std::size_t kGrain = 256;

// Turns a signed distance into a weight: zero or less is inside and gives 1, and the soft edge
// lies wholly outside the shape. With a falloff of 0.5, a distance of 0.25 gives 0.5, and 0.5 or
// more gives 0. The falloff test comes first so that smoothstep never gets an edge of zero width.
float groupEdgeWeight(float distance, float falloff) {
    if (!(distance > 0.0f)) return 1.0f;
    if (!(falloff > 0.0f)) return 0.0f;
    return 1.0f - smoothstep(0.0f, falloff, distance);
}

// A hard step counts a value equal to the threshold as in the group. A soft one is centred on the
// threshold: with threshold 0.5 and softness 0.2 it rises from 0 at 0.4 through 0.5 at 0.5 to 1 at
// 0.6.
float groupThresholdStep(float value, float threshold, float softness) {
    if (!(softness > 0.0f)) return value >= threshold ? 1.0f : 0.0f;
    return smoothstep(threshold - softness * 0.5f, threshold + softness * 0.5f, value);
}

// ASCII only and independent of the locale. "group1" and "_a" pass; an empty name, "1st" and
// "front-left" do not.
bool isGroupName(const std::string& name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (name.empty() || !letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Space, tab and comma all separate; empty pieces are dropped.
std::vector<std::string> splitGroupList(const std::string& text) {
    std::vector<std::string> names;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!current.empty()) names.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next name
            // is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no separator after it and is added here.
    if (!current.empty()) names.push_back(std::move(current));
    return names;
}

// Weighs each strand by the signed distance of its root or tip from the shape. The caller must
// size the mask to the strand count and fill it with 0; each worker writes only the entries of its
// own strands, so no lock is needed.
void regionMask(const ParamSet& params, bool box, const StrandSet& strands, std::vector<float>& mask) {
    const Vec3f center = params.getVec3("center", Vec3f{0.0f, 0.0f, 0.0f});
    const bool tip = params.getText("at", std::string()) == "tip";
    const float falloff = params.getFloat("falloff", 0.0);
    const float radius = params.getFloat("radius", 0.0);
    const Vec3f size = params.getVec3("size", Vec3f{0.0f, 0.0f, 0.0f});
    // Absolute values, so a negative size gives the same box as the positive one.
    const Vec3f half{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
    parallelRange(
        0, strands.strandCount(),
        [&](std::size_t i) {
            {
                const std::size_t n = strands.strandPointCount(i);
                // A strand without points keeps its 0 and counts as outside, which "invert" later
                // turns into 1.
                if (n == 0) return;
                const Vec3f p = strands.strandPoints(i)[tip ? n - 1 : 0];
                const Vec3f q{p.x - center.x, p.y - center.y, p.z - center.z};
                float d;
                if (box) {
                    // How far the point lies beyond each pair of faces; negative means between
                    // them.
                    const float ex = std::fabs(q.x) - half.x, ey = std::fabs(q.y) - half.y,
                                ez = std::fabs(q.z) - half.z;
                    const float ox = std::max(ex, 0.0f), oy = std::max(ey, 0.0f), oz = std::max(ez, 0.0f);
                    // Outside, the distance is the length of the positive excesses; inside, it is
                    // the largest excess, which is negative. For a unit box, the offset (0.8, 0.9,
                    // 0) has excesses 0.3, 0.4 and -0.5 and so lies 0.5 away, while (0.2, 0, 0)
                    // gives -0.3.
                    d = std::sqrt(ox * ox + oy * oy + oz * oz) + std::min(std::max(ex, std::max(ey, ez)), 0.0f);
                } else {
                    d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z) - radius;
                }
                mask[i] = groupEdgeWeight(d, falloff);
            }
        },
        kGrain);
}

// Steps the "value" param, which may be a constant, a map or an expression, against the threshold
// strand by strand. The field is prepared for this strand set before the loop, since at() is then
// called from several workers.
void mapMask(const ParamSet& params, const EvalContext& context, const StrandSet& strands, std::vector<float>& mask) {
    ScalarField field(params, "value", contextScalp(context), nullptr);
    field.prepare(strands);
    const float threshold = params.getFloat("threshold", 0.0);
    const float softness = params.getFloat("softness", 0.0);
    // Short sets run in order (parallelRange does so below its grain).
    parallelRange(
        0, strands.strandCount(),
        [&](std::size_t i) { mask[i] = groupThresholdStep(field.at(strands, i), threshold, softness); }, kGrain);
}

// Works in three stages: names become group ids, each guide gets a membership of 0 or 1, and each
// strand blends the memberships of its nearest guides before the threshold is applied. A single
// unknown name fails the whole node, so a misspelt group does not quietly shrink the selection.
void guideGroupMask(const ParamSet& params, const EvalContext& context, const StrandSet& strands,
                    std::vector<float>& mask) {
    const ExternalInputs::Entry* entry = context.external("hierarchy");
    const std::shared_ptr<const GuideHierarchy> hierarchy = entry ? hierarchyFromValue(&entry->value) : nullptr;
    const std::vector<std::string> names = splitGroupList(params.getText("guideGroup", std::string()));
    if (names.empty()) throw GraphError("Group: name the hierarchy groups (guideGroup)");
    if (!hierarchy || hierarchy->guides.empty()) throw GraphError("Group: the groom has no guide hierarchy");
    std::set<int32_t> chosen;
    for (const std::string& name : names) {
        const int32_t id = hierarchy->findGroup(name);
        // Id 0 means no such group. It also ends the parent walk below, so it must not get into
        // the chosen set.
        if (id == 0) throw GraphError("Group: no guide group named '" + name + "'");
        chosen.insert(id);
    }
    // These two run in parallel: the index returns positions in roots, which are used to read
    // membership. A guide without points is therefore left out of both.
    std::vector<Vec3f> roots;
    std::vector<float> membership;
    for (const HierarchyGuide& guide : hierarchy->guides) {
        if (guide.points.empty()) continue;
        roots.push_back(guide.points.front());
        float member = 0.0f;
        // Bounded, so a cycle in the parent links reads as outside.
        int32_t id = guide.group;
        // Climbs from the guide's own group through its parents, so choosing a group also takes in
        // the guides of its child groups at any depth within the bound. A link to a group that
        // does not exist ends the walk as outside.
        for (int steps = 0; id != 0 && steps < 1000; ++steps) {
            if (chosen.count(id)) {
                member = 1.0f;
                break;
            }
            const GuideGroup* group = hierarchy->group(id);
            if (!group) break;
            id = group->parent;
        }
        membership.push_back(member);
    }
    if (roots.empty()) throw GraphError("Group: the guide hierarchy has no guides with points");
    const PointIndex index(roots);
    const float threshold = params.getFloat("threshold", 0.0);
    const float softness = params.getFloat("softness", 0.0);
    parallelRange(
        0, strands.strandCount(),
        [&](std::size_t i) {
            std::size_t found[4];
            float distances[4];
            {
                // A strand without points is looked up at the origin, so it still gets a value.
                const Vec3f root = strands.strandPointCount(i) ? strands.strandPoints(i)[0] : Vec3f{0.0f, 0.0f, 0.0f};
                // Fewer than four guides may exist, so only the first k entries are filled in and
                // read.
                const std::size_t k = index.nearest(root, 4, found, distances);
                float value = 0.0f;
                // A root that sits on a guide takes that guide's membership directly, because the
                // weights below divide by the distance.
                if (k > 0 && distances[0] <= 1e-12f) {
                    value = membership[found[0]];
                } else if (k > 0) {
                    float sum = 0.0f, weights = 0.0f;
                    for (std::size_t j = 0; j < k; ++j) {
                        // Weights are the inverse of the reported distances. With a member at 1
                        // and a non-member at 3, the value is 1 / (1 + 1/3) = 0.75, which passes
                        // the default threshold of 0.5.
                        sum += membership[found[j]] / distances[j];
                        weights += 1.0f / distances[j];
                    }
                    value = sum / weights;
                }
                mask[i] = groupThresholdStep(value, threshold, softness);
            }
        },
        kGrain);
}

// Builds a mask by one of the "by" modes, then merges it into the named strand channel of a copy
// of the input. The strings offered as choices in paramSpecs are the ones evaluate compares with,
// so a new mode or combine needs a change in both.
class GroupOp : public Operator {
public:
    std::string typeName() const override { return "Group"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Curves, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"out", PortType::Curves, false, ValueKind::Any}; }
    std::string role() const override { return "utility"; }
    // Names the context values a run depends on, and so has to keep up with what the mask builders
    // read: the scalp for the map's field, and the hierarchy only in guideGroup mode.
    std::vector<std::string> externalInputs() const override {
        if (params().getText("by", std::string()) == "guideGroup") return {"scalp", "hierarchy"};
        return {"scalp"};
    }
    std::vector<ChannelWrite> channelWrites() const override {
        std::vector<ChannelWrite> writes = Operator::channelWrites();
        // Add, subtract and intersect read the values an earlier node left in the channel, so the
        // write builds on them; replace does not.
        const bool extends = params().getText("combine", std::string()) != "replace";
        for (ChannelWrite& write : writes) write.extends = extends;
        return writes;
    }

    std::vector<ParamSpec> paramSpecs() const override {
        ParamSpec name("name", ParamValue{std::string("group1")},
                       "The group's name: the strand channel it writes (1 in the group, 0 out, between on soft "
                       "edges), which an affect map, an expression or a Split reads");
        // Marks the text of this param as the name of a strand channel that the node writes.
        name.channel = ChannelUse::Writes;
        ParamSpec by("by", ParamValue{std::string("sphere")},
                     "What makes the group: the roots inside a sphere or a box; where the value (a map, or an "
                     "expression bound to it) passes the threshold; or near the guides of hierarchy groups");
        by.choices = {"sphere", "box", "map", "guideGroup"};
        ParamSpec at("at", ParamValue{std::string("root")},
                     "Which point of a strand is tested against the sphere or box");
        at.choices = {"root", "tip"};
        ParamSpec combine("combine", ParamValue{std::string("replace")},
                          "With a group of the same name made before: replace it, add to it (the larger), subtract "
                          "from it, or keep where both are (the smaller)");
        combine.choices = {"replace", "add", "subtract", "intersect"};
        // The two lists split the modes by how the mask is made: by distance with a falloff, or by
        // a value with a threshold. They decide when the params of each kind are active.
        const std::vector<std::string> region{"sphere", "box"};
        const std::vector<std::string> stepped{"map", "guideGroup"};
        return {
            name,
            by,
            ParamSpec("center", ParamValue{Vec3f{0.0f, 0.0f, 0.0f}}, "The sphere's or box's center (world space)",
                      "length")
                .activeWhen("by", region),
            ParamSpec("radius", ParamValue{1.0}, "The sphere's radius", "length")
                .minimum(0)
                .softRange(0, 10)
                .activeWhen("by", {"sphere"}),
            ParamSpec("size", ParamValue{Vec3f{1.0f, 1.0f, 1.0f}}, "The box's size along x, y and z (world space)",
                      "length")
                .activeWhen("by", {"box"}),
            ParamSpec("falloff", ParamValue{0.0}, "A soft edge this wide outside the sphere or box (0: hard)", "length")
                .minimum(0)
                .softRange(0, 2)
                .activeWhen("by", region),
            at.activeWhen("by", region),
            ParamSpec("value", ParamValue{1.0},
                      "The value tested against the threshold, per strand (mappable: a painted map, a texture, a "
                      "channel or an expression such as $y > 0)",
                      "fraction")
                .softRange(0, 1)
                .activeWhen("by", {"map"}),
            ParamSpec("guideGroup", ParamValue{std::string()},
                      "Hierarchy groups (space or comma separated): the strands nearest their guides (and their "
                      "child groups'), blended from the 4 nearest guides")
                .activeWhen("by", {"guideGroup"}),
            ParamSpec("threshold", ParamValue{0.5}, "In the group from this value up", "fraction")
                .softRange(0, 1)
                .activeWhen("by", stepped),
            ParamSpec("softness", ParamValue{0.0}, "A smooth step this wide around the threshold instead of a hard one",
                      "fraction")
                .range(0, 1)
                .activeWhen("by", stepped),
            ParamSpec("invert", ParamValue{false}, "Everything but the region"),
            combine,
        };
    }

    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Group");
        const std::string name = params().getText("name", std::string());
        // Checked before any mask is computed, because the name becomes a channel on the strands.
        if (!isGroupName(name)) throw GraphError("Group: '" + name + "' is not a group name (letters, digits and _)");
        const std::string by = params().getText("by", std::string());
        const bool invert = params().getBool("invert", false);
        const std::string combine = params().getText("combine", std::string());

        // Starts at 0, so a strand that a builder skips is outside the group.
        std::vector<float> mask(strands->strandCount(), 0.0f);
        if (by == "sphere" || by == "box")
            regionMask(params(), by == "box", *strands, mask);
        else if (by == "map")
            mapMask(params(), context, *strands, mask);
        else if (by == "guideGroup")
            guideGroupMask(params(), context, *strands, mask);
        else
            throw GraphError("Group: unknown 'by' '" + by + "' (sphere, box, map or guideGroup)");

        // The input set is shared and const, so the channel is written on a copy.
        auto out = std::make_shared<StrandSet>(*strands);
        std::vector<float>* channel = out->mutableStrandChannel(name);
        // Must be known before the channel is added: a channel made here holds no earlier group,
        // and the combine step treats that case as 0.
        const bool earlier = channel != nullptr;
        if (!channel) channel = &out->addStrandChannel(name, 0.0f);
        std::vector<float>& values = *channel;
        enum class Combine { Replace, Add, Subtract, Intersect };
        // Any other text, including an empty one, means replace. The choice is made once, so the
        // loop compares no strings.
        const Combine how = combine == "add"         ? Combine::Add
                            : combine == "subtract"  ? Combine::Subtract
                            : combine == "intersect" ? Combine::Intersect
                                                     : Combine::Replace;
        // With a mask of 0.25 and an earlier value of 0.8, add gives 0.8, subtract 0.6 and
        // intersect 0.25. Inverting comes before combining, so it flips this node's region and not
        // the merged group.
        for (std::size_t j = 0; j < mask.size(); ++j) {
            // Map values and blends are brought into 0 to 1 first, so that 1 - m stays in that
            // range too.
            float m = std::min(std::max(mask[j], 0.0f), 1.0f);
            if (invert) m = 1.0f - m;
            // With no earlier group, add gives the mask itself, while subtract and intersect give
            // 0 everywhere.
            const float w = earlier ? values[j] : 0.0f;
            switch (how) {
                case Combine::Add:
                    m = std::max(m, w);
                    break;
                case Combine::Subtract:
                    // A product rather than a difference, so soft edges fade the earlier value and
                    // the result cannot fall below 0.
                    m = (1.0f - m) * w;
                    break;
                case Combine::Intersect:
                    m = std::min(m, w);
                    break;
                case Combine::Replace:
                    break;
            }
            values[j] = m;
        }
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

}  // namespace

// Stands outside the unnamed namespace so that other source files can call it. The name given here
// is the one graphs use as a node's type, and it matches typeName().
void registerGroupOperator(OperatorRegistry& registry) {
    registry.add("Group",
                 OperatorInfo{"utility",
                              "Names a set of strands (a region, a map, an expression, guide groups) for other nodes' "
                              "affect to restrict them to.",
                              "region mask selection set", "", false},
                 [] { return std::make_unique<GroupOp>(); });
}

}  // namespace quorvane
