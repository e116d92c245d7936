#include <quorvane/usd/usd_curves_writer.h>

#include <quorvane/export/curve_export.h>
#include <quorvane/foundation/built_once.h>
#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scales/scales.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/foundation/version.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "export/finite_points.h"
#include "usd_tuples.h"

namespace quorvane {

using namespace detail;

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockElements = 0x100000;
constexpr std::size_t kChunkElements = 0x4000;
constexpr std::size_t kCopyBufferBytes = 1048576;

const std::string kVersion(kEngineVersion);

// Text formatted in place into room reserved for its longest form.
struct TextPiece {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;

    TextPiece() = default;
    // Room for n characters and a little more, so that the last number's
    // conversion is given room as well; what the piece held is dropped.
    char* room(std::size_t n) {
        if (capacity < n + kRoomSlack) {
            capacity = n + kRoomSlack;
            bytes.reset(new char[capacity]);
        }
        size = 0;
        return bytes.get();
    }
    void end(const char* at) { size = static_cast<std::size_t>(at - bytes.get()); }

    static constexpr std::size_t kRoomSlack = 32;
};

// The chunk texts a frame's arrays take beyond those it keeps from the
// frames before: a block's chunks, each with room for the longest form of
// the elements any array (its element count, and the longest text of one)
// puts in it, taken afresh where the kept chunk is missing or smaller.
struct ChunkedArray {
    uint64_t elements;
    uint64_t elementText;
};
uint64_t chunkTextBytes(std::initializer_list<ChunkedArray> arrays, const std::vector<TextPiece>& kept) {
    uint64_t longest = 0;
    for (const ChunkedArray& a : arrays) longest = std::max(longest, a.elements);
    const uint64_t block = std::min<uint64_t>(longest, kBlockElements);
    uint64_t bytes = 0;
    for (uint64_t k = 0; k * kChunkElements < block; ++k) {
        uint64_t text = 0;
        for (const ChunkedArray& a : arrays) {
            const uint64_t from = k * kChunkElements, in = std::min<uint64_t>(a.elements, kBlockElements);
            if (in > from) text = std::max(text, a.elementText * std::min<uint64_t>(kChunkElements, in - from));
        }
        const uint64_t room = text + TextPiece::kRoomSlack;
        if (k >= kept.size() || kept[k].capacity < room) bytes = sizeSum(bytes, heapBlockBytes(room));
    }
    return bytes;
}

// One attribute's samples, every frame's (the first too) written to its
// file as they are formatted: what the writer holds does not grow with the
// arrays of a frame, not even of a layer that gets one frame only.
struct Spool {
    std::string declaration;
    std::string metadata;
    fs::path target;  // the layer it is for
    fs::path path;    // its own file, once made
    ExclusiveFileStream stream;
};

char* putQuaternion(char* out, const OrientationScale& o) {
    *out++ = '(';
    out = putSeparator(putFloat(out, o.w));
    out = putSeparator(putFloat(out, o.qx));
    out = putSeparator(putFloat(out, o.qy));
    out = putFloat(out, o.qz);
    *out++ = ')';
    return out;
}

// The doc text of a comment: one line, no escapes needed.
std::string docOfComment(const std::string& comment) {
    std::string out = comment;
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '\\') c = ' ';
        if (c == '"') c = '\'';
    }
    return out;
}

// The message of a failed write, with the system's reason.
std::string cannotWrite(const fs::path& path, const ExclusiveFileStream& stream) {
    return "cannot write '" + path.u8string() + "': " + stream.reason();
}

// A spool's name is the writer's scratch and tells the user nothing: the
// layer's does.
std::string cannotWriteSpool(const fs::path& target, const ExclusiveFileStream& stream) {
    return "cannot write a side file of '" + target.u8string() + "': " + stream.reason();
}

}  // namespace

struct UsdCurvesWriter::Impl {
    // The exceptions in flight when the writer was made: more at its end
    // means it is destroyed by unwinding, and a half-made file must not
    // replace its target.
    int exceptionsAtStart = std::uncaught_exceptions();
    fs::path targetPath;
    fs::path tempPath;
    ExclusiveFileStream document;  // the temporary layer, open from the start
    std::string primName;
    Options options;
    std::vector<std::unique_ptr<Spool>> spools;
    std::vector<std::string> curveAttributeNames;
    std::vector<std::string> pointAttributeNames;
    bool hasRootUvs = false;
    bool hasDisplayColor = false;
    std::vector<std::string> instancePrototypes;
    std::size_t curveSpoolEnd = 0;
    bool scalesAsMesh = false;
    bool scalesAsInstancer = false;
    bool hideStrands = false;
    std::vector<std::string> scalePrototypes;
    std::size_t instanceSpoolEnd = 0;
    std::size_t scaleMeshSpoolEnd = 0;
    uint64_t frameCount = 0;
    double startTimeCode = 0.0;
    double lastTimeCode = 0.0;
    bool closed = false;
    // The first failure inside the writer: the spools are out of step after
    // it, so every later frame and close report it and nothing is published.
    std::string failure;
    // The chunk texts of one block, reused from block to block and frame
    // to frame.
    std::vector<TextPiece> chunkTexts;

