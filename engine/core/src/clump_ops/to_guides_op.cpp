// ToGuides: a stable, seeded share of the strands every preview holds become
// guides, for nodes that follow guides.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/expr/expression.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// The choice hangs on the id alone, so a strand chosen at one fraction stays
// chosen at every larger one and other strands never change it.
float choiceDraw(uint64_t id, int64_t seed) {
    // Changing the constant or the order of the mix changes which strands a given seed picks. The
    // ToGuides test writes the same formula out by hand, so both must change together.
    return unitFromHash(hashCombine(id, static_cast<uint64_t>(seed) ^ 0x70c0));
}

// Reads the strand set and copies what it needs into a new GuideSet, so the guides hold no
// pointers into the input.
class ToGuidesOp final : public Operator {
public:
    std::string typeName() const override { return "ToGuides"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }
    std::string role() const override { return "grow"; }

    // fraction and seed decide which strands are chosen, and both are marked not animatable;
    // channels and color change only what the chosen guides carry.
    std::vector<ParamSpec> paramSpecs() const override {
        return {
            ParamSpec("fraction", ParamValue{1.0},
                      "Fraction of the strands that become guides, chosen by ID (stable), of those every preview "
                      "holds (all of a small or unthinned set)",
                      "fraction")
                .range(0, 1)
                .notAnimatable(),
            ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed for the choice").notAnimatable().asAdvanced(),
            ParamSpec("channels", ParamValue{true},
                      "Carry strand channels over as guide attributes (point channels as per-point layers)"),
            ParamSpec("color", ParamValue{Vec3f(0.25f, 0.85f, 0.55f)},
                      "The color these guides draw in when they are shown as guides (a Sculpt node after this one), "
                      "linear RGB",
                      "color")
                .asAdvanced(),
        };
    }

    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, 0, "ToGuides");
        auto guides = std::make_shared<GuideSet>();
        // The second arguments in these lookups are not the node's defaults. Those stand in
        // paramSpecs: a node with nothing set gives the green declared there, takes every held
        // strand and carries channels.
        guides->color = params().getVec3("color", Vec3f(0.0f, 0.0f, 0.0f));
        guides->hasColor = true;
        const float fraction = params().getFloat("fraction", 0.0);
        const int64_t seed = params().getInt("seed", 0);
        std::vector<std::string> strandNames;
        std::vector<std::string> pointNames;
        if (params().getBool("channels", false)) {
            strandNames = strands->strandChannelNames();
            // The preview mark only serves the choice below, so it is not copied onto the guides
            // as an attribute.
            strandNames.erase(std::remove(strandNames.begin(), strandNames.end(), "_preview"), strandNames.end());
            pointNames = strands->pointChannelNames();
        }
        // Looked up once, in step with the name lists: entry c of the values belongs to entry c of
        // the names. The pointers are borrowed from the strand set, which the shared pointer above
        // keeps alive for the whole call.
        std::vector<const std::vector<float>*> strandValues;
        for (const std::string& name : strandNames) strandValues.push_back(strands->strandChannel(name));
        std::vector<const std::vector<float>*> pointValues;
        for (const std::string& name : pointNames) pointValues.push_back(strands->pointChannel(name));
        const std::vector<float>* marks = previewChannel(*strands);
        const std::vector<uint64_t>& ids = strands->ids();
        const std::vector<StrandRoot>& roots = strands->roots();
        std::vector<std::size_t> chosen;
        // A set without marks, or a strand past their end, counts as held. The ids are indexed
        // directly, so the set must have one for each strand.
        for (std::size_t i = 0; i < strands->strandCount(); ++i) {
            // A NaN mark fails the test too.
            if (marks && i < marks->size() && !((*marks)[i] >= 0.5f)) continue;
            // The draw must be strictly below the fraction: at 0.5 a draw of 0.3 stays and one of
            // 0.5 goes. At 0 nothing passes, and at 1 the draw is skipped.
            if (fraction < 1.0f && !(choiceDraw(ids[i], seed) < fraction)) continue;
            chosen.push_back(i);
        }
        // The guides' records and each one's own blocks (its points, its
        // channels and its tube's arrays, as a guide of that many points
        // holds them), asked for before any is made.
        uint64_t points = 0;
        // The index list is already allocated, and it counts by capacity because growth through
        // push_back can leave its block larger than its size.
        uint64_t bytes = sizeSum(heapBlockBytes(sizeProduct(chosen.size(), sizeof(Guide))),
                                 heapBlockBytes(sizeProduct(chosen.capacity(), sizeof(std::size_t))));
        // The size of the last sample guide is reused while the point count repeats: strands of 4,
        // 4, 4 and 6 points build two samples. The zero byte test forces the first sample even
        // when the first strand has no points.
        std::size_t likeCount = 0;
        uint64_t likeBytes = 0;
        for (const std::size_t i : chosen) {
            const std::size_t n = strands->strandPointCount(i);
            if (n != likeCount || likeBytes == 0) {
                // A real guide with the same names and lengths is measured, so the figure follows
                // the containers a guide uses. A new per-guide array filled below has to be added
                // here too.
                Guide like;
                like.points.resize(n);
                for (const std::string& name : strandNames) like.attributes[name] = 0.0f;
                for (const std::string& name : pointNames) like.pointAttributes[name].resize(n);
                likeCount = n;
                likeBytes = guideHeapBytes(like);
            }
            points += n;
            bytes = sizeSum(bytes, likeBytes);
        }
        // An empty answer lets the step go on; a text ends it as a GraphError before the guide
        // array is sized.
        const std::string refusal = stepMemoryRefusal(
            "ToGuides: " + std::to_string(chosen.size()) + " guides of " + std::to_string(points) + " points", bytes);
        if (!refusal.empty()) throw GraphError(refusal);
        // Guides in strand order, each filled on its own.
        guides->guides.resize(chosen.size());
        // The array has its final size before this starts and slot k is written by index k alone,
        // so the threads need no lock and the result keeps strand order.
        parallelRange(
            0, chosen.size(),
            [&](std::size_t k) {
                const std::size_t i = chosen[k];
                const Vec3f* points = strands->strandPoints(i);
                const std::size_t n = strands->strandPointCount(i);
                Guide& guide = guides->guides[k];
                guide.id = ids[i];
                guide.points.assign(points, points + n);
                if (i < roots.size()) guide.root = roots[i];
                // A channel that is absent or too short for this strand is skipped, which leaves
                // the attribute out instead of storing a zero.
                for (std::size_t c = 0; c < strandNames.size(); ++c)
                    if (strandValues[c] && i < strandValues[c]->size())
                        guide.attributes[strandNames[c]] = (*strandValues[c])[i];
                // Point channels are one flat array over all strands. With 4 points per strand,
                // strand 7 begins at 28 and takes values 28 to 31.
                const std::size_t begin = strands->strandBegin(i);
                for (std::size_t c = 0; c < pointNames.size(); ++c)
                    if (pointValues[c] && begin + n <= pointValues[c]->size())
                        guide.pointAttributes[pointNames[c]].assign(pointValues[c]->begin() + begin,
                                                                    pointValues[c]->begin() + begin + n);
            },
            256);
        return NodeValue{std::shared_ptr<const GuideSet>(std::move(guides))};
    }
};

}  // namespace

void registerToGuidesOperator(OperatorRegistry& registry) {
    registry.add(
        "ToGuides",
        OperatorInfo{"convert", "Strands become guides, for nodes that follow guides.", "strands to guides", "", false},
        [] { return std::make_unique<ToGuidesOp>(); });
}

}  // namespace quorvane
