// MPlug: addressing, connections, reads (under a context) and writes.

#include "model/model.h"

#include <maya/MDGContext.h>
#include <maya/MFnAttribute.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPlugArray.h>

#include <algorithm>
#include <cmath>

using namespace mayastandin;

namespace {

// Writes the code if the caller wants a status, and returns it too.
MStatus fail(MStatus* status, MStatus::MStatusCode code = MStatus::kFailure) {
    if (status) *status = code;
    return code;
}

void ok(MStatus* status) {
    if (status) *status = MStatus::kSuccess;
}

// Numbers as the attribute stores them: bools 0/1, integers truncated, floats
// rounded to single precision, and hard limits applied.
double storedNumber(const Attribute* attr, double value) {
    // Limits come before the conversion to the stored type: with a maximum of 2.5, a short given 7
    // becomes 2.5 and then 2.
    if (attr->hasMin && value < attr->min) value = attr->min;
    if (attr->hasMax && value > attr->max) value = attr->max;
    if (attr->kind == Attribute::Kind::enumeration) return static_cast<short>(value);
    if (attr->kind != Attribute::Kind::numeric) return value;
    switch (attr->numericType) {
        case MFnNumericData::kBoolean:
            // Any value other than zero counts as true, so 0.3 is stored as 1.
            return value != 0.0 ? 1.0 : 0.0;
        case MFnNumericData::kByte:
        case MFnNumericData::kChar:
        case MFnNumericData::kShort:
        case MFnNumericData::kLong:
        case MFnNumericData::kInt64:
        case MFnNumericData::kAddr:
            // Cuts towards zero: 2.7 becomes 2 and -2.7 becomes -2.
            return std::trunc(value);
        case MFnNumericData::kFloat:
            // Going through float drops the extra digits, so 0.1 reads back as about 0.100000001.
            return static_cast<float>(value);
        default:
            return value;
    }
}

}  // namespace

// If either object does not resolve, the plug stays null instead of being half filled. The plug
// shares ownership of the node, so its pointer stays valid after a deletion.
MPlug::MPlug(const MObject& node, const MObject& attribute) {
    auto shared = sharedNodeOf(node);
    const Attribute* attr = attributeOf(attribute);
    if (!shared || !attr) return;
    node_ = shared;
    path_ = pathOfAttribute(attr);
}

// A plug is also null while its node is deleted. Since restoreRemoval sets alive again, a plug
// held across a delete and its undo becomes usable again.
bool MPlug::isNull(MStatus* status) const {
    ok(status);
    return !node_ || path_.empty() || !node_->alive;
}

// Tests only the pointer, so a plug on a deleted node still gives its node here although isNull is
// true.
MObject MPlug::node(MStatus* status) const {
    ok(status);
    return node_ ? objectOf(node_) : MObject();
}

MObject MPlug::attribute(MStatus* status) const {
    ok(status);
    return path_.empty() ? MObject() : attributeObject(path_.back().attr);
}

// Put together on each call from the node's present name, so it follows a rename.
MString MPlug::name(MStatus* status) const {
    ok(status);
    if (isNull()) return MString();
    return MString(node_->name + "." + keyOf(path_));
}

// Builds the name step by step; the three unnamed flags have no effect. For child weight of
// element 2 of targets the full path gives targets[2].weight, and without it only weight remains.
// The node's name goes in front on request.
MString MPlug::partialName(bool includeNodeName, bool, bool, bool, bool useFullAttributePath, bool useLongNames,
                           MStatus* status) const {
    ok(status);
    if (isNull()) return MString();
    std::string out;
    const size_t first = useFullAttributePath ? 0 : path_.size() - 1;
    for (size_t i = first; i < path_.size(); ++i) {
        if (!out.empty()) out += '.';
        out += useLongNames ? path_[i].attr->longName : path_[i].attr->shortName;
        // A negative index means that no element is chosen, so no brackets are written.
        if (path_[i].index >= 0) out += "[" + std::to_string(path_[i].index) + "]";
    }
    return MString(includeNodeName ? node_->name + "." + out : out);
}

// An array attribute without an index stands for the whole array. Once an index is set the plug is
// an element and no longer an array.
bool MPlug::isArray(MStatus* status) const {
    ok(status);
    return !path_.empty() && path_.back().attr->array && path_.back().index < 0;
}

bool MPlug::isElement(MStatus* status) const {
    ok(status);
    return !path_.empty() && path_.back().index >= 0;
}

bool MPlug::isCompound(MStatus* status) const {
    ok(status);
    return !path_.empty() && path_.back().attr->kind == Attribute::Kind::compound;
}

