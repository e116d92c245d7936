#include <quorvane/groom/groom_file.h>

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/foundation/memory_refusal.h>
#include <quorvane/foundation/size_arithmetic.h>
#include <quorvane/scalp/map_names.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/session/scale_source.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/foundation/schema.h>

#include "foundation/text/json_nesting.h"
#include "foundation/text/regular_file.h"
#include "foundation/threads/machine_memory.h"
#include "groom_json_document.h"
#include "groom_numbers.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

using nlohmann::json;

namespace {

constexpr std::string_view kFormatTag = "quorvane.groom";
// Seed of a prototype's content hash.
constexpr uint64_t kPrototypeHashSeed = 0x532c6c9021fdfdull;

const json* member(const json& document, const char* key) {
    const auto found = document.find(key);
    return found == document.end() ? nullptr : &*found;
}

// Present and not null.
const json* given(const json& document, const char* key) {
    const json* value = member(document, key);
    return value && !value->is_null() ? value : nullptr;
}

std::string text(const json& value) { return value.get<std::string>(); }

std::string textOr(const json& object, const char* key, const char* fallback) {
    const json* value = member(object, key);
    return value ? text(*value) : std::string(fallback);
}

// A stored path: variables expanded, a relative one joined to the reading
// folder. One holding a NUL is kept as written: joined and folded, its bytes
// after the NUL would lead to another file than the text shows (a cache
// "c.abc\0/../other.abc" opening other.abc), and its reader refuses it by name.
std::string storedPath(const std::string& stored, const std::string& folder) {
    if (holdsNul(stored)) return stored;
    std::string expanded = expandEnvironment(stored);
    if (!(expanded.empty() || folder.empty() || isAbsolutePath(expanded)))
        expanded = (std::filesystem::path(folder) / expanded).lexically_normal().string();
    checkPathGuard(expanded);
    return expanded;
}

std::vector<Vec3f> points3(const std::vector<float>& flat) {
    std::vector<Vec3f> points(flat.size() / 3);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = Vec3f(flat[3 * i], flat[3 * i + 1], flat[3 * i + 2]);
    return points;
}

std::vector<Vec2f> points2(const std::vector<float>& flat) {
    std::vector<Vec2f> points(flat.size() / 2);
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = Vec2f{flat[2 * i], flat[2 * i + 1]};
    return points;
}

std::vector<Rgba> colors(const std::vector<float>& flat) {
    std::vector<Rgba> out(flat.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Rgba{flat[4 * i], flat[4 * i + 1], flat[4 * i + 2], flat[4 * i + 3]};
    return out;
}

// The mesh section shared by colliders and scalps; scalps add UVs and
// colour sets.
std::shared_ptr<const ScalpMesh> readMesh(const json& section, const std::string& name, bool scalp) {
    std::vector<Vec3f> points = points3(detail::groomFloatTuples(section.at("points"), 3, name + ".points"));

    const json& triangleList = section.at("triangles");
    if (!triangleList.is_array() || triangleList.size() % 3 != 0)
        throw GroomFileError("groom file: bad " + name + ".triangles");
    const std::string triangleName = name + ".triangles";
    std::vector<ScalpMesh::Triangle> triangles(triangleList.size() / 3);
    for (std::size_t i = 0; i < triangleList.size(); ++i) {
        const json& index = triangleList[i];
        if (!index.is_number() && !index.is_boolean()) detail::throwTypeError(index, "number");
        triangles[i / 3][i % 3] = detail::groomInteger<int32_t>(index, triangleName);
    }

    std::shared_ptr<ScalpMesh> mesh;
    try {
        mesh = std::make_shared<ScalpMesh>(std::move(points), std::move(triangles));
    } catch (const std::out_of_range& error) {
        throw GroomFileError("groom file: bad " + triangleName + ": " + error.what());
    }

    if (const json* polygons = member(section, "polygons")) {
        if (!polygons->is_array()) detail::throwTypeError(*polygons, "array");
        std::vector<int32_t> counts;
        counts.reserve(polygons->size());
        for (const json& count : *polygons) {
            if (!count.is_number()) detail::throwTypeError(count, "number");
            counts.push_back(detail::groomInteger<int32_t>(count, name + ".polygons"));
        }
        try {
            mesh->setPolygons(std::move(counts));
        } catch (const std::invalid_argument& error) {
            throw GroomFileError("groom file: bad " + name + ".polygons: " + error.what());
        }
    }
    if (const json* levels = member(section, "subdivision")) {
        const int32_t count = detail::groomInteger<int32_t>(*levels, name + ".subdivision");
        mesh->setRenderSubdivision(count, textOr(section, "subdivisionFrom", "groom file"));
    }
    if (scalp) {
        if (const json* uvs = member(section, "uvs"))
            mesh->setCornerUvs(points2(detail::groomFloatTuples(*uvs, 2, name + ".uvs")));
        if (const json* sets = member(section, "colorSets")) {
            for (const auto& [setName, set] : detail::groomObject(*sets))
                mesh->setColorSet(setName, colors(detail::groomFloatTuples(set, 4, name + ".colorSets")));
        }
    }
    if (const json* rest = member(section, "restPoints")) {
        try {
            mesh->setRestPoints(points3(detail::groomFloatTuples(*rest, 3, name + ".restPoints")));
        } catch (const std::invalid_argument& error) {
            throw GroomFileError("groom file: bad " + name + ".restPoints: " + error.what());
        }
    }
    return mesh;
}

std::shared_ptr<const GuideSet> readGuides(const json& list) {
    if (!list.is_array()) detail::throwTypeError(list, "array");
    if (list.empty()) return nullptr;
    auto guides = std::make_shared<GuideSet>();
    guides->guides.reserve(list.size());
    for (const json& entry : list) {
        detail::groomObject(entry);
        std::vector<Vec3f> points = points3(detail::groomFloatTuples(entry.at("points"), 3, "guides.points"));
        const uint64_t id = detail::groomInteger<uint64_t>(entry.at("id"), "guides.id");
        Guide& guide = guides->addGuide(id, std::move(points));
        const json& root = entry.at("root");
        guide.root.face = detail::groomInteger<int32_t>(root.at(0), "guides.root");
        guide.root.u = detail::groomFloat(root.at(1), "guides.root");
        guide.root.v = detail::groomFloat(root.at(2), "guides.root");
    }
    return guides;
}

// A prototype's mesh goes to the renderer as it is stored: a number that
// does not fit a float (1e39) would reach it as an infinite coordinate.
std::vector<float> prototypeFloats(const json& value, std::size_t k, const std::string& name) {
    std::vector<float> floats = detail::groomFloatTuples(value, k, name);
    for (std::size_t i = 0; i < floats.size(); ++i)
        if (!std::isfinite(floats[i]))
            throw GroomFileError("groom file: '" + name + "' holds a number out of range (" + value.at(i).dump() + ")");
    return floats;
}

InstancePrototype readPrototype(const json& entry) {
    InstancePrototype prototype;
    prototype.points = points3(prototypeFloats(entry.at("points"), 3, "prototypes.points"));

    const json& triangleList = entry.at("triangles");
    if (!triangleList.is_array() || triangleList.size() % 3 != 0)
        throw GroomFileError("groom file: bad prototypes.triangles");
    prototype.triangles.reserve(triangleList.size());
    for (const json& index : triangleList) {
        const uint32_t point = detail::groomInteger<uint32_t>(index, "prototypes.triangles");
        if (point >= prototype.points.size())
            throw GroomFileError("groom file: a prototype's triangle names a point it does not have");
        prototype.triangles.push_back(point);
    }

    if (const json* normals = member(entry, "normals"))
        prototype.normals = points3(prototypeFloats(*normals, 3, "prototypes.normals"));
    if (prototype.normals.size() != prototype.points.size()) {
        // Area-weighted: each face adds its unnormalised normal to its corners.
        prototype.normals.assign(prototype.points.size(), Vec3f(0.0f, 0.0f, 0.0f));
        for (std::size_t t = 0; t + 2 < prototype.triangles.size(); t += 3) {
            const uint32_t a = prototype.triangles[t], b = prototype.triangles[t + 1], c = prototype.triangles[t + 2];
            const Vec3f& pa = prototype.points[a];
            const Vec3f face = cross(prototype.points[b] - pa, prototype.points[c] - pa);
            for (const uint32_t corner : {a, b, c}) prototype.normals[corner] = prototype.normals[corner] + face;
        }
        for (Vec3f& normal : prototype.normals) {
            const float length = normal.lengthWithoutOverflow();
            normal = length > 1e-20f ? normal / length : Vec3f(0.0f, 0.0f, 1.0f);
        }
    }
    if (const json* uvs = member(entry, "uvs")) {
        std::vector<Vec2f> read = points2(prototypeFloats(*uvs, 2, "prototypes.uvs"));
        if (read.size() == prototype.points.size()) prototype.uvs = std::move(read);
    }

    uint64_t h = kPrototypeHashSeed;
    for (const Vec3f& p : prototype.points) {
        h = hashCombine(h, floatBits(p.x));
        h = hashCombine(h, floatBits(p.y));
        h = hashCombine(h, floatBits(p.z));
    }
    for (const uint32_t index : prototype.triangles) h = hashCombine(h, index);
    prototype.hash = h == 0 ? 1 : h;
    prototype.usable = !prototype.triangles.empty();
    return prototype;
}

// An embedded section kept as compact text.
std::string embedded(const json& value) { return value.dump(); }

void readMembers(const json& document, const std::string& folder, GroomFile& file) {
    GroomData& data = file.data;
    if (const json* rate = member(document, "framesPerSecond")) file.framesPerSecond = detail::groomNumber(*rate);
    if (const json* units = member(document, "units")) file.units = text(*units);
    if (const json* axis = member(document, "upAxis")) file.upAxis = checkUpAxis(text(*axis));
    if (const json* source = member(document, "source")) file.source = text(*source);

    const json* graph = member(document, "graph");
    data.graphJson = graph ? embedded(*graph) : std::string("{}");
    if (const json* value = given(document, "hierarchy")) data.hierarchyJson = embedded(*value);
    if (const json* value = given(document, "parts")) data.partsJson = embedded(*value);
    if (const json* value = given(document, "correctives")) data.correctivesJson = embedded(*value);
    if (const json* value = given(document, "flow")) data.flowJson = embedded(*value);
    if (const json* value = member(document, "sculpts"); value && value->is_object())
        data.sculptsJson = embedded(*value);

    if (const json* controls = member(document, "controls"); controls && controls->is_object())
        for (const auto& [name, value] : controls->items())
            data.controls[name] = detail::groomFloat(value, "controls." + name);

    if (const json* maps = member(document, "maps"); maps && maps->is_object()) {
        for (const auto& [name, value] : maps->items()) {
            detail::groomObject(value);
            MapCatalogEntry entry;
            entry.kind = textOr(value, "kind", "vertices");
            entry.path = textOr(value, "texture", "");
            const json* channels = member(value, "channels");
            entry.channels =
                channels && detail::groomInteger<int32_t>(*channels, "maps." + name + ".channels") == 4 ? 4 : 1;
            data.maps[name] = std::move(entry);
        }
    }

    if (const json* scalp = given(document, "scalp")) {
        data.scalp = readMesh(*scalp, "scalp", true);
        const uint64_t stored = parseHexKey(textOr(*scalp, "topology", ""));
        data.scalpFingerprint = stored != 0 ? stored : data.scalp->topologyFingerprint();
    }
    if (const json* guides = given(document, "guides")) data.guides = readGuides(*guides);

    const auto readCache = [&](const char* key, CacheRef& cache) {
        const json* value = given(document, key);
        if (!value) return;
        cache.file = storedPath(text(value->at("file")), folder);
        cache.object = textOr(*value, "object", "");
    };
    readCache("scalpCache", file.scalpCache);
    readCache("guideCache", file.guideCache);

    if (const json* paths = member(document, "searchPaths")) file.searchPaths = paths->get<std::vector<std::string>>();
    if (const json* follow = member(document, "followScalp")) data.followScalp = follow->get<bool>();
    if (const json* scale = member(document, "scaleSource")) data.scaleSource = scaleSourceFromText(text(*scale));
    const auto positive = [&](const char* key, double& field) {
        if (const json* value = member(document, key)) {
            const double x = detail::groomNumber(*value);
            field = x > 0.0 ? x : 0.0;
        }
    };
    positive("scaleReference", data.scaleReference);
    positive("scaleTransformReference", data.scaleTransformReference);

    if (const json* bakes = member(document, "simCaches"); bakes && bakes->is_object())
        file.simCaches = detail::readSimCacheRefs(*bakes, folder);
    if (const json* bake = member(document, "cardBake"); bake && bake->is_object()) {
        file.cardBake.prefix = storedPath(textOr(*bake, "prefix", ""), folder);
        file.cardBake.strands = textOr(*bake, "strands", "");
    }
    if (const json* prototypes = member(document, "prototypes"); prototypes && prototypes->is_object())
        for (const auto& [name, value] : prototypes->items()) file.prototypes[name] = readPrototype(value);
    if (const json* markers = member(document, "transferMarkers"); markers && markers->is_array())
        file.transferMarkers = transferMarkersFromJson(markers->dump());
    if (const json* photos = member(document, "referencePhotos"); photos && photos->is_array())
        file.referencePhotos = embedded(*photos);
    if (const json* value = member(document, "guideGroupColors"); value && value->is_string())
        file.guideGroupColors = text(*value);
    if (const json* value = member(document, "hiddenGuideGroups"); value && value->is_string())
        file.hiddenGuideGroups = text(*value);

    if (const json* scalps = member(document, "scalps"); scalps && scalps->is_array()) {
        for (const json& entry : *scalps) {
            detail::groomObject(entry);
            const std::string name = textOr(entry, "name", "");
            if (!isValidScalpName(name)) throw GroomFileError("groom file: bad scalps name '" + name + "'");
            data.scalps.emplace_back(name, readMesh(entry, "scalps." + name, true));
        }
    }
    if (const json* colliders = member(document, "colliders"); colliders && colliders->is_object()) {
        for (const auto& [name, value] : colliders->items()) {
            detail::groomObject(value);
            data.meshes[name] = readMesh(value, "colliders." + name, false);
        }
    }
}

// Everything before the last separator behind the root, the root kept; a
// bare file name has no folder.
std::string readingFolder(const std::string& path) {
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    std::size_t root = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        root = path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
    else if (!path.empty() && isSeparator(path[0]))
        root = 1;
    const std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos || last < root) return path.substr(0, root);
    std::size_t end = last;
    while (end > root && isSeparator(path[end - 1])) --end;
    return path.substr(0, std::max(end, root));
}

// Parsing holds the text and its document tree at once: up to about this
// many bytes of memory per byte of file (a number of two characters becomes a
// 16-byte value, and arrays grow by doubling).
constexpr uint64_t kMemoryPerFileByte = 8;

const char* const kOutOfMemory = "groom file: not enough memory to read the document";

// The whole file as text. Only a regular file is a groom file: a device or a
// FIFO would be read without end or block, and a folder reads as nothing.
// `opened` is what is opened, `path` what messages name: the caller's text
// of the same file.
// `failedErrno`, when given, is set to errno of a read that failed to open
// or read the file (0 for any other refusal).
std::string readGroomText(const std::string& path, const std::string& opened, int* failedErrno = nullptr) {
    if (failedErrno) *failedErrno = 0;
    if (path.empty()) throw GroomFileError("no path given");
    refuseNulInPath<GroomFileError>(path);
    refuseNulInPath<GroomFileError>(opened);
    const std::filesystem::path native = std::filesystem::u8path(opened);
    // Refused before parsing: running out of memory inside the JSON library
    // ends the process instead of reporting an error.
    // What the file would take is asked for, so that what the process freed
    // counts once the rest falls short of it.
    struct stat listed {};
    uint64_t wanted = 0;
    if (::stat(native.c_str(), &listed) == 0 && listed.st_size > 0)
        wanted = sizeProduct(uint64_t(listed.st_size), kMemoryPerFileByte);
    const uint64_t cap = detail::availableMemoryBytes(wanted) / kMemoryPerFileByte;
    std::vector<uint8_t> bytes;
    try {
        const detail::FileReadFault fault = detail::readRegularFile(native, cap, bytes);
        const int error = errno;
        switch (fault) {
            case detail::FileReadFault::None:
                break;
            case detail::FileReadFault::TooLarge: {
                // The file as the read found it, larger than the cap whatever
                // the listing said before; the room the cap was made of.
                struct stat info {};
                const uint64_t listedSize =
                    ::stat(native.c_str(), &info) == 0 && info.st_size > 0 ? uint64_t(info.st_size) : 0;
                const uint64_t size = std::max(listedSize, sizeSum(cap, 1));
                throw GroomFileError(memoryRefusalWithRoom("groom file: " + path + " of " + memoryAmountText(size),
                                                           sizeProduct(size, kMemoryPerFileByte),
                                                           sizeProduct(cap, kMemoryPerFileByte)));
            }
            case detail::FileReadFault::Changing:
                throw GroomFileError("cannot read '" + path + "': " + detail::changingWhileReadText());
            case detail::FileReadFault::NotRegular:
                throw GroomFileError("cannot read '" + path + "': not a regular file");
            default:
                if (failedErrno) *failedErrno = error;
                // Why, as the system says it: a groom refused for want of
                // descriptors is not one that is missing or unreadable.
                throw GroomFileError("cannot read '" + path +
                                     "': " + (error != 0 ? std::strerror(error) : "the file cannot be read"));
        }
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        throw GroomFileError(path + ": " + kOutOfMemory);
    }
}

}  // namespace

