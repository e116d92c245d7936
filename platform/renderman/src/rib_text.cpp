// The recorded calls as RIB: the requests the calls stand for, with every
// value written out, so a test can compare a whole emission with one text.

#include "recorder_state.h"

#include <quorvane/platform/c_number.h>

#include <cstdio>
#include <string>

namespace ristandin {

namespace {

std::string number(double value) {
    char text[32];
    quorvane::platform::snprintfC(text, sizeof text, "%.9g", value);
    return text;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

void writeParams(const Call& call, std::string& out) {
    for (const Param& p : call.params) {
        out += " " + quoted(p.token) + " [";
        std::string values;
        for (float f : p.floats) values += " " + number(f);
        for (int i : p.ints) values += " " + std::to_string(i);
        for (const std::string& s : p.strings) values += " " + quoted(s);
        out += values.empty() ? "]" : values.substr(1) + "]";
    }
}

}  // namespace

std::string ribText() {
    detail::State& s = detail::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string out;
    int depth = 0;
    for (const Call& call : detail::currentRenderLocked(s).calls) {
        if (call.kind == CallKind::AttributeEnd || call.kind == CallKind::MotionEnd) depth = depth > 0 ? depth - 1 : 0;
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        switch (call.kind) {
            case CallKind::AttributeBegin:
                out += "AttributeBegin";
                break;
            case CallKind::AttributeEnd:
                out += "AttributeEnd";
                break;
            case CallKind::Attribute:
                out += "Attribute " + quoted(call.name);
                writeParams(call, out);
                break;
            case CallKind::MotionBegin: {
                out += "MotionBegin [";
                std::string times;
                for (float t : call.times) times += " " + number(t);
                out += times.empty() ? "]" : times.substr(1) + "]";
                break;
            }
            case CallKind::MotionEnd:
                out += "MotionEnd";
                break;
            case CallKind::Curves: {
                out += "Curves " + quoted(call.name) + " [";
                std::string counts;
                for (int n : call.vertexCounts) counts += " " + std::to_string(n);
                out += (counts.empty() ? "" : counts.substr(1)) + "] " + quoted(call.wrap);
                writeParams(call, out);
                break;
            }
        }
        out += "\n";
        if (call.kind == CallKind::AttributeBegin || call.kind == CallKind::MotionBegin) ++depth;
    }
    return out;
}

}  // namespace ristandin