    Spool& addSpool(const std::string& declaration, const std::string& metadata) {
        auto spool = std::make_unique<Spool>();
        spool->declaration = declaration;
        spool->metadata = metadata;
        spool->target = targetPath;
        // Its place in the list is had before its file is made: a spool
        // made and then not listed would never be removed.
        spools.reserve(spools.size() + 1);
        // Scratch of the document: nobody else's to read.
        if (!spool->stream.openSideFile(targetPath, 0600, spool->path))
            throw UsdError(cannotWriteSpool(targetPath, spool->stream));
        spools.push_back(std::move(spool));
        return *spools.back();
    }

    static void addSample(Spool& spool, const std::string& text) {
        spool.stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // A formatted chunk; the piece keeps its room for the next block.
    static void addChunk(Spool& spool, const TextPiece& piece) {
        spool.stream.write(piece.bytes.get(), static_cast<std::streamsize>(piece.size));
    }

    void removeSpools() {
        for (const std::unique_ptr<Spool>& spool : spools) removeSpool(*spool);
    }

    // Only this writer's own file: the name is no longer looked at once gone.
    static void removeSpool(Spool& spool) {
        if (!spool.stream.is_open()) return;
        removeOwnFile(spool.path, spool.stream.descriptor());
        spool.stream.close();
    }

    void removeAll() {
        removeSpools();
        // Only this writer's own temporary: another writer may hold the name.
        if (document.is_open()) removeOwnFile(tempPath, document.descriptor());
        document.close();
    }

    void firstFrame(double time, const CurveExportData& data, const StrandSet& strands, const ScaleMesh* scales);
    void writeFrameSamples(double time, const CurveExportData& data, const StrandSet& strands, const ScaleMesh* scales);
    void writeTimeSamples(std::string& header, std::ostream& out, Spool& spool, std::vector<char>& buffer);
    void writePointInstancer(std::ostream& out, const std::string& name, const std::vector<std::string>& prototypes,
                             std::size_t begin, std::size_t end, std::vector<char>& buffer);
    void assemble();
    void writeLayer(std::ostream& out);
};

namespace {

// One frame's sample writing: the spool counter walks the spools in order.
struct FrameContext {
    UsdCurvesWriter::Impl* writer = nullptr;
    std::size_t spool = 0;
    std::string prefix;

