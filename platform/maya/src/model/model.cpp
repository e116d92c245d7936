// The scene's records: lookups, names, logs and the text dump tests compare.

#include "model/model.h"

#include <quorvane/platform/c_number.h>

#include <maya/MObjectHandle.h>
#include <maya/MPxCommand.h>
#include <maya/MPxData.h>
#include <maya/MPxNode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <locale>
#include <mutex>
#include <sstream>

namespace mayastandin {

// Keeps the one process-wide scene and answers questions about it: which type, node or attribute
// has a name, which record an MObject stands for, and what the whole scene looks like as text.
// Node names go through legalName and uniqueName, whose search relies on noteNameTaken and
// noteNameFreed being told of each change. Logs and call records share one mutex, while the
// lookups take no lock. The dump methods build on a few text helpers, and nodeDump joins their
// output. The scene owns the commands in its undo and redo queues and deletes them here.
Scene::~Scene() {
    for (MPxCommand* c : undoQueue) delete c;
    for (MPxCommand* c : redoQueue) delete c;
}

Scene& scene() {
    static Scene instance;
    return instance;
}

namespace {
// The records a call on any thread adds to (the log, the calls, the
// connections handed out): Maya's workers may make calls side by side, and
// each is named, none lost.
std::mutex& recordsMutex() {
    // Allocated once and not deleted, so the mutex still works for a call made while static
    // objects are being destroyed at exit.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}
}  // namespace

void logMessage(const char* severity, const std::string& text) {
    const std::lock_guard<std::mutex> lock(recordsMutex());
    scene().log.push_back({severity, text});
}

void noteConnectionsHandedOut(size_t count) {
    const std::lock_guard<std::mutex> lock(recordsMutex());
    scene().connectionsHandedOut += count;
}

// A default thread id in sceneThread means no thread has been set, and the check is then off. A
// call from another thread is logged but not stopped.
void checkThread(const char* name) {
    Scene& s = scene();
    if (s.sceneThread != std::thread::id() && std::this_thread::get_id() != s.sceneThread)
        logMessage("thread", std::string(name) + " called off the scene's thread");
}

void call(const char* name) {
    // Must come before the lock: checkThread may reach logMessage, which takes the same mutex, and
    // a std::mutex locked twice by one thread can deadlock.
    checkThread(name);
    const std::lock_guard<std::mutex> lock(recordsMutex());
    scene().calls.push_back(name);
}

// Searches this type before its bases, so a derived type's attribute hides a base one of the same
// name. The result is borrowed from the type that holds it, and null means no match.
const Attribute* NodeType::findAttribute(const std::string& name) const {
    for (const NodeType* t = this; t; t = t->base)
        for (const auto& a : t->attributes) {
            if (a->longName == name || a->shortName == name) return a.get();
            // Compound children are found by their own names too.
            std::vector<const Attribute*> stack;
            // An explicit stack walks the children to any depth, so a child inside a nested
            // compound is found as well.
            for (const auto& c : a->children) stack.push_back(c.get());
            while (!stack.empty()) {
                const Attribute* c = stack.back();
                stack.pop_back();
                if (c->longName == name || c->shortName == name) return c;
                for (const auto& cc : c->children) stack.push_back(cc.get());
            }
        }
    return nullptr;
}

// Defined here, where MPxNode is a complete type, so that delete runs its destructor; a node
// without a user object holds null, and deleting that does nothing.
Node::~Node() { delete user; }

const Attribute* Node::findAttribute(const std::string& name) const {
    if (const Attribute* a = nodeType->findAttribute(name)) return a;
    for (const auto& a : dynamicAttributes) {
        if (a->longName == name || a->shortName == name) return a.get();
        for (const auto& c : a->children)
            if (c->longName == name || c->shortName == name) return c.get();
    }
    return nullptr;
}

// The chain is gathered from the node's type up to its root and read backwards, so base attributes
// come first. Compounds are listed without their children.
std::vector<const Attribute*> Node::allAttributes() const {
    std::vector<const NodeType*> chain;
    for (const NodeType* t = nodeType; t; t = t->base) chain.push_back(t);
    std::vector<const Attribute*> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& a : (*it)->attributes) out.push_back(a.get());
    for (const auto& a : dynamicAttributes) out.push_back(a.get());
    return out;
}

NodeType* Scene::findType(const std::string& name) const {
    for (const auto& t : types)
        if (t->name == name) return t.get();
    return nullptr;
}

NodeType* Scene::findTypeById(unsigned int id) const {
    // An id of 0 marks a type that has none, so asking for 0 finds nothing instead of the first
    // such type.
    for (const auto& t : types)
        if (t->id == id && id != 0) return t.get();
    return nullptr;
}

Node* Scene::findNode(const std::string& name) const {
    // The name index answers a miss without walking the nodes. It must therefore agree with the
    // nodes' names, or a node in the list would not be found.
    if (!nameCounts.count(name)) return nullptr;
    for (const auto& n : nodes)
        if (n->name == name) return n.get();
    return nullptr;
}

// Shares the ownership the node already has; wrapping the raw pointer in a new shared_ptr would
// delete the node twice.
std::shared_ptr<Node> Scene::sharedOf(const Node* node) const {
    if (!node) return nullptr;
    return std::static_pointer_cast<Node>(const_cast<Node*>(node)->shared_from_this());
}

// Builds the text under which a plug's value is stored. A step for attribute a with index 2 and
// then child b with index -1 gives "a[2].b"; a negative index means no element is chosen.
std::string keyOf(const PlugPath& path) {
    std::string key;
    for (const Step& s : path) {
        if (!key.empty()) key += '.';
        key += s.attr->longName;
        if (s.index >= 0) key += "[" + std::to_string(s.index) + "]";
    }
    return key;
}

PlugPath pathOfAttribute(const Attribute* attr) {
    PlugPath path;
    // The walk goes from the attribute up to its outermost parent, so each step is put in front to
    // leave the outermost first. A null attribute gives an empty path.
    for (const Attribute* a = attr; a; a = a->parent) path.insert(path.begin(), Step{a, -1});
    return path;
}

// Replaces each character that is not a letter, digit, underscore or colon, then guards the start:
// "2 big" becomes "2_big" and then "_2_big", and an empty name becomes "_".
std::string legalName(const std::string& wanted) {
    std::string out;
    for (char c : wanted) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':';
        out += ok ? c : '_';
    }
    if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "_" + out;
    return out;
}

