// Attribute function sets: creation, properties and limits.

#include "model/model.h"

#include <maya/MFnAttribute.h>
#include <maya/MTime.h>

using namespace mayastandin;

namespace {
// Lets callers pass no status pointer; every report through a status argument here goes this way.
void set(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}
}  // namespace

MObject MFnBase::object(MStatus* status) const {
    set(status, MStatus::kSuccess);
    return object_;
}

// Stores the object without looking at its kind, unlike the MFnAttribute constructor, so attr()
// has to be tested again wherever it is used.
MStatus MFnBase::setObject(const MObject& object) {
    object_ = object;
    return MStatus::kSuccess;
}

bool MFnBase::hasObj(MFn::Type type) const { return object_.hasFn(type); }

MFnAttribute::MFnAttribute(const MObject& attribute, MStatus* status) {
    // An object that is no attribute is not stored, so the setters on this function set then
    // return kFailure.
    if (!attributeOf(attribute)) {
        set(status, MStatus::kInvalidParameter);
        return;
    }
    object_ = attribute;
    set(status, MStatus::kSuccess);
}

// Looked up from object_ on each call rather than cached, so it follows whatever create or
// setObject stored last. Null means no attribute is held.
Attribute* MFnAttribute::attr() const { return attributeOf(object_); }

// Shared first step of the create methods: builds the attribute, makes it the current object and
// returns it. The callers then fill in their own fields through attr().
MObject MFnAttribute::made(const MString& longName, const MString& shortName, int kind, MStatus* status) {
    if (longName.isEmpty()) {
        set(status, MStatus::kInvalidParameter);
        // object_ keeps what it held before, so a caller must test the returned object and not
        // attr(), which may still point at an earlier attribute.
        return MObject();
    }
    auto a = std::make_shared<Attribute>();
    a->longName = longName.asChar();
    // An empty short name falls back to the long one, so shortName() is not empty for an attribute
    // made here.
    a->shortName = shortName.isEmpty() ? a->longName : shortName.asChar();
    a->kind = static_cast<Attribute::Kind>(kind);
    // Indexed by the number of Attribute::Kind, so the order here must follow that enum; a new
    // kind needs its entry at the matching place.
    static const MFn::Type codes[] = {MFn::kNumericAttribute, MFn::kTypedAttribute,    MFn::kEnumAttribute,
                                      MFn::kUnitAttribute,    MFn::kCompoundAttribute, MFn::kMatrixAttribute,
                                      MFn::kMessageAttribute, MFn::kGenericAttribute};
    a->type = codes[kind];
    a->alsoTypes = {MFn::kAttribute};
    // The object is built from the shared pointer, which standinShared() hands out again when a
    // child is linked to its parent.
    object_ = MObject(a);
    set(status, MStatus::kSuccess);
    return object_;
}

// Defines a setter and getter over one boolean field. Without an attribute the setter fails and
// the getter returns false, so false alone does not tell a cleared flag from a missing attribute.
#define MAYASTANDIN_FLAG(SETTER, GETTER, FIELD) \
    MStatus MFnAttribute::SETTER(bool v) {      \
        if (!attr()) return MStatus::kFailure;  \
        attr()->FIELD = v;                      \
        return MStatus::kSuccess;               \
    }                                           \
    bool MFnAttribute::GETTER() const { return attr() && attr()->FIELD; }

MAYASTANDIN_FLAG(setReadable, isReadable, readable)
MAYASTANDIN_FLAG(setWritable, isWritable, writable)
MAYASTANDIN_FLAG(setStorable, isStorable, storable)
MAYASTANDIN_FLAG(setKeyable, isKeyable, keyable)
MAYASTANDIN_FLAG(setHidden, isHidden, hidden)
MAYASTANDIN_FLAG(setChannelBox, isChannelBoxFlagSet, channelBox)
MAYASTANDIN_FLAG(setArray, isArray, array)
MAYASTANDIN_FLAG(setIndexMatters, indexMatters, indexMatters)
MAYASTANDIN_FLAG(setUsesArrayDataBuilder, usesArrayDataBuilder, arrayDataBuilder)
MAYASTANDIN_FLAG(setUsedAsFilename, isUsedAsFilename, usedAsFilename)
MAYASTANDIN_FLAG(setUsedAsColor, isUsedAsColor, usedAsColor)
MAYASTANDIN_FLAG(setInternal, internal, internal)
#undef MAYASTANDIN_FLAG

