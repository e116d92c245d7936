// The Ri calls: each is checked the way the renderer checks it and recorded
// with copies of its values, since callers may free them on return.

#include "recorder_state.h"

#include <ri.h>

#include <cstddef>
#include <new>
#include <string>

RtToken RI_IDENTIFIER = "identifier";
RtToken RI_LINEAR = "linear";
RtToken RI_NONPERIODIC = "nonperiodic";

// An opaque handle per render, never one an earlier render had.
RtContextHandle RiGetContext(void) {
    ristandin::detail::State& s = ristandin::detail::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return reinterpret_cast<RtContextHandle>(ristandin::detail::openRenderLocked(s, "RiGetContext").handle);
}

namespace ristandin::detail {

namespace {

void fault(Render& r, const std::string& what) { r.faults.push_back(what); }

const char* text(RtToken token) { return token ? token : "(null)"; }

// Reads each token's declaration and copies its values; a parameter that
// cannot be read is left out, as the renderer leaves it out.
std::vector<Param> copyParams(Render& r, const char* call, RtInt n, RtToken const tokens[], RtPointer const values[],
                              std::size_t uniformCount, std::size_t vertexCount) {
    std::vector<Param> params;
    if (n < 0 || (n > 0 && (!tokens || !values))) {
        fault(r, std::string(call) + ": a parameter list of " + std::to_string(n) + " without tokens or values");
        return params;
    }
    for (RtInt i = 0; i < n; ++i) {
        Param p;
        std::string reason;
        if (!tokens[i]) {
            fault(r, std::string(call) + ": parameter " + std::to_string(i) + " has no token");
            continue;
        }
        if (!readDeclaration(tokens[i], p, &reason)) {
            fault(r, std::string(call) + ": " + reason);
            continue;
        }
        if (!values[i]) {
            fault(r, std::string(call) + ": '" + p.token + "' has no values");
            continue;
        }
        for (const Param& earlier : params)
            if (earlier.name == p.name) fault(r, std::string(call) + ": '" + p.name + "' is given twice");
        if (p.storageClass == "constant")
            p.elements = 1;
        else if (p.storageClass == "uniform")
            p.elements = uniformCount;
        else
            p.elements = vertexCount;  // linear curves: varying and vertex agree
        const std::size_t count = p.elements * p.components;
        const std::string base = p.type.substr(0, p.type.find('['));
        if (base == "int") {
            const RtInt* from = static_cast<const RtInt*>(values[i]);
            p.ints.assign(from, from + count);
        } else if (base == "string") {
            const RtString* from = static_cast<const RtString*>(values[i]);
            for (std::size_t k = 0; k < count; ++k) p.strings.push_back(text(from[k]));
        } else {
            const RtFloat* from = static_cast<const RtFloat*>(values[i]);
            p.floats.assign(from, from + count);
        }
        params.push_back(std::move(p));
    }
    return params;
}

void record(Render& r, Call call) {
    if (r.inMotion) {
        if (call.kind != CallKind::Curves)
            fault(r, "only geometry may stand in a motion block");
        else
            r.motionCalls.push_back(r.calls.size());
    }
    r.calls.push_back(std::move(call));
}

// Every key of a motion block must be the same primitive with other values.
void checkMotionBlock(Render& r) {
    if (r.motionCalls.size() != r.motionKeys)
        fault(r, "RiMotionEnd: " + std::to_string(r.motionCalls.size()) + " calls for " + std::to_string(r.motionKeys) +
                     " motion keys");
    for (std::size_t k = 1; k < r.motionCalls.size(); ++k) {
        const Call& first = r.calls[r.motionCalls[0]];
        const Call& key = r.calls[r.motionCalls[k]];
        bool same = first.name == key.name && first.wrap == key.wrap && first.vertexCounts == key.vertexCounts &&
                    first.params.size() == key.params.size();
        for (std::size_t p = 0; same && p < first.params.size(); ++p)
            same = first.params[p].token == key.params[p].token;
        if (!same) fault(r, "RiMotionEnd: key " + std::to_string(k) + " is not the same primitive as key 0");
    }
}

}  // namespace

}  // namespace ristandin::detail