std::string detail::absoluteReadingFolder(const std::string& folder) {
    if (folder.empty()) return folder;
    const std::filesystem::path given = std::filesystem::u8path(folder);
    const bool stepsUp =
        std::any_of(given.begin(), given.end(), [](const std::filesystem::path& part) { return part == ".."; });
    if (isAbsolutePath(folder) && !stepsUp) return folder;
    // The folder the file was opened in, a ".." after a link included.
    std::error_code error;
    const std::filesystem::path absolute = absolutePlainPath(given, error);
    return error ? folder : absolute.u8string();
}

std::map<std::string, SimCacheRef> detail::readSimCacheRefs(const json& bakes, const std::string& given) {
    const std::string folder = absoluteReadingFolder(given);
    std::map<std::string, SimCacheRef> refs;
    for (const auto& [name, value] : bakes.items()) {
        detail::groomObject(value);
        SimCacheRef bake;
        bake.file = storedPath(text(value.at("file")), folder);
        bake.object = textOr(value, "object", "");
        bake.stamp = parseHexKey(textOr(value, "stamp", ""));
        refs[name] = std::move(bake);
    }
    return refs;
}

GroomFile groomFileFromJson(const std::string& text, const std::string& given) {
    // Reading and writing the embedded values recurses; a hostile depth is
    // refused before anything walks it.
    if (!detail::jsonNestsWithin(text))
        throw GroomFileError("groom file: the document nests deeper than " + std::to_string(detail::kJsonNestingLimit) +
                             " levels");
    json document;
    const detail::ReleasedGroomDocument released(document);
    try {
        // A parse error, or a number too large for any type ("1e999").
        const std::string error = detail::parseGroomDocument(text, document);
        if (!error.empty()) throw GroomFileError("groom file: invalid JSON: " + error);
    } catch (const std::bad_alloc&) {
        throw GroomFileError(kOutOfMemory);
    }
    const json* format = document.is_object() ? member(document, "format") : nullptr;
    if (!format || !format->is_string() || format->get_ref<const std::string&>() != kFormatTag)
        throw GroomFileError("not a Quorvane groom file");
    try {
        checkSchemaVersion(SchemaKind::GroomFile, document);
    } catch (const SchemaError& error) {
        throw GroomFileError(error.what());
    }

    // A folder part of the name it was read by ("p_rel/hero.groom") names a
    // folder of the working folder: joined to the relative folder, a cache
    // path written back would gain it once more at each save.
    const std::string folder = detail::absoluteReadingFolder(given);
    GroomFile file;
    try {
        readMembers(document, folder, file);
        file.directory = folder;
        sanitizeGroomMapNames(file.data);
    } catch (const GroomFileError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw GroomFileError(kOutOfMemory);
    } catch (const std::exception& error) {
        throw GroomFileError(std::string("groom file: ") + error.what());
    }
    return file;
}

