/*
 * Turns a mesh file into a ScalpMesh, choosing the reader by the file's extension. OBJ files are
 * read whole into memory and parsed line by line: points and texture coordinates gather in lists,
 * and each face looks up its corners in what has been read so far and is split into triangles at
 * once. Alembic files go through AlembicMeshReader at a single time. The failures handled here
 * leave as MeshFileError, with a file and line label where a line of OBJ text is to blame.
 */
#include "mesh_file.h"

#include <quorvane/alembic/error.h>
#include <quorvane/alembic_io/alembic_mesh.h>
#include <quorvane/scalp/face_triangulation.h>
#include <quorvane/scalp/scalp_mesh.h>

#include "foundation/threads/machine_memory.h"
#include "foundation/text/regular_file.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

namespace quorvane::cli {

namespace {

std::string fileNameOf(const std::string& path) { return std::filesystem::u8path(path).filename().u8string(); }

// A newline is left out because lines are already cut at it. The carriage return counts as space,
// so Windows line ends vanish with the other blanks.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSpace(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isSpace(line[i])) ++i;
        // Blanks at the end of a line leave an empty run, which is dropped. No word is ever empty,
        // so the parser may look at words[0][0] once the list has an entry.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

[[noreturn]] void outOfRange(const std::string& label, const char* kind, const std::string& written) {
    throw MeshFileError(label + ": " + kind + " index " + written + " out of range");
}

// A base-10 integer at text[*pos], as strtol reads one; false when none.
// Values outside 32 bits are out of range for the kind.
bool readIndex(const std::string& word, std::size_t* pos, const char* kind, const std::string& label, int32_t* value) {
    const char* begin = word.c_str() + *pos;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long parsed = std::strtoll(begin, &end, 10);
    // No digits were found; *pos and *value stay as they were and the caller words the error.
    if (end == begin) return false;
    const std::size_t used = static_cast<std::size_t>(end - begin);
    // The range is checked before narrowing: 4294967297 fits in 64 bits but would wrap to 1 as an
    // int32_t and pick the wrong point. The message quotes the digits as written, since strtoll
    // clamps a value too large even for 64 bits.
    if (errno == ERANGE || parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max())
        outOfRange(label, kind, word.substr(*pos, used));
    *pos += used;
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace

std::string objLineLabel(const std::string& fileName, uint64_t line) { return fileName + ":" + std::to_string(line); }

std::string meshFileExtension(const std::string& path) {
    std::string name = fileNameOf(path);
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    if (name == "." || name == "..") return "";
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension, so ".obj" has none.
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot);
    // Only A to Z are changed, by hand, so the result does not depend on the locale.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

ObjCorner parseObjFaceCorner(const std::string& word, const std::string& label) {
    ObjCorner corner;
    std::size_t pos = 0;
    const auto bad = [&]() { return MeshFileError(label + ": bad face corner '" + word + "'"); };
    if (!readIndex(word, &pos, "vertex", label, &corner.vertex)) throw bad();
    // Just a vertex, as in "3"; texture keeps its default 0, which means none.
    if (pos >= word.size() || word[pos] != '/') return corner;
    ++pos;
    // "3/" and "3//7" name no texture coordinate. For "3/5/7" the 5 is read below and the normal
    // after the second slash is left unread.
    if (pos >= word.size() || word[pos] == '/') return corner;
    if (!readIndex(word, &pos, "texture coordinate", label, &corner.texture)) throw bad();
    return corner;
}

int32_t resolveObjIndex(int32_t index, uint64_t count, const char* kind, const std::string& label) {
    // With 4 points read, 1 gives 0, 4 gives 3, -1 gives 3 and -4 gives 0, while -5 gives -1 and 5
    // gives 4, both refused. The sum is done in 64 bits so that it cannot wrap.
    const int64_t resolved = index > 0 ? int64_t(index) - 1 : int64_t(count) + index;
    if (index == 0 || resolved < 0 || uint64_t(resolved) >= count) outOfRange(label, kind, std::to_string(index));
    return static_cast<int32_t>(resolved);
}

std::shared_ptr<const ScalpMesh> readObjMesh(const std::string& text, const std::string& fileName) {
    std::vector<Vec3f> points;
    std::vector<Vec2f> texcoords;
    std::vector<ScalpMesh::Triangle> triangles;
    std::vector<ScalpMesh::Uv> uvs;
    std::vector<int32_t> perPolygon;
    // Turns false at the first corner without a texture coordinate and stays so: UVs are kept for
    // the whole mesh or not at all.
    bool uvsOn = true;
    uint64_t lineNumber = 0;
    std::size_t start = 0;
    // The <= lets empty text, or text ending in a newline, give one last empty line, which is
    // skipped; start then passes the size and the loop ends.
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(start, stop - start);
        start = stop + 1;
        ++lineNumber;
        const std::vector<std::string> words = wordsOf(line);
        if (words.empty() || words[0][0] == '#') continue;
        const std::string& keyword = words[0];
        if (keyword == "v") {
            std::istringstream in(line.substr(line.find('v') + 1));
            // The classic locale keeps the point as decimal separator whatever the program's
            // global locale is.
            in.imbue(std::locale::classic());
            Vec3f p;
            if (!(in >> p.x >> p.y >> p.z)) throw MeshFileError(objLineLabel(fileName, lineNumber) + ": bad vertex");
            points.push_back(p);
        } else if (keyword == "vt") {
            std::istringstream in(line.substr(line.find("vt") + 2));
            in.imbue(std::locale::classic());
            Vec2f uv{0.0f, 0.0f};
            if (!(in >> uv.x)) throw MeshFileError(objLineLabel(fileName, lineNumber) + ": bad texture coordinate");
            if (!(in >> uv.y)) uv.y = 0.0f;
            texcoords.push_back(uv);
        } else if (keyword == "f") {
            const std::string label = objLineLabel(fileName, lineNumber);
            // The keyword is itself a word, so three corners make four words.
            if (words.size() < 4) throw MeshFileError(label + ": a face needs 3 corners");
            std::vector<int32_t> corners;
            std::vector<Vec2f> cornerUvs;
            for (std::size_t w = 1; w < words.size(); ++w) {
                const ObjCorner corner = parseObjFaceCorner(words[w], label);
                // Indices are resolved at once because negative ones count back from the points
                // read up to this line. A face therefore cannot name a point that comes later in
                // the file.
                corners.push_back(resolveObjIndex(corner.vertex, points.size(), "vertex", label));
                if (corner.texture != 0) {
                    cornerUvs.push_back(
                        texcoords[resolveObjIndex(corner.texture, texcoords.size(), "texture coordinate", label)]);
                } else {
                    uvsOn = false;
                }
            }
            const std::size_t n = corners.size();
            std::vector<Vec3f> at(n);
            for (std::size_t k = 0; k < n; ++k) at[k] = points[static_cast<std::size_t>(corners[k])];
            std::vector<FaceCorners> split;
            try {
                split = triangulateFace(at);
            } catch (const FaceTriangulationError& e) {
                throw MeshFileError(label + ": " + e.what());
            }
            // The split speaks of positions within the face, not of mesh points, so each triangle
            // is mapped through corners and, for UVs, through cornerUvs.
            for (const FaceCorners& t : split) {
                triangles.push_back({corners[t[0]], corners[t[1]], corners[t[2]]});
                if (uvsOn)
                    for (const int32_t k : t) uvs.push_back(cornerUvs[static_cast<std::size_t>(k)]);
            }
            // A face of n corners counts as n - 2 triangles: 1 for a triangle, 2 for a quad.
            perPolygon.push_back(static_cast<int32_t>(n - 2));
        }
    }
    if (triangles.empty()) throw MeshFileError(fileName + ": the mesh has no faces");
    auto mesh = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    if (uvsOn && !uvs.empty()) mesh->setCornerUvs(std::move(uvs));
    mesh->setPolygons(std::move(perPolygon));
    return mesh;
}

std::shared_ptr<const ScalpMesh> loadScalpMeshFile(const std::string& path, const std::string& objectName) {
    const std::string extension = meshFileExtension(path);
    const std::string fileName = fileNameOf(path);
    if (extension == ".obj") {
        // Opened without blocking and bounded: a pipe named like a mesh
        // would wait for a writer, a device would never end.
        std::vector<uint8_t> bytes;
        switch (detail::readRegularFile(std::filesystem::u8path(path), detail::machineMemoryBytes() / 2, bytes)) {
            case detail::FileReadFault::None:
                break;
            case detail::FileReadFault::Open:
            case detail::FileReadFault::Missing:
                throw MeshFileError("cannot open '" + path + "'");
            case detail::FileReadFault::NotRegular:
                throw MeshFileError("cannot read '" + path + "': not a regular file");
            case detail::FileReadFault::TooLarge:
                throw MeshFileError("cannot read '" + path + "': larger than this machine can hold");
            case detail::FileReadFault::Read:
                throw MeshFileError("cannot read '" + path + "'");
            case detail::FileReadFault::Changing:
                throw MeshFileError("cannot read '" + path + "': " + detail::changingWhileReadText());
        }
        // The bytes stay alive while their copy is parsed, so the file is held twice; the limit
        // above is half the memory for that reason's worth of room.
        return readObjMesh(std::string(bytes.begin(), bytes.end()), fileName);
    }
    if (extension == ".abc") {
        try {
            AlembicMeshReader reader(path, objectName);
            double first = 0.0, last = 0.0;
            // An archive without a time range is read at time 0.
            const double time = reader.timeRange(&first, &last) ? first : 0.0;
            std::shared_ptr<ScalpMesh> mesh = reader.meshAt(time);
            if (!mesh || mesh->triangles.empty()) throw MeshFileError(fileName + ": the mesh has no triangles");
            return mesh;
        } catch (const AlembicError& e) {
            throw MeshFileError(fileName + ": " + e.what());
        }
    }
    throw MeshFileError("'" + fileName + "' is not a mesh file this reads (.obj or .abc)");
}

}  // namespace quorvane::cli
