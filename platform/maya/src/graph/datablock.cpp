// MDataBlock and its handles: the values one compute reads and writes.

#include "model/model.h"

#include <maya/MDataBlock.h>
#include <maya/MFnAttribute.h>
#include <maya/MPxData.h>

using namespace mayastandin;

namespace {

// The node's list is compared with the outermost parent, so a child is climbed first: translateX
// is looked up as translate. A null attribute belongs to no node.
bool belongs(const Node* node, const Attribute* attr) {
    if (!attr) return false;
    const Attribute* top = attr;
    while (top->parent) top = top->parent;
    for (const Attribute* a : node->allAttributes())
        if (a == top) return true;
    return false;
}

// Callers may pass no status, so the pointer is tested in this one place.
void set(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

}  // namespace

// Only makes a handle; the value is fetched when one of its as...() methods is called. A plug of
// another node gives an empty handle.
MDataHandle MDataBlock::inputValue(const MPlug& plug, MStatus* status) {
    if (plug.standinNode() != node_) {
        set(status, MStatus::kInvalidParameter);
        return MDataHandle();
    }
    set(status, MStatus::kSuccess);
    return MDataHandle(this, plug.standinPath(), false);
}

MDataHandle MDataBlock::inputValue(const MObject& attribute, MStatus* status) {
    const Attribute* attr = attributeOf(attribute);
    if (!belongs(node_, attr)) {
        set(status, MStatus::kInvalidParameter);
        return MDataHandle();
    }
    set(status, MStatus::kSuccess);
    return MDataHandle(this, pathOfAttribute(attr), false);
}

// Lets inputValue() do the check and set the status. An empty path in its result means it refused,
// and that empty handle is passed on; otherwise the same path is wrapped again as an output.
MDataHandle MDataBlock::outputValue(const MPlug& plug, MStatus* status) {
    MDataHandle h = inputValue(plug, status);
    return h.standinPath().empty() ? h : MDataHandle(this, plug.standinPath(), true);
}

MDataHandle MDataBlock::outputValue(const MObject& attribute, MStatus* status) {
    MDataHandle h = inputValue(attribute, status);
    return h.standinPath().empty() ? h : MDataHandle(this, h.standinPath(), true);
}

// Besides belonging to the node, the attribute must be an array. A single value is refused with
// the same code as a foreign attribute.
MArrayDataHandle MDataBlock::inputArrayValue(const MObject& attribute, MStatus* status) {
    const Attribute* attr = attributeOf(attribute);
    if (!belongs(node_, attr) || !attr->array) {
        set(status, MStatus::kInvalidParameter);
        return MArrayDataHandle();
    }
    set(status, MStatus::kSuccess);
    return MArrayDataHandle(this, pathOfAttribute(attr), false);
}

MArrayDataHandle MDataBlock::outputArrayValue(const MObject& attribute, MStatus* status) {
    const Attribute* attr = attributeOf(attribute);
    if (!belongs(node_, attr) || !attr->array) {
        set(status, MStatus::kInvalidParameter);
        return MArrayDataHandle();
    }
    set(status, MStatus::kSuccess);
    return MArrayDataHandle(this, pathOfAttribute(attr), true);
}

MStatus MDataBlock::setClean(const MPlug& plug) {
    if (plug.standinNode() != node_) return MStatus::kInvalidParameter;
    // The dirty flags describe the values stored for the normal context. A compute at another time
    // still gets success but must not clear them, or an outdated stored value would pass as
    // current.
    if (context_.isNormal()) markClean(node_, plug.standinPath());
    return MStatus::kSuccess;
}

MStatus MDataBlock::setClean(const MObject& attribute) {
    const Attribute* attr = attributeOf(attribute);
    if (!belongs(node_, attr)) return MStatus::kInvalidParameter;
    if (context_.isNormal()) markClean(node_, pathOfAttribute(attr));
    return MStatus::kSuccess;
}

bool MDataBlock::isClean(const MPlug& plug, MStatus* status) {
    set(status, MStatus::kSuccess);
    // A dirty parent makes its child dirty too. Flags are kept per attribute and not per element,
    // so worldMesh[0] and worldMesh[1] share one.
    for (const Step& s : plug.standinPath())
        if (node_->dirty.count(s.attr)) return false;
    return true;
}

bool MDataBlock::isClean(const MObject& attribute, MStatus* status) {
    const Attribute* attr = attributeOf(attribute);
    set(status, MStatus::kSuccess);
    // An object that is no attribute counts as not clean.
    return attr && !node_->dirty.count(attr);
}

// The block is only pointed to, so a handle must not be used after its block is gone.
MDataHandle::MDataHandle(MDataBlock* block, PlugPath path, bool output)
    : block_(block), path_(std::move(path)), output_(output) {}

// Made around a value that already exists and has no block, so reads come from that value and
// write() does nothing.
MDataHandle::MDataHandle(std::shared_ptr<const Value> held, PlugPath path)
    : path_(std::move(path)), held_(std::move(held)) {}

// Takes the first source that applies: the held value, the stored value for an output handle, or
// the block's input. An empty handle yields an empty Value, which the as...() methods turn into
// their own defaults.
Value MDataHandle::read() const {
    if (held_) return held_->set ? *held_ : defaultValue(path_.back().attr);
    if (!block_ || path_.empty()) return Value();
    if (output_) {
        // An output handle sees what this compute wrote, else the stored value.
        Node* node = block_->standinNode();
        const MDGContext context = block_->context();
        if (!context.isNormal()) return readBlockValue(node, path_, &context);
        // Looks directly into the stored values and falls back to the attribute's default, without
        // going through readBlockValue() as an input does.
        auto found = node->values.find(keyOf(path_));
        return found != node->values.end() ? found->second : defaultValue(path_.back().attr);
    }
    const MDGContext context = block_->context();
    return readBlockValue(block_->standinNode(), path_, &context);
}

// The setters end here. An empty handle swallows the write without an error, so a caller who needs
// to know must check the status from when the handle was obtained.
void MDataHandle::write(const Value& value) {
    if (!block_ || path_.empty()) return;
    if (block_->context().isNormal())
        storeValue(block_->standinNode(), path_, value);
    else
        storeContextValue(block_->standinNode(), path_, value, block_->context());
}

bool MDataHandle::asBool() const { return read().number != 0.0; }
short MDataHandle::asShort() const { return static_cast<short>(read().number); }
// Numbers of all types are held as one double, so the conversion happens on reading. The cast cuts
// towards zero: 2.9 gives 2 and -2.9 gives -2.
int MDataHandle::asInt() const { return static_cast<int>(read().number); }
float MDataHandle::asFloat() const { return static_cast<float>(read().number); }
double MDataHandle::asDouble() const { return read().number; }

MTime MDataHandle::asTime() const {
    // Times are held in seconds whatever the UI shows; setMTime() converts the other way.
    MTime t(read().number, MTime::kSeconds);
    t.setUnit(MTime::uiUnit());
    return t;
}

const MString& MDataHandle::asString() const {
    const Value v = read();
    auto* text = dynamic_cast<StringData*>(v.data.get());
    // Kept in the handle because a reference is returned. The next asString() on the same handle
    // replaces the text, so copy it if it must last.
    text_ = text ? MString(text->text) : MString();
    return text_;
}

MMatrix MDataHandle::asMatrix() const {
    const Value v = read();
    auto* m = dynamic_cast<MatrixData*>(v.data.get());
    // A value that is not a matrix reads as the identity.
    return m ? m->matrix : MMatrix();
}

MFloatVector MDataHandle::asFloatVector() const {
    // Needs a compound with at least three children; anything else reads as the zero vector.
    if (path_.empty() || path_.back().attr->children.size() < 3) return MFloatVector();
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
        PlugPath child = path_;
        child.push_back(Step{path_.back().attr->children[static_cast<size_t>(i)].get(), -1});
        // The child handle takes over the output flag, so a component this compute has already
        // written is seen.
        xyz[i] = MDataHandle(block_, child, output_).asFloat();
    }
    return MFloatVector(xyz[0], xyz[1], xyz[2]);
}

