// The Simulate node: the session steps the node's simulation and hands the
// simulated guides of the evaluated time in as an external input; the node
// only lays them onto its input guides.

#include <quorvane/foundation/id_hash.h>
#include <quorvane/graph/builtin_registration.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/motion/sim_cache.h>
#include <quorvane/motion/sim_settings.h>

#include <unordered_map>

namespace quorvane {

namespace {

// Both places that write the layer use this one name, so readers downstream find it under the same
// key before and after the first simulated frame.
const char* const kWetness = "wetness";

// Puts a param in the Water group and ties it to the water switch being on. dryTime, wetWeight and
// rain join the group without this helper and so stay active with water off, since rain alone can
// wet the hair.
ParamSpec waterParam(ParamSpec definition) { return definition.inGroup("Water").activeWhen("water", {"true"}); }

// The operator keeps no state of its own. Its result follows from the input guides, the water and
// rain params, and the external entry stored under a key made from its label. The other params are
// declared here for the solver's settings, and evaluate does not read them, so changing one shows
// only once new simulated guides arrive.
class SimulateOp : public Operator {
public:
    std::string typeName() const override { return "Simulate"; }
    // Only guides is required. evaluate reads that first port alone; the collider and water meshes
    // are declared here but play no part in laying the guides.
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"guides", PortType::Guides, false, ValueKind::Any},
                PortSpec{"collider", PortType::Mesh, true, ValueKind::Any},
                PortSpec{"water", PortType::Mesh, true, ValueKind::Any}};
    }
    PortSpec output() const override { return PortSpec{"guides", PortType::Guides, false, ValueKind::Any}; }

    // Tries the cases in order: no input guides gives a null set, a simulated set is laid onto the
    // input, a node that can wet the hair adds a dry layer, and otherwise the input goes out as
    // the same object. The simulated case has to come before the dry layer, or real wetness would
    // be replaced by zeros.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& in) override {
        const std::shared_ptr<const GuideSet> guides = in.empty() ? nullptr : guidesFromValue(&in[0]);
        // The value still holds a guide set pointer, only a null one, so a reader that checks the
        // type finds guides and not an empty value.
        if (!guides) return NodeValue{std::shared_ptr<const GuideSet>()};
        // The key must be built exactly as in externalInputs. For a node labelled "Sim" it is
        // "sim:Sim", and relabelling the node makes it look for another entry.
        const ExternalInputs::Entry* entry = context.external(simCacheKey(label()));
        const std::shared_ptr<const GuideSet> sim = entry ? guidesFromValue(&entry->value) : nullptr;
        // An empty simulated set counts as no frame. Without that check laySimulated would return
        // a plain copy of the input, and the dry layer below would be skipped.
        if (sim && !sim->guides.empty()) return NodeValue{laySimulated(*guides, *sim)};

        // Before the first simulated frame, readers of "wetness" downstream
        // still find it whenever the node can wet the hair.
        const bool water = params().getBool("water", false);
        // Either source of water is enough: rain at 0.1 goes on to the dry layer even with water
        // off. The comparison is written as not greater than zero, so a negative or NaN rain also
        // counts as none. Handing back the same pointer avoids a copy and lets callers see that
        // nothing changed.
        if (!water && !(params().getNumber("rain", 0.0) > 0.0)) return NodeValue{guides};
        // The input set is shared and const, so the layer goes onto a copy.
        auto dry = std::make_shared<GuideSet>(*guides);
        // Writes one zero per point, so a guide of 4 points gets four values. An input that
        // already carries "wetness" has it overwritten here, whereas laySimulated keeps the
        // input's layer when the simulated guide has none.
        for (Guide& guide : dry->guides) guide.pointAttributes[kWetness].assign(guide.points.size(), 0.0f);
        return NodeValue{std::shared_ptr<const GuideSet>(std::move(dry))};
    }

    // The defaults must equal those of SimSettings, because the stamp of a fresh node is expected
    // to match the stamp of default settings; change a default in both places. The order and
    // number of the specs are tested too, with stretchStiffness first and rain last. Where a spec
    // has both hard limits and a soft range, the soft range lies inside them: substeps accepts 1
    // to 64 with a soft range of 1 to 16.
    std::vector<ParamSpec> paramSpecs() const override {
        // Some values depend on each other. Buoyancy is a share of gravity, so the defaults 0.9
        // and 980 give an upward pull of 882 under water and leave 98 downward. rootStiffness
        // multiplies its profile, which by default falls from 1 at the root to 0 at a fifth of the
        // length. mass, volumeCellSize and dryTime have minimums just above zero, so none of them
        // can be set to 0.
        return {
            ParamSpec("stretchStiffness", ParamValue{1.0},
                      "How strongly segments keep their length, 0-1 (1: hair does not stretch) (mappable, per point)")
                .range(0.0, 1.0),
            ParamSpec("bend", ParamValue{0.5},
                      "How strongly guides keep their groomed curves, 0-1 (0: a rope, 1: stiff) (mappable, per point)")
                .range(0.0, 1.0),
            ParamSpec("twist", ParamValue{0.5},
                      "How strongly guides keep their groomed twist, 0-1 (mappable, per point)")
                .range(0.0, 1.0),
            ParamSpec("damping", ParamValue{0.1}, "How quickly swinging dies out, 0-1 (mappable, per point)")
                .range(0.0, 1.0),
            ParamSpec("drag", ParamValue{0.05},
                      "Air drag, 0-1: slows the hair against the air (and carries it with the wind) (mappable, per "
                      "point)")
                .range(0.0, 1.0),
            ParamSpec("mass", ParamValue{1.0},
                      "How heavy the hair is (mappable, per point): the air (drag, wind) and other hair move heavier "
                      "hair less, and along a guide its heavier points move less; gravity pulls all hair alike")
                .minimum(0.001)
                .softRange(0.1, 4.0),
            ParamSpec("strength", ParamValue{1.0},
                      "How much the hair is simulated, 0-1 (mappable, per point: paint which guides move): 0 holds "
                      "it to its input shape, moving with its root; in between, that share of its simulated motion",
                      "fraction")
                .range(0.0, 1.0),
            ParamSpec("gravity", ParamValue{980.0},
                      "Gravity's pull, scene units per second squared (980 in centimeters)", "length")
                .softRange(0.0, 2000.0),
            ParamSpec("gravityDirection", ParamValue{Vec3f(0.0f, -1.0f, 0.0f)}, "Gravity's direction (world space)")
                .asWorldDirection(),
            ParamSpec("groomedUnderGravity", ParamValue{true},
                      "The groomed shape is how the hair rests under gravity at the start frame: it keeps that "
                      "shape while still, and only the head's motion (and gravity's change as the head tilts or "
                      "turns over) moves it. Off: gravity pulls on the groomed shape")
                .notAnimatable(),
            ParamSpec("windSpeed", ParamValue{0.0},
                      "The wind's speed, scene units per second (0: still air): the hair drags toward it", "length")
                .softRange(0.0, 1000.0)
                .inGroup("Wind"),
            ParamSpec("windDirection", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)}, "Where the wind blows to (world space)")
                .inGroup("Wind")
                .asWorldDirection(),
            ParamSpec("windGust", ParamValue{0.5}, "How much the wind varies over space and time, 0-1 (as Wind's gust)")
                .range(0.0, 1.0)
                .inGroup("Wind"),
            ParamSpec("windFrequency", ParamValue{0.1},
                      "Gust size: noise features per scene unit (smaller: broader gusts)", "perLength")
                .minimum(0.0)
                .softRange(0.0, 1.0)
                .inGroup("Wind"),
            ParamSpec("rootStiffness", ParamValue{1.0},
                      "How firmly the hair is held to its groomed shape (moving with its root) each frame, times "
                      "rootStiffnessProfile (mappable, per point): 0 frees it, 2 holds it twice as firmly")
                .minimum(0.0)
                .softRange(0.0, 2.0),
            ParamSpec("rootStiffnessProfile", ParamValue{Ramp{{{0.0f, 1.0f}, {0.2f, 0.0f}}, false}},
                      "rootStiffness along the length, root to tip: 1 attached, 0 free")
                .notAnimatable(),
            ParamSpec("inertia", ParamValue{1.0},
                      "How much of the head's motion the hair feels, 0-1 (0: carried rigidly by its root; lower: "
                      "less floppy)",
                      "fraction")
                .range(0.0, 1.0),
            ParamSpec("collideScalp", ParamValue{true}, "Keep the guides out of the scalp").inGroup("Collisions"),
            ParamSpec("collisionOffset", ParamValue{0.05}, "Distance kept from the scalp and the collider", "length")
                .minimum(0.0)
                .softRange(0.0, 0.5)
                .inGroup("Collisions"),
            ParamSpec("friction", ParamValue{0.3},
                      "How much hair resting on a surface (the scalp, a collider) is kept from sliding, 0-1 (a "
                      "ColliderMesh node's own friction overrides it for its mesh)")
                .range(0.0, 1.0)
                .inGroup("Collisions"),
            ParamSpec("repulsion", ParamValue{0.0},
                      "Guides pushed apart where closer than repulsionRadius, 0-1 (0: off)")
                .range(0.0, 1.0)
                .inGroup("Collisions"),
            ParamSpec("repulsionRadius", ParamValue{0.2}, "Distance guides keep from each other while repulsion is on",
                      "length")
                .minimum(0.0)
                .softRange(0.0, 1.0)
                .inGroup("Collisions")
                .asAdvanced(),
            ParamSpec("volume", ParamValue{0.0},
                      "Hair volume, 0-1 (0: off): hair packed tighter than volumeCellSize is pushed apart, down the "
                      "density of the hair around it, so long hair keeps its body")
                .range(0.0, 1.0)
                .inGroup("Volume"),
            ParamSpec("volumeCellSize", ParamValue{1.0},
                      "The size of the cells hair volume counts the hair in: hair is kept about this far apart "
                      "(larger: fuller, smoother)",
                      "length")
                .minimum(0.001)
                .softRange(0.1, 5.0)
                .inGroup("Volume")
                .asAdvanced(),
            ParamSpec("substeps", ParamValue{int64_t{4}}, "Solver steps per frame (more: steadier fast motion)")
                .range(1.0, 64.0)
                .softRange(1.0, 16.0)
                .inGroup("Solver")
                .asAdvanced(),
            ParamSpec("iterations", ParamValue{int64_t{6}},
                      "Constraint passes per step (more: stiffer, closer to the shapes)")
                .range(1.0, 64.0)
                .softRange(1.0, 32.0)
                .inGroup("Solver")
                .asAdvanced(),
            ParamSpec("startFrame", ParamValue{int64_t{1}},
                      "The frame the simulation starts at, at rest in the groomed shape")
                .range(-1000000.0, 1000000.0)
                .softRange(-100.0, 500.0),
            ParamSpec("seed", ParamValue{int64_t{0}}, "Another wind with the same settings")
                .inGroup("Wind")
                .asAdvanced(),
            cacheModeSpec(),
            ParamSpec("water", ParamValue{false},
                      "Water: hair below the surface (waterLevel, or the mesh on the water input) floats, drags, "
                      "drifts with the current and gets wet")
                .inGroup("Water"),
            waterParam(ParamSpec("waterLevel", ParamValue{0.0},
                                 "The water's surface height (world Y), while nothing is connected to the water "
                                 "input (a mesh there is the surface)",
                                 "length")
                           .softRange(-100.0, 200.0)),
            waterParam(ParamSpec("buoyancy", ParamValue{0.9},
                                 "Upward pull under water, a share of gravity (1: weightless, more: hair floats up "
                                 "and fans out)")
                           .minimum(0.0)
                           .softRange(0.0, 2.0)),
            waterParam(ParamSpec("waterDrag", ParamValue{0.5},
                                 "Drag in the water, 0-1: far stronger than the air's, motion slows and follows the "
                                 "current")
                           .range(0.0, 1.0)),
            waterParam(ParamSpec("currentSpeed", ParamValue{0.0},
                                 "The water's flow, scene units per second (0: still water), with gentle variation "
                                 "(gust size: windFrequency)",
                                 "length")
                           .softRange(0.0, 200.0)),
            waterParam(ParamSpec("currentDirection", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)},
                                 "Where the current flows to (world space)")
                           .asWorldDirection()),
            ParamSpec("dryTime", ParamValue{10.0}, "Seconds wet hair takes to dry most of the way out of the water",
                      "seconds")
                .minimum(0.01)
                .softRange(0.1, 60.0)
                .inGroup("Water"),
            ParamSpec("wetWeight", ParamValue{0.5}, "How much heavier and limper wet hair is above the water, 0-1")
                .range(0.0, 1.0)
                .inGroup("Water"),
            ParamSpec("rain", ParamValue{0.0}, "Rain wetting the hair, 0-1 (1: soaked in about a second); no forces")
                .range(0.0, 1.0)
                .inGroup("Water"),
        };
    }

    // Tells the graph which external entry the result depends on. The name comes from the label,
    // so the label has to be set before this is asked, and whoever stores the simulated guides
    // must use the same key.
    std::vector<std::string> externalInputs() const override { return {simCacheKey(label())}; }
    std::string role() const override { return "motion"; }