    Spool& next() { return *writer->spools[spool++]; }
};

void checkStream(const Spool& spool) {
    if (!spool.stream) throw UsdError(cannotWriteSpool(spool.target, spool.stream));
}

// Large arrays: formatted in chunks in parallel and streamed block by block;
// the separator depends only on an element's index, so the text is the same
// for any cut and any number of threads. Each chunk is formatted straight
// into the text that is written, with room for elementText characters per
// element; element(out, i) writes element i at out and returns its end.
template <typename Element>
void writeArraySample(FrameContext& frame, std::size_t n, std::size_t elementText, const Element& element) {
    Spool& spool = frame.next();
    UsdCurvesWriter::Impl::addSample(spool, frame.prefix);
    std::vector<TextPiece>& chunks = frame.writer->chunkTexts;
    for (std::size_t b = 0; b < n; b += kBlockElements) {
        const std::size_t e = std::min(b + kBlockElements, n);
        const std::size_t c = (e - b + kChunkElements - 1) / kChunkElements;
        if (chunks.size() < c) chunks.resize(c);
        auto format = [&](std::size_t k) {
            TextPiece& piece = chunks[k];
            const std::size_t from = b + kChunkElements * k;
            const std::size_t to = std::min(from + kChunkElements, e);
            char* out = piece.room(elementText * (to - from));
            for (std::size_t i = from; i < to; ++i) {
                if (i != 0) out = putSeparator(out);
                out = element(out, i);
            }
            piece.end(out);
        };
        if (c == 1) {
            format(0);
        } else {
            parallelRange(0, c, format, 1);
        }
        for (std::size_t k = 0; k < c; ++k) UsdCurvesWriter::Impl::addChunk(spool, chunks[k]);
    }
    UsdCurvesWriter::Impl::addSample(spool, "],\n");
    checkStream(spool);
}

template <typename Element>
void writeArraySampleSerial(FrameContext& frame, std::size_t n, std::size_t elementText, const Element& element) {
    TextPiece piece;
    char* out =
        putText(piece.room(frame.prefix.size() + elementText * n + 3), frame.prefix.data(), frame.prefix.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out = putSeparator(out);
        out = element(out, i);
    }
    piece.end(putText(out, "],\n", 3));
    Spool& spool = frame.next();
    UsdCurvesWriter::Impl::addChunk(spool, piece);
    checkStream(spool);
}

bool hasRigidInstance(const InstanceSet& set) {
    for (const InstanceSet::Instance& instance : set.instances) {
        if (!instance.meshed()) return true;
    }
    return false;
}

// Refuses a scale mesh whose arrays the rows would read past, or with a
// vertex that is not finite (as the curves' points), before the writer
// changes anything.
void checkScaleMesh(const ScaleMesh& mesh) {
    const std::size_t n = mesh.points.size();
    auto perVertex = [n](std::size_t count, const char* what) {
        if (count < n) {
            throw UsdError("scale mesh has " + std::to_string(count) + " " + what + " for " + std::to_string(n) +
                           " points");
        }
    };
    perVertex(mesh.normals.size(), "normals");
    perVertex(mesh.uvs.size(), "uvs");
    perVertex(mesh.colors.size(), "colors");
    const auto finite = [](std::initializer_list<float> xs) {
        for (const float x : xs)
            if (!std::isfinite(x)) return false;
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3f &p = mesh.points[i], &normal = mesh.normals[i], &c = mesh.colors[i];
        if (!finite({p.x, p.y, p.z, normal.x, normal.y, normal.z, mesh.uvs[i].x, mesh.uvs[i].y, c.x, c.y, c.z}))
            throw UsdError("scale mesh vertex " + std::to_string(i) + " is not finite");
    }
    for (const uint32_t index : mesh.triangles) {
        if (index >= n) {
            throw UsdError("scale mesh triangle index " + std::to_string(index) + " is past its " + std::to_string(n) +
                           " points");
        }
    }
}

void checkCurves(const StrandSet& strands) {
    if (const auto fault = detail::curvesNotFinite(strands)) throw UsdError(*fault);
}

}  // namespace

void UsdCurvesWriter::Impl::firstFrame(double time, const CurveExportData& data, const StrandSet& strands,
                                       const ScaleMesh* scales) {
    startTimeCode = time;
    hasRootUvs = !data.rootUvs.empty();
    hasDisplayColor = !data.colors.empty();
    curveAttributeNames = data.curveAttributeNames;
    pointAttributeNames = data.pointAttributeNames;

    addSpool("int[] curveVertexCounts", "");
    addSpool("point3f[] points", "");
    addSpool("float3[] extent", "");
    addSpool("float[] widths", "interpolation = \"vertex\"");
    addSpool("int64[] primvars:strandId", "interpolation = \"uniform\"");
    if (hasRootUvs) addSpool("texCoord2f[] primvars:st", "interpolation = \"uniform\"");
    if (hasDisplayColor) addSpool("color3f[] primvars:displayColor", "interpolation = \"uniform\"");
    std::vector<std::string> names = curveAttributeNames;
    names.insert(names.end(), pointAttributeNames.begin(), pointAttributeNames.end());
    const std::vector<std::string> primvars = usdPrimvarNames(names);
    for (std::size_t i = 0; i < primvars.size(); ++i) {
        const bool perCurve = i < curveAttributeNames.size();
        addSpool("float[] primvars:" + primvars[i],
                 perCurve ? "interpolation = \"uniform\"" : "interpolation = \"vertex\"");
    }
    curveSpoolEnd = spools.size();

    const InstanceSet* set = strands.instances().get();
    if (set && hasRigidInstance(*set)) {
        instancePrototypes = set->prototypes;
        addSpool("int[] protoIndices", "");
        addSpool("point3f[] positions", "");
        addSpool("quath[] orientations", "");
        addSpool("float3[] scales", "");
        addSpool("int64[] ids", "");
    }
    hideStrands = set && set->hideStrands;
    instanceSpoolEnd = spools.size();

    if (scales && !scales->scales.empty() && set) {
        const ScalesOutput mode = options.scales;
        scalesAsMesh = mode == ScalesOutput::mesh || mode == ScalesOutput::both;
        scalesAsInstancer = mode == ScalesOutput::instancer || mode == ScalesOutput::both;
    }
    if (scalesAsMesh) {
        addSpool("int[] faceVertexCounts", "");
        addSpool("int[] faceVertexIndices", "");
        addSpool("point3f[] points", "");
        addSpool("float3[] extent", "");
        addSpool("normal3f[] normals", "interpolation = \"vertex\"");
        addSpool("texCoord2f[] primvars:st", "interpolation = \"vertex\"");
        addSpool("color3f[] primvars:displayColor", "interpolation = \"vertex\"");
        addSpool("color3f[] primvars:scaleColor", "interpolation = \"vertex\"");
        addSpool("color3f[] primvars:scaleRootColor", "interpolation = \"uniform\"");
        addSpool("float[] primvars:scaleId", "interpolation = \"uniform\"");
        addSpool("float2[] primvars:scaleUV", "interpolation = \"uniform\"");
        addSpool("int[] primvars:scaleVariant", "interpolation = \"uniform\"");
    }
    scaleMeshSpoolEnd = spools.size();
    if (scalesAsInstancer) {
        scalePrototypes = set->prototypes;
        addSpool("int[] protoIndices", "");
        addSpool("point3f[] positions", "");
        addSpool("quath[] orientations", "");
        addSpool("float3[] scales", "");
        addSpool("int64[] ids", "");
        addSpool("color3f[] primvars:scaleRootColor", "interpolation = \"vertex\"");
        addSpool("float[] primvars:scaleId", "interpolation = \"vertex\"");
        addSpool("float2[] primvars:scaleUV", "interpolation = \"vertex\"");
        addSpool("int[] primvars:scaleVariant", "interpolation = \"vertex\"");
    }
}

void UsdCurvesWriter::Impl::writeFrameSamples(double time, const CurveExportData& data, const StrandSet& strands,
                                              const ScaleMesh* scales) {
    FrameContext frame;
    frame.writer = this;
    frame.prefix = "        ";
    formatDouble(frame.prefix, time);
    frame.prefix += ": [";

    const std::size_t strandCount = strands.strandCount();
    const std::size_t pointCount = strands.pointCount();
    const std::vector<Vec3f>& positions = strands.positions();
    const std::vector<float>& widths = strands.widths();
    const std::vector<uint64_t>& ids = strands.ids();

    writeArraySample(frame, strandCount, kIntText,
                     [&](char* o, std::size_t i) { return putInt(o, data.vertexCounts[i]); });
    writeArraySample(frame, pointCount, kTripleText,
                     [&](char* o, std::size_t i) { return putTriple(o, positions[i]); });
    writeArraySampleSerial(frame, pointCount == 0 ? 0 : 2, kTripleText, [&](char* o, std::size_t i) {
        return putTriple(o, i == 0 ? data.extentMin : data.extentMax);
    });
    writeArraySample(frame, pointCount, kFloatText,
                     [&](char* o, std::size_t i) { return putFloat(o, i < widths.size() ? widths[i] : 1.0f); });
    writeArraySample(frame, strandCount, kInt64Text,
                     [&](char* o, std::size_t i) { return putInt(o, static_cast<int64_t>(ids[i])); });
    if (hasRootUvs) {
        writeArraySample(frame, strandCount, kPairText, [&](char* o, std::size_t i) {
            return putPair(o, i < data.rootUvs.size() ? data.rootUvs[i] : Vec2f(0, 0));
        });
    }
    if (hasDisplayColor) {
        writeArraySample(frame, strandCount, kTripleText, [&](char* o, std::size_t i) {
            return putTriple(o, i < data.colors.size() ? data.colors[i] : Vec3f(0, 0, 0));
        });
    }
    for (const std::string& name : curveAttributeNames) {
        const std::vector<float>* values = data.curveAttribute(name);
        writeArraySample(frame, strandCount, kFloatText,
                         [&](char* o, std::size_t i) { return putFloat(o, values ? (*values)[i] : 0.0f); });
    }
    for (const std::string& name : pointAttributeNames) {
        const std::vector<float>* values = data.pointAttribute(name);
        writeArraySample(frame, pointCount, kFloatText,
                         [&](char* o, std::size_t i) { return putFloat(o, values ? (*values)[i] : 0.0f); });
    }

    const InstanceSet* set = strands.instances().get();
    if (curveSpoolEnd != instanceSpoolEnd) {
        std::vector<InstanceSet::Placed> kept;
        std::vector<OrientationScale> orientations;
        if (set) {
            const std::vector<InstanceSet::Placed> resolved = set->resolve(strands, nullptr);
            // At most one of each a placed instance, as the frame's ask counts.
            kept.reserve(resolved.size());
            orientations.reserve(resolved.size());
            for (const InstanceSet::Placed& placed : resolved) {
                if (placed.meshed || placed.prototype >= instancePrototypes.size()) continue;
                if (placed.prototype >= set->prototypes.size() ||
                    set->prototypes[placed.prototype] != instancePrototypes[placed.prototype]) {
                    continue;  // the prototype moved to another index since the first frame
                }
                kept.push_back(placed);
                orientations.push_back(orientationScaleFromAxes(placed.x, placed.y, placed.z));
            }
        }
        const std::size_t n = kept.size();
        writeArraySampleSerial(frame, n, kIntText,
                               [&](char* o, std::size_t i) { return putInt(o, kept[i].prototype); });
        writeArraySampleSerial(frame, n, kTripleText,
                               [&](char* o, std::size_t i) { return putTriple(o, kept[i].origin); });
        writeArraySampleSerial(frame, n, kQuaternionText,
                               [&](char* o, std::size_t i) { return putQuaternion(o, orientations[i]); });
        writeArraySampleSerial(frame, n, kTripleText, [&](char* o, std::size_t i) {
            return putTriple(o, Vec3f(orientations[i].sx, orientations[i].sy, orientations[i].sz));
        });
        writeArraySampleSerial(frame, n, kInt64Text,
                               [&](char* o, std::size_t i) { return putInt(o, static_cast<int64_t>(kept[i].id)); });
    }

    static BuiltOnce<const ScaleMesh> empty;
    const ScaleMesh& mesh = scales ? *scales : empty.get([] { return ScaleMesh(); });
    if (scalesAsMesh) {
        const std::size_t triangles = mesh.triangles.size() / 3;
        const std::size_t vertices = mesh.points.size();
        // Each triangle's scale; a later scale's claim replaces an earlier one.
        std::vector<std::size_t> owner(triangles, 0);
        for (std::size_t i = 0; i < mesh.scales.size(); ++i) {
            const ScaleMesh::Scale& scale = mesh.scales[i];
            const uint32_t end = scale.firstTriangle + scale.triangleCount;
            for (uint32_t t = scale.firstTriangle; t < end && t < triangles; ++t) owner[t] = i;
        }
        // Triangles without any scale take the rows' defaults.
        static const ScaleMesh::Scale noScale = [] {
            ScaleMesh::Scale s;
            s.color = Vec3f(0, 0, 0);
            s.rootUv = Vec2f(0, 0);
            return s;
        }();
        auto scaleOf = [&](std::size_t t) -> const ScaleMesh::Scale& {
            return mesh.scales.empty() ? noScale : mesh.scales[owner[t]];
        };
        writeArraySample(frame, triangles, kIntText, [](char* o, std::size_t) {
            *o = '3';
            return o + 1;
        });
        writeArraySample(frame, mesh.triangles.size(), kIntText,
                         [&](char* o, std::size_t i) { return putInt(o, mesh.triangles[i]); });
        writeArraySample(frame, vertices, kTripleText,
                         [&](char* o, std::size_t i) { return putTriple(o, mesh.points[i]); });
        Vec3f lo, hi;
        if (vertices) {
            lo = hi = mesh.points[0];
            for (const Vec3f& p : mesh.points) {
                if (p.x < lo.x) lo.x = p.x;
                if (p.y < lo.y) lo.y = p.y;
                if (p.z < lo.z) lo.z = p.z;
                if (p.x > hi.x) hi.x = p.x;
                if (p.y > hi.y) hi.y = p.y;
                if (p.z > hi.z) hi.z = p.z;
            }
        }
        writeArraySampleSerial(frame, vertices ? 2 : 0, kTripleText,
                               [&](char* o, std::size_t i) { return putTriple(o, i == 0 ? lo : hi); });
        writeArraySample(frame, vertices, kTripleText,
                         [&](char* o, std::size_t i) { return putTriple(o, mesh.normals[i]); });
        writeArraySample(frame, vertices, kPairText, [&](char* o, std::size_t i) { return putPair(o, mesh.uvs[i]); });
        writeArraySample(frame, vertices, kTripleText,
                         [&](char* o, std::size_t i) { return putTriple(o, mesh.colors[i]); });
        writeArraySample(frame, vertices, kTripleText,
                         [&](char* o, std::size_t i) { return putTriple(o, mesh.colors[i]); });
        writeArraySample(frame, triangles, kTripleText,
                         [&](char* o, std::size_t t) { return putTriple(o, scaleOf(t).color); });
        writeArraySample(frame, triangles, kFloatText,
                         [&](char* o, std::size_t t) { return putFloat(o, scaleOf(t).random); });
        writeArraySample(frame, triangles, kPairText,
                         [&](char* o, std::size_t t) { return putPair(o, scaleOf(t).rootUv); });
        writeArraySample(frame, triangles, kIntText,
                         [&](char* o, std::size_t t) { return putInt(o, scaleOf(t).variant); });
    }
    if (scalesAsInstancer) {
        std::vector<const ScaleMesh::Scale*> kept;
        std::vector<OrientationScale> orientations;
        if (set) {
            kept.reserve(mesh.scales.size());
            orientations.reserve(mesh.scales.size());
            for (const ScaleMesh::Scale& scale : mesh.scales) {
                if (scale.prototype >= scalePrototypes.size() || scale.prototype >= set->prototypes.size()) continue;
                if (set->prototypes[scale.prototype] != scalePrototypes[scale.prototype]) continue;
                kept.push_back(&scale);
                orientations.push_back(orientationScaleFromAxes(scale.x, scale.y, scale.z));
            }
        }
        const std::size_t n = kept.size();
        writeArraySample(frame, n, kIntText, [&](char* o, std::size_t i) { return putInt(o, kept[i]->prototype); });
        writeArraySample(frame, n, kTripleText, [&](char* o, std::size_t i) { return putTriple(o, kept[i]->origin); });
        writeArraySample(frame, n, kQuaternionText,
                         [&](char* o, std::size_t i) { return putQuaternion(o, orientations[i]); });
        writeArraySample(frame, n, kTripleText, [&](char* o, std::size_t i) {
            return putTriple(o, Vec3f(orientations[i].sx, orientations[i].sy, orientations[i].sz));
        });
        writeArraySample(frame, n, kInt64Text,
                         [&](char* o, std::size_t i) { return putInt(o, static_cast<int64_t>(kept[i]->id)); });
        writeArraySample(frame, n, kTripleText, [&](char* o, std::size_t i) { return putTriple(o, kept[i]->color); });
        writeArraySample(frame, n, kFloatText, [&](char* o, std::size_t i) { return putFloat(o, kept[i]->random); });
        writeArraySample(frame, n, kPairText, [&](char* o, std::size_t i) { return putPair(o, kept[i]->rootUv); });
        writeArraySample(frame, n, kIntText, [&](char* o, std::size_t i) { return putInt(o, kept[i]->variant); });
    }
}

void UsdCurvesWriter::Impl::writeTimeSamples(std::string& text, std::ostream& out, Spool& spool,
                                             std::vector<char>& buffer) {
    if (!spool.metadata.empty()) {
        text += "        " + spool.declaration + " (\n            " + spool.metadata + "\n        )\n";
    }
    text += "        " + spool.declaration + ".timeSamples = {\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    // The side file is read back through its own descriptor, never by name,
    // and gives its disk back as it is copied: the layer never needs much
    // more free disk than its own size, not even for one frame.
    ExclusiveFileStream& in = spool.stream;
    if (!in.rewind()) throw UsdError(cannotWriteSpool(targetPath, in));
    uint64_t copied = 0;
    ReleasedFileStart released;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        // Given back before the layer takes its copy: the disk never holds
        // much more than the layer.
        copied += static_cast<uint64_t>(got);
        released.upTo(in.descriptor(), copied);
        out.write(buffer.data(), got);
    }
    if (in.error() != 0) throw UsdError("cannot read a side file of '" + targetPath.u8string() + "': " + in.reason());
    removeSpool(spool);
    text += "        }\n";
}

