// Cards: turns strands into hair cards for game engines. The node decides
// which strands belong together, hands that and the card settings to the
// card-mesh builder and attaches the cards as one card layer; the strands
// pass through unchanged and the session lays out and bakes the layers.

#include <quorvane/graph/builtin_registration.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_mesh_build.h>
#include <quorvane/cards/card_settings.h>
#include <quorvane/graph/eval_context.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/graph/graph_error.h>
#include <quorvane/graph/operator.h>
#include <quorvane/graph/operator_registry.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/graph/stage_inputs.h>
#include <quorvane/foundation/strand_set.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

// Taking the spec by value lets this wrap both a named local such as cardsFrom and a chained
// temporary. The parameters left unwrapped, such as twist or widthScale, keep whatever
// animatability ParamSpec gives them.
ParamSpec fixed(ParamSpec definition) { return std::move(definition).notAnimatable(); }

// Keeps no state of its own: evaluate works from its inputs, the parameters, the context and the
// label. Whatever else comes to affect the result has to be covered by cacheSalt or contextHash
// too, as the label and buildCards are, or a cached result could be served for the wrong case.
class CardsOp final : public Operator {
public:
    std::string typeName() const override { return "Cards"; }
    // The order matters: evaluate reads the guides by position, as inputs[1], and copes with that
    // entry being absent.
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false}, PortSpec{"guides", PortType::Guides, true}};
    }
    std::string role() const override { return "look"; }
    // Goes together with the two changedSince(2, ...) calls in paramSpecs, which carry the earlier
    // defaults: featherFlatten went from 0.0 to 1.0 and featherSeparation from 0.05 to 0.0.
    // Changing another default needs the same pairing, so that graphs saved under an older version
    // can be told apart.
    int32_t version() const override { return 2; }
    // Names the entry evaluate looks up with context.external; the two strings must stay the same.
    std::vector<std::string> externalInputs() const override { return {"scalp"}; }
    // The label is part of the result, since evaluate writes it into the mesh's node list. Salting
    // with it means a renamed node doesn't get back a cached mesh that carries the old name.
    uint64_t cacheSalt() const override { return hashCombineString(hash64(0xCA4D), label()); }
    // With buildCards off, evaluate returns the plain strands, and with it on, strands plus a card
    // layer. The two contexts therefore need different hashes, or one could be answered with the
    // other's result.
    uint64_t contextHash(const EvalContext& context) const override { return context.buildCards ? 0xCA5D5u : 0u; }

    // The names here are the keys evaluate reads, so a renamed parameter has to change in both
    // places; otherwise evaluate falls back to its default without an error. The activeWhen
    // conditions don't filter anything in evaluate, which reads the values whatever the mode.
    std::vector<ParamSpec> paramSpecs() const override {
        // The three parameters with choices start as named locals because choices is a plain
        // member, set by assignment, which can't be part of the call chains in the list below.
        ParamSpec cardsFrom(
            "cardsFrom", ParamValue{std::string("strands")},
            "What the hair's cards follow: strands: the strands, grouped by their clumps (else by root), each card "
            "along its own strands; guides: the guides input, a card (or a cross) along each guide itself from where "
            "it grows, as wide as the strands nearest it and baked from them (clumps, cardsPerClump, layers and "
            "flyawayCards then do nothing)");
        cardsFrom.choices = {"strands", "guides"};
        ParamSpec crossStyle("crossStyle", ParamValue{std::string("auto")},
                             "Cards per clump: single (one ribbon), cross (crossCount crossed around its axis) or auto "
                             "(a cross for round tufts standing off the scalp, one ribbon elsewhere)");
        crossStyle.choices = {"auto", "single", "cross"};
        ParamSpec featherMode(
            "featherMode", ParamValue{std::string("auto")},
            "Feathers (a Propagate node's barbs): auto cards each feather as one strip along its shaft spanning both "
            "vanes (down feathers crossed cards) and the rest as hair; perFeather cards only the feathers; perVane "
            "cards everything as hair (a card per vane or split); off cards only the hair");
        featherMode.choices = {"auto", "perFeather", "perVane", "off"};
        Ramp width;
        width.keys = {{0.0f, 1.0f}};
        // Modes in which hair strands can be carded. perFeather is left out because evaluate then
        // drops the strands that aren't feathers. auto stands in both lists, so it activates hair
        // and feather parameters together, while perVane and off activate the hair ones alone.
        const std::vector<std::string> hairModes = {"auto", "perVane", "off"};
        const std::vector<std::string> featherModes = {"auto", "perFeather"};
        // Parameters without an activeWhen, such as margin, maxCards, variations or atlasSize,
        // apply to hair and feather cards alike. minSegments is the one that depends on a switch
        // other than featherMode: it is active while segmentsByLength is true.
        return {
            fixed(cardsFrom).activeWhen("featherMode", hairModes),
            ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                      "Group strands by this channel (Clump writes clumpId); without it, strands group by root into "
                      "as many groups as maxCards allows (0: 60)")
                .asAdvanced()
                .activeWhen("featherMode", hairModes)
                .readsChannel(false),
            fixed(ParamSpec("cardsPerClump", ParamValue{int64_t(1)},
                            "Cards per clump: its strands split into this many groups lying together, each a card "
                            "along its own mean curve (1: one card per clump; a hero groom wants 4 to 8)")
                      .range(1, 64)
                      .softRange(1, 8)
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("layers", ParamValue{int64_t(1)},
                            "Depth layers per clump (1 to 3): inner and outer shells of cards, each showing its own "
                            "strands, alternately turned; cards per clump in all: cardsPerClump x layers")
                      .range(1, 3)
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("segments", ParamValue{int64_t(8)}, "Quads along each card")
                      .range(1, 256)
                      .softRange(1, 32)
                      .inGroup("Shape")
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("widthSegments", ParamValue{int64_t(1)}, "Quads across each card (2 or more for curvature)")
                      .range(1, 16)
                      .inGroup("Shape")
                      .activeWhen("featherMode", hairModes)),
            ParamSpec("widthScale", ParamValue{1.0}, "Card width, times its strands' spread")
                .softRange(0, 3)
                .inGroup("Shape")
                .activeWhen("featherMode", hairModes),
            ParamSpec("widthProfile", ParamValue{width}, "Width along the card, root to tip (taper)")
                .inGroup("Shape")
                .activeWhen("featherMode", hairModes),
            ParamSpec("margin", ParamValue{0.1},
                      "Share of the width kept clear of strands each side, so the bake never touches the texture's "
                      "edges",
                      "fraction")
                .range(0, 0.45)
                .inGroup("Shape")
                .asAdvanced(),
            ParamSpec("fitTwist", ParamValue{1.0},
                      "How much each station turns to the way its strands lie across (their principal direction): 1 "
                      "follows them, 0 faces out of the scalp",
                      "fraction")
                .range(0, 1)
                .inGroup("Shape")
                .asAdvanced()
                .activeWhen("featherMode", hairModes),
            ParamSpec("twist", ParamValue{0.0},
                      "Degrees the card turns around its length, root to tip (on top of the fit)", "angle")
                .softRange(-180, 180)
                .inGroup("Shape")
                .activeWhen("featherMode", hairModes),
            ParamSpec("curvature", ParamValue{0.0}, "0 flat, 1 a half-tube bowed out of the scalp")
                .range(0, 1)
                .inGroup("Shape")
                .activeWhen("featherMode", hairModes),
            ParamSpec("ruffle", ParamValue{0.3},
                      "Alternate cards of a clump push in and out along their normal (a share of their width) and "
                      "turn a little the other way, so layered cards never share a plane",
                      "fraction")
                .range(0, 1)
                .inGroup("Shape")
                .activeWhen("featherMode", hairModes),
            fixed(ParamSpec("minStrands", ParamValue{int64_t(3)},
                            "Groups with fewer strands make no card (their strands are flyaways)")
                      .minimum(1)
                      .softRange(1, 20)
                      .asAdvanced()
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("flyawayCards", ParamValue{int64_t(0)},
                            "Thin cards for strands no card holds (small clumps, strands without one), the farthest "
                            "from any card first; the rest join the nearest card within reach")
                      .range(0, 100000)
                      .softRange(0, 200)
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("minWidth", ParamValue{0.002}, "Narrowest card", "width")
                      .softRange(0, 0.05)
                      .inGroup("Shape")
                      .asAdvanced()),
            fixed(ParamSpec("maxCards", ParamValue{int64_t(0)},
                            "At most this many cards (sub-cards, crossed and flyaway cards count): clumps give up "
                            "sub-cards, then neighbouring clumps share wider cards (0: no limit). Lower LODs use "
                            "fewer. The one budget: without clumps, the strands group into as many as it allows")
                      .range(0, 100000)
                      .softRange(0, 5000)),
            fixed(ParamSpec("variations", ParamValue{int64_t(16)},
                            "Textures the cards share: alike cards (length, width, how their strands lie, color) use "
                            "one, for sharper textures in the same atlas (0: every card its own)")
                      .range(0, 4096)
                      .softRange(0, 64)
                      .inGroup("Texture")),
            ParamSpec("mirror", ParamValue{true},
                      "Cards sharing a texture alternate mirrored, so the repeat doesn't show")
                .inGroup("Texture")
                .asAdvanced(),
            crossStyle.activeWhen("featherMode", hairModes),
            fixed(ParamSpec("crossCount", ParamValue{int64_t(2)},
                            "Cards in a cross (crossStyle, a braid's cards, a down feather's): 2 an X, 3 a star, up "
                            "to 6")
                      .range(2, 6)
                      .asAdvanced()),
            fixed(ParamSpec("braids", ParamValue{true},
                            "Braided strands (a Braid node's braidId channel) make one card set per braid: cards "
                            "crossed along the braid, a cornrow one card lying on the scalp; off, they are carded by "
                            "their clumps")
                      .asAdvanced()
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("segmentsByLength", ParamValue{false},
                            "Segments in proportion to each card's length: `segments` for the longest, fewer for "
                            "short ones (the UVs don't change)")
                      .inGroup("Shape")
                      .asAdvanced()
                      .activeWhen("featherMode", hairModes)),
            fixed(ParamSpec("minSegments", ParamValue{int64_t(2)},
                            "With segmentsByLength: the fewest segments a card gets")
                      .range(1, 256)
                      .softRange(1, 16)
                      .inGroup("Shape")
                      .asAdvanced()
                      .activeWhen("segmentsByLength", {"true"})),
            ParamSpec("volumeNormals", ParamValue{true},
                      "Shade cards like the hair volume (normals out from the scalp) rather than as flat planes")
                .inGroup("Shape")
                .asAdvanced()
                .activeWhen("featherMode", hairModes),
            featherMode.inGroup("Feathers"),
            fixed(ParamSpec("featherSegments", ParamValue{int64_t(6)},
                            "Quads along each feather's card (it bends with the shaft)")
                      .range(1, 256)
                      .softRange(1, 16)
                      .inGroup("Feathers")
                      .activeWhen("featherMode", featherModes)),
            fixed(ParamSpec("featherMinLength", ParamValue{0.0},
                            "Feathers shorter than this share of the longest make no card (drop small down feathers "
                            "at low LODs)",
                            "fraction")
                      .range(0, 1)
                      .inGroup("Feathers")
                      .asAdvanced()
                      .activeWhen("featherMode", featherModes)),
            fixed(ParamSpec("featherSpine", ParamValue{true},
                            "A vertex column down each feather card's shaft, each half folding to follow its vane "
                            "(lift, droop, cupping): two quads per segment. Off: a flat strip")
                      .inGroup("Feathers")
                      .asAdvanced()
                      .activeWhen("featherMode", featherModes)),
            fixed(ParamSpec("featherFlatten", ParamValue{1.0},
                            "How flat each feather card lies: 1 one plane along the shaft and one fold per half "
                            "(every quad flat), 0 turning and folding with its barbs station by station (closer to "
                            "the strands, but twisted quads show the texture faceted)",
                            "fraction")
                      .range(0, 1)
                      .inGroup("Feathers")
                      .asAdvanced()
                      .activeWhen("featherMode", featherModes)
                      .changedSince(2, ParamValue{0.0})),
            ParamSpec("separation", ParamValue{0.0},
                      "Cards closer than this gap to another card, or passing through it, are pushed apart along "
                      "their normals, roots held (a share of the narrower card's width; 0: off). Only the mesh moves: "
                      "the texture stays as baked",
                      "fraction")
                .range(0, 1)
                .softRange(0, 0.2)
                .inGroup("Separation")
                .activeWhen("featherMode", hairModes),
            ParamSpec("featherSeparation", ParamValue{0.0},
                      "Feather cards closer than this gap to another card, or passing through it, are pushed apart "
                      "along their normals, roots held, so overlapping feathers lie on each other instead of "
                      "clipping (a share of the narrower card's width; 0: off). Only the mesh moves: the texture "
                      "stays as baked",
                      "fraction")
                .range(0, 1)
                .softRange(0, 0.2)
                .inGroup("Separation")
                .activeWhen("featherMode", featherModes)
                .changedSince(2, ParamValue{0.05}),
            fixed(ParamSpec("separationIterations", ParamValue{int64_t(8)},
                            "Passes of the cards' separation (separation, featherSeparation): more settle crowded "
                            "cards further")
                      .range(1, 64)
                      .softRange(1, 16)
                      .inGroup("Separation")
                      .asAdvanced()),
            fixed(ParamSpec("atlasSize", ParamValue{int64_t(2048)},
                            "Atlas resolution to bake (pixels); several Cards nodes share one atlas and bake, at the "
                            "largest of theirs",
                            "pixels")
                      .range(16, 16384)
                      .softRange(256, 8192)
                      .inGroup("Texture")),
            fixed(ParamSpec("thinnestStrand", ParamValue{1.0},
                            "The narrowest a strand bakes, in the atlas's pixels, solid: 1 keeps every strand at "
                            "least a pixel wide, so cards cut out at a cutoff (alpha tested) don't break up, though "
                            "they read denser than the groom; 0 bakes the strands to scale, a thinner one fainter (as "
                            "renders and the viewport's width coverage show them), for blended or dithered cards. "
                            "Several Cards nodes share one bake, at the largest of theirs",
                            "pixels")
                      .range(0, 8)
                      .softRange(0, 2)
                      .inGroup("Texture")
                      .asAdvanced()),
        };
    }

    // Runs in a fixed order: check the inputs and raise notes, leave early if no cards are wanted,
    // fill the settings, narrow the strands to those the feather mode cards, ask for memory, then
    // build the mesh and attach it to a copy of the input. The input set is never modified.
    NodeValue evaluate(const EvalContext& context, const std::vector<NodeValue>& inputs) override {
        const std::shared_ptr<const StrandSet> strands = requireStrands(inputs, "Cards");
        const ParamSet& p = params();
        const std::string channel = p.getText("clumpChannel", "clumpId");
        const bool fromGuides = p.getText("cardsFrom", "strands") == "guides";
        std::shared_ptr<const GuideSet> guides;
        // Guides stay null while cardsFrom is strands, even with a guides input connected, so
        // everything below can test the pointer instead of the parameter. The size check covers
        // callers that pass the strands alone.
        if (fromGuides && inputs.size() >= 2) guides = guidesFromValue(&inputs[1]);
        // A missing guide set and an empty one get the same note, and neither is an error:
        // settings.guides stays empty in both cases and the node carries on with the strands.
        if (fromGuides && (!guides || guides->guides.empty()))
            context.note(
                "cardsFrom guides: connect the guides input (a Guides node) with some guides; the cards follow the "
                "strands until then");
        // The note is held back where it would be noise: with guides the clumps aren't used, a
        // blank channel name asks for no channel, and an empty strand set has nothing to group. It
        // only informs; the channel name goes into the settings either way.
        if (!guides && !channel.empty() && strands->strandCount() > 0 && !strands->strandChannel(channel))
            context.note("the strands have no '" + channel +
                         "' channel (put a Clump before it): the cards group them by root instead");
        // Comes after the notes, so a user sees them even when no cards are built, and before any
        // of the costly work. The input pointer itself is handed back, without a copy. This branch
        // is the reason contextHash looks at buildCards.
        if (!context.buildCards) return NodeValue{strands};

        CardSettings settings;
        settings.channel = channel;
        // A curve needs two points to have a direction, so shorter guides are dropped here. For
        // example, guides of 5, 1 and 3 points give two curves, and their positions in
        // settings.guides no longer match those in the guide set.
        if (guides)
            for (const Guide& guide : guides->guides)
                if (guide.points.size() >= 2) settings.guides.push_back(guide.points);
        // The callers below pass the field's present value as the fallback, so a parameter that
        // isn't set leaves the CardSettings default in place, and that default is written down in
        // one place. A new setting should follow the same pattern.
        const auto integer = [&](const char* name, int32_t fallback) { return p.getInt32(name, fallback); };
        const auto number = [&](const char* name, float fallback) { return p.getFloat(name, fallback); };
        settings.cardsPerClump = integer("cardsPerClump", settings.cardsPerClump);
        settings.layers = integer("layers", settings.layers);
        settings.segments = integer("segments", settings.segments);
        settings.widthSegments = integer("widthSegments", settings.widthSegments);
        settings.minStrands = integer("minStrands", settings.minStrands);
        settings.flyawayCards = integer("flyawayCards", settings.flyawayCards);
        settings.maxCards = integer("maxCards", settings.maxCards);
        settings.variations = integer("variations", settings.variations);
        settings.crossCount = integer("crossCount", settings.crossCount);
        settings.minSegments = integer("minSegments", settings.minSegments);
        settings.featherSegments = integer("featherSegments", settings.featherSegments);
        settings.separationIterations = integer("separationIterations", settings.separationIterations);
        settings.widthScale = number("widthScale", settings.widthScale);
        settings.margin = number("margin", settings.margin);
        settings.fitTwist = number("fitTwist", settings.fitTwist);
        settings.twist = number("twist", settings.twist);
        settings.curvature = number("curvature", settings.curvature);
        settings.ruffle = number("ruffle", settings.ruffle);
        settings.minWidth = number("minWidth", settings.minWidth);
        settings.featherMinLength = number("featherMinLength", settings.featherMinLength);
        settings.featherFlatten = number("featherFlatten", settings.featherFlatten);
        settings.separation = number("separation", settings.separation);
        settings.featherSeparation = number("featherSeparation", settings.featherSeparation);
        settings.mirror = p.getBool("mirror", settings.mirror);
        settings.volumeNormals = p.getBool("volumeNormals", settings.volumeNormals);
        settings.braids = p.getBool("braids", settings.braids);
        settings.segmentsByLength = p.getBool("segmentsByLength", settings.segmentsByLength);
        settings.featherSpine = p.getBool("featherSpine", settings.featherSpine);
        settings.widthProfile = p.getRamp("widthProfile", settings.widthProfile);
        // The texts converted here are those listed as choices in paramSpecs, so a new choice
        // needs an addition in the conversion as well. featherMode has to be converted before the
        // filter below, which branches on the enum.
        settings.crossStyle = crossStyleFromText(p.getText("crossStyle", "auto"));
        settings.featherMode = featherModeFromText(p.getText("featherMode", "auto"));

        // From here on two sets are in play: source holds the strands that get cards, and strands
        // remains the full input that the node passes on. They are the same object unless the
        // filter below drops something.
        std::shared_ptr<const StrandSet> source = strands;
        if (settings.featherMode == CardSettings::FeatherMode::PerFeather ||
            settings.featherMode == CardSettings::FeatherMode::Off) {
            // One loop serves both modes: PerFeather keeps the strands that are feathers and Off
            // keeps those that aren't. Auto and PerVane skip the filter and hand the builder the
            // whole set.
            const bool wantFeathers = settings.featherMode == CardSettings::FeatherMode::PerFeather;
            // Null when the strands have no such channel. No strand then counts as a feather, so
            // PerFeather keeps nothing and builds from an empty set, while Off keeps everything.
            const std::vector<float>* feather = strands->strandChannel("featherId");
            std::vector<std::size_t> kept;
            for (std::size_t s = 0; s < strands->strandCount(); ++s) {
                // A negative id marks a strand that isn't a feather, and so does a channel too
                // short to reach it. With ids 0, -1 and 2, PerFeather keeps strands 0 and 2, and
                // Off keeps strand 1.
                const bool isFeather = feather && s < feather->size() && (*feather)[s] >= 0.0f;
                if (isFeather == wantFeathers) kept.push_back(s);
            }
            // The subset is copied only if a strand was dropped; otherwise source goes on sharing
            // the input. A subset numbers its strands anew: after keeping 0 and 2, the old strand
            // 2 is strand 1 in source.
            if (kept.size() < strands->strandCount()) source = std::make_shared<const StrandSet>(strands->subset(kept));
        }
        const ExternalInputs::Entry* entry = context.external("scalp");
        // The scalp may be absent, in which case the builder is given a null pointer. This local
        // shared pointer keeps the mesh alive during the build, which receives only the raw
        // pointer.
        const std::shared_ptr<const ScalpMesh> scalp = entry ? scalpFromValue(&entry->value) : nullptr;
        // The cards' build holds arrays by the strand while it groups,
        // samples and separates them: 173 to 215 bytes a strand of large
        // blocks as the walk of every node type measures them, asked with a
        // margin before the first is taken.
        constexpr uint64_t kBuildBytesPerStrand = 256;
        // Counts the strands of source, not of the whole input, so a groom filtered down to its
        // feathers asks for less. One million strands ask for 256,000,000 bytes.
        const std::string refusal =
            stepMemoryRefusal("Cards: the cards of " + std::to_string(source->strandCount()) + " strands",
                              sizeProduct(source->strandCount(), kBuildBytesPerStrand));
        // An empty text means the build may go ahead. Throwing at this point stops the node before
        // the builder has allocated anything, with a message that names the strand count.
        if (!refusal.empty()) throw GraphError(refusal);
        auto mesh = std::make_shared<CardMesh>();
        mesh->nodes = {label()};
        mesh->cards = buildCardMesh(*source, scalp.get(), settings);
        // Each card shares ownership of the set it was built from. A filtered subset has no other
        // owner once evaluate returns, so without this it would be gone when the cards are baked.
        // It must be source rather than strands, because the builder saw the strands in source's
        // numbering.
        for (CardMesh::Card& card : mesh->cards) card.source = source;
        // These two values aren't part of CardSettings: they concern the bake and not the shape of
        // the cards, so they travel on the mesh. Their fallbacks repeat the defaults in paramSpecs
        // and have to be changed along with them.
        mesh->atlasSize = p.getInt32("atlasSize", 2048);
        mesh->thinnestStrand = p.getFloat("thinnestStrand", 1.0);
        // The input is const and may be shared with other nodes, so the layer goes onto a copy.
        // The copy is made from strands, not source: with featherMode off the feathers get no
        // cards, yet they still have to reach the output.
        auto out = std::make_shared<StrandSet>(*strands);
        // Gives the mesh away, so it has to be complete by now; the local pointer is null
        // afterwards.
        out->addCardLayer(std::move(mesh));
        // The set is turned into a pointer to const before it is wrapped, the same type the early
        // return above yields, so both paths hand on the same kind of value and nothing downstream
        // can alter the set.
        return NodeValue{std::shared_ptr<const StrandSet>(std::move(out))};
    }
};

}  // namespace

// The registered name has to match typeName(). The factory makes a new operator on each call and
// sets no parameters on it; whoever creates one applies the defaults, as the test helper make
// does.
void registerCardsOperator(OperatorRegistry& registry) {
    registry.add("Cards",
                 OperatorInfo{"games", "Hair cards for game engines, with baked maps and LODs.",
                              "game unreal unity cards lod", "", false},
                 [] { return std::make_unique<CardsOp>(); });
}

}  // namespace quorvane
