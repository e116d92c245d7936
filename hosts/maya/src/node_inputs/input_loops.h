#pragma once

// A groom node whose inputs come, through any chain of connections, from its
// own outputs (its cards the scalp of a groom whose cards are its scalp, or
// its own cards its scalp) cannot be evaluated: each pull would read the
// value the last pull left behind, so the strands drift or vanish. The walk
// here finds such a loop from the connections alone, pulling nothing, so
// that the groom is refused by name before any of its inputs is read.

#include <maya/MObject.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quorvane::maya {

// The groom node's inputs its evaluation reads (long names); a dynamic
// attribute beginning "ctl_" is a control and read too.
bool isEvaluatedGroomInput(const std::string& attributeName);
// The groom node's outputs, every one of them made from its evaluation.
bool isGroomOutput(const std::string& attributeName);

// Empty when no evaluated input of the groom node comes from one of its
// outputs; otherwise the refusal naming the input and every connection of
// the loop in the order the data flows, from the groom's output back to its
// input: "inMesh comes from this groom's own output, a loop of connections:
// HShape.outCards -> K2Shape.inMesh, K2Shape.outCards -> HShape.inMesh;
// break one of them". The walk goes downstream from the groom's connected
// outputs: other grooms on the way count through their evaluated inputs
// only, any other node through all its connections and, for a transform,
// its children (whose world outputs follow its matrix). A watched groom's
// answer (watchInputLoops) is kept current by the connection changes
// themselves, so asking it costs nothing, on the main thread or off it (where
// Maya's connections may not be read); for another node, or other `entries`,
// the walk is done on the main thread (off it: nothing is found). A walk looks
// at each node's connections once, and finds every groom's loops on its way:
// the watched grooms of a chain cost what the chain's connections are. With
// `entries`, only loops back into the inputs whose top attribute it accepts
// count.
std::string inputLoopOf(const MObject& node, const std::function<bool(const std::string&)>& entries = {});
// The same for the scalp alone (inMesh and restMesh): what the readers of the
// scalp ask before they pull it.
std::string scalpLoopOf(const MObject& node);

// A groom node's loops kept for the evaluations off the main thread: from
// here on every connection made or broken in the scene finds them again at
// once. Main thread (elsewhere nothing is watched: 0); the token goes back to
// forgetInputLoops when the node is destroyed, not when it is deleted (an
// undo brings it back, its connections heard as they are restored).
// `namesChanged`, when given, is called on the main thread (no lock held)
// after any node of the scene is renamed or given or taken from a parent:
// what the groom keeps of its inputs' names is found again there.
uint64_t watchInputLoops(const MObject& groom, std::function<void()> namesChanged = {});
void forgetInputLoops(uint64_t token);
// Forgets every watch and lets the callbacks go: the plug-in's unload, which
// a deleted groom kept for undo does not hold back (its token is then no one's).
void releaseInputLoopWatches();
// Whether the token is a watch still kept (0 never is).
bool inputLoopsWatched(uint64_t token);
// Whether this thread is not the one the watches were made on (Maya's main
// thread), where the connections may not be read: false before any watch.
bool offInputLoopsThread();

}  // namespace quorvane::maya