void UsdCurvesWriter::Impl::writePointInstancer(std::ostream& out, const std::string& name,
                                                const std::vector<std::string>& prototypes, std::size_t begin,
                                                std::size_t end, std::vector<char>& buffer) {
    const std::vector<std::string> ids = uniqueUsdIdentifiers(prototypes, {});
    std::string text = "\n    def PointInstancer \"" + name + "\"\n    {\n        rel prototypes = [";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ", ";
        text += "</" + primName + "/" + name + "/prototypes/" + ids[i] + ">";
    }
    text += "]\n";
    for (std::size_t s = begin; s < end; ++s) writeTimeSamples(text, out, *spools[s], buffer);
    text += "\n        def Scope \"prototypes\"\n        {\n";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const InstancePrototype* mesh = builtinPrototypeMesh(prototypes[i]);
        if (!mesh && options.prototypes) mesh = options.prototypes(prototypes[i]);
        const std::string doc = usdEscapedText(prototypes[i]);
        if (mesh && mesh->usable && mesh->triangles.size() >= 3) {
            text += "            def Mesh \"" + ids[i] + "\" (\n                doc = \"Quorvane prototype '" + doc +
                    "'\"\n            )\n            {\n";
            text += usdMeshText(*mesh, std::string(16, ' '));
            text += "            }\n";
        } else {
            text += "            def Xform \"" + ids[i] + "\" (\n                doc = \"Quorvane prototype '" + doc +
                    "': reference its geometry here\"\n            )\n            {\n            }\n";
        }
    }
    text += "        }\n    }\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void UsdCurvesWriter::Impl::assemble() {
    // The layer is flushed to disk before it replaces the target.
    document.writeBackAsWritten();
    try {
        writeLayer(document);
    } catch (...) {
        removeAll();
        throw;
    }
    ExclusiveFileStream& out = document;
    // Held until the move: no other writer of the target takes the
    // finished file at the temporary's name for a dead writer's.
    ExclusiveFile held = out.release();
    const bool good = held.isOpen();
    removeSpools();
    if (!good) {
        removeUnheldFile(tempPath);
        throw UsdError(cannotWrite(targetPath, out));
    }
    // A failed move leaves the old target whole (or, with none, keeps the
    // finished layer beside it).
    try {
        replaceHeldTemporary(std::move(held), tempPath, targetPath);
    } catch (const std::runtime_error& e) {
        throw UsdError(e.what());
    }
}

