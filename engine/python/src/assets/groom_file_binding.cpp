/*
 * Exposes groom records, cache and bake references and groom files to Python, with the functions
 * that read, write, pose and re-orient them. Small templates turn C++ members into properties
 * whose getters and setters first run a busy check on the record's address, because a session may
 * use the record on another thread without the interpreter lock. Transfer markers take a different
 * path: reading them hands out objects over the file's own buffer, and replacing the list goes
 * through a store that keeps the old buffer while such objects live. Writing a file makes its JSON
 * text under the lock and gives the lock up only for the disk write.
 */
#include "groom_file_binding.h"

#include "core/collector_links.h"
#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "core/memory_short_writes.h"
#include "core/required_object.h"
#include "core/retired_storage.h"
#include "core/unlocked_waits.h"
#include "core/writer_shortage.h"
#include "guides/finite_arguments.h"
#include "part_set_binding.h"

#include <quorvane/session/groom_data.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scalp/transfer_markers.h>
#include <quorvane/groom/up_axis.h>
#include <quorvane/foundation/built_once.h>

#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// A shortage while the file is made says so (MemoryError); the last file at
// the path stays, as the write replaces it only when whole. The text is made
// under the interpreter lock, which holds the caller's file still; the write
// runs without it, as it may wait for another writer of the path.
void writeGroomFileSaying(const std::string& path, const GroomFile& file) {
    requireReadable(&file);
    writingWithinMemory(path, WriteRetry::once, [&] {
        // Both steps below report a shortage with this same text, whether memory runs out while
        // the JSON is made or while it is written.
        const std::string what = fileWriteText(path);
        const std::string text = sayingWhatRanOut(what, [&] { return groomFileToJson(file); });
        // The unlocked part uses only the path and the finished text, so another thread may change
        // the file object meanwhile without altering what reaches the disk.
        withoutInterpreterLock([&] { sayingWhatRanOut(what, [&] { writeGroomFileText(path, text); }); });
    });
}

// A scene's file is read and set by its evaluations without the lock.
std::string fileText(const GroomFile& file) {
    requireReadable(&file);
    return groomFileToJson(file);
}

// Records hold pointers to const, while the Python classes are held through pointers to non-const.
// The cast copies no object: both pointers share one count, so an edit made through Python shows
// in the record too.
template <typename T>
std::shared_ptr<T> unconst(const std::shared_ptr<const T>& pointer) {
    return std::const_pointer_cast<T>(pointer);
}

// Any number other than 1 and 2 reads as "area", so a getter gives one of three words whatever the
// record holds.
const char* scaleSourceWord(int32_t source) {
    if (source == 1) return "transform";
    if (source == 2) return "off";
    return "area";
}

// The inverse of scaleSourceWord for its three words. Any other word is stored as 0 without an
// error and so reads back as "area": "Transform" with a capital gives 0, "transform" gives 1.
int32_t scaleSourceOf(const std::string& word) {
    if (word == "transform") return 1;
    if (word == "off") return 2;
    return 0;
}

// Adds a string property for a member pointer. pybind11 has already converted the Python value
// when the setter's body starts, so no Python code can run between the busy check and the move
// into the record.
template <typename Class, typename Record>
void text(Class& cls, const char* name, std::string Record::*member, const char* doc = nullptr) {
    cls.def_property(
        name,
        [member](const Record& self) {
            requireReadable(&self);
            return self.*member;
        },
        [member](Record& self, std::string value) {
            requireNotBusyElsewhere(&self);
            self.*member = std::move(value);
        },
        doc);
}

// Like text, for members that are assigned whole. The getter returns by value, so a container such
// as the control values reaches Python as a copy: changing that copy leaves the record as it was
// until it is assigned back.
template <typename Class, typename Record, typename T>
void plain(Class& cls, const char* name, T Record::*member, const char* doc = nullptr) {
    cls.def_property(
        name,
        [member](const Record& self) {
            requireReadable(&self);
            return self.*member;
        },
        [member](Record& self, T value) {
            requireNotBusyElsewhere(&self);
            self.*member = value;
        },
        doc);
}