// An element's index sits in the same step as its array, so an element of a top-level array has
// one step and is not a child.
bool MPlug::isChild(MStatus* status) const {
    ok(status);
    return path_.size() > 1;
}

// A lock on the node covers all its plugs. Otherwise the lock is looked up under exactly this
// plug's path.
bool MPlug::isLocked(MStatus* status) const {
    ok(status);
    return node_ && (node_->locked || (!path_.empty() && node_->lockedPlugs.count(keyOf(path_)) > 0));
}

MStatus MPlug::setLocked(bool locked) {
    if (isNull()) return MStatus(MStatus::kInvalidParameter, "the plug is null");
    if (locked)
        node_->lockedPlugs.insert(keyOf(path_));
    else
        node_->lockedPlugs.erase(keyOf(path_));
    return MStatus::kSuccess;
}

bool MPlug::isKeyable(MStatus* status) const {
    ok(status);
    return !path_.empty() && path_.back().attr->keyable;
}

// Zero is also a real index, so only the status tells a failed call from element 0.
unsigned int MPlug::logicalIndex(MStatus* status) const {
    if (!isElement()) {
        fail(status);
        return 0;
    }
    ok(status);
    return static_cast<unsigned int>(path_.back().index);
}

// Does not ask whether the element exists, so a sparse array's new elements can be addressed
// before they are written.
MPlug MPlug::elementByLogicalIndex(unsigned int index, MStatus* status) const {
    if (!isArray()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    ok(status);
    PlugPath path = path_;
    path.back().index = static_cast<int>(index);
    return MPlug(node_, path);
}

// Physical indices count the existing elements without gaps: with logical indices 0, 5 and 9,
// physical index 1 is element 5.
MPlug MPlug::elementByPhysicalIndex(unsigned int index, MStatus* status) const {
    if (!isArray()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    const std::vector<int> indices = logicalIndices(node_.get(), path_);
    if (index >= indices.size()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    return elementByLogicalIndex(static_cast<unsigned int>(indices[index]), status);
}

unsigned int MPlug::numElements(MStatus* status) const {
    if (!isArray()) {
        fail(status, MStatus::kInvalidParameter);
        return 0;
    }
    ok(status);
    return static_cast<unsigned int>(logicalIndices(node_.get(), path_).size());
}

unsigned int MPlug::evaluateNumElements(MStatus* status) const { return numElements(status); }

// The list is cleared first, so it is empty on failure and never mixed with earlier content.
int MPlug::getExistingArrayAttributeIndices(MIntArray& indices, MStatus* status) const {
    indices.clear();
    if (!isArray()) {
        fail(status, MStatus::kInvalidParameter);
        return 0;
    }
    for (int i : logicalIndices(node_.get(), path_)) indices.append(i);
    ok(status);
    return static_cast<int>(indices.length());
}

MPlug MPlug::array(MStatus* status) const {
    if (!isElement()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    ok(status);
    PlugPath path = path_;
    path.back().index = -1;
    return MPlug(node_, path);
}

// Drops the last step: the parent of targets[2].weight is targets[2], index included. An element
// of a top-level array has no parent here; array() leads from it to its array.
MPlug MPlug::parent(MStatus* status) const {
    if (path_.size() < 2) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    ok(status);
    return MPlug(node_, PlugPath(path_.begin(), path_.end() - 1));
}

unsigned int MPlug::numChildren(MStatus* status) const {
    ok(status);
    return path_.empty() ? 0 : static_cast<unsigned int>(path_.back().attr->children.size());
}

MPlug MPlug::child(unsigned int index, MStatus* status) const {
    // Children hang on an element, not on the whole array, so an array of compounds needs an index
    // before this call.
    if (path_.empty() || index >= path_.back().attr->children.size() || isArray()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    ok(status);
    PlugPath path = path_;
    // The new step starts without an index, so a child that is itself an array is addressed as a
    // whole.
    path.push_back(Step{path_.back().attr->children[index].get(), -1});
    return MPlug(node_, path);
}

// Finds the child by the attribute's address and hands over to the index version, which also
// applies the array check.
MPlug MPlug::child(const MObject& attribute, MStatus* status) const {
    const Attribute* attr = attributeOf(attribute);
    if (!path_.empty())
        for (unsigned int i = 0; i < path_.back().attr->children.size(); ++i)
            if (path_.back().attr->children[i].get() == attr) return child(i, status);
    fail(status, MStatus::kInvalidParameter);
    return MPlug();
}

bool MPlug::isDestination(MStatus* status) const {
    ok(status);
    checkThread("MPlug isDestination");
    return !isNull() && sourceConnection(node_.get(), path_) != nullptr;
}

bool MPlug::isSource(MStatus* status) const {
    ok(status);
    checkThread("MPlug isSource");
    if (isNull()) return false;
    const auto& all = scene().connections;
    // The listed places cover connections that touch this node in either direction, so the source
    // end still has to be compared, along with the full path.
    for (size_t i : connectionPlacesOf(node_.get()))
        if (all[i].src == node_ && all[i].srcPath == path_) return true;
    return false;
}

bool MPlug::isConnected(MStatus* status) const { return isDestination(status) || isSource(status); }

bool MPlug::connectedTo(MPlugArray& plugs, bool asDst, bool asSrc, MStatus* status) const {
    plugs.clear();
    ok(status);
    checkThread("MPlug connectedTo");
    if (isNull()) return false;
    const auto& all = scene().connections;
    for (size_t i : connectionPlacesOf(node_.get())) {
        const Connection& c = all[i];
        if (asDst && c.dst == node_ && c.dstPath == path_) plugs.append(MPlug(c.src, c.srcPath));
        if (asSrc && c.src == node_ && c.srcPath == path_) plugs.append(MPlug(c.dst, c.dstPath));
    }
    noteConnectionsHandedOut(plugs.length());
    return plugs.length() > 0;
}

MPlug MPlug::source(MStatus* status) const {
    ok(status);
    checkThread("MPlug source");
    if (isNull()) return MPlug();
    const Connection* c = sourceConnection(node_.get(), path_);
    return c ? MPlug(c->src, c->srcPath) : MPlug();
}

bool MPlug::destinations(MPlugArray& plugs, MStatus* status) const { return connectedTo(plugs, false, true, status); }

// The extra argument limits the listed indices to connected elements; connectionByPhysicalIndex
// counts through the same list.
unsigned int MPlug::numConnectedElements(MStatus* status) const {
    ok(status);
    if (!isArray()) return 0;
    return static_cast<unsigned int>(logicalIndices(node_.get(), path_, true).size());
}

MPlug MPlug::connectionByPhysicalIndex(unsigned int index, MStatus* status) const {
    // A plug that is not an array gets an empty list, so every index fails in the check below.
    const std::vector<int> indices = isArray() ? logicalIndices(node_.get(), path_, true) : std::vector<int>();
    if (index >= indices.size()) {
        fail(status, MStatus::kInvalidParameter);
        return MPlug();
    }
    return elementByLogicalIndex(static_cast<unsigned int>(indices[index]), status);
}

// Looks at direct children only. For a whole array child() returns null plugs, which are not
// connected, so the count is 0.
unsigned int MPlug::numConnectedChildren(MStatus* status) const {
    ok(status);
    unsigned int count = 0;
    for (unsigned int i = 0; i < numChildren(); ++i)
        if (child(i).isConnected()) ++count;
    return count;
}

namespace {
// All typed reads come through here. A null plug sets kInvalidParameter and gives a default Value
// without reading anything.
Value readOf(const MPlug& plug, const MDGContext& context, MStatus* status) {
    if (plug.isNull()) {
        fail(status, MStatus::kInvalidParameter);
        return Value();
    }
    ok(status);
    return readPlug(plug.standinNode(), plug.standinPath(), &context);
}
}  // namespace

bool MPlug::asBool(const MDGContext& c, MStatus* s) const { return readOf(*this, c, s).number != 0.0; }
int MPlug::asInt(const MDGContext& c, MStatus* s) const { return static_cast<int>(readOf(*this, c, s).number); }
short MPlug::asShort(const MDGContext& c, MStatus* s) const { return static_cast<short>(readOf(*this, c, s).number); }
float MPlug::asFloat(const MDGContext& c, MStatus* s) const { return static_cast<float>(readOf(*this, c, s).number); }
double MPlug::asDouble(const MDGContext& c, MStatus* s) const { return readOf(*this, c, s).number; }

// A value that is not a string gives an empty string while the status stays at success. The local
// Value keeps the data alive while its text is copied.
MString MPlug::asString(const MDGContext& c, MStatus* s) const {
    const Value v = readOf(*this, c, s);
    auto* text = dynamic_cast<StringData*>(v.data.get());
    return text ? MString(text->text) : MString();
}

MObject MPlug::asMObject(const MDGContext& c, MStatus* s) const {
    const Value v = readOf(*this, c, s);
    if (!v.data) {
        // Only a success is turned into a failure, so the more exact code that readOf set for a
        // null plug survives.
        if (s && *s) *s = MStatus::kFailure;
        return MObject();
    }
    // The caller gets a copy, so changing it does not reach the stored value.
    return MObject(v.data->clone());
}

// Time is stored in seconds, as setMTime writes it, and then converted to the UI unit: 2 seconds
// become 48 at 24 frames per second.
MTime MPlug::asMTime(const MDGContext& c, MStatus* s) const {
    MTime t(readOf(*this, c, s).number, MTime::kSeconds);
    t.setUnit(MTime::uiUnit());
    return t;
}

// The versions without a context read under the current one, so a read made during an evaluation
// follows that evaluation's context.
bool MPlug::asBool(MStatus* s) const { return asBool(MDGContext::current(), s); }
int MPlug::asInt(MStatus* s) const { return asInt(MDGContext::current(), s); }
short MPlug::asShort(MStatus* s) const { return asShort(MDGContext::current(), s); }
float MPlug::asFloat(MStatus* s) const { return asFloat(MDGContext::current(), s); }
double MPlug::asDouble(MStatus* s) const { return asDouble(MDGContext::current(), s); }
MString MPlug::asString(MStatus* s) const { return asString(MDGContext::current(), s); }
MObject MPlug::asMObject(MStatus* s) const { return asMObject(MDGContext::current(), s); }
MTime MPlug::asMTime(MStatus* s) const { return asMTime(MDGContext::current(), s); }

namespace {
// The one way to writePlug in this file. All refusals come before the write, so a failed set
// leaves the value as it was.
MStatus writeOf(const MPlug& plug, const Value& value) {
    if (plug.isNull()) return MStatus(MStatus::kInvalidParameter, "the plug is null");
    if (plug.isArray() || plug.standinPath().back().attr->kind == Attribute::Kind::compound)
        return MStatus(MStatus::kInvalidParameter, MString("cannot set ") + plug.name() + " as one value");
    // isLocked below would catch this too; the separate test lets the message say that it is the
    // node that is locked.
    if (plug.standinNode()->locked)
        return MStatus(MStatus::kFailure, MString("the node of ") + plug.name() + " is locked");
    if (plug.isLocked())
        return MStatus(MStatus::kFailure, MString("the attribute '") + plug.name() + "' is locked");
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    writePlug(plug.standinNode(), plug.standinPath(), value);
    return MStatus::kSuccess;
}

// The null test has to come first because the attribute is taken from the last step of the path.
// The value is brought into its stored form before writeOf sees it.
MStatus writeNumber(const MPlug& plug, double value) {
    if (plug.isNull()) return MStatus::kInvalidParameter;
    const Attribute* attr = plug.standinPath().back().attr;
    if (!attr->isNumericLike()) return MStatus(MStatus::kInvalidParameter, MString("not a number: ") + plug.name());
    return writeOf(plug, Value::ofNumber(storedNumber(attr, value)));
}
}  // namespace

MStatus MPlug::setBool(bool v) { return writeNumber(*this, v ? 1.0 : 0.0); }
MStatus MPlug::setInt(int v) { return writeNumber(*this, v); }
MStatus MPlug::setShort(short v) { return writeNumber(*this, v); }
MStatus MPlug::setFloat(float v) { return writeNumber(*this, v); }
MStatus MPlug::setDouble(double v) { return writeNumber(*this, v); }
MStatus MPlug::setMTime(const MTime& v) { return writeNumber(*this, v.as(MTime::kSeconds)); }

MStatus MPlug::setString(const MString& v) {
    if (isNull()) return MStatus::kInvalidParameter;
    const Attribute* attr = path_.back().attr;
    if (attr->kind != Attribute::Kind::typed || attr->dataType != MFnData::kString)
        return MStatus(MStatus::kInvalidParameter, MString("not a string: ") + name());
    // Each write gets a data object of its own, so plugs do not share one string.
    auto data = std::make_shared<StringData>();
    data->type = MFn::kStringData;
    data->text = v.asChar();
    return writeOf(*this, Value::ofData(data));
}

MStatus MPlug::setMObject(const MObject& object) {
    auto data = dataOf(object);
    if (!data) return MStatus(MStatus::kInvalidParameter, "not a data object");
    // Copied, so later changes to the caller's object do not alter the plug without a write.
    return writeOf(*this, Value::ofData(data->clone()));
}

// Compares the node's identity and the full path with its indices, never names. An array and its
// element therefore differ.
bool MPlug::operator==(const MPlug& other) const { return node_ == other.node_ && path_ == other.path_; }