MStatus MFnAttribute::setCached(bool v) {
    // Written out because the macro would also define a getter; the same holds for the next two
    // setters.
    if (!attr()) return MStatus::kFailure;
    attr()->cached = v;
    return MStatus::kSuccess;
}

MStatus MFnAttribute::setConnectable(bool v) {
    if (!attr()) return MStatus::kFailure;
    attr()->connectable = v;
    return MStatus::kSuccess;
}

MStatus MFnAttribute::setAffectsAppearance(bool v) {
    if (!attr()) return MStatus::kFailure;
    attr()->affectsAppearance = v;
    return MStatus::kSuccess;
}

MStatus MFnAttribute::setDisconnectBehavior(DisconnectBehavior v) {
    if (!attr()) return MStatus::kFailure;
    // Kept in the model's own field and cast back to the enum by disconnectBehavior().
    attr()->disconnectBehavior = v;
    return MStatus::kSuccess;
}

MStatus MFnAttribute::setNiceNameOverride(const MString& name) {
    if (!attr()) return MStatus::kFailure;
    attr()->niceName = name.asChar();
    return MStatus::kSuccess;
}

MString MFnAttribute::name() const { return attr() ? MString(attr()->longName) : MString(); }
MString MFnAttribute::shortName() const { return attr() ? MString(attr()->shortName) : MString(); }
bool MFnAttribute::isDynamic() const { return attr() && attr()->dynamic; }

// kNothing is also the answer when no attribute is held.
MFnAttribute::DisconnectBehavior MFnAttribute::disconnectBehavior() const {
    return attr() ? static_cast<DisconnectBehavior>(attr()->disconnectBehavior) : kNothing;
}

// The model keeps the parent as a plain pointer, so it is wrapped in an object here. A top-level
// attribute gives a null object.
MObject MFnAttribute::parent() const { return attr() && attr()->parent ? attributeObject(attr()->parent) : MObject(); }

MObject MFnNumericAttribute::create(const MString& l, const MString& s, MFnNumericData::Type type, double v,
                                    MStatus* status) {
    MObject o = made(l, s, static_cast<int>(Attribute::Kind::numeric), status);
    if (o.isNull()) return o;
    attr()->numericType = type;
    // A float attribute stores the value as a float would hold it: 0.1 becomes about 0.100000001,
    // so reading the default back matches float data.
    attr()->defaultNumber = type == MFnNumericData::kFloat ? static_cast<float>(v) : v;
    return o;
}

namespace {
// Builds three float children and then their parent, and links them. With suffixes RGB, the names
// color and c give colorR and cR, colorG and cG, colorB and cB.
MObject triple(MFnNumericAttribute& fn, const MString& l, const MString& s, const char* suffixes, MStatus* status) {
    std::vector<MObject> children;
    for (int i = 0; i < 3; ++i) {
        // Each child gets its own function set, so fn is left holding the parent when this
        // returns.
        MFnNumericAttribute child;
        children.push_back(child.create(l + MString(std::string(1, suffixes[i])),
                                        s + MString(std::string(1, suffixes[i])), MFnNumericData::kFloat, 0.0, status));
    }
    // Reuses status, so the caller sees the parent's result, not those of the children.
    MObject o = fn.create(l, s, MFnNumericData::k3Float, 0.0, status);
    Attribute* parent = attributeOf(o);
    for (const MObject& c : children) {
        // Links go both ways: the child points back plainly while the parent holds a shared
        // pointer, which keeps the child alive without a cycle of ownership.
        auto child = std::static_pointer_cast<Attribute>(c.standinShared());
        child->parent = parent;
        parent->children.push_back(child);
    }
    return o;
}
}  // namespace

MObject MFnNumericAttribute::createColor(const MString& l, const MString& s, MStatus* status) {
    MObject o = triple(*this, l, s, "RGB", status);
    // attr() is the parent here, because triple made it last through this function set. The
    // children do not get the flag.
    attr()->usedAsColor = true;
    return o;
}

MObject MFnNumericAttribute::createPoint(const MString& l, const MString& s, MStatus* status) {
    return triple(*this, l, s, "XYZ", status);
}

// Each limit is a value plus a flag that says it was set. The getter fails and leaves v untouched
// while the flag is down, so a limit of 0 differs from no limit. Limits are just recorded: no
// setter here compares them or clamps the default.
#define MAYASTANDIN_LIMIT(SETTER, HAS, GETTER, FLAG, FIELD)                  \
    MStatus MFnNumericAttribute::SETTER(double v) {                          \
        if (!attr()) return MStatus::kFailure;                               \
        attr()->FLAG = true;                                                 \
        attr()->FIELD = v;                                                   \
        return MStatus::kSuccess;                                            \
    }                                                                        \
    bool MFnNumericAttribute::HAS() const { return attr() && attr()->FLAG; } \
    MStatus MFnNumericAttribute::GETTER(double& v) const {                   \
        if (!attr() || !attr()->FLAG) return MStatus::kFailure;              \
        v = attr()->FIELD;                                                   \
        return MStatus::kSuccess;                                            \
    }