// A shared mesh or guide set: the Python object and the record share it.
// A session reading the record without the lock may also set it (the
// inputs a feed moved are put back), so another thread's read waits too.
template <typename Class, typename T>
void shared(Class& cls, const char* name, std::shared_ptr<const T> GroomData::*member, const char* doc = nullptr) {
    cls.def_property(
        name,
        [member](const GroomData& self) {
            requireReadable(&self);
            // A null pointer becomes None, and assigning None stores null again, which is how a
            // scalp or guide set is taken off the record.
            return unconst(self.*member);
        },
        [member](GroomData& self, std::shared_ptr<T> value) {
            requireNotBusyElsewhere(&self);
            self.*member = std::move(value);
        },
        doc);
}

// A field of a class type: read as a view into its owner (which it keeps
// alive), assigned by copy.
template <typename Class, typename Record, typename T>
void member(Class& cls, const char* name, T Record::*field) {
    // The check here covers the outer record at the moment the view is taken. Later use of the
    // view runs the inner class's own checks on the inner address: for file.data.time = 2.0 this
    // getter checks the file, then the setter of time checks the GroomData inside it.
    cls.def_property(
        name,
        [field](Record& self) -> T& {
            requireReadable(&self);
            return self.*field;
        },
        [field](Record& self, const T& value) {
            requireNotBusyElsewhere(&self);
            self.*field = value;
        },
        py::return_value_policy::reference_internal);
}

