#include <quorvane/vrscene/vrscene_writer.h>

#include <quorvane/export/curve_export.h>
#include <quorvane/foundation/exclusive_file.h>
#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/file_replace.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/foundation/version.h>
#include <quorvane/image/zlib_stream.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>
#include <quorvane/foundation/strand_colors.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "export/finite_points.h"
#include "vrscene_lists.h"
#include "vrscene_spool.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

// The message of a failed write, with the system's reason.
std::string cannotWrite(const fs::path& path, const ExclusiveFileStream& stream) {
    return "cannot write '" + path.u8string() + "': " + stream.reason();
}

void putLittle32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

void putFloat(uint8_t* out, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    putLittle32(out, v);
}

void putFloats(uint8_t* out, float x, float y, float z) {
    putFloat(out, x);
    putFloat(out + 4, y);
    putFloat(out + 8, z);
}

// The lists a frame writes, in the order the first frame creates their spools.
enum ListId { kCounts, kVertices, kWidths, kColors, kTransparency, kUvw, kListCount };
constexpr const char* kListParams[kListCount] = {"num_hair_vertices", "hair_vertices", "widths", "colors",
                                                 "transparency",      "strand_uvw"};
constexpr const char* kListTypes[kListCount] = {"Int", "Vector", "Float", "Color", "Color", "Vector"};

// Curves filled by one task of the frame's parallel loop.
constexpr std::size_t kCurvesPerTask = 4096;
// The bytes of each list's element, and about how many of a first frame's
// list are filled at a time.
constexpr std::size_t kElementBytes[kListCount] = {4, 12, 4, 12, 12, 12};
constexpr std::size_t kPieceBytes = std::size_t(4) << 20;

std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

}  // namespace

void formatVrsceneDouble(std::string& out, double value) {
    if (!std::isfinite(value)) value = 0.0;
    formatDouble(out, value);
}

VrayHairShading vrayHairShading(const RenderLobes& look) {
    // Clamps that let NaN through unchanged.
    auto clamp = [](float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); };
    VrayHairShading s;
    s.glossiness = clamp(0.63f - 0.56f * look.roughness);
    s.softness = clamp(1.75f * look.azimuthalRoughness);
    s.primaryTint = clamp(look.specularTint);
    s.highlightShift = look.shift;
    s.ior = look.ior - 1.55f + 1.7f;
    s.traceDepth = 40;
    return s;
}

std::string vrsceneName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) c = '_';
    }
    if (out.empty()) return "groom";
    if (out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
    return out;
}

Vec3f vrsceneColor(const Vec3f& color) {
    const Vec3f a = hairColorAbsorption(color, 0.2f);
    return absorptionToColor(Vec3f(a.x * 0.9f, a.y * 0.9f, a.z * 0.9f), 0.2f);
}

// A frame's key of one spool, the spool's once the whole frame is written.
struct PendingKey {
    vrscene::VrsceneSpool* spool = nullptr;
    vrscene::Key key;
};

struct VrsceneWriter::Impl {
    // The exceptions in flight when the writer was made: more at its end
    // means it is destroyed by unwinding, and a half-made file must not
    // replace its target.
    int exceptionsAtStart = std::uncaught_exceptions();
    fs::path targetPath;
    fs::path temporaryFile;
    ExclusiveFileStream document;  // the temporary scene, open from the start
    std::string name;
    Options options;
    std::vector<std::unique_ptr<vrscene::VrsceneSpool>> spools;
    bool hasRootUvs = false;
    bool hasOpacity = false;
    uint64_t frameCount = 0;
    double firstFrame = 0.0;
    double lastFrame = 0.0;
    uint64_t strandCount = 0;
    uint64_t pointCount = 0;
    bool closed = false;
    // The first side-file failure: the spools' keys are out of step after it.
    std::string failure;
    // The last frame's lists, from the second frame on (a scene of one frame
    // holds none past their writing), and the buffer the next frame fills
    // (kept, so a frame's arrays reuse the last one's pages): a list whose
    // bytes equal the last frame's takes its key again without being
    // encoded and deflated (a still groom writes the same lists every frame).
    struct EncodedList {
        vrscene::Bytes raw;
        bool valid = false;
        vrscene::Bytes next;
    };
    EncodedList lists[kListCount];
    // The last frame's transform text.
    std::string lastTransform;

