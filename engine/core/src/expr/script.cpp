// The Script object: construction from text, params and "writes", its
// queries, and the two static lists editors and node files read.

#include <quorvane/expr/script.h>
#include <quorvane/foundation/built_once.h>

#include "script_impl.h"

namespace quorvane {

// Checks the writes list, reduces the params to what the compiler needs and compiles the text into
// an Impl that the queries then read. The queries look up results recorded in that Impl and do no
// parsing, and without an Impl they answer false or an empty list. The two lists at the end are
// independent of any script: they are held in function statics, so the references they return
// outlive the call.
Script::Script(const std::string& text, const std::vector<ScriptParam>& params,
               const std::vector<std::string>& writes) {
    for (const std::string& w : writes) {
        // More than 8 characters means a name must follow the prefix: "channel.a" passes, a bare
        // "channel." is refused.
        const bool channel = w.size() > 8 && w.compare(0, 8, "channel.") == 0;
        if (!(w == "P" || w == "width" || w == "color" || channel))
            throw ScriptError("\"writes\" lists P, width, color and channel.name, not '" + w + "'", 0, 0);
    }
    std::vector<ScriptParamInfo> infos;
    infos.reserve(params.size());
    for (const ScriptParam& p : params) {
        ScriptParamInfo info;
        info.name = p.name;
        info.slotCount = p.kind == ScriptParamKind::Color ? 3 : 1;
        info.isRamp = p.kind == ScriptParamKind::Ramp;
        info.isLoopBound = p.kind == ScriptParamKind::Integer && p.hasMax;
        // An integer param bounds a loop only if it declares a maximum, and that is capped: 250000
        // becomes 100000, 64 stays 64. Other params get 0.
        info.loopMax = info.isLoopBound ? static_cast<float>(p.max <= 100000.0 ? p.max : 100000.0) : 0.0f;
        infos.push_back(info);
    }
    auto impl = std::make_shared<Impl>();
    detail::compileScript(text, infos, writes, *impl);
    impl->params = params;
    // Stored last, after compileScript has filled it; if compiling throws, no Script comes into
    // being.
    impl_ = std::move(impl);
}

std::vector<std::string> Script::channelsRead() const {
    return impl_ ? impl_->channelsRead : std::vector<std::string>{};
}

// Together with pointChannelsWritten this splits the written channels in two, so none is in both
// lists. A channel that is not written appears in neither.
std::vector<std::string> Script::strandChannelsWritten() const {
    std::vector<std::string> out;
    if (!impl_) return out;
    for (const ScriptChannel& c : impl_->channels)
        if (c.written && !c.perPoint) out.push_back(c.name);
    return out;
}

std::vector<std::string> Script::pointChannelsWritten() const {
    std::vector<std::string> out;
    if (!impl_) return out;
    for (const ScriptChannel& c : impl_->channels)
        if (c.written && c.perPoint) out.push_back(c.name);
    return out;
}

bool Script::writesP() const { return impl_ && impl_->writesP; }
// True for a width set once per strand or at each point; writesColor combines its two flags the
// same way.
bool Script::writesWidth() const { return impl_ && (impl_->widthPerStrand || impl_->widthPerPoint); }
bool Script::writesColor() const { return impl_ && (impl_->colorPerStrand || impl_->colorPerPoint); }
bool Script::usesGuides() const { return impl_ && impl_->usesGuides; }
bool Script::readsLongest() const { return impl_ && impl_->readsLongest; }
bool Script::readsTime() const { return impl_ && impl_->readsTime; }

const std::vector<std::string>& scriptBuiltinNames() {
    static BuiltOnce<const std::vector<std::string>> names;
    return names.get([] {
        std::vector<std::string> list{"P", "width", "color", "tangent", "prev", "root", "tip", "pointCount", "channel"};
        // The bound belongs to the table below, which has 31 entries for slots 0 to 30. Change
        // them together: a name added without raising the bound is left out of the list, and a
        // bound past the table reads beyond its end.
        for (int slot = 0; slot <= 30; ++slot) {
            static const char* const kSlots[] = {
                "u",     "v",     "x",      "y",       "z",     "nx",           "ny",   "nz",
                "rand",  "index", "length", "longest", "reach", "straightness", "lift", "tipx",
                "tipy",  "tipz",  "t",      "pt",      "px",    "py",           "pz",   "pointIndex",
                "frame", "time",  "id",     "faceId",  "prefx", "prefy",        "prefz"};
            list.push_back(kSlots[slot]);
        }
        for (const char* n : {"N", "Pref", "pointP", "cLength", "faceid", "Pg", "Pw", "Pgw", "Ng", "Prefg", "Prefw",
                              "Prefgw", "F", "pi"})
            list.push_back(n);
        return list;
    });
}

const std::vector<ScriptFunctionDoc>& groomFunctionDocs() {
    static BuiltOnce<const std::vector<ScriptFunctionDoc>> docs;
    return docs.get([] {
        return std::vector<ScriptFunctionDoc>{
            {"strandPoint", "s", "The strand as it came in, at arc share s (0 root to 1 tip)", 1, 1, true},
            {"guidePoint", "s", "The strand's guide (the guides input's, rooted nearest) at arc share s", 1, 1, true},
            {"scalpNormal", "p", "The scalp's normal at the point nearest p", 1, 1, true},
            {"closestOnScalp", "p", "The scalp's point nearest p", 1, 1, true}};
    });
}

}  // namespace quorvane
