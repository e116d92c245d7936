/*
 * Builds the table of parameters that describes a Clump node, each entry carrying a default, help
 * text and the limits, groups or conditions that apply to it. Two small helpers cover the entries
 * that need more than a constructor call: one for a text value with a fixed list of words, one for
 * a curve. Entries refer to each other by name and by choice word, as plain strings, so a renamed
 * parameter or word has to be changed in every condition that mentions it. Nothing is cached or
 * shared: each call returns a new vector that the caller owns.
 */
#include "clump_params.h"

#include <quorvane/foundation/ramp.h>
#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <string>
#include <utility>

namespace quorvane {
namespace clump_ops {

namespace {

// Makes a text parameter limited to a list of words. The default is not checked against that list,
// so whoever adds an entry has to make sure that value is one of choices, spelled the same. The
// spec comes back by value, which lets the table go on chaining calls such as activeWhen on it.
ParamSpec choice(const char* name, const char* value, const char* help, std::vector<std::string> choices) {
    // The default is turned into a std::string explicitly, so the parameter holds text and not
    // something converted from a character pointer.
    ParamSpec s(name, ParamValue{std::string(value)}, help);
    // The list was taken by value, so moving it here hands over the strings without a second copy.
    s.choices = std::move(choices);
    return s;
}

// Makes a curve from (position, value) pairs with straight switched off. The pairs are stored in
// the order given, with no sorting or checking here, so write them from root (0) to tip (1). The
// profile default, for example, has value 0 at the root, 0.5 at 0.4 of the length and 1 at the
// tip, while volumizeProfile runs the other way, from 1 down to 0.
Ramp smoothRamp(std::vector<std::pair<float, float>> keys) {
    Ramp r;
    r.keys = std::move(keys);
    r.straight = false;
    return r;
}

}  // namespace

// Returns the specs in a fixed order. Values that need a certain type are spelled out, as in
// int64_t(300) for count or std::string("region"), since a bare 300 is an int and a bare literal a
// character pointer. Some entries, such as strength, centerWeight and volumize, declare only a
// soft range, while flatness and the random shares declare a range and randomness declares both: 0
// to 2, with a soft range of 0 to 1. Code that reads a value with only a soft range should not
// assume this table states a hard limit for it.
std::vector<ParamSpec> clumpParamSpecs() {
    // The condition shared by the entries that matter only while centers are picked among the
    // strands: clumpBy, randomness, centerWeight and followTubes. It has to match the word "pick"
    // in the centersFrom choices exactly. count and size do not use it; they depend on clumpBy
    // instead, which itself depends on centersFrom.
    const std::vector<std::string> pick = {"pick"};
    // As the defaults stand, centersFrom is "pick" and clumpBy is "count", so the condition on
    // count (300) holds and the one on size does not; flatDirection likewise waits for flatAlong
    // to become "direction". The shaping extras, namely lockRadius, flatness, volumize, copyAmount
    // and the three random shares, start at 0, which leaves strength 0.7 and its profile as the
    // main effect of a new node. Changing a default here changes what a node gets wherever
    // defaults are applied, including in tests that call applyDefaults.
    return {
        ParamSpec("strength", ParamValue{0.7},
                  "Overall pull toward the clump center, -1 to 1 (mappable, per point). Negative pushes strands away "
                  "from the centers (part fur around whiskers, horns, eyes): those within repelRadius, out toward it")
            .softRange(-1, 1),
        ParamSpec("profile", ParamValue{smoothRamp({{0.0f, 0.0f}, {0.4f, 0.5f}, {1.0f, 1.0f}})},
                  "Pull along the length, root to tip"),
        choice("centersFrom", "pick",
               "Where the clumps' centers come from: pick: it picks them among the strands (clumpBy), each axis the "
               "picked strand, and a centers input is ignored; inputPoints: the centers input (guides or strands: a "
               "Scatter, guides, single points) only says where the clumps are (their roots), each axis the strand "
               "it gathers nearest its center's root (the hair as grown there); inputCurves: each axis is the center "
               "curve itself (groomed clump curves, a Noise on the centers waving each clump as one). Connecting "
               "centers in the Graph Editor sets inputPoints (a Guides node: inputCurves)",
               {"pick", "inputPoints", "inputCurves"}),
        choice("clumpBy", "count",
               "The clumps it picks among the strands: count: about `count` of them, whatever the scalp's size "
               "(re-fitted to the scalp's area: an edit that changes it by more than 1% moves every clump); size: "
               "clumps about `size` apart, as many as the scalp holds (a whole body gets more than a head, of the "
               "same size; an edit of the scalp changes the clumps only near it)",
               {"count", "size"})
            .activeWhen("centersFrom", pick),
        ParamSpec("count", ParamValue{int64_t(300)},
                  "About how many clumps (clumpBy count); 0: none (the strands as they came)")
            .minimum(0)
            .softRange(0, 1000)
            .notAnimatable()
            .activeWhen("clumpBy", {"count"}),
        ParamSpec("size", ParamValue{1.0},
                  "Clump size (clumpBy size): about how far apart the centers are, so the count follows the scalp's "
                  "area; 0: none",
                  "length")
            .minimum(0)
            .softRange(0, 5)
            .notAnimatable()
            .activeWhen("clumpBy", {"size"}),
        ParamSpec("randomness", ParamValue{0.3},
                  "How random the centers it picks are: 0 evenly spread (blue noise, every one about the average "
                  "spacing from its neighbors), 1 at random (some side by side); in between each center moves "
                  "smoothly from its even spot toward its random one (the same clumps, their borders shifting), past "
                  "1 on beyond it, up to 2. As Scatter's",
                  "fraction")
            .range(0, 2)
            .softRange(0, 1)
            .notAnimatable()
            .activeWhen("centersFrom", pick),
        ParamSpec("centerWeight", ParamValue{1.0},
                  "Chance each strand can be a center it picks, 0-1 (mappable: e.g. an Expression favoring long "
                  "strands, or guideInfluence)",
                  "fraction")
            .softRange(0, 1)
            .activeWhen("centersFrom", pick)
            .asAdvanced(),
        choice("pastTip", "gather",
               "A strand longer than its clump's axis: gather: its points past the axis's tip gather at the tip; "
               "extend: they go on past it, along the axis's last direction, so long hair keeps its length",
               {"gather", "extend"}),
        ParamSpec("clumpChannel", ParamValue{std::string("clumpId")},
                  "Per-strand channel receiving the clump's number, from its center's ID (the same while that center "
                  "is; empty: none). Chained Clumps each want their own (lockId, then clumpId), for a Twist, Cards or "
                  "HairColor's clumpShare to follow the one it names")
            .writesChannel(),
        ParamSpec("seed", ParamValue{int64_t(0)}, "Random seed for the centers it picks and the per-clump variation")
            .notAnimatable()
            .asAdvanced(),
        ParamSpec("respectParts", ParamValue{true}, "Never clump toward a center on the other side of a part"),
        ParamSpec("regionChannel", ParamValue{std::string("region")},
                  "Channel numbering each strand's region (an Interpolate's regionMap writes region): strands clump "
                  "only toward centers of their own region (a center's region is its strand's, its own value of the "
                  "channel, or else the nearest strand's), and a region without a center stays unclumped; empty, or "
                  "a channel the strands lack: across regions")
            .readsChannel(true)
            .asAdvanced(),
        ParamSpec("followTubes", ParamValue{true},
                  "Strands filling tube guides (an Interpolate's fillTubes: tubeId, tubeU and tubeV) clump inside "
                  "their own tube: each tube's centers are picked among its strands (as far apart as clumpBy says for "
                  "the whole scalp) and a strand gathers toward its tube's nearest, so the clumps flatten, twist and "
                  "taper with the tube; strands in no tube clump as ever. Off: by root across tubes. Strands without "
                  "those channels clump as ever either way")
            .activeWhen("centersFrom", pick),
        ParamSpec("lockRadius", ParamValue{0.0},
                  "Lock radius: strands gather into a round lock this thick around the center (dreads, wet strings; "
                  "a Twist node after it turns them into ropes); 0: onto the center",
                  "length")
            .minimum(0)
            .softRange(0, 1),
        ParamSpec("repelRadius", ParamValue{0.5},
                  "With a negative strength: how far from its center a strand is pushed out to at least (the part's "
                  "half width): those within twice it move out, the nearest to it, keeping their order; those "
                  "farther away stay as they are",
                  "length")
            .minimum(0)
            .softRange(0, 2)
            .asAdvanced(),
        ParamSpec("flatness", ParamValue{0.0},
                  "Squashes each clump across into a ribbon, 0-1, as much as it clumps there (wet hair)", "fraction")
            .range(0, 1),
        choice("flatAlong", "surface",
               "Which way a flat clump lies: surface: flat along the scalp; random: turned at random per clump; "
               "direction: its width along flatDirection",
               {"surface", "random", "direction"}),
        ParamSpec("flatDirection", ParamValue{Vec3f(1.0f, 0.0f, 0.0f)},
                  "Flatten direction: the way a ribbon's width runs (world space)")
            .asWorldDirection()
            .activeWhen("flatAlong", {"direction"}),
        ParamSpec("volumize", ParamValue{0.0},
                  "Pushes each clump's strands out from its axis by this share of how far they are from it, most "
                  "near the root, filling the clump's volume (mappable)")
            .softRange(0, 1)
            .inGroup("Shape"),
        ParamSpec("volumizeProfile", ParamValue{smoothRamp({{0.0f, 1.0f}, {1.0f, 0.0f}})},
                  "Volumize along the length, root to tip")
            .inGroup("Shape"),
        ParamSpec("strengthRandom", ParamValue{0.0},
                  "Each clump's strength scaled down by up to this share, at random per clump", "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("strandStrengthRandom", ParamValue{0.0},
                  "Each strand's strength scaled down by up to this share, at random per strand: some hug the clump, "
                  "some hang loose",
                  "fraction")
            .range(0, 1)
            .inGroup("Random"),
        ParamSpec("lockRadiusRandom", ParamValue{0.0},
                  "Each clump's lock radius up to this share bigger or smaller, at random per clump", "fraction")
            .range(0, 1)
            .asAdvanced()
            .inGroup("Random"),
        ParamSpec("copyAmount", ParamValue{0.0},
                  "Each clump takes on this share of its neighbouring clumps' shape (their center curves, from their "
                  "roots), so clumps share one flow",
                  "fraction")
            .range(0, 1)
            .inGroup("Shape"),
    };
}

}  // namespace clump_ops
}  // namespace quorvane