MAYASTANDIN_LIMIT(setMin, hasMin, getMin, hasMin, min)
MAYASTANDIN_LIMIT(setMax, hasMax, getMax, hasMax, max)
MAYASTANDIN_LIMIT(setSoftMin, hasSoftMin, getSoftMin, hasSoftMin, softMin)
MAYASTANDIN_LIMIT(setSoftMax, hasSoftMax, getSoftMax, hasSoftMax, softMax)
#undef MAYASTANDIN_LIMIT

MStatus MFnNumericAttribute::setDefault(double v) {
    if (!attr()) return MStatus::kFailure;
    // Rounds for kFloat just as create does, so both ways of giving a default store the same
    // number.
    attr()->defaultNumber = attr()->numericType == MFnNumericData::kFloat ? static_cast<float>(v) : v;
    return MStatus::kSuccess;
}

MStatus MFnNumericAttribute::setDefault(float a, float b, float c) {
    // Needs exactly three children, such as createColor and createPoint make. The values go to
    // them in order, a to R or X, and the parent's own defaultNumber stays as it was.
    if (!attr() || attr()->children.size() != 3) return MStatus::kFailure;
    attr()->children[0]->defaultNumber = a;
    attr()->children[1]->defaultNumber = b;
    attr()->children[2]->defaultNumber = c;
    return MStatus::kSuccess;
}

MStatus MFnNumericAttribute::getDefault(double& v) const {
    if (!attr()) return MStatus::kFailure;
    v = attr()->defaultNumber;
    return MStatus::kSuccess;
}

MFnNumericData::Type MFnNumericAttribute::unitType() const {
    // kInvalid stands for no attribute held.
    return attr() ? static_cast<MFnNumericData::Type>(attr()->numericType) : MFnNumericData::kInvalid;
}

MObject MFnTypedAttribute::create(const MString& l, const MString& s, MFnData::Type type, const MObject& data,
                                  MStatus* status) {
    MObject o = made(l, s, static_cast<int>(Attribute::Kind::typed), status);
    if (o.isNull()) return o;
    attr()->dataType = type;
    // The default is optional: an object without data leaves it unset and creation still succeeds.
    // A clone is stored, not the caller's own data object.
    if (auto d = dataOf(data)) attr()->defaultData = d->clone();
    return o;
}

MObject MFnTypedAttribute::create(const MString& l, const MString& s, const MTypeId& id, const MObject& data,
                                  MStatus* status) {
    // Goes through the overload above with kPlugin and adds the type id only if that succeeded.
    MObject o = create(l, s, MFnData::kPlugin, data, status);
    if (!o.isNull()) attr()->pluginTypeId = id.id();
    return o;
}

MFnData::Type MFnTypedAttribute::attrType() const {
    return attr() ? static_cast<MFnData::Type>(attr()->dataType) : MFnData::kInvalid;
}

MStatus MFnTypedAttribute::setDefault(const MObject& data) {
    auto d = dataOf(data);
    // Unlike in create, data is required here; without it the old default remains.
    if (!attr() || !d) return MStatus::kInvalidParameter;
    attr()->defaultData = d->clone();
    return MStatus::kSuccess;
}

// The default is stored before any field exists, so it is not checked against the fields;
// setDefault does not check either.
MObject MFnEnumAttribute::create(const MString& l, const MString& s, short v, MStatus* status) {
    MObject o = made(l, s, static_cast<int>(Attribute::Kind::enumeration), status);
    if (!o.isNull()) attr()->defaultNumber = v;
    return o;
}

MStatus MFnEnumAttribute::addField(const MString& name, short value) {
    if (!attr()) return MStatus::kFailure;
    // Names and values must both be unique, so lookups in either direction have one answer. After
    // off = 0, both off = 1 and none = 0 are refused.
    for (const auto& f : attr()->fields)
        if (f.first == name.asChar() || f.second == value) return MStatus(MStatus::kInvalidParameter, "field taken");
    attr()->fields.emplace_back(name.asChar(), value);
    return MStatus::kSuccess;
}

