#pragma once

// Test-only driver of the RenderMan stand-in: every Ri call recorded with
// deep copies of its values, the faults a renderer would report, the
// messages given to RixMessages, whether a context exists, and renders
// beside one another, each with its own Ri context, calls and global
// storage. Not part of RenderMan; only tests include it.

#include <cstddef>
#include <string>
#include <vector>

namespace ristandin {

enum class CallKind { AttributeBegin, AttributeEnd, Attribute, MotionBegin, MotionEnd, Curves };

// One parameter of a call: its token as given, the declaration read from it
// and as many values as that declaration and the call's counts ask for.
struct Param {
    std::string token;
    std::string name;
    std::string storageClass;    // "constant", "uniform", "varying", "vertex"
    std::string type;            // "float", "int", "color", "point", "float[2]", "string" and the like
    std::size_t elements = 0;    // by the class: 1, the curves or the points
    std::size_t components = 0;  // by the type: float 1, color 3, float[2] 2, ...
    std::vector<float> floats;
    std::vector<int> ints;
    std::vector<std::string> strings;

    std::size_t valueCount() const { return elements; }
};

struct Call {
    CallKind kind = CallKind::AttributeBegin;
    std::string name;  // the attribute's name, or the curves' type
    std::string wrap;
    int curveCount = 0;
    std::vector<int> vertexCounts;
    std::vector<float> times;
    std::vector<Param> params;

    // The parameter of that bare name, or null.
    const Param* param(const std::string& name) const;
};

enum class Severity { Error, Warning, Info, InfoAlways };

struct Message {
    Severity severity;
    std::string text;
};

// Every render still open ends (its global storage's cleanup functions
// run), the messages are cleared and a context exists again; a new default
// render begins, RiGetContext giving a handle no earlier render had, and
// every thread's calls go to it.
void reset();

// Renders at once in one process, as an interactive render beside a batch
// or preview render: each has its own Ri context, calls, faults and global
// storage. A thread's calls go to the default render until it names
// another. Ids are never reused; 0 names the default render.
using RenderId = std::size_t;
RenderId beginRender();
void useRender(RenderId render);
RenderId currentRender();
// The render completes: the cleanup functions of its global storage run,
// as the renderer runs them at a render's end. Its calls stay readable;
// any later call into it is a fault.
void endRender(RenderId render);

// The calls and faults of the render this thread's calls go to.
const std::vector<Call>& calls();
std::size_t countCalls(CallKind kind);
// Every Curves call, in order.
std::vector<const Call*> curvesCalls();

// What a renderer would refuse: a declaration it cannot read, a count or an
// order it does not accept, a call into a render that ended, the global
// storage set without its lock. Tests expect none after a sound emission.
const std::vector<std::string>& faults();

// The keys the render's global storage holds.
std::vector<std::string> storedKeys();

// A host fault the renderer never commits, for tests of what a cleanup
// survives: from now until the next reset every cleanup function runs twice.
void runCleanupsTwice();

// The renderer's own memory short, for tests of what a procedural leaves
// behind: from now until the next reset every RiCurvesV throws
// std::bad_alloc before it records anything, as the stand-in's copy of the
// values does when the process has no room for it.
void failCurvesCalls();

const std::vector<Message>& messages();
std::size_t countMessages(Severity severity, const std::string& fragment);

// Whether RixGetContext gives a context (true after reset).
void setContextPresent(bool present);

// The recorded calls of the thread's render as RIB text, one request a
// line, for golden diffs.
std::string ribText();

}  // namespace ristandin