namespace {

// The folder a groom file's path names it in and its name there; false
// where the text names no file in a folder (empty, a bare "." or "..", a
// name a backslash would split, a NUL).
bool groomFolderAndName(const std::string& path, std::string& folder, std::string& name) {
    if (path.empty() || holdsNul(path)) return false;
    const std::size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string::npos) return false;
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    return true;
}

// The held folders of the grooms open, by the folder's identity and the
// directory text messages name it by: a script keeping a thousand grooms of
// one folder keeps one descriptor, not a thousand (at the common limit of
// 1024 the thousandth would be refused). A holder goes with the last groom
// holding it, its expired entry swept out later; while a holder lives its
// descriptor keeps the folder's inode, so no other folder can come to wear
// its key. Made at the first, never destroyed (a groom may be let go while
// the process exits); its lock is a leaf held only over the map, and crosses
// fork() as the held folders' own tables do.
struct SharedFolderKey {
    dev_t device;
    ino_t inode;
    std::string directory;
    bool operator<(const SharedFolderKey& other) const {
        if (device != other.device) return device < other.device;
        if (inode != other.inode) return inode < other.inode;
        return directory < other.directory;
    }
};
std::mutex gSharedFoldersMutex;
std::map<SharedFolderKey, std::weak_ptr<const HeldGroomFolder>>* gSharedFolders = nullptr;
std::size_t gSharedFoldersSwept = 0;  // the table's size after its last sweep