// Looks up by the field's value, not its position in the list. An unknown value gives an empty
// string and kInvalidParameter.
MString MFnEnumAttribute::fieldName(short value, MStatus* status) const {
    if (attr())
        for (const auto& f : attr()->fields)
            if (f.second == value) {
                set(status, MStatus::kSuccess);
                return MString(f.first);
            }
    set(status, MStatus::kInvalidParameter);
    return MString();
}

short MFnEnumAttribute::fieldIndex(const MString& name, MStatus* status) const {
    if (attr())
        for (const auto& f : attr()->fields)
            if (f.first == name.asChar()) {
                set(status, MStatus::kSuccess);
                // Returns the field's value, not its position: a first field low = 10 gives 10.
                return f.second;
            }
    set(status, MStatus::kInvalidParameter);
    // 0 can also be a real field value, so status is what tells a miss from a hit.
    return 0;
}

MStatus MFnEnumAttribute::getMin(short& v) const {
    // With no fields there is no range, and v is left untouched.
    if (!attr() || attr()->fields.empty()) return MStatus::kFailure;
    v = attr()->fields.front().second;
    // Fields stay in the order they were added, so the whole list is scanned: values 5, 2, 9 give
    // 2 here and 9 in getMax.
    for (const auto& f : attr()->fields) v = std::min(v, f.second);
    return MStatus::kSuccess;
}

MStatus MFnEnumAttribute::getMax(short& v) const {
    if (!attr() || attr()->fields.empty()) return MStatus::kFailure;
    v = attr()->fields.front().second;
    for (const auto& f : attr()->fields) v = std::max(v, f.second);
    return MStatus::kSuccess;
}

MStatus MFnEnumAttribute::setDefault(short v) {
    if (!attr()) return MStatus::kFailure;
    attr()->defaultNumber = v;
    return MStatus::kSuccess;
}

MObject MFnCompoundAttribute::create(const MString& l, const MString& s, MStatus* status) {
    return made(l, s, static_cast<int>(Attribute::Kind::compound), status);
}

MStatus MFnCompoundAttribute::addChild(const MObject& child) {
    Attribute* c = attributeOf(child);
    // A child may have one place only: it is refused if it already has a parent, is marked as
    // owned, or is the compound itself. Nothing is changed on refusal.
    if (!attr() || !c || c->parent || c->owned || c == attr())
        return MStatus(MStatus::kInvalidParameter, "the child already has a place");
    c->parent = attr();
    // Shares ownership with the caller's object, so the child lives on in the compound after that
    // object is gone.
    attr()->children.push_back(std::static_pointer_cast<Attribute>(child.standinShared()));
    return MStatus::kSuccess;
}

unsigned int MFnCompoundAttribute::numChildren() const {
    return attr() ? static_cast<unsigned int>(attr()->children.size()) : 0;
}

MObject MFnCompoundAttribute::child(unsigned int index, MStatus* status) const {
    // The index is unsigned, so a negative argument arrives as a huge number and is caught by this
    // one bound.
    if (!attr() || index >= attr()->children.size()) {
        set(status, MStatus::kInvalidParameter);
        return MObject();
    }
    set(status, MStatus::kSuccess);
    return attributeObject(attr()->children[index].get());
}

MObject MFnUnitAttribute::create(const MString& l, const MString& s, Type unitType, double v, MStatus* status) {
    MObject o = made(l, s, static_cast<int>(Attribute::Kind::unit), status);
    if (!o.isNull()) {
        attr()->unitType = unitType;
        // Stored as given, with no unit conversion; the MTime overload converts before it calls
        // this.
        attr()->defaultNumber = v;
    }
    return o;
}

MObject MFnUnitAttribute::create(const MString& l, const MString& s, const MTime& v, MStatus* status) {
    // Time defaults are kept in seconds: 48 frames at 24 frames a second are stored as 2.0.
    return create(l, s, kTime, v.as(MTime::kSeconds), status);
}

MFnUnitAttribute::Type MFnUnitAttribute::unitType() const {
    return attr() ? static_cast<Type>(attr()->unitType) : kInvalid;
}

// The matrix type argument is unnamed and not recorded, so the attribute is the same for each
// choice.
MObject MFnMatrixAttribute::create(const MString& l, const MString& s, Type, MStatus* status) {
    return made(l, s, static_cast<int>(Attribute::Kind::matrix), status);
}

// Sets nothing beyond the names and kind, so no default is given here.
MObject MFnMessageAttribute::create(const MString& l, const MString& s, MStatus* status) {
    return made(l, s, static_cast<int>(Attribute::Kind::message), status);
}
