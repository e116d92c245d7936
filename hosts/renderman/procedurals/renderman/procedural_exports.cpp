#include "procedural_exports.h"

#include "curves_cache.h"
#include "data_string.h"
#include "parameter_list.h"
#include "procedural_startup.h"
#include "render_curves.h"
#include "renderman_messages.h"

#include <RixInterfaces.h>

#include <quorvane/foundation/caught_exception.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/paths.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace quorvane::renderman {
namespace {

// The text after "path: " when it begins so.
const char* afterPath(const char* what, const std::string& path) {
    const std::string head = path + ": ";
    return !path.empty() && std::strncmp(what, head.c_str(), head.size()) == 0 ? what + head.size() : what;
}

// The file name as the procedural was given it, before its variables are
// expanded: what the scene's author wrote. The groom file's own errors begin
// with its path, which the message then does not say a second time.
// Throws nothing: when the path cannot be taken off for want of memory, the
// text goes out whole.
void reportError(const ProceduralData& data, const char* what) noexcept {
    RixMessages* messages = renderManMessages();
    if (messages == nullptr) return;
    const char* shown = what;
    try {
        shown = afterPath(afterPath(what, data.fileName), expandEnvironment(data.fileName));
    } catch (...) {
        shown = what;
    }
    messages->Error("[quorvane] %s: %s", data.fileName.c_str(), shown);
}

// Runs one export's work; the renderer gets an error message, never an
// exception, "not enough memory to make the curves for RenderMan: ..." for
// a bare shortage. False after an error.
template <class Work>
bool guarded(const ProceduralData& data, Work&& work) noexcept {
    try {
        // A render thread new to the engine is readied for it before any
        // work, while the memory is there.
        enterEngineThread();
        outputAllocation("RenderMan procedural");
        work();
        return true;
    } catch (const ReportedFailure&) {
        // Its Bound reported it: one message per procedural.
    } catch (...) {
        char text[256];
        reportError(data, caughtExceptionText("make the curves for RenderMan", "unknown error", text));
    }
    return false;
}

}  // namespace
}  // namespace quorvane::renderman

using quorvane::renderman::guarded;
using quorvane::renderman::ProceduralData;

RtPointer ConvertParameters(RtString text) {
    ProceduralData* result = nullptr;
    const ProceduralData none;
    guarded(none, [&] {
        quorvane::renderman::initRenderManProcedural();
        auto data = std::make_unique<ProceduralData>();
        quorvane::renderman::parseDataString(text, *data);
        result = data.release();
    });
    return result;
}

RtVoid Subdivide(RtPointer blind, RtFloat) {
    if (blind == nullptr) return;
    const ProceduralData& data = *static_cast<const ProceduralData*>(blind);
    guarded(data, [&] {
        quorvane::renderman::initRenderManProcedural();
        quorvane::renderman::emitCurves(data, *quorvane::renderman::loadCurves(data, false));
    });
}

RtVoid Free(RtPointer blind) { delete static_cast<ProceduralData*>(blind); }

RtVoid Bound(RtInt count, RtToken const tokens[], RtPointer const values[], RtBound bound) {
    if (bound == nullptr) return;
    std::fill(bound, bound + 6, 0.0f);
    ProceduralData data;
    guarded(data, [&] {
        quorvane::renderman::initRenderManProcedural();
        data = quorvane::renderman::parseParameterList(count, tokens, values);
        const auto curves = quorvane::renderman::loadCurves(data, true);
        std::copy(curves->bound.begin(), curves->bound.end(), bound);
    });
}

RtVoid Subdivide2(RtContextHandle, RtFloat, RtInt count, RtToken const tokens[], RtPointer const values[]) {
    ProceduralData data;
    guarded(data, [&] {
        quorvane::renderman::initRenderManProcedural();
        std::shared_ptr<const quorvane::renderman::RenderCurves> curves;
        {
            // The list's warnings were given by the call of this render
            // that made the evaluation taken here.
            quorvane::renderman::HeldWarnings held;
            data = quorvane::renderman::parseParameterList(count, tokens, values);
            curves = quorvane::renderman::keptCurves(data);
            if (!curves) held.show();
        }
        if (!curves) curves = quorvane::renderman::loadCurves(data, true);
        quorvane::renderman::emitCurves(data, *curves);
    });
}