void lockSharedFoldersBeforeFork() { gSharedFoldersMutex.lock(); }
void unlockSharedFoldersInParent() { gSharedFoldersMutex.unlock(); }
void remakeSharedFoldersLockInChild() { new (&gSharedFoldersMutex) std::mutex(); }
const int gSharedFoldersKept =
    pthread_atfork(lockSharedFoldersBeforeFork, unlockSharedFoldersInParent, remakeSharedFoldersLockInChild);

// Whether a holder's descriptor is still the folder its key names: a script
// closing descriptors under the engine (os.closerange) may have seen its
// number taken by another folder, whose files a groom read through it would
// then be of.
bool stillHolds(const HeldGroomFolder& holder, const SharedFolderKey& key) {
    struct stat info {};
    return holder.folder.isOpen() && ::fstat(holder.folder.descriptor(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == key.device && info.st_ino == key.inode;
}

// The live held folder of that key, or none. The caller's copy is made
// under the lock and let go after it, so no entry's end runs under it.
std::shared_ptr<const HeldGroomFolder> sharedFolderOf(const SharedFolderKey& key) {
    std::shared_ptr<const HeldGroomFolder> shared;
    {
        const std::lock_guard<std::mutex> lock(gSharedFoldersMutex);
        if (!gSharedFolders) return nullptr;
        const auto found = gSharedFolders->find(key);
        if (found != gSharedFolders->end()) shared = found->second.lock();
    }
    if (shared && !stillHolds(*shared, key)) shared.reset();
    return shared;
}

// The held folder already shared for the groom file at `path` (found now
// in the folder of that identity), with the path the file is read by
// through it; none where no groom of that folder is open.
std::shared_ptr<const HeldGroomFolder> sharedFolderFor(const std::string& path, const std::string& directory,
                                                       std::string* readPath) {
    std::string folder, name;
    if (!groomFolderAndName(path, folder, name)) return nullptr;
    struct stat info {};
    if (::stat(std::filesystem::u8path(folder).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    std::shared_ptr<const HeldGroomFolder> shared = sharedFolderOf({info.st_dev, info.st_ino, directory});
    if (shared && shared->folder.isOpen())
        *readPath = (shared->folder.anchoredPath() / std::filesystem::u8path(name)).u8string();
    else
        shared.reset();
    return shared;
}

}  // namespace

std::shared_ptr<const HeldGroomFolder> sharedGroomFolder(HeldFolder held, const std::string& directory) {
    if (!held.isOpen()) return nullptr;
    struct stat info {};
    if (::fstat(held.descriptor(), &info) != 0)
        return std::make_shared<const HeldGroomFolder>(std::move(held), directory);
    // Everything that may fail for memory is made before the lock: the key,
    // and the holder that is kept where none of this folder lives. Neither
    // ends under the lock either: `made`, `found` and `stale` are let go
    // after it, so a holder's end (its descriptor closed, its anchor's text
    // forgotten) never runs while the table is taken, and no end touches the
    // table.
    SharedFolderKey key{info.st_dev, info.st_ino, directory};
    std::shared_ptr<const HeldGroomFolder> made = std::make_shared<const HeldGroomFolder>(std::move(held), directory);
    std::shared_ptr<const HeldGroomFolder> found, stale;
    {
        const std::lock_guard<std::mutex> lock(gSharedFoldersMutex);
        if (!gSharedFolders) gSharedFolders = new std::map<SharedFolderKey, std::weak_ptr<const HeldGroomFolder>>();
        const auto entry = gSharedFolders->find(key);
        if (entry != gSharedFolders->end()) {
            found = entry->second.lock();
            // One whose number another folder took is kept by the grooms
            // that hold it, but no groom opened from now on shares it.
            if (found && !stillHolds(*found, entry->first)) {
                stale = std::move(found);
                found.reset();
            }
            if (!found) entry->second = made;
        } else {
            // The entries of folders no groom holds any more go once the
            // table has doubled since the last sweep: a script opening
            // grooms of ever new folders keeps a table as large as the
            // grooms it has open, at a cost of one step per entry made.
            if (gSharedFolders->size() >= gSharedFoldersSwept * 2 + 16) {
                for (auto at = gSharedFolders->begin(); at != gSharedFolders->end();)
                    at = at->second.expired() ? gSharedFolders->erase(at) : std::next(at);
                gSharedFoldersSwept = gSharedFolders->size();
            }
            gSharedFolders->emplace(std::move(key), made);
        }
    }
    return found ? found : made;
}

namespace {

// The note of a groom read by its name, for why its folder was not held.
std::string heldFolderNoteFor(int holdError) {
    const std::string why = holdError == kNoAnchorReaches
                                ? std::string("no /proc is mounted to reach a held folder through")
                                : std::string(std::strerror(holdError));
    return "read by its name, its folder's version not held (" + why + "): a publish during its reads may mix versions";
}

}  // namespace

HeldFolder holdGroomFolder(const std::string& path, std::string* readPath, int* holdError) {
    *readPath = path;
    if (holdError) *holdError = 0;
    std::string folder, name;
    if (!groomFolderAndName(path, folder, name)) return HeldFolder();
    HeldFolder held = HeldFolder::open(std::filesystem::u8path(folder));
    if (!held.isOpen() && holdError) *holdError = errno;
    // Without /proc no name reaches a folder through its descriptor: the
    // groom is read by its name, as where no folder can be held, rather
    // than refused as a file that is not there.
    if (held.isOpen() && !held.anchorReaches()) {
        if (holdError) *holdError = kNoAnchorReaches;
        return HeldFolder();
    }
    if (held.isOpen()) *readPath = (held.anchoredPath() / std::filesystem::u8path(name)).u8string();
    return held;
}

GroomFile detail::readGroomFileThrough(const std::string& opened, const std::string& path) {
    // The groom and every file it names in its folder are of the folder as
    // it was at this moment: one folder exchanged for another meanwhile, or
    // a link to it renamed over, would give one version's groom with the
    // other's caches and images.
    // Named through another groom's held folder (a Reference's), it holds
    // that folder by a descriptor of its own: the other's may be closed and
    // taken by another folder while this one is still kept.
    std::string anchored = opened;
    std::string below;
    std::string throughShown;
    HeldFolder through;
    // Only an anchor the engine holds: a caller's own descriptor spelled
    // so is a name like any other, and the groom's files count from the
    // caller's text, not from a number of the engine's that dies with it.
    if (shownAnchor(anchoredDescriptor(opened, &below)) && !below.empty()) {
        throughShown = opened.substr(0, opened.size() - below.size());
        while (throughShown.size() > 1 && throughShown.back() == '/') throughShown.pop_back();
        through = HeldFolder::open(std::filesystem::path(throughShown));
        if (through.anchorReaches())
            anchored = (through.anchoredPath() / std::filesystem::path(below)).string();
        else
            through = HeldFolder();
    }
    std::string read = anchored;
    // A groom of a folder another open groom holds reads through that one's
    // descriptor: none more is taken.
    const std::string directory = absoluteReadingFolder(readingFolder(anchored));
    const std::shared_ptr<const HeldGroomFolder> shared =
        through.isOpen() ? nullptr : sharedFolderFor(anchored, directory, &read);
    HeldFolder held;
    int holdError = 0;
    if (!shared) held = holdGroomFolder(anchored, &read, &holdError);
    int readError = 0;
    std::string text;
    try {
        text = readGroomText(path, read, &readError);
    } catch (const GroomFileError&) {
        // The hold took the last descriptor the read needed: let go, the
        // groom is read by its name as where no folder could be held.
        if (!held.isOpen() || shared || through.isOpen() || (readError != EMFILE && readError != ENFILE)) throw;
        held = HeldFolder();
        holdError = readError;
        text = readGroomText(path, anchored);
    }
    try {
        // The folder text the shared folder was found by, not made again:
        // a name relative to the working folder, or a ".." after a link,
        // may name another folder by now, and the groom would then be told
        // of neither folder.
        GroomFile file = groomFileFromJson(text, directory);
        if (shared && shared->directory == file.directory)
            file.heldFolder = shared;
        else if (held.isOpen() && through.isOpen())
            file.heldFolder = std::make_shared<const HeldGroomFolder>(std::move(held), file.directory,
                                                                      std::move(through), throughShown);
        else if (held.isOpen())
            file.heldFolder = sharedGroomFolder(std::move(held), file.directory);
        else if (holdError == EMFILE || holdError == ENFILE || holdError == kNoAnchorReaches)
            // Read by its names as where no folder can be held, rather than
            // refused: the groom itself could still be opened, but its
            // session is told that its folder's version was not held.
            file.heldFolderNote = heldFolderNoteFor(holdError);
        return file;
    } catch (const GroomFileError& error) {
        throw GroomFileError(path + ": " + error.what());
    }
}

GroomFile readGroomFile(const std::string& path) { return detail::readGroomFileThrough(path, path); }

}  // namespace quorvane
