#pragma once

// Test-only driver of the RenderMan stand-in: every Ri call recorded with
// deep copies of its values, the faults a renderer would report, the
// messages given to RixMessages and whether a context exists. Not part of
// RenderMan; only tests include it.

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

// Clears the calls, the faults and the messages; a context exists again,
// and a new render begins: RiGetContext gives a handle no earlier render had.
void reset();

const std::vector<Call>& calls();
std::size_t countCalls(CallKind kind);
// Every Curves call, in order.
std::vector<const Call*> curvesCalls();

// What a renderer would refuse: a declaration it cannot read, a count or an
// order it does not accept. Tests expect none after a sound emission.
const std::vector<std::string>& faults();

const std::vector<Message>& messages();
std::size_t countMessages(Severity severity, const std::string& fragment);

// Whether RixGetContext gives a context (true after reset).
void setContextPresent(bool present);

// The recorded calls as RIB text, one request a line, for golden diffs.
std::string ribText();

}  // namespace ristandin