    vrscene::VrsceneSpool& spool(const std::string& plugin, const std::string& param, const char* listType) {
        for (const std::unique_ptr<vrscene::VrsceneSpool>& s : spools) {
            if (s->plugin == plugin && s->param == param) return *s;
        }
        auto s = std::make_unique<vrscene::VrsceneSpool>();
        s->plugin = plugin;
        s->param = param;
        s->listType = listType;
        s->target = targetPath;
        spools.push_back(std::move(s));
        return *spools.back();
    }

    // The key of a list this frame: the last key's bytes again when it
    // holds the same (looked up in the side file when `mayEqualLast`),
    // else the list's bytes, or its zlib stream, appended to the side file.
    vrscene::Key listKey(vrscene::VrsceneSpool& spool, double frame, const vrscene::Bytes& bytes,
                         bool mayEqualLast) const {
        vrscene::Key key;
        key.time = frame;
        key.form = vrscene::KeyForm::Hex;
        const uint8_t* data = bytes.data.get();
        std::size_t n = bytes.size;
        std::vector<uint8_t> stream;
        if (options.compress && n > 0) {
            stream = zlibCompress(data, n);
            key.form = vrscene::KeyForm::Zipc;
            key.rawLength = static_cast<uint32_t>(n);
            data = stream.data();
            n = stream.size();
        }
        key.length = n;
        if (!(mayEqualLast && spool.sameAsLast(key, data))) key.offset = spool.append(data, n);
        return key;
    }

    // Every spool takes its key of the frame, or none does.
    void commit(std::vector<PendingKey>& pending) {
        for (PendingKey& p : pending) p.spool->keys.reserve(p.spool->keys.size() + 1);
        for (PendingKey& p : pending) p.spool->keys.push_back(p.key);
    }

    void removeSideFiles() {
        for (const std::unique_ptr<vrscene::VrsceneSpool>& s : spools) s->removeSideFile();
    }

    void removeAll() {
        removeSideFiles();
        // Only this writer's own temporary: another writer may hold the name.
        if (document.is_open()) removeOwnFile(temporaryFile, document.descriptor());
        document.close();
    }

    void writeBlockParameters(std::string& text, std::ostream& out, const std::string& plugin,
                              vrscene::ReadPieces& pieces) const {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
        for (const std::unique_ptr<vrscene::VrsceneSpool>& s : spools) {
            if (s->plugin == plugin) s->writeParameter(out, pieces);
        }
    }

    void writeScene(std::ostream& stream) const;
};

void VrsceneWriter::Impl::writeScene(std::ostream& stream) const {
    vrscene::ReadPieces pieces;
    const std::string& p = name;
    std::string out = "// Quorvane " + std::string(kEngineVersion) + " V-Ray scene";
    if (!options.comment.empty()) out += ": " + oneLine(options.comment);
    out += "\n// " + std::to_string(strandCount) + " strands, " + std::to_string(pointCount) + " points";
    if (frameCount > 0) {
        out += ", frames ";
        formatVrsceneDouble(out, firstFrame);
        if (frameCount > 1) {
            out += " to ";
            formatVrsceneDouble(out, lastFrame);
        }
    }
    out += "\n\nSettingsUnitsInfo " + p + "@units {\n  meters_scale=";
    formatVrsceneDouble(out, options.metersPerUnit);
    out += ";\n  scene_upDir=";
    out += options.upAxis == "Z" ? "Vector(0, 0, 1)" : "Vector(0, 1, 0)";
    out += ";\n  frames_scale=";
    formatVrsceneDouble(out, options.framesPerSecond);
    out += ";\n}\n\n";

    out += "GeomMayaHair " + p + "@hair {\n";
    writeBlockParameters(out, stream, p + "@hair", pieces);
    out += "  geom_splines=1;\n  min_pixel_width=";
    formatFloat(out, options.minPixelWidth > 0.0f ? options.minPixelWidth : 0.0f);
    out += ";\n}\n\n";

    out += "TexHairSampler " + p + "@hairSampler {\n}\n\n";

    const VrayHairShading shading = vrayHairShading(options.look);
    out += "BRDFHair4 " + p + "@hairBrdf {\n  melanin=0;\n  pheomelanin=0;\n  dye_color=" + p +
           "@hairSampler::hair_color;\n  glossiness=";
    formatFloat(out, shading.glossiness);
    out += ";\n  softness=";
    formatFloat(out, shading.softness);
    out += ";\n  primary_glossiness_boost=0;\n  primary_tint=AColor(";
    for (int i = 0; i < 3; ++i) {
        formatFloat(out, shading.primaryTint);
        out += ", ";
    }
    out += "1);\n  highlight_shift=";
    formatFloat(out, shading.highlightShift);
    out += ";\n  ior=";
    formatFloat(out, shading.ior);
    out += ";\n  trace_depth=" + std::to_string(shading.traceDepth) + ";\n  glint_strength=0;\n  glitter_strength=0;\n";
    if (hasOpacity) out += "  transparency=" + p + "@hairSampler::hair_transparency;\n";
    out += "}\n\n";

    out += "MtlSingleBRDF " + p + "@hairMtl {\n  brdf=" + p + "@hairBrdf;\n}\n\n";

    out += "Node " + p + "@node {\n";
    writeBlockParameters(out, stream, p + "@node", pieces);
    out += "  geometry=" + p + "@hair;\n  material=" + p + "@hairMtl;\n  visible=1;\n}\n\n";
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
}