using namespace ristandin;
using namespace ristandin::detail;

extern "C" {

RtVoid RiAttributeBegin(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiAttributeBegin");
    ++r.attributeDepth;
    Call call;
    call.kind = CallKind::AttributeBegin;
    record(r, std::move(call));
}

RtVoid RiAttributeEnd(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiAttributeEnd");
    if (r.attributeDepth == 0)
        fault(r, "RiAttributeEnd without RiAttributeBegin");
    else
        --r.attributeDepth;
    Call call;
    call.kind = CallKind::AttributeEnd;
    record(r, std::move(call));
}

RtVoid RiAttributeV(RtToken name, RtInt n, RtToken const tokens[], RtPointer const values[]) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiAttributeV");
    Call call;
    call.kind = CallKind::Attribute;
    call.name = text(name);
    if (!name) fault(r, "RiAttributeV without a name");
    // An attribute's parameters are single values whatever their class.
    call.params = copyParams(r, "RiAttributeV", n, tokens, values, 1, 1);
    record(r, std::move(call));
}

RtVoid RiMotionBeginV(RtInt n, RtFloat const times[]) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiMotionBeginV");
    Call call;
    call.kind = CallKind::MotionBegin;
    if (r.inMotion) fault(r, "RiMotionBeginV inside a motion block");
    if (n < 1 || !times) {
        fault(r, "RiMotionBeginV with " + std::to_string(n) + " times");
    } else {
        call.times.assign(times, times + n);
        for (RtInt i = 1; i < n; ++i)
            if (!(times[i] > times[i - 1])) fault(r, "RiMotionBeginV: the times do not increase");
    }
    r.calls.push_back(std::move(call));
    r.inMotion = true;
    r.motionKeys = n < 0 ? 0 : static_cast<std::size_t>(n);
    r.motionCalls.clear();
}

RtVoid RiMotionEnd(void) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiMotionEnd");
    if (!r.inMotion)
        fault(r, "RiMotionEnd without RiMotionBeginV");
    else
        checkMotionBlock(r);
    r.inMotion = false;
    r.motionCalls.clear();
    Call call;
    call.kind = CallKind::MotionEnd;
    r.calls.push_back(std::move(call));
}

RtVoid RiCurvesV(RtToken type, RtInt ncurves, RtInt const nvertices[], RtToken wrap, RtInt n, RtToken const tokens[],
                 RtPointer const values[]) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Render& r = openRenderLocked(s, "RiCurvesV");
    if (s.curvesFail) throw std::bad_alloc();
    Call call;
    call.kind = CallKind::Curves;
    call.name = text(type);
    call.wrap = text(wrap);
    call.curveCount = ncurves;
    if (call.name != "linear") fault(r, "RiCurvesV: the stand-in draws linear curves, not '" + call.name + "'");
    if (call.wrap != "nonperiodic" && call.wrap != "periodic") fault(r, "RiCurvesV: unknown wrap '" + call.wrap + "'");
    std::size_t points = 0;
    if (ncurves < 1 || !nvertices) {
        fault(r, "RiCurvesV with " + std::to_string(ncurves) + " curves");
    } else {
        call.vertexCounts.assign(nvertices, nvertices + ncurves);
        for (RtInt i = 0; i < ncurves; ++i) {
            if (nvertices[i] < 2)
                fault(r,
                      "RiCurvesV: curve " + std::to_string(i) + " has " + std::to_string(nvertices[i]) + " vertices");
            if (nvertices[i] > 0) points += static_cast<std::size_t>(nvertices[i]);
        }
    }
    const std::size_t uniform = ncurves < 0 ? 0 : static_cast<std::size_t>(ncurves);
    call.params = copyParams(r, "RiCurvesV", n, tokens, values, uniform, points);
    if (!call.param("P")) fault(r, "RiCurvesV without \"P\"");
    record(r, std::move(call));
}

}  // extern "C"
