/*
 * Builds a groom's JSON document in memory and puts the text in place of a file. A DocumentWriter
 * fills a JSON tree section by section, while the float arrays go into a shared fragment store and
 * leave only the string it returns in the tree. Once the tree is dumped, the store splices the
 * arrays into the text. Bad values, names and embedded JSON throw GroomFileError while the tree is
 * built, which writeGroomFile finishes before it opens any output.
 */
#include <quorvane/groom/groom_file.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/float_array_fragments.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/guides/guide.h>
#include <quorvane/foundation/hex_key.h>
#include <quorvane/export/output_allocation.h>
#include <quorvane/session/scale_source.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/joined_scalps.h>
#include <quorvane/foundation/schema.h>
#include <quorvane/foundation/white_space.h>

#include "foundation/text/json_nesting.h"
#include "groom_numbers.h"
#include <quorvane/platform/json_parse.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace quorvane {

using nlohmann::json;

namespace {

// Serves one write() call: the fragments pile up in the object as sections are built, and the
// final splice needs all of them.
class DocumentWriter {
public:
    explicit DocumentWriter(const GroomFile& file) : file_(file) {}

    std::string write();

private:
    // `count` is in floats, not in points or colours, so callers multiply first: four points pass
    // 12.
    std::string floats(const float* values, std::size_t count, const std::string& name) {
        return fragments_.add(detail::groomFloatArray(values, count, name));
    }
    // Reads the vectors as one flat run of floats from the first x, which relies on Vec3f being
    // three packed floats. An empty list passes null and 0, because front() on an empty vector is
    // undefined.
    std::string points(const std::vector<Vec3f>& values, const std::string& name) {
        return floats(values.empty() ? nullptr : &values.front().x, values.size() * 3, name);
    }

    json meshSection(const ScalpMesh& mesh, const std::string& name, bool scalp);
    json guides();
    json prototype(const InstancePrototype& prototype);