void UsdCurvesWriter::Impl::writeLayer(std::ostream& out) {
    const std::string dictionary = std::string("        dictionary quorvane = {\n            int layoutVersion = 1\n") +
                                   "            string version = \"" + kVersion + "\"\n        }\n";
    std::string text = "#usda 1.0\n(\n    defaultPrim = \"" + primName + "\"\n";
    text += "    doc = \"Quorvane " + kVersion;
    if (!options.comment.empty()) text += ": " + docOfComment(options.comment);
    text += "\"\n    customLayerData = {\n" + dictionary + "    }\n";
    if (frameCount > 0) {
        text += "    startTimeCode = ";
        formatDouble(text, startTimeCode);
        text += "\n    endTimeCode = ";
        formatDouble(text, lastTimeCode);
        text += "\n";
    }
    text += "    framesPerSecond = ";
    formatDouble(text, options.framesPerSecond);
    text += "\n    timeCodesPerSecond = ";
    formatDouble(text, options.framesPerSecond);
    text += "\n    metersPerUnit = ";
    formatDouble(text, options.metersPerUnit);
    text += "\n    upAxis = \"" + usdEscapedText(options.upAxis) + "\"\n)\n\n";
    text += "def Xform \"" + primName + "\" (\n    customData = {\n" + dictionary +
            "    }\n    kind = \"component\"\n)\n{\n";
    text +=
        "    def BasisCurves \"strands\"\n    {\n        uniform token type = \"linear\"\n"
        "        uniform token wrap = \"nonperiodic\"\n";
    if (hideStrands) text += "        token visibility = \"invisible\"\n";

    std::vector<char> buffer(kCopyBufferBytes, 0);
    for (std::size_t s = 0; s < curveSpoolEnd; ++s) writeTimeSamples(text, out, *spools[s], buffer);
    text += "    }\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
    if (!instancePrototypes.empty()) {
        writePointInstancer(out, "instances", instancePrototypes, curveSpoolEnd, instanceSpoolEnd, buffer);
    }
    if (scalesAsMesh) {
        text += "\n    def Mesh \"scales\"\n    {\n        uniform token subdivisionScheme = \"none\"\n";
        for (std::size_t s = instanceSpoolEnd; s < scaleMeshSpoolEnd; ++s)
            writeTimeSamples(text, out, *spools[s], buffer);
        text += "    }\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
    }
    if (scalesAsInstancer) {
        writePointInstancer(out, "scaleInstances", scalePrototypes, scaleMeshSpoolEnd, spools.size(), buffer);
    }
    out << "}\n";
}