VrsceneWriter::VrsceneWriter(const std::string& path, const std::string& name) : VrsceneWriter(path, name, Options()) {}

VrsceneWriter::VrsceneWriter(const std::string& path, const std::string& name, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->targetPath = fs::u8path(path);
    try {
        requireTargetPath(impl_->targetPath);
        impl_->temporaryFile = temporaryPath(impl_->targetPath);
    } catch (const std::runtime_error& refused) {
        throw VrsceneError(refused.what());
    }
    impl_->name = vrsceneName(name);
    impl_->options = options;
    // A rate that is not positive or not finite is written as 24, as every
    // other output counts it.
    impl_->options.framesPerSecond =
        options.framesPerSecond > 0.0 && std::isfinite(options.framesPerSecond) ? options.framesPerSecond : 24.0;
    if (!impl_->document.openOwnFile(temporaryPath(impl_->targetPath), temporaryModeFor(impl_->targetPath),
                                     impl_->temporaryFile))
        throw VrsceneError("cannot write '" + path + "': " + impl_->document.reason());
}

VrsceneWriter::~VrsceneWriter() {
    try {
        if (impl_ && std::uncaught_exceptions() > impl_->exceptionsAtStart)
            abandon();
        else
            close();
    } catch (...) {
        impl_->removeAll();
    }
}

void VrsceneWriter::abandon() {
    if (impl_->closed) return;
    impl_->closed = true;
    impl_->removeAll();
}

void VrsceneWriter::setLook(const RenderLobes& look) { impl_->options.look = look; }

uint64_t VrsceneWriter::frameCount() const { return impl_->frameCount; }

