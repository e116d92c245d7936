/*
 * Writes plain-text reports on a groom file or an Alembic curves archive to the caller's stream
 * and turns failures into an exit status. The groom report reads the file in one go, then parses
 * the hierarchy and graph JSON held inside it. The two archive reports hand
 * readAlembicCurvesFrames one callback for the frame count and one for a frame, and write each
 * line as its frame arrives. HashLines carries one running hash across those callbacks, so begin,
 * frame and end have to run in that order. hashReport drives the same class from frames already in
 * memory.
 */
#include "info_commands.h"

#include "terminal_text.h"

#include <quorvane/alembic/error.h>
#include <quorvane/alembic_io/alembic_curves.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/param_problems.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <locale>
#include <new>
#include <ostream>
#include <sstream>

namespace quorvane::cli {

namespace {

// Sixteen digits and the terminating null fill the buffer exactly. Zero padding keeps the width
// fixed, so 255 becomes 00000000000000ff.
std::string hex16(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void writeCacheRef(std::ostream& out, const char* label, const CacheRef& ref) {
    if (ref.file.empty()) return;
    out << label << shown(ref.file);
    if (!ref.object.empty()) out << " (" << shown(ref.object) << ")";
    out << '\n';
}

}  // namespace

// Lines go out as each part is read, so a failure in a later part, such as the graph JSON, leaves
// the earlier lines on out and ends with status 1.
int runInfoCommand(const std::string& path, std::ostream& out, std::ostream& err) {
    try {
        const GroomFile file = readGroomFile(path);
        out << "source:      " << (file.source.empty() ? std::string("-") : shown(file.source)) << '\n';
        out << "fps:         " << file.framesPerSecond << '\n';
        out << "units:       " << shown(file.units) << ", " << file.upAxis << " up\n";
        // A borrowed pointer: file owns the mesh and outlives this block.
        if (const ScalpMesh* scalp = file.data.scalp.get()) {
            out << "scalp:       " << scalp->points.size() << " points, " << scalp->triangles.size() << " triangles";
            if (scalp->hasRest()) out << ", rest pose";
            if (scalp->hasUvs()) out << ", UVs";
            for (const std::string& name : scalp->colorSetNames()) out << ", color set " << shown(name);
            out << '\n';
        } else {
            out << "scalp:       none\n";
        }
        // An empty hierarchy leaves its line out altogether, where a missing scalp prints "none".
        if (!file.data.hierarchyJson.empty()) {
            const GuideHierarchy hierarchy = GuideHierarchy::fromJson(file.data.hierarchyJson);
            out << "hierarchy:   " << hierarchy.guides.size() << " guides in " << hierarchy.groups.size()
                << " groups\n";
        }
        // The guide set may be null, which counts as 0 guides.
        out << "flat guides: " << (file.data.guides ? file.data.guides->guides.size() : 0) << '\n';
        if (file.data.followScalp) out << "follow scalp: on (evaluated at rest, carried by each root)\n";
        const GraphDocument document = loadGraphJson(file.data.graphJson);
        out << "graph:       " << document.graph.nodeIds().size() << " nodes, output "
            << shown(document.nodeName(document.output)) << '\n';
        // Params a node has no use for are told before any evaluation, as an
        // evaluation's notes tell them.
        for (uint32_t id : document.graph.nodeIds()) {
            const std::string name = document.nodeName(id);
            for (const std::string& problem : paramProblems(document.graph.operatorOf(id), name))
                out << "  note: " << shown(name) << ": " << shown(problem) << '\n';
        }
        writeCacheRef(out, "scalp cache: ", file.scalpCache);
        writeCacheRef(out, "guide cache: ", file.guideCache);
        if (!file.cardBake.prefix.empty()) out << "card bake:   " << shown(file.cardBake.prefix) << "*\n";
        out << std::flush;
        return 0;
    } catch (const std::bad_alloc&) {
        // Said by the command's entry, which names what could not be done.
        out << std::flush;
        // bad_alloc is itself a std::exception, so this handler has to stand before the general
        // one, which would otherwise turn it into status 1 here.
        throw;
    } catch (const std::exception& e) {
        // The partial report is flushed before the error is written, so the two keep their order
        // when both streams reach one terminal.
        out << std::flush;
        err << "error: " << shown(e.what()) << std::endl;
        return 1;
    }
}

namespace {

void writeAbcInfoLine(const AlembicCurvesFrame& frame, std::ostream& out) {
    const StrandSet& strands = frame.strands;
    out << "  t=" << frame.seconds << "s strands=" << strands.strandCount() << " points=" << strands.pointCount();
    if (strands.strandCount() > 0) {
        // The box starts inside out, so the first ordinary point replaces both corners: after
        // (1,0,-2) alone, lo and hi are both (1,0,-2). With no strands there is nothing to replace
        // them, hence the test above.
        const float big = std::numeric_limits<float>::max();
        Vec3f lo{big, big, big}, hi{-big, -big, -big};
        for (const Vec3f& p : strands.positions()) {
            // A NaN component fails both tests and leaves the bound as it was.
            if (p.x < lo.x) lo.x = p.x;
            if (p.y < lo.y) lo.y = p.y;
            if (p.z < lo.z) lo.z = p.z;
            if (p.x > hi.x) hi.x = p.x;
            if (p.y > hi.y) hi.y = p.y;
            if (p.z > hi.z) hi.z = p.z;
        }
        out << " bbox=(" << lo.x << "," << lo.y << "," << lo.z << ")-(" << hi.x << "," << hi.y << "," << hi.z << ")";
    }
    out << '\n';
}

// The hash lines, a frame at a time: one line per frame, then the "all=" line.
class HashLines {
public:
    // The frame count seeds the total, so an archive of no frames still has a defined "all="
    // value, hash64(0).
    void begin(uint64_t frameCount) { all_ = hash64(frameCount); }
    void frame(const AlembicCurvesFrame& frame, std::ostream& out) {
        const StrandSet& strands = frame.strands;
        // The chain runs strand count, ids, offsets, positions, widths, UVs. Tests hold literal
        // hashes, so a changed order or an added field shows up there. The frame's time is printed
        // but not hashed.
        uint64_t h = hash64(strands.strandCount());
        for (uint64_t id : strands.ids()) h = hashCombine(h, id);
        for (uint64_t offset : strands.offsets()) h = hashCombine(h, offset);
        for (const Vec3f& p : strands.positions()) {
            // The float's bits are hashed, not its printed digits, so the stream's precision and
            // locale have no effect on the hash.
            h = hashCombine(h, floatBits(p.x));
            h = hashCombine(h, floatBits(p.y));
            h = hashCombine(h, floatBits(p.z));
        }
        for (float w : strands.widths()) h = hashCombine(h, floatBits(w));
        for (const Vec2f& uv : frame.uvs) {
            h = hashCombine(h, floatBits(uv.x));
            h = hashCombine(h, floatBits(uv.y));
        }
        // Folding in the frame's hash makes the total depend on every frame seen since begin.
        all_ = hashCombine(all_, h);
        out << "t=" << frame.seconds << "s strands=" << strands.strandCount() << " points=" << strands.pointCount()
            << " uvs=" << frame.uvs.size() << " hash=" << hex16(h) << '\n';
    }
    void end(std::ostream& out) const { out << "all=" << hex16(all_) << '\n'; }

private:
    uint64_t all_ = 0;
};

// A report's run: an archive that fails part way ends it with the reason,
// after the lines of the frames before it.
int runFrameReport(std::ostream& out, std::ostream& err, const std::function<void()>& report) {
    // Just AlembicError is handled here; other exceptions, bad_alloc among them, pass through to
    // the caller.
    try {
        report();
        out << std::flush;
        return 0;
    } catch (const AlembicError& e) {
        out << std::flush;
        err << "error: " << shown(e.what()) << std::endl;
        return 1;
    }
}

}  // namespace

// Both reports go a frame at a time, so a file of any length takes the
// memory of one frame.
int runAbcInfoCommand(const std::string& path, const std::string& object, std::ostream& out, std::ostream& err) {
    return runFrameReport(out, err, [&] {
        readAlembicCurvesFrames(
            path, object, [&](uint64_t n) { out << n << " frame(s)\n"; },
            [&](const AlembicCurvesFrame& frame) { writeAbcInfoLine(frame, out); });
    });
}

std::string hashReport(const std::vector<AlembicCurvesFrame>& frames) {
    std::ostringstream out;
    // A new stream takes the global locale, which could change the decimal mark or group digits;
    // the classic one keeps the text the same everywhere.
    out.imbue(std::locale::classic());
    HashLines lines;
    lines.begin(frames.size());
    for (const AlembicCurvesFrame& frame : frames) lines.frame(frame, out);
    lines.end(out);
    return out.str();
}

int runHashCommand(const std::string& path, const std::string& object, std::ostream& out, std::ostream& err) {
    return runFrameReport(out, err, [&] {
        HashLines lines;
        readAlembicCurvesFrames(
            path, object, [&](uint64_t n) { lines.begin(n); },
            [&](const AlembicCurvesFrame& frame) { lines.frame(frame, out); });
        // Reached only when reading did not throw, so a report cut short has no "all=" line.
        lines.end(out);
    });
}

}  // namespace quorvane::cli