MObject MDataHandle::data() const {
    const Value v = read();
    return v.data ? MObject(v.data) : MObject();
}

// Gives the very object that setMPxData() put in the holder, not a copy. Data of another kind
// gives null.
MPxData* MDataHandle::asPluginData() const {
    const Value v = read();
    auto* p = dynamic_cast<PluginData*>(v.data.get());
    return p ? p->data : nullptr;
}

MDataHandle MDataHandle::child(const MObject& attribute) {
    const Attribute* attr = attributeOf(attribute);
    // Only a direct child of this handle's attribute is accepted. A grandchild or a member of
    // another compound gives an empty handle.
    if (path_.empty() || !attr || attr->parent != path_.back().attr) return MDataHandle();
    PlugPath path = path_;
    path.push_back(Step{attr, -1});
    return MDataHandle(block_, path, output_);
}

namespace {
// Rounds a double to float where the attribute is a float, so it reads back with the precision
// such an attribute has: 0.1 becomes about 0.10000000149.
double storedOf(const PlugPath& path, double value) {
    const Attribute* attr = path.empty() ? nullptr : path.back().attr;
    if (attr && attr->kind == Attribute::Kind::numeric && attr->numericType == MFnNumericData::kFloat)
        return static_cast<float>(value);
    return value;
}
}  // namespace

