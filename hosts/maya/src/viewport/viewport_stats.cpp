// The report is assembled without a size limit per piece: a cut piece (a
// huge number printed in full, a long stream list) would leave invalid JSON,
// and texts are escaped so a name with a quote cannot break it either.

#include "viewport_stats.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include <quorvane/platform/c_number.h>

namespace quorvane::maya {

// The record is a function-local static, made on the first call and shared by the whole process,
// so every caller gets a reference to the same one. The report never reads it: viewportStatsJson()
// prints the published record, and values written here show only once they reach that one.
ViewportStats& currentViewportStats() {
    static ViewportStats stats;
    return stats;
}
ViewportStats& publishedViewportStats() {
    static ViewportStats stats;
    return stats;
}
// Of these only hairDrawsUnknown is atomic; the others are plain numbers, and nothing here guards
// them against use from several threads at once.
ViewportCounters& viewportCounters() {
    static ViewportCounters counters;
    return counters;
}

namespace {

// The cut is made on the raw text before quoted() runs, so it cannot fall inside an escape or lose
// the closing quote. The escaped text may come out longer than this.
constexpr size_t kStreamsShown = 300;

// printf formatting into a string of whatever length the value needs, in
// the C locale: the report is JSON whatever decimal comma the host chose.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    return quorvane::platform::formatC(pattern, args...);
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up is negative and would pass the test for
        // control characters below. As unsigned it goes through unchanged, which keeps UTF-8 names
        // readable.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            out += format("\\u%04x", unsigned(u));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const char* boolean(bool value) { return value ? "true" : "false"; }
// JSON has no NaN or infinity: those print as null.
std::string fixed(const char* pattern, double v) { return std::isfinite(v) ? format(pattern, v) : "null"; }
std::string fixed3(double v) { return fixed("%.3f", v); }
// INT32_MIN marks that no level is chosen and prints as -9999; any other value prints as it is, so
// 3 gives 3.
std::string level(int32_t v) { return format("%d", v == INT32_MIN ? -9999 : v); }

// Joins members in the order of the calls. The key is quoted and escaped here, but the value is
// pasted in as given, so it must already be JSON: a formatted number, quoted() text, or another
// object's close(). A key given twice would appear twice.
class JsonObject {
public:
    JsonObject& member(const std::string& key, const std::string& value) {
        text_ += (first_ ? "" : ", ") + quoted(key) + ": " + value;
        first_ = false;
        return *this;
    }
    // With no member added this gives {}, so an empty map still prints as an object.
    std::string close() const { return "{" + text_ + "}"; }

private:
    std::string text_;
    bool first_ = true;
};

std::string itemJson(const ItemStats& s) {
    std::string parts = "[";
    for (size_t i = 0; i < s.gpuParts.size(); ++i) parts += (i ? ", " : "") + fixed3(s.gpuParts[i]);
    parts += "]";
    // The chain runs on a temporary: member() returns a reference to it, which is good until the
    // end of the statement, and close() returns a string of its own.
    return JsonObject()
        .member("acquireMs", fixed3(s.acquireMs))
        .member("writeMs", fixed3(s.writeMs))
        .member("commitMs", fixed3(s.commitMs))
        .member("bindMs", fixed3(s.bindMs))
        .member("megabytes", fixed3(s.megabytes))
        .member("partialStrands", format("%" PRIu64, s.partialStrands))
        .member("refaced", format("%d", s.refaced))
        .member("gpuFrames", boolean(s.gpuFrames))
        .member("gpuParts", parts)
        .member("gpuMB", fixed3(s.gpuMB))
        .member("follow", boolean(s.follow))
        .member("streams", quoted(s.streams.substr(0, kStreamsShown)))
        .close();
}

// The number of entries on the same instance comes from the caller, since one record cannot know
// it. The instance is written as hexadecimal text without a prefix, 0xabcdef as "abcdef", so that
// a reader that holds numbers as doubles loses none of its 64 bits.
std::string shaderJson(const ShaderStats& s, size_t shared) {
    return JsonObject()
        .member("instance", quoted(format("%" PRIx64, s.instance)))
        .member("kind", format("%d", s.kind))
        .member("hair", boolean(s.hair))
        .member("coverage", boolean(s.coverage))
        .member("registered", format("%d", s.registered))
        .member("lineDensity", fixed("%.4f", double(s.lineDensity)))
        .member("widthScale", fixed("%.4f", double(s.widthScale)))
        .member("shared", format("%zu", shared))
        .close();
}

// Both levels go through level(), so a reader meets -9999 and not INT32_MIN while none is chosen.
std::string lodJson(const LodStats& l) {
    return JsonObject()
        .member("on", boolean(l.on))
        .member("level", level(l.level))
        .member("drawnStrands", format("%" PRIu64, l.drawnStrands))
        .member("totalStrands", format("%" PRIu64, l.totalStrands))
        .member("groups", format("%" PRIu64, l.groups))
        .member("clumped", boolean(l.clumped))
        .member("thinnedGroups", format("%" PRIu64, l.thinnedGroups))
        .member("impostors", format("%" PRIu64, l.impostors))
        .member("blendSegments", format("%" PRIu64, l.blendSegments))
        .member("items", format("%" PRIu64, l.items))
        .member("ms", fixed3(l.ms))
        .member("indicesMs", fixed3(l.indicesMs))
        .member("megabytes", fixed3(l.megabytes))
        .member("updates", format("%" PRId64, l.updates))
        .member("rebuilds", format("%" PRId64, l.rebuilds))
        .member("selectMs", fixed3(l.selectMs))
        .member("slotsWritten", format("%" PRIu64, l.slotsWritten))
        .member("farLevel", level(l.farLevel))
        .member("slotsBound", format("%" PRId64, l.slotsBound))
        .member("baseSerial", format("%" PRIu64, l.baseSerial))
        .member("staleSlots", format("%" PRIu64, l.staleSlots))
        .close();
}

}  // namespace

// Takes no lock, so the two maps must not change while it walks them. It only reads: neither the
// record nor the counters are reset, and two calls with nothing between them give the same text.
std::string viewportStatsJson() {
    const ViewportStats& p = publishedViewportStats();
    const ViewportCounters& c = viewportCounters();
    JsonObject items;
    // Built before the outer object, because member() needs the finished text. The map is ordered,
    // so the items come out sorted by name.
    for (const auto& [name, stats] : p.items) items.member(name, itemJson(stats));
    JsonObject shaders;
    for (const auto& [name, stats] : p.shaders) {
        // The entry counts itself, so the least is 1. With instances A, A and B the three entries
        // report 2, 2 and 1. Entries whose instance is still 0 count as sharing with each other.
        size_t shared = 0;
        for (const auto& entry : p.shaders) shared += entry.second.instance == stats.instance ? 1 : 0;
        shaders.member(name, shaderJson(stats, shared));
    }
    // The stages, items and shaders come from the published record, the draw counts and the level
    // of detail from the counters, which may have moved on since that record was published.
    return JsonObject()
        .member("serial", format("%" PRIu64, p.serial))
        .member("updateMs", fixed3(p.updateMs))
        .member("buildMs", fixed3(p.buildMs))
        .member("uploadMs", fixed3(p.uploadMs))
        .member("pullMs", fixed3(p.pullMs))
        .member("previewMs", fixed3(p.previewMs))
        .member("gridMs", fixed3(p.gridMs))
        .member("settingsMs", fixed3(p.settingsMs))
        .member("afterMs", fixed3(p.afterMs))
        .member("lodMs", fixed3(p.lodMs))
        .member("facing", boolean(p.facing))
        .member("items", items.close())
        .member("shaders", shaders.close())
        .member("hairDrawsUnknown", format("%" PRId64, c.hairDrawsUnknown.load()))
        .member("dots", format("%" PRIu64, c.dots))
        .member("clumpCenterDots", format("%" PRIu64, c.clumpCenterDots))
        .member("coverageDraws", JsonObject()
                                     .member("hashed", format("%" PRId64, c.linesHashed))
                                     .member("sampled", format("%" PRId64, c.linesSampled))
                                     .member("blendItem", format("%" PRId64, c.linesBlendItem))
                                     .close())
        .member("cardDraws", JsonObject()
                                 .member("sampled", format("%" PRId64, c.cardsSampled))
                                 .member("tested", format("%" PRId64, c.cardsTested))
                                 .close())
        .member("lod", lodJson(c.lod))
        .close();
}

}  // namespace quorvane::maya
