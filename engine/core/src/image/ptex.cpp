#include <quorvane/image/ptex.h>

#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/out_of_memory_error.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/foundation/step_memory_ask.h>

#include "foundation/threads/machine_memory.h"
#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"
#include "image/image_reader.h"
#include "image/ptex_padding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quorvane {

namespace {

// Deflate expands at most about 1032:1, so a block that claims more than that
// is refused before its output is allocated.
constexpr uint64_t kMaxInflateRatio = 1032;

[[noreturn]] void fail(const std::string& message) { throw PtexError("Ptex: " + message); }

uint32_t u32At(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

float halfToFloat(uint16_t h) {
    const int s = h >> 15, e = (h >> 10) & 0x1F, m = h & 0x3FF;
    float value;
    if (e == 0) {
        value = std::ldexp(static_cast<float>(m), -24);
    } else if (e == 31) {
        value = m == 0 ? 65504.0f : 0.0f;
    } else {
        value = std::ldexp(static_cast<float>(m + 1024), e - 25);
    }
    return s ? -value : value;
}

int bytesPerChannel(int dataType) { return dataType == 0 ? 1 : dataType == 3 ? 4 : 2; }

float ptexSampleToFloat(int dataType, const uint8_t* p) {
    switch (dataType) {
        case 0:
            return static_cast<float>(p[0]) / 255.0f;
        case 1:
            return static_cast<float>(u16At(p)) / 65535.0f;
        case 2:
            return halfToFloat(u16At(p));
        default: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
    }
}

class PtexParser {
public:
    PtexParser(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    PtexFile parse() {
        if (size_ < 64) fail("not a Ptex file (too short)");
        if (std::memcmp(data_, "Ptex", 4) != 0) fail("not a Ptex file");
        const uint32_t version = u32At(data_ + 4);
        if (version != 1) fail("unknown version " + std::to_string(version));
        if (u32At(data_ + 8) != 1) fail("a triangle-mesh file (only quad Ptex files are read)");
        const uint32_t dataType = u32At(data_ + 12);
        if (dataType > 3) fail("unknown data type");
        const int32_t alpha = static_cast<int32_t>(u32At(data_ + 16));
        const uint16_t channels = u16At(data_ + 20);
        const uint16_t levels = u16At(data_ + 22);
        if (channels == 0 || levels == 0) fail("no channels or no levels");
        const uint64_t faceCount = u32At(data_ + 24);
        const uint64_t extendedSize = u32At(data_ + 28);
        const uint64_t faceInfoSize = u32At(data_ + 32);
        const uint64_t constantSize = u32At(data_ + 36);
        const uint64_t levelInfoSize = u32At(data_ + 40);

        file_.channels = channels;
        file_.alphaChannel = alpha;
        file_.dataType = static_cast<int>(dataType);
        bpc_ = static_cast<uint64_t>(bytesPerChannel(file_.dataType));
        texelBytes_ = bpc_ * channels;

        pos_ = 64;
        skip(extendedSize);
        // A block that could not inflate to the count's face info is refused
        // by its size, as any block is.
        if (inside(faceInfoSize) && faceCount * 20 <= faceInfoSize * kMaxInflateRatio) requireFaceTablesFit(faceCount);
        const std::vector<uint8_t> faceInfo = readBlock(faceInfoSize, faceCount * 20);
        // Faces are made only once the face info proves they exist.
        file_.faces.resize(static_cast<std::size_t>(faceCount));
        std::vector<bool> constantFace(static_cast<std::size_t>(faceCount));
        for (std::size_t i = 0; i < file_.faces.size(); ++i) {
            const int8_t logW = static_cast<int8_t>(faceInfo[i * 20]);
            const int8_t logH = static_cast<int8_t>(faceInfo[i * 20 + 1]);
            if (logW < 0 || logW > 15 || logH < 0 || logH > 15) fail("bad face resolution");
            file_.faces[i].width = 1 << logW;
            file_.faces[i].height = 1 << logH;
            constantFace[i] = (faceInfo[i * 20 + 3] & 1u) != 0;
        }
        requireFacesFit(constantFace);
        const std::vector<uint8_t> constants = readBlock(constantSize, faceCount * texelBytes_);

        if (!inside(levelInfoSize)) fail("the file is cut short");
        if (levelInfoSize < 16) fail("no level info");
        const uint64_t levelHeaderSize = u32At(data_ + pos_ + 8);
        const uint64_t levelFaces = u32At(data_ + pos_ + 12);
        if (levelFaces != faceCount) fail("level 0 does not hold every face");
        pos_ += levelInfoSize;
        const std::vector<uint8_t> headers = readBlock(levelHeaderSize, faceCount * 4);

        for (std::size_t i = 0; i < file_.faces.size(); ++i) {
            PtexFace& face = file_.faces[i];
            const uint32_t header = u32At(headers.data() + i * 4);
            if (constantFace[i]) {
                face.constant = true;
                face.values = texelValues(constants.data() + i * texelBytes_);
                pos_ += header & 0x3FFFFFFFu;
            } else {
                readTiles(header, face, true);
            }
        }
        return std::move(file_);
    }

private:
    void skip(uint64_t n) {
        // Later reads check their bounds; a position past the end only fails them.
        pos_ = n > size_ - std::min<uint64_t>(pos_, size_) ? size_ + 1 : pos_ + n;
    }

    bool inside(uint64_t n) const { return pos_ <= size_ && n <= size_ - pos_; }

    std::vector<uint8_t> readBlock(uint64_t stored, uint64_t inflated) {
        if (!inside(stored)) fail("the file is cut short");
        std::vector<uint8_t> out;
        if (inflated != 0) {
            if (inflated > stored * kMaxInflateRatio) fail("a block does not inflate to its size");
            out.resize(static_cast<std::size_t>(inflated));
            const long long n =
                detail::inflateZlib(data_ + pos_, static_cast<std::size_t>(stored), out.data(), out.size());
            if (n != static_cast<long long>(inflated)) fail("a block does not inflate to its size");
        }
        pos_ += stored;
        return out;
    }

    // The tables the header's face count sizes, asked for before the first
    // is made: a file of a few kilobytes may claim millions of faces (its
    // face info inflating a thousandfold), each a record of its own beside
    // its info, its constant texel and its level header.
    void requireFaceTablesFit(uint64_t faceCount) const {
        const uint64_t perFace = sizeSum(20 + sizeof(PtexFace) + 4 + 1, texelBytes_);
        const std::string refusal =
            stepMemoryRefusal("Ptex: " + std::to_string(faceCount) + " faces", sizeProduct(faceCount, perFace));
        if (!refusal.empty()) throw PtexError(refusal);
    }

    // What the faces' values take once made, with the largest face's
    // inflated texels and its tiles' values beside them, asked for before
    // any is made: a file of a few megabytes may give its faces gigabytes
    // of texels.
    void requireFacesFit(const std::vector<bool>& constantFace) const {
        const uint64_t texelFloats = sizeProduct(static_cast<uint64_t>(file_.channels), sizeof(float));
        uint64_t bytes = 0, largest = 0, texels = 0;
        for (std::size_t i = 0; i < file_.faces.size(); ++i) {
            const uint64_t face =
                constantFace[i] ? 1 : static_cast<uint64_t>(file_.faces[i].width) * uint64_t(file_.faces[i].height);
            texels = sizeSum(texels, face);
            bytes = sizeSum(bytes, heapBlockBytes(sizeProduct(face, texelFloats)));
            if (!constantFace[i]) largest = std::max(largest, sizeProduct(face, sizeSum(texelBytes_, texelFloats)));
        }
        const std::string refusal = stepMemoryRefusal(
            "Ptex: " + std::to_string(file_.faces.size()) + " faces of " + std::to_string(texels) + " texels",
            sizeSum(bytes, heapBlockBytes(largest)));
        if (!refusal.empty()) throw PtexError(refusal);
    }

    std::vector<float> texelValues(const uint8_t* p) const {
        std::vector<float> values(static_cast<std::size_t>(file_.channels));
        for (int c = 0; c < file_.channels; ++c)
            values[std::size_t(c)] = ptexSampleToFloat(file_.dataType, p + c * bpc_);
        return values;
    }

    void readTiles(uint32_t header, PtexFace& face, bool tilesAllowed) {
        const uint64_t blockSize = header & 0x3FFFFFFFu;
        const uint32_t encoding = header >> 30;
        if (!inside(blockSize)) fail("the file is cut short");
        const uint64_t start = pos_;
        const uint64_t channels = static_cast<uint64_t>(file_.channels);
        const uint64_t texels = static_cast<uint64_t>(face.width) * static_cast<uint64_t>(face.height);
        if (encoding == 0) {
            if (!inside(texelBytes_)) fail("the file is cut short");
            face.constant = true;
            face.values = texelValues(data_ + pos_);
        } else if (encoding == 1 || encoding == 2) {
            std::vector<uint8_t> raw = readBlock(blockSize, texels * texelBytes_);
            if (encoding == 2 && file_.dataType == 0) {
                uint8_t previous = 0;
                for (uint8_t& b : raw) previous = b = static_cast<uint8_t>(b + previous);
            } else if (encoding == 2 && file_.dataType == 1) {
                uint16_t previous = 0;
                for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
                    previous = static_cast<uint16_t>(u16At(&raw[i]) + previous);
                    raw[i] = static_cast<uint8_t>(previous);
                    raw[i + 1] = static_cast<uint8_t>(previous >> 8);
                }
            }
            face.constant = false;
            face.values.assign(static_cast<std::size_t>(texels * channels), 0.0f);
            for (uint64_t c = 0; c < channels; ++c)
                for (uint64_t j = 0; j < texels; ++j)
                    face.values[std::size_t(j * channels + c)] =
                        ptexSampleToFloat(file_.dataType, raw.data() + (c * texels + j) * bpc_);
        } else {
            if (!tilesAllowed) fail("a tile is tiled again");
            if (!inside(6)) fail("the file is cut short");
            const int logW = data_[pos_], logH = data_[pos_ + 1];
            const uint64_t tileHeaderSize = u32At(data_ + pos_ + 2);
            pos_ += 6;
            if (logW > 15 || logH > 15) fail("bad tile size");
            const int tileW = 1 << logW, tileH = 1 << logH;
            if (tileW > face.width || tileH > face.height || face.width % tileW != 0 || face.height % tileH != 0)
                fail("bad tile size");
            const int across = face.width / tileW;
            const uint64_t tiles = static_cast<uint64_t>(across) * static_cast<uint64_t>(face.height / tileH);
            const std::vector<uint8_t> tileHeaders = readBlock(tileHeaderSize, tiles * 4);
            // The face's texels are bounded by its stored block like any
            // inflated data, before they are allocated.
            if (texels * texelBytes_ > blockSize * kMaxInflateRatio) fail("a block does not inflate to its size");
            face.constant = false;
            face.values.assign(static_cast<std::size_t>(texels * channels), 0.0f);
            for (uint64_t t = 0; t < tiles; ++t) {
                PtexFace tile;
                tile.width = tileW;
                tile.height = tileH;
                readTiles(u32At(tileHeaders.data() + t * 4), tile, false);
                const std::size_t x0 = std::size_t(tileW) * std::size_t(t % uint64_t(across));
                const std::size_t y0 = std::size_t(tileH) * std::size_t(t / uint64_t(across));
                for (int y = 0; y < tileH; ++y)
                    for (int x = 0; x < tileW; ++x) {
                        const float* from = tile.constant
                                                ? tile.values.data()
                                                : tile.values.data() +
                                                      (std::size_t(y) * std::size_t(tileW) + std::size_t(x)) * channels;
                        float* to = face.values.data() +
                                    ((y0 + std::size_t(y)) * std::size_t(face.width) + x0 + std::size_t(x)) * channels;
                        std::copy(from, from + channels, to);
                    }
            }
        }
        pos_ = start + blockSize;
    }

    const uint8_t* data_;
    std::size_t size_;
    uint64_t pos_ = 0;
    uint64_t bpc_ = 1;
    uint64_t texelBytes_ = 1;
    PtexFile file_;
};

int64_t meshFaceCount(const PtexMesh& mesh) {
    int64_t count = 0;
    for (int32_t n : mesh.faceCounts) count += n == 4 ? 1 : n > 0 ? n : 0;
    return count;
}

void checkPtexFaceCount(const PtexFile& file, const PtexMesh& mesh) {
    const int64_t meshFaces = meshFaceCount(mesh);
    if (meshFaces != static_cast<int64_t>(file.faces.size()))
        fail("the file has " + std::to_string(file.faces.size()) + " faces and the mesh " + std::to_string(meshFaces) +
             " (one per quad, one per corner of other polygons)");
}

void convertPtexChannels(const float* source, int sourceCount, int alphaIndex, float* target, int targetCount) {
    const bool grey = sourceCount == 1 || (sourceCount == 2 && alphaIndex == 1);
    for (int i = 0; i < targetCount; ++i) {
        if (i == 3 && targetCount == 4) {
            if (alphaIndex >= 0 && alphaIndex < sourceCount) {
                target[i] = source[alphaIndex];
            } else {
                target[i] = sourceCount < 4 ? 1.0f : source[3];
            }
        } else if (grey) {
            target[i] = source[0];
        } else {
            target[i] = source[std::min(i, sourceCount - 1)];
        }
    }
    if (targetCount == 1 && !grey && sourceCount >= 3)
        target[0] = 0.2126f * source[0] + 0.7152f * source[1] + 0.0722f * source[2];
}

struct Point2 {
    double x, y;
};

double cross(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
Point2 minus(Point2 a, Point2 b) { return {a.x - b.x, a.y - b.y}; }

struct Canvas {
    const PtexFile& file;
    int width, height, channels;
    std::vector<float>& pixels;
    std::vector<uint8_t>& covered;
};

void rasterizeTriangle(Canvas& canvas, int face, const Point2 uv[3], const Point2 st[3]) {
    Point2 p[3];
    for (int i = 0; i < 3; ++i) {
        p[i] = {canvas.width * uv[i].x - 0.5, (1.0 - uv[i].y) * canvas.height - 0.5};
        if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return;
    }
    const double area = cross(minus(p[1], p[0]), minus(p[2], p[0]));
    if (std::fabs(area) < 1e-12) return;
    const double minX = std::max(0.0, std::floor(std::min({p[0].x, p[1].x, p[2].x})));
    const double maxX = std::min(double(canvas.width - 1), std::ceil(std::max({p[0].x, p[1].x, p[2].x})));
    const double minY = std::max(0.0, std::floor(std::min({p[0].y, p[1].y, p[2].y})));
    const double maxY = std::min(double(canvas.height - 1), std::ceil(std::max({p[0].y, p[1].y, p[2].y})));
    if (minX > maxX || minY > maxY) return;
    std::vector<float> texel(static_cast<std::size_t>(canvas.file.channels));
    for (int y = int(minY); y <= int(maxY); ++y) {
        for (int x = int(minX); x <= int(maxX); ++x) {
            const Point2 q{double(x), double(y)};
            const double wa = cross(minus(p[1], q), minus(p[2], q)) / area;
            const double wb = cross(minus(p[2], q), minus(p[0], q)) / area;
            const double wc = 1.0 - wa - wb;
            if (wa < -1e-4 || wb < -1e-4 || wc < -1e-4) continue;
            const double s = wa * st[0].x + wb * st[1].x + wc * st[2].x;
            const double t = wa * st[0].y + wb * st[1].y + wc * st[2].y;
            samplePtexFace(canvas.file, face, float(s), float(t), texel.data());
            const std::size_t at = std::size_t(y) * std::size_t(canvas.width) + std::size_t(x);
            convertPtexChannels(texel.data(), canvas.file.channels, canvas.file.alphaChannel,
                                canvas.pixels.data() + at * std::size_t(canvas.channels), canvas.channels);
            canvas.covered[at] = 1;
        }
    }
}

void rasterizePtexQuad(Canvas& canvas, int face, const Point2 uv[4]) {
    static const Point2 kCorners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Point2 a[3] = {uv[0], uv[1], uv[2]}, sa[3] = {kCorners[0], kCorners[1], kCorners[2]};
    const Point2 b[3] = {uv[0], uv[2], uv[3]}, sb[3] = {kCorners[0], kCorners[2], kCorners[3]};
    rasterizeTriangle(canvas, face, a, sa);
    rasterizeTriangle(canvas, face, b, sb);
}

}  // namespace

PtexFile parsePtex(const uint8_t* bytes, std::size_t size) { return PtexParser(bytes, size).parse(); }

PtexFile parsePtex(const std::vector<uint8_t>& bytes) { return parsePtex(bytes.data(), bytes.size()); }

namespace {

PtexFile readPtexWhole(const std::string& path);

}  // namespace

PtexFile readPtex(const std::string& path) {
    refuseNulInPath<PtexError>(path);
    // A shortage on the way (the file's bytes, its faces) is said as this
    // file's reading, still a shortage to every caller: its words are written
    // into fixed storage first, which takes no memory.
    char reading[640];
    std::snprintf(reading, sizeof reading, "read '%s'", path.c_str());
    try {
        return readPtexWhole(path);
    } catch (const OutOfMemoryError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw OutOfMemoryError::toDo(reading);
    }
}

namespace {

PtexFile readPtexWhole(const std::string& path) {
    // The whole file is held while its faces decode to floats, so one the
    // machine cannot hold twice over is refused before it is read.
    std::vector<uint8_t> bytes;
    switch (detail::readRegularFile(detail::toPlatformPath(path), detail::machineMemoryBytes() / 2, bytes)) {
        case detail::FileReadFault::None:
            break;
        case detail::FileReadFault::Open:
        case detail::FileReadFault::Missing:
            throw PtexError("Ptex: cannot open " + path);
        case detail::FileReadFault::NotRegular:
            throw PtexError("Ptex: cannot read '" + path + "': not a regular file");
        case detail::FileReadFault::TooLarge:
            throw PtexError("Ptex: cannot read '" + path + "': larger than this machine can hold");
        case detail::FileReadFault::Read:
            throw PtexError("Ptex: cannot read '" + path + "'");
        case detail::FileReadFault::Changing:
            throw PtexError("Ptex: cannot read '" + path + "': " + detail::changingWhileReadText());
    }
    try {
        return parsePtex(bytes);
    } catch (const PtexError& error) {
        throw PtexError(std::string(error.what()) + ": " + path);
    }
}

}  // namespace

void samplePtexFace(const PtexFile& file, int faceId, float u, float v, float* out) {
    if (faceId < 0 || static_cast<std::size_t>(faceId) >= file.faces.size()) fail("no face " + std::to_string(faceId));
    const PtexFace& face = file.faces[std::size_t(faceId)];
    const std::size_t channels = std::size_t(file.channels);
    if (face.constant) {
        std::copy(face.values.begin(), face.values.begin() + long(std::min(channels, face.values.size())), out);
        return;
    }
    u = std::isnan(u) ? 0.0f : std::clamp(u, 0.0f, 1.0f);
    v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    const float x = u * float(face.width) - 0.5f;
    const float y = v * float(face.height) - 0.5f;
    const int x0 = std::clamp(int(std::floor(x)), 0, face.width - 1);
    const int y0 = std::clamp(int(std::floor(y)), 0, face.height - 1);
    const float fx = std::clamp(x - float(x0), 0.0f, 1.0f);
    const float fy = std::clamp(y - float(y0), 0.0f, 1.0f);
    const int x1 = std::min(x0 + 1, face.width - 1);
    const int y1 = std::min(y0 + 1, face.height - 1);
    const auto t = [&](int tx, int ty, std::size_t c) {
        return face.values[(std::size_t(ty) * std::size_t(face.width) + std::size_t(tx)) * channels + c];
    };
    for (std::size_t c = 0; c < channels; ++c) {
        const float top = t(x0, y0, c) + (t(x1, y0, c) - t(x0, y0, c)) * fx;
        const float bottom = t(x0, y1, c) + (t(x1, y1, c) - t(x0, y1, c)) * fx;
        out[c] = top + (bottom - top) * fy;
    }
}

std::vector<float> ptexToImage(const PtexFile& file, const PtexMesh& mesh, int width, int height, int channels,
                               int padding, double* covered) {
    checkPtexFaceCount(file, mesh);
    if (mesh.uvIds.empty() || mesh.us.empty()) fail("the mesh has no UVs");
    if (width < 1 || height < 1 || channels < 1 || channels > 4) fail("bad image size");
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t stride = std::size_t(channels);
    std::vector<float> image(pixels * stride, 0.0f);
    std::vector<uint8_t> on(pixels, 0);
    Canvas canvas{file, width, height, channels, image, on};

    int64_t k = 0, f = 0;
    for (int32_t n : mesh.faceCounts) {
        if (n >= 3 && k + n <= int64_t(mesh.uvIds.size())) {
            std::vector<Point2> uv(static_cast<std::size_t>(n));
            bool valid = true;
            for (int32_t i = 0; i < n && valid; ++i) {
                const int32_t id = mesh.uvIds[std::size_t(k + i)];
                valid = id >= 0 && std::size_t(id) < mesh.us.size() && std::size_t(id) < mesh.vs.size();
                if (valid) uv[std::size_t(i)] = {mesh.us[std::size_t(id)], mesh.vs[std::size_t(id)]};
            }
            if (valid && n == 4) {
                rasterizePtexQuad(canvas, int(f), uv.data());
            } else if (valid) {
                Point2 centre{0, 0};
                for (const Point2& p : uv) centre = {centre.x + p.x, centre.y + p.y};
                centre = {centre.x / n, centre.y / n};
                for (int32_t i = 0; i < n; ++i) {
                    const Point2 c = uv[std::size_t(i)];
                    const Point2 next = uv[std::size_t((i + 1) % n)];
                    const Point2 prev = uv[std::size_t((i + n - 1) % n)];
                    const Point2 quad[4] = {
                        c, {(c.x + next.x) / 2, (c.y + next.y) / 2}, centre, {(c.x + prev.x) / 2, (c.y + prev.y) / 2}};
                    rasterizePtexQuad(canvas, int(f + i), quad);
                }
            }
        }
        k += n > 0 ? n : 0;
        f += n == 4 ? 1 : n > 0 ? n : 0;
    }

    std::size_t count = 0;
    for (uint8_t c : on) count += c;
    if (covered) *covered = double(count) / double(pixels);

    padPtexImage(image, on, width, height, channels, padding);

    double mean[4] = {0, 0, 0, 0};
    std::size_t known = 0;
    for (std::size_t at = 0; at < pixels; ++at) {
        if (!on[at]) continue;
        ++known;
        for (std::size_t c = 0; c < stride; ++c) mean[c] += image[at * stride + c];
    }
    if (known > 0) {
        for (std::size_t at = 0; at < pixels; ++at)
            if (!on[at])
                for (std::size_t c = 0; c < stride; ++c) image[at * stride + c] = float(mean[c] / double(known));
    }
    return image;
}

std::vector<float> ptexVertexValues(const PtexFile& file, const PtexMesh& mesh, int channels) {
    checkPtexFaceCount(file, mesh);
    if (channels < 1 || channels > 4) fail("bad channel count");
    const std::size_t vertices = mesh.vertexCount > 0 ? std::size_t(mesh.vertexCount) : 0;
    const std::size_t stride = std::size_t(channels);
    std::vector<float> sums(vertices * stride, 0.0f);
    std::vector<int64_t> counts(vertices, 0);
    std::vector<float> texel(static_cast<std::size_t>(file.channels)), converted(stride);
    static const float kCorner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    int64_t k = 0, f = 0;
    for (int32_t n : mesh.faceCounts) {
        for (int32_t i = 0; i < n && k + i < int64_t(mesh.vertexIds.size()); ++i) {
            const int32_t v = mesh.vertexIds[std::size_t(k + i)];
            if (v < 0 || std::size_t(v) >= vertices) continue;
            if (n == 4) {
                samplePtexFace(file, int(f), kCorner[i][0], kCorner[i][1], texel.data());
            } else {
                samplePtexFace(file, int(f + i), 0.0f, 0.0f, texel.data());
            }
            convertPtexChannels(texel.data(), file.channels, file.alphaChannel, converted.data(), channels);
            for (std::size_t c = 0; c < stride; ++c) sums[std::size_t(v) * stride + c] += converted[c];
            ++counts[std::size_t(v)];
        }
        k += n > 0 ? n : 0;
        f += n == 4 ? 1 : n > 0 ? n : 0;
    }
    std::vector<float> out(vertices * stride, 0.0f);
    for (std::size_t v = 0; v < vertices; ++v)
        if (counts[v] > 0)
            for (std::size_t c = 0; c < stride; ++c) out[v * stride + c] = sums[v * stride + c] / float(counts[v]);
    return out;
}

uint64_t ptexImageBytes(int width, int height, int channels) {
    if (width < 1 || height < 1 || channels < 1) return 0;
    // Floats and two byte copies (the bytes, the PNG's rows) a channel, then
    // the coverage mask.
    const uint64_t perPixel = static_cast<uint64_t>(channels) * (sizeof(float) + 2) + 1;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * perPixel;
}

uint64_t ptexVertexValuesBytes(int64_t vertexCount, int channels) {
    if (vertexCount < 1 || channels < 1) return 0;
    // The sums and the values a channel, and a count a vertex.
    const uint64_t perVertex = static_cast<uint64_t>(channels) * 2 * sizeof(float) + sizeof(int64_t);
    return static_cast<uint64_t>(vertexCount) * perVertex;
}

}  // namespace quorvane