UsdCurvesWriter::UsdCurvesWriter(const std::string& path, const std::string& name)
    : UsdCurvesWriter(path, name, Options()) {}

UsdCurvesWriter::UsdCurvesWriter(const std::string& path, const std::string& name, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->targetPath = fs::u8path(path);
    try {
        requireTargetPath(impl_->targetPath);
        impl_->tempPath = temporaryPath(impl_->targetPath);
    } catch (const std::runtime_error& refused) {
        throw UsdError(refused.what());
    }
    impl_->primName = usdIdentifier(name.empty() ? std::string("groom") : name);
    impl_->options = options;
    // A rate that is not positive or not finite is written as 24, as every
    // other output counts it.
    impl_->options.framesPerSecond =
        options.framesPerSecond > 0.0 && std::isfinite(options.framesPerSecond) ? options.framesPerSecond : 24.0;
    if (!impl_->document.openOwnFile(temporaryPath(impl_->targetPath), temporaryModeFor(impl_->targetPath),
                                     impl_->tempPath))
        throw UsdError("cannot write '" + path + "': " + impl_->document.reason());
}

UsdCurvesWriter::~UsdCurvesWriter() {
    try {
        if (impl_ && std::uncaught_exceptions() > impl_->exceptionsAtStart)
            abandon();
        else
            close();
    } catch (...) {
        impl_->removeAll();
    }
}

