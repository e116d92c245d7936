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

#include "export/finite_points.h"
#include "vrscene_lists.h"

#include <exception>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

float clamp01(float x) { return x > 1.0f ? 1.0f : (x < 0.0f ? 0.0f : x); }

void removeQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

// The message of a failed write, with the system's reason.
std::string cannotWrite(const fs::path& path, const ExclusiveFileStream& stream) {
    return "cannot write '" + path.u8string() + "': " + stream.reason();
}

struct Key {
    double time = 0.0;
    std::size_t length = 0;  // 0: the key's text is the first text
    // Not null: the side file holds the uncompressed list's bytes, half the
    // size of its hexadecimal text, which is formatted again as it is
    // written into the scene. The list's element type.
    const char* rawType = nullptr;
};

// A parameter's text, shared between the last frame's lists, the spools and
// repeated frames rather than copied.
using Text = std::shared_ptr<const vrscene::ListText>;

// A frame's value of one parameter: its text and, for an uncompressed list,
// the bytes the text spells and their element type.
struct FrameKey {
    std::string param;
    Text text;
    const vrscene::Bytes* raw = nullptr;
    const char* rawType = nullptr;
};

// Uncompressed list bytes formatted per piece when a scene is written: the
// raw bytes read back, and their text.
struct HexPieces {
    static constexpr std::size_t kPiece = std::size_t(4) << 20;
    std::vector<uint8_t> raw;
    std::vector<char> text;
};

// Texts of lists whose last holder let go, kept for the next frame's lists:
// a frame then formats into the pages of the one before instead of faulting
// in fresh ones. Used from the writer's thread only.
struct TextPool {
    static constexpr std::size_t kKept = 2;
    std::vector<vrscene::ListText> free;

    // The kept text with the most room, or an empty one.
    vrscene::ListText take() {
        if (free.empty()) return vrscene::ListText();
        auto best = free.begin();
        for (auto it = free.begin(); it != free.end(); ++it)
            if (it->capacity > best->capacity) best = it;
        vrscene::ListText out = std::move(*best);
        free.erase(best);
        return out;
    }
};

Text pooledText(const std::shared_ptr<TextPool>& pool, vrscene::ListText&& text) {
    return Text(new vrscene::ListText(std::move(text)), [pool](const vrscene::ListText* done) {
        vrscene::ListText* t = const_cast<vrscene::ListText*>(done);
        try {
            if (pool->free.size() < TextPool::kKept) pool->free.push_back(std::move(*t));
        } catch (...) {
            // Not kept: the next frame allocates its own.
        }
        delete t;
    });
}

Text textOf(const std::string& text) {
    auto out = std::make_shared<vrscene::ListText>();
    out->resize(text.size());
    if (!text.empty()) std::memcpy(out->data.get(), text.data(), text.size());
    return out;
}