namespace {
// The name without the digits it ends with, and their number (0 for none).
std::pair<std::string, unsigned long> stemAndNumber(const std::string& name) {
    size_t stem = name.size();
    while (stem > 0 && std::isdigit(static_cast<unsigned char>(name[stem - 1]))) --stem;
    const std::string digits = name.substr(stem);
    // More than nine digits count as 0, which keeps stoul from overflowing and the number within
    // an unsigned int. "cube12" gives "cube" and 12.
    return {name.substr(0, stem), digits.empty() || digits.size() > 9 ? 0ul : std::stoul(digits)};
}
}  // namespace

void noteNameTaken(const std::string& name) {
    if (!name.empty()) ++scene().nameCounts[name];
}

void noteNameFreed(const std::string& name) {
    auto& counts = scene().nameCounts;
    const auto found = counts.find(name);
    if (found == counts.end()) return;
    // Nodes may share a name, so the entry goes away only with its last holder; uniqueName treats
    // the mere presence of an entry as taken.
    if (--found->second == 0) counts.erase(found);
    // A number given up below the stem's mark is free again.
    const auto [stem, number] = stemAndNumber(name);
    auto& from = scene().freeNumberFrom;
    const auto mark = from.find(stem);
    // With the mark at 5, freeing "cube3" lowers it to 3. Without this the search would start at 5
    // and miss the lower free number. A name without a number leaves the mark alone.
    if (mark != from.end() && number > 0 && number < mark->second) mark->second = static_cast<unsigned int>(number);
}

// Finds a free name but does not reserve it: until noteNameTaken is told, the same request gives
// the same answer. With "cube1" taken and no mark yet, the stem is "cube", the search starts at 1,
// skips "cube1" and returns "cube2".
std::string uniqueName(const std::string& wanted) {
    const std::string base = legalName(wanted);
    const auto& counts = scene().nameCounts;
    if (!counts.count(base)) return base;
    // A taken name gets the lowest free number, after any digits it ends with.
    const std::string prefix = stemAndNumber(base).first;
    unsigned int& from = scene().freeNumberFrom[prefix];
    if (from == 0) from = 1;
    for (unsigned int n = from;; ++n) {
        const std::string name = prefix + std::to_string(n);
        if (counts.count(name)) continue;
        // Every number from the old mark up to n was just found taken, so the next search for this
        // stem can start at n.
        from = n;
        return name;
    }
}