void MDataHandle::setBool(bool v) { write(Value::ofNumber(v ? 1.0 : 0.0)); }
void MDataHandle::setShort(short v) { write(Value::ofNumber(v)); }
void MDataHandle::setInt(int v) { write(Value::ofNumber(v)); }
void MDataHandle::setFloat(float v) { write(Value::ofNumber(v)); }
void MDataHandle::setDouble(double v) { write(Value::ofNumber(storedOf(path_, v))); }
void MDataHandle::setMTime(const MTime& v) { write(Value::ofNumber(v.as(MTime::kSeconds))); }

void MDataHandle::setString(const MString& v) {
    // A new object for each write, so a Value read earlier keeps its old text.
    auto data = std::make_shared<StringData>();
    data->text = v.asChar();
    write(Value::ofData(data));
}

MStatus MDataHandle::setMObject(const MObject& object) {
    auto data = dataOf(object);
    if (!data) return MStatus::kInvalidParameter;
    // Stores a clone, so later edits to the caller's object do not reach the node.
    write(Value::ofData(data->clone()));
    return MStatus::kSuccess;
}

MStatus MDataHandle::setMPxData(MPxData* data) {
    if (!data) return MStatus::kInvalidParameter;
    auto holder = std::make_shared<PluginData>();
    // The id is recorded beside the pointer, taken from the object itself. The caller must not
    // delete the object after this call.
    holder->id = data->typeId().id();
    holder->data = data;  // the handle takes the object, as the devkit's does
    write(Value::ofData(holder));
    return MStatus::kSuccess;
}

void MDataHandle::setClean() {
    if (block_ && !path_.empty() && block_->context().isNormal()) markClean(block_->standinNode(), path_);
}

MArrayDataHandle::MArrayDataHandle(const MDataHandle& handle) : path_(handle.standinPath()) {}

// The element indices are listed once, here. Elements added to the node afterwards are not seen
// until set() lists them again.
MArrayDataHandle::MArrayDataHandle(MDataBlock* block, PlugPath path, bool output)
    : block_(block), path_(std::move(path)), output_(output) {
    if (block_) {
        // Pulling an array reads each connected element through its source.
        indices_ = logicalIndices(block_->standinNode(), path_);
    }
}

unsigned int MArrayDataHandle::elementCount(MStatus* status) {
    if (status) *status = MStatus::kSuccess;
    return static_cast<unsigned int>(indices_.size());
}

// Position and index differ in a sparse array: with elements 0, 3 and 7, position 1 has the index
// 3 and the count is 3.
unsigned int MArrayDataHandle::elementIndex(MStatus* status) {
    if (position_ >= indices_.size()) {
        if (status) *status = MStatus::kFailure;
        return 0;
    }
    if (status) *status = MStatus::kSuccess;
    return static_cast<unsigned int>(indices_[position_]);
}

// Searches by logical index, while jumpToArrayElement() goes by position. If the index is missing,
// the current position stays where it was.
MStatus MArrayDataHandle::jumpToElement(unsigned int index) {
    for (size_t i = 0; i < indices_.size(); ++i)
        if (indices_[i] == static_cast<int>(index)) {
            position_ = static_cast<unsigned int>(i);
            return MStatus::kSuccess;
        }
    return MStatus::kInvalidParameter;
}