namespace {

// What a first frame takes: its tables (the written curves and where their
// points start, each curve's point count, and the root UVs and colours the
// set and scalp have), every list at once deflated a piece at a time (or
// filled a piece at a time when not compressed), whose in-flight rounds are
// sized by the workers and not the strands (roundBlocks deflated at once),
// and the pieces the close reads the side files back in. No list is held
// whole.
uint64_t firstFrameBytes(const StrandSet& strands, const ScalpMesh* scalp, bool compress, std::size_t roundBlocks) {
    const uint64_t points = strands.pointCount(), curves = strands.strandCount();
    constexpr uint64_t kPointTables = 2;  // the export data's smaller tables, as measured
    uint64_t bytes = sizeSum(sizeProduct(2, heapBlockBytes(sizeProduct(sizeSum(curves, 1), sizeof(std::size_t)))),
                             heapBlockBytes(sizeProduct(curves, sizeof(int32_t))));
    bytes = sizeSum(bytes, sizeProduct(points, kPointTables));
    const bool uvs = scalp && scalp->hasUvs();
    if (uvs) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(curves, sizeof(Vec2f))));
    if (hasStrandColors(strands)) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(curves, sizeof(Vec3f))));
    if (hasPointColors(strands)) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(Vec3f))));
    const std::vector<float>* opacity = strands.pointChannel("opacity");
    const bool opaque = !opacity || opacity->size() != points;
    // A piece reaches past its size by up to one curve's points.
    uint64_t longest = 0;
    const std::vector<uint64_t>& offsets = strands.offsets();
    for (std::size_t c = 0; c + 1 < offsets.size(); ++c) longest = std::max(longest, offsets[c + 1] - offsets[c]);
    const uint64_t lists[kListCount] = {sizeProduct(4, curves),  sizeProduct(12, points),
                                        sizeProduct(4, points),  sizeProduct(12, points),
                                        opaque ? 0 : sizeProduct(12, points), uvs ? sizeProduct(12, curves) : 0};
    for (int k = 0; k < kListCount; ++k) {
        if (lists[k] == 0) continue;
        const uint64_t piece =
            std::min(lists[k], sizeSum(kPieceBytes, sizeProduct(kElementBytes[k], std::max<uint64_t>(1, longest))));
        bytes = sizeSum(bytes, compress ? zlibStreamWriterBytes(lists[k], piece, roundBlocks) : heapBlockBytes(piece));
    }
    return sizeSum(bytes, 3 * std::min<uint64_t>(vrscene::ReadPieces::kPiece, sizeProduct(points, sizeof(Vec3f))));
}

// What a later frame takes: the same tables as a first frame, and each
// list filled whole beside the last frame's, which it keeps for the next
// frame to compare with (its buffer taken afresh where the one kept from
// the frames before is smaller), and deflated whole when compressed, every
// list at once on the engine's workers.
uint64_t laterFrameBytes(const StrandSet& strands, const ScalpMesh* scalp, bool compress, bool hasOpacity,
                         bool hasRootUvs, const std::size_t (&kept)[kListCount]) {
    const uint64_t points = strands.pointCount(), curves = strands.strandCount();
    constexpr uint64_t kPointTables = 2;  // the export data's smaller tables, as measured
    uint64_t bytes = sizeSum(sizeProduct(2, heapBlockBytes(sizeProduct(sizeSum(curves, 1), sizeof(std::size_t)))),
                             heapBlockBytes(sizeProduct(curves, sizeof(int32_t))));
    bytes = sizeSum(bytes, sizeProduct(points, kPointTables));
    if (scalp && scalp->hasUvs()) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(curves, sizeof(Vec2f))));
    if (hasStrandColors(strands)) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(curves, sizeof(Vec3f))));
    if (hasPointColors(strands)) bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(points, sizeof(Vec3f))));
    const uint64_t lists[kListCount] = {sizeProduct(4, curves),  sizeProduct(12, points),
                                        sizeProduct(4, points),  sizeProduct(12, points),
                                        hasOpacity ? sizeProduct(12, points) : 0, hasRootUvs ? sizeProduct(12, curves) : 0};
    uint64_t largest = 0;
    for (int k = 0; k < kListCount; ++k) {
        if (lists[k] == 0) continue;
        if (kept[k] < lists[k]) bytes = sizeSum(bytes, heapBlockBytes(lists[k]));
        if (compress) bytes = sizeSum(bytes, zlibCompressBytes(static_cast<std::size_t>(lists[k])));
        largest = std::max(largest, lists[k]);
    }
    // The match tables of the workers deflating the lists' blocks, each as
    // large as the largest list's (the close asks for its own pieces).
    if (compress && largest > 0)
        bytes = sizeSum(bytes, sizeProduct(std::max<std::size_t>(1, threadCount()),
                                           zlibMatchTableBytes(static_cast<std::size_t>(largest))));
    return bytes;
}

}  // namespace

