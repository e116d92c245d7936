// The built-in node types, with only the parameters this project touches,
// and the types node libraries register.

#include "model.h"

#include <cstring>
#include <mutex>

namespace aistandin {
namespace {

// An enum's value is its position in its list, so reordering words changes the meaning of the
// numbers passed to AiNodeSetInt. The closing null marks the end for code that walks the list.
const char* const kBasisWords[] = {"bezier", "b-spline", "catmull-rom", "linear", nullptr};
const char* const kCurveModeWords[] = {"ribbon", "thick", "oriented", nullptr};
const char* const kTransformWords[] = {"linear", "rotate_about_origin", "rotate_about_center", nullptr};

// Fills one node type through chained calls. The builder holds a pointer to the entry and owns
// nothing, so a temporary can be used and dropped at the end of the statement.
class EntryBuilder {
public:
    explicit EntryBuilder(AtNodeEntry* entry) : entry_(entry) {}

    AtParamEntry& add(const char* name, uint8_t type) {
        // The size before the append is the position the new parameter will have: 0 for the first,
        // 1 for the next. Storing a position rather than a pointer keeps the index valid while
        // params grows. The name must be new to the entry, as a repeat would redirect the index to
        // the later one; declared() checks this for libraries.
        entry_->index[name] = entry_->params.size();
        entry_->params.emplace_back();
        AtParamEntry& p = entry_->params.back();
        p.name = name;
        p.type = type;
        return p;
    }
    // In these one-line helpers the assignment binds tighter than the comma, so the default is
    // stored first and the builder is then returned for chaining.
    EntryBuilder& byte(const char* name, uint8_t v) { return add(name, AI_TYPE_BYTE).defaultValue.byte = v, *this; }
    EntryBuilder& boolean(const char* name, bool v) { return add(name, AI_TYPE_BOOLEAN).defaultValue.b = v, *this; }
    EntryBuilder& integer(const char* name, int v) { return add(name, AI_TYPE_INT).defaultValue.i = v, *this; }
    EntryBuilder& uinteger(const char* name, unsigned v) { return add(name, AI_TYPE_UINT).defaultValue.u = v, *this; }
    EntryBuilder& flt(const char* name, float v) { return add(name, AI_TYPE_FLOAT).defaultValue.f = v, *this; }
    EntryBuilder& rgb(const char* name, AtRGB v) { return add(name, AI_TYPE_RGB).defaultValue.rgb = v, *this; }
    EntryBuilder& str(const char* name, const char* v) { return add(name, AI_TYPE_STRING).defaultValue.s = v, *this; }
    EntryBuilder& node(const char* name) { return add(name, AI_TYPE_NODE), *this; }
    EntryBuilder& enumeration(const char* name, const char* const* words, int v) {
        AtParamEntry& p = add(name, AI_TYPE_ENUM);
        // The list is kept by pointer, not copied, so it must live as long as the entry. The cast
        // is there because AtEnum points to non-const storage.
        p.words = const_cast<AtEnum>(words);
        p.defaultValue.i = v;
        return *this;
    }
    // An array parameter whose default holds the given elements.
    EntryBuilder& array(const char* name, uint8_t elementType, const void* data = nullptr, uint32_t count = 0) {
        AtParamEntry& p = add(name, AI_TYPE_ARRAY);
        p.arrayType = elementType;
        p.defaultElements = count;
        if (count > 0) {
            const auto* bytes = static_cast<const unsigned char*>(data);
            // The elements are copied as raw bytes, so callers may pass the address of a local, as
            // addBuiltins does with fov. data is read when count is above zero and must then point
            // at count elements of elementType.
            p.defaultBytes.assign(bytes, bytes + count * elementSize(elementType));
        }
        return *this;
    }