MStatus MArrayDataHandle::jumpToArrayElement(unsigned int physical) {
    if (physical >= indices_.size()) return MStatus::kInvalidParameter;
    position_ = physical;
    return MStatus::kSuccess;
}

MStatus MArrayDataHandle::next() {
    if (position_ >= indices_.size()) return MStatus::kFailure;
    // The position moves past the end before failure is reported. With three elements two calls
    // succeed and the third fails, after which inputValue() fails too.
    ++position_;
    return position_ < indices_.size() ? MStatus::kSuccess : MStatus::kFailure;
}

MDataHandle MArrayDataHandle::inputValue(MStatus* status) {
    if (position_ >= indices_.size()) {
        if (status) *status = MStatus::kInvalidParameter;
        return MDataHandle();
    }
    if (status) *status = MStatus::kSuccess;
    PlugPath path = path_;
    // The index is set in a copy of the path, so the handle itself keeps naming the whole array.
    path.back().index = indices_[position_];
    return MDataHandle(block_, path, false);
}

MDataHandle MArrayDataHandle::outputValue(MStatus* status) {
    MDataHandle h = inputValue(status);
    return h.standinPath().empty() ? h : MDataHandle(block_, h.standinPath(), true);
}

MStatus MArrayDataHandle::setAllClean() {
    // Cleans the array as a whole, in the normal context only, like the data block's setClean().
    if (block_ && block_->context().isNormal()) markClean(block_->standinNode(), path_);
    return MStatus::kSuccess;
}

MStatus MArrayDataHandle::setClean() { return setAllClean(); }

MArrayDataBuilder MArrayDataHandle::builder(MStatus* status) {
    // The status tells whether the attribute was declared to use a builder. The builder is
    // returned in either case, so the caller has to check.
    if (status) *status = block_ && path_.back().attr->arrayDataBuilder ? MStatus::kSuccess : MStatus::kFailure;
    return MArrayDataBuilder(block_, path_);
}

// The builder has already written its elements to the node, so only the list of indices is
// renewed. A builder for another array is refused.
MStatus MArrayDataHandle::set(MArrayDataBuilder& builder) {
    if (builder.path_ != path_) return MStatus::kInvalidParameter;
    indices_ = logicalIndices(block_->standinNode(), path_);
    return MStatus::kSuccess;
}

// Acts on the node at once, without waiting for set(). An element that already has a value keeps
// it; a new one starts with 0.
MDataHandle MArrayDataBuilder::addElement(unsigned int index, MStatus* status) {
    if (status) *status = MStatus::kSuccess;
    PlugPath path = path_;
    path.back().index = static_cast<int>(index);
    MDataHandle h(block_, path, true);
    // A new element exists once it holds a value.
    if (!block_->standinNode()->values.count(keyOf(path))) h.setDouble(0.0);
    return h;
}

MDataHandle MArrayDataBuilder::addLast(MStatus* status) {
    const std::vector<int> indices = logicalIndices(block_->standinNode(), path_);
    // One past the last listed index, not the count: after 0, 3 and 7 comes 8, while the count
    // would give 3 and hit an existing element. An empty array starts at 0.
    return addElement(indices.empty() ? 0u : static_cast<unsigned int>(indices.back() + 1), status);
}

MStatus MArrayDataBuilder::removeElement(unsigned int index) {
    PlugPath path = path_;
    path.back().index = static_cast<int>(index);
    const std::string key = keyOf(path);
    auto& values = block_->standinNode()->values;
    // Removes the element's own value and those of its children, whose keys continue with a dot.
    // erase() returns the following entry, so the iterator is advanced by hand only when nothing
    // was removed.
    for (auto it = values.begin(); it != values.end();)
        it = it->first == key || it->first.compare(0, key.size() + 1, key + ".") == 0 ? values.erase(it) : ++it;
    return MStatus::kSuccess;
}

unsigned int MArrayDataBuilder::elementCount(MStatus* status) const {
    if (status) *status = MStatus::kSuccess;
    // Counted from the node on each call, so added and removed elements show at once, unlike in
    // the array handle's own list.
    return static_cast<unsigned int>(logicalIndices(block_->standinNode(), path_).size());
}