// Registers GroomData and apply_guide_poses. Members that need a conversion of their own,
// scale_source and meshes, spell out their accessors and must repeat the busy checks that the
// templates make.
void addGroomData(py::module_& module) {
    py::class_<GroomData> cls(module, "GroomData", collectorLinks<GroomData>(),
                              "A groom's complete input: graph and hierarchy JSON, scalp, flat guides, guide poses, "
                              "parts/correctives/flow JSON, control values and the time.");
    cls.def(initHeld<GroomData>())
        .def(initHeld([](py::object graph, py::object hierarchy, std::shared_ptr<ScalpMesh> scalp,
                         std::shared_ptr<GuideSet> guides) {
                 GroomData data;
                 data.graphJson = jsonTextFromPython(graph);
                 // None leaves the member at its default. Any other object must convert to a
                 // string, or the cast raises and no GroomData is made.
                 if (!hierarchy.is_none()) data.hierarchyJson = hierarchy.cast<std::string>();
                 data.scalp = std::move(scalp);
                 data.guides = std::move(guides);
                 return data;
             }),
             py::arg("graph_json") = py::none(), py::arg("hierarchy_json") = py::none(), py::arg("scalp") = py::none(),
             py::arg("guides") = py::none());
    text(cls, "graph_json", &GroomData::graphJson, "Empty or '{}': the default graph.");
    text(cls, "hierarchy_json", &GroomData::hierarchyJson, "GuideHierarchy.to_json(); empty: none.");
    shared(cls, "scalp", &GroomData::scalp);
    shared(cls, "guides", &GroomData::guides, "Flat guides (world space, rooted), or None.");
    shared(cls, "guide_poses", &GroomData::guidePoses, "Hierarchy guides replaced by ID (e.g. simulated), or None.");
    text(cls, "parts_json", &GroomData::partsJson);
    text(cls, "correctives_json", &GroomData::correctivesJson);
    text(cls, "flow_json", &GroomData::flowJson);
    text(cls, "sculpts_json", &GroomData::sculptsJson, "The Sculpt nodes' edits (sculpt), by node name.");
    plain(cls, "controls", &GroomData::controls, "Control node values by name.");
    plain(cls, "follow_scalp", &GroomData::followScalp,
          "Evaluate on the scalp's rest pose and carry each strand by its root's frame (groom files store it).");
    cls.def_property(
        "scale_source",
        [](const GroomData& self) {
            requireReadable(&self);
            return scaleSourceWord(self.scaleSource);
        },
        [](GroomData& self, const std::string& word) {
            requireNotBusyElsewhere(&self);
            self.scaleSource = scaleSourceOf(word);
        },
        "What the groom's scale follows: \"area\" (the scalp's surface area, the default), \"transform\" (its "
        "transform's scale alone) or \"off\" (groom files store it when not \"area\").");
    plain(cls, "scale_transform_reference", &GroomData::scaleTransformReference,
          "The transform scale the groom is 1x at (scale_source \"transform\"); 0: the first one measured.");
    plain(cls, "scale_reference", &GroomData::scaleReference,
          "The scalp area the groom is 1x at; 0: the first area measured (groom files store it when set).");
    cls.def_property(
        "meshes",
        [](const GroomData& self) {
            requireReadable(&self);
            py::dict meshes;
            // The dict is new on each read but its meshes are the record's own. Adding a key to it
            // does not reach the record, while editing a mesh found in it does.
            for (const auto& [name, mesh] : self.meshes) meshes[py::str(name)] = py::cast(unconst(mesh));
            return meshes;
        },
        [](GroomData& self, const std::map<std::string, std::shared_ptr<ScalpMesh>>& meshes) {
            requireNotBusyElsewhere(&self);
            // Assignment replaces the whole set and does not merge: with "collider" and "cap"
            // stored, assigning a dict that holds only "cap" drops "collider". The loop is needed
            // because the record's map holds pointers to const and so has another type than the
            // argument.
            self.meshes.clear();
            for (const auto& [name, mesh] : meshes) self.meshes[name] = mesh;
        },
        "Other meshes by name, read by ColliderMesh nodes (e.g. 'collider'); groom files store them ('colliders').");
    plain(cls, "scalp_fingerprint", &GroomData::scalpFingerprint,
          "The topology the groom was made on (ScalpMesh.topology_fingerprint(); a groom file's scalp.topology); 0: "
          "not known. A scalp of another is said in the evaluation's errors.");
    plain(cls, "time", &GroomData::time, "Seconds.");

    module.def(
        "apply_guide_poses",
        [](GuideHierarchy* held, const GuideSet* posed, const ScalpMesh* scalp) {
            // pybind11 passes None as a null pointer, so the arguments are taken as pointers and
            // go through requiredObject before they are used as references. The scalp alone may
            // stay null, as None is its default.
            GuideHierarchy& hierarchy = requiredObject(held);
            const GuideSet& poses = requiredObject(posed);
            requireNotBusyElsewhere(&hierarchy);
            // All poses are checked before the first guide changes, so a non-finite point in the
            // last pose does not leave the hierarchy half posed.
            for (const Guide& pose : poses.guides) requireFinite("apply_guide_poses", "poses", pose.points);
            applyGuidePoses(hierarchy, poses, scalp);
        },
        py::arg("hierarchy"), py::arg("poses"), py::arg("scalp") = py::none(),
        "Replaces the points of hierarchy guides found in `poses` (by ID) and re-evaluates their children.");
}

// Registers the two small reference records. Each is built from two strings by position, with the
// second empty by default, so the order inside the braces has to match the order of the record's
// members.
void addReferences(py::module_& module) {
    py::class_<CacheRef> cache(module, "CacheRef", collectorLinks<CacheRef>(),
                               "A reference to an Alembic cache: file (relative to the groom file) and object name.");
    cache.def(initHeld<CacheRef>())
        .def(initHeld([](std::string file, std::string object) {
                 return CacheRef{std::move(file), std::move(object)};
             }),
             py::arg("file"), py::arg("object") = std::string());
    text(cache, "file", &CacheRef::file);
    text(cache, "object", &CacheRef::object);
    cache.def_property_readonly("empty", &CacheRef::empty);

    py::class_<CardBakeRef> bake(module, "CardBakeRef", collectorLinks<CardBakeRef>(),
                                 "A card bake's files: <prefix>Depth|Coverage|Tangent|Attribute|Color|AO|Normal.tga, "
                                 "<prefix>Atlas.json, <prefix>Preview.png (prefix relative to the groom file), and the "
                                 "stamp of what the cards were made from.");
    bake.def(initHeld<CardBakeRef>())
        .def(initHeld([](std::string prefix, std::string strands) {
                 return CardBakeRef{std::move(prefix), std::move(strands)};
             }),
             py::arg("prefix"), py::arg("strands") = std::string());
    text(bake, "prefix", &CardBakeRef::prefix);
    text(bake, "strands", &CardBakeRef::strands);
    bake.def_property_readonly("empty", &CardBakeRef::empty);
}