    // The shape attributes every shape type has, its matrix and motion range.
    EntryBuilder& shape() {
        const AtMatrix identity;
        array("shader", AI_TYPE_NODE).byte("visibility", 255).byte("sidedness", 255);
        boolean("matte", false).boolean("opaque", true).boolean("receive_shadows", true);
        boolean("self_shadows", true).boolean("invert_normals", false).flt("ray_bias", 1e-6f);
        boolean("use_light_group", false).array("light_group", AI_TYPE_NODE);
        boolean("use_shadow_group", false).array("shadow_group", AI_TYPE_NODE);
        // The default 2 selects rotate_about_center from kTransformWords.
        array("trace_sets", AI_TYPE_STRING).uinteger("id", 0).enumeration("transform_type", kTransformWords, 2);
        array("matrix", AI_TYPE_MATRIX, &identity, 1).flt("motion_start", 0.0f).flt("motion_end", 1.0f);
        return *this;
    }

private:
    AtNodeEntry* entry_;
};

// Keeps the built-in types apart from those that libraries add, so a reset can clear the second
// table without rebuilding the first. The mutex guards both maps.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<AtNodeEntry>> builtin;
    std::map<std::string, std::unique_ptr<AtNodeEntry>> registered;
};

// Adds a blank entry and returns it for filling. The entry sits on the heap, so the raw pointer
// stays valid when ownership moves into the table. The name must be free, because the assignment
// would destroy an entry already there. It takes no lock: addEntry holds the mutex, and
// addBuiltins runs before the registry is shared.
AtNodeEntry* newEntry(std::map<std::string, std::unique_ptr<AtNodeEntry>>& table, const std::string& name, int type,
                      uint8_t output) {
    auto entry = std::make_unique<AtNodeEntry>();
    entry->name = name;
    entry->type = type;
    entry->outputType = output;
    AtNodeEntry* raw = entry.get();
    table[name] = std::move(entry);
    return raw;
}

void addBuiltins(std::map<std::string, std::unique_ptr<AtNodeEntry>>& t) {
    EntryBuilder(newEntry(t, "curves", AI_NODE_SHAPE, AI_TYPE_NONE))
        .shape()
        .array("num_points", AI_TYPE_UINT)
        .array("points", AI_TYPE_VECTOR)
        .array("radius", AI_TYPE_FLOAT)
        .enumeration("basis", kBasisWords, 0)
        .enumeration("mode", kCurveModeWords, 0)
        .flt("min_pixel_width", 0.0f)
        .array("uvs", AI_TYPE_VECTOR2);
    EntryBuilder(newEntry(t, "polymesh", AI_NODE_SHAPE, AI_TYPE_NONE))
        .shape()
        .array("vlist", AI_TYPE_VECTOR)
        .array("nlist", AI_TYPE_VECTOR)
        .array("vidxs", AI_TYPE_UINT)
        .array("nidxs", AI_TYPE_UINT)
        .array("nsides", AI_TYPE_UINT)
        .array("uvlist", AI_TYPE_VECTOR2)
        .array("uvidxs", AI_TYPE_UINT)
        .boolean("smoothing", false)
        .array("shidxs", AI_TYPE_BYTE);
    EntryBuilder(newEntry(t, "instancer", AI_NODE_SHAPE, AI_TYPE_NONE))
        .shape()
        .array("nodes", AI_TYPE_NODE)
        .array("instance_matrix", AI_TYPE_MATRIX)
        .array("node_idxs", AI_TYPE_UINT)
        .array("instance_visibility", AI_TYPE_BYTE);
    EntryBuilder(newEntry(t, "standard_surface", AI_NODE_SHADER, AI_TYPE_RGB))
        .flt("base", 0.8f)
        .rgb("base_color", AtRGB(1.0f, 1.0f, 1.0f))
        .flt("specular", 1.0f)
        .flt("specular_roughness", 0.2f);
    EntryBuilder(newEntry(t, "standard_hair", AI_NODE_SHADER, AI_TYPE_RGB))
        .rgb("base_color", AtRGB(1.0f, 1.0f, 1.0f))
        .flt("melanin", 1.0f)
        .flt("melanin_redness", 0.5f)
        .flt("melanin_randomize", 0.0f)
        .rgb("specular_tint", AtRGB(1.0f, 1.0f, 1.0f))
        .flt("roughness", 0.2f)
        .flt("shift", 3.0f);
    EntryBuilder(newEntry(t, "user_data_rgb", AI_NODE_SHADER, AI_TYPE_RGB))
        .str("attribute", "")
        .rgb("default", AtRGB());
    EntryBuilder(newEntry(t, "user_data_float", AI_NODE_SHADER, AI_TYPE_FLOAT))
        .str("attribute", "")
        .flt("default", 0.0f);
    EntryBuilder(newEntry(t, "color_correct", AI_NODE_SHADER, AI_TYPE_RGB)).rgb("input", AtRGB()).flt("gamma", 1.0f);
    EntryBuilder(newEntry(t, "options", AI_NODE_OPTIONS, AI_TYPE_NONE))
        .integer("xres", 320)
        .integer("yres", 240)
        .flt("pixel_aspect_ratio", 1.0f)
        .node("camera");
    // These locals supply the camera defaults, each as an array of one element. Their bytes are
    // copied into the entries before the function returns.
    const AtMatrix identity;
    const float fov = 54.43f;
    const AtVector2 windowMin(-1.0f, -1.0f), windowMax(1.0f, 1.0f);
    EntryBuilder(newEntry(t, "persp_camera", AI_NODE_CAMERA, AI_TYPE_NONE))
        .array("matrix", AI_TYPE_MATRIX, &identity, 1)
        .array("fov", AI_TYPE_FLOAT, &fov, 1)
        .array("screen_window_min", AI_TYPE_VECTOR2, &windowMin, 1)
        .array("screen_window_max", AI_TYPE_VECTOR2, &windowMax, 1)
        .flt("aperture_aspect_ratio", 1.0f);
    EntryBuilder(newEntry(t, "ortho_camera", AI_NODE_CAMERA, AI_TYPE_NONE))
        .array("matrix", AI_TYPE_MATRIX, &identity, 1)
        .array("screen_window_min", AI_TYPE_VECTOR2, &windowMin, 1)
        .array("screen_window_max", AI_TYPE_VECTOR2, &windowMax, 1);
}

Registry& registry() {
    // The first call builds the table, and C++ guarantees that this happens once even with several
    // threads. The registry is not deleted, so built-in entries stay valid until the process ends,
    // including while other statics are being destroyed.
    static Registry* r = [] {
        auto* made = new Registry;
        addBuiltins(made->builtin);
        return made;
    }();
    return *r;
}

}  // namespace