// A node whose alive flag is false counts as no node, even while the MObject still holds it.
// sharedNodeOf relies on this check too.
Node* nodeOf(const MObject& object) {
    Entity* e = object.standinEntity();
    auto* node = dynamic_cast<Node*>(e);
    return node && node->alive ? node : nullptr;
}

std::shared_ptr<Node> sharedNodeOf(const MObject& object) {
    if (!nodeOf(object)) return nullptr;
    return std::static_pointer_cast<Node>(object.standinShared());
}

Attribute* attributeOf(const MObject& object) { return dynamic_cast<Attribute*>(object.standinEntity()); }

std::shared_ptr<Data> dataOf(const MObject& object) {
    // The dynamic_cast checks the kind first, since the static cast below does not.
    if (!dynamic_cast<Data*>(object.standinEntity())) return nullptr;
    return std::static_pointer_cast<Data>(object.standinShared());
}

MObject objectOf(const std::shared_ptr<Node>& node) { return MObject(node); }
// The node must already be owned by a shared_ptr, or shared_from_this throws.
MObject objectOf(Node* node) { return node ? MObject(node->shared_from_this()) : MObject(); }

MObject attributeObject(const Attribute* attr) {
    if (!attr) return MObject();
    return MObject(const_cast<Attribute*>(attr)->shared_from_this());
}

namespace {
std::string numText(double v) {
    // Seventeen significant digits are enough to tell any two different doubles apart, and the
    // longest such text, 24 characters, fits the buffer.
    char buffer[40];
    quorvane::platform::snprintfC(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
}
std::string pointText(const MPoint& p) {
    return numText(p.x) + "," + numText(p.y) + "," + numText(p.z) + "," + numText(p.w);
}
std::string matrixText(const MMatrix& m) {
    std::string out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out += numText(m.matrix[r][c]) + " ";
    return out;
}
// Numbers take this general form; strings and points have the specializations below, which must
// stand before the array dumps are instantiated.
template <class T>
std::string itemText(const T& v) {
    return numText(static_cast<double>(v));
}
template <>
std::string itemText(const std::string& v) {
    return quoted(v);
}
template <>
std::string itemText(const MPoint& v) {
    return pointText(v);
}
}  // namespace

std::string StringData::dump() const { return "string " + quoted(text); }

template <class T, MFn::Type Code>
std::string ArrayData<T, Code>::dump() const {
    std::string out = "array[";
    for (const T& item : items) out += itemText(item) + " ";
    return out + "]";
}
// The body of dump lives in this file, so each array type needs its instantiation here; a new
// alias in the header without one would fail to link. The last two hold the same items and differ
// only in their type code.
template struct ArrayData<std::string, MFn::kStringArrayData>;
template struct ArrayData<int, MFn::kIntArrayData>;
template struct ArrayData<double, MFn::kDoubleArrayData>;
template struct ArrayData<MPoint, MFn::kVectorArrayData>;
template struct ArrayData<MPoint, MFn::kPointArrayData>;

std::string MatrixData::dump() const { return "matrix " + matrixText(matrix); }

std::string MeshGeometry::dump() const {
    std::ostringstream out;
    // The classic locale keeps integers free of digit grouping, so the text does not depend on the
    // machine's settings.
    out.imbue(std::locale::classic());
    out << "mesh points";
    for (const auto& p : points) out << " " << numText(p.x) << "," << numText(p.y) << "," << numText(p.z);
    out << " counts";
    for (int c : counts) out << " " << c;
    out << " connects";
    for (int c : connects) out << " " << c;
    for (const auto& set : uvSets) {
        out << " uvset " << set.name;
        // Reads u and v in pairs, so v must have at least as many entries as u.
        for (size_t i = 0; i < set.u.size(); ++i) out << " " << numText(set.u[i]) << "," << numText(set.v[i]);
        for (int id : set.ids) out << " " << id;
    }
    for (const auto& set : colorSets) {
        out << " colorset " << set.name << " " << set.representation;
        for (const auto& c : set.colors) out << " " << numText(c.r) << "," << numText(c.g) << "," << numText(c.b);
    }
    out << " current " << currentUvSet << "/" << currentColorSet << " " << matrixText(matrix);
    return out.str();
}

// The pointer leads into the vector, so adding or removing a set can invalidate it.
UvSet* MeshGeometry::uvSet(const std::string& name) {
    for (auto& s : uvSets)
        if (s.name == name) return &s;
    return nullptr;
}

ColorSet* MeshGeometry::colorSet(const std::string& name) {
    for (auto& s : colorSets)
        if (s.name == name) return &s;
    return nullptr;
}

std::string CurveGeometry::dump() const {
    std::string out = "curve " + std::to_string(degree) + " " + std::to_string(form);
    for (const auto& p : cvs) out += " " + pointText(p);
    out += " knots";
    for (double k : knots) out += " " + numText(k);
    return out + " " + matrixText(matrix);
}

// The object is owned by this record, and MPxData must be a complete type where it is deleted.
PluginData::~PluginData() { delete data; }

std::string PluginData::dump() const {
    char text[64];
    std::snprintf(text, sizeof text, "plugin 0x%x %p", id, static_cast<const void*>(data));
    return text;
}

std::string Value::dump() const {
    if (!set) return "unset";
    // A data object takes precedence over the number, which ofData leaves at 0.
    if (data) return data->dump();
    return numText(number);
}

namespace {
// Whether a saved scene keeps the value under the key (its attribute is
// storable): what a node computed is left out.
bool savedValue(const Node* node, const std::string& key) {
    // The outermost attribute decides for everything under it: "a[2].b" is cut at the first
    // bracket or dot to "a". A key whose attribute is no longer found is kept.
    const Attribute* attr = node->findAttribute(key.substr(0, key.find_first_of("[.")));
    return !attr || attr->storable;
}
}  // namespace

// Nodes and connections appear in the scene's order and values sorted by key, since they sit in a
// std::map. The same scene built in another order can therefore give another text.
std::string nodeDump(bool savedOnly) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (const auto& n : scene().nodes) {
        out << "node " << n->name << " " << n->nodeType->name << " " << n->uuid.asString().asChar();
        for (const Node* p : n->parents) out << " parent " << p->name;
        out << "\n";
        for (const auto& a : n->dynamicAttributes) out << "  attr " << a->longName << "\n";
        for (const auto& v : n->values)
            if (!savedOnly || savedValue(n.get(), v.first)) out << "  " << v.first << " = " << v.second.dump() << "\n";
    }
    std::vector<std::string> lines;
    for (const auto& c : scene().connections)
        lines.push_back(c.src->name + "." + keyOf(c.srcPath) + " -> " + c.dst->name + "." + keyOf(c.dstPath));
    for (const auto& l : lines) out << "connect " << l << "\n";
    return out.str();
}

}  // namespace mayastandin