void UsdCurvesWriter::abandon() {
    if (impl_->closed) return;
    impl_->closed = true;
    impl_->removeAll();
}

uint64_t UsdCurvesWriter::frameCount() const { return impl_->frameCount; }

void UsdCurvesWriter::writeFrame(double time, const StrandSet& strands, const ScalpMesh* scalp,
                                 const ScaleMesh* scales) {
    Impl& w = *impl_;
    if (w.closed) throw UsdError("writeFrame after close");
    if (!w.failure.empty()) throw UsdError(w.failure);
    // A NaN first frame would refuse every later one.
    if (!std::isfinite(time) || (w.frameCount > 0 && !(time > w.lastTimeCode))) {
        throw UsdError("frames must increase");
    }
    checkCurves(strands);
    if (scales) checkScaleMesh(*scales);
    {
        // The frame's own buffers, asked before any is taken: a block's
        // chunk texts where those kept from the frames before are short of
        // them, each curve's words of its colour and extent, and what its
        // instancers take: the placed instances (as placed, and those kept)
        // or the scales kept, their orientations, and the rigid instancer's
        // arrays each formatted whole, a quaternion's text the longest.
        constexpr uint64_t kPerCurve = 8;
        const InstanceSet* set = strands.instances().get();
        const bool rigid = set && (w.frameCount == 0 ? hasRigidInstance(*set) : w.curveSpoolEnd != w.instanceSpoolEnd);
        const bool someScales = scales && !scales->scales.empty() && set;
        const ScalesOutput mode = w.options.scales;
        const bool scaleMesh = scales && (w.frameCount == 0 ? someScales && (mode == ScalesOutput::mesh ||
                                                                             mode == ScalesOutput::both)
                                                            : w.scalesAsMesh);
        const bool scaleInstancer =
            scales && set &&
            (w.frameCount == 0 ? someScales && (mode == ScalesOutput::instancer || mode == ScalesOutput::both)
                               : w.scalesAsInstancer);
        // The curves' arrays (a point's or a curve's triple the longest), the
        // scale mesh's (its vertices' and triangles' triples, the corners'
        // indices) and the scale instancer's (a quaternion a scale).
        const uint64_t meshPoints = scaleMesh ? scales->points.size() : 0;
        const uint64_t corners = scaleMesh ? scales->triangles.size() : 0;
        const uint64_t quaternions = scaleInstancer ? scales->scales.size() : 0;
        uint64_t bytes = sizeSum(chunkTextBytes({{strands.pointCount(), kTripleText},
                                                 {strands.strandCount(), kTripleText},
                                                 {meshPoints, kTripleText},
                                                 {corners / 3, kTripleText},
                                                 {corners, kIntText},
                                                 {quaternions, kQuaternionText}},
                                                w.chunkTexts),
                                 heapBlockBytes(sizeProduct(strands.strandCount(), kPerCurve)));
        // Each triangle's scale.
        if (scaleMesh) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(corners / 3, sizeof(std::size_t))));
        if (rigid) {
            const uint64_t n = set->instances.size();
            // The time code's text before an array, and its end.
            constexpr uint64_t kSampleText = 64;
            bytes = sizeSum(bytes, sizeProduct(2, heapBlockBytes(sizeProduct(n, sizeof(InstanceSet::Placed)))));
            bytes = sizeSum(bytes, sizeSum(heapBlockBytes(n), heapBlockBytes(sizeProduct(n, sizeof(OrientationScale)))));
            bytes = sizeSum(bytes, heapBlockBytes(sizeSum(sizeProduct(n, kQuaternionText),
                                                          kSampleText + TextPiece::kRoomSlack)));
        }
        if (scaleInstancer) {
            const uint64_t n = scales->scales.size();
            bytes = sizeSum(bytes, sizeSum(heapBlockBytes(sizeProduct(n, sizeof(const ScaleMesh::Scale*))),
                                           heapBlockBytes(sizeProduct(n, sizeof(OrientationScale)))));
        }
        const std::string refusal = stepMemoryRefusal("the USD curves of " + std::to_string(strands.strandCount()) +
                                                          " strands (" + std::to_string(strands.pointCount()) + " points)",
                                                      bytes);
        if (!refusal.empty()) throw std::invalid_argument(refusal);
    }
    const CurveExportData data(strands, scalp, CurveExportData::PaddedExtent | CurveExportData::DisplayColors);
    try {
        outputAllocation("USD curves");
        if (w.frameCount == 0) w.firstFrame(time, data, strands, scales);
        w.lastTimeCode = time;
        ++w.frameCount;
        w.writeFrameSamples(time, data, strands, scales);
    } catch (const std::bad_alloc&) {
        // Its caller says which frame; close says the stage is lost.
        w.failure = "a frame ran out of memory";
        throw;
    } catch (const std::exception& e) {
        w.failure = e.what();
        throw;
    }
}

void UsdCurvesWriter::close() {
    Impl& w = *impl_;
    if (w.closed) return;
    w.closed = true;
    if (!w.failure.empty()) {
        w.removeAll();
        throw UsdError(w.failure);
    }
    w.assemble();
}

}  // namespace quorvane