std::vector<std::string> readTexts(py::handle value) {
    // A str or bytes object is a sequence as well, so without this test the single path "abc"
    // would be read as the three paths "a", "b" and "c".
    if (!PySequence_Check(value.ptr()) || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value)) {
        throw py::type_error("search_paths must be a sequence of str");
    }
    std::vector<std::string> texts;
    for (py::object item : py::reinterpret_borrow<py::sequence>(value)) {
        // The string cast alone would accept bytes too, so the item's type is checked first.
        if (!py::isinstance<py::str>(item)) throw py::type_error("search_paths must be a sequence of str");
        texts.push_back(item.cast<std::string>());
    }
    return texts;
}

// The markers' old buffers, kept while a marker read from one lives.
RetiredStorage<TransferMarker>& markerStorage() {
    // One store serves the whole process and tells files apart by address: the getter asks for a
    // keeper with the file's address, and the setter passes the same address when it replaces the
    // list.
    static BuiltOnce<RetiredStorage<TransferMarker>> storage;
    return storage.get([] { return RetiredStorage<TransferMarker>(); });
}

// Each marker as an object over the file's own, holding the file's Python
// object alive and a share of the buffer it lies in: an assignment of the
// list while one is held leaves it reading the old markers, not freed memory.
py::list markerViews(const GroomFile& file) {
    // The Python object that holds `file`: pybind11 finds it by address.
    py::object owner = py::cast(&file, py::return_value_policy::reference);
    // The lookup below needs the type besides the address, since pybind11 can have objects of
    // different types registered at one address, such as a struct and its first member.
    const py::detail::type_info* type = py::detail::get_type_info(typeid(TransferMarker));
    py::list views;
    py::object share;
    for (const TransferMarker& marker : file.transferMarkers) {
        // The getter sees the file as const, but the Python object has to refer to the very marker
        // in the list, so that setting a field on it changes the file.
        auto* item = const_cast<TransferMarker*>(&marker);
        // One object per marker while it lives: reading again adds no further holds.
        if (py::handle live = py::detail::find_registered_python_instance(item, type)) {
            // The lookup returns a handle whose count it has already raised. Stealing takes over
            // that count; borrowing would add a second one that nobody gives back.
            views.append(py::reinterpret_steal<py::object>(live));
            continue;
        }
        // Made at most once per read and only when a new view is needed. With three markers of
        // which one is still held in Python, one share is made and the two new views both keep it.
        if (!share) share = sharedKeeper(markerStorage().keeperOf(&file));
        // The reference policy neither copies the marker nor takes ownership. The two calls that
        // follow are what keep its memory valid: the view holds the file's Python object and the
        // share of the buffer for as long as it lives.
        py::object view = py::cast(item, py::return_value_policy::reference);
        py::detail::keep_alive_impl(view, owner);
        py::detail::keep_alive_impl(view, share);
        views.append(view);
    }
    return views;
}