private:
    // Built apart from the list because choices is a plain member that has to be assigned, which
    // the chained calls cannot do. The default "live" must stay one of the choices. evaluate does
    // not look at the mode: it lays whatever entry it finds, and the mode matters only to the code
    // that fills the entry.
    static ParamSpec cacheModeSpec() {
        ParamSpec definition("cacheMode", ParamValue{std::string("live")},
                             "live: playing or scrubbing past the cached frames simulates them; cached: only Simulate "
                             "Range (or a bake) fills the cache, other frames pass the guides through");
        definition.choices = {"live", "cached"};
        return std::move(definition).notAnimatable();
    }

    // Guides without a simulated partner of the same id and point count keep
    // their input shape and attributes.
    static std::shared_ptr<const GuideSet> laySimulated(const GuideSet& input, const GuideSet& sim) {
        // Holds pointers into sim.guides, so that set must not change while the map is in use. The
        // caller keeps it alive for the whole call.
        std::unordered_map<uint64_t, const Guide*, IdHash> byId;
        byId.reserve(sim.guides.size());
        // emplace leaves an existing key as it is, where assigning through the index operator
        // would let the last guide win.
        for (const Guide& g : sim.guides) byId.emplace(g.id, &g);  // the first of a repeated id counts
        // Starting from the input fixes the number, order and ids of the guides. A simulated guide
        // whose id the input lacks is never looked up and so drops out.
        auto out = std::make_shared<GuideSet>(input);
        for (Guide& guide : out->guides) {
            const auto found = byId.find(guide.id);
            // Layers such as "curl" hold one value per point and stay with the input guide. Taking
            // 5 simulated points for a guide of 4 would leave those layers one value short, so the
            // whole guide keeps its input shape instead.
            if (found == byId.end() || found->second->points.size() != guide.points.size()) continue;
            const Guide& simulated = *found->second;
            // The positions replace the input's outright; nothing is blended here.
            guide.points = simulated.points;
            const auto wet = simulated.pointAttributes.find(kWetness);
            // Of the simulated layers only "wetness" is carried over, and all others stay as the
            // input has them. If the simulated guide has no such layer, one already on the input
            // survives.
            if (wet != simulated.pointAttributes.end()) guide.pointAttributes[kWetness] = wet->second;
        }
        return out;
    }
};

}  // namespace

// The name given to the registry has to match typeName, and the category matches role. The factory
// returns a new operator on each call, so two nodes never share params or a label.
void registerSimulateOperator(OperatorRegistry& registry) {
    registry.add("Simulate",
                 OperatorInfo{"motion",
                              "Hair dynamics on the guides: gravity, wind, the head's motion, collisions. Play, or "
                              "Simulate Range; bake for renders.",
                              "simulation dynamics physics", "", false},
                 [] { return std::make_unique<SimulateOp>(); });
}

}  // namespace quorvane