using namespace mayastandin;

const MObject MObject::kNullObj;

MFn::Type MObject::apiType() const { return entity_ ? entity_->type : MFn::kInvalid; }

// Tries the object's own type code, then the extra codes it carries, and then the broad groups,
// which are settled by its C++ class or by a set of codes.
bool MObject::hasFn(MFn::Type type) const {
    if (!entity_) return false;
    if (entity_->type == type) return true;
    if (std::find(entity_->alsoTypes.begin(), entity_->alsoTypes.end(), type) != entity_->alsoTypes.end()) return true;
    // Every node is a dependency node; every data object is data.
    if (type == MFn::kDependencyNode || type == MFn::kBase || type == MFn::kNamedObject)
        return dynamic_cast<Node*>(entity_.get()) != nullptr;
    if (type == MFn::kData) return dynamic_cast<Data*>(entity_.get()) != nullptr;
    if (type == MFn::kGeometryData) return entity_->type == MFn::kMeshData || entity_->type == MFn::kNurbsCurveData;
    if (type == MFn::kAttribute) return dynamic_cast<Attribute*>(entity_.get()) != nullptr;
    return false;
}

const char* MObject::apiTypeStr() const { return "kStandinType"; }

bool MObjectHandle::isAlive() const {
    // Locking keeps the entity in existence while its flag is read. A removed node may still be
    // held elsewhere, so for nodes the alive flag decides and not mere existence.
    const auto locked = weak_.lock();
    if (!locked) return false;
    if (auto* node = dynamic_cast<Node*>(locked.get())) return node->alive;
    return true;
}

MObject MObjectHandle::object() const { return isAlive() ? MObject(weak_.lock()) : MObject(); }

unsigned int MObjectHandle::hashCode() const {
    // Stable for a node's life: its address folded to 32 bits.
    const auto bits = reinterpret_cast<uintptr_t>(entity_);
    // Widening to 64 bits first keeps the shift by 32 defined where pointers have 32 bits; there
    // the upper half is 0 and the address is returned unchanged. Two nodes can share a hash, so
    // equal codes do not prove the same node.
    return static_cast<unsigned int>(bits ^ (static_cast<uint64_t>(bits) >> 32));
}