    // Held by reference, so the groom must outlive the writer.
    const GroomFile& file_;
    FloatArrayFragments fragments_;
};

// The JSON library writes a non-finite number as null, which would not read
// back; such a value stops the writer before any file is touched.
double finite(double value, const std::string& member) {
    // Hands the value back so that the check can sit inside an assignment; the transfer markers
    // call it for the check alone.
    if (!std::isfinite(value)) throw GroomFileError("groom file: '" + member + "' holds a non-finite value");
    return value;
}

// A section sits one level below the document: one nesting as deep as the
// limit would make a file the reader refuses.
constexpr std::size_t kMemberNestingLimit = detail::kJsonNestingLimit - 1;

// An embedded section's text read again; nullopt when the text is blank.
std::optional<json> embedded(const std::string& text, const char* member) {
    // What blank text means is left to the caller: the graph becomes an empty object, the
    // hierarchy becomes null, and the other sections are left out.
    if (isBlankText(text)) return std::nullopt;
    // Depth is measured on the raw text, before the parser builds anything from it.
    if (!detail::jsonNestsWithin(text, kMemberNestingLimit))
        throw GroomFileError(std::string("groom file: invalid ") + member + " JSON: it nests deeper than " +
                             std::to_string(detail::kJsonNestingLimit) + " levels");
    try {
        return quorvane::platform::parseJsonC<json>(text);
    } catch (const json::parse_error& error) {
        // Rethrown with the member's name, so that callers meet one error type and can tell which
        // section is broken.
        throw GroomFileError(std::string("groom file: invalid ") + member + " JSON: " + error.what());
    }
}

json cacheRef(const CacheRef& cache) {
    // An empty reference becomes JSON null rather than an empty object, so both cache keys are
    // present in every document.
    if (cache.empty()) return json();
    json object = json::object();
    object["file"] = cache.file;
    object["object"] = cache.object;
    return object;
}

// Shared by scalps and colliders. With `scalp` false it stops after the rest points, so a collider
// carries no UVs, colour sets or topology.
json DocumentWriter::meshSection(const ScalpMesh& mesh, const std::string& name, bool scalp) {
    json section = json::object();
    section["points"] = points(mesh.points, name + ".points");
    json triangles = json::array();
    // The JSON type has no reserve of its own, so this reaches its underlying array. Indices are
    // flat, three to a triangle: {0, 1, 2} and {0, 2, 3} become [0,1,2,0,2,3].
    triangles.get_ref<json::array_t&>().reserve(mesh.triangles.size() * 3);
    for (const ScalpMesh::Triangle& triangle : mesh.triangles)
        for (const int32_t index : triangle) triangles.push_back(index);
    section["triangles"] = std::move(triangles);
    if (!mesh.trianglesPerPolygon.empty()) section["polygons"] = mesh.trianglesPerPolygon;
    if (mesh.renderSubdivision > 0) {
        section["subdivision"] = mesh.renderSubdivision;
        // Written only beside a positive subdivision; at level 0 the source is dropped with it.
        if (!mesh.renderSubdivisionFrom.empty()) section["subdivisionFrom"] = mesh.renderSubdivisionFrom;
    }
    if (!mesh.restPoints.empty()) section["restPoints"] = points(mesh.restPoints, name + ".restPoints");
    if (!scalp) return section;

    // UVs belong to triangle corners, not points, at two floats each: two triangles have six
    // corners and give 12 floats.
    if (mesh.hasUvs()) section["uvs"] = floats(&mesh.cornerUvs.front().x, mesh.cornerUvs.size() * 2, name + ".uvs");
    if (!mesh.colorSets.empty()) {
        json sets = json::object();
        // Four floats to a colour. A set without colours keeps its name, with an empty array.
        for (const auto& [setName, colors] : mesh.colorSets)
            sets[setName] =
                floats(colors.empty() ? nullptr : &colors.front().r, colors.size() * 4, name + ".colorSets");
        section["colorSets"] = std::move(sets);
    }
    // Only the main scalp matches here, since the others arrive with a "scalps." prefix: one named
    // "scalp" comes in as "scalps.scalp".
    if (name == "scalp") section["topology"] = hexKey(mesh.topologyFingerprint());
    return section;
}

json DocumentWriter::guides() {
    json list = json::array();
    // A missing guide set and an empty one both give an empty array.
    if (!file_.data.guides) return list;
    for (const Guide& guide : file_.data.guides->guides) {
        json entry = json::object();
        entry["id"] = guide.id;
        entry["points"] = points(guide.points, "guides.points");
        // The order is face, u, v. Position alone tells them apart.
        json root = json::array();
        root.push_back(guide.root.face);
        root.push_back(finite(static_cast<double>(guide.root.u), "guides.root"));
        root.push_back(finite(static_cast<double>(guide.root.v), "guides.root"));
        entry["root"] = std::move(root);
        list.push_back(std::move(entry));
    }
    return list;
}

json DocumentWriter::prototype(const InstancePrototype& prototype) {
    json entry = json::object();
    entry["points"] = points(prototype.points, "prototypes.points");
    // Normals that don't number one per point are left out without an error.
    if (prototype.normals.size() == prototype.points.size())
        entry["normals"] = points(prototype.normals, "prototypes.normals");
    entry["triangles"] = prototype.triangles;
    // The extra empty check guards front() here; points() makes that check itself for the normals.
    if (!prototype.uvs.empty() && prototype.uvs.size() == prototype.points.size())
        entry["uvs"] = floats(&prototype.uvs.front().x, prototype.uvs.size() * 2, "prototypes.uvs");
    return entry;
}

// Keys come out sorted by name, as the library's default object type keeps them, so the order of
// assignments below doesn't shape the output.
std::string DocumentWriter::write() {
    const GroomData& data = file_.data;
    json document = json::object();
    document["format"] = "quorvane.groom";
    document["version"] = schemaVersion(SchemaKind::GroomFile);
    document["framesPerSecond"] = finite(file_.framesPerSecond, "framesPerSecond");
    document["units"] = file_.units.empty() ? std::string("cm") : file_.units;
    document["upAxis"] = file_.upAxis.empty() ? std::string("Y") : checkUpAxis(file_.upAxis);
    document["source"] = file_.source;

    std::optional<json> graph = embedded(data.graphJson, "graph");
    // The first parse only shows whether there are nodes to normalize. If so, the original text is
    // normalized and parsed again; a graph without "nodes" is kept as it was read.
    if (graph && graph->is_object() && graph->contains("nodes"))
        graph = quorvane::platform::parseJsonC<json>(normalizeGraphJson(data.graphJson));
    document["graph"] = graph ? std::move(*graph) : json::object();
    std::optional<json> hierarchy = embedded(data.hierarchyJson, "hierarchy");
    document["hierarchy"] = hierarchy ? std::move(*hierarchy) : json();
    if (auto parts = embedded(data.partsJson, "parts")) document["parts"] = std::move(*parts);
    if (auto correctives = embedded(data.correctivesJson, "correctives"))
        document["correctives"] = std::move(*correctives);
    if (auto flow = embedded(data.flowJson, "flow")) document["flow"] = std::move(*flow);
    // Stricter than the sections before it: "{}" and "[]" both leave the key out, though text that
    // doesn't parse still throws.
    if (auto sculpts = embedded(data.sculptsJson, "sculpts"); sculpts && sculpts->is_object() && !sculpts->empty())
        document["sculpts"] = std::move(*sculpts);

    if (!data.controls.empty()) {
        json controls = json::object();
        for (const auto& [name, value] : data.controls)
            controls[name] = finite(static_cast<double>(value), "controls." + name);
        document["controls"] = std::move(controls);
    }
    if (!data.maps.empty()) {
        json maps = json::object();
        for (const auto& [name, entry] : data.maps) {
            json map = json::object();
            map["kind"] = entry.kind;
            map["texture"] = entry.path;
            // Any other channel count goes unrecorded.
            if (entry.channels == 4) map["channels"] = 4;
            maps[name] = std::move(map);
        }
        document["maps"] = std::move(maps);
    }

    document["scalp"] = data.scalp ? meshSection(*data.scalp, "scalp", true) : json();
    json scalps = json::array();
    for (const NamedScalp& named : data.scalps) {
        // Skipped before the name check, so a bad name on a null mesh doesn't stop the write.
        if (!named.second) continue;
        // A name the reader refuses would make the file unreadable.
        if (!isValidScalpName(named.first)) throw GroomFileError("groom file: bad scalps name '" + named.first + "'");
        json section = meshSection(*named.second, "scalps." + named.first, true);
        section["name"] = named.first;
        scalps.push_back(std::move(section));
    }
    if (!scalps.empty()) document["scalps"] = std::move(scalps);
    document["guides"] = guides();
    document["scalpCache"] = cacheRef(file_.scalpCache);
    document["guideCache"] = cacheRef(file_.guideCache);
    if (!file_.searchPaths.empty()) document["searchPaths"] = file_.searchPaths;
    if (data.followScalp) document["followScalp"] = true;
    if (data.scaleSource != 0) document["scaleSource"] = scaleSourceName(data.scaleSource);
    // NaN fails this comparison and is left out like zero, so finite() can only stop an infinity
    // here.
    if (data.scaleReference > 0.0) document["scaleReference"] = finite(data.scaleReference, "scaleReference");
    if (data.scaleTransformReference > 0.0)
        document["scaleTransformReference"] = finite(data.scaleTransformReference, "scaleTransformReference");
    if (!file_.cardBake.empty()) {
        json bake = json::object();
        bake["prefix"] = file_.cardBake.prefix;
        bake["strands"] = file_.cardBake.strands;
        document["cardBake"] = std::move(bake);
    }
    if (!file_.simCaches.empty()) {
        json bakes = json::object();
        for (const auto& [name, bake] : file_.simCaches) {
            json entry = json::object();
            entry["file"] = bake.file;
            entry["object"] = bake.object;
            entry["stamp"] = hexKey(bake.stamp);
            bakes[name] = std::move(entry);
        }
        document["simCaches"] = std::move(bakes);
    }
    if (!file_.prototypes.empty()) {
        json prototypes = json::object();
        for (const auto& [name, entry] : file_.prototypes) prototypes[name] = prototype(entry);
        document["prototypes"] = std::move(prototypes);
    }
    json colliders = json::object();
    for (const auto& [name, mesh] : data.meshes)
        if (mesh) colliders[name] = meshSection(*mesh, "colliders." + name, false);
    if (!colliders.empty()) document["colliders"] = std::move(colliders);
    if (!file_.transferMarkers.empty()) {
        // The markers become text outside this class, so their ten floats each are checked first;
        // the returned values are dropped.
        for (const TransferMarker& marker : file_.transferMarkers)
            for (const float x :
                 {marker.oldPoint.x, marker.oldPoint.y, marker.oldPoint.z, marker.newPoint.x, marker.newPoint.y,
                  marker.newPoint.z, marker.oldRoot.u, marker.oldRoot.v, marker.newRoot.u, marker.newRoot.v})
                finite(x, "transferMarkers");
        document["transferMarkers"] =
            quorvane::platform::parseJsonC<json>(transferMarkersToJson(file_.transferMarkers));
    }
    // Left out when it does not read as a non-empty array.
    if (!detail::jsonNestsWithin(file_.referencePhotos, kMemberNestingLimit))
        throw GroomFileError("groom file: invalid referencePhotos JSON: it nests deeper than " +
                             std::to_string(detail::kJsonNestingLimit) + " levels");
    // With exceptions off, bad text yields a discarded value, for which is_array() is false.
    if (json photos = quorvane::platform::parseJsonC<json>(file_.referencePhotos, nullptr, false);
        photos.is_array() && !photos.empty())
        document["referencePhotos"] = std::move(photos);
    if (!file_.guideGroupColors.empty()) document["guideGroupColors"] = file_.guideGroupColors;
    if (!file_.hiddenGuideGroups.empty()) document["hiddenGuideGroups"] = file_.hiddenGuideGroups;

    const std::string dumped = document.dump();
    try {
        return fragments_.splice(dumped);
    } catch (const std::runtime_error& error) {
        throw GroomFileError(std::string("groom file: ") + error.what());
    }
}

}  // namespace

std::string groomFileToJson(const GroomFile& file) { return DocumentWriter(file).write(); }

// The text is complete before the call is entered, so a groom that can't be written leaves an
// existing file alone.
void writeGroomFile(const std::string& path, const GroomFile& file) { writeGroomFileText(path, groomFileToJson(file)); }

// Writes the text as given, without checking that it is a groom. The path is taken as UTF-8.
void writeGroomFileText(const std::string& path, const std::string& text) {
    outputAllocation("groom file");
    try {
        // An empty path is refused here too, in the file's own error.
        ReplacingWrite write(std::filesystem::u8path(path));
        write.open().write(text.data(), static_cast<std::streamsize>(text.size()));
        write.commit();  // a failed write removes the temporary
    } catch (const std::runtime_error& error) {
        // Filesystem errors derive from runtime_error too, so they also leave as GroomFileError.
        throw GroomFileError(error.what());
    }
}

}  // namespace quorvane
