/*
 * Turns single plugs of a groom node into plain values, with a fallback when the node or an
 * attribute is missing. Only the scale settings use the cache: the first read derives them through
 * settingsFrom and stores the results, and later reads return those until scaleKnown is cleared.
 * The scale readers evaluate their plugs in the normal context, whatever context the caller is in.
 */
#include "node_settings.h"

#include "node_plugs.h"

#include <maya/MAnimControl.h>
#include <maya/MDGContextGuard.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnStringArrayData.h>
#include <maya/MTime.h>

#include <quorvane/display/display.h>
#include <quorvane/graph/frame_time.h>

#include <cmath>

namespace quorvane::maya {

namespace {

// Values other than 1 and 2 count as area, so a stray 7 reads as 0.
int sourceOf(short value) { return value == 1 ? 1 : value == 2 ? 2 : 0; }

ScaleSettings settingsFrom(short source, double a, double g, double r, double t, double tr) {
    ScaleSettings s;
    s.source = sourceOf(source);
    s.enabled = s.source != 2;
    s.scaleArea = a;
    s.transformScale = t;
    const bool scaled = g > 0.0;
    s.groomScale = scaled ? g : 1.0;
    // With transform as the source, the area over the squared groom scale beats the stored
    // reference: area 8, scale 2 and reference 5 give 2. With area as the source the same numbers
    // give 5, and the quotient serves only when no positive reference is stored. Area goes with
    // the square of a length, hence g * g.
    if (s.source == 1 && scaled && a > 0.0)
        s.areaReference = a / (g * g);
    else if (r > 0.0)
        s.areaReference = r;
    else if (scaled && a > 0.0)
        s.areaReference = a / (g * g);
    // A transform scale is a length ratio, so it is divided by g once: 6 at groom scale 2 gives 3.
    // A positive stored reference wins under every source.
    if (tr > 0.0)
        s.transformReference = tr;
    else if (scaled && t > 0.0)
        s.transformReference = t / g;
    return s;
}

}  // namespace

ScaleSettings readScaleSettings(const MObject& node, NodeInputCache* cache) {
    // The plugs are not looked at here, so whoever changes one of them must clear scaleKnown for
    // the change to be seen.
    if (cache && cache->scaleKnown) {
        ScaleSettings s;
        s.enabled = cache->scaleEnabled;
        s.source = sourceOf(cache->scaleSource);
        s.scaleArea = cache->scaleArea;
        s.areaReference = cache->areaReference;
        s.transformScale = cache->transformScale;
        s.transformReference = cache->transformReference;
        s.groomScale = cache->groomScale;
        return s;
    }
    MStatus status;
    MFnDependencyNode fn(node, &status);
    // Such a node gets the off settings, and the cache is left unfilled, so the next call checks
    // again.
    if (!status || !fn.hasAttribute("scaleSource")) {
        ScaleSettings off;
        off.enabled = false;
        off.source = 2;
        return off;
    }
    short source = 0;
    ScaleSettings s;
    {
        // The guard lasts to the end of this block, so every plug read has to stay inside it.
        MDGContextGuard normal(MDGContext::fsNormal);
        const auto number = [&](const char* name) {
            const MPlug plug = nodePlug(fn, name);
            return plug.isNull() ? 0.0 : plug.asDouble();
        };
        source = nodePlug(fn, "scaleSource").asShort();
        s = settingsFrom(source, number("scaleArea"), number("groomScale"), number("scaleReference"),
                         number("scaleTransform"), number("scaleTransformReference"));
    }
    if (cache) {
        cache->scaleKnown = true;
        cache->scaleEnabled = s.enabled;
        // The raw plug value is stored, and the cached path maps it through sourceOf again.
        cache->scaleSource = source;
        cache->scaleArea = s.scaleArea;
        cache->areaReference = s.areaReference;
        cache->transformScale = s.transformScale;
        cache->transformReference = s.transformReference;
        cache->groomScale = s.groomScale;
    }
    return s;
}

float readGroomScale(const MObject& node) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status || !fn.hasAttribute("groomScale")) return 1.0f;
    MDGContextGuard normal(MDGContext::fsNormal);
    const double g = nodePlug(fn, "groomScale").asDouble();
    // NaN fails the comparison and infinity the second test, so both give 1.
    return g > 0.0 && std::isfinite(g) ? static_cast<float>(g) : 1.0f;
}

std::vector<uint64_t> readGuideSelection(const MObject& node) {
    std::vector<uint64_t> ids;
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return ids;
    const MPlug plug = nodePlug(fn, "guideSelection");
    if (plug.isNull()) return ids;
    const MObject data = plug.asMObject();
    if (data.isNull()) return ids;
    MFnStringArrayData strings(data, &status);
    if (!status) return ids;
    const MStringArray items = strings.array();
    for (unsigned int i = 0; i < items.length(); ++i) {
        const std::string text = items[i].asChar();
        uint64_t id = 0;
        bool digits = !text.empty();
        for (char c : text) {
            // The digit decides the overflow, so the IDs up to the largest
            // 64-bit value all read.
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Testing before multiplying keeps id from wrapping. At 1844674407370955161 a next
            // digit 5 passes, as (UINT64_MAX - 5) / 10 is that same number, while a 6 lowers the
            // limit by one and is refused. A character below '0' wraps in digit, but the range
            // test rejects it first.
            if (c < '0' || c > '9' || id > (UINT64_MAX - digit) / 10) {
                digits = false;
                break;
            }
            id = id * 10 + digit;
        }
        if (digits && id != 0) ids.push_back(id);
    }
    return ids;
}

std::set<std::string> readHiddenGuideGroups(const MObject& node) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status || !fn.hasAttribute("hiddenGuideGroups")) return {};
    return parseNameSet(plugText(fn, "hiddenGuideGroups"));
}

float readSoftSelectRadius(const MObject& node) {
    MStatus status;
    MFnDependencyNode fn(node, &status);
    if (!status) return 0.0f;
    const MPlug plug = nodePlug(fn, "softSelectRadius");
    return plug.isNull() ? 0.0f : plug.asFloat();
}

// Expressing one second in the UI unit yields the frame rate: 24 when the scene runs at 24 frames
// per second.
double sceneFramesPerSecond() { return exactFramesPerSecond(MTime(1.0, MTime::kSeconds).as(MTime::uiUnit())); }

bool isPlayingOrScrubbing() { return MAnimControl::isPlaying() || MAnimControl::isScrubbing(); }

}  // namespace quorvane::maya