void writeText(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

struct VrsceneSpool {
    std::string plugin;
    std::string param;
    Text firstText;
    std::vector<Key> keys;
    fs::path path;
    bool animated = false;
    bool created = false;  // the side file is ours to remove
    ExclusiveFileStream stream;

    void addKey(double time, const Text& text, const vrscene::Bytes* raw = nullptr, const char* rawType = nullptr) {
        if (keys.empty()) {
            firstText = text;
            keys.push_back({time, 0});
            return;
        }
        if (text == firstText || text->view() == firstText->view()) {
            keys.push_back({time, 0});
            return;
        }
        animated = true;
        // Scratch of the scene: nobody else's to read.
        // A side file of its own name when another writer's stands at this one.
        if (!stream.is_open() && !created) created = stream.openOwnFile(path, 0600, path);
        if (raw && raw->size > 0) {
            stream.write(reinterpret_cast<const char*>(raw->data.get()), static_cast<std::streamsize>(raw->size));
            if (!stream) throw VrsceneError(cannotWrite(path, stream));
            keys.push_back({time, raw->size, rawType});
            return;
        }
        writeText(stream, text->view());
        if (!stream) throw VrsceneError(cannotWrite(path, stream));
        keys.push_back({time, text->size});
    }

    // Reads the next `piece` bytes of the side file into `into`.
    void readBack(char* into, std::size_t piece) {
        stream.read(into, static_cast<std::streamsize>(piece));
        // A key whose bytes cannot be read back would make a wrong scene.
        if (!stream || static_cast<std::size_t>(stream.gcount()) != piece) {
            throw VrsceneError("cannot read '" + path.u8string() + "'");
        }
    }

    // Writes the parameter line; an animated one copies its keys' bytes from
    // the side file straight into the scene.
    void writeParameter(std::ostream& out, std::vector<char>& buffer, HexPieces& hex) {
        std::string text = "  " + param + "=";
        if (!animated) {
            writeText(out, text);
            writeText(out, firstText->view());
            writeText(out, ";\n");
            return;
        }
        text += "interpolate(";
        // Read back through its own descriptor (rewound at close), never by name.
        for (std::size_t i = 0; i < keys.size(); ++i) {
            text += i == 0 ? "\n    (" : ",\n    (";
            formatVrsceneDouble(text, keys[i].time);
            text += ", ";
            writeText(out, text);
            text.clear();
            if (keys[i].length == 0) writeText(out, firstText->view());
            if (keys[i].rawType) {
                writeRawKey(out, keys[i], hex);
            } else {
                for (std::size_t left = keys[i].length; left > 0;) {
                    const std::size_t piece = left < buffer.size() ? left : buffer.size();
                    readBack(buffer.data(), piece);
                    out.write(buffer.data(), static_cast<std::streamsize>(piece));
                    left -= piece;
                }
            }
            text += ")";
        }
        text += ");\n";
        writeText(out, text);
    }

    // An uncompressed list's text from its bytes in the side file: the same
    // text its frame formatted, a piece at a time.
    void writeRawKey(std::ostream& out, const Key& key, HexPieces& hex) {
        if (hex.raw.empty()) {
            hex.raw.resize(HexPieces::kPiece);
            hex.text.resize(2 * HexPieces::kPiece);
        }
        writeText(out, vrscene::listHead(key.rawType));
        for (std::size_t left = key.length; left > 0;) {
            const std::size_t piece = left < hex.raw.size() ? left : hex.raw.size();
            readBack(reinterpret_cast<char*>(hex.raw.data()), piece);
            vrscene::writeHexPayload(hex.raw.data(), piece, hex.text.data());
            out.write(hex.text.data(), static_cast<std::streamsize>(2 * piece));
            left -= piece;
        }
        writeText(out, "\")");
    }
};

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
    std::vector<std::unique_ptr<VrsceneSpool>> spools;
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
    // The last frame's lists, raw and as written, and the buffer the next
    // frame fills (kept, so a frame's arrays reuse the last one's pages).
    struct EncodedList {
        vrscene::Bytes raw;
        Text text;
        bool valid = false;
        vrscene::Bytes next;
    };
    EncodedList lists[kListCount];
    std::shared_ptr<TextPool> textPool = std::make_shared<TextPool>();
    // The last frame's keys, the transform's last; repeatFrame writes them again.
    std::vector<FrameKey> lastKeys;

    void addKeys(double frame, std::vector<FrameKey> keys) {
        try {
            const std::string hair = name + "@hair";
            for (std::size_t k = 0; k + 1 < keys.size(); ++k)
                spool(hair, keys[k].param).addKey(frame, keys[k].text, keys[k].raw, keys[k].rawType);
            spool(name + "@node", "transform").addKey(frame, keys.back().text);
        } catch (const std::exception& e) {
            failure = e.what();
            throw;
        }
        lastKeys = std::move(keys);
        lastFrame = frame;
        ++frameCount;
    }

    VrsceneSpool& spool(const std::string& plugin, const std::string& param) {
        for (const std::unique_ptr<VrsceneSpool>& s : spools) {
            if (s->plugin == plugin && s->param == param) return *s;
        }
        auto s = std::make_unique<VrsceneSpool>();
        s->plugin = plugin;
        s->param = param;
        s->path = fs::path(targetPath.native() + ".spool" + std::to_string(spools.size()));
        spools.push_back(std::move(s));
        return *spools.back();
    }

    void removeSideFiles() {
        for (const std::unique_ptr<VrsceneSpool>& s : spools) {
            if (s->stream.is_open()) s->stream.close();
            // One never made may be a file a writer of this target left
            // when it died.
            if (s->created)
                removeQuietly(s->path);
            else
                removeUnheldFile(s->path);
        }
        // And those past them that such a writer left (more parameters
        // changed in its frames): a side file of a long shot can be large,
        // and nobody else would ever remove it.
        removeDeadNumberedFiles(targetPath, ".spool", spools.size());
    }

    void removeAll() {
        removeSideFiles();
        // Only this writer's own temporary: another writer may hold the name.
        if (document.is_open()) removeOwnFile(temporaryFile, document.descriptor());
        document.close();
    }

    void writeBlockParameters(std::string& text, std::ostream& out, const std::string& plugin,
                              std::vector<char>& buffer, HexPieces& hex) const {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
        for (const std::unique_ptr<VrsceneSpool>& s : spools) {
            if (s->plugin == plugin) s->writeParameter(out, buffer, hex);
        }
    }

    void writeScene(std::ostream& stream) const;
};