// Returns null for an unknown name. A pointer to a registered type is valid until
// dropRegisteredEntries runs, whereas one to a built-in type stays valid.
const AtNodeEntry* findEntry(const std::string& name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto b = r.builtin.find(name);
    if (b != r.builtin.end()) return b->second.get();
    auto g = r.registered.find(name);
    return g == r.registered.end() ? nullptr : g->second.get();
}

AtNodeEntry* addEntry(const std::string& name, int type, uint8_t outputType) {
    // findEntry locks the same mutex, which is not recursive, so this check has to come before the
    // lock below or the call would deadlock. A name taken in either table gives null.
    if (findEntry(name) != nullptr) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    AtNodeEntry* entry = newEntry(r.registered, name, type, outputType);
    // Either bit is enough: a procedural with type 0x100 gets the same matrix, visibility and
    // motion range as a plain shape. This happens before the library declares its own parameters.
    if ((type & (AI_NODE_SHAPE | AI_NODE_SHAPE_PROCEDURAL)) != 0) EntryBuilder(entry).shape();
    return entry;
}

// Destroys the entries themselves. A node points at its entry, so nodes of registered types must
// be gone before this runs.
void dropRegisteredEntries() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.registered.clear();
}

// Puts a value back to the parameter's default and drops an array it held. An array parameter gets
// a new array of its own with one key, so nodes do not share the default. For example, radius
// becomes an array of no elements, while matrix becomes one holding the identity.
void resetValue(const AtParamEntry& param, Value& value, const AtNode* owner) {
    value.scalar = param.defaultValue;
    value.array.reset();
    if (param.type != AI_TYPE_ARRAY) return;
    value.array = makeArray(param.defaultElements, 1, param.arrayType);
    if (!param.defaultBytes.empty())
        std::memcpy(value.array->bytes.data(), param.defaultBytes.data(), param.defaultBytes.size());
    // Marks the array as held by the node, which is what makes AiArrayDestroy refuse it and a set
    // on a second node not share it.
    value.array->owner = owner;
}