// Registers GroomFile. Its nested records are exposed as views, its transfer markers as objects
// over the list's buffer, and its search paths as a copied list.
void addGroomFileClass(py::module_& module) {
    py::class_<GroomFile> cls(module, "GroomFile", collectorLinks<GroomFile>(),
                              "A .groom file: the GroomData, scalp and guide cache references, card bake, frame rate, "
                              "units, up axis, source and search paths.");
    cls.def(initHeld<GroomFile>())
        .def(initHeld([](const GroomData* given) {
                 const GroomData& data = requiredObject(given);
                 requireReadable(&data);
                 GroomFile file;
                 // This copies the record, so later changes to the given GroomData's texts or
                 // numbers do not reach the file. The scalp and the guides are shared pointers,
                 // and the two records go on sharing those objects.
                 file.data = data;
                 return file;
             }),
             py::arg("data"));
    member(cls, "data", &GroomFile::data);
    member(cls, "scalp_cache", &GroomFile::scalpCache);
    member(cls, "guide_cache", &GroomFile::guideCache);
    member(cls, "card_bake", &GroomFile::cardBake);
    cls.def_property("transfer_markers",
                     py::cpp_function(
                         [](const GroomFile& self) {
                             requireReadable(&self);
                             return markerViews(self);
                         },
                         py::is_method(cls)),
                     py::cpp_function(
                         [](GroomFile& self, std::vector<TransferMarker> markers) {
                             requireNotBusyElsewhere(&self);
                             // A plain assignment would free the buffer that live marker objects
                             // point into. The store gets the old list along with the new one, so
                             // any other code that replaces this list from Python has to go
                             // through it as well.
                             markerStorage().replace(&self, self.transferMarkers, std::move(markers));
                         },
                         py::is_method(cls)));
    text(cls, "units", &GroomFile::units);
    text(cls, "up_axis", &GroomFile::upAxis, "\"Y\" or \"Z\": the world's up axis the points are in.");
    plain(cls, "frames_per_second", &GroomFile::framesPerSecond);
    text(cls, "source", &GroomFile::source);
    cls.def_property(
        "search_paths",
        [](const GroomFile& self) {
            requireReadable(&self);
            return self.searchPaths;
        },
        [](GroomFile& self, py::object paths) {
            requireNotBusyElsewhere(&self);
            // Read into a local list first, so a wrong item raises while the file still has its
            // old paths.
            std::vector<std::string> read = readTexts(paths);
            // Again: the sequence's own items are Python, which may have let
            // another thread's evaluation of the file start.
            requireNotBusyElsewhere(&self);
            self.searchPaths = std::move(read);
        });
    text(cls, "directory", &GroomFile::directory, "The folder the file was read from (not stored).");
    cls.def("to_json", &fileText)
        .def_static("from_json", &groomFileFromJson, py::arg("text"), py::arg("base_dir") = std::string(),
                    "Raises GroomFileError.")
        .def(
            "write", [](const GroomFile& self, const std::string& path) { writeGroomFileSaying(path, self); },
            py::arg("path"), "Raises GroomFileError.")
        .def_static("read", &readGroomFile, py::arg("path"), "Raises GroomFileError.");
}

}  // namespace

// GroomData and the references are registered before GroomFile, so that pybind11 can show their
// Python names in the signatures it writes for GroomFile. The free functions do the same work as
// the methods, through the same helpers.
void bindGroomFile(py::module_& module) {
    addGroomData(module);
    addReferences(module);
    addGroomFileClass(module);
    module.def(
        "groom_file_to_json", [](const GroomFile* file) { return fileText(requiredObject(file)); }, py::arg("file"));
    module.def("groom_file_from_json", &groomFileFromJson, py::arg("text"), py::arg("base_dir") = std::string());
    module.def(
        "write_groom_file",
        [](const std::string& path, const GroomFile* file) { writeGroomFileSaying(path, requiredObject(file)); },
        py::arg("path"), py::arg("file"));
    module.def("read_groom_file", &readGroomFile, py::arg("path"));
    module.def(
        "convert_up_axis",
        [](GroomFile* given, const std::string& axis) {
            GroomFile& file = requiredObject(given);
            requireNotBusyElsewhere(&file);
            // A view from file.data is a GroomData that can be in use under its own address, which
            // the check on the file does not ask about. Both are checked before the conversion, as
            // it changes points inside the data.
            requireNotBusyElsewhere(&file.data);
            convertUpAxis(file, axis);
        },
        py::arg("file"), py::arg("up_axis"),
        "Turns the file's points (scalp, rest pose, flat guides, the hierarchy's world shapes, colliders) and "
        "the graph's world-direction params into another up axis (\"Y\" or \"Z\"), a quarter turn about X. "
        "Raises GroomFileError on another axis.");
}

}  // namespace quorvane::py_bind