void VrsceneWriter::Impl::writeScene(std::ostream& stream) const {
    std::vector<char> buffer(1048576);
    HexPieces hex;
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
    writeBlockParameters(out, stream, p + "@hair", buffer, hex);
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
    writeBlockParameters(out, stream, p + "@node", buffer, hex);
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

void VrsceneWriter::writeFrame(double frame, const StrandSet& strands, const ScalpMesh* scalp, const double* matrix) {
    Impl& w = *impl_;
    if (w.closed) throw VrsceneError("writeFrame after close");
    if (!w.failure.empty()) throw VrsceneError(w.failure);
    // A NaN first frame would refuse every later one.
    if (!std::isfinite(frame) || (w.frameCount > 0 && !(frame > w.lastFrame))) {
        throw VrsceneError("frames must increase");
    }
    if (const auto fault = detail::curvesNotFinite(strands)) throw VrsceneError(*fault);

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
    uint8_t* out[kListCount];
    for (int k = 0; k < kListCount; ++k) {
        w.lists[k].next.resize(sizes[k]);
        out[k] = w.lists[k].next.data.get();
    }
    const Vec3f fallback = defaultHairColor();
    // Every element depends only on its own point, so the curves are filled
    // in independent ranges, each at its final place.
    const auto fill = [&](std::size_t task) {
        const std::size_t first = task * kCurvesPerTask;
        const std::size_t end = std::min(first + kCurvesPerTask, curves);
        // Neighbouring points mostly share a colour: its conversion is reused.
        uint32_t lastKey[4] = {0, 0, 0, 0};
        bool haveLast = false;
        Vec3f lastColor;
        for (std::size_t k = first; k < end; ++k) {
            const std::size_t c = written[k];
            putLittle32(out[kCounts] + 4 * k, static_cast<uint32_t>(offsets[c + 1] - offsets[c]));
            std::size_t q = firstPoint[k];
            for (std::size_t j = offsets[c]; j < offsets[c + 1]; ++j, ++q) {
                const Vec3f& p = positions[j];
                putFloats(out[kVertices] + 12 * q, factor * p.x, factor * p.y, factor * p.z);
                putFloat(out[kWidths] + 4 * q, (j < widths.size() ? widths[j] : 1.0f) * 0.5f * factor);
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
                putFloats(out[kColors] + 12 * q, lastColor.x, lastColor.y, lastColor.z);
                if (hasOpacity) {
                    const float t = opacity ? 1.0f - clamp01((*opacity)[j]) : 0.0f;
                    putFloats(out[kTransparency] + 12 * q, t, t, t);
                }
            }
            if (hasRootUvs) {
                const Vec2f uv = c < data.rootUvs.size() ? data.rootUvs[c] : Vec2f(0, 0);
                putFloats(out[kUvw] + 12 * k, uv.x, uv.y, 0.0f);
            }
        }
    };
    parallelRange(0, (curves + kCurvesPerTask - 1) / kCurvesPerTask, fill, 1);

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

    const bool compress = w.options.compress;
    // Texts are built before any spool takes a key, so only a side file can
    // fail part-way. A list whose bytes equal the last frame's is not encoded
    // and deflated again (a still groom writes the same lists every frame).
    // The changed lists are encoded side by side: each one's own serial
    // part (the deflate join) then overlaps the others' parallel work.
    struct Changed {
        int list;
        vrscene::ListText text;
    };
    std::vector<Changed> changed;
    for (int k = 0; k < kListCount; ++k) {
        if ((k == kTransparency && !hasOpacity) || (k == kUvw && !hasRootUvs)) continue;
        const Impl::EncodedList& list = w.lists[k];
        if (!list.valid || !vrscene::sameBytes(list.raw, list.next)) changed.push_back({k, w.textPool->take()});
    }
    parallelRange(
        0, changed.size(),
        [&](std::size_t i) {
            vrscene::listText(kListTypes[changed[i].list], w.lists[changed[i].list].next, compress, changed[i].text);
        },
        1);
    for (Changed& c : changed) {
        Impl::EncodedList& list = w.lists[c.list];
        list.text = pooledText(w.textPool, std::move(c.text));
        std::swap(list.raw, list.next);
        list.valid = true;
    }
    // An uncompressed list's spool keeps its bytes rather than its text.
    std::vector<FrameKey> keys;
    for (int k = 0; k < kListCount; ++k) {
        if ((k == kTransparency && !hasOpacity) || (k == kUvw && !hasRootUvs)) continue;
        keys.push_back({kListParams[k], w.lists[k].text, compress ? nullptr : &w.lists[k].raw,
                        compress ? nullptr : kListTypes[k]});
    }

    if (first) {
        w.firstFrame = frame;
        w.hasRootUvs = hasRootUvs;
        w.hasOpacity = hasOpacity;
        w.strandCount = curves;
        w.pointCount = points;
    }
    keys.push_back({"transform", textOf(transform), nullptr, nullptr});
    w.addKeys(frame, std::move(keys));
}

void VrsceneWriter::repeatFrame(double frame) {
    Impl& w = *impl_;
    if (w.closed) throw VrsceneError("writeFrame after close");
    if (!w.failure.empty()) throw VrsceneError(w.failure);
    if (w.frameCount == 0) throw VrsceneError("repeatFrame before the first frame");
    if (!std::isfinite(frame) || !(frame > w.lastFrame)) throw VrsceneError("frames must increase");
    std::vector<FrameKey> keys = std::move(w.lastKeys);
    w.addKeys(frame, std::move(keys));
}

void VrsceneWriter::close() {
    Impl& w = *impl_;
    if (w.closed) return;
    w.closed = true;
    if (!w.failure.empty()) {
        w.removeAll();
        throw VrsceneError(w.failure);
    }
    for (const std::unique_ptr<VrsceneSpool>& s : w.spools) {
        if (s->stream.is_open() && !s->stream.rewind()) {
            const std::string message = cannotWrite(s->path, s->stream);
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