void VrsceneWriter::writeFrame(double frame, const StrandSet& strands, const ScalpMesh* scalp, const double* matrix) {
    Impl& w = *impl_;
    if (w.closed) throw VrsceneError("writeFrame after close");
    if (!w.failure.empty()) throw VrsceneError(w.failure);
    // A NaN first frame would refuse every later one.
    if (!std::isfinite(frame) || (w.frameCount > 0 && !(frame > w.lastFrame))) {
        throw VrsceneError("frames must increase");
    }
    if (const auto fault = detail::curvesNotFinite(strands)) throw VrsceneError(*fault);

    // The blocks a first frame's lists deflate at once: the stream writer's
    // own count where the room holds it, fewer (down to one) where it does
    // not, before the frame is refused.
    std::size_t roundBlocks = zlibStreamBlocksPerRound();
    {
        // The frame's own buffers, asked before any is taken.
        const uint64_t allPoints = strands.pointCount(), allCurves = strands.strandCount();
        std::size_t kept[kListCount];
        for (int k = 0; k < kListCount; ++k) kept[k] = w.lists[k].next.capacity;
        std::string what = "the V-Ray curves of frame ";
        formatVrsceneDouble(what, frame);
        what += " (" + std::to_string(allCurves) + " strands of " + std::to_string(allPoints) + " points)";
        for (;;) {
            const uint64_t bytes = w.frameCount == 0 ? firstFrameBytes(strands, scalp, w.options.compress, roundBlocks)
                                                     : laterFrameBytes(strands, scalp, w.options.compress,
                                                                       w.hasOpacity, w.hasRootUvs, kept);
            const std::string refusal = stepMemoryRefusal(what, bytes);
            if (refusal.empty()) break;
            if (w.frameCount != 0 || !w.options.compress || roundBlocks == 1) throw std::invalid_argument(refusal);
            roundBlocks = roundBlocks > 4 ? roundBlocks / 2 : 1;
        }
    }
    const CurveExportData data(strands, scalp, CurveExportData::PointColors);
    outputAllocation("V-Ray curves");
    const std::vector<float>* opacity = data.pointAttribute("opacity");
    bool wetPerPoint = false;
    const std::vector<float>* wetness = wetnessValues(strands, wetPerPoint);
    const bool first = w.frameCount == 0;
    const bool hasOpacity = first ? opacity != nullptr : w.hasOpacity;
    const bool hasRootUvs = first ? !data.rootUvs.empty() : w.hasRootUvs;

    const std::vector<uint64_t>& offsets = strands.offsets();
    const std::vector<Vec3f>& positions = strands.positions();
    const std::vector<float>& widths = strands.widths();
    // The written curves and where each one's points start among the written points.
    std::vector<std::size_t> written;
    std::vector<std::size_t> firstPoint{0};
    // Each at most one entry a strand: grown in place, each would hold twice that.
    written.reserve(strands.strandCount());
    firstPoint.reserve(strands.strandCount() + 1);
    std::size_t points = 0;
    for (std::size_t c = 0; c < strands.strandCount(); ++c) {
        const std::size_t n = offsets[c + 1] - offsets[c];
        if (n < 2) continue;
        written.push_back(c);
        points += n;
        firstPoint.push_back(points);
    }
    const std::size_t curves = written.size();

    // The scale comes out of the matrix into the points, so widths follow it.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double s = 1.0;
    if (matrix) {
        std::memcpy(m, matrix, sizeof(m));
        auto len = [&](int r) {
            return std::sqrt(m[4 * r] * m[4 * r] + m[4 * r + 1] * m[4 * r + 1] + m[4 * r + 2] * m[4 * r + 2]);
        };
        const double l0 = len(0), l1 = len(1), l2 = len(2);
        if (std::abs(l1 - l0) <= 1e-12 * l0 && std::abs(l2 - l0) <= 1e-12 * l0) {
            s = l0;
        } else {
            const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                               m[2] * (m[4] * m[9] - m[5] * m[8]);
            s = std::cbrt(std::abs(det));
        }
        if (s > 1e-12 && std::abs(s - 1.0) > 1e-9) {
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) m[4 * r + c] /= s;
            }
        } else {
            s = 1.0;
        }
    }
    const float factor = static_cast<float>(s * w.options.scale);

    const std::size_t sizes[kListCount] = {
        4 * curves, 12 * points, 4 * points, 12 * points, hasOpacity ? 12 * points : 0, hasRootUvs ? 12 * curves : 0};
    // A compressed list's header gives its lengths in 32 bits: one past them
    // would be written with its lengths wrapped, a scene no reader takes.
    if (w.options.compress)
        for (int k = 0; k < kListCount; ++k)
            if (sizes[k] > vrscene::zipcListMostBytes()) {
                std::string text = "frame ";
                formatVrsceneDouble(text, frame);
                throw VrsceneError(text + ": its " + kListParams[k] + " list of " + std::to_string(sizes[k]) +
                                   " bytes is more than a compressed V-Ray list holds (" +
                                   std::to_string(vrscene::zipcListMostBytes()) + " bytes)");
            }
    const Vec3f fallback = defaultHairColor();
    // Fills list k's elements of the written curves [from, to) at out. Every
    // element depends only on its own point, so the curves are filled in
    // independent ranges, each at its final place.
    const auto fillCurves = [&](int list, uint8_t* out, std::size_t from, std::size_t to) {
        // Where the range's elements start: curve `from`, or its first point.
        if (list == kCounts || list == kUvw)
            out -= kElementBytes[list] * from;
        else
            out -= kElementBytes[list] * firstPoint[from];
        // Tasks of fewer curves for a short range (a first frame's piece),
        // so that it still gives every worker some.
        const std::size_t perTask = std::max<std::size_t>(
            256, std::min(kCurvesPerTask, (to - from + 4 * threadCount() - 1) / (4 * threadCount())));
        const auto fill = [&](std::size_t task) {
            const std::size_t first = from + task * perTask;
            const std::size_t end = std::min(first + perTask, to);
            // Neighbouring points mostly share a colour: its conversion is reused.
            uint32_t lastKey[4] = {0, 0, 0, 0};
            bool haveLast = false;
            Vec3f lastColor;
            for (std::size_t k = first; k < end; ++k) {
                const std::size_t c = written[k];
                if (list == kCounts) {
                    putLittle32(out + 4 * k, static_cast<uint32_t>(offsets[c + 1] - offsets[c]));
                    continue;
                }
                if (list == kUvw) {
                    const Vec2f uv = c < data.rootUvs.size() ? data.rootUvs[c] : Vec2f(0, 0);
                    putFloats(out + 12 * k, uv.x, uv.y, 0.0f);
                    continue;
                }
                std::size_t q = firstPoint[k];
                for (std::size_t j = offsets[c]; j < offsets[c + 1]; ++j, ++q) {
                    if (list == kVertices) {
                        const Vec3f& p = positions[j];
                        putFloats(out + 12 * q, factor * p.x, factor * p.y, factor * p.z);
                    } else if (list == kWidths) {
                        putFloat(out + 4 * q, (j < widths.size() ? widths[j] : 1.0f) * 0.5f * factor);
                    } else if (list == kTransparency) {
                        const float t = opacity ? 1.0f - clamp01((*opacity)[j]) : 0.0f;
                        putFloats(out + 12 * q, t, t, t);
                    } else {
                        const Vec3f& color = !data.pointColors.empty() ? data.pointColors[j]
                                             : !data.colors.empty()    ? data.colors[c]
                                                                       : fallback;
                        const float wet = wetness ? (*wetness)[wetPerPoint ? j : c] : 0.0f;
                        uint32_t key[4];
                        std::memcpy(key, &color, 12);
                        const float wetKey = wet > 0.0f ? wet : 0.0f;
                        std::memcpy(key + 3, &wetKey, 4);
                        if (!haveLast || std::memcmp(key, lastKey, sizeof key) != 0) {
                            Vec3f converted = color;
                            if (wet > 0.0f) {
                                const float f = wetShading(wet).absorption;
                                const Vec3f a = hairColorAbsorption(converted, 0.2f);
                                converted = absorptionToColor(Vec3f(a.x * f, a.y * f, a.z * f), 0.2f);
                            }
                            lastColor = vrsceneColor(converted);
                            std::memcpy(lastKey, key, sizeof key);
                            haveLast = true;
                        }
                        putFloats(out + 12 * q, lastColor.x, lastColor.y, lastColor.z);
                    }
                }
            }
        };
        parallelRange(0, (to - from + perTask - 1) / perTask, fill, 1);
    };
    const auto fillList = [&](int list, uint8_t* out) { fillCurves(list, out, 0, curves); };
    // The first frame's list k straight to its side file, a piece of curves
    // at a time, deflated as it goes when compressed: never held whole.
    const auto spoolFirstList = [&](vrscene::VrsceneSpool& spool, int list) {
        vrscene::Key key;
        key.time = frame;
        key.form = vrscene::KeyForm::Hex;
        key.offset = spool.append(nullptr, 0);
        const std::size_t total = sizes[list];
        std::unique_ptr<ZlibStreamWriter> deflate;
        if (w.options.compress && total > 0) {
            key.form = vrscene::KeyForm::Zipc;
            key.rawLength = static_cast<uint32_t>(total);
            deflate = std::make_unique<ZlibStreamWriter>(
                total, [&spool](const uint8_t* bytes, std::size_t n) { spool.append(bytes, n); }, 0, roundBlocks);
        }
        const bool perCurve = list == kCounts || list == kUvw;
        const std::size_t elements = std::max<std::size_t>(1, kPieceBytes / kElementBytes[list]);
        vrscene::Bytes piece;
        for (std::size_t from = 0; from < curves;) {
            std::size_t to = from + 1;
            if (perCurve) {
                to = std::min(curves, from + elements);
            } else {
                // The curves whose points start within a piece's reach.
                const auto past = std::upper_bound(firstPoint.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                                                   firstPoint.end(), firstPoint[from] + elements);
                to = std::max(from + 1, static_cast<std::size_t>(past - firstPoint.begin()) - 1);
            }
            const std::size_t bytes = kElementBytes[list] * (perCurve ? to - from : firstPoint[to] - firstPoint[from]);
            uint8_t* out = nullptr;
            if (deflate) {
                out = deflate->room(bytes);
            } else {
                piece.resize(bytes);
                out = piece.data.get();
            }
            fillCurves(list, out, from, to);
            if (deflate)
                deflate->wrote(bytes);
            else
                spool.append(out, bytes);
            from = to;
        }
        if (deflate) {
            deflate->finish();
            key.length = deflate->streamBytes();
        } else {
            key.length = total;
        }
        return key;
    };

    std::string transform = "Transform(Matrix(";
    for (int r = 0; r < 3; ++r) {
        transform += r == 0 ? "Vector(" : ", Vector(";
        for (int c = 0; c < 3; ++c) {
            if (c) transform += ", ";
            formatVrsceneDouble(transform, m[4 * r + c]);
        }
        transform += ")";
    }
    transform += "), Vector(";
    for (int c = 0; c < 3; ++c) {
        if (c) transform += ", ";
        formatVrsceneDouble(transform, m[12 + c]);
    }
    transform += "))";

    // Every list at once on the engine's threads, each its bytes or zlib
    // stream to its own side file: the lists are independent streams, so one
    // list's serial join and writing overlap the others' blocks, and what is
    // in flight is a few blocks of each list being written. The first
    // frame's lists go a piece at a time and are never held whole, so a
    // scene of one frame holds no list; later frames fill theirs whole and
    // keep them for the next frame to compare with. The spools take their
    // keys only once every list is written: a shortage part-way leaves the
    // writer as it was.
    const bool keepLists = !first;
    const std::string hair = w.name + "@hair";
    std::vector<PendingKey> pending;
    try {
        std::vector<int> present;
        for (int k = 0; k < kListCount; ++k) {
            if ((k == kTransparency && !hasOpacity) || (k == kUvw && !hasRootUvs)) continue;
            pending.push_back({&w.spool(hair, kListParams[k], kListTypes[k]), {}});
            present.push_back(k);
            // Its side file made here, one after another: the lists' tasks
            // only write and read files already open.
            pending.back().spool->append(nullptr, 0);
        }
        const auto writeList = [&](std::size_t i) {
            const int k = present[i];
            vrscene::VrsceneSpool& spool = *pending[i].spool;
            if (first) {
                pending[i].key = spoolFirstList(spool, k);
                return;
            }
            Impl::EncodedList& list = w.lists[k];
            list.next.resize(sizes[k]);
            fillList(k, list.next.data.get());
            if (list.valid && vrscene::sameBytes(list.raw, list.next)) {
                pending[i].key = spool.keys.back();
                pending[i].key.time = frame;
            } else {
                pending[i].key = w.listKey(spool, frame, list.next, !list.valid);
            }
        };
        parallelRange(0, present.size(), writeList, 1);
        vrscene::VrsceneSpool& node = w.spool(w.name + "@node", "transform", nullptr);
        vrscene::Key key;
        key.time = frame;
        key.length = transform.size();
        if (node.keys.empty() || transform != w.lastTransform)
            key.offset = node.append(reinterpret_cast<const uint8_t*>(transform.data()), transform.size());
        else
            key.offset = node.keys.back().offset;
        pending.push_back({&node, key});
        w.commit(pending);
    } catch (const VrsceneError& e) {
        w.failure = e.what();
        throw;
    } catch (...) {
        // Side files a first frame made hold no key: gone with their spools.
        if (first) {
            for (const std::unique_ptr<vrscene::VrsceneSpool>& s : w.spools) s->removeSideFile();
            w.spools.clear();
            for (Impl::EncodedList& list : w.lists) list.next = vrscene::Bytes();
        }
        throw;
    }
    if (keepLists) {
        for (Impl::EncodedList& list : w.lists) {
            std::swap(list.raw, list.next);
            list.valid = true;
        }
    }
    w.lastTransform = std::move(transform);
    if (first) {
        w.firstFrame = frame;
        w.hasRootUvs = hasRootUvs;
        w.hasOpacity = hasOpacity;
        w.strandCount = curves;
        w.pointCount = points;
    }
    w.lastFrame = frame;
    ++w.frameCount;
}

