// The curves as Ri calls: one attribute block, one linear RiCurvesV per
// deformation key, and a motion block around them when there are several.

#include "render_curves.h"
#include "render_tokens.h"

#include <ri.h>

#include <vector>

namespace quorvane::renderman {

namespace {

// Ri takes mutable pointers on some versions; it never writes through them.
RtToken token(const std::string& text) { return const_cast<RtToken>(internToken(text)); }

template <typename T>
RtPointer pointer(const std::vector<T>& values) {
    return const_cast<T*>(values.data());
}

}  // namespace

void emitCurves(const ProceduralData& data, const RenderCurves& curves) {
    if (curves.vertexCounts.empty() || curves.pointCount == 0 || curves.keyPoints.empty()) return;

    std::vector<RtToken> tokens;
    std::vector<RtPointer> values;
    tokens.reserve(curves.primvars.size() + 2);
    values.reserve(curves.primvars.size() + 2);
    for (const Primvar& p : curves.primvars) {
        tokens.push_back(token(p.declaration()));
        values.push_back(p.type == Primvar::Int ? pointer(p.ints) : pointer(p.floats));
    }
    tokens.push_back(token("vertex float width"));
    values.push_back(pointer(curves.widths));
    tokens.push_back(token("vertex point P"));
    values.push_back(nullptr);
    const std::size_t points = values.size() - 1;

    // What of ours may run short is taken before the block opens, and a
    // call the renderer cannot take leaves no block open behind it.
    RtToken nameToken[] = {token("string name")};
    RtString name = data.name.empty() ? nullptr : const_cast<RtString>(internToken(data.name));
    RtPointer nameValue[] = {&name};
    const bool motion = curves.keyPoints.size() > 1;
    RtInt* counts = const_cast<RtInt*>(curves.vertexCounts.data());

    RiAttributeBegin();
    bool motionOpen = false;
    try {
        if (name != nullptr) RiAttributeV(RI_IDENTIFIER, 1, nameToken, nameValue);
        if (motion) {
            RiMotionBeginV(static_cast<RtInt>(curves.keyTimes.size()), const_cast<RtFloat*>(curves.keyTimes.data()));
            motionOpen = true;
        }
        for (const std::vector<float>& key : curves.keyPoints) {
            values[points] = pointer(key);
            RiCurvesV(RI_LINEAR, static_cast<RtInt>(curves.vertexCounts.size()), counts, RI_NONPERIODIC,
                      static_cast<RtInt>(tokens.size()), tokens.data(), values.data());
        }
    } catch (...) {
        // The renderer's own memory ran short: its blocks are closed before
        // the procedural's error goes out.
        try {
            if (motionOpen) RiMotionEnd();
            RiAttributeEnd();
        } catch (...) {
        }
        throw;
    }
    if (motion) RiMotionEnd();
    RiAttributeEnd();
}

}  // namespace quorvane::renderman