// Needs node->entry to be set already. The lookup by name creates the missing values, so a new
// node ends up with one value per parameter of its type.
void fillDefaults(AtNode* node) {
    for (const AtParamEntry& p : node->entry->params) resetValue(p, node->params[p.name.c_str()], node);
}

}  // namespace aistandin

// Null for a null entry or an unknown name. The result points into the entry's own params, so it
// lasts no longer than the entry.
const AtParamEntry* AiNodeEntryLookUpParameter(const AtNodeEntry* nentry, const AtString param) {
    if (nentry == nullptr) return nullptr;
    auto it = nentry->index.find(param.c_str());
    return it == nentry->index.end() ? nullptr : &nentry->params[it->second];
}

uint8_t AiParamGetType(const AtParamEntry* pentry) { return pentry == nullptr ? AI_TYPE_NONE : pentry->type; }
AtEnum AiParamGetEnum(const AtParamEntry* pentry) { return pentry == nullptr ? nullptr : pentry->words; }

namespace {

// Adds a parameter for a library, or returns null so that the AiNodeParam functions below do
// nothing. Since the shape attributes are already present, a procedural that declares "matrix"
// itself is logged as declaring it twice, and the existing parameter keeps its default.
AtParamEntry* declared(AtList* params, const char* name, uint8_t type) {
    if (params == nullptr || params->entry == nullptr || name == nullptr) return nullptr;
    AtNodeEntry* e = params->entry;
    if (e->index.count(name) != 0) {
        aistandin::logf(aistandin::Severity::Error, "node type '%s' declares '%s' twice", e->name.c_str(), name);
        return nullptr;
    }
    return &aistandin::EntryBuilder(e).add(name, type);
}

}  // namespace

// The unnamed int is ignored here and in the functions below; a parameter is found by name.
void AiNodeParamStr(AtList* params, int, const char* name, const char* value) {
    if (AtParamEntry* p = declared(params, name, AI_TYPE_STRING)) p->defaultValue.s = value;
}
void AiNodeParamFlt(AtList* params, int, const char* name, float value) {
    if (AtParamEntry* p = declared(params, name, AI_TYPE_FLOAT)) p->defaultValue.f = value;
}
void AiNodeParamInt(AtList* params, int, const char* name, int value) {
    if (AtParamEntry* p = declared(params, name, AI_TYPE_INT)) p->defaultValue.i = value;
}
void AiNodeParamBool(AtList* params, int, const char* name, bool value) {
    if (AtParamEntry* p = declared(params, name, AI_TYPE_BOOLEAN)) p->defaultValue.b = value;
}
// Stores the library's word list by pointer, so the list has to outlive the type. value is a
// position in words, as with the built-in enums, and is stored as given.
void AiNodeParamEnum(AtList* params, int, const char* name, int value, AtEnum words) {
    if (AtParamEntry* p = declared(params, name, AI_TYPE_ENUM)) {
        p->words = words;
        p->defaultValue.i = value;
    }
}