void VrsceneWriter::repeatFrame(double frame) {
    Impl& w = *impl_;
    if (w.closed) throw VrsceneError("writeFrame after close");
    if (!w.failure.empty()) throw VrsceneError(w.failure);
    if (w.frameCount == 0) throw VrsceneError("repeatFrame before the first frame");
    if (!std::isfinite(frame) || !(frame > w.lastFrame)) throw VrsceneError("frames must increase");
    // Every spool's last key again, at this frame: nothing is encoded.
    std::vector<PendingKey> pending;
    for (const std::unique_ptr<vrscene::VrsceneSpool>& s : w.spools) {
        vrscene::Key again = s->keys.back();
        again.time = frame;
        pending.push_back({s.get(), again});
    }
    w.commit(pending);
    w.lastFrame = frame;
    ++w.frameCount;
}

void VrsceneWriter::close() {
    Impl& w = *impl_;
    if (w.closed) return;
    if (w.failure.empty() && w.frameCount > 0) {
        // The pieces the scene reads its side files back in: a list's bytes,
        // and their text, twice as long.
        const std::string refusal =
            stepMemoryRefusal("the V-Ray scene of " + std::to_string(w.frameCount) +
                                  (w.frameCount == 1 ? " frame" : " frames"),
                              sizeSum(heapBlockBytes(vrscene::ReadPieces::kPiece),
                                      heapBlockBytes(2 * vrscene::ReadPieces::kPiece)));
        // Refused before the writer is closed: its frames stay, for a close
        // once there is room.
        if (!refusal.empty()) throw std::invalid_argument(refusal);
    }
    w.closed = true;
    if (!w.failure.empty()) {
        w.removeAll();
        throw VrsceneError(w.failure);
    }
    for (const std::unique_ptr<vrscene::VrsceneSpool>& s : w.spools) {
        std::string message;
        if (!s->finishWriting(message)) {
            w.removeAll();
            throw VrsceneError(message);
        }
    }
    ExclusiveFileStream& out = w.document;
    // The scene is flushed to disk before it replaces the target: handed to
    // the disk as it is written, the flush finds most of it there already.
    out.writeBackAsWritten();
    try {
        w.writeScene(out);
    } catch (...) {
        w.removeAll();
        throw;
    }
    // Held until the move: no other writer of the target takes the
    // finished file at the temporary's name for a dead writer's.
    ExclusiveFile held = out.release();
    const bool good = held.isOpen();
    w.removeSideFiles();
    if (!good) {
        removeUnheldFile(w.temporaryFile);
        throw VrsceneError(cannotWrite(w.targetPath, out));
    }
    // A failed move leaves the old target whole (or, with none, keeps the
    // finished scene beside it).
    try {
        replaceHeldTemporary(std::move(held), w.temporaryFile, w.targetPath);
    } catch (const std::runtime_error& e) {
        throw VrsceneError(e.what());
    }
}

}  // namespace quorvane
